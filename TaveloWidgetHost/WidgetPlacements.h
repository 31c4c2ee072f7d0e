#pragma once
// The widgets the user placed on the desktop, kept in
// $XDG_CONFIG_HOME/tavelo/widgets.json, and the login entry that brings them
// back: written when the first widget is placed, removed with the last.

#include "Platform/log/Logger.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

struct WidgetPlacement {
    std::string id;      // unique among the placed widgets
    std::string kind;    // e.g. "TaveloMediumWidget"
    std::string family;  // "systemSmall" or "systemMedium"
    int x = 0;
    int y = 0;
    std::optional<std::string> choiceID;  // the configured station choice
    friend bool operator==(const WidgetPlacement&, const WidgetPlacement&) = default;
};

class WidgetPlacements {
public:
    // The file and the autostart entry; `command` is what the entry runs.
    WidgetPlacements(std::filesystem::path file, std::filesystem::path autostartEntry, std::string command);
    static std::filesystem::path defaultFile();            // $XDG_CONFIG_HOME/tavelo/widgets.json
    static std::filesystem::path defaultAutostartEntry();  // $XDG_CONFIG_HOME/autostart/tavelo-widget-host.desktop

    // Reads the file. A file that cannot be read as placements is moved aside
    // (".unreadable" appended), logged, and the defaults (none) apply.
    void load();
    // Writes the file atomically and the autostart entry as the count says.
    bool save();

    const std::vector<WidgetPlacement>& all() const { return placements_; }
    const WidgetPlacement* find(const std::string& id) const;
    // A new placement with a fresh id at the given position.
    const WidgetPlacement& add(std::string kind, std::string family, int x, int y);
    bool remove(const std::string& id);
    bool update(const WidgetPlacement& placement);

    static constexpr std::size_t kMaxFileBytes = 256 * 1024;
    static constexpr std::size_t kMaxPlacements = 64;

private:
    std::filesystem::path file_;
    std::filesystem::path autostart_;
    std::string command_;
    std::vector<WidgetPlacement> placements_;
    std::uint64_t nextID_ = 1;
    log::Logger logger_{"WidgetHost"};
};

}  // namespace tavelo
