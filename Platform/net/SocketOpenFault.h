#pragma once

// For tests only: while a SocketOpenFault lives, every socket an HttpClient opens
// fails with `error`, as when this process has run out of descriptors, so a test
// sees the local failure without starving the process (the sanitizer runtimes need
// descriptors of their own). Nothing in the program makes one.

#include <cerrno>

namespace tavelo::net {

class SocketOpenFault {
public:
    explicit SocketOpenFault(int error = EMFILE);
    ~SocketOpenFault();
    SocketOpenFault(const SocketOpenFault&) = delete;
    SocketOpenFault& operator=(const SocketOpenFault&) = delete;
};

}  // namespace tavelo::net
