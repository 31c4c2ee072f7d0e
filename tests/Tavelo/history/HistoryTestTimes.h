#pragma once

#include "Platform/runtime/Clock.h"
#include "Platform/text/Calendar.h"

#include <chrono>

namespace tavelo::test {

// A Berlin wall time (CET in winter, CEST in summer), on days whose clock
// changes, if any, happen outside the hours used.
inline rt::WallTime berlin(int y, unsigned m, unsigned d, int h, int min) {
    using namespace std::chrono;
    const text::Calendar cal("Europe/Berlin");
    return *cal.startOfDay(sys_days(year(y) / m / d) + hours(12)) + hours(h) + minutes(min);
}

// Berlin is the current time zone while one lives; UTC again after.
struct InBerlin {
    InBerlin() { text::setCurrentTimeZone("Europe/Berlin"); }
    ~InBerlin() { text::setCurrentTimeZone("UTC"); }
    InBerlin(const InBerlin&) = delete;
    InBerlin& operator=(const InBerlin&) = delete;
};

}  // namespace tavelo::test
