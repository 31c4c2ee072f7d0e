/*
 * Supplies a dark colour scheme and switches the whole application to it or back to the style's
 * own palette. The caller keeps the `darkened` flag between calls, which records whether the dark
 * palette in force was set here.
 */
#include "Platform/ui/DarkPalette.h"

#include <QColor>
#include <QApplication>
#include <QGuiApplication>
#include <QStyle>

namespace tavelo::ui {

QPalette darkPalette() {
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(235, 235, 235), disabled(127, 127, 127);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, QColor(42, 130, 218));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Set after the general colours, which would otherwise overwrite the disabled group too.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

// The window colour above, (45, 45, 48), has a lightness of about 0.18 and so counts as dark.
bool isDarkPalette() { return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5; }

void followDarkPreference(bool preferDark, bool& darkened) {
    if (preferDark && !isDarkPalette()) {
        darkened = true;
        QApplication::setPalette(darkPalette());
    } else if (!preferDark && darkened) {
        // Reached only if this function did the darkening, so a palette that was dark already is
        // left alone.
        darkened = false;
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
}

}  // namespace tavelo::ui
