/*
 * Feeds playlist texts written as string literals to parseHLSPlaylist and compares the parsed
 * fields, with no server, clock or loader involved. The second argument is the playlist's own URL,
 * against which relative URIs are resolved. The result can be empty, so a test asserts that it
 * holds a playlist before reading through it. The variant tests then pass a parsed or hand-built
 * playlist to chooseVariant, whose result can be empty too.
 */
#include "Tavelo/engine/source/HLSPlaylist.h"

#include <gtest/gtest.h>

using namespace tavelo;

namespace {

// A relative URI replaces the last path part: s1.aac lands in /live/hi/, ../shared/s2.aac in
// /live/shared/.
const std::string base = "http://radio.example/live/hi/index.m3u8";

}  // namespace

TEST(HLSPlaylist, MediaPlaylistSegmentsAreAbsoluteAndInOrder) {
    // One #EXTINF announces one URI, so orphan.aac, coming after s2.aac has used its tag, is left
    // out. A different tag between #EXTINF and its URI does not cancel the announcement: s3.ts
    // still counts. The blanks and the tab around s1.aac must be trimmed off.
    const auto playlist = parseHLSPlaylist(
        "#EXTM3U\r\n#EXT-X-TARGETDURATION:10\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n"
        "#EXTINF:10,\r\n  s1.aac\t\r\n#EXTINF:10,\r\n../shared/s2.aac\r\n"
        "orphan.aac\r\n#EXTINF:10,\r\n#EXT-X-DISCONTINUITY\r\nhttp://cdn.example/s3.ts\r\n",
        base);
    ASSERT_TRUE(playlist);
    EXPECT_DOUBLE_EQ(playlist->targetDuration, 10.0);
    // A URI not announced by #EXTINF is skipped; one climbing a directory leaves the playlist's.
    EXPECT_EQ(playlist->segments, (std::vector<std::string>{"http://radio.example/live/hi/s1.aac",
                                                            "http://radio.example/live/shared/s2.aac",
                                                            "http://cdn.example/s3.ts"}));
    EXPECT_TRUE(playlist->variants.empty());
    EXPECT_FALSE(playlist->ended);
}

TEST(HLSPlaylist, AnEndListTagAnywhereEndsTheList) {
    // The second text has the tag before its only segment, with a trailing blank, no #EXTM3U and
    // no final line break; it must still parse and count as ended.
    for (const char* text : {"#EXTM3U\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n", "#EXT-X-ENDLIST \r\n#EXTINF:2,\na.ts"}) {
        SCOPED_TRACE(text);
        const auto playlist = parseHLSPlaylist(text, base);
        ASSERT_TRUE(playlist);
        EXPECT_TRUE(playlist->ended);
    }
}

// The literal is split before "b.aac" because a hex escape takes in every hex digit after it, and
// b would be read as part of \xA8.
TEST(HLSPlaylist, LineBreaksOfEveryKindSplitLines) {
    // LF, CR, NEL, LS and PS.
    const auto playlist =
        parseHLSPlaylist("#EXTM3U\n#EXTINF:2,\ra.aac\xC2\x85#EXTINF:2,\xE2\x80\xA8" "b.aac\xE2\x80\xA9", base);
    ASSERT_TRUE(playlist);
    // A missed CR would leave a.aac inside its #EXTINF line, and a missed NEL would glue the
    // second tag to a.aac, so either way the count would fall below two.
    EXPECT_EQ(playlist->segments.size(), 2u);
    // Without a target duration tag the value is 6 seconds.
    EXPECT_DOUBLE_EQ(playlist->targetDuration, 6.0);
}

TEST(HLSPlaylist, TargetDurationTakesOnlyFiniteNumbers) {
    struct Case {
        const char* tag;
        double expected;
    };
    // 1e999 overflows a double and nan is not finite, so both fall back to 6 just as text does;
    // fractions are kept.
    for (const auto& c : std::initializer_list<Case>{{"#EXT-X-TARGETDURATION:4", 4.0},
                                                     {"#EXT-X-TARGETDURATION:2.5", 2.5},
                                                     {"#EXT-X-TARGETDURATION:ten", 6.0},
                                                     {"#EXT-X-TARGETDURATION:", 6.0},
                                                     {"#EXT-X-TARGETDURATION:1e999", 6.0},
                                                     {"#EXT-X-TARGETDURATION:nan", 6.0}}) {
        // The segment is needed because a text with neither segments nor variants gives no
        // playlist to read the duration from.
        const auto playlist = parseHLSPlaylist(std::string(c.tag) + "\n#EXTINF:1,\ns.aac\n", base);
        ASSERT_TRUE(playlist) << c.tag;
        EXPECT_DOUBLE_EQ(playlist->targetDuration, c.expected) << c.tag;
    }
}

TEST(HLSPlaylist, MediaSequenceTakesOnlyWholeNumbersItCanCountOn) {
    struct Case {
        const char* tag;
        std::optional<std::int64_t> expected;
    };
    // An empty optional means no usable number, which keeps it apart from a real 0. The twenty
    // nines exceed the 64-bit maximum of about 9.2e18.
    for (const auto& c : std::initializer_list<Case>{{"#EXT-X-MEDIA-SEQUENCE:7", 7},
                                                     {"#EXT-X-MEDIA-SEQUENCE:0", 0},
                                                     {"#EXT-X-MEDIA-SEQUENCE: 12", 12},
                                                     {"#EXT-X-MEDIA-SEQUENCE:-1", {}},
                                                     {"#EXT-X-MEDIA-SEQUENCE:seven", {}},
                                                     {"#EXT-X-MEDIA-SEQUENCE:99999999999999999999", {}},
                                                     {"#EXT-X-MEDIA-SEQUENCE-X:7", {}},
                                                     {"#EXT-X-VERSION:3", {}}}) {
        const auto playlist = parseHLSPlaylist(std::string(c.tag) + "\n#EXTINF:1,\ns.aac\n", base);
        ASSERT_TRUE(playlist) << c.tag;
        EXPECT_EQ(playlist->mediaSequence, c.expected) << c.tag;
    }
}

TEST(HLSPlaylist, MasterPlaylistVariantsAndTheirBandwidth) {
    const auto playlist = parseHLSPlaylist(
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nlo/index.m3u8\n"
        "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=120000,BANDWIDTH=128000\nhi/index.m3u8\n"
        "#EXT-X-STREAM-INF:CODECS=\"mp4a.40.5\"\nnobw/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999\nhuge/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=96000\nmid/index.m3u8\n"
        "#EXTINF:2,\nstray.aac\n",
        "http://radio.example/live/master.m3u8");
    ASSERT_TRUE(playlist);
    // A playlist that lists variants is a master: its segments are dropped.
    EXPECT_TRUE(playlist->segments.empty());
    // Variants stay in listing order. One without a readable bandwidth is kept with 0 rather than
    // dropped.
    const std::vector<HLSPlaylist::Variant> expected = {
        {"http://radio.example/live/lo/index.m3u8", 64000},
        {"http://radio.example/live/hi/index.m3u8", 120000},  // the first "BANDWIDTH=" is the average's tail
        {"http://radio.example/live/nobw/index.m3u8", 0},
        {"http://radio.example/live/huge/index.m3u8", 0},  // does not fit 64 bits
        {"http://radio.example/live/mid/index.m3u8", 96000},
    };
    EXPECT_EQ(playlist->variants, expected);
    // 120000 beats 96000 and 64000; had the oversized number been clamped to the maximum, huge
    // would win instead.
    EXPECT_EQ(chooseVariant(*playlist)->url, "http://radio.example/live/hi/index.m3u8");
}

TEST(HLSPlaylist, VariantChoiceTakesTheFirstOfEqualHighest) {
    HLSPlaylist playlist;
    EXPECT_FALSE(chooseVariant(playlist));
    // The highest value, 128000, appears twice, and the earlier entry must win; the leading 0
    // shows that position alone does not decide.
    playlist.variants = {{"http://a/1", 0}, {"http://a/2", 128000}, {"http://a/3", 128000}, {"http://a/4", 64000}};
    EXPECT_EQ(chooseVariant(playlist)->url, "http://a/2");
}

TEST(HLSPlaylist, TextsWithoutSegmentsOrVariantsGiveNothing) {
    // Header tags alone make no playlist, and the HTML line is just a URI that no #EXTINF
    // announced.
    for (const char* text : {"", "\n\r\n", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-ENDLIST\n",
                             "<html><body>404 Not Found</body></html>", "#EXTM3U\nsegment-without-info.aac\n",
                             // URIs that give no http(s) URL are skipped.
                             "#EXTINF:2,\nfile:///etc/passwd\n#EXTINF:2,\nftp://host/x.aac\n"}) {
        EXPECT_FALSE(parseHLSPlaylist(text, base)) << text;
    }
}

