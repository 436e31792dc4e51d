// The owning handle closes each value exactly once, whichever way ownership
// moves, and the unique-name loop retries only while the name is taken.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/unique_handle.h"
#include "platform/unique_name.h"

namespace quorvel {
namespace {

std::vector<int> closed;
void recordClose(int v) noexcept { closed.push_back(v); }
using Owned = UniqueHandle<int, recordClose, -1>;

TEST(UniqueHandle, EveryValueIsClosedExactlyOnce) {
    closed.clear();
    {
        Owned a(3);
        Owned b(std::move(a));  // a is left empty and closes nothing
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), 3);
        Owned c(5);
        c = std::move(b);  // 5 goes, 3 moves on
        EXPECT_EQ(closed, std::vector<int>{5});
        c = std::move(c);  // moving onto itself keeps the value
        EXPECT_EQ(c.get(), 3);
        c.reset(7);  // 3 goes
        const int taken = Owned(9).release();  // released values are the caller's to close
        EXPECT_EQ(taken, 9);
        Owned empty;
        empty.reset();
    }
    EXPECT_EQ(closed, (std::vector<int>{5, 3, 7}));
}

TEST(ScopeExit, RunsOnEveryWayOut) {
    int runs = 0;
    { ScopeExit guard{[&] { ++runs; }}; }
    EXPECT_EQ(runs, 1);
    try {
        ScopeExit guard{[&] { ++runs; }};
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(runs, 2);
}

TEST(UniqueName, RetriesWhileTheNameIsTakenAndStopsOnAnythingElse) {
    struct Case {
        const char* label;
        std::vector<Result<void>> answers;  // the create step's answers in turn; then success
        size_t wantCalls;
        std::string wantError;
    };
    const Error taken{"mkdir /t/x: File exists", ErrorKind::Exists};
    const Error refused{"mkdir /t/x: Permission denied", ErrorKind::AccessDenied};
    const Case cases[] = {
        {"free at once", {}, 1, ""},
        {"taken twice", {taken, taken}, 3, ""},
        {"refused", {refused, taken}, 1, refused.message},
        {"taken, then refused", {taken, refused}, 2, refused.message},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        auto r = createUnderUniqueName("mkdirtemp /t/x*", [&](const std::string& token) -> Result<void> {
            tokens.push_back(token);
            return tokens.size() <= c.answers.size() ? c.answers[tokens.size() - 1] : Result<void>();
        });
        EXPECT_EQ(tokens.size(), c.wantCalls) << c.label;
        EXPECT_EQ(r ? "" : r.error().message, c.wantError) << c.label;
        if (!r) {
            EXPECT_EQ(r.error().kind, ErrorKind::AccessDenied) << c.label;
        }
        EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size()) << c.label;
        for (const auto& t : tokens)
            EXPECT_TRUE(!t.empty() && t.find_first_not_of("0123456789") == std::string::npos) << t;
    }
}

TEST(UniqueName, GivesUpWhenEveryNameIsTaken) {
    size_t calls = 0;
    auto r = createUnderUniqueName("createtemp /t/x*", [&](const std::string&) -> Result<void> {
        ++calls;
        return Error{"taken", ErrorKind::Exists};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "createtemp /t/x*: too many attempts");
    EXPECT_EQ(calls, 10000u);
}

}  // namespace
}  // namespace quorvel
