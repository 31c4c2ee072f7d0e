#pragma once

#include <string>

namespace tavelo {

// Facts of this build, set at configure time.
struct Bundle {
    static std::string appVersion();   // the short version, e.g. "2.3"
    static std::string buildNumber();  // e.g. "41"
    // A version value as read from the build settings: "?" when there is none.
    static std::string versionText(const char* value);
};

struct BuildInfo {
    static std::string gitCommit();  // "unknown" when the build had none
    static std::string buildYear();  // the build's year, else the current year
};

}  // namespace tavelo
