/*
 * Checks how contentTypeFor picks a type. A known extension decides, in either letter case, even
 * when the first bytes say otherwise. Only when there is no known extension does the full
 * four-byte signature in zipHead give application/zip. A three-byte prefix, a different PK
 * sequence, no bytes, or a dot that appears only in a folder name all give
 * application/octet-stream.
 */
#include <gtest/gtest.h>

#include "web/content_type.h"

namespace quorvel {
namespace {

TEST(ContentType, ExtensionFirstThenFirstBytes) {
    const std::string zipHead("PK\x03\x04rest", 8);
    const struct {
        const char* path;
        std::string head;
        const char* type;
    } cases[] = {
        {"/out/videos.zip", "", "application/zip"},
        {"/out/videos.ZIP", "", "application/zip"},
        {"C:\\out\\clip.mp4", zipHead, "video/mp4"},
        {"/out/page.html", "", "text/html; charset=utf-8"},
        {"/out/videos", zipHead, "application/zip"},
        {"/out/videos.archive", zipHead, "application/zip"},
        {"/out/videos", "PK\x03", "application/octet-stream"},
        {"/out/videos", "PK\x05\x06", "application/octet-stream"},
        {"/out/videos", "", "application/octet-stream"},
        {"/out.d/videos", "hello", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(contentTypeFor(c.path, c.head), c.type) << c.path;
}

}  // namespace
}  // namespace quorvel
