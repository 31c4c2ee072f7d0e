#pragma once
// The squared artwork of one slot (the player bar, a station row): memory
// first, then the cache's disk copy (put into memory), then the network;
// decoded and squared off the main thread. A new key blanks the slot and
// cancels the running load, so a late result of an old key is dropped;
// "catalogDidUpdate" blanks the slot and loads again. Main thread.

#include "Platform/image/Image.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/Task.h"

#include <functional>
#include <memory>
#include <string>

namespace tavelo {

class ImageCache;

class ArtworkLoader : public std::enable_shared_from_this<ArtworkLoader> {
public:
    using Artwork = std::shared_ptr<const image::Image>;

    static std::shared_ptr<ArtworkLoader> create(std::shared_ptr<ImageCache> cache, std::function<void()> changed,
                                                 rt::NotificationCenter& center = rt::NotificationCenter::shared());
    ArtworkLoader(const ArtworkLoader&) = delete;
    ArtworkLoader& operator=(const ArtworkLoader&) = delete;

    // Loads for this key (a URL) when it differs from the last one.
    void setKey(const std::string& key);
    const std::string& key() const { return key_; }
    const Artwork& artwork() const { return artwork_; }
    // Bumped on every change, so views can tell images apart.
    int revision() const { return revision_; }
    // Artwork larger than `pixels` a side is kept at that size (a row shows no
    // more; a logo can be 800 pixels). 0 keeps it as decoded. A larger limit
    // than the artwork was made for loads it again.
    void setMaxSide(int pixels);

private:
    ArtworkLoader(std::shared_ptr<ImageCache> cache, std::function<void()> changed);
    static rt::Task load(std::weak_ptr<ArtworkLoader> weak, std::shared_ptr<ImageCache> cache, std::string key, int maxSide);
    void set(Artwork artwork);

    std::shared_ptr<ImageCache> cache_;
    std::function<void()> changed_;
    std::string key_;
    bool started_ = false;
    Artwork artwork_;
    int revision_ = 0;
    int maxSide_ = 0;
    rt::ScopedTask task_;
    rt::ObserverToken catalogObserver_;
};

}  // namespace tavelo
