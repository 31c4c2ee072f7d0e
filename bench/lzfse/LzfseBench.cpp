// LZFSE throughput on 64 MiB of text-like data: the 1 MiB text vector, each
// copy rotated and with scattered capitals so no copy repeats another.
// Throughput is per CPU second, which stays meaningful on a busy machine;
// the wall-clock time is in the report beside it.
#include "Platform/compression/Lzfse.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <malloc.h>
#include <random>
#include <vector>

namespace {

using tavelo::compression::lzfseDecode;
using tavelo::compression::lzfseEncode;

constexpr std::size_t kCopies = 64;

// Large blocks normally come fresh from the kernel for every call, and on a
// virtual machine first touches of fresh pages can cost more than the codec
// itself. Let the allocator keep freed memory so the figures show the codec.
const bool kKeepFreedMemory = [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

const std::vector<std::uint8_t>& corpus() {
    static const std::vector<std::uint8_t> data = [] {
        std::ifstream file(TAVELO_TEST_DATA_DIR "/lzfse/text-1m.bin", std::ios::binary);
        const std::vector<std::uint8_t> text((std::istreambuf_iterator<char>(file)), {});
        if (text.empty()) {
            std::cerr << "text-1m.bin not found\n";
            std::exit(1);
        }
        std::mt19937 rng(42);
        std::vector<std::uint8_t> out;
        out.reserve(text.size() * kCopies);
        for (std::size_t copy = 0; copy < kCopies; ++copy) {
            const std::size_t rotation = rng() % text.size();
            const std::size_t start = out.size();
            out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(rotation), text.end());
            out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(rotation));
            for (std::size_t i = start + rng() % 97; i < out.size(); i += 1 + rng() % 193) {
                if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<std::uint8_t>(out[i] - 'a' + 'A');
            }
        }
        return out;
    }();
    return data;
}

void BM_LzfseEncode(benchmark::State& state) {
    const auto& input = corpus();
    std::size_t compressed = 0;
    for (auto _ : state) {
        const auto result = lzfseEncode(input);
        compressed = result.bytes.size();
        benchmark::DoNotOptimize(result.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input.size());
}
BENCHMARK(BM_LzfseEncode)->Unit(benchmark::kMillisecond);

void BM_LzfseDecode(benchmark::State& state) {
    const auto& input = corpus();
    const auto encoded = lzfseEncode(input).bytes;
    for (auto _ : state) {
        const auto result = lzfseDecode(encoded, input.size());
        if (!result.ok() || result.bytes.size() != input.size()) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(result.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_LzfseDecode)->Unit(benchmark::kMillisecond);

}  // namespace
