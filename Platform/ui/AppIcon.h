#pragma once
// The program's own icon: every window of the program and of the widget host
// and the About box show it, the tray draws its one-ink form, and the desktop
// files install both under this name.

#include <QIcon>
#include <QString>

namespace tavelo::ui {

// The icon's name in the icon theme (the desktop entry's Icon=).
inline constexpr const char* kAppIconName = "app.tavelo.Tavelo";

// The full-colour icon.
QIcon applicationIcon();
// Where the full-colour and the one-ink SVG are (Qt resources).
QString applicationIconSource();
QString symbolicIconSource();

}  // namespace tavelo::ui
