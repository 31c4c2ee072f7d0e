#pragma once
// How far two colours stand apart: relative luminance and contrast ratio (WCAG).

#include <QColor>
#include <QRgb>

#include <algorithm>
#include <cmath>

namespace tavelo::test {

inline double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

inline double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }
inline double contrast(const QColor& a, const QColor& b) { return contrast(luminance(a.rgb()), luminance(b.rgb())); }

}  // namespace tavelo::test
