#pragma once
// The built Tavelo program as a child process, for the tests that drive the
// whole program.

#include "tests/support/ProgramProcess.h"
#include "tests/support/Wait.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::test {

class TaveloProcess : public ProgramProcess {
public:
    TaveloProcess(const std::vector<std::string>& args, const std::filesystem::path& log,
                  const std::vector<std::pair<std::string, std::string>>& env)
        : ProgramProcess(TAVELO_PROGRAM, args, log, env) {}
};

// Whether the program logging to `log` came up (its player view model registered) within waitFor's bound.
inline bool cameUp(const std::filesystem::path& log) {
    return waitFor([&] { return fileText(log).find("Registered player view model") != std::string::npos; });
}

}  // namespace tavelo::test
