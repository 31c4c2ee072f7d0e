/*
 * Turns build settings into display strings, replacing a missing value with a fallback: "?" for
 * versions, "unknown" for the commit and the current local year for the build year.
 */
#include "Tavelo/model/BuildInfo.h"

#include "BuildConfig.h"

#include <chrono>
#include <ctime>

namespace tavelo {

namespace {
std::string orFallback(const char* value, std::string fallback) {
    // Null must be caught here, since std::string cannot be built from a null pointer.
    std::string v = value ? value : "";
    return v.empty() ? fallback : v;
}
}  // namespace

std::string Bundle::versionText(const char* value) { return orFallback(value, "?"); }
std::string Bundle::appVersion() { return versionText(TAVELO_SHORT_VERSION); }
std::string Bundle::buildNumber() { return versionText(TAVELO_BUILD_NUMBER); }

std::string BuildInfo::gitCommit() { return orFallback(TAVELO_GIT_COMMIT, "unknown"); }

std::string BuildInfo::buildYear() {
    std::string year = TAVELO_BUILD_YEAR;
    if (!year.empty()) return year;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_year counts from 1900, so 125 gives "2025".
    return std::to_string(local.tm_year + 1900);
}

}  // namespace tavelo
