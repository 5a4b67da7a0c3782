// Date from script: construction, the component getters and setters, parse, UTC and the
// text forms, in a fixed time zone.
#include <cstdlib>
#include <ctime>
#include <string>

#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// Runs small assembled scripts against the Date class and compares each result with an expected
// text or error number. The fixture switches the process to a fixed Central European zone before
// it boots the world, and puts the caller's zone back on tear-down, so local-time results don't
// depend on the machine. The tests share one date fragment that leaves a Date on the stack; a case
// appends the instructions under test to it. The zone is process-wide state, so the order of
// saving, setting, booting and restoring matters.
class DateScriptTest : public BootedWorldTest {
protected:
    // The base's set-up runs TearDown too: the zone is taken over after it.
    void SetUp() override {
        BootedWorldTest::SetUp();
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid after the environment changes.
        const char* old = std::getenv("TZ");
        hadZone = old != nullptr;
        if (old) savedZone = old;
        // In this notation the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs
        // from the last Sunday of March at 2:00 to the last Sunday of October at 3:00. The C
        // library takes up the new value with tzset.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        zoneTaken = true;
        boot();
    }
    void TearDown() override {
        BootedWorldTest::TearDown();
        // The base's set-up gets here before any zone was saved. Without this return, that early
        // call would unset the caller's TZ before SetUp could read it.
        if (!zoneTaken) return;
        zoneTaken = false;
        // A TZ that was unset is not the same as one that was empty, so hadZone decides between
        // setting and removing the variable.
        if (hadZone) setenv("TZ", savedZone.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    bool zoneTaken = false;
    bool hadZone = false;
    std::string savedZone;
};

// Error number 7 is arbitrary; the cases look for it to tell that valueOf really ran.
constexpr const char* kThrower = R"(
method @thrower () : * {
    getlex RangeError
    pushstring "boom"
    pushbyte 7
    construct 2
    throw
}
)";

// 1 January 2020, 12:34:56.789 local time (UTC+1).
const std::string kNewYear =
    "getlex Date\n pushshort 2020\n pushbyte 0\n pushbyte 1\n pushbyte 12\n pushbyte 34\n pushbyte 56\n"
    " pushshort 789\n construct 7\n";

// Getter chains duplicate the date, call one getter and swap the date back to the top, so the
// answers pile up beneath it in order. The last getter consumes the date itself, and newarray
// gathers the answers into one comma-separated text.
TEST_F(DateScriptTest, ConstructionAndGetters) {
    const std::string d = kNewYear;
    // A case gives its name, the program, the expected text and the expected error number, 0 where
    // nothing is thrown. The time 1577878496789 is 11:34:56.789 UTC, one hour behind the
    // 12:34:56.789 that was passed in; getTimezoneOffset has the opposite sign and answers -60.
    const ScriptCase cases[] = {
        {"toString", d + "callproperty AS3::toString, 0", "Wed Jan 1 12:34:56 GMT+0100 2020", 0},
        {"local getters", d + "dup\n callproperty AS3::getFullYear, 0\n swap\n dup\n callproperty AS3::getMonth, 0\n"
                              " swap\n dup\n callproperty AS3::getDate, 0\n swap\n dup\n callproperty AS3::getDay, 0\n"
                              " swap\n dup\n callproperty AS3::getHours, 0\n swap\n dup\n"
                              " callproperty AS3::getMinutes, 0\n swap\n dup\n callproperty AS3::getSeconds, 0\n"
                              " swap\n callproperty AS3::getMilliseconds, 0\n newarray 8",
         "2020,0,1,3,12,34,56,789", 0},
        {"UTC getters", d + "dup\n callproperty AS3::getUTCHours, 0\n swap\n callproperty AS3::getTimezoneOffset, 0\n"
                            " newarray 2", "11,-60", 0},
        {"accessors", d + "dup\n getproperty fullYear\n swap\n dup\n getproperty hoursUTC\n swap\n getproperty day\n"
                          " newarray 3", "2020,11,3", 0},
        {"time", d + "getproperty time", "1577878496789", 0},
        {"one number is the time", "getlex Date\n pushbyte 0\n construct 1\n callproperty AS3::toUTCString, 0",
         "Thu Jan 1 00:00:00 1970 UTC", 0},
        {"one string is parsed", "getlex Date\n pushstring \"1/2/2003\"\n construct 1\n callproperty AS3::toDateString, 0",
         "Thu Jan 2 2003", 0},
        {"two-digit year", "getlex Date\n pushbyte 99\n pushbyte 0\n construct 2\n getproperty fullYear", "1999", 0},
        {"negative year", "getlex Date\n pushbyte -1\n pushbyte 0\n construct 2\n getproperty fullYear", "1899", 0},
        {"invalid", "getlex Date\n pushnan\n construct 1\n callproperty AS3::toString, 0", "Invalid Date", 0},
        {"invalid getter", "getlex Date\n pushstring \"nonsense\"\n construct 1\n getproperty month", "NaN", 0},
        {"largest time", "getlex Date\n pushdouble 8.64e15\n construct 1\n getproperty time", "8640000000000000", 0},
        {"called as a function", "getlex Date\n pushnull\n call 0\n typeof", "string", 0},
        {"now", "getlex Date\n construct 0\n getproperty fullYear\n pushshort 2020\n greaterthan", "true", 0},
        {"locale forms", "getlex Date\n pushshort 2020\n pushbyte 0\n pushbyte 1\n pushbyte 0\n pushbyte 5\n"
                         " construct 5\n dup\n callproperty AS3::toLocaleString, 0\n swap\n"
                         " callproperty AS3::toLocaleTimeString, 0\n newarray 2", "Wed Jan 1 2020 12:05:00 AM,12:05:00 AM",
         0},
    };
    expectCases("", cases, std::size(cases));
}

// Covers which fields a setter replaces, which arguments it converts, and how an invalid date
// behaves. Setters that answer a time are checked through that number, the others by reading the
// changed date again.
TEST_F(DateScriptTest, SettersParseAndUTC) {
    const std::string d = kNewYear;
    const std::string invalid = "getlex Date\n pushnan\n construct 1\n";
    // An object whose valueOf throws RangeError 7: converting it is seen.
    const std::string unconvertible = "pushstring \"valueOf\"\n newfunction @thrower\n newobject 1\n";
    // Worked values: setHours(0) gives 00:34:56.789 local, which is 23:34:56.789 UTC on 31
    // December, or 1577835296789. An invalid date given the year 2000 becomes local midnight on 1
    // January, 946681200000, an hour before UTC midnight. The text form drops milliseconds, so
    // parsing it back ends in 000 rather than 789. On 29 March 2020 the clock jumps from 2:00 to
    // 3:00, so 2:30 reads as hour 3.
    const ScriptCase cases[] = {
        {"setFullYear keeps a two-digit year", d + "dup\n pushbyte 99\n callpropvoid AS3::setFullYear, 1\n"
                                               " getproperty fullYear", "99", 0},
        {"setMonth with the date", d + "dup\n pushbyte 1\n pushbyte 29\n callproperty AS3::setMonth, 2\n pop\n"
                                       " callproperty AS3::toDateString, 0", "Sat Feb 29 2020", 0},
        {"setHours answers the time", d + "pushbyte 0\n callproperty AS3::setHours, 1", "1577835296789", 0},
        {"setUTCHours", d + "dup\n pushbyte 0\n callpropvoid AS3::setUTCHours, 1\n getproperty hours", "1", 0},
        {"NaN argument invalidates", d + "dup\n pushbyte 1\n pushnan\n callpropvoid AS3::setMinutes, 2\n"
                                         " getproperty time", "NaN", 0},
        {"arguments past milliseconds are not converted",
         d + "pushbyte 0\n pushbyte 0\n pushbyte 0\n pushbyte 0\n " + unconvertible + "callproperty AS3::setHours, 5",
         "1577833200000", 0},
        {"... nor past one for setMilliseconds", d + "pushbyte 0\n " + unconvertible + "callproperty AS3::setMilliseconds, 2",
         "1577878496000", 0},
        {"a stored argument is converted", d + unconvertible + "callproperty AS3::setHours, 1", "", 7},
        {"setMonth of an invalid date", invalid + "dup\n pushbyte 3\n callpropvoid AS3::setMonth, 1\n getproperty time",
         "NaN", 0},
        {"setFullYear of an invalid date starts at 0", invalid + "pushshort 2000\n callproperty AS3::setFullYear, 1",
         "946681200000", 0},
        {"accessor setter", d + "dup\n pushbyte 5\n setproperty month\n getproperty month", "5", 0},
        {"skipped hour reads one hour later", "getlex Date\n pushshort 2020\n pushbyte 2\n pushbyte 29\n pushbyte 2\n"
                                              " pushbyte 30\n construct 5\n getproperty hours", "3", 0},
        {"setTime clips", d + "pushdouble 8640000000000001\n callproperty AS3::setTime, 1", "NaN", 0},
        {"time setter", d + "dup\n pushbyte 0\n setproperty time\n getproperty fullYearUTC", "1970", 0},
        {"parse of toString", "getlex Date\n pushstring \"Wed Jan 1 12:34:56 GMT+0100 2020\"\n callproperty parse, 1",
         "1577878496000", 0},
        {"parse in UTC", "getlex Date\n pushstring \"2 Jan 2003 10:30:15 UTC\"\n callproperty parse, 1",
         "1041503415000", 0},
        {"parse failure", "getlex Date\n pushstring \"2003-01-02\"\n callproperty parse, 1", "NaN", 0},
        {"UTC", "getlex Date\n pushshort 2020\n pushbyte 0\n callproperty UTC, 2", "1577836800000", 0},
        {"UTC converts and ignores extras", "getlex Date\n pushstring \"99\"\n pushbyte 0\n pushbyte 2\n pushbyte 0\n"
                                            " pushbyte 0\n pushbyte 0\n pushbyte 0\n pushbyte 0\n callproperty UTC, 8",
         "915235200000", 0},
        {"UTC needs two arguments", "getlex Date\n pushshort 2020\n callproperty UTC, 1", "", 1063},
    };
    // The thrower method goes in as the shared prelude, since the unconvertible object refers to
    // it by name.
    expectCases(kThrower, cases, std::size(cases));
}

// The prototype functions take any receiver and refuse one that is not a Date.
TEST_F(DateScriptTest, PrototypeFunctions) {
    const std::string d = kNewYear;
    // Names without the AS3 namespace reach the prototype functions instead of the class's own
    // methods. The second case stores getTime on a plain object and calls it there, which must
    // fail with error 1034.
    const ScriptCase cases[] = {
        {"valueOf through ToNumber", d + "convert_d", "1577878496789", 0},
        {"prototype function on another receiver", "newobject 0\n dup\n " + d + "getproperty getTime\n setproperty f\n"
                                                   " callproperty f, 0", "", 1034},
        {"prototype function on a date", d + "callproperty getFullYear, 0", "2020", 0},
    };
    expectCases("", cases, std::size(cases));
}


}  // namespace
}  // namespace corvex
