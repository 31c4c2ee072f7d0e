// Search-as-you-type over a generated catalog of 50,000 stations: 300 station
// names typed one character at a time, each prefix searched through the catalog
// search service (first page of 50, stream rows applied), without a filter, with
// the station's country and with a tag. The peer in the same run is a plain
// table of the same rows searched with name LIKE '%'||?||'%' under the same
// ORDER BY and LIMIT. Each query runs through the service and then through the
// peer, one after the other, so the machine's drift lands on both. Prints p50/p99
// in milliseconds by prefix length, then by filter for the short prefixes, and the
// time the service takes to open the file.
#include "Tavelo/catalog/CatalogSearchService.h"
#include "Tavelo/catalog/CatalogText.h"

#include "tests/support/CatalogFixture.h"

#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/Task.h"
#include "Platform/store/Database.h"
#include "Platform/text/Graphemes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

namespace {

using namespace tavelo;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

struct Query {
    std::string text;
    std::size_t length;  // characters
    std::optional<std::string> country;
    std::optional<std::string> tag;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t stationCount = argc > 1 ? std::stoul(argv[1]) : 50'000;
    const auto dir = std::filesystem::temp_directory_path() / ("catalog-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "catalog.db";
    const auto stations = test::CatalogFixture::generate({.stations = stationCount, .seed = 18});
    test::CatalogFixture::write(path, stations);

    // The peer: a plain table of the same rows.
    auto plain = store::Database::open((dir / "plain.db").string());
    plain->exec("CREATE TABLE plain (stationuuid TEXT, name TEXT, name_fold TEXT, stream_url TEXT, logo TEXT, "
                "country_code TEXT, tags TEXT, curated INTEGER); BEGIN;");
    {
        auto insert = plain->prepare("INSERT INTO plain VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        for (const auto& s : stations) {
            std::string tags;
            for (const auto& t : s.tags) tags += t + " ";
            insert.reset();
            insert.bind(1, s.stationuuid).bind(2, s.name).bind(3, catalog::foldedForIndex(s.name)).bind(4, s.streamURL);
            insert.bind(5, s.logo).bind(6, s.countryCode).bind(7, tags).bind(8, s.curated ? 1 : 0);
            insert.run();
        }
    }
    plain->exec("COMMIT;");

    std::mt19937 random(7);
    std::vector<Query> queries;
    for (int n = 0; n < 300; ++n) {
        const auto& s = stations[random() % stations.size()];
        const auto characters = text::graphemeClusters(s.name);
        const std::string tag = s.tags.empty() ? "pop" : catalog::cleanedTag(s.tags.front());
        std::string prefix;
        for (std::size_t k = 0; k < std::min<std::size_t>(characters.size(), 12); ++k) {
            prefix += characters[k];
            if (characters[k] == " ") continue;
            queries.push_back({prefix, k + 1, std::nullopt, std::nullopt});
            queries.push_back({prefix, k + 1, s.countryCode, std::nullopt});
            queries.push_back({prefix, k + 1, std::nullopt, tag});
        }
    }

    auto queue = std::make_shared<rt::MainQueue>(rt::systemClock());
    rt::setMainQueue(queue);
    queue->bindToCurrentThread();
    auto service = std::make_shared<CatalogSearchService>(
        CatalogSearchService::Options{{path, [] { return std::optional<std::string>("bench"); }}, nullptr});

    auto like = plain->prepare(
        "SELECT stationuuid, name, stream_url, logo FROM plain WHERE name LIKE '%' || ?1 || '%' "
        "AND (?2 IS NULL OR country_code = ?2) AND (?3 IS NULL OR tags LIKE '%' || ?3 || '%') "
        "ORDER BY curated DESC, name_fold COLLATE NOCASE ASC, name COLLATE NOCASE ASC LIMIT 50");
    std::map<std::size_t, std::vector<double>> serviceTimes, likeTimes;
    // By filter and prefix length: service, peer.
    std::map<std::pair<std::string, std::size_t>, std::pair<std::vector<double>, std::vector<double>>> byFilterLength;
    const auto filterName = [](const Query& q) { return q.country ? "country" : q.tag ? "tag" : "text only"; };
    std::function<void(const Query&)> likeSearch = [&](const Query& q) {
        const auto start = Clock::now();
        like.reset();
        like.bind(1, q.text);
        if (q.country) like.bind(2, *q.country);
        else like.bind(2, nullptr);
        if (q.tag) like.bind(3, *q.tag);
        else like.bind(3, nullptr);
        while (like.next()) {
        }
        const double elapsed = ms(Clock::now() - start);
        likeTimes[q.length].push_back(elapsed);
        byFilterLength[{filterName(q), q.length}].second.push_back(elapsed);
    };
    std::map<std::string, std::vector<double>> byFilter;  // service times without filter, with country, with tag
    std::size_t rows = 0;
    double openTime = 0;
    bool done = false;
    const std::function<void(const Query&, double)> record = [&](const Query& q, double elapsed) {
        serviceTimes[q.length].push_back(elapsed);
        byFilter[filterName(q)].push_back(elapsed);
        byFilterLength[{filterName(q), q.length}].first.push_back(elapsed);
    };
    rt::Task run = [](std::shared_ptr<CatalogSearchService> service, const std::vector<Query>* queries,
                      const std::function<void(const Query&, double)>* record, double* openTime, std::size_t* rows,
                      bool* done, const std::function<void(const Query&)>* likeSearch) -> rt::Task {
        const auto opening = Clock::now();
        co_await service->ensureOpen();
        *openTime = ms(Clock::now() - opening);
        for (const auto& q : *queries) {
            const auto start = Clock::now();
            std::vector<Station> found = co_await service->search(q.text, q.country, q.tag, 50, 0);
            (*record)(q, ms(Clock::now() - start));
            *rows += found.size();
            (*likeSearch)(q);
        }
        *done = true;
    }(service, &queries, &record, &openTime, &rows, &done, &likeSearch);
    while (!done) {
        queue->drainReady();
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }

    std::printf("%zu stations, %zu searches, %zu rows\n", stations.size(), queries.size(), rows);
    std::printf("%6s %8s %12s %12s %12s %12s\n", "chars", "count", "service p50", "service p99", "LIKE p50", "LIKE p99");
    for (const auto& [length, times] : serviceTimes) {
        std::printf("%6zu %8zu %12.2f %12.2f %12.2f %12.2f\n", length, times.size(), percentile(times, 0.5),
                    percentile(times, 0.99), percentile(likeTimes[length], 0.5), percentile(likeTimes[length], 0.99));
    }
    for (const auto& [filter, times] : byFilter)
        std::printf("service %-10s p50 %.2f  p99 %.2f  max %.2f\n", filter.c_str(), percentile(times, 0.5),
                    percentile(times, 0.99), percentile(times, 1.0));
    std::printf("%-10s %6s %8s %12s %12s %12s %12s\n", "filter", "chars", "count", "service p50", "service p99",
                "LIKE p50", "LIKE p99");
    for (const auto& [key, times] : byFilterLength) {
        if (key.second > 3) continue;
        std::printf("%-10s %6zu %8zu %12.2f %12.2f %12.2f %12.2f\n", key.first.c_str(), key.second,
                    times.first.size(), percentile(times.first, 0.5), percentile(times.first, 0.99),
                    percentile(times.second, 0.5), percentile(times.second, 0.99));
    }
    std::printf("open (with its country index) %.1f ms\n", openTime);
    std::filesystem::remove_all(dir);
    return 0;
}
