#pragma once
// The start-up banner, written out once: the program prints it and the tests
// compare with it. The Windows test script reads the lines between the
// raw-string markers, so the text stays one literal with nothing else on them.
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::string_view kBannerAddressMark = "{address}";

// Every line ends with a line feed; kBannerAddressMark stands for the page address.
inline constexpr std::string_view kBannerTemplate = R"banner(
  ==============================================
   QUORVEL YOUTUBE DOWNLOADER
  ==============================================
  Opening your browser to:
    {address}

  If the app didn't open automatically, either:
    - open the link above in your browser, or
    - double-click Open-Quorvel-Downloader.url

  Keep this window open while downloading.
  Close it (or press Ctrl+C) when you're done.

)banner";

inline std::string bannerText(std::string_view address) {
    std::string text(kBannerTemplate);
    const auto mark = text.find(kBannerAddressMark);
    text.replace(mark, kBannerAddressMark.size(), address);
    return text;
}

}  // namespace quorvel
