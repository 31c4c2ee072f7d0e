#pragma once

namespace tavelo {

// The application object: wires the services at start and tears them down at quit.
class TaveloApp {
public:
    TaveloApp(int argc, char** argv);
    void start();
    void shutdown();

private:
    int argc_;
    char** argv_;
};

}  // namespace tavelo
