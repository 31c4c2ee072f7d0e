#include "Platform/ui/QtMainQueueDriver.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using namespace tavelo;

TEST(QtMainQueueDriver, RunsPostedWorkAndTimersInsideTheQtLoop) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto queue = std::make_shared<rt::MainQueue>(rt::systemClock());
    auto previous = rt::setMainQueue(queue);
    std::vector<std::string> log;
    {
        ui::QtMainQueueDriver driver(queue);
        queue->post([&] { log.push_back("posted"); });
        queue->postAfter(30ms, [&] {
            log.push_back("timer");
            QCoreApplication::quit();
        });
        std::thread([&] { queue->post([&] { log.push_back("from thread"); }); }).join();
        QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });  // a hung test ends
        EXPECT_EQ(QCoreApplication::exec(), 0);
    }
    rt::setMainQueue(previous);
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "from thread", "timer"}));
}
