// The program entry: installs the real-time main queue, starts the application
// and runs until SIGINT or SIGTERM.

#include "Platform/runtime/MainQueue.h"
#include "Tavelo/shell/TaveloApp.h"

#include <csignal>
#include <pthread.h>
#include <thread>

int main(int argc, char** argv) {
    // Signals are taken by one waiting thread and turned into a quit on the main
    // queue, so shutdown runs in order with everything else. Block them before any
    // other thread starts so that none of those threads receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto queue = std::make_shared<tavelo::rt::MainQueue>(tavelo::rt::systemClock());
    tavelo::rt::setMainQueue(queue);

    std::thread signalWaiter([queue, signals] {
        int received = 0;
        sigwait(&signals, &received);
        queue->post([queue] { queue->quit(); });
    });
    signalWaiter.detach();

    tavelo::TaveloApp app(argc, argv);
    app.start();
    queue->runLoop();
    app.shutdown();
    return 0;
}
