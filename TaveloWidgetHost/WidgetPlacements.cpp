/*
 * Keeps the list of placed widgets in memory and mirrors it to a JSON file, together with a login
 * entry that exists while the list isn't empty. Loading is all or nothing: entries are checked one
 * by one into a separate list, which replaces the current one only if the whole file holds up.
 * Adding, removing and updating touch memory alone, so a caller has to save afterwards for a
 * change to last. Ids are decimal strings from a counter that loading moves past the numbers
 * already in use.
 */
#include "TaveloWidgetHost/WidgetPlacements.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/Json.h"
#include "Platform/foundation/XdgPaths.h"

#include <algorithm>

namespace tavelo {

namespace fs = std::filesystem;
using nlohmann::json;

// Nothing is read here. Call load() before the first save(), which would otherwise write an empty
// list over the file and remove the login entry.
WidgetPlacements::WidgetPlacements(fs::path file, fs::path autostartEntry, std::string command)
    : file_(std::move(file)), autostart_(std::move(autostartEntry)), command_(std::move(command)) {}

fs::path WidgetPlacements::defaultFile() { return foundation::appdirs::configDirectory() / "widgets.json"; }

fs::path WidgetPlacements::defaultAutostartEntry() {
    return foundation::xdg::configHome() / "autostart" / "tavelo-widget-host.desktop";
}

namespace {

// Gives nothing for an entry that breaks a rule, and load() then refuses the whole file.
std::optional<WidgetPlacement> placementFrom(const json& o) {
    if (!o.is_object()) return std::nullopt;
    WidgetPlacement p;
    auto id = foundation::jsonStringAt(o, "id");
    auto kind = foundation::jsonStringAt(o, "kind");
    auto family = foundation::jsonStringAt(o, "family");
    auto x = o.find("x");
    auto y = o.find("y");
    if (!id || !kind || !family || x == o.end() || y == o.end()) return std::nullopt;
    auto xi = foundation::jsonInteger(*x);
    auto yi = foundation::jsonInteger(*y);
    // This is 1048576: an x of 1048576 passes, 1048577 refuses the entry.
    constexpr std::int64_t limit = 1 << 20;
    if (!xi || !yi || std::abs(*xi) > limit || std::abs(*yi) > limit || id->empty() || id->size() > 64 ||
        kind->size() > 128)
        return std::nullopt;
    p.id = *id;
    p.kind = *kind;
    p.family = *family;
    p.x = static_cast<int>(*xi);
    p.y = static_cast<int>(*yi);
    // A missing or null choice means none is configured; one of the wrong type or over 128 bytes
    // refuses the entry.
    if (auto choice = o.find("choice"); choice != o.end() && !choice->is_null()) {
        auto text = foundation::jsonString(*choice);
        if (!text || text->size() > 128) return std::nullopt;
        p.choiceID = *text;
    }
    return p;
}

}  // namespace

void WidgetPlacements::load() {
    placements_.clear();
    auto read = foundation::readFileLimited(file_, kMaxFileBytes);
    // No file is the normal first run: no widgets, nothing logged or moved.
    if (read.status == foundation::FileReadResult::Status::missing) return;
    std::vector<WidgetPlacement> loaded;
    bool good = read.status == foundation::FileReadResult::Status::ok;
    if (good) {
        const auto parsed = foundation::parseJson(read.bytes, kMaxFileBytes, 8);
        // Points into `parsed`, so it's valid only inside this block.
        const json* list = nullptr;
        if (parsed && parsed->is_object())
            if (auto it = parsed->find("widgets"); it != parsed->end() && it->is_array()) list = &*it;
        good = list != nullptr;
        if (good)
            for (const auto& item : *list) {
                auto p = placementFrom(item);
                // Ids must be unique because find() and update() stop at the first match. With ids
                // "1", "2", "1" the third entry fails the file and no widget is placed.
                const bool duplicate = p && std::any_of(loaded.begin(), loaded.end(),
                                                        [&](const WidgetPlacement& q) { return q.id == p->id; });
                if (!p || duplicate) {
                    good = false;
                    break;
                }
                loaded.push_back(std::move(*p));
            }
    }
    // Every entry was checked above: beyond the limit only the first are shown.
    if (good && loaded.size() > kMaxPlacements) {
        std::string dropped;
        for (auto it = loaded.begin() + kMaxPlacements; it != loaded.end(); ++it)
            dropped += (dropped.empty() ? "" : ", ") + it->id + " (" + it->kind + ")";
        logger_.error("widgets.json places " + std::to_string(loaded.size()) + " widgets, at most " +
                      std::to_string(kMaxPlacements) + " are shown; not shown: " + dropped);
        loaded.resize(kMaxPlacements);
    }
    if (!good) {
        fs::path aside = file_;
        // += appends to the file name itself, giving "widgets.json.unreadable" in the same
        // directory. Moving the file keeps its content from being overwritten by the next save().
        aside += ".unreadable";
        std::error_code ec;
        fs::rename(file_, aside, ec);
        logger_.error("widgets.json unreadable, moved aside to " + aside.string() + "; no widgets placed" +
                      (ec ? " (move failed: " + ec.message() + ")" : std::string()));
        return;
    }
    placements_ = std::move(loaded);
    for (const auto& p : placements_) {
        try {
            // Ids "3" and "7" leave the counter at 8. It never goes down, even when load() runs
            // again.
            nextID_ = std::max<std::uint64_t>(nextID_, std::stoull(p.id) + 1);
        } catch (const std::exception&) {
            // Ids that are not numbers stay as they are; new ones count on.
        }
    }
}

// The result speaks for the widget list alone; trouble with the login entry is just logged.
bool WidgetPlacements::save() {
    json list = json::array();
    for (const auto& p : placements_) {
        json o = {{"id", p.id}, {"kind", p.kind}, {"family", p.family}, {"x", p.x}, {"y", p.y}};
        if (p.choiceID) o["choice"] = *p.choiceID;
        list.push_back(std::move(o));
    }
    foundation::ensureDirectory(file_.parent_path());
    std::string error;
    const bool written = foundation::writeFileAtomically(file_, foundation::dumpJson(json{{"widgets", list}}), 0600,
                                                         &error);
    if (!written) logger_.error("widgets.json write failed: " + error);
    std::error_code ec;
    // An existing entry is left as it is, even if its command differs from `command_`.
    if (placements_.empty()) {
        fs::remove(autostart_, ec);
    } else if (!fs::exists(autostart_, ec)) {
        foundation::ensureDirectory(autostart_.parent_path(), 0755);
        const std::string entry = "[Desktop Entry]\nType=Application\nName=Tavelo Widgets\n"
                                  "Comment=The Tavelo widgets on the desktop\nExec=" +
                                  command_ + "\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
        if (!foundation::writeFileAtomically(autostart_, entry, 0644, &error))
            logger_.error("autostart entry write failed: " + error);
    }
    return written;
}

// The pointer leads into the vector: don't keep it across add(), remove() or load().
const WidgetPlacement* WidgetPlacements::find(const std::string& id) const {
    for (const auto& p : placements_)
        if (p.id == id) return &p;
    return nullptr;
}

// The loop skips ids already taken, so the new one is unique. The returned reference can dangle
// after the next add() or remove().
const WidgetPlacement& WidgetPlacements::add(std::string kind, std::string family, int x, int y) {
    while (find(std::to_string(nextID_))) ++nextID_;
    placements_.push_back({std::to_string(nextID_++), std::move(kind), std::move(family), x, y, std::nullopt});
    return placements_.back();
}

bool WidgetPlacements::remove(const std::string& id) {
    const auto before = placements_.size();
    std::erase_if(placements_, [&](const WidgetPlacement& p) { return p.id == id; });
    return placements_.size() != before;
}

// Replaces every field of the placement with the same id; an unknown id adds nothing and gives
// false.
bool WidgetPlacements::update(const WidgetPlacement& placement) {
    for (auto& p : placements_)
        if (p.id == placement.id) {
            p = placement;
            return true;
        }
    return false;
}

}  // namespace tavelo
