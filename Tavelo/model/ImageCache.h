#pragma once

#include "Platform/image/Image.h"
#include "Platform/net/HttpClient.h"
#include "Platform/runtime/Task.h"
#include "Tavelo/model/ImageCacheProtocol.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavelo {

// Station logos and song artwork by URL: a bounded memory cache, a folder of
// files, one download per URL at a time and one retry 2 s after a failed one.
// Used on the main thread.
class ImageCache : public ImageCacheProtocol, public std::enable_shared_from_this<ImageCache> {
public:

    static constexpr size_t kMemoryCountLimit = 30;
    static constexpr size_t kMemoryCostLimit = 10 * 1024 * 1024;

    // The process-wide cache in "$XDG_CACHE_HOME/tavelo/StationImages".
    static ImageCache& shared();
    static std::shared_ptr<ImageCache> sharedPointer();

    ImageCache(std::filesystem::path diskFolder, net::HttpClient& client);

    // Replaces the downsampling step (the application installs an 800-pixel one at start).
    void setDownsample(Downsample downsample) override { downsample_ = std::move(downsample); }
    static Downsample downsampler(double maxPixelSize);

    std::optional<ImageBytes> cachedData(const std::string& url) const override;
    void store(const ImageBytes& data, const std::string& url) override;

    // Memory, else disk, else a shared download with one retry.
    rt::Async<std::optional<ImageBytes>> imageData(std::string url) override;
    // Memory, else one download that is never written to disk.
    rt::Async<std::optional<ImageBytes>> fetchData(std::string url) override;
    // Memory, else disk; never downloads.
    std::optional<image::Image> cachedImage(const std::string& urlString) override;
    void clearAll() override;
    // Empties the memory tier only (a hidden panel gives it back); the files stay.
    void clearMemory();

    // The file that holds a URL's image. Every reader and writer of the folder uses it.
    std::filesystem::path diskFileURL(const std::string& url) const;
    static std::string diskFileName(const std::string& url);
    const std::filesystem::path& diskFolder() const { return diskFolder_; }

    size_t inFlightCount() const { return inFlight_.size(); }

private:
    struct Flight {
        std::vector<rt::Promise<std::optional<ImageBytes>>> waiters;
    };

    static rt::Async<std::optional<ImageBytes>> download(std::weak_ptr<ImageCache> weak, std::string url);
    // One GET; the bytes when the answer is a 2xx image.
    static rt::Async<std::optional<ImageBytes>> fetchImageBytes(net::HttpClient& client, std::string url);
    std::optional<ImageBytes> readDisk(const std::string& url) const;
    void writeDisk(const ImageBytes& data, const std::string& url) const;
    ImageBytes applyDownsample(const ImageBytes& data) const;

    std::filesystem::path diskFolder_;
    net::HttpClient& client_;
    Downsample downsample_;

    mutable std::mutex memoryMutex_;
    mutable std::list<std::string> recency_;  // most recent first
    struct MemoryEntry {
        ImageBytes bytes;
        std::list<std::string>::iterator position;
    };
    mutable std::unordered_map<std::string, MemoryEntry> memory_;
    size_t memoryCost_ = 0;

    std::map<std::string, std::shared_ptr<Flight>> inFlight_;
};

}  // namespace tavelo
