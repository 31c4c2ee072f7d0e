#pragma once
// One installation of the program for the tests that start it: its own HOME and
// XDG folders, favorites and settings, and the environment that points it there.

#include "Platform/foundation/SettingsStore.h"
#include "Tavelo/model/Station.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::test {

struct ProgramHome {
    // `where` relative: below HOME. The settings file is written only when there is something to write.
    ProgramHome(const std::filesystem::path& where, const std::vector<Station>& favorites,
                const foundation::Dictionary& settings = {})
        : root(where.is_absolute() ? where : std::filesystem::path(std::getenv("HOME")) / where) {
        for (const char* d : {"config/tavelo", "data", "cache", "state"}) std::filesystem::create_directories(root / d);
        if (!favorites.empty() || !settings.empty()) {
            foundation::SettingsStore store(settingsFile());
            const std::string list = Station::encodeList(favorites);
            store.set("favorites_v1", foundation::Value(foundation::Data(list.begin(), list.end())));
            for (const auto& [key, value] : settings) store.set(key, value);
            store.flush();
        }
        env = {{"HOME", root.string()},
               {"XDG_CONFIG_HOME", (root / "config").string()},
               {"XDG_DATA_HOME", (root / "data").string()},
               {"XDG_CACHE_HOME", (root / "cache").string()},
               {"XDG_STATE_HOME", (root / "state").string()},
               {"TAVELO_AUDIO_SINK", "wav:" + (root / "capture.wav").string()}};
    }
    std::filesystem::path settingsFile() const { return root / "config/tavelo/settings.json"; }
    std::filesystem::path log() const { return root / "program.log"; }
    // The environment for this home's program on the session bus at `busAddress`.
    std::vector<std::pair<std::string, std::string>> envOn(const std::string& busAddress) const {
        auto onBus = env;
        onBus.emplace_back("DBUS_SESSION_BUS_ADDRESS", busAddress);
        return onBus;
    }

    std::filesystem::path root;
    std::vector<std::pair<std::string, std::string>> env;
};

}  // namespace tavelo::test
