// The real program on the real desktop of scripts/desktop, its favorite rows
// dragged sideways with the real mouse (xdotool): a full swipe to the left
// deletes a favorite from the settings file; a shorter one opens the row on
// its Delete button, and a click on the open row's content plays the station
// from a local Icecast server.

#include "ProgramRig.h"
#include "tests/support/IcecastRig.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelo {
namespace {

using test::waitFor;

class ProgramSwipe : public test::ProgramOnRealDesktop {
protected:
    static constexpr int kRowPitch = 56;
    // A point on the Delete button an open row shows at its right edge (off its glyph).
    int deleteX() const { return panel.width - 45; }
    static constexpr int kDeleteY = kFirstRowY - 20;
    // Whether the colour there is the Delete button's red.
    bool deleteShows() const {
        const std::string colour = colourAt(deleteX(), kDeleteY);
        if (colour.size() != 7) return false;
        const auto channel = [&](int i) { return std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16); };
        return channel(0) > 200 && channel(1) < 110 && channel(2) < 110;
    }
};

TEST_F(ProgramSwipe, FullSwipeDeletesAndAClickOnAnOpenRowPlays) {
    test::IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    ASSERT_TRUE(rig.feedMp3("/swipe.mp3", 440));
    ASSERT_TRUE(rig.waitForMount("/swipe.mp3"));
    Station tone;
    tone.id = Uuid::random();
    tone.name = "Swipe Tone";
    tone.streamURL = rig.url("/swipe.mp3");
    Station doomed;
    doomed.id = Uuid::random();
    doomed.name = "Swiped Away";
    doomed.streamURL = "http://127.0.0.1:1/away";
    start({tone, doomed});
    ASSERT_NE(storedFavorites().find("Swiped Away"), std::string::npos);

    // The second row dragged left nearly across the panel: deleted and saved.
    drag(panel.width - 40, kFirstRowY + kRowPitch, -(panel.width - 60));
    EXPECT_TRUE(waitFor([&] { return storedFavorites().find("Swiped Away") == std::string::npos; }))
        << "the full swipe did not delete: " << storedFavorites();
    EXPECT_NE(storedFavorites().find("Swipe Tone"), std::string::npos);

    // The first row dragged 60 px left: it opens on its Delete button and stays stored.
    ASSERT_FALSE(deleteShows()) << colourAt(deleteX(), kDeleteY);
    drag(panel.width / 2, kFirstRowY, -60);
    EXPECT_TRUE(waitFor([&] { return deleteShows(); })) << "the row did not open: " << colourAt(deleteX(), kDeleteY);
    EXPECT_NE(storedFavorites().find("Swipe Tone"), std::string::npos);

    // A click on its content closes it and plays: a listener, and MPRIS says so.
    click(100, kFirstRowY);
    EXPECT_TRUE(waitFor([&] { return rig.listeners("/swipe.mp3") >= 1; })) << "the program never connected";
    EXPECT_TRUE(waitFor([&] { return playbackStatus().find("Playing") != std::string::npos; })) << playbackStatus();
    EXPECT_TRUE(waitFor([&] { return !deleteShows(); })) << "the row stayed open";
    EXPECT_NE(storedFavorites().find("Swipe Tone"), std::string::npos);
}

}  // namespace
}  // namespace tavelo
