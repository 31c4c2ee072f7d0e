// rebuildSections of the History tab's model over 5,000 loaded entries of 200
// stations (30 days, a thumbnail of 3 KB each, a third of the songs played again
// right after, some recognised): the model loads every page from a real store
// file, then the rebuild runs 300 times. Prints p50, p99 and max in milliseconds,
// of the wall clock and of the thread's CPU time (the latter without the waits a
// busy machine adds).
//
//   bench_history_sections [entries] [stations]

#include "Tavelo/history/HistoryViewModel.h"
#include "Tavelo/history/SongHistoryContainer.h"

#include "Platform/runtime/MainQueue.h"
#include "Platform/store/Database.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace {

using namespace tavelo;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::stoi(argv[1]) : 5000;
    const int stations = argc > 2 ? std::stoi(argv[2]) : 200;
    const auto file = std::filesystem::temp_directory_path() / ("history-sections-" + std::to_string(::getpid()) + ".store");
    auto queue = std::make_shared<rt::MainQueue>(rt::systemClock());
    rt::setMainQueue(queue);
    queue->bindToCurrentThread();
    {
        auto container = makeSongHistoryContainerAt(file);
        auto& context = container->mainContext();
        std::mt19937 random(9);
        const auto now = std::chrono::system_clock::now();
        const std::vector<std::uint8_t> thumbnail(3 * 1024, 0x5a);
        context.database().exec("BEGIN");
        SongHistoryEntry previous;
        for (int i = 0; i < entries; ++i) {
            SongHistoryEntry e;
            e.stationName = "Station " + std::to_string(random() % stations);
            e.title = "Song " + std::to_string(random() % 4000) + " of the night";
            e.artist = "Artist " + std::to_string(random() % 900);
            if (i > 0 && random() % 3 == 0) {  // the same song again on the same station
                e.stationName = previous.stationName;
                e.title = previous.title;
                e.artist = previous.artist;
            }
            e.thumbnail = thumbnail;
            e.artworkURL = "https://artwork.example/" + std::to_string(i) + ".jpg";
            e.appleMusicURL = "https://music.apple.com/song/" + std::to_string(i);
            if (random() % 4 == 0) {
                e.shazamed = true;
                e.shazamURL = "https://www.shazam.com/track/" + std::to_string(i);
            }
            // Newest first as i grows older: 30 days back from now.
            e.timestamp = now - std::chrono::seconds(static_cast<std::int64_t>(i) * 30 * 86400 / entries);
            context.insert(e);
            previous = e;
        }
        context.database().exec("COMMIT");
    }
    auto container = makeSongHistoryContainerAt(file);
    auto model = HistoryViewModel::create();
    model->setContainer(container);
    model->reload();
    const auto loadDeadline = Clock::now() + std::chrono::minutes(2);
    while (Clock::now() < loadDeadline) {
        queue->drainReady();
        if (!model->isLoading()) {
            if (!model->canLoadMore()) break;
            model->loadMore();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::size_t rows = 0;
    for (const auto& section : model->rowSections()) rows += section.second.size();
    std::vector<double> times, cpu;
    for (int run = 0; run < 300; ++run) {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        model->rebuildSections();
        cpu.push_back(threadCpuMs() - cpuStart);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("%zu entries, %d stations, %zu sections, %zu rows\n", model->entries().size(), stations,
                model->rowSections().size(), rows);
    std::printf("rebuildSections wall p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", percentile(times, 0.5),
                percentile(times, 0.99), percentile(times, 1.0));
    std::printf("rebuildSections CPU  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", percentile(cpu, 0.5),
                percentile(cpu, 0.99), percentile(cpu, 1.0));
    model.reset();
    container.reset();
    queue->drainReady();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
    return 0;
}
