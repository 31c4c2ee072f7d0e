#pragma once
// The dark palette a Qt program takes when the desktop prefers dark and its
// platform theme gives a light one.

#include <QPalette>

namespace tavelo::ui {

QPalette darkPalette();
// Whether the program's palette is already a dark one.
bool isDarkPalette();
// Puts the dark palette in place when the desktop prefers dark and the
// platform's is light, and the style's own back once it no longer does;
// `darkened` remembers whether the dark one is ours.
void followDarkPreference(bool preferDark, bool& darkened);

}  // namespace tavelo::ui
