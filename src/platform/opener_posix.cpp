/*
 * Opens URLs and folders by starting xdg-open detached with null standard streams. When lookPath
 * finds no program nothing happens, and start errors are ignored.
 */
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace quorvel {

namespace {

void xdgOpen(const std::string& target) {
    const std::string program = lookPath("xdg-open");
    if (program.empty()) return;
    (void)startDetached(ChildCommand{program, {target}, StdStream::Null, StdStream::Null, true});
}

}  // namespace

void openUrl(const std::string& url) { xdgOpen(url); }
void openFolder(const std::string& folder) { xdgOpen(folder); }

}  // namespace quorvel
