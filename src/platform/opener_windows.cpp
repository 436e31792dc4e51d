#include "platform/command_line.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/process_windows.h"

namespace quorvel {

void openUrl(const std::string& url) {
    // cmd reads the rest of its line itself: an '&' in the address would
    // otherwise end the start command and run what follows it.
    (void)startDetachedCommandLine("cmd /c start \"\" " + escapeForCmd(url), false);
}

void openFolder(const std::string& folder) {
    (void)startDetached(ChildCommand{"explorer", {folder}, StdStream::Null, StdStream::Null, true});
}

}  // namespace quorvel
