// The real program on the real desktop of scripts/desktop, driven with real
// keys (xdotool): in the History tab End and Home reach the last and the first
// song, told by the song Delete then hides in the song-history store.

#include "HistorySongs.h"
#include "ProgramRig.h"
#include "Platform/store/Database.h"
#include "Tavelo/history/SongHistoryContainer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavelo {
namespace {

using test::waitFor;

// The titles of the hidden songs in the program's store.
std::vector<std::string> hiddenSongs() {
    store::OpenOptions options;
    options.readOnly = true;
    options.busyTimeoutMs = 1000;
    std::vector<std::string> titles;
    auto db = store::Database::open((foundation::appdirs::applicationSupportDirectory() / "SongHistory.store").string(),
                                    options);
    if (!db) return titles;
    auto s = db->prepare("SELECT title FROM SongHistoryEntry WHERE isHidden = 1 ORDER BY timestamp DESC");
    while (s.valid() && s.next()) titles.push_back(s.text(0));
    return titles;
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
    const QPoint tab = test::tabSegment(panel.rect(), MacPanelTab::history, false, true);
    desktop.run({"xdotool", "mousemove", std::to_string(tab.x()), std::to_string(tab.y()), "click", "1"});
    // Into the search field, then Down into the list.
    click(test::kPanelWidth / 2, test::kTitleRow + test::kToolbarRow + 18);
    key("Down");
    key("End");
    key("Delete");
    EXPECT_TRUE(waitFor([] { return hiddenSongs() == std::vector<std::string>{"Song 29"}; }))
        << "End then Delete hid " << (hiddenSongs().empty() ? "nothing" : hiddenSongs().front());
    key("Home");
    key("Delete");
    EXPECT_TRUE(waitFor([] { return hiddenSongs() == std::vector<std::string>{"Song 0", "Song 29"}; }))
        << "Home then Delete hid " << hiddenSongs().size() << " songs";
}

}  // namespace
}  // namespace tavelo
