/*
 * Checks the start-request decoder, its later check and defaults, and the compression command
 * builder against exact expected values and messages. decodeStartRequest turns a body into a
 * startRequest or an error whose message is compared word for word. checkStartRequest judges an
 * already decoded request. applyStartDefaults fills fields afterwards, so tests that look at
 * defaulted values decode first and apply defaults second. Table tests pair each body with either
 * its decoded value or its refusal text, and SCOPED_TRACE names the body that failed.
 */
#include <gtest/gtest.h>

#include "tools/compress.h"
#include "web/start_request_json.h"

using namespace quorvel;

TEST(StartRequestJson, DecodesEveryFieldAndIgnoresTheRest) {
    // The unknown nested key and the text after the closing brace are expected not to cause a
    // refusal. The blank link and the link starting with a hyphen are kept as given.
    auto r = decodeStartRequest(
        R"({"urls":["a"," ","-x"],"resolution":"1080","format":"mkv","compress":true,"crf":-5,"preset":"fast",)"
        R"("audioBr":"96k","zipName":"z.zip","outputDir":"/o","cookiesFromBrowser":"edge","cookiesFile":"/c.txt",)"
        R"("unknown":{"deep":[1,2]}} trailing text)");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->URLs, (std::vector<std::string>{"a", " ", "-x"}));
    EXPECT_EQ(r->Resolution, "1080");
    EXPECT_EQ(r->Format, "mkv");
    EXPECT_TRUE(r->Compress);
    // A negative crf decodes unchanged, so any range rule for it is not applied while decoding.
    EXPECT_EQ(r->Crf, -5);
    EXPECT_EQ(r->Preset, "fast");
    EXPECT_EQ(r->AudioBr, "96k");
    EXPECT_EQ(r->ZipName, "z.zip");
    EXPECT_EQ(r->OutputDir, "/o");
    EXPECT_EQ(r->CookiesFromBrowser, "edge");
    EXPECT_EQ(r->CookiesFile, "/c.txt");
    // The history's copy of the choices: every known key but the links, in the request's order.
    EXPECT_EQ(r->Settings,
              R"({"resolution":"1080","format":"mkv","compress":true,"crf":-5,"preset":"fast","audioBr":"96k",)"
              R"("zipName":"z.zip","outputDir":"/o","cookiesFromBrowser":"edge","cookiesFile":"/c.txt"})");
}

TEST(StartRequestJson, ReadingEndsOneLinkPastTheMost) {
    // Builds a body with links+1 entries: alternating "x" and null, then "last". The capitalised
    // "URLs" key and the null entries still count, and zipName comes before the list so it is read
    // either way.
    const auto body = [](size_t links) {
        std::string text = R"({"zipName":"a.zip","URLs":[)";
        for (size_t i = 0; i < links; ++i) text += i % 2 ? "null," : "\"x\",";
        return text + R"("last"],"crf":"not a number"})";
    };
    // The most links: read whole, so the fault after them counts.
    auto most = decodeStartRequest(body(kMaxLinks - 1));
    ASSERT_FALSE(most);
    EXPECT_EQ(most.error().message, "cannot use string as an integer for key \"crf\"");
    // One more: the reading ends there and the request is refused for its links.
    auto over = decodeStartRequest(body(kMaxLinks + 5));
    ASSERT_TRUE(over) << over.error().message;
    // Keeping exactly one entry past the cap is enough for checkStartRequest to tell an over-cap
    // list from one at the cap.
    EXPECT_EQ(over->URLs.size(), kMaxLinks + 1);
    EXPECT_EQ(over->ZipName, "a.zip");
    EXPECT_EQ(checkStartRequest(*over), "too many links (at most 10000)");
}

TEST(StartRequestJson, KeysMatchExactlyFirstThenWithoutCase) {
    // Every key here differs in case from its usual spelling, yet each is still matched.
    auto r = decodeStartRequest(R"({"URLS":["a"],"ZipName":"Z","CRF":30,"Compress":true})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->URLs, std::vector<std::string>{"a"});
    EXPECT_EQ(r->ZipName, "Z");
    EXPECT_EQ(r->Crf, 30);
    EXPECT_TRUE(r->Compress);
}

TEST(StartRequestJson, NullAndMissingLeaveZeroValues) {
    // A bare null body behaves like an empty object. Null values leave zero values, and Format
    // stays empty because no defaults are applied here.
    for (const char* body : {"null", "{}", R"({"urls":null,"crf":null,"compress":null,"format":null})"}) {
        auto r = decodeStartRequest(body);
        ASSERT_TRUE(r.has_value()) << body;
        EXPECT_TRUE(r->URLs.empty());
        EXPECT_EQ(r->Crf, 0);
        EXPECT_FALSE(r->Compress);
        EXPECT_EQ(r->Format, "");
    }
}

TEST(StartRequestJson, FaultsAreOneLineOfOurOwnWords) {
    // Covers empty and blank bodies, a truncated object, numbers that are not whole integers (28.0
    // and 1e2 count too), 2^63 which is one past the int64 maximum, wrong value types, non-object
    // bodies, and invalid UTF-8 carrying markup.
    const char* faults[] = {
        "",
        "   ",
        R"({"urls":["a"])",
        R"({"urls":["a"],"crf":28.5})",
        R"({"crf":28.0})",
        R"({"crf":1e2})",
        R"({"crf":9223372036854775808})",
        R"({"crf":"28"})",
        R"({"compress":"true"})",
        R"({"compress":1})",
        R"({"urls":"a"})",
        R"({"urls":[1]})",
        R"({"zipName":5})",
        R"(["a"])",
        R"("text")",
        "{\"urls\":[\"\xff\xfe <script>\"",
    };
    // Every refusal must be one non-empty ASCII line that does not echo the body's markup, so it
    // can be sent back as a plain text reply.
    for (const char* body : faults) {
        auto r = decodeStartRequest(body);
        ASSERT_FALSE(r.has_value()) << body;
        const std::string& msg = r.error().message;
        EXPECT_FALSE(msg.empty());
        EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
        EXPECT_EQ(msg.find("<script>"), std::string::npos) << msg;
        for (unsigned char c : msg) EXPECT_LT(c, 0x80) << msg;
    }
    // The int64 limits themselves decode: 2^63-1 here and -2^63 below, while 2^63 above is
    // refused.
    EXPECT_TRUE(decodeStartRequest(R"({"crf":9223372036854775807})").has_value());
    EXPECT_TRUE(decodeStartRequest(R"({"crf":-9223372036854775808})").has_value());
}

TEST(StartRequestJson, ParallelIsAnIntegerFromOneToFour) {
    // For a decoded case, parallel is the expected value and error is null. For a refused case,
    // error holds the exact message and parallel is unused.
    const struct {
        const char* body;
        int64_t parallel;     // after defaults, when decoded
        const char* error;    // when refused
    } cases[] = {
        {"{}", 1, nullptr},
        {R"({"parallel":null})", 1, nullptr},
        {R"({"parallel":1})", 1, nullptr},
        {R"({"Parallel":3})", 3, nullptr},
        {R"({"parallel":4})", 4, nullptr},
        {R"({"parallel":0})", 0, "parallel must be between 1 and 4"},
        {R"({"parallel":5})", 0, "parallel must be between 1 and 4"},
        {R"({"parallel":-1})", 0, "parallel must be between 1 and 4"},
        {R"({"parallel":18446744073709551615})", 0, "parallel must be between 1 and 4"},
        {R"({"parallel":2.5})", 0, "cannot use number with a fraction or exponent as an integer for key \"parallel\""},
        {R"({"parallel":"2"})", 0, "cannot use string as an integer for key \"parallel\""},
    };
    // The range check happens while decoding: 0, 5, -1 and even 2^64-1 all get the range message
    // rather than a type or overflow one. Only decoded requests go through applyStartDefaults,
    // which turns a missing or null parallel into 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = decodeStartRequest(c.body);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r) << r.error().message;
            applyStartDefaults(*r);
            EXPECT_EQ(r->Parallel, c.parallel);
        }
    }
}

TEST(StartRequestJson, FragmentsIsAnIntegerFromOneToEight) {
    // The fragments default depends on parallel. With {} (parallel defaulting to 1) it becomes 4,
    // and with parallel 3 it becomes 2. An explicit value in 1..8 is kept.
    const struct {
        const char* body;
        int64_t fragments;  // after defaults, when decoded
        const char* error;  // when refused
    } cases[] = {
        {"{}", 4, nullptr},
        {R"({"fragments":null,"parallel":3})", 2, nullptr},
        {R"({"fragments":1})", 1, nullptr},
        {R"({"fragments":8,"parallel":4})", 8, nullptr},
        {R"({"Fragments":5})", 5, nullptr},
        {R"({"fragments":0})", 0, "fragments must be between 1 and 8"},
        {R"({"fragments":9})", 0, "fragments must be between 1 and 8"},
        {R"({"fragments":-3})", 0, "fragments must be between 1 and 8"},
        {R"({"fragments":18446744073709551615})", 0, "fragments must be between 1 and 8"},
        {R"({"fragments":4.0})", 0, "cannot use number with a fraction or exponent as an integer for key \"fragments\""},
        {R"({"fragments":"4"})", 0, "cannot use string as an integer for key \"fragments\""},
        {R"({"fragments":true})", 0, "cannot use boolean as an integer for key \"fragments\""},
    };
    // 4.0 is refused as a fraction even though its value is whole, matching the crf rule above.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = decodeStartRequest(c.body);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r) << r.error().message;
            applyStartDefaults(*r);
            EXPECT_EQ(r->Fragments, c.fragments);
        }
    }
}

// Items holds one selection string per link. The decoder rewrites each into sorted, deduplicated
// runs, or keeps it as given when it names nothing or too many entries.
TEST(StartRequestJson, ItemsPickEntriesPerLinkInPlaylistOrder) {
    using Items = std::vector<std::string>;
    // An empty items vector is expected for missing, null and empty lists alike.
    const struct {
        const char* body;
        Items items;        // when decoded
        const char* error;  // when refused
    } cases[] = {
        {R"({"urls":["a","b"]})", {}, nullptr},
        {R"({"urls":["a","b"],"items":null})", {}, nullptr},
        {R"({"urls":["a","b"],"items":[]})", {}, nullptr},
        {R"({"urls":["a","b"],"items":["1,3"]})", {"1,3"}, nullptr},
        {R"({"items":["","2-4"],"urls":["a","b"]})", {"", "2-4"}, nullptr},
        {R"({"urls":["a"],"Items":["7"]})", {"7"}, nullptr},
        // yt-dlp fetches in the order the pieces name entries; the archive keeps playlist order.
        {R"({"urls":["a"],"items":["5,1-2,2"]})", {"1-2,5"}, nullptr},
        {R"({"urls":["a"],"items":["1:7:3,2"]})", {"1-2,4,7"}, nullptr},
        {R"({"urls":["a"],"items":["2:4"]})", {"2-4"}, nullptr},
        // Naming nothing, or more than can be listed, goes to yt-dlp as it came.
        {R"({"urls":["a"],"items":["5-3"]})", {"5-3"}, nullptr},
        {R"({"urls":["a"],"items":["1-999999999"]})", {"1-999999999"}, nullptr},
        {R"({"urls":["a"],"items":["1","2"]})", {}, "more items than urls"},
        {R"({"urls":["a"],"items":"1"})", {}, "cannot use string as a list of strings for key \"items\""},
        {R"({"urls":["a"],"items":[1]})", {}, "cannot use number as a string for key \"items\""},
        {R"({"urls":["a"],"items":[null]})", {}, "cannot use null as a string for key \"items\""},
    };
    // Traces for the rewrite: "5,1-2,2" gives 5, 1, 2 and 2, deduplicated and sorted to 1, 2, 5,
    // written as "1-2,5". "1:7:3,2" gives 1, 4, 7 plus 2, so "1-2,4,7".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = decodeStartRequest(c.body);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->Items, c.items);
        }
    }
    // Every piece is N, N-M or N:M[:S] with whole numbers from 1.
    for (const char* bad : {"0", "-1", "1,", ",1", "1,,2", "a", "1-", "-", "1-2-3", "1:", ":2", "1:5:0", "1:5:-1", "+1",
                            " 1", "1 ", "1.5", "1;2", "1-inf", "1:2:3:4", "1e3", "1234567890123456789"}) {
        SCOPED_TRACE(bad);
        auto r = decodeStartRequest(std::string(R"({"urls":["a","b"],"items":["",")") + bad + "\"]}");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "bad selection at position 2 of \"items\"");
    }
}

// Whitespace strings and a negative crf count as given and survive. Only empty strings and zero
// numbers are replaced. AudioBr has no default and stays empty.
TEST(StartRequestJson, DefaultsFillOnlyEmptyOrZeroFields) {
    startRequest empty;
    applyStartDefaults(empty);
    EXPECT_EQ(empty.Resolution, "720");
    EXPECT_EQ(empty.Format, "mp4");
    EXPECT_EQ(empty.Crf, 28);
    EXPECT_EQ(empty.Preset, "medium");
    EXPECT_EQ(empty.ZipName, "videos.zip");
    EXPECT_EQ(empty.AudioBr, "");

    startRequest given;
    given.Resolution = " ";
    given.Crf = -5;
    given.ZipName = "  ";
    applyStartDefaults(given);
    EXPECT_EQ(given.Resolution, " ");
    EXPECT_EQ(given.Crf, -5);
    EXPECT_EQ(given.ZipName, "  ");
}

TEST(CompressCommand, TwentyArgumentsInOrder) {
    // The fields are, in order, the program, input, output, crf, preset and audio bitrate. The
    // program does not appear among the arguments, and an empty bitrate becomes "128k".
    EXPECT_EQ(compressArgs({"ffmpeg", "in.webm", "out.compressed.mp4", 28, "medium", ""}),
              (std::vector<std::string>{"-y", "-hide_banner", "-nostats", "-loglevel", "error", "-i", "in.webm", "-c:v",
                                        "libx264", "-crf", "28", "-preset", "medium", "-c:a", "aac", "-b:a", "128k",
                                        "-movflags", "+faststart", "out.compressed.mp4"}));
    // An input starting with a hyphen sits right after "-i" unchanged. The fixed layout puts crf
    // at index 10, preset at 12 and the bitrate at 16.
    const auto args = compressArgs({"ffmpeg", "-in", "o", -5, "slow", "96k"});
    EXPECT_EQ(args.size(), 20u);
    EXPECT_EQ(args[10], "-5");
    EXPECT_EQ(args[12], "slow");
    EXPECT_EQ(args[16], "96k");
}

TEST(StartRequestJson, MediaKeysTakeTheirTypesAndValuesOnly) {
    // subLangs may contain a hyphen inside the list, as in "all,-live_chat", but not as its first
    // character.
    const std::string langs =
        "subLangs must be a list of languages such as \"en,de\" (letters, digits, - . * , _; not starting with -; at most "
        "200 characters)";
    // Matching is exact and case sensitive, so "MP3" is refused along with unknown formats.
    const std::string formats = "audioFormat must be one of \"m4a\", \"mp3\", \"opus\", \"best\"";
    // An empty error means the body must decode; otherwise the decode must fail with exactly that
    // text.
    const struct {
        std::string body;
        std::string error;  // "": decodes
    } cases[] = {
        {R"({"audioFormat":"opus","subtitles":"embed","subLangs":"all,-live_chat"})", ""},
        {R"({"audioFormat":"best","subtitles":"","subLangs":"en.*,pt-BR,zh_Hans"})", ""},
        {R"({"audioOnly":null,"audioFormat":null,"subtitles":null,"subLangs":null})", ""},
        {R"({"audioOnly":"true"})", "cannot use string as a boolean for key \"audioOnly\""},
        {R"({"autoSubs":1})", "cannot use number as a boolean for key \"autoSubs\""},
        {R"({"coverAndDetails":[]})", "cannot use array as a boolean for key \"coverAndDetails\""},
        {R"({"audioFormat":"flac"})", formats},
        {R"({"audioFormat":"MP3"})", formats},
        {R"({"audioFormat":3})", "cannot use number as a string for key \"audioFormat\""},
        {R"({"subtitles":"both"})", "subtitles must be one of \"\", \"embed\", \"files\""},
        {R"({"subtitles":true})", "cannot use boolean as a string for key \"subtitles\""},
        {R"({"subLangs":["en"]})", "cannot use array as a string for key \"subLangs\""},
        // Nothing that could pass for an option or leave the list.
        {R"({"subLangs":"-o"})", langs},
        {R"({"subLangs":"--exec=x"})", langs},
        {R"({"subLangs":"en de"})", langs},
        {R"({"subLangs":"en;rm"})", langs},
        {R"({"subLangs":"en/../x"})", langs},
        {"{\"subLangs\":\"\xc3\xa9\"}", langs},
        {R"({"subLangs":")" + std::string(201, 'a') + "\"}", langs},
    };
    // The 201-character case is one past the 200 limit. The é case fails because only ASCII
    // letters are allowed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = decodeStartRequest(c.body);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().message;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

// Settings lists the media keys in request order and leaves out urls. After defaults, a plain
// request gets audio format "m4a" and subtitle languages "en", while subtitles stays empty.
TEST(StartRequestJson, MediaKeysReachTheRequestItsDefaultsAndTheHistory) {
    auto r = decodeStartRequest(
        R"({"urls":["a"],"audioOnly":true,"audioFormat":"mp3","subtitles":"files","subLangs":"en,de","autoSubs":true,)"
        R"("coverAndDetails":true})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->AudioOnly);
    EXPECT_EQ(r->AudioFormat, "mp3");
    EXPECT_EQ(r->Subtitles, "files");
    EXPECT_EQ(r->SubLangs, "en,de");
    EXPECT_TRUE(r->AutoSubs);
    EXPECT_TRUE(r->CoverAndDetails);
    EXPECT_EQ(r->Settings,
              R"({"audioOnly":true,"audioFormat":"mp3","subtitles":"files","subLangs":"en,de","autoSubs":true,)"
              R"("coverAndDetails":true})");

    auto plain = decodeStartRequest(R"({"urls":["a"]})");
    ASSERT_TRUE(plain);
    applyStartDefaults(*plain);
    EXPECT_FALSE(plain->AudioOnly);
    EXPECT_EQ(plain->AudioFormat, "m4a");
    EXPECT_EQ(plain->Subtitles, "");
    EXPECT_EQ(plain->SubLangs, "en");
    EXPECT_FALSE(plain->AutoSubs);
    EXPECT_FALSE(plain->CoverAndDetails);
}
