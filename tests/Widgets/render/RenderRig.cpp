/*
 * Gives the render tests one offscreen QGuiApplication whose fonts, scale and drawing backend come
 * from the rig, along with palettes and an image comparison. The first renderApplication() call
 * does the whole setup and later calls return the same object. Fonts and environment variables
 * come before the constructor, because Qt and fontconfig read them as they start. The shared
 * pointer is cleared by a gtest environment once the tests are over.
 */
#include "tests/Widgets/render/RenderRig.h"

#include "Platform/ui/SymbolMap.h"

#include <QFont>
#include <gtest/gtest.h>
#include <QQuickWindow>

#include <cstdlib>
#include <fstream>

namespace tavelo::test {

namespace fs = std::filesystem;

const char* themeName(RenderTheme theme) { return theme == RenderTheme::dark ? "dark" : "light"; }

QPalette palette(RenderTheme theme) {
    const bool dark = theme == RenderTheme::dark;
    // setColor without a colour group sets active, inactive and disabled alike, so window focus
    // does not change the drawing.
    QPalette p;
    p.setColor(QPalette::Window, dark ? QColor(0x2b, 0x2b, 0x2e) : QColor(0xf2, 0xf2, 0xf4));
    p.setColor(QPalette::WindowText, dark ? QColor(0xf0, 0xf0, 0xf0) : QColor(0x1c, 0x1c, 0x1e));
    p.setColor(QPalette::Highlight, dark ? QColor(0x4a, 0x9b, 0xf0) : QColor(0x1f, 0x6f, 0xd6));
    p.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::Base, dark ? QColor(0x1e, 0x1e, 0x20) : QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::Text, p.color(QPalette::WindowText));
    return p;
}

int renderScale() {
    const char* s = std::getenv("TAVELO_RENDER_SCALE");
    // Just the exact text "2" doubles the scale; unset, "1.5" or "3" all give 1.
    return s && std::string(s) == "2" ? 2 : 1;
}

namespace {

// A fontconfig of exactly the pinned fonts: DejaVu (core), WenQuanYi Micro Hei
// and the Material Icons font, linked into a private folder.
void pinFonts() {
    const fs::path dir = fs::path(std::getenv("TMPDIR")) / "pinned-fonts";
    fs::create_directories(dir / "files");
    const char* files[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
        "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
        ui::SymbolMap::kFontFile,
    };
    for (const char* f : files) {
        std::error_code ec;
        // The error code keeps a link left by an earlier run in the same folder from throwing.
        fs::create_symlink(f, dir / "files" / fs::path(f).filename(), ec);
    }
    std::ofstream conf(dir / "fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
         << "<dir>" << (dir / "files").string() << "</dir>\n<cachedir>" << (dir / "cache").string()
         << "</cachedir>\n"
         << "<alias><family>sans-serif</family><prefer><family>DejaVu Sans</family>"
         << "<family>WenQuanYi Micro Hei</family></prefer></alias>\n"
         << "<config><rescan><int>0</int></rescan></config>\n</fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
}

}  // namespace

namespace {
QGuiApplication* application = nullptr;

// Qt must go before the process's static objects do: at the end of the tests.
class ApplicationTeardown : public ::testing::Environment {
public:
    void TearDown() override {
        // Deleting null is harmless when no test asked for the application.
        delete application;
        application = nullptr;
    }
};
// Registered during static initialisation, before the tests run; gtest owns the environment.
const auto* const teardown = ::testing::AddGlobalTestEnvironment(new ApplicationTeardown);
}  // namespace

QGuiApplication& renderApplication() {
    if (!application) {
        pinFonts();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
        ::setenv("QT_SCALE_FACTOR", std::to_string(renderScale()).c_str(), 1);
        ::unsetenv("QT_SCREEN_SCALE_FACTORS");
        // QGuiApplication keeps references to argc and argv, so these must outlive this call.
        static int argc = 1;
        static char name[] = "tavelo_widget_render_tests";
        static char* argv[] = {name, nullptr};
        application = new QGuiApplication(argc, argv);
        QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
        ui::SymbolMap::loadFont();
    }
    return *application;
}

// A pixel counts once however many channels differ. With tolerance 16, one pixel of a 10x10 image
// that is off by 17 gives 0.01; off by 16 gives 0.
double differingShare(const QImage& a, const QImage& b, int tolerance) {
    if (a.size() != b.size()) return 1.0;
    // Both become four plain bytes per pixel, so a loaded PNG and a grabbed window compare byte by
    // byte.
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    std::int64_t off = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int col = 0; col < x.width(); ++col) {
            bool differs = false;
            for (int c = 0; c < 4; ++c) differs |= std::abs(int(p[col * 4 + c]) - int(q[col * 4 + c])) > tolerance;
            off += differs;
        }
    }
    return double(off) / double(std::int64_t(x.width()) * x.height());
}

}  // namespace tavelo::test
