/*
 * Checks how text sent by a station becomes an artist and a title. Tables of inputs go through
 * three overloads of parse(): one text, two separate fields, and a group of timed items whose
 * values load asynchronously. The outcome has three shapes that the tests keep apart: no value at
 * all, a value with both fields absent, and a value that carries text. The group overload has to
 * be awaited, so its tests start it in a task, run virtual time until nothing is left to do, and
 * only then read what collect() stored.
 */
#include "Tavelo/engine/source/StreamMetadataParser.h"

#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavelo {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StreamMetadata and outside the unnamed one. An absent field prints as "<absent>", which tells it
// from an empty string in a failure message.
void PrintTo(const StreamMetadata& metadata, std::ostream* out) {
    *out << "(" << metadata.artist.value_or("<absent>") << " | " << metadata.title.value_or("<absent>") << ")";
}

namespace {

using Outcome = StreamMetadataParser::Outcome;
using Opt = std::optional<std::string>;

// Rejected means that parse() returns no value, whereas dropped below is a value whose two fields
// are absent. The two never compare equal, so swapping them in a table changes what the case
// demands.
const Outcome rejected = std::nullopt;

Outcome pair(Opt artist, Opt title) { return StreamMetadata{std::move(artist), std::move(title)}; }
const Outcome dropped = StreamMetadata{};

// Turns the three shapes of an outcome into different texts, with the outer optional tested first
// because the fields may be read only when it holds a value.
std::string describe(const Outcome& outcome) {
    if (!outcome) return "rejected";
    return "(" + outcome->artist.value_or("<absent>") + " | " + outcome->title.value_or("<absent>") + ")";
}

struct TitleCase {
    std::string input;
    Outcome expected;
};

// Uses EXPECT, not ASSERT, so one wrong row doesn't hide the rows after it. The message repeats
// the input because the rows share one source line.
void expectAll(const std::vector<TitleCase>& cases) {
    for (const auto& c : cases) {
        // The explicit string_view selects the overload for a single text. It points into c.input,
        // which outlives the call.
        Outcome actual = StreamMetadataParser::parse(std::string_view(c.input));
        EXPECT_EQ(actual, c.expected) << "input [" << c.input << "] gave " << describe(actual) << ", expected "
                                      << describe(c.expected);
    }
}

TEST(StreamMetadataParserTest, SplitsArtistAndTitle) {
    expectAll({
        {"Daft Punk - One More Time", pair("Daft Punk", "One More Time")},
        {"  \u00a0Adele - Hello\u2003\t", pair("Adele", "Hello")},
        {"Jay-Z - Empire State of Mind", pair("Jay-Z", "Empire State of Mind")},
        {"Queen - Bohemian Rhapsody - Remastered 2011", pair("Queen", "Bohemian Rhapsody - Remastered 2011")},
        {"Sigur Rós – Hoppípolla", pair("Sigur Rós", "Hoppípolla")},
        {"Dawid Podsiadło — Małomiasteczkowy", pair("Dawid Podsiadło", "Małomiasteczkowy")},
        {"Simon & Garfunkel / The Boxer", pair("Simon & Garfunkel", "The Boxer")},
        {"Kult | Arahja", pair("Kult", "Arahja")},
        {"AC-DC", pair("AC", "DC")},
        {"Artist–Title", pair("Artist", "Title")},
        {"-Artist-Title", pair("Artist", "Title")},   // leading separators are passed over
        {"A--B", pair("A", "-B")},
        {"Artist - Title\n", pair("Artist", "Title\n")},  // trims keep line breaks
        {"null - x", pair("null", "x")},             // junk compares the whole text
        // What an Icecast MP3 mount sends of characters outside Latin-1.
        {"M\u00fcller &#8211; Sommerlied", pair("M\u00fcller", "Sommerlied")},
        {"&#1050;&#1080;&#1085;&#1086; &#x2014; &#1043;&#1088;&#1091;&#1087;&#1087;&#1072;",
         pair("\u041a\u0438\u043d\u043e", "\u0413\u0440\u0443\u043f\u043f\u0430")},
        {"Rock & Roll &#0; - Song &#8211", pair("Rock & Roll &#0;", "Song &#8211")},
    });
}

// Without a usable separator the whole text becomes the title and the artist stays absent, not
// empty. "Artist - " shows the order: the trim leaves "Artist -", in which nothing follows the
// dash, so the dash remains in the title. In the last row the cut at " || " comes first, which is
// why the slash in "24/7" plays no part.
TEST(StreamMetadataParserTest, UnsplitTextsBecomeTheTitleUnfiltered) {
    expectAll({
        {"Adele", pair(std::nullopt, "Adele")},
        {"Radio One", pair(std::nullopt, "Radio One")},  // the final filter is not applied
        {"Artist—Title", pair(std::nullopt, "Artist—Title")},  // no bare em dash
        {"Artist/Title", pair(std::nullopt, "Artist/Title")},
        {"Artist|Title", pair(std::nullopt, "Artist|Title")},
        {"Artist - ", pair(std::nullopt, "Artist -")},
        {"---", pair(std::nullopt, "---")},
        {"Song || Radio Slogan 24/7", pair(std::nullopt, "Song")},
    });
}

// The address rows show that case is ignored, that "http" counts even without "://" ("httpd
// status"), and that an address inside a sentence is enough. Junk words are compared after
// trimming, as "  undefined " shows.
TEST(StreamMetadataParserTest, RejectsAddressesFileNamesJunkAndBlanks) {
    expectAll({
        {"", rejected},
        {" \t\u00a0 ", rejected},
        {"http://stream.example.com/live", rejected},
        {"HTTPS://stream.example.com", rejected},
        {"httpd status", rejected},
        {"www.radio.pl", rejected},
        {"Listen at rtmp://example", rejected},
        {"track01.MP3", rejected},
        {"live/playlist.m3u8", rejected},
        {"jingle.aac", rejected},
        {"NULL", rejected},
        {"Test", rejected},
        {"0", rejected},
        {"1", rejected},
        {"-", rejected},
        {"  undefined ", rejected},
        {"N/A", rejected},
    });
}

// Eight tildes make nine fields, and then the first two are taken as artist and title. With
// "Artist - Title~x~y" there are only three, so the text is cut to "Artist - Title" and split as
// usual. A leading tilde leaves nothing before the cut, hence a rejection. The last row has an
// empty second field, is cut to "Radio One - RADIO ONE", and then falls to the final filter.
TEST(StreamMetadataParserTest, TildeForms) {
    expectAll({
        {"Artist~Title~~~~~~~", pair("Artist", "Title")},
        {"http~Title~a~b~c~d~e~f~g", pair("http", "Title")},  // nine fields skip every check
        {" Artist ~ Title ~~~~~~~", pair("Artist", "Title")},
        {"Artist - Title~x~y", pair("Artist", "Title")},      // fewer than nine: cut at the first
        {"Artist~~~~~~~~~", pair(std::nullopt, "Artist")},    // empty title field: cut at the first
        {"~Artist - Title", rejected},
        {"http://x~a~b", rejected},
        {"Radio One - RADIO ONE~~~~~~~~", dropped},
    });
}

// Each side is cleaned of bars after the split, so "Artist||Promo - Song" loses only "||Promo".
// "|| - Title" yields an artist that is present but empty. The filter ignores case and punctuation
// when it compares the sides, yet "Hello - hello" passes because neither side looks like a station
// name. In the same way "Poranek" is dropped behind a station name but kept behind "Two Friends".
TEST(StreamMetadataParserTest, CleansBarsAndAppliesTheFinalFilter) {
    expectAll({
        {"Artist - Title || Radio XYZ", pair("Artist", "Title")},
        {"Artist||Promo - Song", pair("Artist", "Song")},
        {"Artist - Title||Slogan || more", pair("Artist", "Title||Slogan")},  // " || " wins over "||"
        {"|| - Title", pair("", "Title")},
        {"Radio One - RADIO ONE!", dropped},
        {"Sunny FM - SUNNY-FM", dropped},
        {"Hello - hello", pair("Hello", "hello")},  // equal, but no station branding
        {"Sunny FM - Poranek na fali", dropped},
        {"Sunny FM - Best hits all day!", dropped},
        {"RMF FM - Wiadomości", dropped},
        {"Sunny FM - Morning Show by Two Friends", pair("Sunny FM", "Morning Show by Two Friends")},
        {"Two Friends - Poranek", pair("Two Friends", "Poranek")},
    });
}

TEST(StreamMetadataParserTest, OverlongTextsAreCutAtIntake) {
    std::string longTitle(10000, 'x');
    auto outcome = StreamMetadataParser::parse(std::string_view("Artist - " + longTitle));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->artist, "Artist");
    // "Artist - " takes 9 bytes of the limit, so the title keeps the limit minus 9.
    EXPECT_EQ(outcome->title, std::string(StreamMetadataParser::maxStreamTextBytes - 9, 'x'));

    // Leading padding does not use up the budget.
    EXPECT_EQ(StreamMetadataParser::parse(std::string_view(std::string(100000, ' ') + "Artist - Title")),
              pair("Artist", "Title"));

    // Never half a character.
    std::string accented;
    // Each round adds an "e" of one byte and a combining accent of two, 1200 bytes in all. A size
    // divisible by three therefore proves that the cut separated neither the bytes of the accent
    // nor the accent from its letter.
    for (int i = 0; i < 400; ++i) accented += "e\u0301";
    auto cut = StreamMetadataParser::parse(std::string_view(accented));
    ASSERT_TRUE(cut && cut->title);
    EXPECT_EQ(cut->title->size() % 3, 0u);
    EXPECT_LE(cut->title->size(), StreamMetadataParser::maxStreamTextBytes);

    // Hostile runs of separators and spaces answer at once.
    std::string hostile;
    // Builds "- - - " and so on, 20000 bytes long. The check asks only for a value, whatever the
    // split, and measures no time: a slow scan would show as a slow test.
    for (int i = 0; i < 20000; ++i) hostile += i % 2 ? " " : "-";
    EXPECT_TRUE(StreamMetadataParser::parse(std::string_view(hostile + "x")));
}

// Two fields skip the splitting, address and tilde steps, but keep cleaning, entity decoding, the
// junk test and the final filter. Junk rejects only when it stands alone: "true" with no title is
// rejected, "true" with "x" is kept, and an empty title counts as none.
TEST(StreamMetadataParserTest, SeparateFields) {
    const struct {
        Opt artist, title;
        Outcome expected;
    } cases[] = {
        {"Artist", "Title", pair("Artist", "Title")},
        {"true", std::nullopt, rejected},
        {"true", "x", pair("true", "x")},
        {std::nullopt, "NULL", rejected},
        {"-", "", rejected},
        {std::nullopt, std::nullopt, dropped},  // the empty pair, not a rejection
        {"", "  \t", dropped},
        {"Artist || promo", " Title ", pair("Artist", "Title")},
        {"Radio One", "RADIO ONE!", dropped},
        {"Sunny FM", "Showtime", dropped},
        {"http://x", "song.mp3", pair("http://x", "song.mp3")},  // no address test here
        {"A~B~C~D~E~F~G~H~I", "Title", pair("A~B~C~D~E~F~G~H~I", "Title")},  // nor tilde handling
        {std::nullopt, "Artist - Title", pair(std::nullopt, "Artist - Title")},
        {"Beyonc&#233;", "Halo &#x2013; Live", pair("Beyonc\u00e9", "Halo \u2013 Live")},
    };
    // The views are filled only from fields that are present, so an absent field reaches parse()
    // as nullopt and not as an empty text. They point into the table, which outlives the call.
    for (const auto& c : cases) {
        std::optional<std::string_view> artist;
        std::optional<std::string_view> title;
        if (c.artist) artist = *c.artist;
        if (c.title) title = *c.title;
        Outcome actual = StreamMetadataParser::parse(artist, title);
        EXPECT_EQ(actual, c.expected) << c.artist.value_or("<absent>") << " / " << c.title.value_or("<absent>")
                                      << " gave " << describe(actual);
    }
}

TEST(StreamMetadataParserTest, CleanField) {
    EXPECT_EQ(StreamMetadataParser::cleanField(" Title || Slogan || more "), "Title");
    EXPECT_EQ(StreamMetadataParser::cleanField("a||b || c"), "a||b");  // " || " is looked for first
    EXPECT_EQ(StreamMetadataParser::cleanField("Title||"), "Title");
    EXPECT_EQ(StreamMetadataParser::cleanField("||"), "");
    EXPECT_EQ(StreamMetadataParser::cleanField("\tTitle\u00a0"), "Title");
}

// --- timed metadata groups ---

rt::Task collect(std::vector<StreamMetadataItem> items, std::optional<Outcome>* out) {
    *out = co_await StreamMetadataParser::parse(std::move(items));
}

// Takes the future by value so that it lives in the coroutine frame while the wait is suspended.
rt::Async<Opt> fromFuture(rt::Future<Opt> future) { co_return co_await future; }

// The co_return can't be reached, but it makes this a coroutine: the exception is then raised in
// the coroutine body, as a failing load would raise it, and not by an ordinary function call.
rt::Async<Opt> failingLoad() {
    throw std::runtime_error("load failed");
    co_return std::nullopt;
}

StreamMetadataItem item(std::string identifier, Opt value) {
    return StreamMetadataItem::withValue(std::move(identifier), std::move(value));
}

// The outer optional tells whether the parse finished, the inner one whether it gave metadata. The
// task writes through a pointer to result, so result is declared first and is destroyed after the
// task.
Outcome parseGroup(std::vector<StreamMetadataItem> items) {
    rt::VirtualTime vt;
    std::optional<Outcome> result;
    rt::Task task = collect(std::move(items), &result);
    vt.runUntilIdle();
    EXPECT_TRUE(result.has_value()) << "the parse did not finish";
    return result.value_or(rejected);
}

// With both an artist and a title frame the values are used as separate fields, so "true" survives
// as an artist. Otherwise the first non-empty value in item order is parsed as one text, even if
// an artist frame follows it. A load that throws counts as an item without a value.
TEST(StreamMetadataParserTest, MetadataGroups) {
    const struct {
        const char* name;
        std::vector<StreamMetadataItem> items;
        Outcome expected;
    } cases[] = {
        {"separate fields", {item("id3/TPE1", "true"), item("id3/TIT2", "x")}, pair("true", "x")},
        {"stream title", {item("icy/StreamTitle", "Artist - Title")}, pair("Artist", "Title")},
        {"lone title frame", {item("id3/TIT2", "Artist - Title")}, pair("Artist", "Title")},
        {"lone artist frame", {item("id3/TPE1", "NULL")}, rejected},
        {"later item replaces", {item("TPE1", "Old"), item("TPE1", "New"), item("TIT2", "Song")}, pair("New", "Song")},
        {"first value of any kind",
         {item("", "Artist - Title"), item("TPE1", "Other")},
         pair("Artist", "Title")},
        {"empty values skipped", {item("TIT2", ""), item("x", std::nullopt), item("y", "Adele")}, pair(std::nullopt, "Adele")},
        {"nothing usable", {item("TPE1", ""), {"TIT2", failingLoad}, item("x", std::nullopt)}, rejected},
        {"no items", {}, rejected},
        {"station echo", {item("TPE1", "Radio One"), item("TIT2", "RADIO ONE!")}, dropped},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseGroup(c.items), c.expected) << c.name;
    }
}

// Two parses wait at the same time, each on a different field, and are completed in the opposite
// order to their start. State shared between them would mix the songs or finish the wrong one.
TEST(StreamMetadataParserTest, GroupsInProgressAtOnceFinishEachOnItsOwn) {
    rt::VirtualTime vt;
    rt::Promise<Opt> firstArtist, secondTitle;
    std::vector<StreamMetadataItem> first = {
        {"TPE1", [f = firstArtist.future()] { return fromFuture(f); }},
        item("TIT2", "Song One"),
    };
    std::vector<StreamMetadataItem> second = {
        item("TPE1", "Artist Two"),
        {"TIT2", [f = secondTitle.future()] { return fromFuture(f); }},
    };
    std::optional<Outcome> firstResult, secondResult;
    rt::Task a = collect(first, &firstResult);
    rt::Task b = collect(second, &secondResult);
    // Both tasks must have reached their pending loads before a promise is set, or the test would
    // not show two parses suspended together.
    vt.runUntilIdle();
    EXPECT_FALSE(firstResult);
    EXPECT_FALSE(secondResult);

    secondTitle.set("Song Two");
    vt.runUntilIdle();
    EXPECT_EQ(secondResult, pair("Artist Two", "Song Two"));
    EXPECT_FALSE(firstResult);

    firstArtist.set("Artist One");
    vt.runUntilIdle();
    EXPECT_EQ(firstResult, pair("Artist One", "Song One"));
}

}  // namespace
}  // namespace tavelo
