#pragma once

// A private D-Bus session bus for tests, and a way to run D-Bus clients on it.
//
//   PrivateSessionBus bus;                        // dbus-daemon --session
//   ASSERT_TRUE(bus.started()) << bus.failure();
//   // DBUS_SESSION_BUS_ADDRESS now points at it (restored on destruction)
//   auto out = bus.run({"playerctl", "-p", "tavelo", "status"});
//   EXPECT_EQ(out.exitCode, 0); EXPECT_EQ(out.output, "Playing\n");
//
// The daemon, with the services it started, is ended on destruction and when
// the test process dies. Child processes get an argument vector (no shell) and
// a bounded run time.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavelo::test {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& failure() const { return failure_; }
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

    struct Result {
        int exitCode = -1;  // -1 when it could not run or was killed at the time limit
        std::string output;  // standard output
    };
    // Runs a program with the bus in its environment and waits for it, at most
    // `limit` (real time: an outside process). Output is capped at 1 MiB.
    Result run(const std::vector<std::string>& argv,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Starts a program in the background with its standard output going to
    // `outputFile`; returns its pid (or -1). Killed by stopProcess or on destruction.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& outputFile);
    void stopProcess(pid_t pid);

private:
    pid_t pid_ = -1;
    std::string address_;
    std::string failure_;
    std::string previousAddress_;
    bool hadPreviousAddress_ = false;
    std::vector<pid_t> children_;
};

}  // namespace tavelo::test
