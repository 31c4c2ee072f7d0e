#pragma once

#include "Tavelo/catalog/CatalogManifest.h"

#include "Platform/runtime/Signal.h"
#include "Platform/runtime/Task.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavelo::foundation {
class SettingsStore;
}
namespace tavelo::net {
class HttpClient;
}
namespace tavelo::rt {
class NotificationCenter;
class SerialQueue;
}

namespace tavelo {

// Why no catalog can be had for now.
enum class CatalogUnavailability {
    none,
    noSource,        // no download endpoint is set: nothing is tried
    downloadFailed,  // the last run failed
};

// Whether a catalog update runs now. Main thread.
class CatalogUpdaterStatus {
public:
    static CatalogUpdaterStatus& shared();
    bool isUpdating() const { return isUpdating_; }
    // Observers hear only real changes.
    void setUpdating(bool value);
    rt::Signal<bool> changed;
    // No catalog can be had for now, and why (the tab then says so rather than
    // preparing without end).
    CatalogUnavailability unavailability() const { return unavailability_; }
    bool isUnavailable() const { return unavailability_ != CatalogUnavailability::none; }
    void setUnavailable(CatalogUnavailability value);
    rt::Signal<CatalogUnavailability> unavailableChanged;

private:
    bool isUpdating_ = false;
    CatalogUnavailability unavailability_ = CatalogUnavailability::none;
};

// Keeps the downloaded station catalog present and current: checks when due,
// fetches "release.json" from the catalog download endpoint, downloads the
// chosen archive over HTTPS, verifies its SHA-256, decompresses it, replaces
// "catalog.db" atomically, records the install, empties the image cache and
// posts "catalogDidUpdate". One run at a time: a run asked for while one runs is
// dropped. While no catalog file exists, a failed run retries every 5 s.
// Main thread; the heavy steps run on a worker queue.
class CatalogUpdater : public std::enable_shared_from_this<CatalogUpdater> {
public:
    static constexpr const char* kCatalogDidUpdateNotification = "catalogDidUpdate";
    // The settings key of the endpoint folder (a https URL ending in "/").
    static constexpr const char* kEndpointKey = "catalogDownloadEndpoint";

    static constexpr std::size_t kMaxArchiveBytes = 128u * 1024 * 1024;
    static constexpr std::size_t kMaxDatabaseBytes = 512u * 1024 * 1024;

    struct Options {
        std::string endpoint;                // the endpoint setting, else the build's, when empty
        std::filesystem::path databasePath;  // catalogDatabaseURL() when empty
        foundation::SettingsStore* settings = nullptr;  // the standard settings when none
        rt::NotificationCenter* center = nullptr;       // the shared centre when none
        net::HttpClient* client = nullptr;              // the shared session when none
        std::string trustedCAFile;                      // an extra authority for the endpoint
        std::function<void()> clearImageCache;          // the shared image cache's clearAll() when none
    };

    static std::shared_ptr<CatalogUpdater> create(Options options);
    ~CatalogUpdater();

    // Starts the due check; a due check runs update(). Without an endpoint it
    // logs once and never checks.
    void scheduleCheck();
    // One update run (dropped while another runs). Never fails outward.
    rt::Async<void> update();

    // Now minus the last attempt is at least 20 s, and the file is missing, the
    // last attempt failed, or the last check is a day old. Stored times in the
    // future count as 0.
    bool isDue() const;
    bool isRetrying() const { return retryTask_.isActive(); }
    const std::string& endpoint() const { return options_.endpoint; }

private:
    explicit CatalogUpdater(Options options);
    struct RunResult;
    rt::Async<RunResult> run();
    rt::Async<RunResult> fetchManifest();
    rt::Async<RunResult> downloadArchive(const catalog::CatalogManifest::Entry& entry);
    void startRetryLoop();
    bool databaseExists() const;
    double now() const;

    Options options_;
    std::unique_ptr<rt::SerialQueue> worker_;
    bool checking_ = false;
    bool loggedNoEndpoint_ = false;
    rt::ScopedTask retryTask_;
    std::vector<rt::ScopedTask> checks_;
    std::optional<catalog::CatalogManifest> manifest_;
};

}  // namespace tavelo
