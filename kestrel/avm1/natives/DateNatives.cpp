// The Date class: a time value in milliseconds since 1970 UTC (NaN when invalid) kept
// natively with its object, the calendar arithmetic over it, and local time through the
// machine's time zone.
#include "kestrel/avm1/natives/DateNatives.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "core/NumberFunctions.h"
#include "host/PlatformSystem.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/RandomDelay.h"

namespace avm1 {

namespace {

using namespace natives;

constexpr double kMsPerDay = 86400000.0;
constexpr double kMsPerHour = 3600000.0;
constexpr double kMsPerMinute = 60000.0;
constexpr double kMaxTime = 8.64e15;

constexpr uint16_t kDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

struct DatePeer : NativePeer {
    double time = 0;
};

// A double as int32 the way the processor converts it: out of range and NaN give INT32_MIN.
int32_t I32(double x) { return x >= -2147483648.0 && x < 2147483648.0 ? int32_t(x) : INT32_MIN; }

double ToInteger(double x) { return x >= 0 ? std::floor(x) : -std::floor(-x); }

double Day(double t) { return std::floor(t / kMsPerDay); }

double DayFromYear(double y)
{
    return 365.0 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) + std::floor((y - 1601) / 400);
}

int Leap(int32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0) ? 1 : 0; }

int32_t YearFromTime(double t)
{
    if (!std::isfinite(t))
        return INT32_MIN;
    double y = std::floor(t / (kMsPerDay * 365.2425)) + 1970;
    y = std::fmax(std::fmin(y, double(INT32_MAX) - 8), double(INT32_MIN) + 8);
    // The estimate is off by a year at most; far values stop after a few steps.
    for (int i = 0; i < 4 && DayFromYear(y) * kMsPerDay > t; ++i)
        y -= 1;
    for (int i = 0; i < 4 && DayFromYear(y + 1) * kMsPerDay <= t; ++i)
        y += 1;
    return int32_t(y);
}

int32_t DayWithinYear(double t) { return I32(Day(t) - DayFromYear(YearFromTime(t))); }

int32_t MonthFromTime(double t)
{
    const int32_t d = DayWithinYear(t);
    const int leap = Leap(YearFromTime(t));
    for (int32_t m = 0; m < 11; ++m)
        if (d < kDaysBefore[leap][m + 1])
            return m;
    return 11;
}

int32_t DateFromTime(double t)
{
    const int leap = Leap(YearFromTime(t));
    return int32_t(int64_t(DayWithinYear(t)) - kDaysBefore[leap][MonthFromTime(t)] + 1);
}

// x mod m as int32, plus m when negative.
int32_t Wrapped(double x, int32_t m)
{
    int32_t r = I32(DoubleModulo(x, m));
    return r < 0 ? r + m : r;
}

int32_t WeekDay(double t) { return Wrapped(Day(t) + 4, 7); }
int32_t HourFromTime(double t) { return Wrapped(std::floor((t + 0.5) / kMsPerHour), 24); }
int32_t MinFromTime(double t) { return Wrapped(std::floor(t / kMsPerMinute), 60); }
int32_t SecFromTime(double t) { return Wrapped(std::floor(t / 1000), 60); }
int32_t MsFromTime(double t) { return Wrapped(t, 1000); }

double MakeDay(double year, double month, double date)
{
    const double y = ToInteger(year), m = ToInteger(month), dt = ToInteger(date);
    double mn = DoubleModulo(m, 12);
    if (mn < 0)
        mn += 12;
    const int32_t month0 = I32(std::floor(mn));
    if (std::isnan(mn) || month0 < 0 || month0 > 11)
        return NaN();
    // A year or date that is no number, or a year past 32 bits, names no day: taken as an
    // int32 it would fall on the least year and show as a date there.
    const double year0 = y + std::floor(m / 12);
    if (!std::isfinite(dt) || !(year0 >= double(INT32_MIN) && year0 <= double(INT32_MAX)))
        return NaN();
    const int32_t ym = int32_t(year0);
    return dt - 1 + DayFromYear(ym) + kDaysBefore[Leap(ym)][month0];
}

double MakeTime(double h, double min, double s, double ms)
{
    return ToInteger(h) * kMsPerHour + ToInteger(min) * kMsPerMinute + ToInteger(s) * 1000 + ToInteger(ms);
}

double LocalTZA(double t) { return std::isfinite(t) ? PlatformGetStandardTimeOffsetMs(t) : 0.0; }
double DaylightSavingTA(double t) { return std::isfinite(t) ? PlatformGetDaylightSavingMs(t) : 0.0; }
double LocalTime(double t) { return t + LocalTZA(t) + DaylightSavingTA(t); }
double UTC(double tl)
{
    const double standard = tl - LocalTZA(tl);
    return standard - DaylightSavingTA(standard);
}

double TimeClip(double t)
{
    if (!std::isfinite(t) || std::fabs(t) > kMaxTime)
        return NaN();
    return ToInteger(t) + 0.0;
}

// The version the Date rules follow: that of the movie owning the calling timeline.
int32_t DateVersion(Interpreter& in)
{
    if (ScriptThread* t = in.RunningTimeline())
        return t->movie ? t->movie->version : 0;
    return in.Version();
}

// The clock is read inside the player's timer jitter, as the script timer is; a jittered
// reading is always a whole millisecond.
double Now(Interpreter& in, int32_t version, bool roundFrom8)
{
    const uint32_t jitter = in.Clips() ? in.Clips()->TimerJitterMicros() : 0;
    const double t = corvex::readClockJittered(jitter, [] { return PlatformGetUnixTimeMs(); });
    return jitter != 0 || (roundFrom8 && version >= 8) ? std::floor(t + 0.5) : t;
}

// Up to seven arguments as numbers, stopping at the first undefined one: their count.
int32_t ReadSlots(NativeCall& c, double slots[7])
{
    int32_t n = 0;
    while (n < 7 && Given(c, size_t(n))) {
        slots[n] = c.interp.ToNumber(c.args[size_t(n)]);
        ++n;
    }
    return n;
}

// The constructor's and Date.UTC's calendar form: years below 100 count from 1900.
double FromFields(const double s[7])
{
    const double year = s[0] < 100 ? s[0] + 1900 : s[0];
    return MakeDay(year, s[1], s[2]) * kMsPerDay + MakeTime(s[3], s[4], s[5], s[6]);
}

DatePeer* DatePeerOf(const ScriptObject* o) { return o ? dynamic_cast<DatePeer*>(o->GetNativePeer()) : nullptr; }

// The methods: local ones under their index, the UTC twin of an index 0 to 15 at index + 128.
enum DateMethod : int32_t {
    kGetFullYear,
    kGetYear,
    kGetMonth,
    kGetDate,
    kGetDay,
    kGetHours,
    kGetMinutes,
    kGetSeconds,
    kGetMilliseconds,
    kSetFullYear,
    kSetMonth,
    kSetDate,
    kSetHours,
    kSetMinutes,
    kSetSeconds,
    kSetMilliseconds,
    kGetTime,
    kSetTime,
    kGetTimezoneOffset,
    kToString,
    kSetYear,
    kUtcBase = 128,
};

ScriptAtom RunMethod(NativeCall& c, int32_t index)
{
    // The arguments are numbers before the receiver is looked at: what their conversions run
    // finds no half-done call, and the time value read is the one they left.
    double s[7];
    const int32_t n = ReadSlots(c, s);
    for (int32_t i = n; i < 7; ++i)
        s[i] = NaN();
    DatePeer* peer = DatePeerOf(c.thisValue.AsObject());
    if (!peer)
        return ScriptAtom();
    const bool utc = index >= kUtcBase;
    const int32_t m = utc ? index - kUtcBase : index;
    const int32_t version = DateVersion(c.interp);
    auto has = [n](int32_t i) { return i < n; };
    const double t = peer->time;
    switch (m) {
    case kGetTime:
        return ScriptAtom::Number(t);
    case kGetTimezoneOffset:
        return ScriptAtom::Number(date::TimezoneOffset(t));
    case kSetTime:
        peer->time = TimeClip(s[0]);
        return ScriptAtom::Number(peer->time);
    case kToString:
        return ScriptAtom::Utf8(date::ToText(t).c_str(), version);
    default:
        break;
    }
    if (m <= kGetMilliseconds && std::isnan(t))
        return ScriptAtom::Number(NaN());
    const double tl = utc ? t : LocalTime(t);
    switch (m) {
    case kGetFullYear:
        return ScriptAtom::Int(YearFromTime(tl));
    case kGetYear:
        return ScriptAtom::Int(int64_t(YearFromTime(tl)) - 1900);
    case kGetMonth:
        return ScriptAtom::Int(MonthFromTime(tl));
    case kGetDate:
        return ScriptAtom::Int(DateFromTime(tl));
    case kGetDay:
        return ScriptAtom::Int(WeekDay(tl));
    case kGetHours:
        return ScriptAtom::Int(HourFromTime(tl));
    case kGetMinutes:
        return ScriptAtom::Int(MinFromTime(tl));
    case kGetSeconds:
        return ScriptAtom::Int(SecFromTime(tl));
    case kGetMilliseconds:
        return ScriptAtom::Int(MsFromTime(tl));
    default:
        break;
    }
    // Setters: an absent argument keeps the component it would set.
    double tod = DoubleModulo(tl, kMsPerDay);
    if (version >= 8 && tod < 0)
        tod += kMsPerDay;
    const double day = Day(tl) * kMsPerDay;
    double next = NaN();
    switch (m) {
    case kSetYear:
    case kSetFullYear: {
        double year = s[0];
        if (m == kSetYear && year >= 0 && year <= 99)
            year += 1900;
        next = MakeDay(year, has(1) ? s[1] : MonthFromTime(tl), has(2) ? s[2] : DateFromTime(tl)) * kMsPerDay + tod;
        break;
    }
    case kSetMonth: {
        const double month = std::isnan(s[0]) ? 0 : s[0];
        const int32_t year = YearFromTime(tl);
        double dt = s[1];
        if (!has(1)) {
            dt = DateFromTime(tl);
            // Later movies keep the date inside the month it moves to.
            const int32_t mi = I32(month);
            if (version >= 7 && mi >= 0 && mi <= 11 && dt >= 1 && dt <= 31) {
                const int leap = Leap(year);
                dt = std::fmin(dt, kDaysBefore[leap][mi + 1] - kDaysBefore[leap][mi]);
            }
        }
        next = MakeDay(year, month, dt) * kMsPerDay + tod;
        break;
    }
    case kSetDate:
        next = MakeDay(YearFromTime(tl), MonthFromTime(tl), s[0]) * kMsPerDay + tod;
        break;
    case kSetHours:
        next = day + MakeTime(s[0], has(1) ? s[1] : MinFromTime(tl), has(2) ? s[2] : SecFromTime(tl),
                              has(3) ? s[3] : MsFromTime(tl));
        break;
    case kSetMinutes:
        next = day + MakeTime(HourFromTime(tl), s[0], has(1) ? s[1] : SecFromTime(tl), has(2) ? s[2] : MsFromTime(tl));
        break;
    case kSetSeconds:
        next = day + MakeTime(HourFromTime(tl), MinFromTime(tl), s[0], has(1) ? s[1] : MsFromTime(tl));
        break;
    case kSetMilliseconds:
        next = day + MakeTime(HourFromTime(tl), MinFromTime(tl), SecFromTime(tl), s[0]);
        break;
    default:
        return ScriptAtom();
    }
    peer->time = TimeClip(utc ? next : UTC(next));
    return ScriptAtom::Number(peer->time);
}

ScriptAtom Construct(NativeCall& c)
{
    const int32_t version = DateVersion(c.interp);
    if (!c.construct)
        return ScriptAtom::Utf8(date::ToText(Now(c.interp, version, false)).c_str(), version);
    double s[7] = {0, 0, 1, 0, 0, 0, 0};
    const int32_t n = ReadSlots(c, s);
    ScriptObject* o = c.thisValue.AsObject();
    // Only a fresh object becomes a Date (or a Date is set anew).
    if (!o || (!DatePeerOf(o) && !FreshObject(o)))
        return ScriptAtom();
    double t;
    if (n == 0)
        t = Now(c.interp, version, true);
    else if (n == 1)
        t = s[0];
    else
        t = UTC(FromFields(s));
    date::MakeDate(o, t);
    return ScriptAtom();
}

}  // namespace

namespace date {

double TimezoneOffset(double t) { return (t - (DaylightSavingTA(t) + LocalTZA(t) + t)) / kMsPerMinute; }

std::string ToText(double t)
{
    if (std::isnan(t))
        return "Invalid Date";
    const double tl = LocalTime(t);
    const int32_t month = MonthFromTime(tl), weekDay = WeekDay(tl);
    // Far past the valid range the year no longer fits 32 bits and the day within it is
    // out of its bounds: such a value has no calendar text.
    const int32_t dayInYear = DayWithinYear(tl);
    if (month < 0 || month > 11 || weekDay < 0 || weekDay > 6 || dayInYear < 0 || dayInYear > 365)
        return "Invalid Date";
    const int32_t offset = I32((tl - t) / kMsPerMinute);
    const char sign = offset < 0 ? '-' : '+';
    const int32_t a = offset < 0 ? -offset : offset;
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char text[96];
    std::snprintf(text, sizeof text, "%.3s %.3s %d %02d:%02d:%02d GMT%c%02d%02d %d", kDays + 3 * weekDay,
                  kMonths + 3 * month, DateFromTime(tl), HourFromTime(tl), MinFromTime(tl), SecFromTime(tl), sign,
                  a / 60, a % 60, YearFromTime(tl));
    return text;
}

void MakeDate(ScriptObject* o, double t)
{
    auto peer = NewPeer<DatePeer>(corvex::GC::getGC(o));
    peer->time = t;
    o->SetKind(ObjectKind::kDate);
    o->SetNativePeer(peer);
}

bool TimeOf(const ScriptObject* o, double* t)
{
    DatePeer* peer = DatePeerOf(o);
    if (peer)
        *t = peer->time;
    return peer != nullptr;
}

}  // namespace date

namespace natives {

// The calendar methods (0 to 20), their UTC twins (128 to 143), the constructor (256) and
// Date.UTC (257).
ScriptAtom DateNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    if (index == 256)
        return Construct(c);
    if (index == 257) {
        double s[7] = {0, 0, 1, 0, 0, 0, 0};
        if (ReadSlots(c, s) < 2)
            return ScriptAtom();
        return ScriptAtom::Number(FromFields(s));
    }
    const bool local = index >= 0 && index <= kSetYear;
    const bool utc = index >= kUtcBase && index <= kUtcBase + kSetMilliseconds;
    return local || utc ? RunMethod(c, index) : ScriptAtom();
}

void InstallDate(Interpreter& in)
{
    ScriptObject* proto = in.NewObject();
    ScriptObject* ctor = NativeClassIn(in, in.Global(), "Date", proto, 103, 256);
    static const char* const kNames[] = {
        "getFullYear", "getYear",    "getMonth",       "getDate",         "getDay",      "getHours",   "getMinutes",
        "getSeconds",  "getMilliseconds", "setFullYear", "setMonth",      "setDate",     "setHours",   "setMinutes",
        "setSeconds",  "setMilliseconds", "getTime",     "setTime",       "getTimezoneOffset", "toString", "setYear",
    };
    // The UTC twins of the calendar getters and setters: "getUTCFullYear" and so on.
    std::string names, utcNames;
    for (int32_t i = 0; i <= kSetYear; ++i) {
        std::string name = kNames[i];
        names += (i ? "," : "") + name;
        if (i > kSetMilliseconds)
            continue;
        name.insert(3, "UTC");
        utcNames += (i ? "," : "") + name;
    }
    SetNatives(in, proto, 103, names, 0, kHidden);
    SetNatives(in, proto, 103, utcNames, kUtcBase, kHidden);
    proto->SetMemberByName("valueOf", in.GetMemberUtf8(proto, "getTime"), kHidden);
    SetNatives(in, ctor, 103, "UTC", 257, kHidden);
}

}  // namespace natives

}  // namespace avm1
