/*
 * Covers station and stream values: parsing identifiers and names, reading and writing JSON,
 * equality and hashing, and the choice of the stream to play. Decoding is strict about kinds and
 * required keys but lets optional ones be absent or null, and one bad entry fails the whole list.
 * The stream tests build on one another: a stream's effective URL and usability decide which
 * stream a station selects, which in turn gives the URL it plays. Larger sets of cases sit in
 * tables, with the input or row number printed on failure.
 */
#include "Tavelo/model/CatalogStationStream.h"
#include "Tavelo/model/JsonCoding.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/StringHelpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

using namespace tavelo;
using nlohmann::json;

namespace {

FavoriteStationStream stream(std::string url, std::int64_t rank = 0) {
    return FavoriteStationStream{.streamURL = std::move(url), .streamRank = rank};
}

// Fills the station and its first stream widely, because the round-trip and equality tests find a
// forgotten field only if it holds a value. False is used for some optional flags, such as
// autoShazam, so that a stored false can be told from an absent one.
Station fullStation() {
    FavoriteStationStream a = stream("http://a.example/live", 0);
    a.isPrimary = true;
    a.source = "radio-browser";
    a.codec = "aac";
    a.bitrate = 128;
    a.redirectedFrom = "http://old.example/a";
    a.playable = true;
    a.playableStreamURL = "http://cdn.example/a";
    a.qualityScore = 0.75;
    a.responseMS = 120;
    a.codecConfidence = 0.5;
    a.bitrateConfidence = 1.0;
    a.failureReason = "none";
    a.checkedAt = "2026-01-02T03:04:05Z";
    a.authority = "catalog";
    a.authorityRank = 3;
    FavoriteStationStream b = stream("http://b.example/live", 1);
    Station s{.id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), .name = "Radio", .streamURL = " http://a.example/live "};
    s.catalogStreams = std::vector{a, b};
    s.catalogStreams->at(0).isSelected = true;
    s.favicon = "http://a.example/logo.png";
    s.wifiBuffer = 10;
    s.cellularBuffer = 20;
    s.warmupAttempts = 2;
    s.warmupDelaySeconds = 1.5;
    s.volumeOffset = 0.8;
    s.fromCatalog = true;
    s.excludeFromQuickActions = false;
    s.warmupCooldownMinutes = 30;
    s.excludeFromHistory = true;
    s.autoShazam = false;
    return s;
}

// Turns only JsonDecodingError into an empty result, so another exception type escaping the
// decoder makes the test fail instead of passing as a rejected text.
std::optional<Station> decode(const std::string& text) {
    try {
        return Station::fromJson(jsoncoding::parse(text));
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace

TEST(UuidTest, ParsesEitherCaseAndWritesUpperCase) {
    auto id = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuidString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"), id);
    // In order: empty, one digit short, right length with a hyphen missing, a non-hex digit, and
    // braces around the text.
    for (const char* bad : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd9cb-469f-a165-70867728950e0",
                            "0f8fad5b-d9cb-469f-a165-70867728950g", "{0f8fad5b-d9cb-469f-a165-70867728950}"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

TEST(UuidTest, RandomIdentifiersAreVersion4AndDistinct) {
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    EXPECT_NE(a, b);
    // Index 14 opens the third group, which starts with the version digit, and index 19 opens the
    // fourth, whose top two bits are fixed at 10, leaving 8, 9, A or B.
    EXPECT_EQ(a.uuidString()[14], '4');
    EXPECT_TRUE(std::string("89AB").find(a.uuidString()[19]) != std::string::npos);
    EXPECT_EQ(Uuid::parse(a.uuidString()), a);
}

TEST(TrimmedNonEmptyTest, TrimsUnicodeWhitespaceAndLineBreaks) {
    EXPECT_EQ(trimmedNonEmpty("  http://x \n"), "http://x");
    // No-break space, line and paragraph separators and the vertical tab go from the ends, while
    // the space between a and b stays.
    EXPECT_EQ(trimmedNonEmpty("\u00A0\u2028\u2029\u0085\t\u3000a b\u000B"), "a b");
    EXPECT_EQ(trimmedNonEmpty(" \r\n\u2003 "), std::nullopt);
    EXPECT_EQ(trimmedNonEmpty(std::optional<std::string>()), std::nullopt);
}

TEST(BoundedNameTest, CutsOverlongNamesAtACharacterBoundary) {
    const std::string bound(kMaxNameBytes, 'a');
    // "é" as e + U+0301, the bound between the two, is dropped whole.
    const std::string straddling = std::string(kMaxNameBytes - 1, 'a') + "e\u0301" + "tail";
    // A name of exactly the bound passes unchanged and one byte more is cut. White space is not
    // trimmed. In the last row a cut at the byte limit would keep the e and lose its accent, so
    // the result is one byte shorter than the bound.
    struct Case {
        std::string name;
        std::string expected;
    } const cases[] = {
        {"  Radio One \n", "  Radio One \n"},
        {bound, bound},
        {bound + "b", bound},
        {std::string(1 << 20, 'x'), std::string(kMaxNameBytes, 'x')},
        {straddling, std::string(kMaxNameBytes - 1, 'a')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(boundedName(c.name), c.expected) << c.name.substr(0, 40) << " (" << c.name.size() << " bytes)";
        EXPECT_EQ(isOverlongName(c.name), c.name.size() > kMaxNameBytes);
    }
}

TEST(StationJsonTest, RoundTripKeepsEveryFieldAndWritesIdUpperCase) {
    const Station s = fullStation();
    const json written = s.toJson();
    EXPECT_EQ(written.at("id"), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    // The key is read but not written, since the selection is carried by isSelected in the
    // streams.
    EXPECT_FALSE(written.contains("selectedCatalogStreamURL"));
    EXPECT_EQ(Station::fromJson(json::parse(written.dump())), s);
    EXPECT_EQ(Station::decodeList(Station::encodeList({s, s})), (std::vector<Station>{s, s}));
}

TEST(StationJsonTest, IllFormedUTF8IsWrittenAsReplacementCharacters) {
    // E9 opens a three-byte sequence in UTF-8, but a space follows, so the lone byte becomes one
    // replacement character and the space is kept.
    Station s{.name = "Caf\xE9 FM", .streamURL = "http://a"};
    s.favicon = std::string("\xFF");
    s.catalogStreams = std::vector{stream("http://a/\xC3")};
    auto back = Station::decodeList(Station::encodeList({s}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0).name, "Caf\uFFFD FM");
    EXPECT_EQ(back->at(0).favicon, "\uFFFD");
    EXPECT_EQ(back->at(0).catalogStreams->at(0).streamURL, "http://a/\uFFFD");
}

TEST(StationJsonTest, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
    Station plain{.name = "P", .streamURL = "http://p"};
    EXPECT_EQ(plain.toJson().size(), 3u);  // id, name, streamURL
    auto read = decode(R"({"name":"P","streamURL":"http://p","favicon":null,"wifiBuffer":null,"catalogStreams":null})");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->favicon);
    EXPECT_FALSE(read->wifiBuffer);
    EXPECT_FALSE(read->catalogStreams);
}

TEST(StationJsonTest, MissingIdreadsAsFreshIdentifier) {
    const std::string text = R"({"name":"A","streamURL":"http://a"})";
    auto first = decode(text);
    auto second = decode(text);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_NE(*first, *second);
}

TEST(StationJsonTest, DecodingTable) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Unknown keys are ignored and a missing id is filled in, but a known key must hold the right
    // kind. So 2.0 is a whole number and passes, while 1.5, the text 2, the number 1 for a boolean
    // and 1e999, which exceeds a double, are refused. 18446744073709551615 is 2^64 - 1, beyond a
    // signed 64-bit integer. An id that is present but malformed fails instead of being replaced.
    const Case cases[] = {
        {R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"A","streamURL":"u"})", true},
        {R"({"name":"A","streamURL":"u","unknownKey":[1,2,{"x":1}],"wifiBuffer":2.0})", true},
        {R"({"name":"A","streamURL":"u","wifiBuffer":1.5})", false},
        {R"({"name":"A","streamURL":"u","warmupAttempts":"2"})", false},
        {R"({"name":"A","streamURL":"u","warmupDelaySeconds":2})", true},
        {R"({"name":"A","streamURL":"u","volumeOffset":1e999})", false},
        {R"({"name":"A","streamURL":"u","fromCatalog":1})", false},
        {R"({"name":"A","streamURL":"u","wifiBuffer":18446744073709551615})", false},
        {R"({"id":"not-an-id","name":"A","streamURL":"u"})", false},
        {R"({"id":42,"name":"A","streamURL":"u"})", false},
        {R"({"streamURL":"u"})", false},
        {R"({"name":null,"streamURL":"u"})", false},
        {R"({"name":"A","streamURL":7})", false},
        {R"({"name":"A","streamURL":"u","catalogStreams":{}})", false},
        {R"({"name":"A","streamURL":"u","catalogStreams":[{"streamRank":1}]})", false},
        {R"({"name":"A","streamURL":"u","catalogStreams":[{"streamURL":"s","bitrate":64.5}]})", false},
        {R"(["not an object"])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.text).has_value(), c.ok) << c.text;
}

TEST(StationJsonTest, IntegerFieldsAcceptWholeRealsOnly) {
    auto s = decode(R"({"name":"A","streamURL":"u","wifiBuffer":2.0,"cellularBuffer":-3})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->wifiBuffer, 2);
    EXPECT_EQ(s->cellularBuffer, -3);
}

TEST(StationJsonTest, EmptyStreamListReadsAsAbsentAndStreamDefaultsApply) {
    // An empty list is turned into no list, so it is not written back either, and the station
    // follows the rules for one without streams.
    auto empty = decode(R"({"name":"A","streamURL":"u","catalogStreams":[]})");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->catalogStreams);
    EXPECT_FALSE(empty->toJson().contains("catalogStreams"));

    const auto s = FavoriteStationStream::fromJson(json::parse(R"({"streamURL":"http://s"})"));
    EXPECT_EQ(s, stream("http://s", 0));
}

TEST(StationJsonTest, FailingStationFailsTheWholeList) {
    // The first entry is valid, yet it is lost with the second, which lacks streamURL; a partial
    // list is not returned.
    EXPECT_FALSE(Station::decodeList(R"([{"name":"A","streamURL":"u"},{"name":"B"}])"));
    EXPECT_FALSE(Station::decodeList("not json"));
    EXPECT_FALSE(Station::decodeList(R"({"name":"A","streamURL":"u"})"));
    auto ok = Station::decodeList(R"([{"name":"A","streamURL":"u"}])");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 1u);
}

TEST(StationJsonTest, SelectedStreamURLKeyIsUsedOnceAndSelectionSurvivesRoundTrip) {
    // The key's text is trimmed and matched against the listed streams, which sets the flag on the
    // second one; the primary first stream does not win over it.
    auto s = decode(R"({"name":"A","streamURL":"u","selectedCatalogStreamURL":" http://b ",
        "catalogStreams":[{"streamURL":"http://a","isPrimary":true},{"streamURL":"http://b","streamRank":1}]})");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->catalogStreams);
    EXPECT_FALSE(s->catalogStreams->at(0).isSelected);
    EXPECT_TRUE(s->catalogStreams->at(1).isSelected);
    EXPECT_EQ(s->effectiveStreamURL(), "http://b");
    EXPECT_EQ(Station::fromJson(s->toJson()), *s);
}

TEST(CatalogStationStreamTest, JsonRequiresRankAndPrimaryAndIdentityCombinesRankAndURL) {
    EXPECT_THROW(CatalogStationStream::fromJson(json::parse(R"({"streamURL":"u","isPrimary":true})")), JsonDecodingError);
    EXPECT_THROW(CatalogStationStream::fromJson(json::parse(R"({"streamURL":"u","streamRank":1})")), JsonDecodingError);
    auto c = CatalogStationStream::fromJson(
        json::parse(R"({"streamURL":"http://u","streamRank":3,"isPrimary":true,"playableStreamURL":" http://p "})"));
    // The identity joins the rank, 3, to the trimmed playable URL; the listed URL is used only
    // when there is no playable one.
    EXPECT_EQ(c.id(), "3:http://p");
    EXPECT_EQ(CatalogStationStream::fromJson(c.toJson()), c);
    EXPECT_FALSE(c.toJson().contains("isSelected"));
    const auto f = c.toFavoriteStream(true);
    EXPECT_TRUE(f.isSelected);
    EXPECT_EQ(f.playableStreamURL, c.playableStreamURL);
}

TEST(StationEqualityTest, EveryFieldTakesPartInEqualityAndHash) {
    const Station base = fullStation();
    EXPECT_EQ(base, Station(base));
    EXPECT_EQ(base.hashValue(), Station(base).hashValue());

    // Each change touches one field of a fresh copy, so a field left out of the comparison is
    // pinned to one index. A field added to Station needs its own entry here.
    const std::vector<std::function<void(Station&)>> changes = {
        [](Station& s) { s.id = Uuid::random(); },
        [](Station& s) { s.name += "x"; },
        [](Station& s) { s.streamURL = "http://A.example/live"; },
        [](Station& s) { s.catalogStreams->at(1).isSelected = true; },
        [](Station& s) { s.catalogStreams->at(0).authorityRank.reset(); },
        [](Station& s) { s.catalogStreams->pop_back(); },
        [](Station& s) { s.catalogStreams = std::vector<FavoriteStationStream>{}; },
        [](Station& s) { s.favicon.reset(); },
        [](Station& s) { s.wifiBuffer = 11; },
        [](Station& s) { s.cellularBuffer.reset(); },
        [](Station& s) { s.warmupAttempts = 3; },
        [](Station& s) { s.warmupDelaySeconds = 1.25; },
        [](Station& s) { s.volumeOffset = 0.5; },
        [](Station& s) { s.fromCatalog = false; },
        [](Station& s) { s.excludeFromQuickActions.reset(); },
        [](Station& s) { s.warmupCooldownMinutes = 31; },
        [](Station& s) { s.excludeFromHistory = false; },
        [](Station& s) { s.autoShazam.reset(); },
    };
    int hashChanges = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
        Station changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
        // Unequal values may share a hash by the usual contract, but the count below demands a
        // difference for each change, which catches a field the hash skips.
        hashChanges += changed.hashValue() != base.hashValue();
    }
    EXPECT_EQ(hashChanges, static_cast<int>(changes.size()));
}

TEST(StationEqualityTest, RealsCompareNumerically) {
    Station a{.name = "A", .streamURL = "u"};
    Station b = a;
    // The two zeros have different bits but compare equal, so their hashes must agree too.
    a.volumeOffset = 0.0;
    b.volumeOffset = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    a.volumeOffset = b.volumeOffset = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(a, b);
}

TEST(StreamHelpersTest, EffectiveURLUsesTrimmedPlayableURLElseStreamURLAsStored) {
    auto s = stream(" http://listed ");
    // The listed URL comes back with its spaces, while a playable URL is trimmed. The station's
    // effectiveStreamURL() differs here, as it trims the listed one as well.
    EXPECT_EQ(s.effectiveURL(), " http://listed ");
    s.playableStreamURL = "  ";
    EXPECT_EQ(s.effectiveURL(), " http://listed ");
    s.playableStreamURL = " http://play ";
    EXPECT_EQ(s.effectiveURL(), "http://play");
    EXPECT_EQ(s.id(), "http://play");
}

TEST(StreamHelpersTest, Usability) {
    struct Case {
        std::optional<bool> playable;
        std::optional<std::string> source;
        std::string url;
        bool usable;
    };
    // Unknown playability counts as usable. A false mark is overridden for the exact sources
    // manual and user, but not for User, and a blank URL is unusable even for a user stream.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "http://x", true},
        {true, "catalog", "http://x", true},
        {false, "catalog", "http://x", false},
        {false, std::nullopt, "http://x", false},
        {false, "manual", "http://x", true},
        {false, "user", "http://x", true},
        {false, "User", "http://x", false},
        {false, "user", "  ", false},
        {std::nullopt, std::nullopt, " \n", false},
    };
    for (const auto& c : cases) {
        auto s = stream(c.url);
        s.playable = c.playable;
        s.source = c.source;
        EXPECT_EQ(s.isUsable(), c.usable) << c.url << " " << c.source.value_or("-");
    }
}

TEST(StreamHelpersTest, MatchesURLByTrimmedListedOrPlayableURL) {
    auto s = stream(" http://listed ");
    s.playableStreamURL = "http://play";
    EXPECT_TRUE(s.matchesURL("http://listed"));
    EXPECT_TRUE(s.matchesURL(" http://play\n"));
    EXPECT_FALSE(s.matchesURL("HTTP://listed"));
    // A blank URL matches nothing, not even a stream whose own URL is blank, so two empty texts
    // cannot pair up.
    EXPECT_FALSE(s.matchesURL("  "));
    EXPECT_FALSE(stream("  ").matchesURL(""));
}

TEST(StreamHelpersTest, RedirectMark) {
    auto s = stream("http://a");
    EXPECT_FALSE(s.isRedirected());
    // A playable URL marks a redirect only if it differs from the listed one after trimming; a
    // redirectedFrom that is not blank does so by itself.
    s.playableStreamURL = " http://a ";
    EXPECT_FALSE(s.isRedirected());
    s.playableStreamURL = "http://b";
    EXPECT_TRUE(s.isRedirected());
    auto r = stream("http://a");
    r.redirectedFrom = " ";
    EXPECT_FALSE(r.isRedirected());
    r.redirectedFrom = "http://old";
    EXPECT_TRUE(r.isRedirected());
}

TEST(StreamHelpersTest, FormatAndDetailTexts) {
    struct Case {
        std::optional<std::string> codec;
        std::optional<std::int64_t> bitrate;
        std::optional<bool> playable;
        const char* format;
        const char* detail;
    };
    // The codec is trimmed and upper-cased, a bitrate of zero or below is left out, and the
    // remaining parts are joined by a middle dot. The warning is added only for playable set to
    // false, not when it is unknown.
    const Case cases[] = {
        {" aac ", 0, std::nullopt, "AAC", "AAC"},
        {"mp3", 128, true, "MP3 \u00B7 128 kbps", "MP3 \u00B7 128 kbps"},
        {std::nullopt, 64, false, "64 kbps", "64 kbps \u00B7 May not play"},
        {"  ", -1, std::nullopt, "Unknown format", "Unknown format"},
        {std::nullopt, std::nullopt, false, "Unknown format", "Unknown format \u00B7 May not play"},
    };
    for (const auto& c : cases) {
        auto s = stream("http://x");
        s.codec = c.codec;
        s.bitrate = c.bitrate;
        s.playable = c.playable;
        EXPECT_EQ(s.formatText(), c.format);
        EXPECT_EQ(s.detailText(), c.detail);
    }
}

TEST(SortStreamsTest, RankThenNumericCaseInsensitiveURLOrderStable) {
    // Rank comes first, so the stream with -1 leads. Digits compare as numbers, which puts 2
    // before 10, and letters ignore case, which puts a before B although B has the smaller code.
    std::vector<FavoriteStationStream> list = {stream("http://s/10", 0), stream("http://s/B", 0), stream("http://s/2", 0),
                                               stream("http://z", -1), stream("http://s/a", 0), stream("http://s/2", 0)};
    // Marks the later of two equal entries; it must still come second, which shows that the sort
    // is stable.
    list[5].codec = "second";
    Station::sortStreams(list);
    std::vector<std::string> urls;
    for (const auto& s : list) urls.push_back(s.streamURL);
    EXPECT_EQ(urls, (std::vector<std::string>{"http://z", "http://s/2", "http://s/2", "http://s/10", "http://s/a", "http://s/B"}));
    EXPECT_FALSE(list[1].codec);
    EXPECT_EQ(list[2].codec, "second");
}

TEST(StationStreamsTest, UserAndNonUserStreams) {
    Station s{.name = "A", .streamURL = "u"};
    auto u1 = stream("http://u/10", 0);
    u1.source = "user";
    auto u2 = stream("http://u/9", 0);
    u2.source = "user";
    auto m = stream("http://m", 0);
    m.source = "manual";
    auto c = stream("http://c", 0);
    s.catalogStreams = std::vector{u1, m, u2, c};
    // User streams come back sorted, 9 before 10, while the others keep their listed order, which
    // sorting by URL would swap. A manual source counts as non-user here, although it is treated
    // like user for usability.
    EXPECT_EQ(s.userStreams(), (std::vector{u2, u1}));
    EXPECT_EQ(s.nonUserStreams(), (std::vector{m, c}));
    EXPECT_TRUE(Station{}.userStreams().empty());
}

TEST(StationStreamsTest, SelectedStreamPassesOverUnusableChoices) {
    // The selected stream is unusable because a catalog stream marked unplayable gets no
    // exemption, so the primary one is next, ahead of a lower rank.
    auto selected = stream("http://sel", 5);
    selected.isSelected = true;
    selected.playable = false;
    selected.source = "catalog";
    auto primary = stream("http://pri", 4);
    primary.isPrimary = true;
    auto other = stream("http://oth", 1);
    Station s{.name = "A", .streamURL = "http://own"};
    s.catalogStreams = std::vector{selected, primary, other};
    EXPECT_EQ(s.selectedStream()->streamURL, "http://pri");
    EXPECT_EQ(s.selectedStreamIgnoringPlayability()->streamURL, "http://sel");

    s.catalogStreams->at(0).source = "manual";
    EXPECT_EQ(s.selectedStream()->streamURL, "http://sel");

    s.catalogStreams->at(0).source = "catalog";
    // With neither a usable selection nor a primary, rank decides: 1 beats 4, though the stream
    // with 4 is listed first.
    s.catalogStreams->at(1).isPrimary = false;
    EXPECT_EQ(s.selectedStream()->streamURL, "http://oth");
}

TEST(StationStreamsTest, EffectiveStreamURL) {
    Station plain{.name = "A", .streamURL = "  http://own \n"};
    EXPECT_EQ(plain.effectiveStreamURL(), "http://own");
    plain.streamURL = "   ";
    EXPECT_EQ(plain.effectiveStreamURL(), "");

    Station withStreams{.name = "A", .streamURL = "http://own"};
    auto dead = stream("http://dead");
    dead.playable = false;
    withStreams.catalogStreams = std::vector{dead};
    EXPECT_EQ(withStreams.effectiveStreamURL(), "");  // the own URL is not a fallback

    auto blankPlayable = stream(" http://listed ");
    blankPlayable.playableStreamURL = " ";
    withStreams.catalogStreams = std::vector{blankPlayable};
    EXPECT_EQ(withStreams.effectiveStreamURL(), "http://listed");
}

TEST(StationStreamsTest, SelectedStreamIgnoringPlayabilityFallsBackToOwnURL) {
    Station s{.name = "A", .streamURL = " http://own "};
    auto made = s.selectedStreamIgnoringPlayability();
    ASSERT_TRUE(made);
    // The station's own URL is turned into a stream marked primary and selected, so callers can
    // handle a station without streams like one with them.
    EXPECT_EQ(*made, (FavoriteStationStream{.streamURL = "http://own", .streamRank = 0, .isPrimary = true, .isSelected = true}));
    // A listed stream with a blank URL is passed over, so the own URL steps in; with that empty
    // too, nothing is left to offer.
    s.catalogStreams = std::vector{stream("  ")};
    EXPECT_EQ(s.selectedStreamIgnoringPlayability()->streamURL, "http://own");
    s.streamURL = "";
    EXPECT_FALSE(s.selectedStreamIgnoringPlayability());
}

TEST(StationStreamsTest, SelectStream) {
    Station one{.name = "A", .streamURL = "u"};
    one.catalogStreams = std::vector{stream("http://a")};
    // With a single stream there is nothing to choose between, so the call reports no change and
    // leaves the flag unset.
    EXPECT_FALSE(one.selectStream(stream("http://a")));
    EXPECT_FALSE(one.catalogStreams->at(0).isSelected);

    auto a = stream("http://a", 0);
    a.isSelected = true;
    auto b = stream("http://b", 1);
    b.playableStreamURL = "http://b-play";
    auto c = stream("http://c", 2);
    auto cTwin = stream("http://c", 3);
    auto dead = stream("http://dead", 4);
    dead.playable = false;
    Station s{.name = "A", .streamURL = "http://a"};
    s.catalogStreams = std::vector{a, b, c, cTwin, dead};
    auto flags = [&] {
        std::vector<bool> out;
        for (const auto& x : *s.catalogStreams) out.push_back(x.isSelected);
        return out;
    };

    EXPECT_FALSE(s.selectStream(dead));                    // not usable
    EXPECT_FALSE(s.selectStream(stream("http://absent")));  // nothing listed matches
    EXPECT_EQ(flags(), (std::vector<bool>{true, false, false, false, false}));

    EXPECT_TRUE(s.selectStream(stream(" http://b-play ")));  // by a listed stream's playable URL
    EXPECT_EQ(flags(), (std::vector<bool>{false, true, false, false, false}));
    // The result tells whether something changed, not whether the stream is selected.
    EXPECT_FALSE(s.selectStream(stream("http://b-play")));  // already so

    // Both entries with this URL are flagged and the previous one is cleared: selection goes by
    // URL, not by position.
    EXPECT_TRUE(s.selectStream(stream("http://c")));
    EXPECT_EQ(flags(), (std::vector<bool>{false, false, true, true, false}));
    EXPECT_EQ(s.catalogStreams->at(0).streamURL, "http://a");  // order and other fields untouched
    EXPECT_EQ(s.streamURL, "http://a");
}
