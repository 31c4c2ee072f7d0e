// The real program on the real desktop of scripts/desktop, driven with the
// real mouse and keys (xdotool): the player bar's button stops a station that
// reconnects without end while it spins; the settings menu stays one column
// on a small scaled screen and its submenus open clear of it; Ctrl+Q quits
// while that menu is open.

#include "ProgramRig.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace tavelo {
namespace {

using test::waitFor;

// Theme sizes at scale 1: the bar's height and its play button's centre from
// the panel's right edge (margin, recognition and volume buttons, spacing, half the button).
constexpr int kBarHeight = 60, kBarButtonsFromBottom = 32;
constexpr int kPlayFromRight = 12 + 22 + 8 + 24 + 8 + 14;
// The settings button's centre from the panel's right edge and top.
constexpr int kSettingsFromRight = 14 + 9, kSettingsY = test::kTitleRow + test::kToolbarRow / 2;

class ProgramBar : public test::ProgramOnRealDesktop {};

TEST_F(ProgramBar, ThePlayButtonStopsAStationThatReconnectsWhileItSpins) {
    test::LoopbackHttpServer server;  // answers 404: every reconnect fails the same way
    Station dead;
    dead.id = Uuid::random();
    dead.name = "Gone Station";
    dead.streamURL = server.url("/gone.mp3");
    start({dead});
    if (IsSkipped() || HasFatalFailure()) return;  // no desktop or no panel
    const auto requests = [&] {
        int n = 0;
        for (const auto& r : server.requests()) n += r.path == "/gone.mp3";
        return n;
    };

    click(100, kFirstRowY);
    // Reconnecting: "Try Other Streams" is off, so it goes on until stopped.
    ASSERT_TRUE(waitFor([&] { return requests() >= 2; })) << "the program never retried: " << requests();
    ASSERT_TRUE(waitFor([&] { return panelHeight() > test::kTitleRow + test::kToolbarRow + kBarHeight; }));
    const int height = panelHeight();
    ASSERT_FALSE(programLog().find("Toggle playback request source=userInterface") != std::string::npos);
    click(test::kPanelWidth - kPlayFromRight, height - kBarButtonsFromBottom);
    EXPECT_TRUE(waitFor([&] { return programLog().find("Toggle playback request source=userInterface") != std::string::npos; }))
        << "the click on the spinning button did nothing";
    EXPECT_TRUE(waitFor([&] {
        foundation::SettingsStore reread(foundation::appdirs::settingsFile());
        return reread.object(settingsKey::wasPlayingOnQuit) && !reread.boolValue(settingsKey::wasPlayingOnQuit);
    })) << "playback did not stop";
}

class ProgramMenuOnSmallScreen : public test::ProgramOnRealDesktop {
protected:
    ProgramMenuOnSmallScreen() : ProgramOnRealDesktop(options()) {}
    static test::RealDesktop::Options options() {
        test::RealDesktop::Options o;
        o.size = "1366x768";
        o.scale = "1.5";
        o.scheme = "dark";
        return o;
    }
    // Clicks the settings button: the menu it opened, or nothing (a failure told).
    std::optional<test::WindowGeometry> openSettingsMenu() {
        click(test::kPanelWidth - kSettingsFromRight, kSettingsY);
        std::vector<test::WindowGeometry> menus;
        const bool opened = waitFor([&] {
            menus = popups();
            return !menus.empty();
        });
        EXPECT_TRUE(opened) << "the settings button opened no menu";
        if (!opened) return std::nullopt;
        return menus.front();
    }
};

TEST_F(ProgramMenuOnSmallScreen, TheSettingsMenuStaysOneColumnAndScrolls) {
    start();
    if (IsSkipped() || HasFatalFailure()) return;  // no desktop or no panel
    const auto opened = openSettingsMenu();
    if (!opened) return;
    const test::WindowGeometry menu = *opened;
    EXPECT_LE(menu.y + menu.height, 768) << "the menu runs off the screen";
    // One column: about as wide as the panel's third of it, never spreading
    // over the panel's width (two columns are twice as wide).
    EXPECT_LT(menu.width, panel.width * 4 / 5) << "menu " << menu.width << " wide, panel " << panel.width;
    EXPECT_LT(menu.height, 768);
    EXPECT_GT(menu.height, 768 / 2) << "not as tall as the screen allows";
}

// How far the rows of the menu at `menu` moved up between two shots of the
// screen (down when negative): the shift that best lines up the two shots'
// rows, each row told by its edges (the sum of its pixels' steps across it).
// Left out: a band at the top and bottom, where the scroll arrows come and go.
int rowsMoved(const QImage& before, const QImage& after, QRect menu, int band) {
    const QRect rows = menu.adjusted(band, band, -band, -band);
    const auto profile = [&](const QImage& shot) {
        std::vector<double> edges;
        for (int y = rows.top(); y <= rows.bottom(); ++y) {
            double sum = 0;
            for (int x = rows.left(); x < rows.right(); ++x) sum += std::abs(qGray(shot.pixel(x + 1, y)) - qGray(shot.pixel(x, y)));
            edges.push_back(sum / rows.width());
        }
        return edges;
    };
    const auto a = profile(before), b = profile(after);
    const int n = static_cast<int>(a.size());
    int best = 0;
    double bestError = -1;
    for (int d = -n / 3; d <= n / 3; ++d) {
        double error = 0;
        int count = 0;
        for (int i = std::max(0, d); i < std::min(n, n + d); ++i, ++count) error += (a[i] - b[i - d]) * (a[i] - b[i - d]);
        if (bestError < 0 || error / count < bestError) bestError = error / count, best = d;
    }
    return best;
}

// The menu is taller than the screen: each notch of the wheel moves its rows
// by a row at most and by something until the end, where further notches move
// nothing, and notches back up bring it back as it opened. (Centring the row
// next to the middle one moved labels, separators and submenu rows by 3 to 100
// pixels a notch.)
TEST_F(ProgramMenuOnSmallScreen, EachNotchOfTheWheelScrollsTheSettingsMenuByARowAtMost) {
    start();
    if (IsSkipped() || HasFatalFailure()) return;  // no desktop or no panel
    const auto settings = openSettingsMenu();
    if (!settings) return;
    const QRect menu = settings->rect();
    // Uncompressed: shots are taken over and over while a notch settles.
    const std::string file = std::string(std::getenv("HOME")) + "/menu-shot.bmp";
    const auto shot = [&] {
        desktop.run({"import", "-window", "root", file});
        return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    };
    // The tallest row: a command's (22 points) with a separator's line under it
    // (2 points), the pixel they may round to.
    const int row = static_cast<int>(std::ceil(22 * scale) + std::ceil(2 * scale)) + 1;
    const int band = static_cast<int>(20 * scale);
    // A notch, then the rows once they have moved; a notch that moves nothing
    // is told by the screen staying the same (a repaint this late is a stall).
    QImage last = shot();
    const QImage opened = last;
    const auto notch = [&](const char* button) {
        desktop.run({"xdotool", "click", button});
        QImage now;
        test::waitUntil([&] { return (now = shot()) != last; }, std::chrono::seconds(5), std::chrono::milliseconds(200));
        const int moved = rowsMoved(last, now, menu, band);
        last = now;
        return moved;
    };
    int down = 0, notches = 0;
    for (int moved = 1; moved != 0 && notches < 12; ++notches) {
        moved = notch("5");
        EXPECT_GE(moved, 0) << "notch " << notches + 1 << " down";
        EXPECT_LE(moved, row) << "notch " << notches + 1 << " down";
        down += moved;
    }
    EXPECT_GT(notches, 2) << "the menu did not scroll";
    EXPECT_EQ(notch("5"), 0) << "past the end";
    int up = 0;
    for (int i = 0; i < notches + 1; ++i) {
        const int moved = -notch("4");
        EXPECT_GE(moved, 0) << "notch " << i + 1 << " up";
        EXPECT_LE(moved, row) << "notch " << i + 1 << " up";
        up += moved;
    }
    EXPECT_EQ(up, down);
    EXPECT_EQ(rowsMoved(opened, last, menu, band), 0) << "not back as it opened";
}

// The menu opens at the screen's right edge, so "Buffering" opens left of it;
// "Manual" inside it goes on leftwards, not back over the first menu.
TEST_F(ProgramMenuOnSmallScreen, NestedSubmenusOpenClearOfTheMenusBeforeThem) {
    start();
    if (IsSkipped() || HasFatalFailure()) return;  // no desktop or no panel
    click(test::kPanelWidth - kSettingsFromRight, kSettingsY);
    const auto open = [&](std::size_t count) {
        return waitFor([&] { return popups().size() == count; });
    };
    ASSERT_TRUE(open(1)) << "the settings button opened no menu";
    // "Open Tavelo at Login", "Play on Launch", "Buffering"; its first row, then "Manual" below the separator.
    for (const char* name : {"Down", "Down", "Down", "Right"}) key(name);
    ASSERT_TRUE(open(2)) << "Buffering did not open";
    for (const char* name : {"Down", "Down", "Down", "Right"}) key(name);
    ASSERT_TRUE(open(3)) << "Manual did not open";
    const auto menus = popups();
    for (std::size_t i = 0; i < menus.size(); ++i)
        for (std::size_t j = i + 1; j < menus.size(); ++j)
            EXPECT_FALSE(menus[i].rect().intersects(menus[j].rect()))
                << "menus " << i << " and " << j << " overlap: x " << menus[i].x << "+" << menus[i].width << ", x "
                << menus[j].x << "+" << menus[j].width;
}

class ProgramMenuKeys : public test::ProgramOnRealDesktop {};

TEST_F(ProgramMenuKeys, CtrlQQuitsWhileTheSettingsMenuIsOpen) {
    start();
    if (IsSkipped() || HasFatalFailure()) return;  // no desktop or no panel
    click(test::kPanelWidth - kSettingsFromRight, kSettingsY);
    ASSERT_TRUE(waitFor([&] { return !popups().empty(); })) << "the settings button opened no menu";
    key("ctrl+q");
    EXPECT_TRUE(waitFor([&] { return test::childExited(program); })) << "Ctrl+Q did not quit";
}

}  // namespace
}  // namespace tavelo
