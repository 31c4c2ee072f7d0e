/*
 * Turns horizontal drag translations into two offsets: a settled one, where the row rests, and a
 * drag one that lasts until release. While a drag runs only the drag offset moves; on release
 * settle() picks a new resting place from the sum and clears the drag. Rows of one list share a
 * SwipeOpenRow, so a row that claims it makes the others spring closed through their connection.
 * Action handlers are posted to run after the spring, never called directly.
 */
#include "Tavelo/ui/SwipeRowModel.h"

#include "Platform/runtime/MainQueue.h"

#include <cmath>

namespace tavelo {

SwipeRowModel::SwipeRowModel(Uuid id, std::shared_ptr<SwipeOpenRow> openRow, std::vector<SwipeAction> leading,
                             std::vector<SwipeAction> trailing)
    : id_(id), openRow_(std::move(openRow)), leading_(std::move(leading)), trailing_(std::move(trailing)) {
    if (!openRow_) openRow_ = std::make_shared<SwipeOpenRow>();
    openRowConnection_ = openRow_->changed.connect([this](const std::optional<Uuid>& open) {
        // Only another row's claim closes this one: a row giving the list up
        // after its own full swipe stays slid out.
        if (!writingOpenRow_ && open != id_ && settledOffset_ != 0) setOffsets(0, dragOffset_, true);
    });
}

SwipeRowModel::~SwipeRowModel() = default;

const SwipeAction* SwipeRowModel::firstDestructive(const std::vector<SwipeAction>& actions) {
    for (const auto& a : actions) {
        if (a.isDestructive) return &a;
    }
    return nullptr;
}

void SwipeRowModel::setOffsets(double settled, double drag, bool animated) {
    // No callback without a real change, so releasing a closed row that never left the dead zone
    // stays silent.
    if (settled == settledOffset_ && drag == dragOffset_) return;
    settledOffset_ = settled;
    dragOffset_ = drag;
    if (onChanged) onChanged(animated);
}

namespace {
// Subtracts the dead zone instead of only testing it, so the row starts moving from 0 without a
// jump: 20 gives 0, 25 gives 5, -25 gives -5.
double withoutDeadZone(double tx) {
    if (tx > SwipeRowModel::kDeadZone) return tx - SwipeRowModel::kDeadZone;
    if (tx < -SwipeRowModel::kDeadZone) return tx + SwipeRowModel::kDeadZone;
    return 0;
}
}  // namespace

void SwipeRowModel::dragChanged(double tx) {
    if (!std::isfinite(tx)) return;
    double x = withoutDeadZone(tx);
    if ((x < 0 && trailing_.empty()) || (x > 0 && leading_.empty())) x = 0;
    // Past the full button width the row follows at 30 %: with two trailing actions (140), -200
    // becomes -60 * 0.3 - 140 = -158.
    if (x < -trailingWidth()) x = (x + trailingWidth()) * 0.3 - trailingWidth();
    if (x > leadingWidth()) x = (x - leadingWidth()) * 0.3 + leadingWidth();
    setOffsets(settledOffset_, x, false);
    // Claims the list at the first real movement, so another open row closes during this drag.
    // This row's own listener ignores the claim because the id is its own.
    if (x != 0 && openRow_->value() != id_) openRow_->set(id_);
}

void SwipeRowModel::dragEnded(double tx) {
    // A release must still settle the row, so a bad value counts as no movement and not as a
    // skipped call.
    if (!std::isfinite(tx)) tx = 0;
    settle(withoutDeadZone(tx) + settledOffset_);
}

void SwipeRowModel::settle(double p) {
    const SwipeAction* trailingFull = firstDestructive(trailing_);
    const SwipeAction* leadingFull = firstDestructive(leading_);
    double settled = 0;
    bool open = false;
    // Full swipe is tested before the trigger, since -240 passes both. It needs a destructive
    // action on that side; without one, -240 just opens the row at its button width.
    if (p < -kFullSwipeThreshold && trailingFull) {
        settled = -kSwipedOut;
    } else if (p > kFullSwipeThreshold && leadingFull) {
        settled = kSwipedOut;
    } else if (p < -kTriggerThreshold) {
        settled = -trailingWidth();
        open = true;
    } else if (p > kTriggerThreshold) {
        settled = leadingWidth();
        open = true;
    }
    setOffsets(settled, 0, true);
    // Held across set(): after a full swipe, clearing the open row would otherwise reach this
    // row's listener with settledOffset_ at ±1000 and pull it back to 0.
    writingOpenRow_ = true;
    if (open) {
        openRow_->set(id_);
    } else if (openRow_->value() == id_) {
        // Cleared only when it holds this row's id, so a claim by another row survives.
        openRow_->set(std::nullopt);
    }
    writingOpenRow_ = false;
    const SwipeAction* full = nullptr;
    if (p < -kFullSwipeThreshold && trailingFull) {
        full = trailingFull;
    } else if (p > kFullSwipeThreshold && leadingFull) {
        full = leadingFull;
    }
    if (full && full->handler) rt::postAfter(kSpring, full->handler);
}

void SwipeRowModel::close() {
    setOffsets(0, 0, true);
    writingOpenRow_ = true;
    if (openRow_->value() == id_) openRow_->set(std::nullopt);
    writingOpenRow_ = false;
}

void SwipeRowModel::activate(const Uuid& actionID) {
    const SwipeAction* action = nullptr;
    for (const auto* list : {&leading_, &trailing_}) {
        for (const auto& a : *list) {
            // No early exit: if an id occurs twice the last match wins, trailing over leading.
            if (a.id == actionID) action = &a;
        }
    }
    if (!action) return;
    // Unlike close(), this leaves the shared open row as it is.
    setOffsets(0, dragOffset_, true);
    if (action->handler) rt::postAfter(kSpring, action->handler);
}

}  // namespace tavelo
