#pragma once
#include <string>

namespace quorvel {

// Windows: cmd /c start "" URL, window not hidden. Elsewhere: xdg-open URL.
void openUrl(const std::string& url);
// Windows: explorer FOLDER, hidden. Elsewhere: xdg-open FOLDER.
void openFolder(const std::string& folder);

}  // namespace quorvel
