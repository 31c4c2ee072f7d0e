/*
 * Counts reload requests and passes each to the installed handler.
 */
#include "Platform/widgets/WidgetCenter.h"

namespace tavelo::widgets {

WidgetCenter& WidgetCenter::shared() {
    static WidgetCenter* center = new WidgetCenter;  // used until the process ends
    return *center;
}

void WidgetCenter::reloadAllTimelines() {
    ++reloads_;
    std::function<void()> handler;
    {
        // Copied under the lock but called outside it, so a handler may call setReloadHandler()
        // without deadlock.
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler) handler();
}

void WidgetCenter::setReloadHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

}  // namespace tavelo::widgets
