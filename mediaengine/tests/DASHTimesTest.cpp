/*
 * Checks the conversion of DASH duration and date-time texts to nanoseconds, the latter counted
 * from 1970 in UTC, with tables of texts and expected values that include cut-short and
 * overflowing input.
 */
#include <gtest/gtest.h>

#include "mediaengine/manifests/DASHTimes.h"

namespace {

TEST(DASHTimesTest, Durations) {
    // A month counts as 30 days and a year as 365, so P1Y2W is 365 + 14 = 379 days. Values out of
    // range stop at the 64-bit limits.
    struct Case {
        const char* text;
        int64_t ns;
    } cases[] = {
        {"PT1H2M3.5S", 3723500000000},
        {"PT0.000001S", 1000},
        {"PT10S", 10000000000},
        // Days and longer, as packagers write them: before the T an M is a month.
        {"P1D", 86400000000000},
        {"P1DT2H", 93600000000000},
        {"P0Y0M0DT0H3M30.000S", 210000000000},
        {"P1M", 2592000000000000},
        {"P1Y2W", 32745600000000000},
        {"-PT10S", -10000000000},
        {"PT1H2X5S", 3600000000000},  // an unknown letter ends the reading
        {"PT1.5M", 90000000000},
        {"", 0},
        {"PT1e400S", INT64_MAX},
        {"PT-1e400S", INT64_MIN},
        {"PT99999999999999999H", INT64_MAX},
        {"PT2562047H47M16.854775807S", INT64_MAX},
        {"PTnanS", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDashDuration(c.text), c.ns) << c.text;
    EXPECT_EQ(ParseDashDuration(nullptr), 0);
}

TEST(DASHTimesTest, DateTimes) {
    // Parts left out take their lowest value, so "2010" is midnight on 1 January. With +05:00,
    // 23:59:59 becomes 18:59:59 UTC, 18000 s less than with +00:00.
    struct Case {
        const char* text;
        int64_t ns;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2010-02-19T06:54:23.031Z", 1266562463031000000},
        {"2010-02-19", 1266537600000000000},
        {"2010", 1262304000000000000},
        // A zone's local time: UTC is the offset earlier.
        {"2026-12-29T23:59:59+05:00", 1798570799000000000},
        {"2026-12-29T23:59:59-02:30", 1798597799000000000},
        {"2026-12-29T23:59:59+00:00", 1798588799000000000},
        {"2026-12-29T23:59:59.5Z", 1798588799500000000},
        {"99999999999999999999-01-01", INT64_MAX},
        {"2026-01-01T99999999999999999999:00", INT64_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDashDateTime(c.text), c.ns) << c.text;
}

}  // namespace
