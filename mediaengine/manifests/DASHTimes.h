#pragma once
// The duration and date-time texts of an MPD.
#include <cstdint>

// An xs:duration in ns (a year 365 days, a month 30). Values beyond int64 saturate.
int64_t ParseDashDuration(const char* text);

// A date with an optional time and zone (UTC without one), in ns since 1970. Values
// beyond int64 saturate.
int64_t ParseDashDateTime(const char* text);
