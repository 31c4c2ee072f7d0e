/*
 * Hands out one serial queue per kind of image work from a mutex-guarded table, and waits for the
 * queues made so far.
 */
#include "Tavelo/model/ImageWork.h"

#include <array>
#include <mutex>

namespace tavelo {

namespace {

// Indexed by the enum's value, so the order must match ImageWork.
constexpr std::array<const char*, 4> kLabels{"tavelo.panel-artwork", "tavelo.logo-preview", "tavelo.nowplaying-artwork",
                                             "tavelo.history-thumbnails"};

std::mutex workersMutex;
std::array<rt::SerialQueue*, kLabels.size()> workers{};

}  // namespace

rt::SerialQueue& imageWorker(ImageWork kind) {
    const auto slot = static_cast<std::size_t>(kind);
    std::lock_guard lock(workersMutex);
    // Left running at exit: work posted while the process ends must find its worker.
    if (!workers[slot]) workers[slot] = new rt::SerialQueue(kLabels[slot]);
    return *workers[slot];
}

void finishImageWork() {
    decltype(workers) made;
    {
        std::lock_guard lock(workersMutex);
        // Waiting happens on a copy, outside the lock; a running job calling imageWorker would
        // otherwise deadlock with this wait.
        made = workers;
    }
    for (rt::SerialQueue* worker : made)
        if (worker) worker->sync([] {});
}

}  // namespace tavelo
