// Writes the desktop's files for the program into a folder: the desktop entry
// (with the launcher actions), the D-Bus service file and the search provider
// registration. Usage: tavelo-desktop-files FOLDER PROGRAM

#include "Tavelo/integration/TaveloShortcuts.h"

#include "Platform/foundation/AtomicFile.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER PROGRAM\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string program = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    using tavelo::TaveloShortcuts;
    const std::pair<const char*, std::string> files[] = {
        {"app.tavelo.Tavelo.desktop", TaveloShortcuts::desktopEntry(program)},
        {"app.tavelo.Tavelo.service", TaveloShortcuts::dbusService(program)},
        {"app.tavelo.Tavelo.search-provider.ini", TaveloShortcuts::searchProviderIni()},
    };
    for (const auto& [name, content] : files) {
        std::string error;
        if (!tavelo::foundation::writeFileAtomically(folder / name, content, 0644, &error)) {
            std::fprintf(stderr, "%s: %s\n", name, error.c_str());
            return 1;
        }
    }
    return 0;
}
