// Stream titles are parsed on the feeder's thread and matched on the main thread:
// both must stay fast for ordinary titles and bounded for hostile ones.

#include "Tavelo/engine/source/StreamMetadataParser.h"
#include "Tavelo/model/BroadcastMetadataFilter.h"
#include "Tavelo/metadata/LevenshteinMatcher.h"
#include "Tavelo/metadata/TextMatchNormalizer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace tavelo;

const std::string ordinary = "Sigur Rós – Hoppípolla (2011 Remaster) || Radio Słońce";

// Runs of spaces and dashes and an unclosed bracket: the worst cases of the
// backtracking expressions and of the edit distance.
std::string hostile(std::size_t size) {
    std::string text = "x";
    while (text.size() < size) text += text.size() % 7 ? " " : " - (";
    return text + "by Two Friends";
}

void ParseOrdinaryTitle(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(StreamMetadataParser::parse(std::string_view(ordinary)));
}
BENCHMARK(ParseOrdinaryTitle);

void ParseHostileTitle(benchmark::State& state) {
    const std::string text = hostile(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(StreamMetadataParser::parse(std::string_view(text)));
}
BENCHMARK(ParseHostileTitle)->Arg(512)->Arg(4096)->Arg(1 << 20);

void SimilarityOrdinary(benchmark::State& state) {
    LevenshteinMatcher matcher(0.5);
    for (auto _ : state) benchmark::DoNotOptimize(matcher.similarity("Hoppipolla", "Hoppípolla (Live at Íslenska)"));
}
BENCHMARK(SimilarityOrdinary);

void MatchHostile(benchmark::State& state) {
    const std::string text = hostile(static_cast<std::size_t>(state.range(0)));
    LevenshteinMatcher matcher(0.5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(matcher.isMatch(text, std::optional<std::string_view>(text)));
        benchmark::DoNotOptimize(TextMatchNormalizer::strippingTrailingDescriptors(text));
        benchmark::DoNotOptimize(BroadcastMetadataFilter::splitTitleByArtist(text));
        benchmark::DoNotOptimize(BroadcastMetadataFilter::isProgrammeAnnouncement("Sunny FM", text));
    }
}
BENCHMARK(MatchHostile)->Arg(512)->Arg(4096)->Arg(1 << 20);

void StripOrdinary(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(TextMatchNormalizer::strippingTrailingDescriptors("Wonderwall (Remastered) [Live] - Demo"));
}
BENCHMARK(StripOrdinary);

}  // namespace
