#pragma once
// The dark palette a Qt program takes when the desktop prefers dark and its
// platform theme gives a light one.

#include <QPalette>

namespace tavelo::ui {

QPalette darkPalette();
// Whether the program's palette is already a dark one.
bool isDarkPalette();

}  // namespace tavelo::ui
