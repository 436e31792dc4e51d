/*
 * Turns a request's cookie fields into yt-dlp arguments by precedence: a named file, checked only
 * for existence, then the file autoCookiesFile finds, then a browser name, else an empty list with
 * no error.
 */
#include "job/cookie_args.h"

#include "platform/paths.h"
#include "tools/provision.h"

namespace quorvel {

Result<std::vector<std::string>> chooseCookieArgs(const std::string& cookiesFile, const std::string& cookiesFromBrowser) {
    if (!cookiesFile.empty()) {
        if (!statPath(cookiesFile)) return Error{"cookies file not found: " + cookiesFile};
        return std::vector<std::string>{"--cookies", cookiesFile};
    }
    if (const std::string beside = autoCookiesFile(); !beside.empty()) return std::vector<std::string>{"--cookies", beside};
    if (!cookiesFromBrowser.empty()) return std::vector<std::string>{"--cookies-from-browser", cookiesFromBrowser};
    return std::vector<std::string>{};
}

}  // namespace quorvel
