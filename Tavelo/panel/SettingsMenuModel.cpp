/*
 * Builds the settings menu as a tree of nodes whose check marks come from the settings store and
 * the passed facts, and whose clicks write settings or run callbacks. A tree shows the state at
 * the moment build ran, so a later change needs a new build to become visible. The click handlers
 * hold copies of the model, the callbacks and the chosen values, not a pointer to the model. The
 * setters write the same keys that build reads back for its marks.
 */
#include "Tavelo/panel/SettingsMenuModel.h"

#include "Platform/foundation/SettingsStore.h"

#include <chrono>
#include <cmath>
#include <map>

namespace tavelo {

using ui::MenuNode;
using ui::MenuTree;

const std::vector<double>& SettingsMenuModel::bufferOptions() {
    static const std::vector<double> options{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 25, 30};
    return options;
}

const std::vector<std::int64_t>& SettingsMenuModel::sleepChoices() {
    static const std::vector<std::int64_t> choices{1, 2, 5, 10, 15, 30, 45, 60, 75, 90, 120, 150, 180};
    return choices;
}

const std::vector<SettingsMenuModel::Retention>& SettingsMenuModel::retentionChoices() {
    // Zero days is special: setHistoryRetention and build both treat it as off. The texts are keys
    // for localizedMenuText, so a new choice needs an entry there too.
    static const std::vector<Retention> choices{
        {0, "songHistory.off"},      {7, "songHistory.1week"},    {14, "songHistory.2weeks"},
        {30, "songHistory.1month"},  {90, "songHistory.3months"}, {180, "songHistory.6months"},
        {365, "songHistory.1year"},  {730, "songHistory.2years"}, {1825, "songHistory.5years"},
        {9999, "songHistory.forever"}};
    return choices;
}

std::string localizedMenuText(const std::string& key) {
    static const std::map<std::string, std::string> texts{
        {"songHistory.off", "Off"},
        {"songHistory.1week", "1 Week"},
        {"songHistory.2weeks", "2 Weeks"},
        {"songHistory.1month", "1 Month"},
        {"songHistory.3months", "3 Months"},
        {"songHistory.6months", "6 Months"},
        {"songHistory.1year", "1 Year"},
        {"songHistory.2years", "2 Years"},
        {"songHistory.5years", "5 Years"},
        {"songHistory.forever", "Forever"},
        {"songHistory.retentionDecreased", "Older songs will be removed at the next cleanup."},
    };
    auto it = texts.find(key);
    // An unknown key comes back as its own text, so a missing entry shows up as a raw key in the
    // menu instead of failing.
    return it == texts.end() ? key : it->second;
}

SettingsMenuModel::SettingsMenuModel(foundation::SettingsStore& settings, Actions actions)
    : settings_(settings), actions_(std::move(actions)) {}

// Flips the value stored at the time of the click, not the one ticked when the menu was built, so
// a stale menu still inverts the current state.
void SettingsMenuModel::toggle(const std::string& key) const { settings_.set(key, !settings_.boolValue(key)); }

void SettingsMenuModel::setText(const std::string& key, const std::string& value) const { settings_.set(key, value); }

void SettingsMenuModel::toggleAutoPlay() const {
    // Any value but "always", an unset one included, turns auto play on; off is stored as
    // "lastState" rather than by removing the key.
    setText("resumeOnLaunch", settings_.string("resumeOnLaunch") == "always" ? "lastState" : "always");
}

void SettingsMenuModel::setBufferValue(double seconds) const {
    // Observers see "manual" before the seconds.
    setText("bufferingMode", "manual");
    settings_.set("wifiBuffer", seconds);
}

void SettingsMenuModel::setHistoryRetention(std::int64_t days) const {
    // Off leaves songHistoryRetentionDays alone, so the last period stays in the store; build
    // still ticks Off because it looks at the enabled flag first.
    if (days == 0) {
        settings_.set("songHistoryEnabled", false);
        return;
    }
    settings_.set("songHistoryEnabled", true);
    settings_.set("songHistoryRetentionDays", days);
}

void SettingsMenuModel::setSongService(const std::string& service) const {
    // Any name but "spotify" is stored as "appleMusic".
    setText("preferredSongService", service == "spotify" ? "spotify" : "appleMusic");
}

bool SettingsMenuModel::isHistoryRetentionDecreased() const {
    const std::int64_t last = settings_.integer("songHistoryLastPruneRetentionDays");
    // True while history is on and the chosen period is shorter than the one recorded for the last
    // prune: 30 against 365 warns, 365 against 365 does not. A recorded value of zero or less
    // gives nothing to compare with.
    return settings_.boolValue("songHistoryEnabled") && last > 0 && settings_.integer("songHistoryRetentionDays") < last;
}

std::string SettingsMenuModel::sleepTimerTitle(const std::optional<rt::WallTime>& deadline, rt::WallTime now) {
    if (!deadline) return "Sleep Timer";
    const double seconds = std::chrono::duration<double>(*deadline - now).count();
    const auto rounded = static_cast<std::int64_t>(std::round(seconds));  // halves away from zero
    // A deadline that has passed, or is less than half a second away, reads like no timer.
    if (rounded <= 0) return "Sleep Timer";
    // Rounds up to minutes. Rounding to whole seconds first keeps a fraction from adding one:
    // 1800.2 s becomes 1800, and (1800 + 59) / 60 gives 30, where a plain ceiling would give 31.
    // At 61 s the title reads 2 min.
    const std::int64_t minutes = (rounded + 59) / 60;
    return "Sleep Timer (" + std::to_string(minutes) + " min)";
}

MenuTree SettingsMenuModel::build(const Facts& facts) const {
    // Copies the callback into the node, which outlives this call. An empty one gives an item that
    // does nothing when clicked, where calling it directly would throw std::bad_function_call.
    const auto call = [](const std::function<void()>& f) {
        return [f] {
            if (f) f();
        };
    };
    const auto& s = settings_;
    const std::string buffering = s.string("bufferingMode").value_or("automatic");
    MenuTree menu;

    menu.push_back(MenuNode::header("General"));
    menu.push_back(MenuNode::item(
        "Open Tavelo at Login",
        [m = *this] {
            // The wanted state goes to the callback and nothing is stored here, unlike the plain
            // toggles; without the callback the click has no effect.
            if (m.actions_.onLaunchAtLoginChanged) m.actions_.onLaunchAtLoginChanged(!m.settings_.boolValue("launchAtLogin"));
        },
        s.boolValue("launchAtLogin")));
    menu.push_back(MenuNode::separator());

    menu.push_back(MenuNode::header("Playback"));
    menu.push_back(MenuNode::item("Play on Launch", [m = *this] { m.toggleAutoPlay(); }, s.string("resumeOnLaunch") == "always"));
    {
        MenuTree manual;
        const double wifi = s.doubleValue("wifiBuffer");
        for (double v : bufferOptions()) {
            // The exact comparison works because the options are whole numbers, which a double
            // holds exactly; a stored 7.5 ticks no entry. The cast keeps std::to_string from
            // printing decimals, so 20 reads "20s".
            manual.push_back(MenuNode::item(std::to_string(static_cast<std::int64_t>(v)) + "s",
                                            [m = *this, v] { m.setBufferValue(v); }, buffering == "manual" && wifi == v));
        }
        MenuTree buffer;
        buffer.push_back(MenuNode::item("Fast", [m = *this] { m.setText("bufferingMode", "aggressive"); }, buffering == "aggressive"));
        buffer.push_back(MenuNode::item("Automatic", [m = *this] { m.setText("bufferingMode", "automatic"); }, buffering == "automatic"));
        buffer.push_back(MenuNode::item("Stable", [m = *this] { m.setText("bufferingMode", "relaxed"); }, buffering == "relaxed"));
        buffer.push_back(MenuNode::separator());
        MenuNode manualNode = MenuNode::submenu("Manual", std::move(manual));
        // The parent is marked as well, so manual mode can be seen even when the stored seconds
        // match no option.
        manualNode.checked = buffering == "manual";
        buffer.push_back(std::move(manualNode));
        menu.push_back(MenuNode::submenu("Buffering", std::move(buffer)));
    }
    menu.push_back(MenuNode::item("Auto Reconnect", [m = *this] { m.toggle("autoReconnect"); }, s.boolValue("autoReconnect")));
    menu.push_back(MenuNode::item("Try Other Streams", [m = *this] { m.toggle("streamFallback"); }, s.boolValue("streamFallback")));
    menu.push_back(MenuNode::item("Stop Other Devices on Play", [m = *this] { m.toggle("stopOtherDevicesOnPlay"); },
                                  s.boolValue("stopOtherDevicesOnPlay")));
    {
        const auto engine = actions_.setAudioEngine;
        MenuTree engines;
        // The engine marks come from the facts, not the store, and a click only passes false for
        // System or true for Tavelo to the callback.
        engines.push_back(MenuNode::item(
            "System", [engine] { if (engine) engine(false); }, !facts.useExperimentalEngine));
        engines.push_back(MenuNode::item(
            "Tavelo", [engine] { if (engine) engine(true); }, facts.useExperimentalEngine));
        menu.push_back(MenuNode::submenu("Audio Engine", std::move(engines)));
    }
    {
        const std::optional<std::string> mode = s.string("prevNextMode");
        MenuTree prevNext;
        // Unlike the buffering mode this has no fallback: with nothing stored, neither entry is
        // ticked.
        prevNext.push_back(MenuNode::item("Favorites", [m = *this] { m.setText("prevNextMode", "favorites"); }, mode == "favorites"));
        prevNext.push_back(MenuNode::item("Smart", [m = *this] { m.setText("prevNextMode", "smart"); }, mode == "smart"));
        menu.push_back(MenuNode::submenu("Prev/Next", std::move(prevNext)));
    }
    {
        MenuTree sleep;
        // Off is ticked exactly when the facts hold no minutes; a value outside sleepChoices, such
        // as 20, ticks nothing.
        sleep.push_back(MenuNode::item("Off", call(actions_.cancelSleepTimer), !facts.sleepTimerMinutes));
        sleep.push_back(MenuNode::separator());
        for (std::int64_t n : sleepChoices()) {
            sleep.push_back(MenuNode::item(
                std::to_string(n) + " min", [set = actions_.setSleepTimer, n] { if (set) set(n); },
                facts.sleepTimerMinutes == n));
        }
        // The title is computed from the deadline and the marks from the minutes, so the caller
        // has to keep both facts in step.
        menu.push_back(MenuNode::submenu(sleepTimerTitle(facts.sleepTimerDeadline, facts.now), std::move(sleep)));
    }
    menu.push_back(MenuNode::separator());

    menu.push_back(MenuNode::header("Display"));
    menu.push_back(MenuNode::item("Recent Stations", [m = *this] { m.toggle("recentStationsEnabled"); },
                                  s.boolValue("recentStationsEnabled")));
    menu.push_back(MenuNode::separator());
    menu.push_back(MenuNode::header("Favorites"));
    menu.push_back(MenuNode::item("Show Now Playing", [m = *this] { m.toggle("showNowPlaying"); }, s.boolValue("showNowPlaying")));
    menu.push_back(MenuNode::separator());

    menu.push_back(MenuNode::header("Now Playing"));
    menu.push_back(MenuNode::item("Apple Music Lookup", [m = *this] { m.toggle("appleMusicLookup"); },
                                  s.boolValue("appleMusicLookup")));
    // Without Spotify the submenu is left out, and a stored preference stays as it is. An unset
    // preference counts as Apple Music.
    if (facts.spotifyInstalled) {
        const bool spotify = s.string("preferredSongService") == "spotify";
        MenuTree services;
        services.push_back(MenuNode::item("Apple Music", [m = *this] { m.setSongService("appleMusic"); }, !spotify));
        services.push_back(MenuNode::item("Spotify", [m = *this] { m.setSongService("spotify"); }, spotify));
        menu.push_back(MenuNode::submenu("Open Songs In", std::move(services)));
    }
    {
        const bool decreased = isHistoryRetentionDecreased();
        // History off maps to 0, the Off entry's value, whatever period is still stored; with
        // history on and 30 stored, "1 Month" is ticked.
        const std::int64_t selected = s.boolValue("songHistoryEnabled") ? s.integer("songHistoryRetentionDays") : 0;
        MenuTree history;
        for (const auto& choice : retentionChoices()) {
            history.push_back(MenuNode::item(localizedMenuText(choice.key),
                                             [m = *this, d = choice.days] { m.setHistoryRetention(d); }, choice.days == selected));
            if (choice.days == 0) history.push_back(MenuNode::separator());
        }
        if (decreased) {
            history.push_back(MenuNode::separator());
            history.push_back(MenuNode::note(localizedMenuText("songHistory.retentionDecreased")));
        }
        MenuNode node = MenuNode::submenu("Song History", std::move(history));
        // Repeats the warning on the parent node, because the note inside is hidden while the
        // submenu is closed.
        if (decreased) {
            node.icon = "exclamationmark.triangle.fill";
            node.iconTint = "orange";
        }
        menu.push_back(std::move(node));
    }
    menu.push_back(MenuNode::separator());

    menu.push_back(MenuNode::header("Backup & Restore"));
    menu.push_back(MenuNode::item("Back Up Settings…", call(actions_.onBackup)));
    menu.push_back(MenuNode::item("Restore Settings…", call(actions_.onRestore)));
    menu.push_back(MenuNode::separator());
    menu.push_back(MenuNode::header("Feedback"));
    // The feedback action is handed to dismissPanelThen, which decides when it runs; if that
    // callback is empty the click does nothing, even with onFeedback set. The About item works the
    // same way.
    menu.push_back(MenuNode::item("Send Feedback", [dismiss = actions_.dismissPanelThen, fb = actions_.onFeedback] {
        if (dismiss) dismiss([fb] { if (fb) fb(); });
    }));
    menu.push_back(MenuNode::separator());
    menu.push_back(MenuNode::item("About Tavelo", [dismiss = actions_.dismissPanelThen, about = actions_.showAbout] {
        if (dismiss) dismiss([about] { if (about) about(); });
    }));
    menu.push_back(MenuNode::separator());
    MenuNode quit = MenuNode::item("Quit Tavelo", call(actions_.quit));
    quit.shortcut = "Ctrl+Q";
    menu.push_back(std::move(quit));
    return menu;
}

}  // namespace tavelo
