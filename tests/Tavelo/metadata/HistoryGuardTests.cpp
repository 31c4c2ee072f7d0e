#include "Tavelo/metadata/HistoryGuard.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

TEST(HistoryGuardTest, Junk) {
    const std::pair<std::string, bool> cases[] = {
        {"HTTP://example.org", true}, {"WWW.radio.pl", true},    {"stream ://x", true}, {"SONG.MP3", true},
        {"list.M3U8", true},          {"clip.aac", true},        {"NULL", true},        {"N/A", true},
        {"-", true},                  {" null", false},          {"test ", false},      {"testing", false},
        {"Blue Morning", false},      {"Radiohead", false},
    };
    for (const auto& [text, junk] : cases) EXPECT_EQ(HistoryGuard::isJunk(text), junk) << text;
}

TEST(HistoryGuardTest, Rules) {
    struct Case {
        std::string artist, title, station;
        bool expected;
    };
    const Case cases[] = {
        {"  www.radio.pl ", "Song", "Radio", false},     // trimmed, then junk
        {" null ", "Song", "Radio", false},
        {"", " \n", "Radio", false},
        {"Artist", "undefined", "Radio", false},
        {"", "NORTH RADIO", "North Radio", false},       // one text: the station's name
        {"NorthRadio", "", "North Radio", false},        // ... without its spaces
        {"", "Some Song", "North Radio", true},          // one text, anything else
        {"A", "Song", "Radio", false},                   // one character
        {"Artist", "S", "Radio", false},
        {"northradio", "Song", "North Radio", false},
        {"Artist", "North Radio", "North Radio", false},
        {"Artist", "Best of NorthRadio today", "North Radio", false},  // compacted name inside
        {"Artist", "xfmz", "X FM", true},                 // a 3-character compacted name does not count
        {"Hits", "Song", "Power Hits FM", false},         // significant station word
        {"Power", "Song", "Power Hits FM", true},         // stop word
        {"Artist", "Song !", "Radio", false},
        {"Artist", "Song!", "Radio", true},
        // NFC and NFD spellings of one text are one text.
        {"", "Caf\u00e9 Radio", "Cafe\u0301 Radio", false},
        {"Artist", "Best of Cafe\u0301Radio", "Caf\u00e9 Radio", false},
        {"Caf\u00e9", "Cafe\u0301", "Radio", false},
        {"Newsboys", "Song", "Radio", false},             // phrase inside a band name
        {"Artist", "Jingle Bells", "Radio", false},
        {"Radio Zet", "Song", "Radio Zet", false},
        {"Artist and Radio Kiss", "Song", "Radio Kiss", false},
        {"Artist", "Melodia Song", "Melodia FM", false},   // title starts with the station's first word
        {"Artist", "Zet Song", "Radio Zet", true},         // 3-character first word: rule skipped
        {"Same", "Same", "Radio", false},
        {"Same", "same", "Radio", true},
        {"123", "Song", "Radio", false},                   // digits only
        {"Artist", "?!...", "Radio", false},               // punctuation only
        {"Blink-182", "Adam's Song", "Radio", true},
        {"★★", "♫♫", "Radio", true},                       // symbols count as meaningful
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryGuard::shouldRecord(c.artist, c.title, c.station), c.expected)
            << c.artist << " / " << c.title << " @ " << c.station;
}

}  // namespace
}  // namespace tavelo
