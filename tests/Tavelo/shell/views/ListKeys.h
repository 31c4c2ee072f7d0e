#pragma once
// The keys a desktop list takes, pressed on one of the panel's lists: Home,
// End, PageUp, PageDown, Up past the first row and a held Down. After each the
// current row is one the list lets be current (not a day's header) and in
// sight at once, the list keeping the focus.

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tavelo::test {

class ListUnderKeys {
public:
    ListUnderKeys(QQuickWindow& window, QQuickItem* list, std::function<bool(int)> selectable)
        : window_(window), list_(list), selectable_(std::move(selectable)) {}

    int current() const { return list_->property("currentIndex").toInt(); }
    int count() const { return list_->property("count").toInt(); }
    int firstSelectable() const { return nextSelectable(0, 1); }
    int lastSelectable() const { return nextSelectable(count() - 1, -1); }
    int nextSelectable(int from, int step) const {
        for (int i = from; i >= 0 && i < count(); i += step)
            if (selectable_(i)) return i;
        return -1;
    }
    // The row wholly inside the list's viewport.
    bool inSight(int index) const {
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(list_, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
        if (!row || !row->isVisible()) return false;
        const double top = row->y() - list_->property("contentY").toDouble();
        return top >= -0.5 && top + row->height() <= list_->height() + 0.5;
    }
    // Presses `key` `times` over, as a held key repeats: no frame between the presses.
    void press(Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(&window_, key);
    }
    // The current row may be current, is in sight and the list has the keys.
    ::testing::AssertionResult holds(const std::string& after) const {
        const int at = current();
        if (!list_->hasActiveFocus()) return ::testing::AssertionFailure() << after << ": the list lost the focus";
        if (at < 0 || !selectable_(at)) return ::testing::AssertionFailure() << after << ": row " << at << " is current";
        if (!inSight(at)) return ::testing::AssertionFailure() << after << ": row " << at << " is out of sight";
        return ::testing::AssertionSuccess();
    }

    // The walk every list takes; its rows must fill more than two pages.
    void walk() {
        list_->forceActiveFocus(Qt::TabFocusReason);
        const int first = firstSelectable();
        ASSERT_GE(first, 0);
        press(Qt::Key_Home);
        EXPECT_EQ(current(), first) << "Home";
        EXPECT_TRUE(holds("Home"));
        press(Qt::Key_Up, 2);
        EXPECT_EQ(current(), first) << "Up past the first row";
        EXPECT_TRUE(holds("Up past the first row"));
        press(Qt::Key_Down);
        EXPECT_EQ(current(), nextSelectable(first + 1, 1)) << "Down after Up past the first row";
        EXPECT_TRUE(holds("Down"));

        press(Qt::Key_Home);
        press(Qt::Key_PageDown);
        const int page = current();
        EXPECT_GE(page, first + 4) << "PageDown moved less than a page";
        EXPECT_TRUE(holds("PageDown"));
        press(Qt::Key_PageDown);
        EXPECT_GT(current(), page) << "a second PageDown";
        EXPECT_TRUE(holds("a second PageDown"));
        press(Qt::Key_PageUp);
        EXPECT_LT(current(), page + (page - first)) << "PageUp";
        press(Qt::Key_PageUp, 3);
        EXPECT_EQ(current(), first) << "PageUp to the top";
        EXPECT_TRUE(holds("PageUp"));

        const int last = lastSelectable();
        press(Qt::Key_End);
        EXPECT_EQ(current(), last) << "End";
        EXPECT_TRUE(holds("End"));
        press(Qt::Key_Home);
        EXPECT_EQ(current(), first) << "Home after End";
        EXPECT_TRUE(list_->property("atYBeginning").toBool()) << "Home leaves the list's top out of sight";

        // Held down: the view keeps up with every repeat.
        int expected = first;
        for (int i = 0; i < 25; ++i) {
            press(Qt::Key_Down);
            expected = std::max(expected, nextSelectable(expected + 1, 1));
            ASSERT_EQ(current(), expected) << "repeat " << i;
            ASSERT_TRUE(holds("repeat " + std::to_string(i)));
        }
    }

private:
    QQuickWindow& window_;
    QQuickItem* list_;
    std::function<bool(int)> selectable_;
};

}  // namespace tavelo::test
