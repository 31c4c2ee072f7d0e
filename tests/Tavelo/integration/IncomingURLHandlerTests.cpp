/*
 * Checks which playback command, if any, a tavelo link leads to, and how net::URLComponents splits
 * and decodes a URL. For the link tests, run() passes one link and a list of favorites to the
 * handler and gathers the return value, the commands and the log lines in an Outcome, which the
 * tests then compare. The commands are only recorded, so nothing is played.
 */
#include "Tavelo/integration/IncomingURLHandler.h"

#include "Platform/log/Logger.h"
#include "Platform/net/URLComponents.h"
#include "Tavelo/model/StringHelpers.h"

#include <gtest/gtest.h>

using namespace tavelo;

namespace {

Station linkFavorite(const char* name, const char* url) {
    Station s;
    s.name = name;
    s.streamURL = url;
    return s;
}

struct Outcome {
    // Tells whether the link was the handler's to deal with, not whether it led to a command.
    bool handled = false;
    std::vector<PlaybackCommand> commands;
    std::vector<std::string> lines;
};

Outcome run(const std::string& link, const std::vector<Station>& favorites) {
    // A new sink for each link keeps the lines of earlier links out of the result. It has to exist
    // before the handler runs and is read before it goes out of scope.
    log::MemorySink sink;
    Outcome out;
    out.handled = IncomingURLHandler::handle(link, favorites, [&](const PlaybackCommand& c) { out.commands.push_back(c); });
    out.lines = sink.messages("IncomingURL");
    return out;
}

}  // namespace

TEST(IncomingURLHandler, LinkTable) {
    const Station jazz = linkFavorite("Jazz", "https://jazz.example/stream");
    const Station rock = linkFavorite("Rock", "http://rock.example/live.mp3");
    const std::vector<Station> favorites{jazz, rock};
    // Taken from the station, as linkFavorite() leaves the id to Station.
    const std::string rockID = rock.id.uuidString();

    struct Case {
        std::string link;
        // False for the https link alone. A tavelo link counts as handled even when its host is
        // unknown or its parameters are refused.
        bool handled;
        // The complete list in order; empty means that nothing may be logged.
        std::vector<std::string> lines;
        // Expected command: station name, context, openPlayer; empty name = no command.
        std::string station;
        // favorites when the station was found among them, by id or by stream URL; catalog when it
        // was built from the link.
        std::optional<ActiveContext> context;
        // Set for stations reached by name and url, not for those found by stationID.
        bool openPlayer;
    };
    // A stationID that matches a favorite wins over name and url. Otherwise both are needed, and a
    // url equal to a favorite's stream plays that favorite: name=Other with the Jazz stream gives
    // the station Jazz, while the log line keeps Other. Of a repeated parameter the last one
    // counts, so a second url selects Jazz and a bare second name leaves the link without a name.
    // Scheme and host are matched without regard to case.
    const std::vector<Case> cases = {
        {"TAVELO://PLAY?stationID=" + rockID, true, {}, "Rock", ActiveContext::favorites, false},
        {"tavelo://open", true, {"Unsupported tavelo host: open"}, "", {}, false},
        {"tavelo:", true, {"Unsupported tavelo host: nil"}, "", {}, false},
        {"https://example.com/?name=a&url=http://x.y/", false, {}, "", {}, false},
        {"tavelo://play?name=Morning+Jazz+FM&url=https://new.example/s.aac", true,
         {"Playing from incoming URL: Morning Jazz FM"}, "Morning Jazz FM", ActiveContext::catalog, true},
        {"tavelo://play?name=Other&url=https://jazz.example/stream", true, {"Playing from incoming URL: Other"}, "Jazz",
         ActiveContext::favorites, true},
        {"tavelo://play?name=%20%20&url=https://a.example/", true, {"Invalid play link (name or url missing/invalid)"}, "", {}, false},
        {"tavelo://play?name=A", true, {"Invalid play link (name or url missing/invalid)"}, "", {}, false},
        {"tavelo://play?name=A&url=ftp://a.example/x", true, {"Invalid play link (name or url missing/invalid)"}, "", {}, false},
        {"tavelo://play?name=A&url=http:/nohost", true, {"Invalid play link (name or url missing/invalid)"}, "", {}, false},
        {"tavelo://play?stationID=" + rockID + "&name=X&url=https://x.example/", true, {}, "Rock", ActiveContext::favorites, false},
        {"tavelo://play?stationID=00000000-0000-0000-0000-000000000000&name=X&url=https://x.example/", true,
         {"Playing from incoming URL: X"}, "X", ActiveContext::catalog, true},
        {"tavelo://play?stationID=" + rock.id.uuidString() + "x", true, {"Invalid play link (name or url missing/invalid)"}, "", {}, false},
        {"tavelo://play?name=A&url=https://one.example/&url=https://jazz.example/stream", true,
         {"Playing from incoming URL: A"}, "Jazz", ActiveContext::favorites, true},
        {"tavelo://play?name=A&name&url=https://a.example/", true, {"Invalid play link (name or url missing/invalid)"}, "", {}, false},
        {"tavelo://play?name=Bad%0ALine%07&url=https://a.example/", true, {"Playing from incoming URL: Bad\\nLine\\x07"}, "Bad\nLine\a",
         ActiveContext::catalog, true},
        {"tavelo://play?name=A b", true, {"Malformed URL"}, "", {}, false},
        // The host as a URL parser reads it: port and user part are not part of it.
        {"tavelo://play:8080?stationID=" + rockID, true, {}, "Rock", ActiveContext::favorites, false},
        {"tavelo://someone@play?stationID=" + rockID, true, {}, "Rock", ActiveContext::favorites, false},
        {"tavelo://someone@play:1?name=A b", true, {"Malformed URL"}, "", {}, false},
        {"tavelo://player:8080?stationID=" + rockID, true, {"Unsupported tavelo host: player"}, "", {}, false},
        // A name longer than any the program takes is cut (and says so), padding trimmed first.
        {"tavelo://play?name=++" + std::string(120 * 1024, 'K') + "&url=https://k.example/", true,
         {"Play link name of 122880 bytes cut to 4096",
          log::cappedMessage("Playing from incoming URL: " + std::string(kMaxNameBytes, 'K'))},
         std::string(kMaxNameBytes, 'K'), ActiveContext::catalog, true},
        {"tavelo://play?name=" + std::string(kMaxNameBytes, 'k') + "+&url=https://k.example/", true,
         {log::cappedMessage("Playing from incoming URL: " + std::string(kMaxNameBytes, 'k'))},
         std::string(kMaxNameBytes, 'k'), ActiveContext::catalog, true},
    };
    for (const auto& c : cases) {
        const Outcome out = run(c.link, favorites);
        EXPECT_EQ(out.handled, c.handled) << c.link;
        // The long names depend on this exact comparison. 120 * 1024 bytes give 122880, so a line
        // about the cut to 4096 comes first. The other name has 4096 bytes once its trailing plus
        // sign is trimmed as a space, so no such line may appear.
        EXPECT_EQ(out.lines, c.lines) << c.link;
        // A row without a command ends here, before commands[0] is read.
        if (c.station.empty()) {
            EXPECT_TRUE(out.commands.empty()) << c.link;
            continue;
        }
        ASSERT_EQ(out.commands.size(), 1u) << c.link;
        const PlaybackCommand& command = out.commands[0];
        EXPECT_EQ(command.source, PlaybackCommandSource::incomingURL);
        // Even a link with a stationID yields a command that carries the station itself, so the
        // handler has already done the lookup.
        ASSERT_NE(command.action.station(), nullptr) << c.link;
        EXPECT_EQ(command.action.station()->name, c.station) << c.link;
        EXPECT_EQ(command.context.activeContext(), c.context) << c.link;
        EXPECT_EQ(command.openPlayer, c.openPlayer) << c.link;
        // These hold for every row with a command, so they are not columns of the table.
        EXPECT_FALSE(command.force);
        EXPECT_EQ(command.currentBehavior, CurrentStationSelectionBehavior::restartPlayback);
    }
}

TEST(IncomingURLHandler, TransientStationKeepsOnlyAnHTTPLogo) {
    // A logo with another scheme is left out, but the station is still played.
    for (const auto& [logo, expected] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"https://cdn.example/logo.png", "https://cdn.example/logo.png"},
             {"javascript:alert(1)", std::nullopt},
             {"file:///etc/passwd", std::nullopt}}) {
        // With no favorites the station has to be built from the link.
        const Outcome out = run("tavelo://play?name=N&url=https://s.example/live&logo=" + logo, {});
        ASSERT_EQ(out.commands.size(), 1u);
        const Station* station = out.commands[0].action.station();
        EXPECT_EQ(station->favicon, expected) << logo;
        EXPECT_EQ(station->streamURL, "https://s.example/live");
        EXPECT_FALSE(station->catalogStreams.has_value());
    }
}

TEST(URLComponents, SplitsAndDecodesQueryItems) {
    // One URL covers the edge cases of a query: %2B decodes to a plus sign, b has no value at all,
    // c= has an empty one, and =x has an empty name but still counts as an item.
    const auto url = net::URLComponents::parse("tavelo://play:80/p%20q?a=1%2B2&b&c=&=x#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "tavelo");
    EXPECT_EQ(url->host, "play");
    EXPECT_EQ(url->port, 80);
    EXPECT_EQ(url->path, "/p q");
    ASSERT_TRUE(url->queryItems);
    ASSERT_EQ(url->queryItems->size(), 4u);
    EXPECT_EQ((*url->queryItems)[0].value, "1+2");
    // A missing value and an empty value must stay distinct.
    EXPECT_FALSE((*url->queryItems)[1].value.has_value());
    EXPECT_EQ((*url->queryItems)[2].value, "");
    EXPECT_EQ((*url->queryItems)[3].name, "");
    EXPECT_EQ(url->fragment, "frag");
    // In order: an escape that is not hexadecimal, an escape cut short, a space in the host, and a
    // port above 65535. Each makes the whole parse fail instead of giving a partial result.
    for (const char* bad : {"tavelo://play?x=%zz", "tavelo://play?x=%4", "http://a b/", "http://h:99999/"})
        EXPECT_FALSE(net::URLComponents::parse(bad)) << bad;
}
