#pragma once
// A service the program starts that has no implementation on this desktop yet:
// it says so once in the log and otherwise does nothing.

#include <atomic>
#include <string>

namespace tavelo {

class PendingService {
public:
    explicit PendingService(std::string name) : name_(std::move(name)) {}
    // Logs "<name> is not available yet" the first time only.
    void use();
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::atomic<bool> logged_{false};
};

}  // namespace tavelo
