// A script Date's time value and everything computed from it: the day and time
// arithmetic, local time through the platform's time zone, the component getters and
// setters, the text forms and the string parser. Works on plain numbers and character
// buffers; the script-object side converts its arguments and builds its strings.
#pragma once

#include <cstdint>

namespace corvex {

class Date {
public:
    static constexpr double kMsPerSecond = 1000.0;
    static constexpr double kMsPerMinute = 60000.0;
    static constexpr double kMsPerHour = 3600000.0;
    static constexpr double kMsPerDay = 86400000.0;
    static constexpr double kMaxTime = 8.64e15;

    // Field numbers of the setters; UTC setters pass the negated number.
    enum Field : int32_t {
        kFullYear = 1,
        kMonth = 2,
        kDate = 3,
        kHours = 4,
        kMinutes = 5,
        kSeconds = 6,
        kMilliseconds = 7,
    };

    // _get indices: UTC fields 0-7, the same in local time 8-15, then the offset and time.
    enum GetIndex : int32_t {
        kUTCFullYear = 0,
        kUTCMonth,
        kUTCDate,
        kUTCDay,
        kUTCHours,
        kUTCMinutes,
        kUTCSeconds,
        kUTCMilliseconds,
        kFullYearIndex,
        kMonthIndex,
        kDateIndex,
        kDayIndex,
        kHoursIndex,
        kMinutesIndex,
        kSecondsIndex,
        kMillisecondsIndex,
        kTimezoneOffset,
        kTime,
    };

    // Text formats of _toString.
    enum Format : int32_t {
        kToString = 0,
        kToDateString,
        kToTimeString,
        kToLocaleString,
        kToLocaleDateString,
        kToLocaleTimeString,
        kToUTCString,
    };
    // Room for the longest text form (huge years included).
    static constexpr int32_t kFormatBufferSize = 128;

    Date();  // an invalid date
    explicit Date(double time) : m_time(time) {}

    double getTime() const { return m_time; }
    // Stores TimeClip(t) and returns it.
    double setTime(double t);
    // The value of a _get index; NaN for every index of an invalid date.
    double get(int32_t index) const;
    // The setter family: field is 1-7 (negative for UTC), values are the converted
    // arguments, of which at most 8 - |field| are used. Returns the new time.
    double set(int32_t field, const double* values, int32_t count);
    // The text of a format into buf (kFormatBufferSize units); returns its length.
    // Unknown formats give the empty text.
    int32_t format(int32_t format, uint16_t* buf) const;

    // The parser of Date.parse and the one-argument constructor; NaN when the text is
    // not a date.
    static double parse(const char* s, int32_t len);  // Latin-1 units
    static double parse(const uint16_t* s, int32_t len);

    // Date.UTC and the constructor with several arguments: year, month, date, hours,
    // minutes, seconds, ms from values (count of them, at least 2; missing ones default
    // to 1 for date and 0 otherwise). Years 0-99 (and below) mean 19xx. No TimeClip.
    static double composeUTC(const double* values, int32_t count);
    static double composeLocal(const double* values, int32_t count);

    // The clock in whole milliseconds. A non-zero jitter (microseconds) is spun around
    // the read, a random part before and the rest after.
    static double currentTime(uint32_t jitterMicros);

    // ---- the calendar arithmetic; every function passes NaN through.
    static double day(double t);
    static double timeWithinDay(double t);
    static double daysInYear(double y);
    static double dayFromYear(double y);
    static double timeFromYear(double y);
    static double yearFromTime(double t);
    static bool inLeapYear(double t);
    static double dayWithinYear(double t);
    static double monthFromTime(double t);
    static double dateFromTime(double t);
    static double weekDay(double t);
    static double hourFromTime(double t);
    static double minFromTime(double t);
    static double secFromTime(double t);
    static double msFromTime(double t);
    static double makeTime(double hour, double min, double sec, double ms);
    static double makeDay(double year, double month, double date);
    static double makeDate(double day, double time);
    static double timeClip(double t);

    // Local time of the platform's time zone.
    static double localTime(double t);
    // The instant of a local time; a time in the hour skipped when daylight saving
    // starts maps to the local time one hour later.
    static double utc(double t);

private:
    double setTimeFields(bool utcMode, const double* fields);  // h, m, s, ms
    double setDateFields(bool utcMode, const double* fields);  // y, m, d

    double m_time;
};

}  // namespace corvex
