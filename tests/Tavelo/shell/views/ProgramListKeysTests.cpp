// The real program on the real desktop of scripts/desktop, driven with real
// keys (xdotool): in the History tab End and Home reach the last and the first
// song, told by the song Delete then hides in the song-history store. The keys
// go out at once, whether or not the tab's fresh list has its rows yet.

#include "HistorySongs.h"
#include "ProgramRig.h"
#include "ShellViewTestSupport.h"
#include "Tavelo/history/SongHistoryContainer.h"

#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo {
namespace {

using test::storedSongs;
using test::waitFor;

// Whether a row of the History list shows the focus ring (the accent blue):
// the list has a current row, and with it its rows.
bool currentRowShown(const QRect& panel) {
    constexpr int kListTop = test::kTitleRow + test::kToolbarRow + 37;  // under the search row and its dividers
    const QImage image = test::screenImage(QRect(panel.x(), panel.y() + kListTop, test::kPanelWidth, panel.height() - kListTop));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qBlue(image.pixel(x, y)) - qRed(image.pixel(x, y)) > 90) return true;
    return false;
}

class ProgramHistoryKeys : public test::ProgramOnRealDesktop {};

TEST_F(ProgramHistoryKeys, EndAndHomeReachTheLastAndTheFirstSong) {
    useOwnFolders();
    {
        foundation::SettingsStore settings(foundation::appdirs::settingsFile());
        settings.set("songHistoryEnabled", foundation::Value(true));
        ASSERT_TRUE(settings.flush());
        auto history = makeSongHistoryContainer(foundation::appdirs::applicationSupportDirectory());
        test::insertSongs(*history, 30, 3);
    }
    start();
    if (IsSkipped() || HasFatalFailure()) return;  // no desktop or no panel
    // This process reads the desktop's screen.
    desktop.enter();
    test::shellViewApplication();
    const QPoint tab = test::tabSegment(panel.rect(), MacPanelTab::history, false, true);
    desktop.run({"xdotool", "mousemove", std::to_string(tab.x()), std::to_string(tab.y()), "click", "1"});
    // Into the search field, then Down into the list and End, which the list
    // makes once its rows have come; Delete waits for a current row.
    click(test::kPanelWidth / 2, test::kTitleRow + test::kToolbarRow + 18);
    key("Down");
    key("End");
    ASSERT_TRUE(waitFor([&] { return currentRowShown(panel.rect()); })) << "no row took the keys";
    key("Delete");
    const std::vector<std::string> last{"Artist / Song 29"}, both{"Artist / Song 0", "Artist / Song 29"};
    EXPECT_TRUE(waitFor([&] { return storedSongs(true) == last; }))
        << "End then Delete hid " << (storedSongs(true).empty() ? "nothing" : storedSongs(true).front());
    key("Home");
    key("Delete");
    EXPECT_TRUE(waitFor([&] { return storedSongs(true) == both; }))
        << "Home then Delete hid " << storedSongs(true).size() << " songs";
}

}  // namespace
}  // namespace tavelo
