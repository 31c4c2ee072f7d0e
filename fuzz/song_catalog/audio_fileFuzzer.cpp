// Song files as the catalog builder reads them: arbitrary bytes in a regular
// file, decoded through our own descriptor piece by piece. Whatever decodes is
// a positive length within the hour, in pieces of one format.
#include "Platform/recognition/AudioFileReader.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string path() {
    static const std::string file = [] {
        char templ[] = "/tmp/fuzz-song-audio-XXXXXX";
        const char* made = ::mkdtemp(templ);
        if (!made) std::abort();
        return std::string(made) + "/song.bin";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelo::recognition;
    {
        std::ofstream out(path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    int rate = 0, channels = 0;
    std::size_t frames = 0;
    const auto sink = [&](const std::int16_t*, std::size_t n, int r, int c) {
        if ((rate && (r != rate || c != channels)) || n == 0) std::abort();
        rate = r;
        channels = c;
        frames += n;
        return true;
    };
    std::string error;
    const auto seconds = decodeAudioFile(path(), sink, &error);
    if (!seconds) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (*seconds <= 0 || *seconds > maxDecodedSeconds || frames == 0) std::abort();
    return 0;
}
