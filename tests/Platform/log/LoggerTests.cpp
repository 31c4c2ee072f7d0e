#include "Platform/log/Logger.h"

#include "BuildConfig.h"

#include <gtest/gtest.h>

using namespace tavelo::log;

TEST(Logger, CarriesApplicationSubsystemCategoryAndLevel) {
    MemorySink sink;
    Logger("Shortcuts").info("Tavelo engine play station=Rig");
    Logger("audio").error("broken");
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].subsystem, TAVELO_APP_ID);
    EXPECT_EQ(entries[0].category, "Shortcuts");
    EXPECT_EQ(entries[0].level, Level::info);
    EXPECT_EQ(entries[1].level, Level::error);
    EXPECT_EQ(sink.messages("audio"), std::vector<std::string>{"broken"});
    EXPECT_TRUE(sink.contains("station=Rig", "Shortcuts"));
    EXPECT_FALSE(sink.contains("station=Rig", "audio"));
}

TEST(Logger, CapturesOnlyWhileTheSinkLives) {
    std::vector<std::string> outer;
    {
        MemorySink sink;
        Logger("sync").debug("inside");
        outer = sink.messages();
    }
    MemorySink later;
    Logger("sync").debug("after");
    EXPECT_EQ(outer, std::vector<std::string>{"inside"});
    EXPECT_EQ(later.messages(), std::vector<std::string>{"after"});
}

// Outside texts reach log lines escaped, so no caller can forge a line, send a
// terminal escape or cut the line with a NUL.
TEST(Logger, WritesControlCharactersAsEscapes) {
    struct Case {
        std::string message;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"Playing Radio\nTavelo fault: forged", "Playing Radio\\nTavelo fault: forged"},
        {"a\r\tb", "a\\r\\tb"},
        {"title \x1b[2J\x07", "title \\x1b[2J\\x07"},
        {std::string("cut\0here", 8), "cut\\x00here"},
        {"del\x7f c1\xc2\x85 \xc2\x9b", "del\\x7f c1\\u0085 \\u009b"},
        {"caf\xc3\xa9 \xc2\xa0 \u00e9 plain", "caf\xc3\xa9 \xc2\xa0 \u00e9 plain"},
        // Bidirectional overrides and isolates would turn the rest of the line around.
        {"Radio \u202Emp3.exe", "Radio \\u202emp3.exe"},
        {"\u202A\u202B\u202C\u202D\u202E", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"},
        // Their neighbours stay: the marks, separators and dashes are ordinary text.
        {"\u200E\u200F\u2028\u2029\u2014\u2065\u206A\u2060", "\u200E\u200F\u2028\u2029\u2014\u2065\u206A\u2060"},
        // A lone or cut lead byte is left as it is.
        {"end\xe2\x80", "end\xe2\x80"},
    };
    MemorySink sink;
    for (const auto& c : cases) Logger("Engine").info(c.message);
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(messages[i], cases[i].logged) << i;
}

// A caller may hand over a megabyte (a D-Bus string, a stream title): a line
// quotes a bounded part of it and says how much it left out.
TEST(Logger, QuotesABoundedPartOfAHugeMessage) {
    const std::string prefix = "Unknown desktop action: ";
    const std::string fill(kMaxLoggedMessageBytes - prefix.size() - 1, 'x');
    struct Case {
        std::string message;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {prefix + std::string(1 << 20, 'a'),
         prefix + std::string(kMaxLoggedMessageBytes - prefix.size(), 'a') + " \u2026 (" +
             std::to_string((1 << 20) - (kMaxLoggedMessageBytes - prefix.size())) + " bytes cut)"},
        // The cut falls inside "é": the whole character goes.
        {prefix + fill + "\u00e9tail", prefix + fill + " \u2026 (6 bytes cut)"},
        {prefix + fill + "y", prefix + fill + "y"},
    };
    MemorySink sink;
    for (const auto& c : cases) Logger("Shortcuts").info(c.message);
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(messages[i], cases[i].logged) << i;
}
