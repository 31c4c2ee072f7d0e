#pragma once
// Drag-to-reveal rows: a row dragged sideways shows its action buttons; a
// release past the trigger leaves it open, a release far past the full-swipe
// threshold runs the side's first destructive action 0.32 s later. One open
// row per list (SwipeOpenRow). Offsets in points, negative to the left. Main thread.

#include "Platform/runtime/Signal.h"
#include "Tavelo/model/Uuid.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

struct SwipeAction {
    Uuid id = Uuid::random();
    std::string title;        // translated by the view
    std::string systemImage;  // a SymbolMap name
    std::string tint;         // a Theme colour name
    bool isDestructive = false;
    std::function<void()> handler;
};

// The list-wide open row: the id of the row last opened, or none.
class SwipeOpenRow {
public:
    const std::optional<Uuid>& value() const { return value_; }
    void set(std::optional<Uuid> id) {
        if (id == value_) return;
        value_ = id;
        changed.emit(value_);
    }
    rt::Signal<const std::optional<Uuid>&> changed;

private:
    std::optional<Uuid> value_;
};

class SwipeRowModel {
public:
    static constexpr double kActionWidth = 70;
    static constexpr double kTriggerThreshold = 40;
    static constexpr double kFullSwipeThreshold = 220;
    static constexpr double kDeadZone = 20;
    static constexpr double kSwipedOut = 1000;
    // The spring's response: handlers run once it is done (they may outlive the row).
    static constexpr std::chrono::milliseconds kSpring{320};

    SwipeRowModel(Uuid id, std::shared_ptr<SwipeOpenRow> openRow, std::vector<SwipeAction> leading,
                  std::vector<SwipeAction> trailing);
    ~SwipeRowModel();
    SwipeRowModel(const SwipeRowModel&) = delete;
    SwipeRowModel& operator=(const SwipeRowModel&) = delete;

    // tx: horizontal translation since the drag began.
    void dragChanged(double tx);
    void dragEnded(double tx);
    // A click on a revealed button: the row springs closed and the handler runs
    // when the spring is done.
    void activate(const Uuid& actionID);
    // Springs the row closed and gives up the list's open row (a row leaving edit mode).
    void close();

    double dragOffset() const { return dragOffset_; }
    double settledOffset() const { return settledOffset_; }
    double currentOffset() const { return settledOffset_ + dragOffset_; }
    double leadingWidth() const { return double(leading_.size()) * kActionWidth; }
    double trailingWidth() const { return double(trailing_.size()) * kActionWidth; }
    const Uuid& id() const { return id_; }
    const std::vector<SwipeAction>& leading() const { return leading_; }
    const std::vector<SwipeAction>& trailing() const { return trailing_; }

    // Offsets changed; `animated` when the change is sprung, not dragged.
    std::function<void(bool animated)> onChanged;

private:
    void settle(double proposed);
    void setOffsets(double settled, double drag, bool animated);
    static const SwipeAction* firstDestructive(const std::vector<SwipeAction>& actions);

    Uuid id_;
    std::shared_ptr<SwipeOpenRow> openRow_;
    std::vector<SwipeAction> leading_;
    std::vector<SwipeAction> trailing_;
    double dragOffset_ = 0;
    double settledOffset_ = 0;
    bool writingOpenRow_ = false;
    rt::Connection openRowConnection_;
};

}  // namespace tavelo
