#pragma once
// A path monitor driven by the caller, for tests: set() reports a path the way a
// real monitor would (only real changes), deliver() hands any path to the handler.

#include "Platform/net/NetworkPathMonitor.h"

namespace tavelo::net {

class FakeNetworkPathMonitor final : public NetworkPathMonitor {
public:
    void start(Handler handler) override { handler_ = std::move(handler); }
    void cancel() override { handler_ = nullptr; }
    NetworkPath currentPath() const override { return path_; }

    // A new path; reported only when it differs from the last report, by the
    // same rule as the real monitors.
    void set(const NetworkPath& path) {
        path_ = path;
        if (filter_.admit(path) && handler_) handler_(path);
    }
    // Reports the path whatever was reported before.
    void deliver(const NetworkPath& path) {
        path_ = path;
        filter_.reset();
        filter_.admit(path);
        if (handler_) handler_(path);
    }
    bool started() const { return static_cast<bool>(handler_); }

private:
    Handler handler_;
    NetworkPath path_;
    PathChangeFilter filter_;
};

}  // namespace tavelo::net
