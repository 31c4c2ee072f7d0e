/*
 * Looks a symbol name up in one fixed table of code points and paints the matching character into
 * a pixmap. An icon request passes from name to code point to one-character string to painter, and
 * an unknown name ends it with an empty icon before the font is touched. The table and the font
 * registration are function-local statics, built on first use and kept from then on.
 */
#include "Platform/ui/SymbolMap.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

#include <map>

namespace tavelo::ui {

namespace {

// std::less<> lets find() take a string_view without building a std::string for each lookup.
const std::map<std::string, char32_t, std::less<>>& table() {
    static const std::map<std::string, char32_t, std::less<>> map{
        {"play.fill", 0xe037},
        {"pause.fill", 0xe034},
        {"star", 0xe83a},       // outline
        {"star.fill", 0xe838},  // filled
        {"speaker.slash.fill", 0xe04f},
        {"speaker.fill", 0xe04e},
        // The font has a speaker with one wave and one with two: low volumes get the one wave,
        // never the bare speaker, which reads as muted.
        {"speaker.wave.1.fill", 0xe04d},
        {"speaker.wave.2.fill", 0xe04d},
        {"speaker.wave.3.fill", 0xe050},
        {"shazam.logo", 0xe023},
        {"shazam.logo.fill", 0xe1b8},
        {"checkmark.circle.fill", 0xe86c},
        {"dot.radiowaves.left.and.right", 0xe1e2},
        {"radio", 0xe03e},
        {"antenna.radiowaves.left.and.right", 0xe8bf},
        {"chevron.down.circle.fill", 0xe5c6},
        {"plus.circle.fill", 0xe147},
        {"pencil.circle.fill", 0xe3c9},
        {"square.and.pencil", 0xe3c9},
        {"arrow.clockwise.circle.fill", 0xe5d5},
        {"chevron.up", 0xe5ce},
        {"chevron.down", 0xe5cf},
        {"trash", 0xe872},
        {"exclamationmark.triangle.fill", 0xe002},
        {"person", 0xe7fd},
        {"music.note", 0xe405},
        {"clock.arrow.circlepath", 0xe889},
        {"magnifyingglass", 0xe8b6},
        {"xmark.circle.fill", 0xe5c9},
        {"calendar.circle", 0xe935},
        {"calendar.circle.fill", 0xe878},
        {"line.3.horizontal.decrease.circle", 0xe152},
        {"line.3.horizontal.decrease.circle.fill", 0xe152},
        {"clock", 0xe8b5},
        {"applewatch", 0xe334},
        {"square.stack.3d.up.fill", 0xe53b},
        {"checkmark", 0xe5ca},
        {"globe", 0xe80b},
        {"globe.europe.africa", 0xe80b},
        {"wifi.exclamationmark", 0xe648},
        {"chevron.left", 0xe5cb},
        {"chevron.right", 0xe5cc},
        {"exclamationmark.triangle", 0xe002},
        {"checkmark.seal.fill", 0xef76},
        {"person.fill", 0xe7fd},
        {"minus.circle.fill", 0xe15c},
        {"mappin", 0xe55f},
        {"photo", 0xe410},
    };
    return map;
}

}  // namespace

char32_t SymbolMap::codepoint(std::string_view name) {
    const auto it = table().find(name);
    return it == table().end() ? 0 : it->second;
}

// The length 1 is needed because `c` is a single value with no terminator after it. Zero stands
// for "unknown", so no table entry may map to 0.
QString SymbolMap::glyph(std::string_view name) {
    const char32_t c = codepoint(name);
    return c ? QString::fromUcs4(&c, 1) : QString();
}

std::vector<std::string> SymbolMap::names() {
    std::vector<std::string> out;
    for (const auto& [name, _] : table()) out.push_back(name);
    return out;
}

// The static runs the registration once and keeps its result, so a failure is remembered too: a
// font file installed later is not picked up until the program restarts.
bool SymbolMap::loadFont() {
    static const bool loaded = QFontDatabase::addApplicationFont(QString::fromUtf8(kFontFile)) >= 0;
    return loaded;
}

QIcon SymbolMap::icon(std::string_view name, const QColor& colour, int pixels) {
    const QString text = glyph(name);
    if (text.isEmpty()) return {};
    loadFont();
    QPixmap pixmap(pixels, pixels);
    // A new QPixmap holds undefined pixels, so it must be cleared before the glyph is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(QString::fromUtf8(kFontFamily));
    // Seven eighths leaves a small margin round the glyph: 64 pixels give a 56 pixel font, about 4
    // pixels free on each side.
    font.setPixelSize(pixels * 7 / 8);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return QIcon(pixmap);
}

}  // namespace tavelo::ui
