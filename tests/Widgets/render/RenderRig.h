#pragma once
// Offscreen Qt Quick for the widget views: software scene graph, fontconfig
// pinned to the fonts the project installs, a fixed light or dark palette, and
// the scale of the run (TAVELO_RENDER_SCALE, 1 by default).

#include <QGuiApplication>
#include <QImage>
#include <QPalette>

#include <filesystem>
#include <memory>
#include <string>

namespace tavelo::test {

enum class RenderTheme { light, dark };
const char* themeName(RenderTheme theme);
QPalette palette(RenderTheme theme);

// Creates the application once per process (before any Qt Quick use).
QGuiApplication& renderApplication();
int renderScale();

// The share of pixels whose channels differ by more than `tolerance`.
double differingShare(const QImage& a, const QImage& b, int tolerance);

}  // namespace tavelo::test
