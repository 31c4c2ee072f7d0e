#pragma once

#include "Tavelo/metadata/ITunesTrack.h"
#include "Tavelo/metadata/LevenshteinMatcher.h"
#include "Tavelo/metadata/StationInterpretationHintStore.h"
#include "Tavelo/metadata/TrackScoring.h"
#include "Tavelo/model/MusicLookupServiceProtocol.h"

#include "Platform/musiccatalog/MusicCatalog.h"
#include "Platform/net/HttpClient.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavelo {

// Turns a stream's artist and title into a canonical song: the readings of the
// interpretation planner are tried in order against the iTunes Search API,
// with the Apple Music catalog as the fallback. Songs found are kept for
// `cacheDuration`; the kind of reading that worked is remembered per station.
// Main thread; never fails (nothing found is an absent result).
class MusicLookupService final : public MusicLookupServiceProtocol {
public:
    // Settings of the Apple Music fallback (user defaults).
    static constexpr const char* developerTokenKey = "appleMusicDeveloperToken";
    static constexpr const char* catalogEndpointKey = "appleMusicCatalogEndpoint";
    // Stream texts are read only up to this many bytes.
    static constexpr std::size_t maxAnnouncementBytes = 300;

    struct Options {
        net::HttpClient* session = nullptr;  // the shared session when none
        std::string iTunesSearchBase;        // the build's iTunes host when empty
        // The region sent as "country"; the locale's region (else "US") when empty.
        std::function<std::string()> countryCode;
        std::shared_ptr<StationInterpretationHintStore> stationHints;  // the shared store when none
        std::shared_ptr<musiccatalog::MusicCatalog> appleMusic;      // over the settings when none
        double cacheDuration = 300;                                    // seconds
    };

    enum class ITunesOutcomeKind { match, ambiguous, none, failed };
    struct ITunesOutcome {
        ITunesOutcomeKind kind = ITunesOutcomeKind::none;
        std::optional<MusicLookupResult> result{};  // with match only
    };

    MusicLookupService();
    explicit MusicLookupService(Options options);

    rt::Async<std::optional<MusicLookupResult>> lookup(std::optional<std::string> artist,
                                                       std::optional<std::string> title,
                                                       std::optional<MusicLookupStationContext> station) override;

    rt::Async<std::optional<MusicLookupResult>> lookupCandidate(std::optional<std::string> artist,
                                                                std::optional<std::string> title);
    // Drops expired entries first.
    std::optional<MusicLookupResult> cachedResult(const std::string& key);
    rt::Async<ITunesOutcome> searchITunes(std::string term, std::optional<std::string> artist,
                                          std::optional<std::string> title);
    rt::Async<std::optional<MusicLookupResult>> searchAppleMusic(std::string term, std::optional<std::string> artist,
                                                                 std::optional<std::string> title);
    // The iTunes request address for a term.
    std::string iTunesSearchURL(std::string_view term) const;

    static std::optional<std::string> strippingFeaturedArtists(std::optional<std::string_view> text);
    static TrackScoring::BestMatchOutcome bestMatch(const std::vector<ITunesTrack>& tracks,
                                                    std::optional<std::string_view> artist,
                                                    std::optional<std::string_view> title) {
        return TrackScoring::bestMatch(tracks, artist, title);
    }
    // The region of the user's locale, "US" when it names none.
    static std::string localeRegionCode();

    const StringMatcherProtocol& matcher() const { return matcher_; }
    const std::shared_ptr<StationInterpretationHintStore>& stationHints() const { return stationHints_; }

private:
    struct CacheEntry {
        std::optional<MusicLookupResult> result;
        rt::Duration timestamp;  // continuous clock
    };
    // Whether a found song is accepted for what was searched.
    static bool accepts(const std::optional<std::string>& artist, const std::optional<std::string>& cleanedTitle,
                        bool artistOK, bool titleOK);
    void store(const std::string& key, const MusicLookupResult& result);

    LevenshteinMatcher matcher_{0.5};
    rt::Duration cacheDuration_;
    std::mutex lock_;
    std::map<std::string, CacheEntry> cache_;
    std::shared_ptr<StationInterpretationHintStore> stationHints_;
    net::HttpClient* session_;
    std::string iTunesSearchBase_;
    std::function<std::string()> countryCode_;
    std::shared_ptr<musiccatalog::MusicCatalog> appleMusic_;
};

}  // namespace tavelo
