#pragma once
// The duration and date-time texts of an MPD.
#include <cstdint>

// An xs:duration in ns (a year 365 days, a month 30). Values beyond int64 saturate.
int64_t ParseDashDuration(const char* text);

// A date with an optional time and zone (UTC without one), in ns since 1970. Values
// beyond int64 saturate.
int64_t ParseDashDateTime(const char* text);

// a + b and a - b of MPD times (ns, or wall-clock ns), held at the ends of the int64 range:
// a hostile MPD's dates and periods reach them.
int64_t AddDashTimes(int64_t a, int64_t b);
int64_t SubDashTimes(int64_t a, int64_t b);
