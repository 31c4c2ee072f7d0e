#pragma once

// Waits, without blocking the main thread, for the desktop's StatusNotifier
// tray host, so that the tray icon is made only once a host can take it.
// Qt asks the watcher once, blocking for up to 25 s, and keeps the answer for
// the life of the process: made before the desktop's tray is up (a program
// started at login ahead of its panel), the icon falls back to XEmbed or to
// none for good.
//
// Asks the watcher's IsStatusNotifierHostRegistered (each ask bounded to
// 500 ms), again when the watcher's name appears and every second (not every
// watcher signals a host that registers), for at most 15 s.
//
// Main thread: every member; `ready` runs on the main queue.

#include "Platform/runtime/Cancellable.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tavelo::dbus {

class Bus;

class TrayHost {
public:
    enum class Outcome {
        host,        // a StatusNotifier host is registered
        xembedOnly,  // no watcher, but an XEmbed tray
        timedOut,    // neither came within the bound
    };
    static constexpr std::chrono::milliseconds kAskBound{500};
    static constexpr std::chrono::seconds kReask{1};
    static constexpr std::chrono::seconds kWaitBound{15};

    // Starts asking on `bus`; `ready` runs once, on a later turn of the main
    // queue. `xembedTray` says whether an XEmbed tray is there now.
    static std::unique_ptr<TrayHost> await(std::shared_ptr<Bus> bus, std::function<bool()> xembedTray,
                                           std::function<void(Outcome)> ready);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Answers (or failures) heard so far.
    int answers() const { return answers_; }

private:
    TrayHost() = default;
    void ask();
    void heard(const sdbus::Error* error, const sdbus::Variant& value);
    void finish(Outcome outcome);

    std::shared_ptr<Bus> bus_;
    std::function<bool()> xembedTray_;
    std::function<void(Outcome)> ready_;
    std::unique_ptr<sdbus::IProxy> watcher_;
    sdbus::Slot nameChanges_;
    sdbus::Slot hostRegistered_;
    rt::Cancellable reask_;
    rt::Cancellable bound_;
    // Held by every callback of ours, which does nothing once it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool asking_ = false;
    bool askAgain_ = false;  // the name appeared while an ask was out
    bool done_ = false;
    int answers_ = 0;
    int xembedOnlyAnswers_ = 0;  // in a row
};

}  // namespace tavelo::dbus
