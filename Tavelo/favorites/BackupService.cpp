// Export of the favorites and settings into a backup file, and the restore.

#include "Tavelo/favorites/BackupService.h"

#include "Tavelo/favorites/CatalogDatabase.h"
#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"
#include "Tavelo/favorites/IsoDate.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/JsonCoding.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/StringHelpers.h"

#include "Platform/compression/Lzfse.h"
#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/Base64.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/image/Image.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/SerialQueue.h"

#include <cmath>
#include <filesystem>

namespace tavelo {

namespace {

using Kind = BackupService::RestoreError::Kind;

// The per-station tuning a station and its backup record both hold, one way or the other.
template <typename From, typename To>
void copyTuning(const From& from, To& to) {
    to.wifiBuffer = from.wifiBuffer;
    to.cellularBuffer = from.cellularBuffer;
    to.warmupAttempts = from.warmupAttempts;
    to.warmupDelaySeconds = from.warmupDelaySeconds;
    to.volumeOffset = from.volumeOffset;
    to.excludeFromQuickActions = from.excludeFromQuickActions;
    to.warmupCooldownMinutes = from.warmupCooldownMinutes;
    to.excludeFromHistory = from.excludeFromHistory;
    to.autoShazam = from.autoShazam;
}

// The kind of value the settings table declares for a key, when it declares one.
std::optional<std::size_t> declaredKind(const std::string& key) {
    for (const auto& row : SettingsKeyContract::all())
        if (row.key == key && row.defaultValue) return row.defaultValue->payload.index();
    return std::nullopt;
}

// A value taken to the declared kind (0: bool, 1: integer, 2: double, 3: text),
// or kept as it is when none is declared; nothing when it does not fit.
std::optional<BackupValue> asDeclared(const BackupValue& value, std::optional<std::size_t> kind) {
    if (!kind || *kind == value.payload.index()) return value;
    const auto* b = std::get_if<bool>(&value.payload);
    const auto* i = std::get_if<std::int64_t>(&value.payload);
    const auto* d = std::get_if<double>(&value.payload);
    switch (*kind) {
        case 0:
            if (i && (*i == 0 || *i == 1)) return BackupValue{*i == 1};
            if (d && (*d == 0.0 || *d == 1.0)) return BackupValue{*d == 1.0};
            return std::nullopt;
        case 1:
            if (b) return BackupValue{std::int64_t(*b ? 1 : 0)};
            if (d && std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.0e18)
                return BackupValue{static_cast<std::int64_t>(*d)};
            return std::nullopt;
        case 2:
            if (b) return BackupValue{*b ? 1.0 : 0.0};
            if (i) return BackupValue{static_cast<double>(*i)};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::optional<BackupValue> fromSetting(const foundation::Value& value) {
    if (const auto* b = value.asBool()) return BackupValue{*b};
    if (const auto* i = value.asInteger()) return BackupValue{*i};
    if (const auto* d = value.asReal()) {
        if (!std::isfinite(*d)) return std::nullopt;
        return BackupValue{*d};
    }
    if (const auto* s = value.asString()) return BackupValue{*s};
    return std::nullopt;
}

foundation::Value toSetting(const BackupValue& value) {
    return std::visit([](const auto& v) { return foundation::Value(v); }, value.payload);
}

// A web address no longer than the catalog builder takes: the only kind a
// logo is fetched from and cached under, and the only kind a probe records as
// where a stream answered.
bool isRestorableURL(std::string_view url) { return url.size() <= kMaxNameBytes && net::isWebURL(url); }

bool isUsableLogoURL(const std::optional<std::string>& url) { return url && isRestorableURL(*url); }

void dropOverlong(std::optional<std::string>& text) {
    if (text && text->size() > kMaxNameBytes) text.reset();
}

// The streams of a backed-up favorite. The stream URLs come back as the editor
// saved them, web address or not: one that could not play before the backup
// (the engines take web addresses only) still cannot, and keeps its probe's
// verdict. What the probes wrote beside them is always a web address or a
// short text; anything else is no probe's and is left out.
std::optional<std::vector<FavoriteStationStream>> restoredStreams(std::optional<std::vector<FavoriteStationStream>> streams) {
    if (!streams) return streams;
    for (auto& s : *streams) {
        if (s.playableStreamURL && !isRestorableURL(*s.playableStreamURL)) s.playableStreamURL.reset();
        if (s.redirectedFrom && !isRestorableURL(*s.redirectedFrom)) s.redirectedFrom.reset();
        for (auto* text : {&s.source, &s.codec, &s.failureReason, &s.checkedAt, &s.authority}) dropOverlong(*text);
    }
    return streams;
}

// The URL of the stream a backed-up list plays (else of the one it shows as
// chosen); empty when the list holds none.
std::string chosenStreamURL(const std::optional<std::vector<FavoriteStationStream>>& streams,
                            const std::optional<std::string>& selectedURL) {
    Station listed;
    listed.catalogStreams = Station::normalizedCatalogStreams(streams, selectedURL, std::nullopt);
    const auto chosen = listed.selectedStreamIgnoringPlayability();
    return chosen ? trimmedNonEmpty(chosen->effectiveURL()).value_or(std::string()) : std::string();
}

rt::Async<std::optional<ImageBytes>> logoBytes(ImageCache& cache, std::string url, std::size_t maxBytes) {
    if (auto bytes = cache.cachedData(url)) co_return bytes;
    const auto file = foundation::readFileLimited(cache.diskFileURL(url), maxBytes, true);
    if (file.status == foundation::FileReadResult::Status::ok && !file.bytes.empty()) {
        ImageBytes bytes(file.bytes.begin(), file.bytes.end());
        cache.store(bytes, url);
        co_return bytes;
    }
    auto fetched = co_await cache.imageData(url);
    co_return fetched;
}

// Opening, inflating and decoding a large document takes seconds: that work
// runs here, away from the main thread.
rt::SerialQueue& backupWorker() {
    static rt::SerialQueue queue("tavelo.backup");
    return queue;
}

// The backup a file holds, decoded on the worker; nothing when it holds none.
rt::Async<std::optional<Backup>> decodedBackup(BackupService::Bytes file, BackupLimits limits) {
    rt::Promise<std::optional<Backup>> promise;
    rt::Future<std::optional<Backup>> answer = promise.future();
    backupWorker().async([promise, file = std::move(file), limits] {
        std::optional<Backup> backup;
        if (const auto text = BackupService::documentText(file, limits)) {
            try {
                backup = Backup::decode(*text);
            } catch (const std::exception&) {
                backup.reset();
            }
        }
        promise.set(std::move(backup));
    });
    std::optional<Backup> decoded = co_await answer;
    co_return decoded;
}

BackupService::RestoreResult failure(Kind kind, std::string stationName = {}, std::int64_t version = 0) {
    BackupService::RestoreResult r;
    r.error = BackupService::RestoreError{kind, version, std::move(stationName)};
    return r;
}

}  // namespace

std::string BackupService::RestoreError::description() const {
    switch (kind) {
        case Kind::unsupportedVersion: return "Backup version " + std::to_string(version) + " isn't supported.";
        case Kind::corruptImageData: return "Corrupt image data for \"" + stationName + "\"";
        case Kind::missingRequiredFields: return "Missing required fields for \"" + stationName + "\"";
        case Kind::tooManyStations: return "This backup holds more stations than can be kept.";
        case Kind::invalidFormat: break;
    }
    return "Couldn't read backup file.";
}

rt::Async<std::optional<BackupService::Bytes>> BackupService::exportBackup(std::vector<Station> favorites,
                                                                           Environment environment) {
    ImageCache& cache = environment.imageCache ? *environment.imageCache : ImageCache::shared();
    foundation::SettingsStore& settings =
        environment.settings ? *environment.settings : foundation::SettingsStore::standard();

    Backup backup;
    for (const auto& station : favorites) {
        StationBackup record;
        if (isUsableLogoURL(station.favicon)) {
            const std::optional<ImageBytes> bytes =
                co_await logoBytes(cache, *station.favicon, environment.limits.maxLogoBytes);
            if (bytes && !bytes->empty() && bytes->size() <= environment.limits.maxLogoBytes)
                record.faviconBase64 = foundation::base64Encode(*bytes);
        }
        record.id = station.id;
        record.name = station.name;
        record.streamURL = station.streamURL;
        record.catalogStreams = station.catalogStreams;
        record.faviconURL = station.favicon;
        record.fromCatalog = station.fromCatalog;
        copyTuning(station, record);
        backup.stations.push_back(std::move(record));
    }

    // Each setting by the kind its table row declares, so a volume of 1.0 stays a number.
    for (const auto& key : SettingsKeyContract::backupKeys()) {
        const auto stored = settings.object(key);
        if (!stored) continue;
        const auto value = fromSetting(*stored);
        if (!value) continue;
        if (auto typed = asDeclared(*value, declaredKind(key))) backup.settings.emplace(key, std::move(*typed));
    }
    backup.date = internetDateTime(rt::mainQueue().clock().wallNow());
    backup.version = Backup::kCurrentVersion;
    backup.deviceType = kDeviceType;
    co_return fileOf(backup);
}

rt::Async<foundation::FileReadResult> BackupService::readFile(std::filesystem::path path, std::size_t maxBytes) {
    rt::Promise<foundation::FileReadResult> promise;
    rt::Future<foundation::FileReadResult> answer = promise.future();
    backupWorker().async([promise, path = std::move(path), maxBytes] { promise.set(foundation::readFileLimited(path, maxBytes)); });
    foundation::FileReadResult read = co_await answer;
    co_return read;
}

std::optional<BackupService::Bytes> BackupService::fileOf(const Backup& backup) {
    std::string json;
    try {
        json = backup.encode();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto compressed = compression::lzfseEncode(
        std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    if (!compressed.ok()) return std::nullopt;
    return seal(compressed.bytes);
}

rt::Async<BackupService::RestoreResult> BackupService::restore(Bytes file,
                                                               std::shared_ptr<StationSearchServiceProtocol> catalog,
                                                               Environment environment) {
    ImageCache& cache = environment.imageCache ? *environment.imageCache : ImageCache::shared();
    foundation::SettingsStore& settings =
        environment.settings ? *environment.settings : foundation::SettingsStore::standard();
    const auto& limits = environment.limits;

    auto decoding = decodedBackup(std::move(file), limits);
    std::optional<Backup> decoded = co_await std::move(decoding);
    if (!decoded) co_return failure(Kind::invalidFormat);
    const Backup backup = std::move(*decoded);
    if (backup.version != Backup::kCurrentVersion) co_return failure(Kind::unsupportedVersion, {}, backup.version);

    bool catalogAvailable = false;
    if (catalog) {
        std::error_code ec;
        const bool fileExists = environment.catalogDatabaseExists ? environment.catalogDatabaseExists()
                                                                  : std::filesystem::exists(catalogDatabaseURL(), ec);
        if (fileExists) {
            const std::int64_t count = co_await catalog->totalStationCount();
            catalogAvailable = count > 0;
        }
    }

    RestoreResult result;
    for (const auto& record : backup.stations) {
        // Names are cut as from every other outside source.
        const std::string backedUpName = boundedName(record.name);
        if (backedUpName.empty()) co_return failure(Kind::missingRequiredFields, "Unnamed station");
        // Only an empty stream URL is missing; any other text comes back as saved.
        // A catalog favorite whose catalog gave no playability verdict is saved
        // with an empty stream URL and its stream in its list alone: that list
        // stands for the URL.
        std::optional<std::vector<FavoriteStationStream>> streams = restoredStreams(record.catalogStreams);
        std::string streamURL = record.streamURL;
        const std::string backedUpURL =
            streamURL.empty() ? chosenStreamURL(streams, record.selectedCatalogStreamURL) : streamURL;
        if (backedUpURL.empty()) co_return failure(Kind::missingRequiredFields, backedUpName);

        std::string name = backedUpName;
        // The logo address comes back as saved too; its image only under a web address.
        std::optional<std::string> logoURL = record.faviconURL;
        std::optional<bool> fromCatalog = record.fromCatalog;

        if (catalogAvailable) {
            const std::optional<Station> listed = co_await catalog->station(record.id);
            if (listed) {
                name = listed->name;
                streamURL = listed->streamURL;
                logoURL = listed->favicon;
                fromCatalog = true;
                const std::vector<CatalogStationStream> catalogStreams = co_await catalog->catalogStreams(record.id);
                if (!catalogStreams.empty()) {
                    Station working;
                    working.id = record.id;
                    working.name = name;
                    working.streamURL = streamURL;
                    working.favicon = logoURL;
                    working.catalogStreams = Station::normalizedCatalogStreams(
                        restoredStreams(record.catalogStreams), record.selectedCatalogStreamURL, streamURL);
                    working.fromCatalog = true;
                    FavoritesStationChangeCoordinator::applyCatalogStreams(working, catalogStreams);
                    streamURL = working.streamURL;
                    streams = working.catalogStreams;
                } else {
                    streams = std::nullopt;
                }
            } else if (record.fromCatalog == true) {
                fromCatalog = false;
                streams = std::nullopt;
            }
        }

        // A station left without a stream list still plays what its backup played.
        if ((!streams || streams->empty()) && !trimmedNonEmpty(streamURL)) streamURL = backedUpURL;

        if (isUsableLogoURL(logoURL) && record.faviconBase64) {
            // Text that is no base64 fails the restore. An image too large or no
            // image at all is only left out of the cache: the station comes back,
            // its logo address with it, and its logo is fetched as any other.
            const auto& encoded = *record.faviconBase64;
            std::optional<std::vector<std::uint8_t>> bytes;
            const auto leftOut = [&](const std::string& why) {
                backupLogger().error("Backup restore: the logo image of \"" + backedUpName + "\" is left out (" + why +
                                     "); the station and its logo address are restored");
            };
            const auto tooLarge = [&] { return "over the " + std::to_string(limits.maxLogoBytes) + " bytes a logo may have"; };
            if (encoded.size() / 4 * 3 > limits.maxLogoBytes + 3) {
                leftOut(tooLarge());
            } else if (bytes = foundation::base64Decode(encoded); !bytes) {
                co_return failure(Kind::corruptImageData, backedUpName);
            } else if (bytes->size() > limits.maxLogoBytes) {
                leftOut(tooLarge());
                bytes.reset();
            } else if (!bytes->empty() && !image::Image::decode(*bytes)) {
                // Only real images go into the cache.
                leftOut("not an image");
                bytes.reset();
            }
            if (bytes && !bytes->empty()) {
                cache.store(*bytes, *logoURL);
                const auto path = cache.diskFileURL(*logoURL);
                if (foundation::ensureDirectory(path.parent_path()))
                    foundation::writeFileAtomically(
                        path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            }
        }

        Station station;
        station.id = record.id;
        station.name = name;
        station.streamURL = streamURL;
        station.favicon = logoURL;
        station.catalogStreams = Station::normalizedCatalogStreams(streams, record.selectedCatalogStreamURL, streamURL);
        station.fromCatalog = fromCatalog;
        copyTuning(record, station);
        result.stations.push_back(std::move(station));
    }
    // The favorites are saved in the settings file, which is read back only up to a size.
    if (Station::encodeList(result.stations).size() > limits.maxFavoritesBytes) co_return failure(Kind::tooManyStations);

    // Settings from desktop builds only; each by the kind its table row declares.
    // The backed-up texts are short choices: a longer one is no value of ours.
    if (backup.deviceType == "macos" || backup.deviceType == kDeviceType) {
        const auto keys = SettingsKeyContract::backupKeys();
        for (const auto& [key, value] : backup.settings) {
            if (!keys.contains(key)) continue;
            if (const auto* text = std::get_if<std::string>(&value.payload); text && text->size() > kMaxNameBytes) continue;
            if (const auto typed = asDeclared(value, declaredKind(key))) settings.set(key, toSetting(*typed));
        }
    }
    result.deviceType = backup.deviceType;
    co_return result;
}

}  // namespace tavelo
