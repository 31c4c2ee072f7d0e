#pragma once
// The station editor: a new station, a manual favorite or a catalog favorite.
// Its fields are seeded once from the station; the read-only parts follow the
// stored copy (`resolvedStation`) as the favorites change. Nothing is stored
// before save(). Texts are the untranslated keys; the view translates. Main thread.

#include "Platform/runtime/Signal.h"
#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/model/FavoriteStationStream.h"
#include "Tavelo/model/Station.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavelo {

class FavoritesViewModel;

// What one stream's details line shows, left to right.
struct StreamDetailsLine {
    bool userSource = false;  // the person symbol
    std::string detailText;
    bool redirected = false;  // "→"
    bool warning = false;     // the warning triangle (only when playable is false)
};
StreamDetailsLine streamDetailsLine(const FavoriteStationStream& stream);

class EditFavoriteSheetModel {
public:
    struct Dependencies {
        std::shared_ptr<FavoritesViewModel> favorites;
        // The player's current station and engine.
        std::function<std::optional<Station>()> currentStation;
        std::function<std::shared_ptr<AudioPlayerServiceProtocol>()> audio;
        std::function<void()> onClose;
        // Whether the form holds no input (the panel withholds its add/close toggle while it does).
        std::function<void(bool)> setEmpty;
        // Starts the probe of the entered URLs; the favorites' probes when none.
        std::function<void(const Uuid&, const std::vector<std::string>&, const std::optional<std::string>&,
                           bool manual)>
            probe;
    };

    static constexpr const char* kRemovedMessage = "This station is no longer in your favorites.";
    // The longest name the editor keeps, in UTF-8 bytes (the bound of names taken
    // in from outside); a longer one is cut between two characters and the sheet
    // says so.
    static constexpr const char* kNameCutMessage = "The name was too long: only its beginning is kept.";
    // Logos come from the web only: a local path or file address shows nothing, and says why.
    static constexpr const char* kLogoNotWebMessage = "Only web addresses (http:// or https://) are taken for the logo.";

    EditFavoriteSheetModel(Station station, bool isNew, Dependencies dependencies);
    ~EditFavoriteSheetModel();
    EditFavoriteSheetModel(const EditFavoriteSheetModel&) = delete;
    EditFavoriteSheetModel& operator=(const EditFavoriteSheetModel&) = delete;

    // The URL rows the editor starts with.
    static std::vector<std::string> initialStreamURLs(const Station& station);

    // --- Read-only parts ---
    // The stored copy, or the station the sheet was opened with; valid until the favorites change.
    const Station& resolvedStation() const;
    bool isCatalog() const;
    bool isNew() const { return isNew_; }
    std::string title() const { return isNew_ ? "Add Stream" : "Edit Stream"; }
    std::string rowLabel(std::size_t row) const;
    bool removeOffered() const;
    std::optional<FavoriteStationStream> matchingStream(std::size_t row) const;
    // The catalog block's details: the stream shown as chosen.
    std::optional<FavoriteStationStream> catalogStream() const;
    std::vector<std::string> enteredStreamURLs() const;
    bool isFormEmpty() const;
    bool canSave() const;
    // Set when a save could not store (the favorite was removed meanwhile).
    const std::optional<std::string>& errorText() const { return errorText_; }

    // Changes whenever a row's text, the number of rows or the stored copy changes
    // (what the rows show), and only then.
    std::uint64_t rowsRevision() const { return rowsRevision_; }

    // --- Fields ---
    const std::string& name() const { return name_; }
    // Whether the name last set (or seeded) was cut to kMaxNameBytes.
    bool nameWasCut() const { return nameCut_; }
    const std::vector<std::string>& streamURLs() const { return streamURLs_; }
    const std::string& faviconURL() const { return faviconURL_; }
    // Whether the logo field holds text that is not a web address.
    bool logoIsNotWeb() const;
    double bufferSeconds() const { return bufferSeconds_; }
    double warmupAttempts() const { return warmupAttempts_; }
    double warmupDelay() const { return warmupDelay_; }
    double volumePercent() const { return volumePercent_; }
    double warmupCooldown() const { return warmupCooldown_; }
    bool excludeFromHistory() const { return excludeFromHistory_; }
    bool autoShazam() const { return autoShazam_; }
    bool showsWarmupDetails() const { return warmupAttempts_ > 0; }

    void setName(std::string name);
    void setStreamURL(std::size_t row, std::string url);  // ignored outside the list
    void addStreamURL();
    void removeStreamURL(std::size_t row);
    void setFaviconURL(std::string url);
    void setBufferSeconds(double value);
    void setWarmupAttempts(double value);
    void setWarmupDelay(double value);
    void setVolumePercent(double value);  // heard at once while the station plays
    void setWarmupCooldown(double value);
    void setExcludeFromHistory(bool value);
    void setAutoShazam(bool value);

    // --- Value texts ---
    std::string volumeText() const;
    std::string bufferText() const;
    std::string attemptsText() const;
    std::string delayText() const;
    std::string cooldownText() const;

    // --- Actions ---
    // Stores, closes and starts the probe; false (and stays open) when nothing could be stored.
    bool save();
    void cancel();

    // Any field, the stored copy or the error changed.
    rt::Signal<> changed;

private:
    struct Connections;
    void edited(bool formField);
    void close();
    void endPreview();
    void previewVolume();
    const Station* stored() const;
    // The stored streams by each URL a row may match (first in stored order wins),
    // built once per change of the favorites: rows look up in constant time.
    const std::unordered_map<std::string, std::size_t>& streamIndex() const;

    Station station_;
    bool isNew_;
    Dependencies deps_;
    std::string name_;
    std::vector<std::string> streamURLs_;
    std::string faviconURL_;
    double bufferSeconds_ = 0;
    double warmupAttempts_ = 0;
    double warmupDelay_ = 1.0;
    double volumePercent_ = 100;
    double warmupCooldown_ = 0;
    bool excludeFromHistory_ = false;
    bool autoShazam_ = false;
    bool nameCut_ = false;
    bool previewing_ = false;
    bool closed_ = false;
    std::optional<std::string> errorText_;
    std::unique_ptr<Connections> connections_;
    std::uint64_t rowsRevision_ = 0;
    mutable std::optional<std::unordered_map<std::string, std::size_t>> streamIndex_;
    mutable std::optional<std::optional<FavoriteStationStream>> catalogStream_;
};

}  // namespace tavelo
