#pragma once

// Calendar days in the user's time zone: starts of days, whole days added
// keeping the time of day (a day across a DST change has 23 or 25 hours),
// "today" and "yesterday", and the medium date style of the user's locale.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::text {

using TimePoint = std::chrono::system_clock::time_point;

// One instance serves one thread at a time; copies are independent.
class Calendar {
public:
    // The user's calendar in the current time zone (see setCurrentTimeZone).
    static Calendar current();
    // The Gregorian calendar in the named zone ("Europe/Berlin"); an unknown
    // name gives GMT.
    explicit Calendar(std::string_view timeZoneId);
    ~Calendar();
    Calendar(const Calendar& other);
    Calendar& operator=(const Calendar& other);
    Calendar(Calendar&&) noexcept;
    Calendar& operator=(Calendar&&) noexcept;

    // Nothing when the calendar cannot compute the date.
    std::optional<TimePoint> startOfDay(TimePoint t) const;
    std::optional<TimePoint> addingDays(TimePoint t, int days) const;
    bool isSameDay(TimePoint a, TimePoint b) const;
    bool isDateInToday(TimePoint t, TimePoint now) const;
    bool isDateInYesterday(TimePoint t, TimePoint now) const;
    // The medium date style without time ("Mar 5, 2026" in English).
    std::string mediumDateString(TimePoint t) const;
    // The short time style without date ("3:07 PM" in English), one formatter per thread.
    std::string shortTimeString(TimePoint t) const;

private:
    Calendar();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Replaces the process's current time zone (the zone of TZ at start).
void setCurrentTimeZone(std::string_view timeZoneId);

}  // namespace tavelo::text
