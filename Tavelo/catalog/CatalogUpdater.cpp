/*
 * Decides when the station catalog needs a check, then downloads, verifies and installs it.
 * scheduleCheck() starts a task that asks isDue() and calls update(); update() allows one run at a
 * time, and its run() goes from the manifest through a comparison with the stored timestamp and
 * hash to the archive. Failures come back as RunResult values, so update() can log them, set the
 * status and start the retry loop in one place. The coroutines and their fields belong to the main
 * thread, while hashing, decoding and writing happen on the worker.
 */
#include "Tavelo/catalog/CatalogUpdater.h"

#include "BuildConfig.h"
#include "Tavelo/catalog/CatalogFile.h"
#include "Tavelo/favorites/CatalogDatabase.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/HttpDefaults.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include "Platform/compression/Lzfse.h"
#include "Platform/crypto/Bytes.h"
#include "Platform/crypto/Sha256.h"
#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/net/HttpClient.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/SerialQueue.h"
#include "Platform/text/Unicode.h"

#include <chrono>

namespace tavelo {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const log::Logger& updaterLogger() {
    static const log::Logger instance = makeLogger("CatalogUpdater");
    return instance;
}

// In seconds, like now(). The spacing is applied by isDue() and not by update(), so the retry
// loop's shorter 5 s interval is not held back by it.
constexpr double kMinimumAttemptSpacing = 20;
constexpr double kCheckInterval = 86'400;
constexpr auto kRetryInterval = 5s;

rt::Task dueCheck(std::shared_ptr<CatalogUpdater> updater) {
    if (!updater->isDue()) co_return;
    co_await updater->update();
}

}  // namespace

struct CatalogUpdater::RunResult {
    bool ok = true;
    std::string error{};
};

CatalogUpdaterStatus& CatalogUpdaterStatus::shared() {
    static CatalogUpdaterStatus status;
    return status;
}

void CatalogUpdaterStatus::setUpdating(bool value) {
    if (value == isUpdating_) return;
    isUpdating_ = value;
    changed.emit(value);
}

void CatalogUpdaterStatus::setUnavailable(CatalogUnavailability value) {
    if (value == unavailability_) return;
    unavailability_ = value;
    unavailableChanged.emit(value);
}

// make_shared cannot reach the private constructor. A shared pointer must own the updater before
// scheduleCheck() or update() runs, since both call shared_from_this().
std::shared_ptr<CatalogUpdater> CatalogUpdater::create(Options options) {
    return std::shared_ptr<CatalogUpdater>(new CatalogUpdater(std::move(options)));
}

CatalogUpdater::CatalogUpdater(Options options)
    : options_(std::move(options)), worker_(std::make_unique<rt::SerialQueue>("catalog-install")) {
    // Settings come first because the endpoint below may be read from them.
    if (!options_.settings) options_.settings = &foundation::SettingsStore::standard();
    if (!options_.center) options_.center = &rt::NotificationCenter::shared();
    if (!options_.client) options_.client = &sharedSession();
    if (!options_.clearImageCache) options_.clearImageCache = [] { ImageCache::shared().clearAll(); };
    if (options_.databasePath.empty()) options_.databasePath = catalogDatabaseURL();
    if (options_.endpoint.empty()) {
        options_.endpoint = std::string(text::trimmed(options_.settings->string(kEndpointKey).value_or("")));
        if (options_.endpoint.empty()) options_.endpoint = TAVELO_CATALOG_ENDPOINT;
    }
    // File names are appended directly: without the slash, a folder called stations would yield
    // stationsrelease.json. An empty endpoint stays empty, which is how scheduleCheck() knows
    // there is no source.
    if (!options_.endpoint.empty() && options_.endpoint.back() != '/') options_.endpoint += '/';
}

CatalogUpdater::~CatalogUpdater() {
    retryTask_.cancel();
    checks_.clear();
    worker_.reset();
}

double CatalogUpdater::now() const {
    const auto since = rt::mainQueue().clock().wallNow().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

bool CatalogUpdater::databaseExists() const {
    std::error_code ec;
    // With an error code, a path that cannot be examined counts as missing instead of throwing.
    return fs::exists(options_.databasePath, ec);
}

bool CatalogUpdater::isDue() const {
    const double current = now();
    // A clock set back (or a value from elsewhere) must not postpone checks forever.
    const auto stored = [&](const char* key) {
        const double value = options_.settings->doubleValue(key);
        return value > current ? 0.0 : value;
    };
    const double lastAttempt = stored(settingsKey::catalogLastAttemptAt);
    const double lastChecked = stored(settingsKey::catalogLastCheckedAt);
    if (current - lastAttempt < kMinimumAttemptSpacing) return false;
    // update() stores the attempt before it starts and run() stores the check on success, so an
    // attempt later than the check marks a failure. With the file present, an attempt at 1000 and
    // a check at 400, the next is due from 1020; had that attempt succeeded at 1003, it would be
    // due from 87403.
    return !databaseExists() || lastAttempt > lastChecked || current - lastChecked >= kCheckInterval;
}

void CatalogUpdater::scheduleCheck() {
    if (options_.endpoint.empty()) {
        if (!loggedNoEndpoint_) {
            loggedNoEndpoint_ = true;
            updaterLogger().info("No catalog download endpoint is set; the station catalog is not checked");
        }
        CatalogUpdaterStatus::shared().setUnavailable(CatalogUnavailability::noSource);
        return;
    }
    // Finished checks are dropped here, so the list does not grow with each call.
    std::erase_if(checks_, [](const rt::ScopedTask& task) { return !task.isActive(); });
    checks_.emplace_back(dueCheck(shared_from_this()));
}

rt::Async<void> CatalogUpdater::update() {
    if (checking_) co_return;
    // Set before the first co_await, so a second call on the main thread meets the flag and
    // returns.
    checking_ = true;
    auto keepAlive = shared_from_this();
    options_.settings->set(settingsKey::catalogLastAttemptAt, foundation::Value(now()));
    CatalogUpdaterStatus::shared().setUpdating(true);
    const RunResult result = co_await run();
    if (!result.ok) {
        updaterLogger().error("Catalog update failed: " + result.error);
        // With an older catalog in place no loop is started; the next scheduled check finds the
        // failed attempt and tries again.
        if (!databaseExists()) startRetryLoop();
    }
    // The reason is set before the updating flag falls, so an observer of that change already
    // reads the final reason. The block captures just the result, not the updater.
    rt::post([ok = result.ok] {
        CatalogUpdaterStatus::shared().setUnavailable(ok ? CatalogUnavailability::none
                                                         : CatalogUnavailability::downloadFailed);
        CatalogUpdaterStatus::shared().setUpdating(false);
    });
    checking_ = false;
}

rt::Async<CatalogUpdater::RunResult> CatalogUpdater::run() {
    RunResult fetched = co_await fetchManifest();
    if (!fetched.ok) co_return fetched;
    const catalog::CatalogManifest manifest = *manifest_;
    const catalog::CatalogManifest::Entry entry = manifest.selectEntry();
    auto& settings = *options_.settings;
    const std::string storedTimestamp = settings.string(settingsKey::catalogTimestamp).value_or("");
    const std::string storedSHA = settings.string(settingsKey::catalogSHA).value_or("");
    // The file itself must exist too: matching settings with a deleted database still lead to a
    // download.
    if (storedTimestamp == manifest.timestamp && storedSHA == entry.sha256 && databaseExists()) {
        updaterLogger().info("Catalog up-to-date (" + manifest.timestamp + ")");
        settings.set(settingsKey::catalogLastCheckedAt, foundation::Value(now()));
        co_return RunResult{};
    }
    updaterLogger().info("Downloading new catalog (local=" + storedTimestamp + " remote=" + manifest.timestamp +
                  ") entry=" + entry.name + " sha=" + entry.sha256);
    RunResult downloaded = co_await downloadArchive(entry);
    if (!downloaded.ok) co_return downloaded;
    // Recorded after the install, so a failed download leaves the old values and the next run
    // tries again. They also precede the notification, because CatalogViewModel reads the
    // searchable flag in answer to it.
    settings.set(settingsKey::catalogTimestamp, foundation::Value(manifest.timestamp));
    settings.set(settingsKey::catalogSHA, foundation::Value(entry.sha256));
    settings.set(settingsKey::catalogSearchable, foundation::Value(entry.searchable));
    settings.set(settingsKey::catalogLastCheckedAt, foundation::Value(now()));
    // Emptied before the post, so images fetched in answer to it are not thrown away.
    options_.clearImageCache();
    options_.center->post(kCatalogDidUpdateNotification);
    updaterLogger().info("Catalog installed");
    co_return RunResult{};
}

rt::Async<CatalogUpdater::RunResult> CatalogUpdater::fetchManifest() {
    net::Request request = sharedSessionRequest(options_.endpoint + "release.json");
    request.httpsOnly = true;
    request.trustedCAFile = options_.trustedCAFile;
    request.totalTimeout = 15s;
    request.maxBodyBytes = catalog::kMaxManifestBytes;
    net::FetchResult response = co_await options_.client->fetchAsync(std::move(request));
    if (!response.ok()) co_return RunResult{false, "manifest request failed: " + response.error.message};
    if (response.head.statusCode != 200)
        co_return RunResult{false, "manifestFetchFailed (HTTP " + std::to_string(response.head.statusCode) + ")"};
    std::string error;
    // A body that does not parse leaves manifest_ empty, so run() must look at ok before it
    // dereferences it.
    manifest_ = catalog::parseCatalogManifest(response.body, &error);
    if (!manifest_) co_return RunResult{false, "the manifest does not decode: " + error};
    co_return RunResult{};
}

// The entry is a reference held across co_await; it stays valid because run() keeps the entry in
// its own frame while it waits.
rt::Async<CatalogUpdater::RunResult> CatalogUpdater::downloadArchive(const catalog::CatalogManifest::Entry& entry) {
    const std::optional<std::string> url = catalog::catalogArchiveURL(options_.endpoint, entry);
    if (!url) co_return RunResult{false, "invalidArchiveURL"};
    net::Request request = sharedSessionRequest(*url);
    request.httpsOnly = true;
    request.trustedCAFile = options_.trustedCAFile;
    request.totalTimeout = 120s;
    request.maxBodyBytes = kMaxArchiveBytes;
    net::FetchResult response = co_await options_.client->fetchAsync(std::move(request));
    if (!response.ok()) co_return RunResult{false, "archive request failed: " + response.error.message};
    if (response.head.statusCode != 200)
        co_return RunResult{false, "archiveFetchFailed (HTTP " + std::to_string(response.head.statusCode) + ")"};

    // Hashing, decoding and writing up to hundreds of megabytes stay off the main queue.
    rt::Promise<RunResult> promise;
    rt::Future<RunResult> installed = promise.future();
    worker_->async([body = std::move(response.body), expected = entry.sha256, path = options_.databasePath, promise] {
        const std::string digest = crypto::toHex(crypto::Sha256::hash(body));
        // The hash covers the compressed archive, so a damaged download is refused before any
        // decoding. Lower-casing lets a manifest with upper-case hex match.
        if (digest != text::lowercased(expected)) {
            updaterLogger().error("SHA mismatch: expected " + expected + " got " + digest);
            promise.set(RunResult{false, "sha256Mismatch"});
            return;
        }
        const auto decoded = compression::lzfseDecode(crypto::bytesOf(body), kMaxDatabaseBytes);
        if (!decoded.ok()) {
            promise.set(RunResult{false, "LZFSE decoding failed: " + std::string(compression::describe(*decoded.error))});
            return;
        }
        if (decoded.bytes.empty()) {
            promise.set(RunResult{false, "decompressionEmpty"});
            return;
        }
        // The new file is checked beside the old one as the reader will open it,
        // and only a file that passes replaces the installed catalog. Its one
        // temporary name (".tmp-catalog.db-XXXXXX") goes on success and failure alike.
        std::string error;
        const std::string_view bytes(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size());
        const auto check = [](const fs::path& candidate) -> std::optional<std::string> {
            if (auto problem = catalog::catalogFileProblem(candidate)) return "the downloaded catalog is refused: " + *problem;
            return std::nullopt;
        };
        if (!foundation::writeFileAtomically(path, bytes, 0644, &error, check)) {
            // A refusal by check already explains itself; other write errors get the general
            // prefix. The text tested here must match the one check builds.
            promise.set(RunResult{false, error.starts_with("the downloaded catalog is refused: ")
                                             ? error
                                             : "cannot install the catalog: " + error});
            return;
        }
        promise.set(RunResult{});
    });
    RunResult result = co_await installed;
    co_return result;
}

void CatalogUpdater::startRetryLoop() {
    // A failed update() inside the loop comes back here and finds the loop still active.
    if (retryTask_.isActive()) return;
    std::weak_ptr<CatalogUpdater> weak = weak_from_this();
    // The weak pointer is a parameter and not a capture: parameters are copied into the
    // coroutine's frame, while captures would vanish with the temporary lambda.
    retryTask_ = [](std::weak_ptr<CatalogUpdater> weak) -> rt::Task {
        for (;;) {
            {
                // The strong pointer ends with this block, so the loop does not keep the updater
                // alive while it sleeps.
                auto self = weak.lock();
                if (!self || self->databaseExists()) co_return;
            }
            const bool slept = co_await rt::sleepContinuous(kRetryInterval);
            if (!slept) co_return;
            auto self = weak.lock();
            if (!self) co_return;
            co_await self->update();
        }
    }(weak);
}

}  // namespace tavelo
