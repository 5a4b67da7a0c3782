// The Date class: constructors, local and UTC fields across daylight saving time in a time
// zone each case sets, out-of-range and NaN arguments, version rules and the text form.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/ScriptCode.h"

namespace {

using namespace avm1test;

// Central European time with its summer time; one hour east without any; and GMT.
constexpr const char* kCentral = "CET-1CEST,M3.5.0,M10.5.0/3";
// In a POSIX zone string the number is what is added to local time to reach UTC, so -1 lies an
// hour east of Greenwich and the EST5 used below lies five hours west.
constexpr const char* kEastNoDst = "XXX-1";
constexpr const char* kGmt = "UTC0";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets the process's time zone for the case and puts the old one back after it.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        // getenv returns a pointer into the environment that setenv may make stale, so the text is
        // copied into a string before TZ is changed.
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", tz, 1);
        // localtime_r is not bound to look at TZ again by itself, so the C library is told of the
        // change here.
        tzset();
    }
    ~TimeZone()
    {
        // An unset TZ means the system's own zone while an empty one is a value of its own, so the
        // two are restored differently.
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// With one argument the constructor takes a time value, with two or more it takes local fields,
// and with none it reads the clock; the cases use all three forms.
Code D7(std::vector<Code> args) { return New("Date", std::move(args)); }
Code M(const char* var, const char* method, std::vector<Code> args = {}) { return Call(Var(var), method, std::move(args)); }
// The result is a time value in UTC, so D7({Utc(...)}) makes a date at a moment that does not
// depend on the case's zone.
Code Utc(std::vector<Code> args) { return Call(Var("Date"), "UTC", std::move(args)); }

// One script with the zone and version it runs under and the whole trace output it must give. The
// texts are bare pointers, so they must outlive the case; the string literals used here do.
struct DateCase {
    const char* name;
    const char* tz;
    int version;
    Code code;
    const char* expect;
};

void RunDateCases(const std::vector<DateCase>& cases)
{
    for (const DateCase& c : cases) {
        // The zone lasts for one turn of the loop: it is set before the script runs and put back
        // before the next case, so neighbouring cases can use different zones.
        TimeZone zone(c.tz);
        ActionAssembler a;
        c.code(a);
        EXPECT_EQ(RunProgram(a, c.version), c.expect) << c.name << " (version " << c.version << ", " << c.tz << ")";
    }
}

// The local fields of `var`, one line: year month date day hours minutes seconds ms offset.
Code Fields(const char* var)
{
    const char* getters[] = {"getFullYear", "getMonth",   "getDate",        "getDay",           "getHours",
                             "getMinutes",  "getSeconds", "getMilliseconds", "getTimezoneOffset"};
    // Starting from text makes each Add2 join texts and not sum numbers. The space after each
    // value leaves one at the end, which the expected lines carry before their newline.
    Code line = S("");
    for (const char* g : getters)
        line = Op2(Op2(line, M(var, g), avm1::kActionAdd2), S(" "), avm1::kActionAdd2);
    return Out(line);
}

TEST(DateNatives, Constructors)
{
    // In the first case midnight on 1 February 2004 in Central Europe is 23:00 UTC the day before,
    // 1075593600000 - 3600000 = 1075590000000, and the offset is -60 because that is what local
    // time needs to reach UTC. The undefined month leaves one argument to read, so 2004 is taken
    // as milliseconds. A two-digit year is added to 1900, which makes -5 into 1895, while 100 is
    // kept. Month 13 is February of the next year, and day 0 is the last day of the month before.
    RunDateCases({
        {"year and month default the date to 1", kCentral, 8, Seq({Let("d", D7({I(2004), I(1)})), Fields("d"),
                                                                  Out(M("d", "getTime"))}),
         "2004 1 1 0 0 0 0 0 -60 \n1075590000000\n"},
        {"two-digit years are 1900s", kGmt, 8,
         Seq({Out(Call(D7({I(99), I(0)}), "getFullYear")), Out(Call(D7({I(-5), I(0)}), "getFullYear")),
              Out(Call(D7({I(100), I(0)}), "getFullYear"))}),
         "1999\n1895\n100\n"},
        {"reading stops at the first undefined argument", kCentral, 8,
         Out(Call(D7({I(2004), U, I(5)}), "getTime")), "2004\n"},
        {"one argument is the time value, no text is parsed", kCentral, 8,
         Seq({Out(Call(D7({S("1000")}), "getTime")), Out(Call(D7({D(1e300)}), "getTime")),
              Out(Call(D7({S("Feb 3 2004")}), "getTime"))}),
         // The number text makes its digits by repeated multiplication: 1e300 shows a 9s form.
         "1000\n9.99999999999999e+299\nNaN\n"},
        {"months and days out of range carry over", kGmt, 8,
         Seq({Let("d", D7({I(2004), I(13), I(1)})), Out(M("d", "getFullYear")), Out(M("d", "getMonth")),
              Let("e", D7({I(2004), I(0), I(0)})), Out(M("e", "getDate")), Out(M("e", "getMonth")),
              Let("f", D7({I(2004), I(-1), I(1)})), Out(M("f", "getFullYear")), Out(M("f", "getMonth"))}),
         "2005\n1\n31\n11\n2003\n11\n"},
        {"NaN fields make an invalid date", kGmt, 8,
         Seq({Out(Call(D7({I(2004), D(kNaN)}), "getTime")), Out(Call(D7({I(2004), D(kNaN)}), "toString"))}),
         "NaN\nInvalid Date\n"},
        {"without new the current time as text", kGmt, 8,
         [](ActionAssembler& a) {
             // CallFunction takes the name from the top of the stack and the argument count from
             // below it, so the count is pushed first.
             a.Int(0).Str("Date").Op(avm1::kActionCallFunction);
             // The text changes from run to run, so only its type is compared.
             a.Op(avm1::kActionTypeOf).Trace();
         },
         "string\n"},
    });
}

TEST(DateNatives, UtcAndValueOf)
{
    // 23:30 UTC on Sunday 4 July 2004 is 01:30 on Monday the 5th in summer time, so the local
    // hour, date and day differ from the UTC ones; getYear counts from 1900, hence 104. In the
    // addition case the date's text ends in 1970 and the 1 is joined to it, giving 19701, where
    // version 5 adds 5 + 1.
    RunDateCases({
        {"Date.UTC needs two fields", kCentral, 8,
         Seq({Out(Utc({I(2004)})), Out(Utc({I(1970), I(0)})), Out(Utc({I(2004), I(1), I(3), I(13), I(5), I(9)})),
              Out(Utc({I(99), I(0)}))}),
         "undefined\n0\n1075813509000\n915148800000\n"},
        {"valueOf is getTime", kCentral, 8,
         Seq({Let("d", D7({I(5)})), Out(Op2(Get(Var("d"), S("valueOf")), Get(Var("d"), S("getTime")),
                                            avm1::kActionStrictEquals)),
              Out(Op2(Var("d"), I(1), avm1::kActionMultiply)),
              // Addition reads a Date by its text from version 6 on, by its number before.
              Out(Op2(Var("d"), I(1), avm1::kActionAdd2))}),
         "true\n5\nThu Jan 1 01:00:00 GMT+0100 19701\n"},
        {"a Date adds by its number before version 6", kCentral, 5,
         Seq({Let("d", D7({I(5)})), Out(Op2(Var("d"), I(1), avm1::kActionAdd2))}), "6\n"},
        {"UTC getters ignore the zone", kCentral, 8,
         Seq({Let("d", D7({Utc({I(2004), I(6), I(4), I(23), I(30)})})), Out(M("d", "getUTCHours")),
              Out(M("d", "getHours")), Out(M("d", "getUTCDate")), Out(M("d", "getDate")), Out(M("d", "getUTCYear")),
              Out(M("d", "getYear")), Out(M("d", "getUTCDay")), Out(M("d", "getDay"))}),
         "23\n1\n4\n5\n104\n104\n0\n1\n"},
    });
}

TEST(DateNatives, DaylightSavingRoundTrips)
{
    // Each month of a year in the zone with summer time: the fields come back as given.
    std::vector<DateCase> cases;
    // Entry m is for month m. The middle of March still shows -60 and that of October -120, since
    // the zone changes on the last Sunday of each, in 2004 the 28th and the 31st.
    static const char* const kExpect[12] = {
        "2004 0 15 4 12 34 56 789 -60 \n",  "2004 1 15 0 12 34 56 789 -60 \n",  "2004 2 15 1 12 34 56 789 -60 \n",
        "2004 3 15 4 12 34 56 789 -120 \n", "2004 4 15 6 12 34 56 789 -120 \n", "2004 5 15 2 12 34 56 789 -120 \n",
        "2004 6 15 4 12 34 56 789 -120 \n", "2004 7 15 0 12 34 56 789 -120 \n", "2004 8 15 3 12 34 56 789 -120 \n",
        "2004 9 15 5 12 34 56 789 -120 \n", "2004 10 15 1 12 34 56 789 -60 \n", "2004 11 15 3 12 34 56 789 -60 \n",
    };
    for (int m = 0; m < 12; ++m)
        cases.push_back({"month round trip", kCentral, 8,
                         Seq({Let("d", D7({I(2004), I(m), I(15), I(12), I(34), I(56), I(789)})), Fields("d")}),
                         kExpect[m]});
    RunDateCases(cases);
    // On 28 March 2004 the clock goes from 02:00 to 03:00, so 03:30 is 01:30 UTC. On 31 October
    // 02:30 comes twice, at 00:30 and at 01:30 UTC, and the later one is chosen. setDate from noon
    // on the 27th gives noon on the 29th although only 47 hours lie between, so the setters must
    // work on local fields and not add whole days to the time value.
    RunDateCases({
        {"the hour after the spring change", kCentral, 8,
         Seq({Let("d", D7({I(2004), I(2), I(28), I(3), I(30)})), Out(M("d", "getHours")),
              Out(M("d", "getUTCHours")), Out(M("d", "getTimezoneOffset"))}),
         "3\n1\n-120\n"},
        {"the repeated hour of autumn is standard time", kCentral, 8,
         Seq({Let("d", D7({I(2004), I(9), I(31), I(2), I(30)})), Out(M("d", "getHours")),
              Out(M("d", "getUTCHours")), Out(M("d", "getTimezoneOffset"))}),
         "2\n1\n-60\n"},
        {"setters across the change keep local fields", kCentral, 8,
         Seq({Let("d", D7({I(2004), I(2), I(27), I(12)})), Do(M("d", "setDate", {I(29)})), Fields("d"),
              Do(M("d", "setMonth", {I(9), I(31)})), Fields("d"), Do(M("d", "setHours", {I(25)})), Fields("d")}),
         "2004 2 29 1 12 0 0 0 -120 \n2004 9 31 0 12 0 0 0 -60 \n2004 10 1 1 1 0 0 0 -60 \n"},
        {"offset one hour east without summer time", kEastNoDst, 8,
         Seq({Out(Call(D7({I(2004), I(6)}), "getTimezoneOffset")), Out(Call(D7({I(0)}), "getTimezoneOffset"))}),
         "-60\n-60\n"},
    });
}

TEST(DateNatives, InvalidAndClipped)
{
    // The valid range ends 8.64e15 milliseconds on each side of 1970, and the start of 13
    // September 275760 is its last moment. setTime turns anything past that into NaN, while the
    // one-argument constructor keeps 1e300 as it is. An invalid date stays NaN through
    // setFullYear, and setTime with a valid number brings it back. Fractions are cut toward zero,
    // so -0.5 gives 0. setHours without arguments gives NaN, but setMonth without any leaves the
    // date at 0.
    RunDateCases({
        {"an invalid date", kCentral, 8,
         Seq({Let("d", D7({D(kNaN)})), Out(M("d", "getFullYear")), Out(M("d", "getHours")),
              Out(M("d", "toString")), Out(M("d", "setFullYear", {I(2000)})), Out(M("d", "getTimezoneOffset")),
              Out(M("d", "setTime", {I(0)})), Out(M("d", "getFullYear"))}),
         "NaN\nNaN\nInvalid Date\nNaN\nNaN\n0\n1970\n"},
        {"setTime clips to the valid range", kGmt, 8,
         Seq({Let("d", D7({I(0)})), Out(M("d", "setTime", {D(8.64e15)})), Out(M("d", "setTime", {D(8.64e15 + 1)})),
              Out(M("d", "setTime", {D(-0.5)})), Out(M("d", "setTime", {D(-8.64e15)})), Out(M("d", "setTime", {})),
              Out(M("d", "setTime", {S("12")}))}),
         "8.64e+15\nNaN\n0\n-8.64e+15\nNaN\n12\n"},
        {"setters without arguments give NaN", kGmt, 8,
         Seq({Let("d", D7({I(0)})), Out(M("d", "setHours")), Let("e", D7({I(0)})), Out(M("e", "setMonth")),
              Let("f", D7({I(0)})), Out(M("f", "setMinutes", {D(kNaN)}))}),
         "NaN\n0\nNaN\n"},
        {"a setter leaving the range is NaN", kGmt, 8,
         Seq({Let("d", D7({I(0)})), Out(M("d", "setFullYear", {I(300000)})), Out(M("d", "getFullYear")),
              Out(M("d", "setTime", {I(5)})), Out(M("d", "setUTCMilliseconds", {D(1e20)}))}),
         "NaN\nNaN\n5\nNaN\n"},
        {"other receivers get nothing", kGmt, 8,
         Seq({Let("g", Get(Get(Var("Date"), S("prototype")), S("getTime"))), Out(Call(Var("g"), "call", {Obj({})})),
              Out(Call(Var("g"), "call", {I(5)})), Out(Call(Var("g"), "call", {})),
              Out(Call(Get(Get(Var("Date"), S("prototype")), S("setTime")), "call", {Obj({}), I(5)}))}),
         "undefined\nundefined\nundefined\nundefined\n"},
        // The arguments are numbers before the receiver is looked at, whatever it is.
        {"arguments are read before the receiver", kGmt, 8,
         Seq({Let("p", Get(Var("Date"), S("prototype"))),
              Out(Call(Get(Var("p"), S("setTime")), "call", {Obj({}), TracingObject("time")})),
              Out(Call(Get(Var("p"), S("setUTCHours")), "call", {I(5), TracingObject("hours"), TracingObject("minutes")})),
              Out(Call(Get(Var("p"), S("getTime")), "call", {Obj({}), TracingObject("none")}))}),
         "time\nundefined\nhours\nminutes\nundefined\nnone\nundefined\n"},
        // A year that is no number, or is past 32 bits, makes no date in the least year.
        {"a year that names no year", kGmt, 8,
         Seq({Out(Call(D7({D(kNaN), I(0)}), "getTime")), Out(Call(D7({D(kNaN), I(0)}), "toString")),
              Out(Utc({D(kNaN), I(0)})), Out(Utc({D(3e9), I(0)})), Out(Call(D7({D(-kInf), I(0)}), "getTime")),
              Out(Call(D7({I(2004), I(0), D(kInf)}), "getTime")), Out(Call(D7({D(1e300)}), "toString")),
              Out(Call(D7({D(-1e300)}), "toString")), Out(Utc({I(275760), I(8), I(13)}))}),
         "NaN\nInvalid Date\nNaN\nNaN\nNaN\nNaN\nInvalid Date\nInvalid Date\n8.64e+15\n"},
        {"far values give text and fields without a crash", kGmt, 8,
         Seq({Let("d", D7({D(1e300)})), Do(M("d", "toString")), Do(M("d", "getFullYear")), Do(M("d", "getMonth")),
              Out(M("d", "setDate", {I(1)})), Let("e", D7({D(-kInf)})), Do(M("e", "toString")),
              Out(M("e", "getHours"))}),
         "NaN\n-2147483624\n"},
    });
}

TEST(DateNatives, VersionRules)
{
    // setMonth on 31 January of a leap year; setDate before 1970 with a negative time of day.
    auto setMonth = Seq({Let("d", D7({Utc({I(2004), I(0), I(31), I(10)})})), Do(M("d", "setUTCMonth", {I(1)})),
                         Out(M("d", "getUTCMonth")), Out(M("d", "getUTCDate"))});
    // Noon on 15 July 1969 is a negative time value whose remainder by a day is -12 hours. Added
    // to the start of the 10th, that gives noon on the 9th, the version 7 result; version 8 gives
    // noon on the 10th.
    auto setDate = Seq({Let("d", D7({Utc({I(1969), I(6), I(15), I(12)})})), Do(M("d", "setUTCDate", {I(10)})),
                        Out(M("d", "getUTCDate")), Out(M("d", "getUTCHours"))});
    // From 31 January 2004 version 7 stops at 29 February, while version 6 counts 31 days into
    // February and lands on 2 March. A date passed along with the month is not cut even in version
    // 8.
    RunDateCases({
        {"setMonth cuts the date to the month", kGmt, 7, setMonth, "1\n29\n"},
        {"setMonth lets the date run over", kGmt, 6, setMonth, "2\n2\n"},
        {"setMonth with a date given runs over", kGmt, 8,
         Seq({Let("d", D7({Utc({I(2004), I(0), I(31)})})), Do(M("d", "setUTCMonth", {I(1), I(31)})),
              Out(M("d", "getUTCMonth"))}),
         "2\n"},
        {"setDate keeps the time of day", kGmt, 8, setDate, "10\n12\n"},
        {"setDate moves a day back before 1970", kGmt, 7, setDate, "9\n12\n"},
        {"setYear counts two digits from 1900", kGmt, 8,
         Seq({Let("d", D7({I(0)})), Do(M("d", "setYear", {I(5)})), Out(M("d", "getFullYear")),
              Do(M("d", "setFullYear", {I(5)})), Out(M("d", "getFullYear"))}),
         "1905\n5\n"},
    });
    // The clock keeps the fraction of its millisecond; from version 8 new Date() rounds it
    // away. Five readings that all fall on a whole millisecond would be a rare chance.
    Code fractions = I(0);
    // Each turn wraps the sum so far in a new addition, so one script takes all the readings. The
    // remainders by 1 are zero or positive, so they cannot cancel each other out.
    for (int i = 0; i < 5; ++i)
        fractions = Op2(fractions, Op2(Call(D7({}), "getTime"), I(1), avm1::kActionModulo), avm1::kActionAdd2);
    const Code someFraction = Out(Op2(I(0), fractions, avm1::kActionLess2));
    RunDateCases({
        {"the clock's fraction of a millisecond stays", kGmt, 7, someFraction, "true\n"},
        {"version 8 rounds the clock to a millisecond", kGmt, 8, someFraction, "false\n"},
    });
    // The text form is the same for every version.
    for (int v : {5, 6, 7, 8, 10})
        RunDateCases({{"toString", kCentral, v, Out(Call(D7({Utc({I(2004), I(1), I(3), I(13), I(5), I(9)})}), "toString")),
                       "Tue Feb 3 14:05:09 GMT+0100 2004\n"},
                      {"toString in summer", kCentral, v, Out(Call(D7({Utc({I(1999), I(6), I(4), I(22), I(0), I(0)})}), "toString")),
                       "Mon Jul 5 00:00:00 GMT+0200 1999\n"},
                      {"toString west of GMT", "EST5", v, Out(Call(D7({I(0)}), "toString")),
                       "Wed Dec 31 19:00:00 GMT-0500 1969\n"}});
}

}  // namespace
