#pragma once

#include <atomic>
#include <memory>

namespace tavelo::rt {

// A handle to scheduled work. Cancelling is thread-safe and idempotent; work that
// was cancelled before it ran never runs.
class Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}

    void cancel() const {
        if (flag_) flag_->store(true);
    }
    bool isCancelled() const { return flag_ && flag_->load(); }
    bool isValid() const { return flag_ != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace tavelo::rt
