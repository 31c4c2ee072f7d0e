/*
 * Drives the lookup service against a loopback HTTP server that plays both the iTunes search and
 * the Apple Music catalog. A case registers replies by search term, builds a service with
 * makeService() and calls lookup(), which starts a coroutine and pumps the main queue until it has
 * finished. The number of recorded requests then tells whether the cache, the search or the
 * catalog fallback was used. XDG_CONFIG_HOME has to be set, since the settings files that hold
 * station hints are placed there.
 */
#include "Tavelo/metadata/MusicLookupService.h"
#include "Tavelo/model/HttpDefaults.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/VirtualTime.h"

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using Opt = std::optional<std::string>;
using Reply = LoopbackHttpServer::Reply;

std::string slug(std::string text) {
    for (char& c : text)
        if (c == ' ') c = '-';
    return text;
}

// Builds one search result with the five keys the cases rely on. The link is derived from the
// title, so "Mrs. Robinson" ends in "Mrs.-Robinson", and the artwork address carries the 100x100
// size that the service is expected to enlarge.
nlohmann::json song(const std::string& title, const std::string& artist, const std::string& album = "Album") {
    return {{"trackName", title},
            {"artistName", artist},
            {"collectionName", album},
            {"artworkUrl100", "https://is1.example/img/100x100bb.jpg"},
            {"trackViewUrl", "https://music.example/song/" + slug(title)}};
}

std::string answer(std::vector<nlohmann::json> results) {
    return nlohmann::json{{"resultCount", results.size()}, {"results", results}}.dump();
}

// Decodes "a%20b" query values.
std::map<std::string, std::string> queryItems(const std::string& query) {
    std::map<std::string, std::string> items;
    std::size_t i = 0;
    while (i < query.size()) {
        // For the last item find() returns npos, the largest value, so min() turns it into the end
        // of the string.
        const std::size_t amp = std::min(query.find('&', i), query.size());
        const std::string item = query.substr(i, amp - i);
        const std::size_t eq = item.find('=');
        std::string value;
        // Without a "=" eq is npos and eq + 1 wraps to 0, so the whole item serves as both name
        // and value.
        const std::string raw = item.substr(eq + 1);
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] == '%' && k + 2 < raw.size() + 1) {
                // The two hex digits form one byte: "%20" gives 32, a space. A multi-byte UTF-8
                // character is put together again byte by byte.
                value += static_cast<char>(std::stoi(raw.substr(k + 1, 2), nullptr, 16));
                k += 2;
            } else {
                value += raw[k];
            }
        }
        // A repeated name keeps its last value.
        items[item.substr(0, eq)] = value;
        // After the last item this goes one past the end, which ends the loop.
        i = amp + 1;
    }
    return items;
}

// The outer optional says whether the lookup has finished, the inner one whether it found a song.
// The texts and the context are taken by value and so live in the coroutine frame across the
// suspension, while service and out are plain pointers that must stay valid until the result is
// written.
rt::Task runLookup(MusicLookupService* service, Opt artist, Opt title, std::optional<MusicLookupStationContext> context,
                   std::optional<std::optional<MusicLookupResult>>* out) {
    auto result = co_await service->lookup(artist, title, context);
    *out = std::move(result);
}

// Members are initialised in declaration order, so settingsFile_ has to stay ahead of settings_,
// which is built from it. The counter gives each fixture object in the process its own file name,
// so hints recorded in one case do not show up in another.
class MusicLookupServiceTest : public ::testing::Test {
protected:
    MusicLookupServiceTest()
        : settingsFile_(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) /
                        ("lookup-" + std::to_string(counter_++) + ".json")),
          settings_(settingsFile_) {
        // The reply is chosen by the decoded term. A term nobody registered gets a well-formed
        // answer with no results, so it counts as "not found" and not as a failure that would call
        // for the fallback.
        server_.handle("/search", [this](const LoopbackHttpServer::RecordedRequest& request) {
            const auto term = queryItems(request.query)["term"];
            std::lock_guard lock(mutex_);
            const auto it = iTunes_.find(term);
            return it == iTunes_.end() ? Reply::text(answer({}), "text/javascript") : it->second;
        });
        // The "pl" in this path has to agree with the "pl" given to the catalog configuration in
        // makeService(). The reply is the same for whatever term is asked.
        server_.handle("/v1/catalog/pl/search", [this](const LoopbackHttpServer::RecordedRequest&) {
            std::lock_guard lock(mutex_);
            return catalogReply_;
        });
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

    // Both services point at the one loopback server and are told apart by path. An empty
    // iTunesBase selects that server, and an empty token switches the catalog fallback off.
    std::unique_ptr<MusicLookupService> makeService(std::string iTunesBase = {}, std::string token = "secret") {
        MusicLookupService::Options options;
        options.iTunesSearchBase = iTunesBase.empty() ? base() : iTunesBase;
        options.countryCode = [] { return std::string("PL"); };
        // The hint store works on the fixture's settings, so a second service made in the same
        // case can load what the first one saved.
        options.stationHints = std::make_shared<StationInterpretationHintStore>(settings_);
        const std::string endpoint = base();
        // The lambda holds its own copies of the address and the token, so it does not depend on
        // the arguments of makeService() after the return.
        options.appleMusic = std::make_shared<musiccatalog::MusicCatalog>(sharedSession(), [endpoint, token] {
            return musiccatalog::Configuration{endpoint, token, "pl", userAgent()};
        });
        return std::make_unique<MusicLookupService>(std::move(options));
    }

    // A later reply for the same term replaces the earlier one; the failure cases register "Artist
    // Song" again and again. The lock is shared with the request handlers, which read the same
    // map.
    void onTerm(const std::string& term, Reply reply) {
        std::lock_guard lock(mutex_);
        iTunes_.insert_or_assign(term, std::move(reply));
    }
    void onTermSongs(const std::string& term, std::vector<nlohmann::json> results) {
        onTerm(term, Reply::text(answer(std::move(results)), "text/javascript"));
    }
    void catalogAnswers(const std::string& title, const std::string& artist) {
        // The double braces after "data" make it an array with one object. The artwork address is
        // a template whose {w} and {h} the service has to fill in.
        nlohmann::json body = {
            {"results",
             {{"songs",
               {{"data",
                 {{{"id", "1"},
                   {"attributes",
                    {{"name", title},
                     {"artistName", artist},
                     {"url", "https://music.example/catalog/1"},
                     {"artwork", {{"url", "https://img.example/{w}x{h}bb.jpg"}}}}}}}}}}}}};
        std::lock_guard lock(mutex_);
        catalogReply_ = Reply::text(body.dump(), "application/json");
    }

    Opt lookupTitle(MusicLookupService& service, Opt artist, Opt title,
                    std::optional<MusicLookupStationContext> context = std::nullopt) {
        const auto result = lookup(service, artist, title, context);
        if (!result) return std::nullopt;
        return result->trackName;
    }
    // Turns the asynchronous lookup into a plain call. If pumping ends without a result, the
    // expectation records the failure and the caller sees "no song"; ASSERT_TRUE cannot be used
    // here because the function returns a value.
    std::optional<MusicLookupResult> lookup(MusicLookupService& service, Opt artist, Opt title,
                                            std::optional<MusicLookupStationContext> context = std::nullopt) {
        std::optional<std::optional<MusicLookupResult>> out;
        runLookup(&service, artist, title, context, &out);
        EXPECT_TRUE(test::pumpUntil(vt_, [&] { return out.has_value(); }));
        return out.value_or(std::nullopt);
    }
    std::size_t searches() const { return server_.requestsFor("/search").size(); }
    std::size_t catalogSearches() const { return server_.requestsFor("/v1/catalog/pl/search").size(); }

    static inline int counter_ = 0;
    // Pumping runs on this clock, and the cache case moves it forward by hand, so five minutes
    // pass without waiting.
    rt::VirtualTime vt_;
    std::filesystem::path settingsFile_;
    foundation::SettingsStore settings_;
    LoopbackHttpServer server_;
    std::mutex mutex_;
    std::map<std::string, Reply> iTunes_;
    // By default the catalog answers without songs, so the fallback finds nothing until
    // catalogAnswers() is called.
    Reply catalogReply_ = Reply::text(R"({"results":{}})", "application/json");
};

TEST_F(MusicLookupServiceTest, SendsTheQueryItemsUserAgentAndCountry) {
    onTermSongs("Simon & Garfunkel Mrs. Robinson", {song("Mrs. Robinson", "Simon & Garfunkel")});
    auto service = makeService();
    const auto result = lookup(*service, "Simon & Garfunkel", "Mrs. Robinson");
    ASSERT_EQ(searches(), 1u);
    const auto request = server_.requestsFor("/search").front();
    // The "&" of the artist must arrive as %26, or it would end the term early. Comparing the
    // whole string also fixes the order of the parameters and the use of %20 for spaces.
    EXPECT_EQ(request.query,
              "term=Simon%20%26%20Garfunkel%20Mrs.%20Robinson&media=music&entity=song&country=PL&limit=25");
    EXPECT_EQ(request.header("User-Agent"), userAgent());
    ASSERT_TRUE(result);
    // The size in the address is rewritten from 100x100 to 1000x1000; the rest stays as delivered.
    EXPECT_EQ(result->artworkURL, "https://is1.example/img/1000x1000bb.jpg");
    EXPECT_EQ(result->appleMusicURL, "https://music.example/song/Mrs.-Robinson");
    EXPECT_EQ(result->displayArtist, "Simon & Garfunkel");
    EXPECT_EQ(result->displayTitle, "Mrs. Robinson");
    EXPECT_DOUBLE_EQ(result->confidence, 1.0);
}

TEST_F(MusicLookupServiceTest, AcceptanceRules) {
    onTermSongs("Artist Song", {song("Completely Different", "Artist")});  // artist matches, title does not
    onTermSongs("Artist", {song("Whatever", "Artist")});
    onTermSongs("Artist Tune", {song("Tune", "Artist")});
    // The credits in the lookup below are gone from this term. If they were sent along, the term
    // would be an unregistered one and nothing would be found.
    onTermSongs("Daft Punk One More Time", {song("One More Time", "Daft Punk")});
    onTermSongs("Sam Smith Stay With Me", {song("Stay With Me", "Sam Smith")});
    auto service = makeService({}, "");  // no catalog token: the fallback finds nothing

    EXPECT_EQ(lookup(*service, "Artist", "Song"), std::nullopt);  // every reading rejected
    const auto artistOnly = lookup(*service, "Artist", std::nullopt);
    ASSERT_TRUE(artistOnly);
    EXPECT_EQ(artistOnly->displayArtist, "Artist");
    EXPECT_EQ(artistOnly->displayTitle, std::nullopt);  // nothing to match the title against
    // Title only (an unsplit announcement): accepted on the title.
    EXPECT_EQ(lookupTitle(*service, std::nullopt, "Artist Tune"), "Tune");
    // Credits are cut only where a word starts; a bare "with" only inside brackets.
    EXPECT_EQ(lookupTitle(*service, "Daft Punk feat. Someone", "One More Time (with Friends)"), "One More Time");
    // "With" is part of the title here. Cutting at it would search for "Sam Smith Stay", which has
    // no reply.
    EXPECT_EQ(lookupTitle(*service, "Sam Smith", "Stay With Me"), "Stay With Me");
    EXPECT_EQ(catalogSearches(), 0u);
}

TEST_F(MusicLookupServiceTest, StripsFeaturedArtistsAtWordStarts) {
    // "Daft" and "Craft" both contain "ft" followed by a space, yet stay whole because it does not
    // begin a word. An absent text stays absent.
    const std::pair<Opt, Opt> cases[] = {
        {"Song (feat. Other)", "Song"},        {"Artist ft. Other", "Artist"},   {"Artist Featuring X", "Artist"},
        {"Daft Punk", "Daft Punk"},            {"Craft Works", "Craft Works"},   {"Stay With Me", "Stay With Me"},
        {"Song [with Band]", "Song"},          {"Song (With Band)", "Song"},     {std::nullopt, std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(MusicLookupService::strippingFeaturedArtists(input), expected) << input.value_or("-");
}

TEST_F(MusicLookupServiceTest, SkipsOnlyTheElementThatLacksARequiredKey) {
    // One element lacks a key and the next has a number where text belongs. Both precede the good
    // one, so dropping the whole answer at the first bad element would leave no result.
    auto broken = song("Song", "Artist");
    broken.erase("trackViewUrl");
    auto alsoBroken = song("Song", "Artist");
    alsoBroken["artworkUrl100"] = 100;
    onTermSongs("Artist Song", {broken, alsoBroken, song("Song", "Artist", "Second")});
    auto service = makeService();
    const auto result = lookup(*service, "Artist", "Song");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->appleMusicURL, "https://music.example/song/Song");
}

TEST_F(MusicLookupServiceTest, CachesFoundSongsForFiveMinutes) {
    onTermSongs("Artist Song", {song("Song", "Artist")});
    auto service = makeService();
    const auto first = lookup(*service, "Artist", "Song");
    ASSERT_TRUE(first);
    EXPECT_EQ(searches(), 1u);
    // Expiry is tested from both sides: at 299 seconds the stored song answers, at exactly 300 a
    // new search goes out. The hit at 299 therefore does not extend the lifetime.
    vt_.advance(299s);
    EXPECT_EQ(lookup(*service, " artist ", "SONG"), first);  // same key, same song
    EXPECT_EQ(searches(), 1u);
    vt_.advance(1s);
    EXPECT_EQ(lookup(*service, "Artist", "Song"), first);
    EXPECT_EQ(searches(), 2u);
}

TEST_F(MusicLookupServiceTest, AmbiguousAnswerSkipsTheFallback) {
    // Both songs fit the title, and without an announced artist nothing decides between them. The
    // catalog is set up with a usable song, so an empty result shows that ambiguity is final and
    // not treated as a failure.
    onTermSongs("Song", {song("Song", "Artist"), song("Song", "Artists")});
    catalogAnswers("Song", "Artist");
    auto service = makeService();
    EXPECT_EQ(lookup(*service, std::nullopt, "Song"), std::nullopt);
    EXPECT_EQ(catalogSearches(), 0u);
    EXPECT_EQ(searches(), 1u);
    EXPECT_EQ(lookup(*service, std::nullopt, "Song"), std::nullopt);  // nothing was stored
    EXPECT_EQ(searches(), 2u);
}

TEST_F(MusicLookupServiceTest, FailuresFallBackToTheCatalog) {
    struct Case {
        std::string name;
        std::optional<Reply> reply;  // none: nothing listens
    };
    // The rows cover an error status, JSON that breaks off, valid JSON without the results array
    // and a refused connection. Each must lead to the same catalog song.
    const Case cases[] = {
        {"server error", Reply::status(500, "<html>oops</html>")},
        {"malformed JSON", Reply::text(R"({"results": [ {"trackName": )", "text/javascript")},
        {"no results array", Reply::text(R"({"resultCount": 0})", "text/javascript")},
        {"closed port", std::nullopt},
    };
    catalogAnswers("Song", "Artist");
    for (const auto& c : cases) {
        std::string iTunesBase;
        if (c.reply) {
            onTerm("Artist Song", *c.reply);
        } else {
            iTunesBase = "http://127.0.0.1:1";
        }
        // The search address is fixed when the service is built, so the closed-port case needs a
        // service of its own.
        auto service = makeService(iTunesBase);
        const std::size_t before = catalogSearches();
        const auto result = lookup(*service, "Artist", "Song");
        ASSERT_TRUE(result) << c.name;
        // One catalog request is expected per failed lookup, although "Artist" and "Song" yield
        // several readings.
        EXPECT_EQ(catalogSearches(), before + 1) << c.name;
        EXPECT_EQ(result->artworkURL, "https://img.example/1000x1000bb.jpg") << c.name;
        EXPECT_EQ(result->appleMusicURL, "https://music.example/catalog/1") << c.name;
        EXPECT_DOUBLE_EQ(result->confidence, 1.0) << c.name;
    }
    const auto request = server_.requestsFor("/v1/catalog/pl/search").back();
    EXPECT_EQ(request.header("Authorization"), "Bearer secret");
    EXPECT_EQ(queryItems(request.query)["term"], "Artist Song");
    EXPECT_EQ(queryItems(request.query)["limit"], "25");
}

TEST_F(MusicLookupServiceTest, WithoutATokenTheCatalogIsNotAsked) {
    // The search fails and the catalog has the song, so the missing token is what keeps the result
    // empty.
    onTerm("Artist Song", Reply::status(500, "down"));
    catalogAnswers("Song", "Artist");
    auto service = makeService({}, "");
    EXPECT_EQ(lookup(*service, "Artist", "Song"), std::nullopt);
    EXPECT_EQ(catalogSearches(), 0u);
}

TEST_F(MusicLookupServiceTest, JunkAndBlankMakeNoRequest) {
    auto service = makeService();
    // Blank fields leave nothing to search for, and junk such as "Jingle" or "n/a" is dropped
    // before a request is made.
    EXPECT_EQ(lookup(*service, "  ", std::nullopt), std::nullopt);
    EXPECT_EQ(lookup(*service, std::nullopt, "Jingle"), std::nullopt);
    EXPECT_EQ(lookup(*service, "n/a", std::nullopt), std::nullopt);
    EXPECT_EQ(searches(), 0u);
}

TEST_F(MusicLookupServiceTest, StationHintsPersistAndAreTriedFirst) {
    const MusicLookupStationContext station{Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001"), "North Radio"};
    onTermSongs("Artist Song", {song("Song", "Artist")});
    {
        // The service is gone at the end of this block, so the one built later has to get the hint
        // from the settings.
        auto service = makeService();
        // The fields come swapped; the swapped reading finds the song.
        ASSERT_EQ(lookupTitle(*service, "Song", "Artist", station), "Song");
    }
    const auto stored = settings_.dictionary(StationInterpretationHintStore::storageKey);
    ASSERT_TRUE(stored);
    // Hints are stored under the station's UUID text, with the raw name of the kind as the value.
    EXPECT_EQ(stored->at(station.id->uuidString()), foundation::Value("swapped"));

    onTermSongs("Other Tune", {song("Tune", "Other")});
    const std::size_t before = searches();
    auto fresh = makeService();  // loads the stored hints
    ASSERT_EQ(lookupTitle(*fresh, "Tune", "Other", station), "Tune");
    const auto requests = server_.requestsFor("/search");
    // Without the hint "Tune Other" would be searched first and "Other Tune" second. One request
    // shows that the swapped reading went ahead.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(queryItems(requests.back().query)["term"], "Other Tune");
}

TEST(StationInterpretationHintStoreTest, EveryServiceSharesTheProcessStore) {
    rt::VirtualTime vt;
    // Services built without options must use one common store, so that a hint learned through one
    // of them is known to the other.
    const MusicLookupService forPlayer;
    const MusicLookupService forHistory;
    EXPECT_EQ(forPlayer.stationHints(), forHistory.stationHints());
    EXPECT_EQ(forPlayer.stationHints(), StationInterpretationHintStore::shared());
}

TEST(StationInterpretationHintStoreTest, KeepsTheMostRecentlyRecordedStations) {
    const auto file = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "hints.json";
    foundation::SettingsStore settings(file);
    StationInterpretationHintStore store(settings);
    auto id = [](int i) {
        char text[40];
        // The text has 36 characters plus the terminator, which fits into 40. The padded number
        // keeps the form valid, as the parse result is dereferenced unchecked.
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
        return *Uuid::parse(text);
    };
    using Kind = MetadataInterpretation::Kind;
    // Stations 0 to 299 fill the store to its limit of 300. Recording 0 again moves it to the end
    // without adding an entry, so the new station 300 pushes out 1 and not 0.
    for (int i = 0; i < 300; ++i) store.record(Kind::asParsed, id(i));
    store.record(Kind::asParsed, id(0));  // recorded again: now the most recent
    store.record(Kind::swapped, id(300));
    EXPECT_EQ(store.size(), 300u);
    EXPECT_EQ(store.hint(id(0)), Kind::asParsed);
    EXPECT_EQ(store.hint(id(1)), std::nullopt);  // the least recently recorded went
    EXPECT_EQ(store.hint(id(300)), Kind::swapped);
    // The evicted station has to leave the saved map too, or the settings would grow past the
    // limit.
    EXPECT_EQ(settings.dictionary(StationInterpretationHintStore::storageKey)->size(), 300u);

    // A stored map with one value that is no text loads as empty.
    foundation::Dictionary odd{{id(1).uuidString(), foundation::Value("swapped")},
                               {id(2).uuidString(), foundation::Value(3)}};
    // The valid entry for station 1 is lost along with the number beside it: the map is taken as a
    // whole or not at all.
    settings.set(StationInterpretationHintStore::storageKey, foundation::Value(odd));
    StationInterpretationHintStore reloaded(settings);
    EXPECT_EQ(reloaded.size(), 0u);
    // A stored text that names no kind counts as no hint.
    settings.set(StationInterpretationHintStore::storageKey,
                 foundation::Value(foundation::Dictionary{{id(1).uuidString(), foundation::Value("sideways")}}));
    EXPECT_EQ(StationInterpretationHintStore(settings).hint(id(1)), std::nullopt);
}

}  // namespace
}  // namespace tavelo
