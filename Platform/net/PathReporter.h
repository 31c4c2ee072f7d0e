#pragma once
// Shared by the path monitors: keeps the current path under a lock and hands
// real changes to the handler on the main queue.

#include "Platform/net/NetworkPathMonitor.h"
#include "Platform/runtime/MainQueue.h"

#include <memory>
#include <mutex>
#include <optional>

namespace tavelo::net {

class PathReporter : public std::enable_shared_from_this<PathReporter> {
public:
    void start(NetworkPathMonitor::Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        queue_ = rt::sharedMainQueue();
        ++epoch_;
        filter_.reset();
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
        ++epoch_;
    }
    NetworkPath current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }
    // Main queue, from a monitor's start(): the path it already knows is handed to the
    // handler before start() returns, so that an owner never acts on its work of the
    // first moments as if the network had only just come back.
    void reportNow(const NetworkPath& path) {
        NetworkPathMonitor::Handler handler;
        {
            std::lock_guard lock(mutex_);
            current_ = path;
            if (!handler_ || !filter_.admit(path)) return;
            handler = handler_;
        }
        handler(path);
    }
    // Any thread: records the path and reports it when it differs from the last report.
    void update(const NetworkPath& path) {
        std::shared_ptr<rt::MainQueue> queue;
        std::uint64_t epoch = 0;
        {
            std::lock_guard lock(mutex_);
            current_ = path;
            if (!handler_ || !filter_.admit(path)) return;
            queue = queue_.lock();
            epoch = epoch_;
        }
        if (!queue) return;
        queue->post([weak = weak_from_this(), epoch, path] {
            const auto self = weak.lock();
            if (!self) return;
            NetworkPathMonitor::Handler handler;
            {
                std::lock_guard lock(self->mutex_);
                if (self->epoch_ != epoch) return;  // cancelled or restarted since
                handler = self->handler_;
            }
            if (handler) handler(path);
        });
    }

private:
    mutable std::mutex mutex_;
    NetworkPathMonitor::Handler handler_;
    std::weak_ptr<rt::MainQueue> queue_;
    std::uint64_t epoch_ = 0;
    NetworkPath current_;
    PathChangeFilter filter_;
};

}  // namespace tavelo::net
