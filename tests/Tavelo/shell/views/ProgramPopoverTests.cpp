// The real program on the real desktop of scripts/desktop (xfwm4, xfce4-panel's
// tray), driven with real clicks and keys (xdotool): a popover of the panel (the
// History tab's day filter) keeps the panel open while it is used, and another
// application's window taking the focus, started or clicked, hides the panel and
// closes the popover, as it hides the panel without one.

#include "ProgramRig.h"
#include "ShellViewTestSupport.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/types.h>

namespace tavelo {
namespace {

using test::waitFor;

class ProgramPopover : public test::ProgramOnRealDesktop {
protected:
    void TearDown() override {
        test::endChild(other);
        ProgramOnRealDesktop::TearDown();
    }
    // Where the History tab's controls sit at scale 1 (Theme): the day filter
    // button at the search row's right end; under it the popover's "All Days" row.
    static constexpr int kDayButtonX = 336, kSearchRowY = 88;
    static constexpr QRect kAllDaysRow{70, 108, 270, 26};
    // The magnifying glass at the search row's left end: the tab is on screen.
    static constexpr QRect kSearchGlyph{14, 79, 18, 18};

    bool panelViewable() {
        panel = test::geometryOf(desktop, test::windowTitled(desktop, "Tavelo"));
        return panel.viewable;
    }
    // Pixels of the panel's `area` drawn in ink (text and glyphs on the light scheme's background).
    int inkIn(const QRect& area) const {
        const QImage image = test::screenImage(area.translated(panel.x, panel.y));
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) ink += qGray(image.pixel(x, y)) < 180;
        return ink;
    }
    // The panel as it looks now, saved into the test's home (kept with
    // TAVELO_KEEP_TEST_HOME), for a failure's message.
    std::string snapshot(const std::string& name) const {
        const std::string path = std::string(std::getenv("HOME")) + "/" + name + ".png";
        test::screenImage(panel.rect()).save(QString::fromStdString(path));
        return " (screen: " + path + ")";
    }
    bool popoverShown() const { return inkIn(kAllDaysRow) > 20; }
    void openDayPopover() {
        click(kDayButtonX, kSearchRowY);
        pointerAside();
    }
    // Shows the panel as a second start does; false when it did not come with its
    // History tab drawn. A start within 300 ms of the panel losing the focus only
    // hides it (as the tray click that took the focus), so a start that showed
    // nothing is repeated.
    bool reopen() {
        test::ChildOptions second;
        second.setEnv = desktop.environment();
        second.stdoutPath = log + ".again";
        const bool shown = waitFor([&] {
            if (panelViewable()) return true;
            return test::runChild({TAVELO_PROGRAM}, second) == 0 &&
                   test::waitUntil([&] { return panelViewable(); }, std::chrono::seconds(2), std::chrono::milliseconds(50));
        });
        return shown && waitFor([&] { return inkIn(kSearchGlyph) > 10; });
    }
    pid_t other = -1;
};

TEST_F(ProgramPopover, AnotherApplicationTakingTheFocusHidesThePanelAndClosesItsPopover) {
    TAVELO_REQUIRE_PEER(!desktop.run({"which", "xmessage"}).empty(), "xmessage", "not installed (scripts/install-deps)");
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped()) return;
    // This process reads the desktop's screen.
    desktop.enter();
    test::shellViewApplication();
    desktop.run({"xdotool", "mousemove", "40", "1000"});
    const QPoint history = test::tabSegment(panel.rect(), MacPanelTab::history, false, true);
    desktop.run({"xdotool", "mousemove", std::to_string(history.x()), std::to_string(history.y()), "click", "1"});
    pointerAside();
    ASSERT_TRUE(waitFor([&] { return inkIn(kSearchGlyph) > 10; }))
        << "the History tab did not show" << snapshot("history") << "\n" << programLog();
    ASSERT_FALSE(popoverShown());

    // A click inside the open popover keeps it and the panel: after it the panel
    // still has the keys, Esc closes the popover first, then the panel.
    openDayPopover();
    ASSERT_TRUE(waitFor([&] { return popoverShown(); })) << "the day filter opened no popover";
    ASSERT_TRUE(waitFor([&] { return focusedWindowName() == "Tavelo"; })) << focusedWindowName();
    click(kAllDaysRow.center().x(), kAllDaysRow.center().y());
    key("Escape");
    ASSERT_TRUE(waitFor([&] { return !popoverShown(); })) << "Esc did not close the popover";
    EXPECT_TRUE(panelViewable()) << "a click inside the popover hid the panel";
    EXPECT_EQ(focusedWindowName(), "Tavelo");
    key("Escape");
    ASSERT_TRUE(waitFor([&] { return !panelViewable(); })) << "the second Esc did not hide the panel";

    // Another application's window comes up and takes the focus while the popover
    // is open: the panel hides; shown again, it has no popover open.
    ASSERT_TRUE(reopen()) << "the panel did not show again\n" << programLog();
    openDayPopover();
    ASSERT_TRUE(waitFor([&] { return popoverShown(); })) << "the day filter opened no popover";
    ASSERT_TRUE(waitFor([&] { return focusedWindowName() == "Tavelo"; })) << focusedWindowName();
    other = desktop.spawn({"xmessage", "-geometry", "+100+500", "hello"});
    ASSERT_GT(other, 0);
    ASSERT_TRUE(waitFor([&] { return focusedWindowName() == "xmessage"; })) << focusedWindowName();
    EXPECT_TRUE(waitFor([&] { return !panelViewable(); })) << "the panel stayed on screen over another application";
    ASSERT_TRUE(reopen()) << "the panel did not show again\n" << programLog();
    EXPECT_FALSE(popoverShown()) << "the popover was still open";

    // A click on that window while the popover is open: the same.
    openDayPopover();
    ASSERT_TRUE(waitFor([&] { return popoverShown(); })) << "the day filter opened no popover";
    ASSERT_TRUE(waitFor([&] { return focusedWindowName() == "Tavelo"; })) << focusedWindowName();
    const auto message = test::geometryOf(desktop, test::windowTitled(desktop, "xmessage"));
    ASSERT_TRUE(message.viewable);
    desktop.run({"xdotool", "mousemove", std::to_string(message.x + 10), std::to_string(message.y + 10), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return focusedWindowName() == "xmessage"; })) << focusedWindowName();
    EXPECT_TRUE(waitFor([&] { return !panelViewable(); })) << "the panel stayed on screen over another application";
    ASSERT_TRUE(reopen()) << "the panel did not show again\n" << programLog();
    EXPECT_FALSE(popoverShown()) << "the popover was still open";
}

}  // namespace
}  // namespace tavelo
