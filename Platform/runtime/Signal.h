/*
 * Delivers values to subscribers in the same process, with subscriptions that end by scope.
 * connect() stores a slot under a new id and returns a Connection whose closure erases that id;
 * emit() copies the slot list and calls the slots with no lock held. The list, its mutex and the
 * id counter sit in one shared block. Observable adds a stored value and emits only when set()
 * receives an unequal one.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tavelo::rt {

// Ends a subscription when destroyed (or when disconnect() is called).
class Connection {
public:
    Connection() = default;
    explicit Connection(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
    ~Connection() { disconnect(); }
    // A moved-from std::function has an unspecified state, so the exchange forces the source to
    // empty; otherwise its destructor could end the subscription that was just handed over.
    Connection(Connection&& other) noexcept : disconnect_(std::exchange(other.disconnect_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            disconnect_ = std::exchange(other.disconnect_, nullptr);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void disconnect() {
        // Emptied before the call, so a repeated or re-entrant disconnect() finds nothing left to
        // run.
        if (auto d = std::exchange(disconnect_, nullptr)) d();
    }
    bool isConnected() const { return disconnect_ != nullptr; }

private:
    std::function<void()> disconnect_;
};

// Synchronous multicast: emit() calls every slot on the emitting thread, in
// connection order. Slots may disconnect themselves or others while emitting.
template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() : shared_(std::make_shared<Shared>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Connection connect(Slot slot) {
        std::lock_guard lock(shared_->mutex);
        const uint64_t id = shared_->nextId++;
        // Held by shared_ptr so that emit()'s copy keeps the callable alive even if the slot
        // disconnects itself while running.
        shared_->slots.push_back({id, std::make_shared<Slot>(std::move(slot))});
        // A Connection may outlive its Signal: the weak pointer then fails to lock and
        // disconnecting does nothing.
        std::weak_ptr<Shared> weak = shared_;
        return Connection([weak, id] {
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                std::erase_if(s->slots, [id](const Entry& e) { return e.id == id; });
            }
        });
    }

    void emit(Args... args) const {
        std::vector<Entry> slots;
        {
            std::lock_guard lock(shared_->mutex);
            slots = shared_->slots;
        }
        for (const auto& entry : slots) {
            bool live;
            {
                std::lock_guard lock(shared_->mutex);
                // The copied list can be stale. If the slot with id 0 disconnects id 2, id 2 is
                // still in the copy but is skipped here. A slot connected during this emit is not
                // in the copy and waits for the next one.
                live = std::any_of(shared_->slots.begin(), shared_->slots.end(),
                                   [&](const Entry& e) { return e.id == entry.id; });
            }
            if (live) (*entry.slot)(args...);
        }
    }

    size_t slotCount() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->slots.size();
    }

private:
    struct Entry {
        uint64_t id;
        std::shared_ptr<Slot> slot;
    };
    struct Shared {
        std::mutex mutex;
        std::vector<Entry> slots;
        uint64_t nextId = 0;
    };
    std::shared_ptr<Shared> shared_;
};

// A value whose observers hear only real changes.
template <class T>
class Observable {
public:
    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}

    const T& get() const { return value_; }
    // Returns whether the value changed (and observers were told).
    bool set(T value) {
        if (value == value_) return false;
        value_ = std::move(value);
        // The new value is stored first, so a slot that calls get() sees it.
        changed_.emit(value_);
        return true;
    }
    [[nodiscard]] Connection observe(std::function<void(const T&)> slot) { return changed_.connect(std::move(slot)); }

private:
    T value_{};
    Signal<const T&> changed_;
};

}  // namespace tavelo::rt
