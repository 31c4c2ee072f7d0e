/*
 * Holds the process-wide centre and the in-memory centre that stands in until another is
 * installed. One mutex guards the shared pointer, and each in-memory centre has its own for its
 * handler lists. Handlers registered through addTarget are reached by send, which snapshots them
 * first.
 */
#include "Tavelo/model/RemoteCommandCenter.h"

namespace tavelo {

namespace {
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
// Returns the slot by reference without locking, so callers hold sharedMutex for as long as they
// use it.
std::shared_ptr<RemoteCommandCenter>& sharedCenter() {
    static std::shared_ptr<RemoteCommandCenter> center = std::make_shared<InMemoryRemoteCommandCenter>();
    return center;
}
}  // namespace

std::shared_ptr<RemoteCommandCenter> RemoteCommandCenter::shared() {
    std::lock_guard lock(sharedMutex());
    return sharedCenter();
}

void RemoteCommandCenter::setShared(std::shared_ptr<RemoteCommandCenter> center) {
    // A null argument puts back a fresh in-memory centre, so shared() never returns null.
    if (!center) center = std::make_shared<InMemoryRemoteCommandCenter>();
    std::lock_guard lock(sharedMutex());
    sharedCenter() = std::move(center);
}

void InMemoryRemoteCommandCenter::addTarget(RemoteCommand command, Handler handler) {
    if (!handler) return;
    std::lock_guard lock(mutex_);
    targets_[command].push_back(std::make_shared<Handler>(std::move(handler)));
}

void InMemoryRemoteCommandCenter::removeAllTargets(RemoteCommand command) {
    std::lock_guard lock(mutex_);
    targets_.erase(command);
}

RemoteCommandStatus InMemoryRemoteCommandCenter::send(RemoteCommand command) {
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(mutex_);
        auto it = targets_.find(command);
        // Copies only the pointers, which keep each handler alive even if removeAllTargets runs
        // while it is being called.
        if (it != targets_.end()) handlers = it->second;
    }
    // Handlers run outside the lock: they may rewire the centre.
    RemoteCommandStatus status = RemoteCommandStatus::commandFailed;
    for (const auto& handler : handlers) status = (*handler)();
    return status;
}

std::size_t InMemoryRemoteCommandCenter::targetCount(RemoteCommand command) const {
    std::lock_guard lock(mutex_);
    auto it = targets_.find(command);
    return it == targets_.end() ? 0 : it->second.size();
}

}  // namespace tavelo
