/*
 * Covers substring search that ignores case and accents, and day arithmetic in a time zone. The
 * calendar test passes UTC time points and expects the day boundaries of Berlin around the spring
 * clock change.
 */
#include "Platform/text/Calendar.h"
#include "Platform/text/Search.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavelo::text {
namespace {

using namespace std::chrono;

TEST(SearchTest, IgnoresCaseAndDiacritics) {
    struct Case {
        const char* text;
        const char* term;
        bool found;
    };
    // An empty term finds nothing, even in a text that has characters. "%" and "_" are plain
    // characters, not wildcards, so "_" is not found in "ab". ß matches SS although the lengths
    // differ.
    const Case cases[] = {
        {"Café del Mar", "CAFE", true},
        {"Café del Mar", "cafe", true},
        {"Cafe\u0301 del Mar", "café", true},   // decomposed text, composed term
        {"CAFÉ", "é", true},
        {"Straße", "STRASSE", true},
        {"Œuvre", "œuvre", true},
        {"Ångström", "angstrom", true},
        {"Ελληνικά", "ΕΛΛΗΝΙΚΑ", true},
        {"Дом", "дом", true},
        {"東京", "京", true},
        {"100% pure", "%", true},
        {"a_b", "_", true},
        {"ab", "_", false},
        {"It's", "'", true},
        {"back\\slash", "\\", true},
        {"Song", "", false},
        {"", "a", false},
        {"Cafe", "café au", false},
    };
    for (const auto& c : cases) EXPECT_EQ(localizedStandardContains(c.text, c.term), c.found) << c.text << " / " << c.term;
}

TEST(CalendarTest, DaysFollowTheZoneAcrossDaylightSaving) {
    const Calendar berlin("Europe/Berlin");
    // 2026-03-29: clocks go from 02:00 to 03:00, a 23-hour day.
    const auto start = *berlin.startOfDay(sys_days(year(2026) / 3 / 29) + hours(10));
    // Midnight in Berlin still falls under UTC+1 that day, so it is 23:00 UTC on the 28th.
    EXPECT_EQ(start, sys_days(year(2026) / 3 / 28) + hours(23));
    const auto next = *berlin.addingDays(start, 1);
    EXPECT_EQ(next - start, hours(23));
    // Adding days keeps the wall time: 15:00 stays 15:00 across the change.
    const auto afternoon = sys_days(year(2026) / 4 / 10) + hours(13);  // 15:00 CEST
    // Thirty days earlier, 15:00 is 14:00 UTC instead of 13:00, so the gap is 719 hours, not 720.
    EXPECT_EQ(afternoon - *berlin.addingDays(afternoon, -30), hours(30 * 24 - 1));
    EXPECT_TRUE(berlin.isDateInToday(start + hours(22), start + hours(1)));
    // Yesterday goes by calendar day, not by elapsed time: these two moments are four minutes
    // apart.
    EXPECT_TRUE(berlin.isDateInYesterday(start - minutes(2), start + minutes(2)));
    EXPECT_FALSE(berlin.isDateInYesterday(start + minutes(2), start + minutes(3)));
    EXPECT_FALSE(berlin.mediumDateString(start).empty());
}

}  // namespace
}  // namespace tavelo::text
