/*
 * Answers station catalog requests by shipping each one as a closure to a private serial queue and
 * awaiting a promise for its result. run() carries the public requests: the closure gets the
 * shared reader on the queue, its return value fulfils the promise, and the waiting coroutine
 * hands it on. Because requests and the close after a catalog update share that one queue, the
 * reader is used by one job at a time. Search also carries a read failure across as a value, which
 * stationsOrThrow() turns back into an exception.
 */
#include "Tavelo/catalog/CatalogSearchService.h"

namespace tavelo {

CatalogSearchService::CatalogSearchService() : CatalogSearchService(Options{}) {}

CatalogSearchService::CatalogSearchService(Options options)
    : reader_(std::make_shared<catalog::CatalogReader>(std::move(options.reader))),
      queue_(std::make_unique<rt::SerialQueue>("catalog-search")) {
    rt::NotificationCenter& center = options.center ? *options.center : rt::NotificationCenter::shared();
    // The close waits behind work already queued, so a running request ends on the old file.
    updateObserver_ = center.addObserver(kCatalogDidUpdateNotification,
                                         [queue = queue_.get(), reader = std::weak_ptr(reader_)](const rt::Notification&) {
                                             // The raw queue pointer is valid while the observer
                                             // is registered, so the destructor removes the
                                             // observer before it drops the queue. The weak reader
                                             // keeps this callback from prolonging the reader's
                                             // life.
                                             queue->async([reader] {
                                                 if (auto strong = reader.lock()) strong->close();
                                             });
                                         });
}

CatalogSearchService::~CatalogSearchService() {
    // Removed first: an update posted after the queue is gone would call async() through a
    // dangling pointer.
    updateObserver_.remove();
    queue_.reset();  // runs what is queued, then joins
}

template <class T>
rt::Async<T> CatalogSearchService::run(std::function<T(catalog::CatalogReader&)> work) {
    rt::Promise<T> promise;
    rt::Future<T> answer = promise.future();
    // The job holds its own reference to the reader and a copy of the promise, so it depends on no
    // member of this service once queued.
    queue_->async([reader = reader_, promise, work = std::move(work)] { promise.set(work(*reader)); });
    T value = co_await answer;
    co_return value;
}

namespace {

// A search's answer as it crosses the queue: the reader's failure travels as a
// value and is thrown again on the caller's side.
struct SearchPage {
    std::vector<Station> stations;
    std::optional<std::string> failure;
};

rt::Async<std::vector<Station>> stationsOrThrow(rt::Async<SearchPage> answer) {
    SearchPage page = co_await std::move(answer);
    if (page.failure) throw catalog::CatalogReadError(*page.failure);
    co_return std::move(page.stations);
}

}  // namespace

rt::Async<std::vector<Station>> CatalogSearchService::search(std::string query, std::optional<std::string> countryCode,
                                                             std::optional<std::string> tag, int limit, int offset) {
    return stationsOrThrow(run<SearchPage>([query = std::move(query), countryCode = std::move(countryCode),
                                            tag = std::move(tag), limit, offset](catalog::CatalogReader& reader) {
        try {
            // Caught inside the job because run() passes on a return value and nothing else.
            return SearchPage{reader.search(query, countryCode, tag, limit, offset), std::nullopt};
        } catch (const catalog::CatalogReadError& error) {
            return SearchPage{{}, std::string(error.what())};
        }
    }));
}

rt::Async<std::set<std::string>> CatalogSearchService::availableCountryCodes() {
    return run<std::set<std::string>>([](catalog::CatalogReader& reader) { return reader.availableCountryCodes(); });
}

rt::Async<std::optional<Station>> CatalogSearchService::station(Uuid uuid) {
    return run<std::optional<Station>>([uuid](catalog::CatalogReader& reader) { return reader.station(uuid); });
}

rt::Async<std::vector<CatalogStationStream>> CatalogSearchService::catalogStreams(Uuid uuid) {
    return run<std::vector<CatalogStationStream>>(
        [uuid](catalog::CatalogReader& reader) { return reader.catalogStreams(uuid); });
}

rt::Async<std::int64_t> CatalogSearchService::totalStationCount() {
    return run<std::int64_t>([](catalog::CatalogReader& reader) { return reader.totalStationCount(); });
}

rt::Async<std::vector<CatalogTag>> CatalogSearchService::availableTags(std::optional<std::string> countryCode,
                                                                       int limit) {
    return run<std::vector<CatalogTag>>([countryCode = std::move(countryCode), limit](catalog::CatalogReader& reader) {
        return reader.availableTags(countryCode, limit);
    });
}

rt::Async<void> CatalogSearchService::ensureOpen() {
    // run() stores the answer in a variable, so void cannot be its type; isOpen() serves as a
    // value to wait for.
    const bool opened = co_await run<bool>([](catalog::CatalogReader& reader) {
        reader.ensureOpen();
        return reader.isOpen();
    });
    (void)opened;
}

}  // namespace tavelo
