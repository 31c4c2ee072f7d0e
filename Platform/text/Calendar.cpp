/*
 * Answers day questions by running time points through an ICU calendar held behind a private
 * pointer. Time points become ICU's milliseconds on the way in and are converted back on the way
 * out; the day comparisons all rest on the computed start of day. Calculations overwrite the ICU
 * calendar's fields even in const methods, so an instance must not be used by two threads at once.
 * Date and time strings come from per-thread formatters that take on the calendar's zone for each
 * call.
 */
#include "Platform/text/Calendar.h"

#include "Platform/text/IcuString.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <cmath>

namespace tavelo::text {

namespace {

// UDate counts milliseconds as a double, so dividing by 1000.0 keeps the microseconds as a
// fraction: 1500 µs becomes 1.5.
UDate toUDate(TimePoint t) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count()) /
           1000.0;
}

// Rounds to the nearest microsecond, because a product of doubles may land just below the whole
// number and truncation would then lose one.
TimePoint fromUDate(UDate d) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::microseconds(static_cast<std::int64_t>(std::llround(d * 1000.0)))));
}

}  // namespace

struct Calendar::Impl {
    std::unique_ptr<icu::Calendar> calendar;
};

Calendar::Calendar() : impl_(std::make_unique<Impl>()) {}

Calendar Calendar::current() {
    Calendar c;
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes ownership of the zone passed in, here and in the constructor below, so neither
    // frees it.
    c.impl_->calendar.reset(icu::Calendar::createInstance(icu::TimeZone::createDefault(), status));
    if (U_FAILURE(status)) c.impl_->calendar.reset();
    return c;
}

Calendar::Calendar(std::string_view timeZoneId) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(detail::toIcu(timeZoneId));
    impl_->calendar.reset(icu::Calendar::createInstance(zone, icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) impl_->calendar.reset();
}

Calendar::~Calendar() = default;

Calendar::Calendar(const Calendar& other) : impl_(std::make_unique<Impl>()) {
    if (other.impl_->calendar) impl_->calendar.reset(other.impl_->calendar->clone());
}

Calendar& Calendar::operator=(const Calendar& other) {
    if (this != &other) {
        impl_->calendar.reset(other.impl_->calendar ? other.impl_->calendar->clone() : nullptr);
    }
    return *this;
}

// A moved-from calendar has no Impl. It may only be destroyed or move-assigned, since the other
// members read impl_ unchecked.
Calendar::Calendar(Calendar&&) noexcept = default;
Calendar& Calendar::operator=(Calendar&&) noexcept = default;

std::optional<TimePoint> Calendar::startOfDay(TimePoint t) const {
    auto* cal = impl_->calendar.get();
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(t), status);
    const int32_t year = cal->get(UCAL_EXTENDED_YEAR, status);
    const int32_t day = cal->get(UCAL_DAY_OF_YEAR, status);
    if (U_FAILURE(status)) return std::nullopt;
    // Clearing drops the time of day along with the date, so setting just year and day of year
    // below yields midnight in the calendar's zone.
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, year);
    cal->set(UCAL_DAY_OF_YEAR, day);
    // A day that begins in a DST gap starts at the first valid moment.
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    const UDate start = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(start);
}

std::optional<TimePoint> Calendar::addingDays(TimePoint t, int days) const {
    auto* cal = impl_->calendar.get();
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(t), status);
    // Adds calendar days, not multiples of 24 hours. In Berlin, noon on 28 March 2026 plus one day
    // is noon on the 29th, 23 hours later.
    cal->add(UCAL_DATE, days, status);
    const UDate result = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(result);
}

bool Calendar::isSameDay(TimePoint a, TimePoint b) const {
    const auto da = startOfDay(a);
    const auto db = startOfDay(b);
    // A day that cannot be computed equals no other, so failure reads as false.
    return da && db && *da == *db;
}

bool Calendar::isDateInToday(TimePoint t, TimePoint now) const { return isSameDay(t, now); }

bool Calendar::isDateInYesterday(TimePoint t, TimePoint now) const {
    // Subtracting 24 hours could skip a short day: from 00:30 on 30 March 2026 in Berlin it lands
    // at 23:30 on the 28th.
    const auto yesterday = addingDays(now, -1);
    return yesterday && isSameDay(t, *yesterday);
}

namespace {

// `t` by this thread's `format`, in the calendar's time zone (the current one without a calendar).
std::string formatted(icu::DateFormat* format, const icu::Calendar* calendar, TimePoint t) {
    if (!format) return {};
    if (calendar) {
        // The thread's formatter serves every Calendar, so the zone must be set on each call or
        // the previous caller's would remain.
        format->setTimeZone(calendar->getTimeZone());
    } else {
        format->adoptTimeZone(icu::TimeZone::createDefault());
    }
    icu::UnicodeString out;
    format->format(toUDate(t), out);
    return detail::toUtf8(out);
}

}  // namespace

std::string Calendar::mediumDateString(TimePoint t) const {
    // One formatter per thread: making one costs more than a section title list.
    thread_local std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium));
    return formatted(format.get(), impl_->calendar.get(), t);
}

std::string Calendar::shortTimeString(TimePoint t) const {
    thread_local std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
    return formatted(format.get(), impl_->calendar.get(), t);
}

void setCurrentTimeZone(std::string_view timeZoneId) {
    // ICU adopts the new zone. Calendars that already exist keep the zone they were made with.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(detail::toIcu(timeZoneId)));
}

}  // namespace tavelo::text
