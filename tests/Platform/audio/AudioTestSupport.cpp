/*
 * Makes, reads and measures audio for tests. makeTone runs ffmpeg through runProgram and hands
 * back the encoded file by way of readFile, and parseStream cuts such bytes into packets. The
 * measuring functions take interleaved float samples and look at the first channel alone. Failures
 * come back as empty results, zero, -1 or false, so a caller has to check for them.
 */
#include "AudioTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Passing environ on gives the child the same
// environment as the test.
extern char** environ;

namespace tavelo::audio::test {

int runProgram(const std::vector<std::string>& argv) {
    // These pointers lead into the strings of argv, which must stay alive and unchanged until the
    // spawn returns. The list needs the closing null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null too, so a program that reads it sees end of file instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // An exit code is 0 to 255, so -1 stands apart for a program that did not start, could not be
    // waited for or was ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base ? base : "/tmp") + "/audio-XXXXXX";
    // mkdtemp replaces the X characters in place, so templ holds the real name afterwards. A
    // failure gives an empty path.
    if (!::mkdtemp(templ.data())) return {};
    return templ;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as empty, the same as a file with no bytes.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> makeTone(const std::filesystem::path& file, double frequency, double seconds, int sampleRate,
                                   int channels, const std::vector<std::string>& codecArgs) {
    // -y lets ffmpeg replace an existing file. The codec arguments stand between the input and the
    // output name, which makes them output options; without a "-f" among them the file's extension
    // picks the container.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                     "-i",
                                     "sine=frequency=" + std::to_string(frequency) + ":duration=" +
                                         std::to_string(seconds) + ":sample_rate=" + std::to_string(sampleRate),
                                     "-ac", std::to_string(channels)};
    argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
    argv.push_back(file.string());
    if (runProgram(argv) != 0) return {};
    return readFile(file);
}

double toneFrequency(const std::vector<float>& x, int channels, double sampleRate, std::size_t skipFrames) {
    const std::size_t frames = x.size() / std::size_t(channels);
    // Keeps frames - skipFrames below from wrapping around, and leaves at least two pairs of
    // neighbouring frames to compare.
    if (frames <= 2 * skipFrames + 2) return 0;
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = skipFrames + 1; i < frames - skipFrames; ++i) {
        const float a = x[(i - 1) * channels], b = x[i * channels];
        if (a < 0 && b >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // N crossings enclose N - 1 whole periods. Crossings at frames 100, 200 and 300 at 44100 Hz
    // give 2 * 44100 / 200 = 441 Hz.
    return double(crossings - 1) * sampleRate / double(last - first);
}

std::vector<float> trimToLoud(const std::vector<float>& x, int channels, float threshold) {
    const std::size_t frames = x.size() / std::size_t(channels);
    // first == frames means that no loud frame has been found yet.
    std::size_t first = frames, last = 0;
    for (std::size_t i = 0; i < frames; ++i)
        if (std::fabs(x[i * channels]) >= threshold) {
            if (first == frames) first = i;
            last = i;
        }
    if (first == frames) return {};
    // Frame numbers become sample offsets, and the end is exclusive: stereo frames 3 to 5 give
    // samples 6 up to but not including 12.
    return {x.begin() + std::ptrdiff_t(first * channels), x.begin() + std::ptrdiff_t((last + 1) * channels)};
}

std::size_t longestSilentRun(const std::vector<float>& x, int channels, float threshold) {
    const std::size_t frames = x.size() / std::size_t(channels);
    std::size_t firstLoud = frames, lastLoud = 0;
    for (std::size_t i = 0; i < frames; ++i)
        if (std::fabs(x[i * channels]) >= threshold) {
            if (firstLoud == frames) firstLoud = i;
            lastLoud = i;
        }
    std::size_t longest = 0, run = 0;
    // With no loud frame at all, firstLoud equals frames and the loop never runs, so silence
    // throughout gives 0.
    for (std::size_t i = firstLoud; i <= lastLoud && i < frames; ++i) {
        if (std::fabs(x[i * channels]) < threshold) {
            longest = std::max(longest, ++run);
        } else {
            run = 0;
        }
    }
    return longest;
}

bool readWav(const std::filesystem::path& file, WavData& out) {
    const auto bytes = readFile(file);
    // memcpy reads at any alignment. The value takes the host's byte order, which has to be
    // little-endian to match WAV.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    std::size_t at = 12;
    bool haveFmt = false;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = u32(at + 4);
        const std::size_t body = at + 8;
        // The format chunk must come before the data chunk, because only its fields tell how to
        // read the samples.
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
            const int tag = u16(body);
            out.channels = u16(body + 2);
            out.sampleRate = int(u32(body + 4));
            out.bitsPerSample = u16(body + 14);
            out.isFloat = tag == 3;
            haveFmt = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && haveFmt) {
            // A data size that runs past the file is cut to the bytes that are there.
            const std::size_t end = std::min(bytes.size(), body + size);
            if (out.isFloat && out.bitsPerSample == 32) {
                out.samples.resize((end - body) / 4);
                std::memcpy(out.samples.data(), bytes.data() + body, out.samples.size() * 4);
            } else if (out.bitsPerSample == 16) {
                // Appends, so out.samples must be empty on entry. Dividing by 32768 maps -32768 to
                // -1.0 and 16384 to 0.5.
                for (std::size_t i = body; i + 2 <= end; i += 2) out.samples.push_back(std::int16_t(u16(i)) / 32768.0f);
            } else {
                return false;
            }
            return true;
        }
        // Chunks start at even offsets: one of 5 bytes is followed by a padding byte that its size
        // leaves out.
        at = body + size + (size & 1);
    }
    return false;
}

std::vector<float> readS16(const std::filesystem::path& file) {
    const auto bytes = readFile(file);
    std::vector<float> out;
    out.reserve(bytes.size() / 2);
    // An odd last byte is dropped.
    for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        out.push_back(v / 32768.0f);
    }
    return out;
}

}  // namespace tavelo::audio::test

#include "Platform/audio/demux/AudioStreamParser.h"

namespace tavelo::audio::test {

ParsedStream parseStream(const std::vector<std::uint8_t>& bytes) {
    ParsedStream out;
    AudioStreamParser::Listener listener;
    listener.onDataFormat = [&](const StreamFormat& f) { out.format = f; };
    listener.onPackets = [&](const std::uint8_t* data, std::size_t, std::span<const PacketDescription> descs) {
        // Offsets count from the data pointer of this call. Each packet is copied into a vector of
        // its own.
        for (const auto& d : descs)
            out.packets.emplace_back(data + d.startOffset, data + d.startOffset + d.dataByteSize);
    };
    AudioStreamParser parser(FileTypeHint::none, listener);
    parser.parse(bytes.data(), bytes.size());
    // finish() comes after the last bytes and before out is returned, so packets reported at that
    // point are still collected.
    parser.finish();
    return out;
}

}  // namespace tavelo::audio::test
