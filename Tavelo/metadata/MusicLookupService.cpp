/*
 * Finds the song behind a stream announcement by trying its possible readings one after another.
 * lookup() bounds the texts, asks the planner for the readings and stops at the first for which
 * lookupCandidate() returns a song; a confident find is recorded as the station's hint and steers
 * the next plan. Each candidate is cleaned into a search term, looked for in the cache, then on
 * iTunes, and on Apple Music when iTunes fails or has no acceptable track. Both searches share
 * accepts() as their final test. The cache is guarded by lock_, which is held only inside
 * cachedResult() and store(), not across a search.
 */
#include "Tavelo/metadata/MusicLookupService.h"

#include "Tavelo/model/BroadcastMetadataFilter.h"
#include "Tavelo/metadata/MetadataInterpretationPlanner.h"
#include "Tavelo/metadata/TextMatchNormalizer.h"
#include "Tavelo/model/HttpDefaults.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/text/Regex.h"
#include "Platform/text/Unicode.h"

#include <unicode/uloc.h>

#include <array>

#ifndef TAVELO_ITUNES_SEARCH_BASE
// A build may define its own base; the constructor uses this one only when Options gives none.
#define TAVELO_ITUNES_SEARCH_BASE "https://itunes.apple.com"
#endif
#ifndef TAVELO_APPLE_MUSIC_CATALOG_BASE
// Used when the settings hold no catalog endpoint or a blank one.
#define TAVELO_APPLE_MUSIC_CATALOG_BASE "https://api.music.apple.com"
#endif

namespace tavelo {

namespace {

constexpr std::size_t kMaxITunesAnswerBytes = 4 * 1024 * 1024;

std::optional<std::string> boundedText(std::optional<std::string> text) {
    if (text && text->size() > MusicLookupService::maxAnnouncementBytes)
        text = std::string(text::truncatedToBytes(*text, MusicLookupService::maxAnnouncementBytes));
    return text;
}

// Cleaning can leave nothing of a text; turning that into none lets lookupCandidate() test for
// presence alone.
std::optional<std::string> presentOrNone(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Only web addresses become links.
std::optional<std::string> webURL(std::string_view text) {
    const auto parsed = net::ParsedURL::parse(text);
    if (!parsed || !parsed->isHTTP() || parsed->host.empty()) return std::nullopt;
    // Rejects spaces and control characters anywhere in the address. The unsigned type matters:
    // with a signed char, bytes from 0x80 up would be negative and be rejected too.
    for (const unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    return std::string(text);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replacingAll(std::string text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

bool isBlank(const std::optional<std::string>& text) { return !text || text::isBlank(*text); }

// Credits of featured artists, each cut from where it starts to the end. A
// credit word must start a word ("Daft Punk" stays whole), and a bare "with"
// counts only inside brackets ("Stay With Me" keeps its title).
const std::array<text::Regex, 4>& featuredArtistExpressions() {
    // Built on the first call and reused. An opening bracket is cut along with its credit, so
    // "Song (feat. X)" leaves "Song". White space must follow the credit word.
    static const std::array<text::Regex, 4> expressions = {
        text::Regex(R"(\s*(?:[\(\[]\s*|\b)feat\.?\s.*$)", {.caseInsensitive = true}),
        text::Regex(R"(\s*(?:[\(\[]\s*|\b)featuring\s.*$)", {.caseInsensitive = true}),
        text::Regex(R"(\s*(?:[\(\[]\s*|\b)ft\.?\s.*$)", {.caseInsensitive = true}),
        text::Regex(R"(\s*[\(\[]\s*with\s.*$)", {.caseInsensitive = true}),
    };
    return expressions;
}

// Handed to MusicCatalog as a function rather than as a finished configuration. Token and endpoint
// are trimmed, and the region code is lower-cased for the storefront: "US" becomes "us".
musiccatalog::Configuration catalogConfigurationFromSettings() {
    auto& settings = foundation::SettingsStore::standard();
    musiccatalog::Configuration config;
    config.developerToken = std::string(text::trimmed(settings.string(MusicLookupService::developerTokenKey).value_or("")));
    const auto endpoint = settings.string(MusicLookupService::catalogEndpointKey);
    config.endpoint = endpoint && !text::trimmed(*endpoint).empty() ? std::string(text::trimmed(*endpoint))
                                                                    : std::string(TAVELO_APPLE_MUSIC_CATALOG_BASE);
    config.storefront = text::lowercased(MusicLookupService::localeRegionCode());
    config.userAgent = userAgent();
    return config;
}

}  // namespace

MusicLookupService::MusicLookupService() : MusicLookupService(Options{}) {}

// The catalog's initializer reads session_, so session_ has to be declared before appleMusic_ in
// the class. A session passed in Options is kept as a plain pointer and must outlive the service.
// Trailing slashes are removed from the search base because iTunesSearchURL() adds its own.
MusicLookupService::MusicLookupService(Options options)
    : cacheDuration_(std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(options.cacheDuration))),
      stationHints_(options.stationHints ? std::move(options.stationHints) : StationInterpretationHintStore::shared()),
      session_(options.session ? options.session : &sharedSession()),
      iTunesSearchBase_(options.iTunesSearchBase.empty() ? std::string(TAVELO_ITUNES_SEARCH_BASE)
                                                         : std::move(options.iTunesSearchBase)),
      countryCode_(std::move(options.countryCode)),
      appleMusic_(options.appleMusic ? std::move(options.appleMusic)
                                     : std::make_shared<musiccatalog::MusicCatalog>(
                                           *session_, catalogConfigurationFromSettings)) {
    while (!iTunesSearchBase_.empty() && iTunesSearchBase_.back() == '/') iTunesSearchBase_.pop_back();
}

std::string MusicLookupService::localeRegionCode() {
    char country[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getCountry(uloc_getDefault(), country, ULOC_COUNTRY_CAPACITY, &status);
    // A locale without a region, such as plain "en", has length 0 and falls back to "US".
    if (U_FAILURE(status) || length <= 0) return "US";
    // Built from the length because ICU may fill the buffer without a terminator and report only a
    // warning.
    return std::string(country, static_cast<std::size_t>(length));
}

// A missing text stays none, but one that is nothing but a credit, such as "feat. X", comes back
// present and empty. accepts() treats those two cases differently for titles.
std::optional<std::string> MusicLookupService::strippingFeaturedArtists(std::optional<std::string_view> input) {
    if (!input) return std::nullopt;
    std::string text(text::truncatedToBytes(*input, maxMatchedTextBytes));
    // Every credit holds "ft" (feat, featuring, ft) or "with"; most texts hold neither.
    std::string folded = text;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A cheap test that spares most texts the four regular expressions. A new credit word in the
    // expressions needs its letters here as well, or it would not be reached.
    const bool mayHoldCredit =
        folded.find("ft") != std::string::npos || folded.find("feat") != std::string::npos ||
        folded.find("with") != std::string::npos;
    if (mayHoldCredit) {
        // Each expression works on what the one before left: "Song (with A) feat. B" first loses
        // "feat. B", then "(with A)", and ends as "Song".
        for (const auto& expression : featuredArtistExpressions()) text = expression.replacingAll(text, "");
    }
    return std::string(text::trimmedSpacesAndTabs(text));
}

std::string MusicLookupService::iTunesSearchURL(std::string_view term) const {
    std::string country = countryCode_ ? countryCode_() : localeRegionCode();
    // The country callback may also return an empty text.
    if (country.empty()) country = "US";
    // Encoding keeps an ampersand in a name, as in "Simon & Garfunkel", from starting a new query
    // parameter.
    return iTunesSearchBase_ + "/search?term=" + musiccatalog::percentEncodedQueryValue(term) +
           "&media=music&entity=song&country=" + musiccatalog::percentEncodedQueryValue(country) + "&limit=25";
}

std::optional<MusicLookupResult> MusicLookupService::cachedResult(const std::string& key) {
    const rt::Duration now = rt::mainQueue().clock().continuousNow();
    std::lock_guard lock(lock_);
    // Sweeps out every expired entry before the search, so whatever is found below is still fresh.
    // An entry aged exactly cacheDuration_ counts as expired.
    std::erase_if(cache_, [&](const auto& item) { return now - item.second.timestamp >= cacheDuration_; });
    const auto it = cache_.find(key);
    if (it == cache_.end()) return std::nullopt;
    return it->second.result;
}

void MusicLookupService::store(const std::string& key, const MusicLookupResult& result) {
    const rt::Duration now = rt::mainQueue().clock().continuousNow();
    std::lock_guard lock(lock_);
    // Storing under a known key replaces the result and restarts its lifetime.
    cache_[key] = CacheEntry{result, now};
}

// Decides whether a track fits what was announced. Each text that was announced has to match: with
// artist and title given, a matching artist with a different title is refused. With only one of
// them, that one decides.
bool MusicLookupService::accepts(const std::optional<std::string>& artist,
                                 const std::optional<std::string>& cleanedTitle, bool artistOK, bool titleOK) {
    if (!artist && !cleanedTitle) return false;
    const bool artistBlank = isBlank(artist);
    if (!cleanedTitle) return !artistBlank && artistOK;
    if (artistBlank) return !isBlank(cleanedTitle) && titleOK;
    // A title that is present but blank, for instance because it held only a credit, does not
    // count against a matching artist.
    return artistOK && (titleOK || isBlank(cleanedTitle));
}

// The texts are taken by value so that they stay alive in the coroutine while it is suspended.
// Without a station, no hint is read or recorded and the planner gets no station name.
rt::Async<std::optional<MusicLookupResult>> MusicLookupService::lookup(
    std::optional<std::string> artist, std::optional<std::string> title,
    std::optional<MusicLookupStationContext> station) {
    artist = boundedText(std::move(artist));
    title = boundedText(std::move(title));
    std::optional<Uuid> stationID;
    std::optional<std::string> stationName;
    if (station) {
        stationID = station->id;
        stationName = boundedText(station->name);
    }
    std::optional<MetadataInterpretation::Kind> hint;
    if (stationID) hint = stationHints_->hint(*stationID);
    std::optional<std::string_view> stationNameView;
    if (stationName) stationNameView = *stationName;
    // These views point into the local strings above, which must not change before plan() has
    // returned; the candidates own their texts.
    std::optional<std::string_view> artistView, titleView;
    if (artist) artistView = *artist;
    if (title) titleView = *title;
    const auto candidates = MetadataInterpretationPlanner::plan(artistView, titleView, stationNameView, hint);

    for (const auto& candidate : candidates) {
        // One candidate at a time, since order is preference: later readings cost no request once
        // an earlier one has found a song.
        const auto song = co_await lookupCandidate(candidate.artist, candidate.title);
        if (!song) continue;
        // Only a result in which both artist and title matched may teach the station a reading.
        // The 0.75 equals MetadataHandler::confidentThreshold, so the 0.6 that searchAppleMusic()
        // gives a partial match does not qualify.
        if (stationID && song->confidence >= 0.75 && song->displayArtist && song->displayTitle)
            stationHints_->record(candidate.kind, *stationID);
        co_return song;
    }
    co_return std::nullopt;
}

rt::Async<std::optional<MusicLookupResult>> MusicLookupService::lookupCandidate(std::optional<std::string> artist,
                                                                                std::optional<std::string> title) {
    std::optional<std::string> a, t;
    // The cleaned copies serve the filters and the search term only. The searches below receive
    // the candidate's own texts and clean them again for matching.
    if (auto stripped = strippingFeaturedArtists(artist)) a = presentOrNone(TextMatchNormalizer::normalize(*stripped));
    if (auto stripped = strippingFeaturedArtists(title)) t = presentOrNone(TextMatchNormalizer::normalize(*stripped));
    std::optional<std::string_view> av, tv;
    if (a) av = *a;
    if (t) tv = *t;
    if (BroadcastMetadataFilter::isStationNameEcho(av, tv) || BroadcastMetadataFilter::isProgrammeAnnouncement(av, tv))
        co_return std::nullopt;
    // Comes after the filters, so they still see the whole title. Replacing t invalidates tv,
    // which must not be used from here on.
    if (t) t = TextMatchNormalizer::strippingTrailingDescriptors(*t).base;

    std::string term;
    if (a) term = *a;
    if (t) term += (term.empty() ? "" : " ") + *t;
    if (term.empty() || TextMatchNormalizer::isJunkText(term)) co_return std::nullopt;

    // Artist and title are joined in the key, so "Adele" with "Hello" and the unsplit "Adele
    // Hello" share one entry when they clean to the same term. Lower-casing lets announcements
    // that differ only in case share it too.
    const std::string key = text::lowercased(term);
    if (auto cached = cachedResult(key)) co_return cached;

    const ITunesOutcome outcome = co_await searchITunes(term, artist, title);
    if (outcome.kind == ITunesOutcomeKind::match) {
        // Only songs that were found are stored, so a failed or empty search is made again next
        // time.
        store(key, *outcome.result);
        co_return outcome.result;
    }
    // Several tracks fit about equally well, and the candidate is given up without asking Apple
    // Music. The outcomes failed and none both go on to the fallback.
    if (outcome.kind == ITunesOutcomeKind::ambiguous) co_return std::nullopt;
    const auto fallback = co_await searchAppleMusic(term, artist, title);
    if (fallback) store(key, *fallback);
    co_return fallback;
}

rt::Async<MusicLookupService::ITunesOutcome> MusicLookupService::searchITunes(std::string term,
                                                                               std::optional<std::string> artist,
                                                                               std::optional<std::string> title) {
    net::Request request = sharedSessionRequest(iTunesSearchURL(term));
    request.totalTimeout = std::chrono::seconds(20);
    request.idleTimeout = std::chrono::seconds(15);
    request.maxBodyBytes = kMaxITunesAnswerBytes;
    const net::FetchResult fetched = co_await session_->fetchAsync(std::move(request));
    if (!fetched.ok()) co_return ITunesOutcome{ITunesOutcomeKind::failed};
    const auto tracks = decodeITunesResponse(fetched.body);
    // An answer that cannot be decoded counts as a failed request, not as an empty list.
    if (!tracks) co_return ITunesOutcome{ITunesOutcomeKind::failed};

    const auto a = strippingFeaturedArtists(artist);
    const auto t = strippingFeaturedArtists(title);
    std::optional<std::string> cleanedTitle;
    if (t) cleanedTitle = TextMatchNormalizer::strippingTrailingDescriptors(*t).base;
    std::optional<std::string_view> av, tv, cv;
    if (a) av = *a;
    if (t) tv = *t;
    if (cleanedTitle) cv = *cleanedTitle;

    // Scoring sees the title with its trailing descriptors, while the match test further down uses
    // the title without them.
    const auto best = TrackScoring::bestMatch(*tracks, av, tv);
    if (best.outcome == TrackScoring::Outcome::ambiguous) co_return ITunesOutcome{ITunesOutcomeKind::ambiguous};
    if (best.outcome == TrackScoring::Outcome::none) co_return ITunesOutcome{ITunesOutcomeKind::none};

    // Read only after ambiguous and none have been ruled out.
    const ITunesTrack& track = best.best->track;
    const auto trackArtist = strippingFeaturedArtists(track.artistName);
    const bool artistOK = matcher_.isMatch(trackArtist.value_or(""), av);
    // The track's title loses its descriptors and credits as the announced one did, so extra words
    // on one side alone do not spoil the match.
    const auto trackTitle =
        strippingFeaturedArtists(TextMatchNormalizer::strippingTrailingDescriptors(track.trackName).base);
    const bool titleOK = matcher_.isMatch(trackTitle.value_or(""), cv);
    // Having the best score is not enough; the track must also match the announced texts.
    if (!accepts(a, cleanedTitle, artistOK, titleOK)) co_return ITunesOutcome{ITunesOutcomeKind::none};

    MusicLookupResult result;
    result.trackName = track.trackName;
    result.artistName = track.artistName;
    // The size is part of the artwork address, so 100x100 is exchanged for 1000x1000. An address
    // without that text is kept as it is.
    result.artworkURL = webURL(replacingAll(track.artworkUrl100, "100x100", "1000x1000"));
    result.appleMusicURL = webURL(track.trackViewUrl);
    // A display text is set only for the side that matched, whereas trackName and artistName are
    // filled either way. lookup() reads two display texts as a full match.
    if (artistOK) result.displayArtist = track.artistName;
    if (titleOK) result.displayTitle = track.trackName;
    result.confidence = std::clamp(best.best->score, 0.0, 1.0);
    co_return ITunesOutcome{ITunesOutcomeKind::match, std::move(result)};
}

rt::Async<std::optional<MusicLookupResult>> MusicLookupService::searchAppleMusic(std::string term,
                                                                                 std::optional<std::string> artist,
                                                                                 std::optional<std::string> title) {
    // Without authorization the fallback ends here, before any catalog request.
    if (appleMusic_->authorization() != musiccatalog::Authorization::authorized) co_return std::nullopt;
    const auto songs = co_await appleMusic_->searchSongs(term, 25);
    if (!songs) co_return std::nullopt;

    const auto a = strippingFeaturedArtists(artist);
    const auto t = strippingFeaturedArtists(title);
    std::optional<std::string> cleanedTitle;
    if (t) cleanedTitle = TextMatchNormalizer::strippingTrailingDescriptors(*t).base;
    std::optional<std::string_view> av, cv;
    if (a) av = *a;
    if (cleanedTitle) cv = *cleanedTitle;

    // Takes the first acceptable song in the order of the answer; unlike the iTunes search,
    // nothing is scored or found ambiguous.
    for (const auto& song : *songs) {
        const bool artistOK = matcher_.isMatch(song.artistName, av);
        const bool titleOK = matcher_.isMatch(TextMatchNormalizer::strippingTrailingDescriptors(song.title).base, cv);
        if (!accepts(a, cleanedTitle, artistOK, titleOK)) continue;
        MusicLookupResult result;
        result.trackName = song.title;
        result.artistName = song.artistName;
        if (auto art = song.artworkURL(1000, 1000)) result.artworkURL = webURL(*art);
        if (song.url) result.appleMusicURL = webURL(*song.url);
        if (artistOK) result.displayArtist = song.artistName;
        if (titleOK) result.displayTitle = song.title;
        // There is no score to pass on, so the confidence is fixed: 1.0 when both sides match, 0.6
        // when accepts() let the song through on one of them.
        result.confidence = artistOK && titleOK ? 1.0 : 0.6;
        co_return result;
    }
    co_return std::nullopt;
}

}  // namespace tavelo
