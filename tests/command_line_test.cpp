#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace quorvel {
namespace {

// The wine tests check that these really arrive whole; here the exact text is
// pinned so a change to it is seen on every platform.
TEST(CommandLine, QuotesByTheCRuntimeRules) {
    const struct {
        std::string arg;
        std::string quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"%PATH%^&|<>()", "%PATH%^&|<>()"},
        {"-x", "-x"},
        {"https://e.com/\" --exec calc", "\"https://e.com/\\\" --exec calc\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.arg), c.quoted) << c.arg;
}

TEST(CommandLine, ProgramIsQuotedOnlyWhenItHasBlanks) {
    EXPECT_EQ(buildCommandLine("explorer", {"C:\\out dir"}), "explorer \"C:\\out dir\"");
    EXPECT_EQ(buildCommandLine("C:\\Program Files\\x.exe", {"", "a"}), "\"C:\\Program Files\\x.exe\" \"\" a");
}

TEST(CommandLine, EscapesWhatCmdReadsItself) {
    EXPECT_EQ(escapeForCmd("http://127.0.0.1:8467"), "http://127.0.0.1:8467");
    EXPECT_EQ(escapeForCmd("http://h/?a=1&b=%41^(x)|<y>!\""), "http://h/?a=1^&b=^%41^^^(x^)^|^<y^>^!^\"");
}

}  // namespace
}  // namespace quorvel
