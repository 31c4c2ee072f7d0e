#pragma once
// The few questions the program asks the X server itself; off X11 each answers nothing.

#include <QMargins>

#include <chrono>
#include <cstdint>
#include <optional>

class QWindow;

namespace tavelo::ui::x11 {

// The atom named `name`; 0 off X11, or when `onlyIfExists` and nobody made it yet.
std::uint32_t atom(const char* name, bool onlyIfExists);

// Whether anyone owns the selection `name`.
bool selectionOwned(const char* name);

// The frame the window manager will put round `window` once it maps it, asked
// before the map (_NET_REQUEST_FRAME_EXTENTS), in the window's own pixels.
// Waits up to `bound` for the answer; nullopt without one.
std::optional<QMargins> frameExtentsBeforeMap(QWindow& window, std::chrono::milliseconds bound);

// Whether the last focus event the X server sent this program was one of its
// own windows taking the keyboard's grab (a menu of its own), not the focus
// going to another program or another program's grab. Known from the first
// call of `followKeyboardGrabs` on; false before it and off X11.
void followKeyboardGrabs();
bool keyboardGrabbedHere();

}  // namespace tavelo::ui::x11
