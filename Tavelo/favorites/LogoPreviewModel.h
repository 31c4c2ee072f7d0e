#pragma once
// The editor's logo preview: the URL typed into the logo field is loaded 0.35 s
// after typing pauses (memory, the cache's disk file, then the network) and
// decoded off the main thread. A result shows only while the field still holds
// its URL; a failed fetch keeps what was shown; bytes that do not decode show
// the placeholder. Main thread.

#include "Platform/image/Image.h"
#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Task.h"
#include "Tavelo/model/Debouncer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavelo {

class ImageCache;

class LogoPreviewModel : public std::enable_shared_from_this<LogoPreviewModel> {
public:
    using Logo = std::shared_ptr<const image::Image>;
    static constexpr std::chrono::milliseconds kDebounce{350};
    // The preview is 96 points; twice that covers dense screens.
    static constexpr int kMaxSide = 192;

    static std::shared_ptr<LogoPreviewModel> create(std::shared_ptr<ImageCache> cache, std::function<void()> changed);
    LogoPreviewModel(const LogoPreviewModel&) = delete;
    LogoPreviewModel& operator=(const LogoPreviewModel&) = delete;

    // The logo field's text; the first call is the preview coming on screen.
    void setURL(const std::string& text);
    // Null while the placeholder shows.
    const Logo& logo() const { return logo_; }
    // Bumped on every change, so views can tell images apart.
    int revision() const { return revision_; }

private:
    LogoPreviewModel(std::shared_ptr<ImageCache> cache, std::function<void()> changed);
    static rt::Async<void> load(std::weak_ptr<LogoPreviewModel> weak, std::shared_ptr<ImageCache> cache,
                                std::string url);
    void set(Logo logo);
    bool stillWanted(const std::string& url) const;

    std::shared_ptr<ImageCache> cache_;
    std::function<void()> changed_;
    std::string text_;
    bool started_ = false;
    Logo logo_;
    int revision_ = 0;
    Debouncer debouncer_{kDebounce};
};

}  // namespace tavelo
