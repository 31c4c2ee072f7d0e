#pragma once
// The settings menu: every row, title and checkmark from the settings at the
// moment of the click, and what each row writes or calls. Qt-free.

#include "Platform/runtime/Clock.h"
#include "Platform/ui/MenuTree.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

namespace foundation {
class SettingsStore;
}

class SettingsMenuModel {
public:
    // The services behind the rows; empty ones are simply not called.
    struct Actions {
        std::function<void()> onBackup;
        std::function<void()> onRestore;
        std::function<void()> onFeedback;
        std::function<void(bool)> onLaunchAtLoginChanged;
        // Takes the panel off screen, then runs the work (later, on the main queue).
        std::function<void(std::function<void()>)> dismissPanelThen;
        std::function<void()> showAbout;
        std::function<void()> quit;
        std::function<void(bool)> setAudioEngine;  // true: the custom engine
        std::function<void(std::int64_t)> setSleepTimer;
        std::function<void()> cancelSleepTimer;
    };
    // Values read directly when the menu is built.
    struct Facts {
        bool useExperimentalEngine = true;
        std::optional<std::int64_t> sleepTimerMinutes;
        std::optional<rt::WallTime> sleepTimerDeadline;
        rt::WallTime now{};
        bool spotifyInstalled = false;
    };

    static const std::vector<double>& bufferOptions();  // 1…15, 20, 25, 30 seconds
    static const std::vector<std::int64_t>& sleepChoices();
    struct Retention {
        std::int64_t days;
        const char* key;
    };
    static const std::vector<Retention>& retentionChoices();

    SettingsMenuModel(foundation::SettingsStore& settings, Actions actions);

    ui::MenuTree build(const Facts& facts) const;

    bool isHistoryRetentionDecreased() const;
    static std::string sleepTimerTitle(const std::optional<rt::WallTime>& deadline, rt::WallTime now);

    // The row actions. Each row holds a copy of the model, so a menu outlives the model that built it.
    void toggleAutoPlay() const;
    void setBufferValue(double seconds) const;
    void setHistoryRetention(std::int64_t days) const;
    void setSongService(const std::string& service) const;

private:
    void toggle(const std::string& key) const;
    void setText(const std::string& key, const std::string& value) const;

    foundation::SettingsStore& settings_;
    Actions actions_;
};

// The display text of a title key ("songHistory.1week" …); other keys are their own text.
std::string localizedMenuText(const std::string& key);

}  // namespace tavelo
