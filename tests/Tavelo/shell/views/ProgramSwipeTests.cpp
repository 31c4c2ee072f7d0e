// The real program on the real desktop of scripts/desktop, its favorite rows
// dragged sideways with the real mouse (xdotool): a full swipe to the left
// deletes a favorite from the settings file; a shorter one opens the row on
// its Delete button, and a click on the open row's content plays the station
// from a local Icecast server and leaves the row open.

#include "ProgramRig.h"
#include "tests/support/IcecastRig.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tavelo {
namespace {

using test::waitFor;

class ProgramSwipe : public test::ProgramOnRealDesktop {
protected:
    static constexpr int kRowPitch = 56;
    // How many pixels of the Delete button's red show across the panel at height y
    // (above the button's glyph): as many as the row has moved left (a drag
    // past the buttons moves it less than the pointer).
    int redWidth(int y) const {
        const std::string pixels = desktop.run({"import", "-window", "root", "-crop",
                                                std::to_string(panel.width) + "x1+" + std::to_string(panel.x) + "+" +
                                                    std::to_string(panel.y + y),
                                                "-depth", "8", "txt:-"});
        int red = 0;
        const std::regex colour("#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})");
        for (auto it = std::sregex_iterator(pixels.begin(), pixels.end(), colour); it != std::sregex_iterator(); ++it) {
            const auto channel = [&](int i) { return std::stoi((*it)[i].str(), nullptr, 16); };
            if (channel(1) > 200 && channel(2) < 110 && channel(3) < 110) ++red;
        }
        return red;
    }
    // Two readings in a row show the row resting open on its one 70-pixel button
    // (a row springing shut passes that width only for a moment).
    bool restsOpen(int y) {
        const int width = redWidth(y);
        const bool open = width >= 68 && width <= 72;
        const bool rests = open && wasOpen_;
        wasOpen_ = open;
        return rests;
    }

private:
    bool wasOpen_ = false;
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
    const int secondY = kFirstRowY + kRowPitch - 20, firstY = kFirstRowY - 20;
    EXPECT_TRUE(drag(panel.width - 40, secondY + 20, -(panel.width - 60),
                     [&] { return redWidth(secondY) >= 45; }))
        << "the row did not follow the drag: " << redWidth(secondY);
    EXPECT_TRUE(waitFor([&] { return storedFavorites().find("Swiped Away") == std::string::npos; }))
        << "the full swipe did not delete: " << storedFavorites();
    EXPECT_NE(storedFavorites().find("Swipe Tone"), std::string::npos);

    // The first row dragged 90 px left: released, it rests open on its Delete button and stays stored.
    ASSERT_EQ(redWidth(firstY), 0);
    EXPECT_TRUE(drag(panel.width / 2, kFirstRowY, -90, [&] { return redWidth(firstY) >= 45; }))
        << "the row did not follow the drag: " << redWidth(firstY);
    EXPECT_TRUE(waitFor([&] { return restsOpen(firstY); })) << "the row did not rest open: " << redWidth(firstY);
    EXPECT_NE(storedFavorites().find("Swipe Tone"), std::string::npos);

    // A click on its content plays (a listener, and MPRIS says so) and leaves it open.
    click(100, kFirstRowY);
    EXPECT_TRUE(waitFor([&] { return rig.listeners("/swipe.mp3") >= 1; })) << "the program never connected";
    EXPECT_TRUE(waitFor([&] { return playbackStatus().find("Playing") != std::string::npos; })) << playbackStatus();
    EXPECT_TRUE(waitFor([&] { return restsOpen(firstY); })) << "the row did not stay open: " << redWidth(firstY);
    EXPECT_NE(storedFavorites().find("Swipe Tone"), std::string::npos);
}

}  // namespace
}  // namespace tavelo
