/*
 * Does calendar arithmetic on times held as doubles, in milliseconds since 1970 UTC, with NaN for
 * an invalid date. Reading splits a time into year, month, day and clock parts; writing joins them
 * again through makeDay, makeTime and makeDate. Local fields pass through localTime before the
 * split and through utc after the join. The setters clip what they store, while the composing
 * functions return an unclipped time.
 */
#include "vm/builtins/Date.h"

#include <bit>
#include <cmath>

#include "core/MathUtils.h"
#include "vm/builtins/RandomDelay.h"
#include "vm/builtins/VMPlatform.h"

namespace corvex {

namespace {

const double kNaN = std::bit_cast<double>(uint64_t(0x7FFFFFFFE0000000ull));

// Days before each month, with row 1 for leap years so that isLeap can index it: March starts at
// day 59 or 60.
const double kMonthOffset[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// x modulo y with the sign of y, as the calendar functions need.
double positiveModulo(double x, double y) {
    // fmod keeps the sign of x: -1 modulo 7 gives -1 here and 6 after the correction.
    double r = std::fmod(x, y);
    if (r < 0) r += y;
    return r + 0.0;  // never -0
}

bool isLeap(double y) {
    return (std::fmod(y, 4) == 0 && std::fmod(y, 100) != 0) || std::fmod(y, 400) == 0;
}

bool finite(double d) { return std::isfinite(d); }

// Years 0-99 (and negative years) given to the composing operations mean 19xx.
double fullYear(double y) { return (!std::isnan(y) && y < 100) ? y + 1900 : y; }

double compose(const double* values, int32_t count) {
    // Year and month have no default, so fewer than two values compose to NaN.
    double f[7] = {kNaN, kNaN, 1, 0, 0, 0, 0};
    for (int32_t i = 0; i < count && i < 7; i++) f[i] = values[i];
    return Date::makeDate(Date::makeDay(fullYear(f[0]), f[1], f[2]), Date::makeTime(f[3], f[4], f[5], f[6]));
}

}  // namespace

Date::Date() : m_time(kNaN) {}

// Rounds down, so -1 ms is in day -1 and timeWithinDay gives 86399999 for it.
double Date::day(double t) { return std::floor(t / kMsPerDay); }

double Date::timeWithinDay(double t) { return positiveModulo(t, kMsPerDay); }

double Date::daysInYear(double y) { return isLeap(y) ? 366 : 365; }

// 365 days a year plus the leap days passed since 1970: 1973 gives 1095 + 1 = 1096, the 1 being
// for 1972.
double Date::dayFromYear(double y) {
    return 365 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) +
           std::floor((y - 1601) / 400);
}

double Date::timeFromYear(double y) { return kMsPerDay * dayFromYear(y); }

double Date::yearFromTime(double t) {
    if (!finite(t)) return kNaN;
    double y = std::floor(t / (kMsPerDay * 365.2425)) + 1970;
    // The estimate is off by at most one year; one step each way keeps this bounded
    // even where a year is below the precision of t.
    if (timeFromYear(y) > t) y--;
    else if (timeFromYear(y + 1) <= t) y++;
    return y;
}

bool Date::inLeapYear(double t) { return isLeap(yearFromTime(t)); }

double Date::dayWithinYear(double t) { return day(t) - dayFromYear(yearFromTime(t)); }

namespace {

// The month (0-11) of a finite time; *dayInMonth gets its day within that month (0-30).
int32_t monthAndDay(double t, double* dayInMonth) {
    double d = Date::dayWithinYear(t);
    const double* offsets = kMonthOffset[Date::inLeapYear(t)];
    // Day 59 passes offsets 31 and 59 in a common year, giving 1 March; in a leap year it stops
    // before 60, giving 29 February.
    int32_t m = 0;
    while (m < 11 && d >= offsets[m + 1]) m++;
    *dayInMonth = d - offsets[m];
    return m;
}

}  // namespace

double Date::monthFromTime(double t) {
    if (!finite(t)) return kNaN;
    double d;
    return monthAndDay(t, &d);
}

double Date::dateFromTime(double t) {
    if (!finite(t)) return kNaN;
    double d;
    monthAndDay(t, &d);
    return d + 1;
}

// Day 0 was a Thursday, which is 4 when Sunday is 0.
double Date::weekDay(double t) { return positiveModulo(day(t) + 4, 7); }

double Date::hourFromTime(double t) { return positiveModulo(std::floor(t / kMsPerHour), 24); }

double Date::minFromTime(double t) { return positiveModulo(std::floor(t / kMsPerMinute), 60); }

double Date::secFromTime(double t) { return positiveModulo(std::floor(t / kMsPerSecond), 60); }

double Date::msFromTime(double t) { return positiveModulo(t, kMsPerSecond); }

// Parts beyond their usual range are not rejected but carry over: 90 minutes add an hour and a
// half.
double Date::makeTime(double hour, double min, double sec, double ms) {
    if (!finite(hour) || !finite(min) || !finite(sec) || !finite(ms)) return kNaN;
    return MathUtils::toInteger(hour) * kMsPerHour + MathUtils::toInteger(min) * kMsPerMinute +
           MathUtils::toInteger(sec) * kMsPerSecond + MathUtils::toInteger(ms);
}

double Date::makeDay(double year, double month, double date) {
    if (!finite(year) || !finite(month) || !finite(date)) return kNaN;
    year = MathUtils::toInteger(year);
    month = MathUtils::toInteger(month);
    date = MathUtils::toInteger(date);
    // Months outside 0-11 move the year: month 13 of 2020 is month 1 of 2021, and month -1 is
    // month 11 of 2019.
    double y = year + std::floor(month / 12);
    double m = positiveModulo(month, 12);
    return dayFromYear(y) + kMonthOffset[isLeap(y)][int32_t(m)] + date - 1;
}

double Date::makeDate(double day, double time) {
    if (!finite(day) || !finite(time)) return kNaN;
    return day * kMsPerDay + time;
}

double Date::timeClip(double t) {
    if (!finite(t) || std::fabs(t) > kMaxTime) return kNaN;
    // Adding 0.0 turns -0 into +0.
    return MathUtils::toInteger(t) + 0.0;
}

double Date::localTime(double t) { return t + localTZA() + daylightSavingTA(t); }

double Date::utc(double t) {
    double tza = localTZA();
    double offset = daylightSavingTA(t - tza);
    // Daylight saving applies now but not an hour earlier, so t lies in the skipped hour. If
    // clocks jump from 2:00 to 3:00, 2:30 becomes 3:30 before the offsets are taken off.
    if (offset != 0 && daylightSavingTA(t - tza - kMsPerHour) == 0) t += kMsPerHour;
    return t - tza - offset;
}

double Date::composeUTC(const double* values, int32_t count) { return compose(values, count); }

double Date::composeLocal(const double* values, int32_t count) { return utc(compose(values, count)); }

double Date::currentTime(uint32_t jitterMicros) { return readClockJittered(jitterMicros, platformGetDate); }

double Date::setTime(double t) {
    m_time = timeClip(t);
    return m_time;
}

double Date::get(int32_t index) const {
    double t = m_time;
    if (std::isnan(t)) return kNaN;
    // Local indices 8-15 become 0-7 once the time is shifted, so one switch serves both.
    if (index >= kFullYearIndex && index <= kMillisecondsIndex) {
        t = localTime(t);
        index -= kFullYearIndex;
    }
    switch (index) {
    case kUTCFullYear: return yearFromTime(t);
    case kUTCMonth: return monthFromTime(t);
    case kUTCDate: return dateFromTime(t);
    case kUTCDay: return weekDay(t);
    case kUTCHours: return hourFromTime(t);
    case kUTCMinutes: return minFromTime(t);
    case kUTCSeconds: return secFromTime(t);
    case kUTCMilliseconds: return msFromTime(t);
    // Positive where local time is behind UTC: five hours behind gives 300.
    case kTimezoneOffset: return (t - localTime(t)) / kMsPerMinute;
    case kTime: return t;
    default: return 0;
    }
}

double Date::set(int32_t field, const double* values, int32_t count) {
    bool utcMode = field < 0;
    // Both 4 and -4 become slot 3, the hours.
    int32_t first = (utcMode ? -field : field) - 1;
    if (first < 0 || first > 6) return m_time;
    // NaN marks a field that was not given, so a NaN argument has to be caught in the loop; it
    // makes the whole date invalid.
    double fields[7] = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    for (int32_t i = 0; i < count && first + i < 7; i++) {
        if (std::isnan(values[i])) {
            m_time = kNaN;
            return m_time;
        }
        fields[first + i] = values[i];
    }
    return first >= 3 ? setTimeFields(utcMode, fields + 3) : setDateFields(utcMode, fields);
}

// Fields not given are read from the current time. An invalid date stays invalid, since its day is
// NaN.
double Date::setTimeFields(bool utcMode, const double* fields) {
    double u = utcMode ? m_time : localTime(m_time);
    double h = std::isnan(fields[0]) ? hourFromTime(u) : fields[0];
    double m = std::isnan(fields[1]) ? minFromTime(u) : fields[1];
    double s = std::isnan(fields[2]) ? secFromTime(u) : fields[2];
    double ms = std::isnan(fields[3]) ? msFromTime(u) : fields[3];
    double t = makeDate(day(u), makeTime(h, m, s, ms));
    m_time = timeClip(utcMode ? t : utc(t));
    return m_time;
}

double Date::setDateFields(bool utcMode, const double* fields) {
    double base;
    if (std::isnan(m_time)) {
        // Only a given year can revive an invalid date; month and day then default to 1 January
        // and the time to midnight.
        if (std::isnan(fields[0])) return m_time;
        base = 0;
    } else {
        base = utcMode ? m_time : localTime(m_time);
    }
    double y = std::isnan(fields[0]) ? yearFromTime(base) : fields[0];
    double m = std::isnan(fields[1]) ? monthFromTime(base) : fields[1];
    double d = std::isnan(fields[2]) ? dateFromTime(base) : fields[2];
    // The time of day is kept, and a day too large for its month runs on: 31 January moved to
    // February of a common year becomes 3 March.
    double t = makeDate(makeDay(y, m, d), timeWithinDay(base));
    m_time = timeClip(utcMode ? t : utc(t));
    return m_time;
}

}  // namespace corvex
