#pragma once
// The Volume values the program's MPRIS player signals in PropertiesChanged,
// heard on a connection of the test's own; listening once constructed.

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavelo::test {

class VolumeSignals {
public:
    VolumeSignals() {
        connection_ = sdbus::createSessionBusConnection();
        proxy_ = sdbus::createProxy(*connection_, "org.mpris.MediaPlayer2.tavelo", "/org/mpris/MediaPlayer2");
        proxy_->uponSignal("PropertiesChanged")
            .onInterface("org.freedesktop.DBus.Properties")
            .call([this](const std::string& interface, const std::map<std::string, sdbus::Variant>& changed,
                         const std::vector<std::string>&) {
                if (interface != "org.mpris.MediaPlayer2.Player") return;
                if (auto it = changed.find("Volume"); it != changed.end()) {
                    std::lock_guard lock(mutex_);
                    values_.push_back(it->second.get<double>());
                }
            });
        proxy_->finishRegistration();  // the match is in place when this returns
        connection_->enterEventLoopAsync();
    }
    ~VolumeSignals() {
        connection_->leaveEventLoop();
        proxy_.reset();
    }
    std::vector<double> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    mutable std::mutex mutex_;
    std::vector<double> values_;
};

}  // namespace tavelo::test
