// The logos of a favorite list of N rows: every row gets a loader that observes
// the notification centre, a rebuild keeps them, and quitting drops them all.
// None may grow with the square of N: quitting with 10,000 favorites once spent
// most of its time taking observers out of the centre one scan at a time.
//
//   build/dev/bench/row_logos/bench_row_logos
// Goal: DropRows/10000 under 25 ms (a scan per removal took 53 ms here, the
// map 14 ms); MakeRows/10000 and RebuildRows/10000 under 100 ms.

#include "Platform/net/HttpClient.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/ui/views/RowLogos.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tavelo;

struct Rows {
    explicit Rows(int count) {
        for (int i = 0; i < count; ++i) ids.push_back("station-" + std::to_string(i));
    }
    void fill(RowLogos& logos) const {
        for (const auto& id : ids) benchmark::DoNotOptimize(logos.source(id, std::nullopt, 40));
        logos.endRebuild();
    }
    std::vector<std::string> ids;
};

std::shared_ptr<ImageCache> cache() {
    static net::HttpClient client;
    static auto shared = std::make_shared<ImageCache>(
        std::filesystem::temp_directory_path() / ("bench-row-logos-" + std::to_string(getpid())), client);
    return shared;
}

void MakeRows(benchmark::State& state) {
    const Rows rows(int(state.range(0)));
    for (auto _ : state) {
        auto logos = std::make_unique<RowLogos>(cache(), "bench-", nullptr);
        rows.fill(*logos);
        state.PauseTiming();
        logos.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(MakeRows)->RangeMultiplier(4)->Range(625, 10000)->Unit(benchmark::kMillisecond)->Complexity();

void RebuildRows(benchmark::State& state) {
    const Rows rows(int(state.range(0)));
    RowLogos logos(cache(), "bench-", nullptr);
    rows.fill(logos);
    for (auto _ : state) rows.fill(logos);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(RebuildRows)->RangeMultiplier(4)->Range(625, 10000)->Unit(benchmark::kMillisecond)->Complexity();

void DropRows(benchmark::State& state) {
    const Rows rows(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto logos = std::make_unique<RowLogos>(cache(), "bench-", nullptr);
        rows.fill(*logos);
        state.ResumeTiming();
        logos.reset();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(DropRows)->RangeMultiplier(4)->Range(625, 10000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
