/*
 * Serves images by URL from bounded memory, then from files, then by download. Downloaded bytes
 * must decode as an image, pass through the downsampler if one is set, and then go to memory and,
 * for imageData, to disk. recency_ and memory_ change together under memoryMutex_, while inFlight_
 * has no lock and relies on the main thread. Downloads hold the cache only weakly while they wait,
 * so it can be destroyed in the meantime.
 */
#include "Tavelo/model/ImageCache.h"

#include "Platform/crypto/Sha256.h"
#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/net/ParsedURL.h"
#include "Tavelo/model/HttpDefaults.h"

#include <chrono>

namespace tavelo {

using namespace std::chrono_literals;

namespace {

std::filesystem::path defaultCacheFolder() { return foundation::appdirs::cachesDirectory() / "StationImages"; }

bool isImage(const ImageBytes& bytes) { return image::Image::decode(bytes).has_value(); }

}  // namespace

std::shared_ptr<ImageCache> ImageCache::sharedPointer() {
    static std::shared_ptr<ImageCache> cache = std::make_shared<ImageCache>(defaultCacheFolder(), sharedSession());
    return cache;
}

ImageCache& ImageCache::shared() { return *sharedPointer(); }

// The cache must be owned by a shared_ptr: otherwise weak_from_this yields nothing and imageData's
// download returns nullopt at once. The client is kept by reference and must outlive the cache.
ImageCache::ImageCache(std::filesystem::path diskFolder, net::HttpClient& client)
    : diskFolder_(std::move(diskFolder)), client_(client) {
    std::error_code ec;
    std::filesystem::create_directories(diskFolder_, ec);
}

ImageCache::Downsample ImageCache::downsampler(double maxPixelSize) {
    return [maxPixelSize](const ImageBytes& bytes) { return image::downsampledImageData(bytes, maxPixelSize); };
}

std::string ImageCache::diskFileName(const std::string& url) {
    // A digest of the whole URL: distinct URLs never share a file.
    return crypto::toHex(crypto::Sha256::hash(std::string_view(url)));
}

std::filesystem::path ImageCache::diskFileURL(const std::string& url) const { return diskFolder_ / diskFileName(url); }

std::optional<ImageBytes> ImageCache::cachedData(const std::string& url) const {
    std::lock_guard lock(memoryMutex_);
    auto it = memory_.find(url);
    if (it == memory_.end()) return std::nullopt;
    // Splicing moves the node to the front without invalidating iterators, so the entry's stored
    // position stays right.
    recency_.splice(recency_.begin(), recency_, it->second.position);
    return it->second.bytes;
}

void ImageCache::store(const ImageBytes& data, const std::string& url) {
    std::lock_guard lock(memoryMutex_);
    // The old entry leaves first, so its size is not counted twice: replacing 3 MB by 2 MB lowers
    // the cost by 1 MB.
    if (auto it = memory_.find(url); it != memory_.end()) {
        memoryCost_ -= it->second.bytes.size();
        recency_.erase(it->second.position);
        memory_.erase(it);
    }
    // Keeping an item above the limit would evict everything else and then the item itself.
    if (data.size() > kMemoryCostLimit) return;
    recency_.push_front(url);
    memory_[url] = MemoryEntry{data, recency_.begin()};
    memoryCost_ += data.size();
    // Evicts from the least recently used end. With 9 MB held, adding 4 MB makes 13 and drops old
    // entries until at most 10 remain. The new entry meets both limits alone, so the list never
    // runs empty here.
    while (memory_.size() > kMemoryCountLimit || memoryCost_ > kMemoryCostLimit) {
        // Copied because pop_back destroys the list's string before the lookup uses it.
        const std::string oldest = recency_.back();
        recency_.pop_back();
        auto it = memory_.find(oldest);
        memoryCost_ -= it->second.bytes.size();
        memory_.erase(it);
    }
}

std::optional<ImageBytes> ImageCache::readDisk(const std::string& url) const {
    auto read = foundation::readFileLimited(diskFileURL(url), kMemoryCostLimit, /*noFollow=*/true);
    if (read.status != foundation::FileReadResult::Status::ok) return std::nullopt;
    return ImageBytes(read.bytes.begin(), read.bytes.end());
}

void ImageCache::writeDisk(const ImageBytes& data, const std::string& url) const {
    // A failed write only costs a later download.
    foundation::writeFileAtomically(diskFileURL(url),
                                    std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

ImageBytes ImageCache::applyDownsample(const ImageBytes& data) const {
    if (downsample_) {
        if (auto smaller = downsample_(data)) return std::move(*smaller);
    }
    return data;
}

rt::Async<std::optional<ImageBytes>> ImageCache::fetchImageBytes(net::HttpClient& client, std::string url) {
    net::FetchResult result = co_await client.fetchAsync(sharedSessionRequest(url));
    const int status = result.head.statusCode;
    // Error pages and other non-images are not worth keeping: they would stand in
    // for the logo until the cache is cleared.
    if (!result.ok() || status < 200 || status >= 300 || result.body.empty()) co_return std::nullopt;
    ImageBytes bytes(result.body.begin(), result.body.end());
    // A 2xx answer can still carry a web page. Decoding is only a test; the encoded bytes are what
    // is returned.
    if (!isImage(bytes)) co_return std::nullopt;
    co_return bytes;
}

rt::Async<std::optional<ImageBytes>> ImageCache::download(std::weak_ptr<ImageCache> weak, std::string url) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) co_await rt::sleep(2s);  // a cancelled wait goes straight on to the retry
        net::HttpClient* client = nullptr;
        // This strong reference ends with the statement, so a slow fetch does not keep the cache
        // alive.
        if (auto self = weak.lock()) client = &self->client_;
        else co_return std::nullopt;
        auto bytes = co_await fetchImageBytes(*client, url);
        auto self = weak.lock();
        if (!self) co_return std::nullopt;
        if (!bytes) continue;
        // Both tiers get the reduced bytes, so a later disk hit is not downsampled again.
        ImageBytes kept = self->applyDownsample(*bytes);
        self->store(kept, url);
        self->writeDisk(kept, url);
        co_return kept;
    }
    co_return std::nullopt;
}

rt::Async<std::optional<ImageBytes>> ImageCache::imageData(std::string url) {
    if (auto memory = cachedData(url)) co_return memory;
    if (auto disk = readDisk(url)) {
        store(*disk, url);
        co_return disk;
    }
    if (auto it = inFlight_.find(url); it != inFlight_.end()) {
        rt::Promise<std::optional<ImageBytes>> promise;
        it->second->waiters.push_back(promise);
        co_return co_await promise.future();
    }
    auto flight = std::make_shared<Flight>();
    // Registered before the first wait, so a second call for this URL joins the flight instead of
    // downloading.
    inFlight_[url] = flight;
    std::weak_ptr<ImageCache> weak = weak_from_this();
    auto result = co_await download(weak, url);
    // The flight is removed before its waiters are answered, so one that asks again after a
    // failure starts a new download.
    if (auto self = weak.lock()) {
        auto it = self->inFlight_.find(url);
        if (it != self->inFlight_.end() && it->second == flight) self->inFlight_.erase(it);
    }
    // The flight is held by its own shared_ptr, so waiters get an answer even when the cache has
    // gone.
    for (auto& waiter : flight->waiters) waiter.set(result);
    co_return result;
}

rt::Async<std::optional<ImageBytes>> ImageCache::fetchData(std::string url) {
    if (auto memory = cachedData(url)) co_return memory;
    std::weak_ptr<ImageCache> weak = weak_from_this();
    // Makes a single attempt, without looking on disk or joining a flight, so two overlapping
    // calls for one URL both download.
    auto bytes = co_await fetchImageBytes(client_, url);
    auto self = weak.lock();
    if (!self || !bytes) co_return std::nullopt;
    ImageBytes kept = self->applyDownsample(*bytes);
    self->store(kept, url);
    co_return kept;
}

std::optional<image::Image> ImageCache::cachedImage(const std::string& urlString) {
    if (urlString.empty() || !net::ParsedURL::parse(urlString)) return std::nullopt;
    std::optional<ImageBytes> bytes = cachedData(urlString);
    if (!bytes) {
        bytes = readDisk(urlString);
        if (!bytes) return std::nullopt;
        store(*bytes, urlString);
    }
    // Memory holds encoded bytes, so each call decodes anew.
    return image::Image::decode(*bytes);
}

void ImageCache::clearMemory() {
    std::lock_guard lock(memoryMutex_);
    memory_.clear();
    recency_.clear();
    memoryCost_ = 0;
}

void ImageCache::clearAll() {
    // Running downloads are not cancelled and can fill both tiers again when they finish.
    clearMemory();
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(diskFolder_, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        // A separate error code lets the loop go on after a failed removal, since its condition
        // tests ec.
        std::error_code removeError;
        std::filesystem::remove_all(it->path(), removeError);
    }
}

}  // namespace tavelo
