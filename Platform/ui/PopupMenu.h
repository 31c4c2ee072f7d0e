#pragma once
// Turns a MenuTree into a QMenu and pops it up without blocking: 22 px below
// the pointer, or below a given point (Wayland gives no global pointer).

#include "Platform/ui/MenuTree.h"

#include <QPoint>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace tavelo::ui {

class PopupMenu {
public:
    // A new QMenu for the tree; each row's action runs when it is triggered.
    static std::unique_ptr<QMenu> build(const MenuTree& tree, bool dark);
    // Pops the tree up (popup(), not exec()); the menu deletes itself on close.
    // `closed` runs when it closes, so the panel can hide on focus loss again.
    static QMenu* show(const MenuTree& tree, bool dark, std::optional<QPoint> below = std::nullopt,
                       std::function<void()> closed = {});
    static QPoint anchorBelowPointer();
};

}  // namespace tavelo::ui
