#pragma once
// Turns a MenuTree into a QMenu and pops it up without blocking, at the control
// that opened it: at a given point, or beside a band it must keep clear (the
// row or button it belongs to), else 22 px below the pointer.

#include "Platform/ui/MenuTree.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace tavelo::ui {

// Where the menu opens.
struct MenuAnchor {
    QPoint at;     // the menu's top-left, in global coordinates
    int clearTop = 0, clearBottom = -1;  // a band the menu must not cover; none when clearBottom < clearTop
    static MenuAnchor point(QPoint at) { return {at}; }
    // At x, just below the band, or just above it when the screen has no room below.
    static MenuAnchor beside(int x, int top, int bottom) { return {QPoint(x, bottom), top, bottom}; }
    bool keepsClear() const { return clearBottom >= clearTop; }
};

class PopupMenu {
public:
    // Between a menu's edge and its rows, as the desktop's own menus keep (in
    // points: 9 pixels at 1.5 times).
    static constexpr int desktopPadding = 6;
    // A new QMenu for the tree; each row's action runs when it is triggered.
    // `padding` keeps the rows that far from the menu's edges, in its submenus too.
    static std::unique_ptr<QMenu> build(const MenuTree& tree, bool dark, int padding = desktopPadding);
    // Pops the tree up (popup(), not exec()); the menu deletes itself on close.
    // `closed` runs when it closes, so the panel can hide on focus loss again.
    static QMenu* show(const MenuTree& tree, bool dark, std::optional<MenuAnchor> anchor = std::nullopt,
                       std::function<void()> closed = {}, int padding = desktopPadding);
    static QMenu* show(const MenuTree& tree, bool dark, std::optional<QPoint> at, std::function<void()> closed = {}) {
        return show(tree, dark, at ? std::optional<MenuAnchor>(MenuAnchor::point(*at)) : std::nullopt, std::move(closed));
    }
    static QPoint anchorBelowPointer();
    // The left edge of a submenu Qt placed at `submenu` beside its `menu`, on a
    // screen whose free area is `area`: clear of the menu, on the side the menu
    // itself opened on from its own when `cascadesLeft` and there is room there.
    static int submenuLeft(QRect submenu, QRect menu, bool cascadesLeft, QRect area);
    // The top-left of a menu of `size` for `anchor` on a screen whose free area is `area`.
    static QPoint place(const MenuAnchor& anchor, QSize size, QRect area);
};

}  // namespace tavelo::ui
