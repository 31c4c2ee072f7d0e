/*
 * Composes pseudo-random songs from a seed and turns them into 16-bit samples, which can then be
 * mixed with noise, written as a WAV file and encoded by ffmpeg. Notes and drums are added bar by
 * bar into two float buffers, accompaniment and melody, which are scaled and joined only at the
 * end. One random generator serves the whole composition, so the number and order of draws are
 * part of the result: an added or moved draw changes everything after it.
 */
#include "tests/support/SongSynth.h"

#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

namespace tavelo::test {

namespace {

constexpr double twoPi = 6.283185307179586;

// Equal temperament around MIDI note 69 at 440 Hz; twelve steps lower, note 57 gives 220 Hz.
double noteFrequency(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// One period of a tone with `harmonics` harmonics of falling strength.
const std::vector<float>& harmonicTable(int harmonics) {
    // Built once, on first use, and kept, so the returned reference stays valid. Row n sums n
    // sines, the h-th at strength 1/h: a quarter of the way through row 3 that is 1 + 0 - 1/3,
    // about 0.67. Row 0 is silent and never chosen, because of the clamp below.
    static const std::vector<std::vector<float>> tables = [] {
        // The length must stay a power of two, since addNote wraps its index with a bit mask.
        std::vector<std::vector<float>> all(8, std::vector<float>(4096));
        for (std::size_t n = 1; n < all.size(); ++n) {
            for (std::size_t i = 0; i < all[n].size(); ++i) {
                double v = 0;
                for (std::size_t h = 1; h <= n; ++h) v += std::sin(twoPi * double(h * i) / double(all[n].size())) / double(h);
                all[n][i] = float(v);
            }
        }
        return all;
    }();
    return tables[std::size_t(std::clamp(harmonics, 1, 7))];
}

// A tone with a few harmonics and a plucked envelope.
void addNote(std::vector<float>& mono, int rate, double start, double length, double freq, double gain,
             int harmonics, double decay) {
    const auto& table = harmonicTable(harmonics);
    const auto first = std::size_t(std::max(0.0, start * rate));
    const auto count = std::size_t(length * rate);
    // Table entries to advance per output sample: 440 Hz at a rate of 44100 gives about 40.9.
    const double step = freq / rate * double(table.size());
    // Multiplying by this once per sample shrinks the envelope by e^-decay each second; a decay of
    // 2.0 leaves about 13.5 % after one second.
    const double fall = std::exp(-decay / rate);
    double phase = 0, env = gain;
    for (std::size_t i = 0; i < count && first + i < mono.size(); ++i) {
        const double t = double(i) / rate;
        // A 10 ms rise and a 20 ms fall to zero avoid clicks at the note's edges.
        const double shape = std::min(1.0, t / 0.01) * std::max(0.0, std::min(1.0, (length - t) / 0.02));
        mono[first + i] += float(env * shape) * table[std::size_t(phase) & (table.size() - 1)];
        phase += step;
        // One subtraction is enough as long as the frequency is below the sample rate, which keeps
        // step shorter than the table.
        if (phase >= double(table.size())) phase -= double(table.size());
        env *= fall;
    }
}

// Snare and hat draw one noise value per sample from the song's generator. The sample rate
// therefore affects later draws: the same seed at another rate gives different notes from the
// second bar on.
void addDrum(std::vector<float>& mono, int rate, double start, int kind, std::mt19937& rng) {
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const auto first = std::size_t(start * rate);
    const double length = kind == 0 ? 0.15 : 0.08;
    const auto count = std::size_t(length * rate);
    for (std::size_t i = 0; i < count && first + i < mono.size(); ++i) {
        const double t = double(i) / rate;
        double v;
        if (kind == 0) {  // kick: falling sine
            // The factor before t falls from 150 towards 50, which makes the pitch drop.
            v = std::sin(twoPi * (50 + 100 * std::exp(-t * 30)) * t) * std::exp(-t * 20);
        } else if (kind == 1) {  // snare: noise burst
            v = noise(rng) * std::exp(-t * 35) * 0.6;
        } else {  // hat
            v = noise(rng) * std::exp(-t * 90) * 0.25;
        }
        mono[first + i] += float(0.35 * v);
    }
}

}  // namespace

SynthSong synthesizeSong(std::uint32_t seed, const SynthOptions& options) {
    // The unsigned product wraps, and as the multiplier is odd, different seeds still give
    // different generator seeds.
    std::mt19937 rng(seed * 2654435761u + 12345u);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    const int rate = options.sampleRate;
    const auto frames = std::size_t(options.seconds * rate);
    std::vector<float> mono(frames, 0.0f), side(frames, 0.0f);

    // 80 to 140 beats a minute before the factor; at 120 a beat lasts 0.5 s and a bar 2 s.
    const double bpm = (80 + pick(0, 60)) * options.tempoFactor;
    const double beat = 60.0 / bpm;
    const int key = 48 + pick(0, 11);
    static constexpr std::array<int, 7> major = {0, 2, 4, 5, 7, 9, 11};
    const double melodyGain = 0.12 + 0.05 * pick(0, 2);
    const int harmonics = 2 + pick(0, 3);

    int degree = 0;
    // Each bar that begins within the song is composed in full; addNote and addDrum cut whatever
    // runs past the end.
    for (double bar = 0; bar * 4 * beat < options.seconds; bar += 1) {
        const double barStart = bar * 4 * beat;
        // Chord: a diatonic triad on a degree that wanders at random.
        degree = (degree + pick(1, 6)) % 7;
        for (int n = 0; n < 3; ++n) {
            // Steps count scale degrees, and past 6 they carry into the next octave. With degree 5
            // and n = 2, step 9 is major[2] + 12 = 16 semitones above the chord's base note.
            const int step = degree + 2 * n;
            const int midi = key + 12 + major[step % 7] + 12 * (step / 7);
            addNote(mono, rate, barStart, 4 * beat, noteFrequency(midi), 0.07, harmonics, 0.4);
        }
        // Bass: root on every beat, sometimes the fifth.
        for (int b = 0; b < 4; ++b) {
            const int step = degree + (pick(0, 3) == 0 ? 4 : 0);
            const int midi = key - 12 + major[step % 7] + 12 * (step / 7);
            addNote(mono, rate, barStart + b * beat, beat * 0.9, noteFrequency(midi), 0.16, 3, 2.0);
        }
        // Melody: eighth and quarter notes drawn around the chord.
        for (double t = 0; t < 4 * beat;) {
            const double length = beat * (pick(0, 2) == 0 ? 1.0 : 0.5);
            // One slot in six is a rest; time advances all the same.
            if (pick(0, 5) != 0) {
                const int step = degree + pick(0, 7);
                const int midi = key + 24 + major[step % 7] + 12 * (step / 7);
                addNote(side, rate, barStart + t, length * 0.95, noteFrequency(midi), melodyGain, harmonics, 1.5);
            }
            t += length;
        }
        // Drums: kick on 1 and 3, snare on 2 and 4, hats on eighths.
        for (int e = 0; e < 8; ++e) {
            const double at = barStart + e * beat / 2;
            if (e % 4 == 0) addDrum(mono, rate, at, 0, rng);
            if (e % 4 == 2) addDrum(mono, rate, at, 1, rng);
            addDrum(mono, rate, at, 2, rng);
        }
    }

    SynthSong song;
    song.sampleRate = rate;
    song.channels = options.channels;
    song.samples.resize(frames * std::size_t(options.channels));
    // The small floor keeps a silent or empty song from dividing by zero.
    float peak = 1e-6f;
    for (std::size_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(mono[i]) + std::abs(side[i]));
    // The loudest frame maps to at most 0.8 of full scale. In stereo the left side can reach 1.2 *
    // 0.9 = 1.08 times that, about 0.86, so the casts below still fit.
    const float scale = 0.8f / peak * 32767.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        if (options.channels == 1) {
            song.samples[i] = std::int16_t((mono[i] + side[i]) * scale);
        } else {
            // The melody leans left, so the two channels differ.
            song.samples[2 * i] = std::int16_t((mono[i] + side[i] * 1.2f) * scale * 0.9f);
            song.samples[2 * i + 1] = std::int16_t((mono[i] + side[i] * 0.8f) * scale * 0.9f);
        }
    }
    return song;
}

// The level is relative to the song's own RMS: 0 makes the noise as strong as the song, and -20
// turns an RMS of 3000 into noise of 300.
void addPinkNoise(SynthSong& song, double decibels, std::uint32_t seed) {
    double sum = 0;
    for (auto s : song.samples) sum += double(s) * s;
    const double rms = std::sqrt(sum / std::max<std::size_t>(1, song.samples.size()));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::array<double, 8> rows{};
    std::vector<double> noise(song.samples.size());
    double noiseSum = 0;
    for (std::size_t i = 0; i < noise.size(); ++i) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Row r gets a new value every 2^r samples: row 0 each time, row 7 every 128. Sample 4
            // renews rows 0, 1 and 2. The slow rows give the sum its extra low-frequency energy,
            // and at sample 0 all are filled.
            if ((i & ((std::size_t(1) << r) - 1)) == 0) rows[r] = white(rng);
        }
        double v = 0;
        for (double r : rows) v += r;
        noise[i] = v;
        noiseSum += v * v;
    }
    const double noiseRms = std::sqrt(noiseSum / std::max<std::size_t>(1, noise.size()));
    const double gain = rms * std::pow(10.0, decibels / 20.0) / std::max(1e-9, noiseRms);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        const double v = double(song.samples[i]) + noise[i] * gain;
        // Clamping comes before the cast, as converting an out-of-range double to an integer is
        // undefined.
        song.samples[i] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
    }
}

bool writeWav(const std::string& path, const SynthSong& song) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // WAV numbers are little-endian; writing single bytes gives that order on any host.
    auto u32 = [f](std::uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    auto u16 = [f](std::uint16_t v) {
        const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    const auto dataBytes = std::uint32_t(song.samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(std::uint16_t(song.channels));
    u32(std::uint32_t(song.sampleRate));
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    u32(std::uint32_t(song.sampleRate * song.channels * 2));
    u16(std::uint16_t(song.channels * 2));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    for (auto s : song.samples) u16(std::uint16_t(s));
    // Closing flushes the buffer, so a full disk may only show up here.
    return std::fclose(f) == 0;
}

bool ffmpegEncode(const std::string& input, const std::string& output, const std::vector<std::string>& arguments) {
    // -nostdin keeps ffmpeg off the test's terminal, and -y lets it overwrite an earlier output
    // without asking.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", input};
    // ffmpeg applies options to the next file named, so these must stand between input and output
    // to affect the encoding.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(output);
    return runChild(argv) == 0;
}

// Each entry holds a label, a file extension and arguments for ffmpegEncode. The extension matters
// because ffmpeg picks the container from the output's name.
std::vector<EncodeChain> standardEncodeChains() {
    return {
        {"mp3-128k-stereo", "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"aac-96k-48k", "m4a", {"-c:a", "aac", "-b:a", "96k", "-ar", "48000"}},
        {"mp3-48k-22k-mono", "mp3", {"-c:a", "libmp3lame", "-b:a", "48k", "-ar", "22050", "-ac", "1"}},
        {"opus-32k", "ogg", {"-c:a", "libopus", "-b:a", "32k"}},
    };
}

}  // namespace tavelo::test
