// Writes the desktop's files for the program into a folder: the desktop entry
// (with the launcher actions), the D-Bus service file, the search provider
// registration and the icon theme's files (icons/hicolor/…: the SVG, PNGs at
// the usual sizes and the one-ink symbolic form). Usage: tavelo-desktop-files FOLDER PROGRAM

#include "Tavelo/integration/TaveloShortcuts.h"

#include "Platform/foundation/AtomicFile.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

bool write(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string error;
    if (tavelo::foundation::writeFileAtomically(path, bytes, 0644, &error)) return true;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
}

std::string resource(const char* name) {
    QFile file(QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// The SVG drawn at size × size, as PNG bytes; empty when it cannot be drawn.
std::string png(const char* name, int size) {
    QImageReader reader(QString::fromLatin1(name));
    reader.setScaledSize(QSize(size, size));
    const QImage image = reader.read();
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return bytes.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER PROGRAM\n", argv[0]);
        return 2;
    }
    // Drawing needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const std::filesystem::path folder = argv[1];
    const std::string program = argv[2];
    using tavelo::TaveloShortcuts;
    const std::pair<const char*, std::string> files[] = {
        {"app.tavelo.Tavelo.desktop", TaveloShortcuts::desktopEntry(program)},
        {"app.tavelo.Tavelo.service", TaveloShortcuts::dbusService(program)},
        {"app.tavelo.Tavelo.search-provider.ini", TaveloShortcuts::searchProviderIni()},
    };
    for (const auto& [name, content] : files)
        if (!write(folder / name, content)) return 1;

    const char* colour = ":/icons/app.tavelo.Tavelo.svg";
    const char* symbolic = ":/icons/app.tavelo.Tavelo-symbolic.svg";
    const std::filesystem::path hicolor = folder / "icons" / "hicolor";
    const std::string svg = resource(colour), oneInk = resource(symbolic);
    if (svg.empty() || oneInk.empty()) {
        std::fprintf(stderr, "the icons are not built in\n");
        return 1;
    }
    if (!write(hicolor / "scalable" / "apps" / "app.tavelo.Tavelo.svg", svg) ||
        !write(hicolor / "symbolic" / "apps" / "app.tavelo.Tavelo-symbolic.svg", oneInk))
        return 1;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string bytes = png(colour, size);
        if (bytes.empty()) {
            std::fprintf(stderr, "the icon cannot be drawn at %d pixels (Qt's SVG image plug-in missing?)\n", size);
            return 1;
        }
        const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
        if (!write(hicolor / dimension / "apps" / "app.tavelo.Tavelo.png", bytes)) return 1;
    }
    return 0;
}
