/*
 * Feeds finger translations to SwipeRowModel and checks where the row comes to rest, which row
 * holds the list and when an action runs. dragChanged() moves the live offset; dragEnded() picks
 * closed, open or slid out and sets the live offset back to zero. Rows of one list share a
 * SwipeOpenRow, which carries the id of the row that claimed it. Handlers of a full swipe or a
 * clicked button run only after a delay, so each test creates its VirtualTime before the rows and
 * advances it to see them.
 */
#include "Tavelo/ui/SwipeRowModel.h"

#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavelo {
namespace {

// The handler counts through the pointer, so the counter has to outlive each model that holds the
// action.
SwipeAction action(const char* title, bool destructive, int* runs) {
    SwipeAction a;
    a.title = title;
    a.isDestructive = destructive;
    a.handler = [runs] { ++*runs; };
    return a;
}

struct Drag {
    const char* name;
    bool leading;          // an "Edit" on the left
    bool destructive;      // the trailing action is a "Delete" (else a "Report")
    double startSettled;   // a release first opens the row here (0: closed)
    double during;         // a drag change
    double release;        // the final translation
    double dragOffset;     // after `during`
    double settled;        // after the release
    bool holdsOpenRow;     // after the release
};

TEST(SwipeRow, DragAndReleaseTable) {
    // Negative is leftwards, towards the trailing action. The first 20 px are taken off, and
    // travel beyond the 70 of one button counts 0.3: -130 becomes -110, shown as -70 - 40 * 0.3 =
    // -82. A release adds the settled offset: from -70, +50 proposes -70 + 30 = -40 and closes,
    // while +49 proposes -41 and stays open.
    const std::vector<Drag> table{
        {"20 px moves nothing", false, true, 0, 20, 20, 0, 0, false},
        {"-130 with one trailing action resists", false, true, 0, -130, -50, -82, 0, false},
        {"proposed -40 closes", false, true, 0, -60, -60, -40, 0, false},
        {"proposed -41 opens", false, true, 0, -61, -61, -41, -70, true},
        {"a full swipe with Delete slides out", false, true, 0, -261, -261, -70 - 171 * 0.3, -1000, false},
        {"a full swipe without a destructive action opens", false, false, 0, -261, -261, -70 - 171 * 0.3, -70, true},
        {"+61 without leading actions takes the open row", false, true, 0, 61, 61, 0, 0, true},
        {"+61 with Edit opens to the right", true, true, 0, 61, 61, 41, 70, true},
        {"open -70 dragged +50 closes", false, true, -70, 50, 50, 0, 0, false},
        {"open -70 dragged +49 stays", false, true, -70, 49, 49, 0, -70, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        rt::VirtualTime vt;
        int runs = 0;
        auto open = std::make_shared<SwipeOpenRow>();
        std::vector<SwipeAction> leading;
        if (c.leading) leading.push_back(action("Edit", false, &runs));
        SwipeRowModel row(Uuid::random(), open, leading,
                          {action(c.destructive ? "Delete" : "Report", c.destructive, &runs)});
        if (c.startSettled != 0) {
            // The dead zone is added on top so that the proposed offset is exactly the start: -70
            // - 20 = -90 settles at -70.
            row.dragEnded(c.startSettled - SwipeRowModel::kDeadZone);
            ASSERT_EQ(row.settledOffset(), c.startSettled);
        }
        row.dragChanged(c.during);
        EXPECT_DOUBLE_EQ(row.dragOffset(), c.dragOffset);
        // 20 px is still inside the dead zone, so the row must not claim the list yet.
        if (c.during == 20) EXPECT_FALSE(open->value());
        row.dragEnded(c.release);
        EXPECT_EQ(row.settledOffset(), c.settled);
        EXPECT_EQ(row.dragOffset(), 0);
        EXPECT_EQ(open->value() == row.id(), c.holdsOpenRow);
        // Well past the spring, so a handler that was wrongly scheduled would have run by now.
        vt.advance(1s);
        // Only a row that slid out to -1000 runs its action; opening or closing runs none.
        EXPECT_EQ(runs, c.settled == -1000 ? 1 : 0);
    }
}

TEST(SwipeRow, FullSwipeHandlerRunsAfterTheSpring) {
    rt::VirtualTime vt;
    int runs = 0;
    SwipeRowModel row(Uuid::random(), std::make_shared<SwipeOpenRow>(), {}, {action("Delete", true, &runs)});
    row.dragEnded(-261);
    // Together with the next step this pins the delay: nothing at 310 ms, done by 320 ms.
    vt.advance(310ms);
    EXPECT_EQ(runs, 0);
    vt.advance(10ms);
    EXPECT_EQ(runs, 1);
}

TEST(SwipeRow, OneOpenRowPerList) {
    rt::VirtualTime vt;
    int runs = 0;
    auto open = std::make_shared<SwipeOpenRow>();
    SwipeRowModel a(Uuid::random(), open, {}, {action("Delete", true, &runs)});
    SwipeRowModel b(Uuid::random(), open, {}, {action("Delete", true, &runs)});
    // Proposes -100 + 20 = -80, past -40, so A opens at the button's width of 70.
    a.dragEnded(-100);
    ASSERT_EQ(a.settledOffset(), -70);
    b.dragChanged(-21);  // past the dead zone: B claims the list, A closes
    EXPECT_EQ(open->value(), b.id());
    EXPECT_EQ(a.settledOffset(), 0);
    // Proposes only -10.
    b.dragEnded(-30);  // released short: B closes and gives the list up
    EXPECT_FALSE(open->value());
    // A click on an open row's content closes it and frees the list; it runs nothing.
    a.dragEnded(-100);
    a.close();
    EXPECT_EQ(a.settledOffset(), 0);
    EXPECT_FALSE(open->value());
    vt.advance(SwipeRowModel::kSpring);
    EXPECT_EQ(runs, 0);
}

TEST(SwipeRow, AClickedButtonClosesThenRuns) {
    rt::VirtualTime vt;
    int runs = 0;
    auto open = std::make_shared<SwipeOpenRow>();
    // Kept in a variable because activate() below needs its id.
    const SwipeAction del = action("Delete", true, &runs);
    SwipeRowModel row(Uuid::random(), open, {}, {del});
    std::vector<double> offsets;
    row.onChanged = [&](bool animated) {
        EXPECT_TRUE(animated);
        // Reads the model from inside the callback, so the settled offset has to be updated before
        // onChanged is called. The two calls record -70 for the opening and 0 for the closing.
        offsets.push_back(row.settledOffset());
    };
    row.dragEnded(-100);
    row.activate(del.id);
    EXPECT_EQ(offsets, (std::vector<double>{-70, 0}));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(open->value(), row.id());  // a button leaves the open row alone
    vt.advance(SwipeRowModel::kSpring);
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tavelo
