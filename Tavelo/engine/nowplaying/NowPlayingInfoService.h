#pragma once
// Writes what an engine plays into the desktop's now-playing information: the
// station, the stream's title and artist, the artwork, that the stream is live,
// and the playback rate and state. Each engine owns one. Repeated writes of the
// same station, title and artist are skipped. A station logo that could not be
// had is not asked for again at each song: only for another station, or once
// kLogoRetryAfter has passed. Main thread.

#include "Platform/nowplaying/NowPlayingInfoCenter.h"
#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Task.h"
#include "Tavelo/engine/nowplaying/NowPlayingWriter.h"
#include "Tavelo/model/ImageCacheProtocol.h"
#include "Tavelo/model/Station.h"

#include <memory>
#include <optional>
#include <string>

namespace tavelo {

class NowPlayingInfoService final : public NowPlayingWriter,
                                    public std::enable_shared_from_this<NowPlayingInfoService> {
public:
    // A failed logo is asked for again after this, on the same station too.
    static constexpr rt::Duration kLogoRetryAfter = std::chrono::minutes(5);

    // The title shown while a dropped stream is reconnected.
    static const std::string& reconnectingTitle();

    static std::shared_ptr<NowPlayingInfoService> create(
        std::shared_ptr<ImageCacheProtocol> imageCache,
        nowplaying::NowPlayingInfoCenter& center = nowplaying::NowPlayingInfoCenter::shared());
    ~NowPlayingInfoService() override;

    void update(const Station& station, const std::optional<std::string>& artist,
                const std::optional<std::string>& title) override;
    void showReconnecting(const Station& station) override;
    // A song's cover; replaces any pending load.
    void loadArtwork(const std::string& url) override;
    // The station's logo: at once when cached, else later.
    void loadStationArtwork(const Station& station) override;
    void clearUpdateSignature() override { lastUpdateSignature_.reset(); }
    // Touches only the centre, as every engine's rate does.
    void setPlaybackRate(double rate) override { setPlaybackRate(center_, rate); }
    static void setPlaybackRate(nowplaying::NowPlayingInfoCenter& center, double rate);
    void applyArtwork(nowplaying::Artwork artwork);

    const nowplaying::Artwork& currentArtwork() const { return currentArtwork_; }
    const std::optional<std::string>& lastUpdateSignature() const { return lastUpdateSignature_; }

private:
    NowPlayingInfoService(std::shared_ptr<ImageCacheProtocol> imageCache, nowplaying::NowPlayingInfoCenter& center);
    static rt::Task runSongArtworkLoad(std::weak_ptr<NowPlayingInfoService> weak,
                                       std::shared_ptr<ImageCacheProtocol> cache, std::string url);
    static rt::Task runStationArtworkLoad(std::weak_ptr<NowPlayingInfoService> weak,
                                          std::shared_ptr<ImageCacheProtocol> cache, std::string url);
    void logoFailed(const std::string& url);

    std::shared_ptr<ImageCacheProtocol> imageCache_;
    nowplaying::NowPlayingInfoCenter& center_;
    nowplaying::Artwork currentArtwork_;
    rt::ScopedTask artworkLoadTask_;
    std::optional<std::string> lastUpdateSignature_;
    // The station whose logo was asked for last, and its logo that failed then.
    std::optional<Uuid> logoStation_;
    struct FailedLogo {
        std::string url;
        rt::Duration at{};
    };
    std::optional<FailedLogo> failedLogo_;
};

// The squared artwork of encoded image bytes; null when they are no image.
nowplaying::Artwork makeArtwork(const ImageBytes& bytes);

}  // namespace tavelo
