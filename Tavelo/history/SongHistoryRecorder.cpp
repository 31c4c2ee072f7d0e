/*
 * Turns recognised songs into history rows and removes rows past the user's retention. A lookup
 * result passes through record, which filters it, claims it in lastSavedSong_ and hands it to
 * insertEntry; the write coroutine then waits out the start of the station, makes a thumbnail,
 * inserts the row and announces it. The claim comes before the write, so a second result for the
 * same song is turned away while the first is still waiting. Without a container nothing is
 * recorded or pruned, so setModelContext comes first, then loadLastSavedSongs.
 */
#include "Tavelo/history/SongHistoryRecorder.h"

#include "Tavelo/history/Thumbnails.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include "Platform/text/Calendar.h"
#include "Platform/text/Graphemes.h"
#include "Platform/text/Unicode.h"

#include <algorithm>
#include <chrono>

namespace tavelo {

namespace {

constexpr double kWriteDelaySeconds = 3.0;
constexpr double kPruneIntervalSeconds = 8 * 60 * 60;
// Serves both as the number of rows read at start and as the size lastSavedSong_ may reach before
// it is trimmed.
constexpr std::size_t kRememberedStations = 20;
constexpr int kThumbnailPixels = 60;
constexpr double kThumbnailQuality = 0.6;

// Foundation's distant past, 0001-01-01.
rt::WallTime distantPastTime() { return wallTimeFromSeconds(-62135596800.0); }

}  // namespace

// The constructor is private, so the object is owned by a shared_ptr from the start; insertEntry
// needs that for weak_from_this.
std::shared_ptr<SongHistoryRecorder> SongHistoryRecorder::create(Dependencies dependencies) {
    return std::shared_ptr<SongHistoryRecorder>(new SongHistoryRecorder(std::move(dependencies)));
}

SongHistoryRecorder::SongHistoryRecorder(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // After this, center and defaults are never null and are used unchecked below; settings and
    // imageCache may stay null.
    if (!deps_.center) deps_.center = &rt::NotificationCenter::shared();
    if (!deps_.defaults) deps_.defaults = &foundation::SettingsStore::standard();
}

void SongHistoryRecorder::setModelContext(std::any context) {
    // The pointer form of any_cast gives null for another type, so a context of the wrong type
    // leaves the present container in place.
    if (auto* container = std::any_cast<std::shared_ptr<SongHistoryContainer>>(&context)) container_ = *container;
}

void SongHistoryRecorder::loadLastSavedSongs() {
    if (!container_) return;
    const auto newest = container_->mainContext().newest(static_cast<int>(kRememberedStations));
    if (!newest) return;
    // try_emplace keeps the first row met for a station and never replaces a song already
    // remembered. Twenty rows of one station fill a single place in the map.
    for (const auto& entry : *newest) lastSavedSong_.try_emplace(entry.stationID, Song{entry.artist, entry.title});
}

// Tests and claims in one step: a true answer has already stored the song as the station's last,
// and a later failed or dropped write does not take that back. On a repeat the stored spelling
// stays. Passing the same artist on both sides of isSameSong leaves only the titles to differ.
bool SongHistoryRecorder::markSongIfNew(const Uuid& stationID, const std::string& artist, const std::string& title) {
    const auto it = lastSavedSong_.find(stationID);
    // Exact text comparison, as the stored song was kept.
    if (it != lastSavedSong_.end() && text::canonicallyEqual(it->second.artist, artist) &&
        (text::canonicallyEqual(it->second.title, title) || isSameSong(artist, title, artist, it->second.title))) {
        return false;
    }
    lastSavedSong_[stationID] = Song{artist, title};
    return true;
}

bool SongHistoryRecorder::shouldRecord(const std::string& artist, const std::string& title,
                                       const std::string& stationName) const {
    return !deps_.historyGuard || deps_.historyGuard(artist, title, stationName);
}

// The checks that change nothing run first and markSongIfNew last, so that a song refused for its
// missing artwork or by the guard is not remembered as saved.
void SongHistoryRecorder::record(const MusicLookupResult& result, const Station& station) {
    if (!deps_.defaults->boolValue(settingsKey::songHistoryEnabled)) return;
    if (station.excludeFromHistory.value_or(false)) return;
    if (!container_) return;
    if (!result.artworkURL) return;
    if (!result.displayArtist || !result.displayTitle) return;
    const std::string& artist = *result.displayArtist;
    const std::string& title = *result.displayTitle;
    // A confidence of 0.9 skips the guard, while 0.5 is recorded only if the guard agrees.
    if (!(result.confidence >= 0.85) && !shouldRecord(artist, title, station.name)) return;
    if (!markSongIfNew(station.id, artist, title)) return;
    trimLastSavedSongs(station.id);
    SongHistoryInsertion entry;
    // With no provider the start lies so far back that write neither waits nor compares stations.
    entry.stationPlayStart = providers_.stationPlayStart ? providers_.stationPlayStart() : distantPastTime();
    entry.stationID = station.id;
    entry.stationName = station.name;
    entry.artist = artist;
    entry.title = title;
    entry.artworkURL = result.artworkURL;
    entry.appleMusicURL = result.appleMusicURL;
    insertEntry(std::move(entry));
}

// At the 21st station all but the favorites and the given one go, so many favorites can keep the
// map above 20. A dropped station's next song counts as new, even if it repeats the last one
// saved.
void SongHistoryRecorder::trimLastSavedSongs(const Uuid& stationID) {
    if (lastSavedSong_.size() <= kRememberedStations) return;
    const std::set<Uuid> favorites = providers_.favoriteStationIDs ? providers_.favoriteStationIDs() : std::set<Uuid>{};
    std::erase_if(lastSavedSong_, [&](const auto& item) {
        return item.first != stationID && !favorites.contains(item.first);
    });
}

void SongHistoryRecorder::insertEntry(SongHistoryInsertion entry) {
    if (!container_) return;
    write(weak_from_this(), std::move(entry), container_, deps_.imageCache, deps_.center);
}

// Parameters are taken by value because the coroutine outlives its caller. It holds the container
// strongly, so the store stays open across the waits, but the recorder only weakly.
rt::Task SongHistoryRecorder::write(std::weak_ptr<SongHistoryRecorder> weak, SongHistoryInsertion entry,
                                    std::shared_ptr<SongHistoryContainer> container,
                                    std::shared_ptr<ImageCacheProtocol> imageCache, rt::NotificationCenter* center) {
    auto& clock = rt::mainQueue().clock();
    const double elapsed = std::chrono::duration<double>(clock.wallNow() - entry.stationPlayStart).count();
    if (elapsed < kWriteDelaySeconds) {
        // A station started 1.2 s ago leaves 1.8 s to wait. The station is compared only after
        // such a wait; an entry already past 3 s goes straight on.
        const auto wait = std::chrono::duration<double>(kWriteDelaySeconds - elapsed);
        const bool slept = co_await rt::sleepContinuous(std::chrono::duration_cast<rt::Duration>(wait));
        (void)slept;  // an interrupted wait counts as a finished one
        const auto self = weak.lock();
        if (!self) co_return;
        const auto current = self->providers_.currentStationID ? self->providers_.currentStationID() : std::nullopt;
        // Another station now: nothing is written, and the song stays its station's last.
        if (current != entry.stationID) co_return;
    }

    // The thumbnail is optional: a failed download or decode leaves it empty and the row is still
    // written.
    std::optional<ThumbnailBytes> thumbnail;
    if (entry.artworkURL && imageCache) {
        std::optional<ImageBytes> data = imageCache->cachedData(*entry.artworkURL);
        if (!data) {
            auto fetched = co_await imageCache->imageData(*entry.artworkURL);
            data = std::move(fetched);
        }
        if (data) {
            auto made = co_await makeJPEGThumbnailDetached(std::move(*data), kThumbnailPixels, kThumbnailQuality);
            thumbnail = std::move(made);
        }
    }

    SongHistoryEntry row;
    row.stationID = entry.stationID;
    row.stationName = entry.stationName;
    row.artist = entry.artist;
    row.title = entry.title;
    row.artworkURL = entry.artworkURL;
    row.appleMusicURL = entry.appleMusicURL;
    row.thumbnail = std::move(thumbnail);
    // The moment of writing, after the delay and any artwork download, not the moment the song was
    // recognised.
    row.timestamp = rt::mainQueue().clock().wallNow();
    row.shazamed = entry.recognized;
    row.fromWatch = false;
    row.processed = true;
    row.shazamURL = entry.recognitionURL;
    const auto id = container->mainContext().insert(row);
    // A write that failed is not announced as one that happened.
    if (!id) co_return;
    postSongHistoryUpdated(*id, *center);
}

void SongHistoryRecorder::pruneIfDue() {
    if (!container_) return;
    auto& defaults = *deps_.defaults;
    const double now = secondsSince1970(rt::mainQueue().clock().wallNow());
    const double last = defaults.doubleValue(settingsKey::songHistoryBackgroundPruneAt);
    if (now - last < kPruneIntervalSeconds) return;
    // Saved before the delete runs, so a prune that fails is not tried again until eight hours
    // have passed.
    defaults.set(settingsKey::songHistoryBackgroundPruneAt, foundation::Value(now));
    const std::int64_t stored = deps_.settings ? deps_.settings->integer(settingsKey::songHistoryRetentionDays) : 365;
    // Clamped before the narrowing cast: a stored 0 becomes 1 day and 20000 becomes 9999.
    prune(static_cast<int>(std::clamp<std::int64_t>(stored, 1, 9999)));
}

void SongHistoryRecorder::prune(int retentionDays) {
    if (!container_) return;
    auto& defaults = *deps_.defaults;
    const rt::WallTime now = rt::mainQueue().clock().wallNow();
    const rt::WallTime cutoff = text::Calendar::current().addingDays(now, -retentionDays).value_or(distantPastTime());
    const double cutoffSeconds = secondsSince1970(cutoff);
    // The saved cutoff only moves forward. Going from 30 to 365 days of retention keeps the later
    // 30-day cutoff on record, while the delete below uses the new, earlier one.
    if (cutoffSeconds > defaults.doubleValue(settingsKey::songHistoryLastPruneCutoff)) {
        defaults.set(settingsKey::songHistoryLastPruneCutoff, foundation::Value(cutoffSeconds));
    }
    defaults.set(settingsKey::songHistoryLastPruneRetentionDays, foundation::Value(retentionDays));
    rt::NotificationCenter* center = deps_.center;
    // Captures the cutoff and the center but not the recorder, which may be gone when the job
    // runs.
    container_->perform([cutoff, center](SongHistoryContext* context) {
        if (!context) return;
        const auto deleted = context->prune(cutoff);
        // Announced only after a committed delete of at least one entry.
        if (!deleted || *deleted == 0) return;
        rt::post([center] { center->post(notification::songHistoryPruned); });
    });
}

}  // namespace tavelo
