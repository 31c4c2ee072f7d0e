/*
 * Holds the form's input apart from the stored favorite and merges the two on saving. The
 * constructor seeds the fields from the station passed in, the setters drop changes that alter
 * nothing and announce the rest, and save() starts from the stored copy so that values the form
 * does not edit survive. Lookups of stored streams go through two lazily filled caches, which a
 * change of the favorites empties. The volume alone reaches the player before saving, as a preview
 * that closing or destruction takes back.
 */
#include "Tavelo/favorites/EditFavoriteSheetModel.h"

#include "Platform/net/ParsedURL.h"
#include "Platform/text/LocalizedComparator.h"
#include "Platform/text/Unicode.h"
#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/favorites/ManualStationStreamBuilder.h"
#include "Tavelo/model/StringHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace tavelo {

struct EditFavoriteSheetModel::Connections {
    rt::Connection favorites;
};

namespace {

// A slider value truncated toward zero; values a whole number cannot hold are
// pinned to its range (NaN reads as 0).
std::int64_t wholeNumber(double value) {
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    // 9.2e18 lies just under the 64-bit limit of about 9.223e18, so the cast below meets only
    // values that fit; casting a double outside the range is undefined.
    if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (t <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

std::string spacesTrimmed(const std::string& text) { return std::string(text::trimmedWhitespace(text)); }

// The name within the bound every name keeps; true when it had to be cut.
bool boundName(std::string& name) {
    if (!isOverlongName(name)) return false;
    name = boundedName(name);
    return true;
}

}  // namespace

StreamDetailsLine streamDetailsLine(const FavoriteStationStream& stream) {
    StreamDetailsLine line;
    // Compared with a filled optional, an absent source is simply unequal. The same holds for
    // playable below: unset gives no warning, just as true does.
    line.userSource = stream.source == std::optional<std::string>("user");
    line.detailText = stream.detailText();
    line.redirected = stream.isRedirected();
    line.warning = stream.playable == std::optional<bool>(false);
    return line;
}

std::vector<std::string> EditFavoriteSheetModel::initialStreamURLs(const Station& station) {
    std::vector<std::string> urls;
    // A catalog station offers only the user's own streams as rows, so the list may start empty.
    if (station.fromCatalog == std::optional<bool>(true)) {
        for (const auto& s : station.userStreams()) urls.push_back(s.streamURL);
        return urls;
    }
    std::vector<FavoriteStationStream> streams =
        station.catalogStreams.value_or(std::vector<FavoriteStationStream>{});
    // Rank decides first and the URL breaks ties. The sort is stable, so streams equal in both
    // keep their stored order.
    std::stable_sort(streams.begin(), streams.end(), [](const FavoriteStationStream& a, const FavoriteStationStream& b) {
        if (a.streamRank != b.streamRank) return a.streamRank < b.streamRank;
        return text::localizedStandardCompare(a.streamURL, b.streamURL) < 0;
    });
    for (const auto& s : streams) urls.push_back(s.streamURL);
    // A station without streams still gets a row for its main URL, in keeping with the minimum of
    // one row in removeStreamURL().
    if (urls.empty()) urls.push_back(station.streamURL);
    return urls;
}

EditFavoriteSheetModel::EditFavoriteSheetModel(Station station, bool isNew, Dependencies dependencies)
    : station_(std::move(station)), isNew_(isNew), deps_(std::move(dependencies)),
      connections_(std::make_unique<Connections>()) {
    name_ = station_.name;
    nameCut_ = boundName(name_);
    streamURLs_ = initialStreamURLs(station_);
    faviconURL_ = station_.favicon.value_or("");
    bufferSeconds_ = double(station_.wifiBuffer.value_or(0));
    warmupAttempts_ = double(station_.warmupAttempts.value_or(0));
    warmupDelay_ = station_.warmupDelaySeconds.value_or(1.0);
    // Rounding undoes the error of the stored fraction: 0.29 * 100 gives 28.999999999999996, which
    // wholeNumber() would cut to 28. No offset means full volume.
    volumePercent_ = station_.volumeOffset ? std::round(*station_.volumeOffset * 100.0) : 100.0;
    warmupCooldown_ = double(station_.warmupCooldownMinutes.value_or(0));
    excludeFromHistory_ = station_.excludeFromHistory == std::optional<bool>(true);
    autoShazam_ = station_.autoShazam == std::optional<bool>(true);
    if (deps_.favorites) {
        connections_->favorites = deps_.favorites->changed.connect([this](std::string_view property) {
            if (property != "favorites") return;
            // Both caches derive from the stored station, and the index holds positions in its
            // stream list. They must be emptied before the signal below, or listeners that read
            // the rows again would get old streams.
            streamIndex_.reset();
            catalogStream_.reset();
            ++rowsRevision_;
            changed.emit();
        });
    }
    // The setters report emptiness only on an edit, so the starting state is reported here.
    if (deps_.setEmpty) deps_.setEmpty(isFormEmpty());
}

// Covers a sheet destroyed without save() or cancel(): the player loses the preview, but onClose
// is not called.
EditFavoriteSheetModel::~EditFavoriteSheetModel() { endPreview(); }

// Points into the favorites' own list, so the result must not be kept across a change of it. Null
// when there are no favorites or none has this id, as for a station not yet added.
const Station* EditFavoriteSheetModel::stored() const {
    if (!deps_.favorites) return nullptr;
    for (const auto& s : deps_.favorites->list()) {
        if (s.id == station_.id) return &s;
    }
    return nullptr;
}

const Station& EditFavoriteSheetModel::resolvedStation() const {
    const Station* s = stored();
    return s ? *s : station_;
}

bool EditFavoriteSheetModel::isCatalog() const { return resolvedStation().fromCatalog == std::optional<bool>(true); }

const std::unordered_map<std::string, std::size_t>& EditFavoriteSheetModel::streamIndex() const {
    if (streamIndex_) return *streamIndex_;
    // The empty map is put in place first, so a station without streams is cached too and not
    // looked up again for each row.
    streamIndex_.emplace();
    const Station& resolved = resolvedStation();
    if (!resolved.catalogStreams) return *streamIndex_;
    const auto& streams = *resolved.catalogStreams;
    streamIndex_->reserve(streams.size() * 2);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        // emplace keeps an earlier stream's entry.
        streamIndex_->emplace(streams[i].streamURL, i);
        if (const auto& playable = streams[i].playableStreamURL) {
            // Rows are looked up trimmed, so the playable URL is also entered trimmed. If stream 0
            // has URL A and playable URL B, and stream 1 has URL B, a row with B finds stream 0.
            std::string trimmed = trimmedString(*playable);
            if (!trimmed.empty()) streamIndex_->emplace(std::move(trimmed), i);
            streamIndex_->emplace(*playable, i);
        }
    }
    return *streamIndex_;
}

std::string EditFavoriteSheetModel::rowLabel(std::size_t row) const {
    return row == 0 || isCatalog() ? "Stream URL" : "Alternative Stream URL";
}

bool EditFavoriteSheetModel::removeOffered() const { return streamURLs_.size() > (isCatalog() ? 0u : 1u); }

std::optional<FavoriteStationStream> EditFavoriteSheetModel::matchingStream(std::size_t row) const {
    if (row >= streamURLs_.size()) return std::nullopt;
    const std::string entry = trimmedString(streamURLs_[row]);
    if (entry.empty()) return std::nullopt;
    const auto& index = streamIndex();
    const auto found = index.find(entry);
    if (found == index.end()) return std::nullopt;
    // An entry can be found only if the stored station had streams when the index was built, and
    // the index is dropped when the favorites change, so both the optional and the position hold
    // here.
    return (*resolvedStation().catalogStreams)[found->second];
}

std::optional<FavoriteStationStream> EditFavoriteSheetModel::catalogStream() const {
    // The outer optional says whether the lookup was done, the inner one whether it found a
    // stream; a result of none is therefore cached as well.
    if (!catalogStream_) catalogStream_ = resolvedStation().selectedStreamIgnoringPlayability();
    return *catalogStream_;
}

std::vector<std::string> EditFavoriteSheetModel::enteredStreamURLs() const {
    std::vector<std::string> out;
    for (const auto& u : streamURLs_) {
        std::string t = trimmedString(u);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

bool EditFavoriteSheetModel::isFormEmpty() const {
    return spacesTrimmed(name_).empty() && enteredStreamURLs().empty() && spacesTrimmed(faviconURL_).empty();
}

bool EditFavoriteSheetModel::logoIsNotWeb() const {
    const std::string logo = spacesTrimmed(faviconURL_);
    return !logo.empty() && !net::isWebURL(logo);
}

bool EditFavoriteSheetModel::canSave() const {
    const bool noBlankRow = std::none_of(streamURLs_.begin(), streamURLs_.end(),
                                         [](const std::string& u) { return trimmedString(u).empty(); });
    // A catalog station may be saved with no rows at all, but not with a blank one. Its name is
    // not checked because save() does not take it from the form.
    if (isCatalog()) return noBlankRow;
    if (spacesTrimmed(name_).empty()) return false;
    // The blank-row test is also true for an empty list, so a manual station needs the second test
    // to have at least one URL.
    return noBlankRow && !enteredStreamURLs().empty();
}

// Pass true for the name, URLs and logo, the fields isFormEmpty() reads; sliders and switches
// cannot change its answer.
void EditFavoriteSheetModel::edited(bool formField) {
    if (formField && deps_.setEmpty) deps_.setEmpty(isFormEmpty());
    changed.emit();
}

void EditFavoriteSheetModel::setName(std::string name) {
    const bool cut = boundName(name);
    // The flag is compared too: adding a letter to a name already at the bound cuts it back to the
    // same text, yet the view must learn that it was cut.
    if (name == name_ && cut == nameCut_) return;
    nameCut_ = cut;
    name_ = std::move(name);
    edited(true);
}

void EditFavoriteSheetModel::setStreamURL(std::size_t row, std::string url) {
    if (row >= streamURLs_.size() || streamURLs_[row] == url) return;
    streamURLs_[row] = std::move(url);
    ++rowsRevision_;
    edited(true);
}

void EditFavoriteSheetModel::addStreamURL() {
    // The new row is blank, so canSave() is false until it is filled or removed.
    streamURLs_.emplace_back();
    ++rowsRevision_;
    edited(true);
}

void EditFavoriteSheetModel::removeStreamURL(std::size_t row) {
    const std::size_t minimum = isCatalog() ? 0 : 1;
    if (row >= streamURLs_.size() || streamURLs_.size() <= minimum) return;
    streamURLs_.erase(streamURLs_.begin() + std::ptrdiff_t(row));
    ++rowsRevision_;
    edited(true);
}

void EditFavoriteSheetModel::setFaviconURL(std::string url) {
    if (url == faviconURL_) return;
    faviconURL_ = std::move(url);
    edited(true);
}

namespace {
double clampTo(double value, double low, double high) {
    // NaN is replaced before the setters compare, since it never equals itself and would count as
    // a change each time.
    if (std::isnan(value)) return low;
    return std::clamp(value, low, high);
}
}  // namespace

void EditFavoriteSheetModel::setBufferSeconds(double value) {
    value = clampTo(value, 0, 30);
    if (value == bufferSeconds_) return;
    bufferSeconds_ = value;
    edited(false);
}

void EditFavoriteSheetModel::setWarmupAttempts(double value) {
    value = clampTo(value, 0, 20);
    if (value == warmupAttempts_) return;
    warmupAttempts_ = value;
    edited(false);
}

void EditFavoriteSheetModel::setWarmupDelay(double value) {
    value = clampTo(value, 0.2, 10);
    if (value == warmupDelay_) return;
    warmupDelay_ = value;
    edited(false);
}

// The field keeps fractions, while the preview, the text and save() all truncate: 72.9 is heard,
// shown and stored as 72.
void EditFavoriteSheetModel::setVolumePercent(double value) {
    value = clampTo(value, 0, 100);
    if (value == volumePercent_) return;
    volumePercent_ = value;
    previewVolume();
    edited(false);
}

void EditFavoriteSheetModel::setWarmupCooldown(double value) {
    value = clampTo(value, 0, 30);
    if (value == warmupCooldown_) return;
    warmupCooldown_ = value;
    edited(false);
}

void EditFavoriteSheetModel::setExcludeFromHistory(bool value) {
    if (value == excludeFromHistory_) return;
    excludeFromHistory_ = value;
    edited(false);
}

void EditFavoriteSheetModel::setAutoShazam(bool value) {
    if (value == autoShazam_) return;
    autoShazam_ = value;
    edited(false);
}

void EditFavoriteSheetModel::previewVolume() {
    // Heard only while the edited station is the player's; the engine keeps the
    // value for the live gain alone and stores nothing.
    const auto current = deps_.currentStation ? deps_.currentStation() : std::nullopt;
    if (!current || current->id != station_.id) return;
    auto audio = deps_.audio ? deps_.audio() : nullptr;
    if (!audio) return;
    audio->previewVolumeOffset(double(wholeNumber(volumePercent_)) / 100.0);
    // Set only once the engine has been given a value, so endPreview() has something to take back.
    previewing_ = true;
}

std::string EditFavoriteSheetModel::volumeText() const { return std::to_string(wholeNumber(volumePercent_)) + "%"; }

std::string EditFavoriteSheetModel::bufferText() const {
    const auto n = wholeNumber(bufferSeconds_);
    return n == 0 ? "Auto" : std::to_string(n) + "s";
}

std::string EditFavoriteSheetModel::attemptsText() const {
    const auto n = wholeNumber(warmupAttempts_);
    return n == 0 ? "Off" : std::to_string(n) + "×";
}

std::string EditFavoriteSheetModel::delayText() const {
    char buffer[64];
    // Only the text is rounded: a delay of 1.26 shows as 1.3s but is saved as 1.26.
    std::snprintf(buffer, sizeof buffer, "%.1fs", warmupDelay_);
    return buffer;
}

std::string EditFavoriteSheetModel::cooldownText() const {
    const auto n = wholeNumber(warmupCooldown_);
    return n == 0 ? "Off" : std::to_string(n) + " min";
}

bool EditFavoriteSheetModel::save() {
    // The closed check keeps a second call from adding or replacing the station again.
    if (closed_ || !canSave() || !deps_.favorites) return false;
    const Station* stored = this->stored();
    if (!isNew_ && !stored) {
        // Replacing would find nothing: say so and keep the input.
        errorText_ = kRemovedMessage;
        changed.emit();
        return false;
    }
    const Station& resolved = stored ? *stored : station_;
    // Working on a full copy of the stored station carries over what the form does not show,
    // including changes made since the sheet opened.
    Station updated = resolved;
    const std::vector<std::string> entered = enteredStreamURLs();
    if (resolved.fromCatalog == std::optional<bool>(true)) {
        // For a catalog station only the user's URLs are merged in; the name, main URL and logo
        // stay as stored.
        updated.catalogStreams = FavoritesStationChangeCoordinator::applyUserStreamURLs(entered, resolved);
    } else {
        updated.name = spacesTrimmed(name_);
        updated.streamURL = entered.empty() ? std::string() : entered.front();
        const auto previous = resolved.selectedStream();
        // Read before the streams are rebuilt: the new list starts without the old selection
        // flags, so the earlier choice is passed to selectedURL() to find its place among the
        // cleaned URLs.
        const std::string previousSelection = previous ? previous->id() : resolved.effectiveStreamURL();
        const auto cleaned = ManualStationStreamBuilder::normalizedURLs(entered);
        if (cleaned.empty()) {
            updated.catalogStreams.reset();
        } else {
            const auto selected = ManualStationStreamBuilder::selectedURL(cleaned, previousSelection, true);
            std::vector<FavoriteStationStream> streams;
            for (std::size_t i = 0; i < cleaned.size(); ++i) {
                FavoriteStationStream s;
                s.streamURL = cleaned[i];
                // Ranks follow the row order, so initialStreamURLs() shows the same order when the
                // station is next opened. The first row is the primary stream.
                s.streamRank = std::int64_t(i);
                s.isPrimary = i == 0;
                s.isSelected = selected && *selected == cleaned[i];
                s.source = "manual";
                streams.push_back(std::move(s));
            }
            updated.catalogStreams = std::move(streams);
        }
        const std::string logo = spacesTrimmed(faviconURL_);
        updated.favicon = logo.empty() ? std::nullopt : std::optional<std::string>(logo);
    }
    const auto buffer = wholeNumber(bufferSeconds_);
    // Zero is stored as no value, which the constructor reads back as 0.
    updated.wifiBuffer = buffer == 0 ? std::nullopt : std::optional<std::int64_t>(buffer);
    const auto attempts = wholeNumber(warmupAttempts_);
    // Without attempts the delay and cooldown are dropped as well, so the next edit starts again
    // from a delay of 1.0 and a cooldown of 0.
    if (attempts == 0) {
        updated.warmupAttempts.reset();
        updated.warmupDelaySeconds.reset();
        updated.warmupCooldownMinutes.reset();
    } else {
        updated.warmupAttempts = attempts;
        updated.warmupDelaySeconds = warmupDelay_;
        const auto cooldown = wholeNumber(warmupCooldown_);
        updated.warmupCooldownMinutes = cooldown == 0 ? std::nullopt : std::optional<std::int64_t>(cooldown);
    }
    const auto volume = wholeNumber(volumePercent_);
    // Full volume is stored as no offset and anything lower as a fraction, so 35 becomes 0.35 and
    // 0 stays a real offset of 0.0.
    updated.volumeOffset =
        volume >= 100 ? std::nullopt : std::optional<double>(double(std::max<std::int64_t>(volume, 0)) / 100.0);
    updated.excludeFromHistory = excludeFromHistory_ ? std::optional<bool>(true) : std::nullopt;
    updated.autoShazam = autoShazam_ ? std::optional<bool>(true) : std::nullopt;

    auto favorites = deps_.favorites;
    // The reference resolved may point into the list changed here, so the code from here on reads
    // only the copy.
    if (isNew_) {
        favorites->addFavorite(updated, false);
    } else {
        favorites->replaceFavorite(updated);
    }
    errorText_.reset();
    close();

    const auto selected = updated.selectedStream();
    // The probe receives the id and URLs rather than the station, so it starts after the station
    // is stored. The preferred stream is the selected one, or the effective URL when none is
    // selected.
    const std::optional<std::string> preferred = selected ? selected->id() : updated.effectiveStreamURL();
    const bool manual = updated.fromCatalog != std::optional<bool>(true);
    if (deps_.probe) {
        deps_.probe(updated.id, entered, preferred, manual);
    } else if (manual) {
        favorites->probeManualStreams(updated.id, entered, preferred);
    } else {
        favorites->probeUserStreams(updated.id, entered, preferred);
    }
    return true;
}

void EditFavoriteSheetModel::cancel() { close(); }

void EditFavoriteSheetModel::endPreview() {
    if (!previewing_) return;
    // Cleared before the engine is called, so a repeated call does nothing. An empty offset ends
    // the preview.
    previewing_ = false;
    if (auto audio = deps_.audio ? deps_.audio() : nullptr) audio->previewVolumeOffset(std::nullopt);
}

void EditFavoriteSheetModel::close() {
    if (closed_) return;
    // Set before the callback runs, so an onClose that leads back to cancel() returns at once and
    // is not called twice.
    closed_ = true;
    endPreview();
    // A local copy is called, so the callable lives through the call whatever happens to the
    // stored one meanwhile.
    if (auto onClose = deps_.onClose) onClose();
}

}  // namespace tavelo
