#pragma once
// The duration and date-time texts of an MPD.
#include <cstdint>

// The xs:duration subset MPDs use (hours, minutes, seconds; days and longer stop
// the reading) in ns. Values beyond int64 saturate.
int64_t ParseDashDuration(const char* text);

// A date with an optional time, read as UTC (a zone is not read), in ns since
// 1970. Values beyond int64 saturate.
int64_t ParseDashDateTime(const char* text);

// a + b and a - b of MPD times (ns, or wall-clock ns), held at the ends of the int64 range:
// a hostile MPD's dates and periods reach them.
int64_t AddDashTimes(int64_t a, int64_t b);
int64_t SubDashTimes(int64_t a, int64_t b);
