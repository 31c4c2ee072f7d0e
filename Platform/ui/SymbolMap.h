#pragma once
// Symbol names of the panel → glyphs of the Material Icons font (Debian's
// fonts-material-design-icons-iconfont, Apache-2.0). Fill/outline pairs that
// carry state map to different glyphs.

#include <QColor>
#include <QIcon>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace tavelo::ui {

class SymbolMap {
public:
    static constexpr const char* kFontFamily = "Material Icons";
    static constexpr const char* kFontFile =
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

    // The glyph as a one-character string; empty for an unknown name.
    static QString glyph(std::string_view name);
    static char32_t codepoint(std::string_view name);  // 0 for an unknown name
    static std::vector<std::string> names();
    // Registers the font with Qt once; false when the file is missing.
    static bool loadFont();
    // The glyph drawn in `colour` on a transparent square of `pixels`; empty for an unknown name.
    static QIcon icon(std::string_view name, const QColor& colour, int pixels);
};

}  // namespace tavelo::ui
