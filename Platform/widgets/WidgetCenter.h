#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tavelo::widgets {

// The application's side of the widget host: asks it to reload every widget
// timeline. The program installs how the request travels (a D-Bus signal);
// without that the request is only counted.
class WidgetCenter {
public:
    static constexpr const char* signalInterface = "app.tavelo.Tavelo.Widgets";
    static constexpr const char* reloadSignal = "ReloadAllTimelines";

    static WidgetCenter& shared();

    void reloadAllTimelines();
    void setReloadHandler(std::function<void()> handler);
    std::uint64_t reloadCount() const { return reloads_.load(); }

private:
    std::mutex mutex_;
    std::function<void()> handler_;
    std::atomic<std::uint64_t> reloads_{0};
};

}  // namespace tavelo::widgets
