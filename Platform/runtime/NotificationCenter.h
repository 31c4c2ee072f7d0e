#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::rt {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    UserInfo userInfo;

    // The user-info value under key when it holds a T.
    template <class T>
    std::optional<T> value(const std::string& key) const {
        auto it = userInfo.find(key);
        if (it == userInfo.end()) return std::nullopt;
        if (const T* v = std::any_cast<T>(&it->second)) return *v;
        return std::nullopt;
    }
};

// Removes its observer when destroyed.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(std::weak_ptr<class NotificationCenterState> center, uint64_t id) : center_(std::move(center)), id_(id) {}
    ~ObserverToken() { remove(); }
    ObserverToken(ObserverToken&& o) noexcept : center_(std::move(o.center_)), id_(std::exchange(o.id_, 0)) {}
    ObserverToken& operator=(ObserverToken&& o) noexcept {
        if (this != &o) {
            remove();
            center_ = std::move(o.center_);
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    void remove();

private:
    std::weak_ptr<class NotificationCenterState> center_;
    uint64_t id_ = 0;
};

class NotificationCenterState;

// Named broadcasts with user-info payloads. Observers are called on the main
// queue: synchronously when posting from the main thread, otherwise posted there.
class NotificationCenter {
public:
    NotificationCenter();
    static NotificationCenter& shared();

    [[nodiscard]] ObserverToken addObserver(std::string name, std::function<void(const Notification&)> handler);
    void post(std::string name, UserInfo userInfo = {});

private:
    std::shared_ptr<NotificationCenterState> state_;
};

}  // namespace tavelo::rt
