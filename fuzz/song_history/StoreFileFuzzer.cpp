// Arbitrary bytes as the song-history store file: the store opens (creating,
// migrating) or falls back to memory, and a file it falls back from keeps every
// byte and gains no side files.

#include "Tavelo/history/SongHistoryContainer.h"

#include "Platform/log/Logger.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    static tavelo::log::MemorySink* sink = new tavelo::log::MemorySink();  // keeps the fallback lines quiet
    sink->clear();
    static const fs::path dir = fs::temp_directory_path() / ("fuzz-song-history-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / tavelo::SongHistoryContainer::storeFileName;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(file, std::ios::binary) << bytes;

    auto container = tavelo::makeSongHistoryContainerAt(file);
    if (!container) std::abort();
    // Whatever opened answers queries.
    (void)container->mainContext().newest(20);
    tavelo::SongHistoryQuery query;
    query.searchTerm = "a";
    (void)container->mainContext().page(query, std::nullopt, 100);
    if (container->isInMemory()) {
        if (readAll(file) != bytes) std::abort();
        for (const char* side : {"-wal", "-shm", "-journal"}) {
            if (fs::exists(file.string() + side)) std::abort();
        }
    }
    container.reset();
    fs::remove_all(dir);
    return 0;
}
