#pragma once

#include <string>
#include <vector>

namespace tavelo {

// The application object: wires the services at start and tears them down at quit.
class TaveloApp {
public:
    TaveloApp(int argc, char** argv);
    void start();
    void shutdown();

    // Links handed to the application: from the command line or another instance.
    void openLinks(const std::vector<std::string>& links);
    // Another instance was started without links.
    void activate();
    void noteSingleInstanceUnavailable(const std::string& reason);

private:
    int argc_;
    char** argv_;
};

}  // namespace tavelo
