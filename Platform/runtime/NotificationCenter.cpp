#include "Platform/runtime/NotificationCenter.h"

#include "Platform/runtime/MainQueue.h"

#include <algorithm>

namespace tavelo::rt {

class NotificationCenterState {
public:
    struct Observer {
        uint64_t id;
        std::string name;
        std::shared_ptr<std::function<void(const Notification&)>> handler;
    };
    std::mutex mutex;
    std::vector<Observer> observers;
    uint64_t nextId = 1;

    void remove(uint64_t id) {
        std::lock_guard lock(mutex);
        std::erase_if(observers, [id](const Observer& o) { return o.id == id; });
    }
    bool isLive(uint64_t id) {
        std::lock_guard lock(mutex);
        return std::any_of(observers.begin(), observers.end(), [id](const Observer& o) { return o.id == id; });
    }
};

void ObserverToken::remove() {
    if (id_ == 0) return;
    if (auto c = center_.lock()) c->remove(id_);
    id_ = 0;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<NotificationCenterState>()) {}

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(std::string name, std::function<void(const Notification&)> handler) {
    std::lock_guard lock(state_->mutex);
    const uint64_t id = state_->nextId++;
    state_->observers.push_back({id, std::move(name),
                                 std::make_shared<std::function<void(const Notification&)>>(std::move(handler))});
    return ObserverToken(state_, id);
}

void NotificationCenter::post(std::string name, UserInfo userInfo) {
    auto deliver = [state = state_, n = Notification{std::move(name), std::move(userInfo)}] {
        std::vector<NotificationCenterState::Observer> matching;
        {
            std::lock_guard lock(state->mutex);
            for (const auto& o : state->observers)
                if (o.name == n.name) matching.push_back(o);
        }
        for (const auto& o : matching)
            if (state->isLive(o.id)) (*o.handler)(n);
    };
    if (mainQueue().isCurrentThread()) {
        deliver();
    } else {
        mainQueue().post(std::move(deliver));
    }
}

}  // namespace tavelo::rt
