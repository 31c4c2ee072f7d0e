/*
 * Delivers named notifications to the observers registered under that name, on the main queue's
 * thread. A post from that thread calls the handlers before it returns; one from elsewhere is
 * queued. Tokens refer weakly to the shared state, so they may outlive the center.
 */
#include "Platform/runtime/NotificationCenter.h"

#include "Platform/runtime/MainQueue.h"

#include <map>

namespace tavelo::rt {

class NotificationCenterState {
public:
    struct Observer {
        std::string name;
        // Shared so that a delivery under way keeps the function alive even if its observer is
        // removed meanwhile.
        std::shared_ptr<std::function<void(const Notification&)>> handler;
    };
    std::mutex mutex;
    // By id, which is the order they were added in; thousands (a logo loader per
    // list row) come and go together, so a removal must not scan them all.
    std::map<uint64_t, Observer> observers;
    // Starts at 1 because a token uses 0 for "nothing to remove".
    uint64_t nextId = 1;

    void remove(uint64_t id) {
        std::lock_guard lock(mutex);
        observers.erase(id);
    }
    bool isLive(uint64_t id) {
        std::lock_guard lock(mutex);
        return observers.count(id) != 0;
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
    state_->observers.emplace(
        id, NotificationCenterState::Observer{
                std::move(name), std::make_shared<std::function<void(const Notification&)>>(std::move(handler))});
    return ObserverToken(state_, id);
}

void NotificationCenter::post(std::string name, UserInfo userInfo) {
    auto deliver = [state = state_, n = Notification{std::move(name), std::move(userInfo)}] {
        // Matches are copied so that handlers run unlocked and may add or remove observers. One
        // added during the delivery does not get this notification.
        std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void(const Notification&)>>>> matching;
        {
            std::lock_guard lock(state->mutex);
            for (const auto& [id, o] : state->observers)
                if (o.name == n.name) matching.emplace_back(id, o.handler);
        }
        // If observer 1's handler removes observer 2, the fresh check skips 2 although it was
        // already in the copied list.
        for (const auto& [id, handler] : matching)
            if (state->isLive(id)) (*handler)(n);
    };
    if (mainQueue().isCurrentThread()) {
        deliver();
    } else {
        mainQueue().post(std::move(deliver));
    }
}

}  // namespace tavelo::rt
