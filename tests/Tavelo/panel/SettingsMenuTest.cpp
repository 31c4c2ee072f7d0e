/*
 * Checks the settings menu as data: a model built from stored settings and a set of facts returns
 * a tree of rows, and the tests read titles and check marks from it or run a row's action. Actions
 * either write settings, which show up in the next tree built, or call a service that is replaced
 * here by a callback adding to one list of calls. A tree is a snapshot, so tests rebuild it after
 * a write before reading marks again. The last test covers the about and feedback texts and the
 * rule for which windows to hide.
 */
#include "Tavelo/panel/PanelText.h"
#include "Tavelo/panel/SettingsMenuModel.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace tavelo {
namespace {

using ui::MenuNode;
using ui::MenuTree;

class SettingsMenu : public ::testing::Test {
protected:
    // Registered defaults answer for keys that nobody has stored, which is what the fresh-settings
    // checks rely on.
    SettingsMenu() { settings.registerDefaults(SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS)); }

    // The tests drop the returned model right after build(), so a row's action has to work once
    // the model is gone. The callbacks write to this fixture's list of calls.
    SettingsMenuModel model() {
        SettingsMenuModel::Actions a;
        a.onBackup = [this] { calls.push_back("backup"); };
        a.onRestore = [this] { calls.push_back("restore"); };
        a.onFeedback = [this] { calls.push_back("feedback"); };
        a.onLaunchAtLoginChanged = [this](bool on) { calls.push_back(on ? "login on" : "login off"); };
        // Runs the work at once, so a row that closes the panel first leaves "dismiss" directly
        // before its own entry in calls.
        a.dismissPanelThen = [this](std::function<void()> work) {
            calls.push_back("dismiss");
            work();
        };
        a.showAbout = [this] { calls.push_back("about"); };
        a.quit = [this] { calls.push_back("quit"); };
        a.setAudioEngine = [this](bool custom) { calls.push_back(custom ? "engine custom" : "engine system"); };
        a.setSleepTimer = [this](std::int64_t n) { calls.push_back("sleep " + std::to_string(n)); };
        a.cancelSleepTimer = [this] { calls.push_back("sleep off"); };
        return SettingsMenuModel(settings, std::move(a));
    }

    // Searches one level and returns a reference into the tree, so the tree must outlive its use.
    // An unknown title records a failure and yields an empty static node, which gives the
    // reference something to point at.
    static const MenuNode& find(const MenuTree& tree, const std::string& title) {
        for (const auto& n : tree)
            if (n.title == title) return n;
        static MenuNode none;
        ADD_FAILURE() << "no row " << title;
        return none;
    }
    // Looks at one level, in menu order; a submenu needs its own call on its children.
    static std::vector<std::string> checked(const MenuTree& tree) {
        std::vector<std::string> out;
        for (const auto& n : tree)
            if (n.checked) out.push_back(n.title);
        return out;
    }

    rt::VirtualTime vt;
    foundation::SettingsStore settings{std::filesystem::path(std::getenv("HOME")) / "menu-settings.json"};
    SettingsMenuModel::Facts facts;
    std::vector<std::string> calls;
};

TEST_F(SettingsMenu, TopLevelHasEveryRowInOrder) {
    facts.spotifyInstalled = true;
    const MenuTree menu = model().build(facts);
    const std::vector<std::string> titles{
        "General", "Open Tavelo at Login", "", "Playback", "Play on Launch", "Buffering", "Auto Reconnect",
        "Try Other Streams", "Stop Other Devices on Play", "Audio Engine", "Prev/Next", "Sleep Timer", "",
        "Display", "Recent Stations", "", "Favorites", "Show Now Playing", "", "Now Playing", "Apple Music Lookup",
        "Open Songs In", "Song History", "", "Backup & Restore", "Back Up Settings…", "Restore Settings…", "",
        "Feedback", "Send Feedback", "", "About Tavelo", "", "Quit Tavelo"};
    // The size is asserted before the loop because menu[i] is read for each expected title.
    // Separators count as rows with an empty title.
    ASSERT_EQ(menu.size(), 34u);
    for (std::size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(menu[i].title, titles[i]) << i;
    EXPECT_EQ(menu[0].kind, MenuNode::Kind::header);
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_EQ(menu.back().shortcut, "Ctrl+Q");
    // Fresh settings: reconnect, now playing and lookup on; the custom engine checked.
    EXPECT_EQ(checked(menu), (std::vector<std::string>{"Auto Reconnect", "Show Now Playing", "Apple Music Lookup"}));
    EXPECT_EQ(checked(find(menu, "Audio Engine").children), std::vector<std::string>{"Tavelo"});
    EXPECT_EQ(checked(find(menu, "Prev/Next").children), std::vector<std::string>{"Smart"});
    EXPECT_EQ(checked(find(menu, "Buffering").children), std::vector<std::string>{"Automatic"});

    facts.spotifyInstalled = false;
    EXPECT_EQ(model().build(facts).size(), 33u);  // no "Open Songs In" without Spotify
}

TEST_F(SettingsMenu, BufferingChecksFollowTheStoredMode) {
    struct Case {
        const char* mode;
        double seconds;
        std::vector<std::string> top;
        std::vector<std::string> manual;
    };
    // A manual row is marked only when the mode is manual and the seconds equal one of its values:
    // 2.5 marks "Manual" but nothing under it, and 5 under aggressive marks "Fast" alone. The
    // unknown mode turbo marks nothing.
    const std::vector<Case> cases{
        {"manual", 2.5, {"Manual"}, {}},
        {"manual", 5, {"Manual"}, {"5s"}},
        {"aggressive", 5, {"Fast"}, {}},
        {"relaxed", 5, {"Stable"}, {}},
        {"turbo", 5, {}, {}},
    };
    for (const auto& c : cases) {
        settings.set("bufferingMode", c.mode);
        settings.set("wifiBuffer", c.seconds);
        // Copied out of the tree, which is a temporary and gone at the end of this statement.
        const MenuTree buffering = find(model().build(facts), "Buffering").children;
        EXPECT_EQ(checked(buffering), c.top) << c.mode << " " << c.seconds;
        // "Manual" is the last buffering row and holds the list of seconds as its children.
        EXPECT_EQ(checked(buffering.back().children), c.manual) << c.mode << " " << c.seconds;
        EXPECT_EQ(buffering.back().children.size(), 18u);
    }
}

TEST_F(SettingsMenu, ManualBufferValueWritesTheModeBeforeTheSeconds) {
    std::vector<std::string> order;
    // Records keys as they are written, which makes the order of the two writes visible.
    auto connection = settings.anyChanged().connect(
        [&](const std::string& key, const std::optional<foundation::Value>&) { order.push_back(key); });
    const MenuTree menu = model().build(facts);
    find(find(menu, "Buffering").children.back().children, "5s").action();
    // With the mode first, a listener that reacts to wifiBuffer already finds manual mode stored.
    EXPECT_EQ(order, (std::vector<std::string>{"bufferingMode", "wifiBuffer"}));
    EXPECT_EQ(settings.string("bufferingMode"), "manual");
    EXPECT_EQ(settings.doubleValue("wifiBuffer"), 5.0);
    // The earlier tree keeps its old marks, so a new one is built to see the choice.
    const MenuTree next = model().build(facts);
    EXPECT_EQ(checked(find(next, "Buffering").children.back().children), std::vector<std::string>{"5s"});
}

TEST_F(SettingsMenu, PlayOnLaunchToggles) {
    // Just "always" counts as on. Both lastState and an unknown value such as "sometimes" show as
    // off and become "always" on a click.
    for (auto [stored, written] : std::vector<std::pair<const char*, const char*>>{
             {"always", "lastState"}, {"lastState", "always"}, {"sometimes", "always"}}) {
        settings.set("resumeOnLaunch", stored);
        const MenuTree menu = model().build(facts);
        EXPECT_EQ(find(menu, "Play on Launch").checked, std::string(stored) == "always");
        find(menu, "Play on Launch").action();
        EXPECT_EQ(settings.string("resumeOnLaunch"), written);
    }
}

TEST_F(SettingsMenu, HistoryRetentionChecksWarningAndWrites) {
    struct Case {
        bool enabled;
        std::int64_t days, lastPrune;
        std::vector<std::string> checkedRows;
        bool warning;
    };
    // The warning needs history on, an earlier prune on record and a retention shorter than that
    // one: 30 days after 365 warns, while 730 after 365, 90 with a last prune of 0, and 90 after
    // 365 with history off do not. A retention of 60 days matches no row, so none is marked.
    const std::vector<Case> cases{
        {true, 60, 0, {}, false},
        {false, 90, 365, {"Off"}, false},
        {true, 90, 0, {"3 Months"}, false},
        {true, 30, 365, {"1 Month"}, true},
        {true, 730, 365, {"2 Years"}, false},
    };
    for (const auto& c : cases) {
        settings.set("songHistoryEnabled", c.enabled);
        settings.set("songHistoryRetentionDays", c.days);
        settings.set("songHistoryLastPruneRetentionDays", c.lastPrune);
        const MenuNode history = find(model().build(facts), "Song History");
        EXPECT_EQ(checked(history.children), c.checkedRows) << c.days;
        // A warning puts an icon on the parent row and adds two rows to the submenu, the last of
        // them a note, making 13 instead of 11.
        EXPECT_EQ(history.icon.empty(), !c.warning) << c.days;
        EXPECT_EQ(history.children.back().kind == MenuNode::Kind::note, c.warning) << c.days;
        EXPECT_EQ(history.children.size(), c.warning ? 13u : 11u);
    }
    // Off keeps the days; a later pick turns history on first.
    settings.set("songHistoryEnabled", true);
    settings.set("songHistoryRetentionDays", std::int64_t(90));
    find(find(model().build(facts), "Song History").children, "Off").action();
    EXPECT_FALSE(settings.boolValue("songHistoryEnabled"));
    EXPECT_EQ(settings.integer("songHistoryRetentionDays"), 90);
    // Recording starts after "Off" was chosen, so the list holds just the two writes of the later
    // pick.
    std::vector<std::string> order;
    auto connection = settings.anyChanged().connect(
        [&](const std::string& key, const std::optional<foundation::Value>&) { order.push_back(key); });
    find(find(model().build(facts), "Song History").children, "1 Month").action();
    EXPECT_EQ(order, (std::vector<std::string>{"songHistoryEnabled", "songHistoryRetentionDays"}));
    EXPECT_EQ(settings.integer("songHistoryRetentionDays"), 30);
}

TEST_F(SettingsMenu, SleepTimerTitleRoundsRemainingTime) {
    const rt::WallTime now{};
    using ms = std::chrono::milliseconds;
    // The cases fit rounding to the nearest second first and then up to whole minutes: 60400 ms is
    // 60 s and 1 min, 60500 ms is 61 s and 2 min, 500 ms is 1 s and still 1 min. 490 ms comes to 0
    // s and, like a deadline in the past, adds no suffix.
    const std::vector<std::pair<std::optional<int>, std::string>> cases{
        {std::nullopt, "Sleep Timer"},        {60400, "Sleep Timer (1 min)"}, {60500, "Sleep Timer (2 min)"},
        {500, "Sleep Timer (1 min)"},         {490, "Sleep Timer"},           {-3000, "Sleep Timer"},
    };
    for (const auto& [millis, title] : cases) {
        std::optional<rt::WallTime> deadline;
        if (millis) deadline = now + std::chrono::duration_cast<rt::WallTime::duration>(ms(*millis));
        EXPECT_EQ(SettingsMenuModel::sleepTimerTitle(deadline, now), title) << millis.value_or(-1);
    }
    // A timer of 7 minutes set elsewhere: no row checked.
    facts.sleepTimerMinutes = 7;
    // Taken by position, because the title of this row can change with the remaining time. Index
    // 11 lies before "Open Songs In", so it holds with or without that row.
    EXPECT_TRUE(checked(model().build(facts)[11].children).empty());
    facts.sleepTimerMinutes.reset();
    // With no timer at all the "Off" row carries the mark, unlike a running timer whose length
    // matches no row.
    EXPECT_EQ(checked(model().build(facts)[11].children), std::vector<std::string>{"Off"});
}

TEST_F(SettingsMenu, CommandRowsCallTheirServices) {
    facts.spotifyInstalled = true;
    // Stored as on, so the login row asks for the opposite and the first recorded call is "login
    // off".
    settings.set("launchAtLogin", true);
    const MenuTree menu = model().build(facts);
    find(menu, "Open Tavelo at Login").action();
    find(menu, "Back Up Settings…").action();
    find(menu, "Restore Settings…").action();
    find(menu, "Send Feedback").action();
    find(menu, "About Tavelo").action();
    find(find(menu, "Audio Engine").children, "System").action();
    find(find(menu, "Sleep Timer").children, "45 min").action();
    find(find(menu, "Sleep Timer").children, "Off").action();
    find(menu, "Quit Tavelo").action();
    // Feedback and about go through the panel dismissal first, while backup and restore are called
    // directly.
    EXPECT_EQ(calls, (std::vector<std::string>{"login off", "backup", "restore", "dismiss", "feedback", "dismiss",
                                               "about", "engine system", "sleep 45", "sleep off", "quit"}));
    EXPECT_TRUE(settings.boolValue("launchAtLogin"));  // the callback stores the outcome, not the row
    find(find(menu, "Open Songs In").children, "Spotify").action();
    EXPECT_EQ(settings.string("preferredSongService"), "spotify");
    EXPECT_EQ(checked(find(model().build(facts), "Open Songs In").children), std::vector<std::string>{"Spotify"});
}

TEST(PanelText, AboutFeedbackAndDismissal) {
    EXPECT_EQ(aboutVersionText("2.1", "57", "unknown"), "2.1 (57 - unknown)");
    // The second line takes the first ten characters of the timestamp, so one cut short after the
    // hour gives the same date. The third argument is shortened to five characters, and without a
    // timestamp the second line is left out even when that argument is given.
    const std::string rights = aboutRightsText("2026", std::string("2026-12-01T10:00:00Z"), std::nullopt);
    EXPECT_TRUE(rights.ends_with("\n2026-12-01")) << rights;
    EXPECT_TRUE(aboutRightsText("2026", std::string("2026-12-01T10"), std::string("abcdef123")).ends_with(
        "\n2026-12-01 (abcde)"));
    EXPECT_EQ(aboutRightsText("2026", std::nullopt, std::string("abcdef")).find('\n'), std::string::npos);
    EXPECT_EQ(feedbackMailURL("feedback@tavelo.app"), "mailto:feedback@tavelo.app?subject=Tavelo%20Feedback");

    struct Case {
        PanelWindowFacts w;
        bool hide;
    };
    // Starts from a visible, titled window that would be left alone, so each case sets just the
    // facts it is about.
    auto w = [](auto f) {
        PanelWindowFacts p;
        p.visible = true;
        p.title = "Titled";
        f(p);
        return p;
    };
    // A hidden window, a status item, a menu and a file dialog stay, and the exemption wins over
    // being a panel, key or untitled. For other visible windows, being key, main, a panel or
    // untitled is each enough to hide them.
    const std::vector<Case> cases{
        {w([](auto& p) { p.visible = false; p.isPanel = true; }), false},
        {w([](auto& p) { p.isStatusItem = true; p.isKey = true; p.title = ""; }), false},
        {w([](auto& p) { p.isMenu = true; p.title = ""; }), false},
        {w([](auto& p) { p.isFileDialog = true; p.isKey = true; }), false},
        {w([](auto& p) { p.isKey = true; }), true},
        {w([](auto& p) { p.isMain = true; }), true},
        {w([](auto& p) { p.isPanel = true; }), true},
        {w([](auto& p) { p.title = ""; }), true},
        {w([](auto&) {}), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(shouldDismissPanelWindow(cases[i].w), cases[i].hide) << i;
}

}  // namespace
}  // namespace tavelo
