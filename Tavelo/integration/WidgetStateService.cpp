/*
 * Keeps the home widget's snapshot and logo files in step with playback and the favorites.
 * Notifications lead to a debounced refresh, which builds a snapshot, compares its bytes with the
 * last ones and, if they differ, writes the file and has the widgets reload. The pending reasons
 * connect the requests with the write, and a write without a reason does nothing. Building a
 * snapshot also creates missing logo files, so it touches the disk even when the snapshot turns
 * out unchanged. Termination takes its own direct path, without the debounce.
 */
#include "Tavelo/integration/WidgetStateService.h"

#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/StringHelpers.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/runtime/MainQueue.h"

#include <chrono>
#include <map>

namespace tavelo {

namespace {

// A change here reaches only logos made afterwards, since an existing file for the same station
// and token is reused as it is.
constexpr int kLogoSide = 120;

const char* reasonName(WidgetStateService::RefreshReason reason) {
    return reason == WidgetStateService::RefreshReason::playback ? "playback" : "stations";
}

}  // namespace

// The object has to be owned by a shared_ptr, because its callbacks and timer take weak pointers
// from it. The private constructor rules out make_shared, hence the plain new.
std::shared_ptr<WidgetStateService> WidgetStateService::create(Environment environment) {
    return std::shared_ptr<WidgetStateService>(new WidgetStateService(std::move(environment)));
}

WidgetStateService::WidgetStateService(Environment environment) : env_(std::move(environment)) {}

void WidgetStateService::start() {
    // A second start would register every observer twice, so registered observers mark the service
    // as started.
    if (!observers_.empty()) return;
    auto weak = weak_from_this();
    auto refreshOn = [&](const char* name, RefreshReason reason) {
        observers_.push_back(env_.center->addObserver(name, [weak, reason](const rt::Notification&) {
            // The refresh is posted instead of being run inside the notification's delivery. The
            // weak pointer is checked only when the block runs, as the service may be gone by
            // then.
            rt::post([weak, reason] {
                if (auto self = weak.lock()) self->scheduleRefresh(reason);
            });
        }));
    };
    refreshOn(notification::playbackStateDidChange, RefreshReason::playback);
    refreshOn(notification::currentStationDidChange, RefreshReason::playback);
    refreshOn(notification::favoritesUpdated, RefreshReason::stations);
    // Handled directly in the callback: a posted block or the half-second timer might not run
    // before the process ends.
    observers_.push_back(env_.center->addObserver(notification::applicationWillTerminate,
                                                  [weak](const rt::Notification&) {
                                                      if (auto self = weak.lock()) self->flushOnTerminate();
                                                  }));
    refreshNow();
}

void WidgetStateService::refreshNow() {
    // writeSnapshot returns at once without a reason, so one is added first. Reasons already
    // waiting are served by this write too, and a timer still running then finds nothing to do
    // unless new ones arrive.
    pendingReasons_.insert(RefreshReason::playback);
    writeSnapshot();
}

void WidgetStateService::scheduleRefresh(RefreshReason reason) {
    pendingReasons_.insert(reason);
    // Later requests join the running timer and do not push it back. Requests at 0, 200 and 450 ms
    // give one write at about 500 ms, so a steady stream of changes cannot hold the write off.
    if (debouncing_) return;
    debouncing_ = true;
    auto weak = weak_from_this();
    rt::mainQueue().postAfter(
        std::chrono::milliseconds(500),
        [weak] {
            if (auto self = weak.lock()) {
                // Cleared before the write, so that a request made while writing starts a new
                // timer and is not lost.
                self->debouncing_ = false;
                self->writeSnapshot();
            }
        },
        rt::ClockKind::continuous);
}

void WidgetStateService::writeSnapshot() {
    const std::set<RefreshReason> reasons = std::exchange(pendingReasons_, {});
    if (reasons.empty()) return;
    const HomeWidgetSnapshot snapshot = buildSnapshot();
    const std::string bytes = snapshot.encode();
    const auto path = homeWidgetSnapshotURL(env_.container);
    // The first write after a start compares with the file left by the previous run, so an
    // unchanged state causes neither a write nor a reload. If that file cannot be read, the
    // comparison fails and it is written anew.
    if (!lastSnapshotData_ && path) {
        // A link is never taken for the last file: the write replaces it.
        auto read = foundation::readFileLimited(*path, kHomeWidgetSnapshotMaxBytes, true);
        if (read.status == foundation::FileReadResult::Status::ok) lastSnapshotData_ = std::move(read.bytes);
    }
    if (lastSnapshotData_ == bytes) return;
    if (path) {
        std::string error;
        foundation::ensureDirectory(*env_.container, 0700);
        // Remembered only once written: after a failed write the next refresh tries again.
        if (foundation::writeFileAtomically(*path, bytes, 0600, &error)) {
            lastSnapshotData_ = bytes;
        } else {
            logger_.error("Home widget snapshot write failed error=" + error);
        }
    } else {
        // Without a container there is no file, but the bytes are still remembered so that equal
        // snapshots do not trigger repeated reloads.
        lastSnapshotData_ = bytes;
    }
    // Runs only after the snapshot step, and only for station changes; a playback change alone
    // leaves old logos in place until the next one.
    if (reasons.contains(RefreshReason::stations)) removeStaleLogos(snapshot);
    std::string names;
    for (auto reason : reasons) names += (names.empty() ? "" : ",") + std::string(reasonName(reason));
    logger_.info("Home widget reloadAllTimelines current=" + (snapshot.current ? snapshot.current->name : "none") +
                 " playing=" + (snapshot.playback.isPlaying ? "1" : "0") + " reasons=" + names);
    if (env_.reloadAllTimelines) env_.reloadAllTimelines();
}

// Works in a fixed order: name the stations and their expected tokens, fit the snapshot to its
// limits, then create logos for what remains. The pointers collected on the way refer to elements
// of the local favorites, so that vector must stay unchanged until the end.
HomeWidgetSnapshot WidgetStateService::buildSnapshot() {
    const std::vector<Station> favorites = env_.storedFavorites ? env_.storedFavorites().value_or(std::vector<Station>{})
                                                                : std::vector<Station>{};
    std::vector<const Station*> kept;
    for (const auto& f : favorites)
        if (trimmedNonEmpty(f.effectiveStreamURL())) kept.push_back(&f);
    // The station whose logo an id shows: the last kept one of that id.
    std::map<std::string, const Station*> logoOf;
    for (const Station* s : kept) logoOf[s->id.uuidString()] = s;
    auto tokenOf = [](const Station* s) -> std::optional<std::string> {
        if (!s || !s->favicon || s->favicon->empty()) return std::nullopt;
        return homeWidgetLogoToken(*s->favicon);
    };
    // Each station first names the token its logo would have; the logo files are
    // made once the snapshot fits the file's limits, only for what it still holds.
    auto widgetStation = [&](const Station& s) {
        const std::string id = s.id.uuidString();
        return HomeWidgetStation{id, s.name, tokenOf(logoOf[id])};
    };
    HomeWidgetSnapshot snapshot;
    // Excluded stations are skipped before counting. With five favorites and the second excluded,
    // the quick stations are the first, third and fourth, while the full list below still holds
    // the excluded one.
    for (const Station* s : kept) {
        if (s->excludeFromQuickActions.value_or(false)) continue;
        if (snapshot.stations.size() == 3) break;
        snapshot.stations.push_back(widgetStation(*s));
    }
    snapshot.allStations.emplace();
    for (const Station* s : kept) {
        if (snapshot.allStations->size() == kHomeWidgetChoiceMaxStations) break;
        snapshot.allStations->push_back(widgetStation(*s));
    }

    const auto playingName = env_.nowPlayingStationName ? env_.nowPlayingStationName() : std::nullopt;
    if (auto currentID = env_.settings->string(settingsKey::currentStationID)) {
        const Station* favorite = nullptr;
        for (const auto& f : favorites) {
            if (f.id.uuidString() == *currentID) {
                favorite = &f;
                break;
            }
        }
        // The reported playing name wins over the stored one. A station that is not a favorite
        // therefore still appears, without a logo; with neither name there is no current station.
        std::optional<std::string> name = playingName ? playingName : (favorite ? std::optional(favorite->name) : std::nullopt);
        if (name) {
            // A kept favorite of that id lends its logo, else the found favorite.
            auto& source = logoOf[*currentID];
            // The variable refers to the map's entry, so this also gives withLogo below its source
            // for the same id.
            if (!source) source = favorite;
            snapshot.current = HomeWidgetStation{*currentID, *name, tokenOf(source)};
        }
    }
    snapshot.playback.isPlaying = (env_.isPlaybackActive && env_.isPlaybackActive()) ||
                                  (env_.isAudioPlaying && env_.isAudioPlaying());
    fitHomeWidgetSnapshot(snapshot);

    // A station keeps its token only while its logo file exists or can be made.
    std::map<std::string, std::optional<std::string>> ensured;
    // One station can stand in several lists. The result is kept per id, failures included, so its
    // logo is tried once per build and all its entries end up with the same token.
    auto withLogo = [&](HomeWidgetStation& s) {
        if (!s.logoToken) return;
        auto it = ensured.find(s.id);
        if (it == ensured.end()) {
            const Station* source = logoOf[s.id];
            it = ensured.emplace(s.id, source ? ensureLogo(source->favicon, s.id) : std::nullopt).first;
        }
        s.logoToken = it->second;
    };
    for (auto& s : snapshot.stations) withLogo(s);
    for (auto& s : *snapshot.allStations) withLogo(s);
    if (snapshot.current) withLogo(*snapshot.current);
    return snapshot;
}

// Looks for the logo in the set of known files, then on disk, and renders it last. A token is
// returned only when one of these succeeds. Failures are not remembered, so an image that reaches
// the cache later is picked up by a later refresh.
std::optional<std::string> WidgetStateService::ensureLogo(const std::optional<std::string>& logoURL,
                                                          const std::string& stationID) {
    if (!logoURL || logoURL->empty()) return std::nullopt;
    const std::string token = homeWidgetLogoToken(*logoURL);
    // removeStaleLogos cuts ".png" off a file name and erases the rest from the set, so this key
    // must keep the same form as the file name.
    const std::string key = stationID + "-" + token;
    if (ensuredLogoFiles_.contains(key)) return token;
    const auto directory = homeWidgetLogosDirectoryURL(env_.container);
    const auto file = homeWidgetLogoFileURL(env_.container, stationID, token);
    if (!directory || !file) return std::nullopt;
    std::error_code ec;
    if (std::filesystem::exists(*file, ec)) {
        ensuredLogoFiles_.insert(key);
        return token;
    }
    const auto png = renderLogoPNG(*logoURL);
    if (!png) return std::nullopt;
    std::filesystem::create_directories(*directory, ec);
    if (ec) {
        logger_.error("Home widget logo write failed error=" + ec.message());
        return std::nullopt;
    }
    std::string error;
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    if (!foundation::writeFileAtomically(*file, bytes, 0600, &error)) {
        logger_.error("Home widget logo write failed error=" + error);
        return std::nullopt;
    }
    ensuredLogoFiles_.insert(key);
    return token;
}

std::optional<image::Bytes> WidgetStateService::renderLogoPNG(const std::string& logoURL) {
    if (!env_.cachedImage) return std::nullopt;
    const auto picture = env_.cachedImage(logoURL);
    if (!picture || picture->isNull()) return std::nullopt;
    const int side = std::min(picture->width(), picture->height());
    if (side <= 0) return std::nullopt;
    // Cuts the centered square: a 300 by 200 picture has side 200 and starts at x 50, y 0. If
    // cropping fails, the whole picture is drawn into the canvas instead.
    const auto square = picture->cropped({(picture->width() - side) / 2, (picture->height() - side) / 2, side, side});
    const image::Image& source = square ? *square : *picture;
    auto canvas = image::Image::transparentCanvas(kLogoSide, kLogoSide);
    if (!canvas) return std::nullopt;
    canvas->drawImage(source, {0, 0, kLogoSide, kLogoSide});
    return canvas->encode("png");
}

// Expects a snapshot whose tokens are already settled, because everything in the directory that it
// does not name is removed.
void WidgetStateService::removeStaleLogos(const HomeWidgetSnapshot& snapshot) {
    const auto directory = homeWidgetLogosDirectoryURL(env_.container);
    if (!directory) return;
    std::set<std::string> keep;
    auto note = [&](const HomeWidgetStation& s) {
        if (s.logoToken) keep.insert(homeWidgetLogoFileName(s.id, *s.logoToken));
    };
    if (snapshot.allStations)
        for (const auto& s : *snapshot.allStations) note(s);
    for (const auto& s : snapshot.stations) note(s);
    // The current station need not be among the listed ones, so its logo has to be kept
    // separately.
    if (snapshot.current) note(*snapshot.current);
    std::error_code ec;
    std::filesystem::directory_iterator it(*directory, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (keep.contains(name)) continue;
        // A separate error code lets the sweep go on when one file cannot be removed; the outer
        // one is reserved for errors of the iteration.
        std::error_code removeError;
        std::filesystem::remove(it->path(), removeError);
        // Forgets the file, so that ensureLogo checks the disk again if the station returns and
        // does not report a logo that is gone.
        if (name.size() > 4 && name.ends_with(".png")) ensuredLogoFiles_.erase(name.substr(0, name.size() - 4));
    }
}

// Once the process has ended, nothing would correct a file that says playing. The state is
// therefore built afresh and, if it shows playback, written with the flag off.
void WidgetStateService::flushOnTerminate() {
    HomeWidgetSnapshot snapshot = buildSnapshot();
    if (!snapshot.playback.isPlaying) return;
    snapshot.playback.isPlaying = false;
    const std::string bytes = snapshot.encode();
    lastSnapshotData_ = bytes;
    if (auto path = homeWidgetSnapshotURL(env_.container)) {
        foundation::ensureDirectory(*env_.container, 0700);
        foundation::writeFileAtomically(*path, bytes);
    }
    if (env_.reloadAllTimelines) env_.reloadAllTimelines();
}

}  // namespace tavelo
