#pragma once
// Colours the menus share with the panel's QML `Theme` (through `Appearance`),
// so a menu row and a view draw the same thing alike.

#include <QColor>

namespace tavelo::ui {

// The desktop's red of the scheme: a destructive row ("Delete"), an error.
inline QColor systemRed(bool dark) { return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30); }

}  // namespace tavelo::ui
