/*
 * Writes a wall-clock time as UTC text; `gmtime_r` fills a local `tm`, so calls on different
 * threads share no buffer.
 */
#include "Tavelo/favorites/IsoDate.h"

#include <ctime>

namespace tavelo {

std::string internetDateTime(rt::WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[32];
    const auto n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer, n);
}

}  // namespace tavelo
