/*
 * Checks date arithmetic, local time, text output, parsing and setters against instants written
 * out as milliseconds since 1970 UTC, then the random delay used when reading the clock. The date
 * tests share a fixture that puts a known zone in TZ, so local results don't depend on the
 * machine; a test that needs another zone switches in mid-run and the fixture still restores the
 * original. Two helpers turn formatted UTF-16 into std::string and feed strings to the parser,
 * which lets one test send output straight back in. The delay tests use plain TEST because they
 * compare clock readings and tick counts, not local fields.
 */
#include "vm/builtins/Date.h"

#include "vm/builtins/RandomDelay.h"
#include "vm/builtins/VMPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace corvex {
namespace {

// POSIX zone strings count hours west of UTC, so CET-1 is one hour east. The rules are written out
// so that no zone database is needed: summer time runs from the last Sunday in March to the last
// Sunday in October, ending at 03:00 local.
const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// Five hours west, with summer time from the second Sunday in March to the first Sunday in
// November.
const char* const kUSEastern = "EST5EDT,M3.2.0,M11.1.0";
// A zone with a half-hour offset and no summer time, which catches code that works in whole hours.
const char* const kIndia = "IST-5:30";

// Every test runs in a fixed zone and gives the process's zone back afterwards.
class DateTest : public ::testing::Test {
protected:
    // The old value is copied into a string before useZone runs, because setenv may invalidate the
    // pointer that getenv returned. The flag keeps an unset TZ apart from one set to an empty
    // string.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        m_hadZone = old != nullptr;
        if (old) m_savedZone = old;
        useZone(kCentralEurope);
    }
    void TearDown() override {
        if (m_hadZone) setenv("TZ", m_savedZone.c_str(), 1);
        else unsetenv("TZ");
        // Without this call the C library could go on using the test's zone after the variable is
        // restored.
        tzset();
    }
    // Changing the variable is not enough: tzset makes the C library read it again.
    static void useZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // Relies on the returned length, not on a terminator. Narrowing each UTF-16 unit to char loses
    // nothing as long as the text is ASCII, as the expected forms are.
    static std::string text(const Date& d, int32_t format) {
        uint16_t buf[Date::kFormatBufferSize];
        int32_t len = d.format(format, buf);
        std::string s;
        for (int32_t i = 0; i < len; i++) s += char(buf[i]);
        return s;
    }
    static double parse(const std::string& s) { return Date::parse(s.data(), int32_t(s.size())); }

private:
    bool m_hadZone = false;
    std::string m_savedZone;
};

// Compares times where NaN is a value too.
void expectTime(double expected, double actual, const std::string& what) {
    // NaN compares unequal to itself, so EXPECT_EQ would fail on a correct NaN. The other branch
    // treats -0 and +0 as equal, so tests that care about the sign check signbit themselves.
    if (std::isnan(expected)) EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
    else EXPECT_EQ(expected, actual) << what;
}

// Indices 0 to 7 read UTC fields: time 0 must give hour 0 although the fixture's zone is an hour
// ahead. Times before 1970 round down, so -1 is 23:59:59.999 on the previous day, not a negative
// millisecond.
TEST_F(DateTest, CalendarFieldsOfTimes) {
    struct Case {
        double time;
        // Months count from 0 and week days from Sunday as 0, so 1 January 1970 is month 0, date
        // 1, week day 4 (Thursday).
        double year, month, date, weekDay, hours, minutes, seconds, ms;
    } cases[] = {
        {0, 1970, 0, 1, 4, 0, 0, 0, 0},
        {-1, 1969, 11, 31, 3, 23, 59, 59, 999},
        {951782400000, 2000, 1, 29, 2, 0, 0, 0, 0},           // leap day of a year divisible by 400
        {4107542400000, 2100, 2, 1, 1, 0, 0, 0, 0},           // 2100 has no 29 February
        {-2203891200000, 1900, 2, 1, 4, 0, 0, 0, 0},          // nor has 1900
        {-62135596800000, 1, 0, 1, 1, 0, 0, 0, 0},
        {-62167219200000, 0, 0, 1, 6, 0, 0, 0, 0},            // year 0 is a leap year
        {-62167219200000 + 59 * 86400000.0, 0, 1, 29, 2, 0, 0, 0, 0},
        {-62198755200000, -1, 0, 1, 5, 0, 0, 0, 0},
        {-62198755200001, -2, 11, 31, 4, 23, 59, 59, 999},
        {8.64e15, 275760, 8, 13, 6, 0, 0, 0, 0},
        {-8.64e15, -271821, 3, 20, 2, 0, 0, 0, 0},
        {1577878496789, 2020, 0, 1, 3, 11, 34, 56, 789},
    };
    for (const Case& c : cases) {
        Date d(c.time);
        // The order must match the index order of get(), since the loop uses its counter for both.
        const double expected[] = {c.year, c.month, c.date, c.weekDay, c.hours, c.minutes, c.seconds, c.ms};
        for (int32_t i = 0; i < 8; i++)
            EXPECT_EQ(expected[i], d.get(i)) << "time " << c.time << " index " << i;
        EXPECT_EQ(c.time, d.get(Date::kTime));
        // Composing the fields again gives the same instant.
        const double fields[] = {c.year, c.month, c.date, c.hours, c.minutes, c.seconds, c.ms};
        // The week day is left out because it follows from the date. For -1, makeDay gives -1 and
        // makeTime 86399999, and -1 * 86400000 + 86399999 is -1 again.
        EXPECT_EQ(c.time, Date::makeDate(Date::makeDay(fields[0], fields[1], fields[2]),
                                         Date::makeTime(fields[3], fields[4], fields[5], fields[6])));
    }
}

// Months outside 0 to 11 move the year, and dates outside the month move the month. Month 12 of
// 2000 is January 2001, and date 0 is the last day of the month before.
TEST_F(DateTest, MakeDayCarriesMonthsAndDates) {
    const double jan1of2001 = Date::day(978307200000);
    EXPECT_EQ(jan1of2001, Date::makeDay(2000, 12, 1));
    EXPECT_EQ(jan1of2001 + 31, Date::makeDay(2000, 13, 1));
    // Month -1 of 2000 is December 1999: back 366 days over leap year 2000, then 31 more to 1
    // December.
    EXPECT_EQ(jan1of2001 - 366 - 31, Date::makeDay(2000, -1, 1));
    EXPECT_EQ(jan1of2001 - 1, Date::makeDay(2001, 0, 0));
    EXPECT_EQ(jan1of2001 + 59, Date::makeDay(2001, 1, 29));  // 1 March of a common year
    EXPECT_EQ(jan1of2001 - 31, Date::makeDay(2000.9, 11.7, 1.2));  // fractions are cut toward zero
    // One non-finite argument is enough to make the result NaN, whichever of the three functions
    // receives it.
    EXPECT_TRUE(std::isnan(Date::makeDay(INFINITY, 0, 1)));
    EXPECT_TRUE(std::isnan(Date::makeTime(0, NAN, 0, 0)));
    EXPECT_TRUE(std::isnan(Date::makeDate(0, -INFINITY)));
    // Cut toward zero gives -1; rounding down would give -2.
    EXPECT_EQ(-1.0, Date::makeTime(0, 0, 0, -1.5));
}

// The limits themselves are valid and one millisecond beyond is not. The added 1 is not lost to
// rounding, because 8.64e15 lies below 2^53, where doubles still hold every integer.
TEST_F(DateTest, TimeClipLimits) {
    const struct {
        double in, out;
    } cases[] = {
        {8.64e15, 8.64e15}, {-8.64e15, -8.64e15}, {8.64e15 + 1, NAN}, {-8.64e15 - 1, NAN}, {1.7, 1},
        {-1.7, -1},         {INFINITY, NAN},       {-INFINITY, NAN},   {NAN, NAN},
    };
    for (const auto& c : cases) expectTime(c.out, Date::timeClip(c.in), std::to_string(c.in));
    // Both inputs must come out as +0. The table above could not show this, since expectTime
    // accepts -0 for 0.
    EXPECT_FALSE(std::signbit(Date::timeClip(-0.0)));
    EXPECT_FALSE(std::signbit(Date::timeClip(-0.5)));

    Date d;
    EXPECT_EQ(8.64e15, d.setTime(8.64e15));
    // A time out of range is not ignored: it replaces the valid one stored just before, leaving
    // the date invalid.
    EXPECT_TRUE(std::isnan(d.setTime(8.64e15 + 1)));
    EXPECT_TRUE(std::isnan(d.getTime()));
}

TEST_F(DateTest, LocalTimeAndDaylightSaving) {
    const double winter = 1577878496000;  // 2020-01-01 11:34:56 UTC
    const double summer = 1720087200000;  // 2024-07-04 10:00:00 UTC
    EXPECT_EQ(winter + 3600000, Date::localTime(winter));
    EXPECT_EQ(summer + 7200000, Date::localTime(summer));
    EXPECT_EQ(winter, Date::utc(winter + 3600000));
    EXPECT_EQ(summer, Date::utc(summer + 7200000));
    // The offset is UTC minus local time in minutes, so zones east of Greenwich are negative: -60
    // in winter and -120 in summer.
    EXPECT_EQ(-60, Date(winter).get(Date::kTimezoneOffset));
    EXPECT_EQ(-120, Date(summer).get(Date::kTimezoneOffset));
    EXPECT_EQ(12, Date(winter).get(Date::kHoursIndex));
    EXPECT_EQ(12, Date(summer).get(Date::kHoursIndex));

    // 2024-03-31: clocks go from 02:00 to 03:00 local. 02:30 does not exist and reads
    // back as 03:30 summer time; 03:30 itself is the same instant.
    const double skipped = Date::makeDate(Date::makeDay(2024, 2, 31), Date::makeTime(2, 30, 0, 0));
    const double instant = 1711848600000;  // 01:30 UTC
    // The skipped 02:30 is taken with the winter offset: 02:30 minus one hour is 01:30 UTC. 03:30
    // takes the summer offset, and minus two hours gives the same instant.
    EXPECT_EQ(instant, Date::utc(skipped));
    EXPECT_EQ(instant, Date::utc(skipped + 3600000));
    EXPECT_EQ(3, Date(instant).get(Date::kHoursIndex));

    // The same instants must follow the new zone at once, so an offset found under the earlier
    // zone must not be reused.
    useZone(kUSEastern);
    EXPECT_EQ(300, Date(winter).get(Date::kTimezoneOffset));
    EXPECT_EQ(240, Date(summer).get(Date::kTimezoneOffset));
    useZone(kIndia);
    EXPECT_EQ(-330, Date(winter).get(Date::kTimezoneOffset));
}

// Validity decides before the index does: an invalid date gives NaN even for -1 and 18, while the
// valid date here gives 0 for them.
TEST_F(DateTest, GetOfInvalidAndUnknownIndices) {
    Date invalid;
    for (int32_t i = -1; i <= 18; i++) EXPECT_TRUE(std::isnan(invalid.get(i))) << i;
    Date d(0);
    EXPECT_EQ(0, d.get(18));
    EXPECT_EQ(0, d.get(-1));
    EXPECT_EQ(0, d.get(Date::kTime));
}

TEST_F(DateTest, TextForms) {
    struct Case {
        const char* zone;
        double time;
        // The position is the format number: 0 to 2 are the full, date and time forms with a
        // 24-hour clock and offset, 3 to 5 the same with a 12-hour clock and no offset, and 6 is
        // UTC. Midnight is written as 12 AM, so 00:05 reads 12:05:00 AM.
        const char* forms[7];
    } cases[] = {
        {kCentralEurope,
         1577878496000,
         {"Wed Jan 1 12:34:56 GMT+0100 2020", "Wed Jan 1 2020", "12:34:56 GMT+0100", "Wed Jan 1 2020 12:34:56 PM",
          "Wed Jan 1 2020", "12:34:56 PM", "Wed Jan 1 11:34:56 2020 UTC"}},
        {kCentralEurope,
         1720087200000,
         {"Thu Jul 4 12:00:00 GMT+0200 2024", "Thu Jul 4 2024", "12:00:00 GMT+0200", "Thu Jul 4 2024 12:00:00 PM",
          "Thu Jul 4 2024", "12:00:00 PM", "Thu Jul 4 10:00:00 2024 UTC"}},
        {kCentralEurope,
         1577833500000,  // 00:05 local
         {"Wed Jan 1 00:05:00 GMT+0100 2020", "Wed Jan 1 2020", "00:05:00 GMT+0100", "Wed Jan 1 2020 12:05:00 AM",
          "Wed Jan 1 2020", "12:05:00 AM", "Tue Dec 31 23:05:00 2019 UTC"}},
        {kUSEastern,
         1577878496000,
         {"Wed Jan 1 06:34:56 GMT-0500 2020", "Wed Jan 1 2020", "06:34:56 GMT-0500", "Wed Jan 1 2020 06:34:56 AM",
          "Wed Jan 1 2020", "06:34:56 AM", "Wed Jan 1 11:34:56 2020 UTC"}},
        {kIndia,
         1577878496000,
         {"Wed Jan 1 17:04:56 GMT+0530 2020", "Wed Jan 1 2020", "17:04:56 GMT+0530", "Wed Jan 1 2020 05:04:56 PM",
          "Wed Jan 1 2020", "05:04:56 PM", "Wed Jan 1 11:34:56 2020 UTC"}},
        {"UTC0",
         -62198755200000,
         {"Fri Jan 1 00:00:00 GMT+0000 -1", "Fri Jan 1 -1", "00:00:00 GMT+0000", "Fri Jan 1 -1 12:00:00 AM",
          "Fri Jan 1 -1", "12:00:00 AM", "Fri Jan 1 00:00:00 -1 UTC"}},
        {"UTC0",
         8.64e15,
         {"Sat Sep 13 00:00:00 GMT+0000 275760", "Sat Sep 13 275760", "00:00:00 GMT+0000",
          "Sat Sep 13 275760 12:00:00 AM", "Sat Sep 13 275760", "12:00:00 AM", "Sat Sep 13 00:00:00 275760 UTC"}},
    };
    for (const Case& c : cases) {
        useZone(c.zone);
        Date d(c.time);
        for (int32_t f = 0; f < 7; f++) EXPECT_EQ(c.forms[f], text(d, f)) << c.zone << " " << c.time << " format " << f;
        // Unknown format numbers on a valid date give an empty text, not a default form.
        EXPECT_EQ("", text(d, 7));
        EXPECT_EQ("", text(d, -1));
    }
    Date invalid;
    // Here too validity comes first: even the unknown formats -1 and 7 give "Invalid Date" instead
    // of an empty text.
    for (int32_t f = -1; f <= 7; f++) EXPECT_EQ("Invalid Date", text(invalid, f));
}

// Texts without a numeric offset or UTC are local, so "1/2/2003" is 2 January at 00:00 in the
// fixture's zone, 23:00 UTC the day before. Month names are three letters and case-sensitive. An
// offset is subtracted: 10:30 -0500 is 15:30 UTC. A repeated part, such as a second year or
// offset, makes the whole text NaN.
TEST_F(DateTest, ParsedTexts) {
    const struct {
        const char* text;
        double time;
    } cases[] = {
        {"Wed Jan 1 12:34:56 GMT+0100 2020", 1577878496000},
        {"Wed Jan 1 11:34:56 2020 UTC", 1577878496000},
        {"Wed Jan 1 2020 12:34:56 PM", 1577878496000},
        {"1/2/2003", 1041462000000},
        {"Jan 2, 2003 10:30 PM", 1041543000000},
        {"Jan 2, 2003 12:00 AM", 1041462000000},
        {"2 Jan 2003 10:30:15 UTC", 1041503415000},
        {"Mon, 2 Jan 2003 10:30:15 UTC-0800", 1041532215000},
        {"Jan 2 2003 12:00 GMT", 1041505200000},  // GMT names no offset: local time
        {"Jan 2 99", 915231600000},
        {"1/2/69", -31453200000},
        {"Jul 4 2024 12:00", 1720087200000},
        {"Mar 31 2024 02:30", 1711848600000},  // the skipped hour reads one hour later
        {"Jan 2 2003 10:30 -0500", 1041521400000},
        {"Jan 2 2003 10:30 +5", 1041485400000},
        {"Jan 2 2003 10:30 UTC+0100", 1041499800000},
        {"Jan 1 2000 00:00 GMT+0030", 946683000000},  // above 23: hours and minutes
        {"Jan 1 2000 00:00 GMT+0023", 946602000000},  // up to 23: hours
        {"0/5/2003", NAN},                            // month 0 stays unset: 5 is the month, no day
        {"0/5/7/2003", 1052258400000},                // ... and here 7 is the day: 7 May 2003
        {"  Jan\t2,,2003  ", 1041462000000},
        {"2003-01-02", NAN},
        {"January 2, 2003", NAN},
        {"12:00 Jan 2 2003", NAN},
        {"Jan 2 69", NAN},
        {"jan 2 2003", NAN},
        {"Jan 2 2003 Z", NAN},
        {"Jan 2 2003 (CET)", NAN},
        {"Jan 2 2003 13:00 PM", NAN},
        {"Jan 2 2003 am", NAN},
        {"PM Jan 2 2003", NAN},
        {"Jan 2 2003 10:30 +0100 -0200", NAN},
        {"Jan 2 2003 12:30:45.5", NAN},
        {"Jan 2 2003 1:2:3:4", NAN},
        {"Jan 2 2003 2004", NAN},
        {"1/2/3/2003", NAN},
        {"Jan 2 2003 +999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999",
         NAN},
        {"Jan 2", NAN},
        {"2003", NAN},
        {"", NAN},
    };
    // The source text is passed as the label, so a failure names the input that caused it.
    for (const auto& c : cases) expectTime(c.time, parse(c.text), c.text);

    // The UTF-16 overload must agree with the narrow one, and must reject letters outside ASCII
    // instead of skipping them.
    const std::u16string wide = u"2 Jan 2003 10:30:15 UTC";
    EXPECT_EQ(1041503415000, Date::parse(reinterpret_cast<const uint16_t*>(wide.data()), int32_t(wide.size())));
    const std::u16string foreign = u"2 Jan 2003 10:30:15 \u00e9t\u00e9";
    EXPECT_TRUE(std::isnan(Date::parse(reinterpret_cast<const uint16_t*>(foreign.data()), int32_t(foreign.size()))));
    // Where char is signed these bytes are negative, so a parser that used them directly as a
    // table index would read out of bounds. The expected result is NaN.
    const std::string latin1 = "2 Jan 2003 \xe9t\xe9";
    EXPECT_TRUE(std::isnan(parse(latin1)));
}

TEST_F(DateTest, TextFormsParseBack) {
    const char* zones[] = {kCentralEurope, kUSEastern, kIndia};
    // Whole seconds, because the text forms drop milliseconds. None falls in the hour repeated in
    // autumn, which the locale form, having no offset, could not tell apart.
    const double times[] = {1577878496000, 1720087200000, 1711848600000, -31453200000, 0, 4107542400000};
    for (const char* zone : zones) {
        useZone(zone);
        for (double t : times) {
            Date d(t);
            for (int32_t f : {Date::kToString, Date::kToLocaleString, Date::kToUTCString})
                EXPECT_EQ(t, parse(text(d, f))) << zone << " " << text(d, f);
        }
    }
}

TEST_F(DateTest, ComposedDates) {
    // Composing adds 1900 to a two-digit year, and to -1 as well, unlike the year setter, which
    // keeps 99 as it is. Left-out fields take their lowest value, so the date is 1.
    const double yearAndMonth99[] = {99, 0};
    EXPECT_EQ(915145200000, Date::composeLocal(yearAndMonth99, 2));  // 1 January 1999 local
    const double minusOne[] = {-1, 0};
    EXPECT_EQ(-2240528400000, Date::composeLocal(minusOne, 2));  // 1899
    const double all[] = {2003, 0, 2, 10, 30, 15, 0, 12345};      // the eighth is ignored
    EXPECT_EQ(1041503415000, Date::composeUTC(all, 8));
    EXPECT_EQ(1041499815000, Date::composeLocal(all, 7));
    const double withNaN[] = {NAN, 0};
    EXPECT_TRUE(std::isnan(Date::composeUTC(withNaN, 2)));
    // Nothing clips the composed value.
    const double far[] = {300000, 0};
    EXPECT_GT(Date::composeUTC(far, 2), Date::kMaxTime);
}

TEST_F(DateTest, Setters) {
    const double base = 949276800000;  // 2000-01-31 00:00:00 UTC
    const struct {
        // A negative field sets UTC fields and a positive one local fields. The values fill the
        // named field and then the smaller ones after it: year, month, date or hours, minutes,
        // seconds, ms.
        int32_t field;
        double values[4];
        // Says how many values were given. Entries past it are zero-filled by the language and
        // must not be applied; with 0 the date stays unchanged.
        int32_t count;
        double expected;
    } cases[] = {
        {-Date::kFullYear, {99}, 1, -59040403200000},          // year 99 stays 99
        {-Date::kFullYear, {2001, 1, 29}, 3, 983404800000},    // 29 February 2001 is 1 March
        {-Date::kMonth, {14}, 1, 985996800000},                // 31 March 2001
        {-Date::kMonth, {1}, 1, 951955200000},                 // 31 February is 2 March
        {-Date::kDate, {0}, 1, 946598400000},                  // 31 December 1999
        {-Date::kHours, {25}, 1, 949366800000},                // 1 February, 01:00
        {-Date::kMinutes, {-1}, 1, 949276740000},              // 30 January, 23:59
        {-Date::kSeconds, {10, 500, 99}, 3, 949276810500},     // the third value is past ms
        {-Date::kMilliseconds, {1.9}, 1, 949276800001},
        {-Date::kFullYear, {}, 0, base},
        {-Date::kMonth, {NAN}, 1, NAN},
        {-Date::kHours, {1, NAN}, 2, NAN},
        {-Date::kFullYear, {300000}, 1, NAN},                  // beyond the time range
        {Date::kHours, {12}, 1, 949316400000},                  // 12:00 local is 11:00 UTC
        {Date::kDate, {1}, 1, 946684800000},                    // base is 31 January 01:00 local
    };
    for (const auto& c : cases) {
        // A fresh date per case keeps one result, NaN above all, from leaking into the next.
        Date d(base);
        double result = d.set(c.field, c.values, c.count);
        expectTime(c.expected, result, "field " + std::to_string(c.field));
        expectTime(result, d.getTime(), "stored");
    }
}

// Setting the year is what revives an invalid date here; month, date and hours leave it NaN, which
// is why one object serves all four calls in turn.
TEST_F(DateTest, SettersOfInvalidDates) {
    const double year2000[] = {2000};
    const double one[] = {1};
    Date d;
    EXPECT_TRUE(std::isnan(d.set(Date::kMonth, one, 1)));
    EXPECT_TRUE(std::isnan(d.set(-Date::kDate, one, 1)));
    EXPECT_TRUE(std::isnan(d.set(Date::kHours, one, 1)));
    EXPECT_EQ(946684800000, d.set(-Date::kFullYear, year2000, 1));  // from time +0
    Date local;
    // The local setter starts from local time 0, not from instant 0 converted to local. The latter
    // would be 01:00 here and give 946684800000.
    EXPECT_EQ(946681200000, local.set(Date::kFullYear, year2000, 1));  // local midnight
}

TEST_F(DateTest, LocalSettersAcrossDaylightSaving) {
    Date d(1711839600000);  // 2024-03-31 00:00 local, winter time
    const double hm[] = {2, 30};
    EXPECT_EQ(1711848600000, d.set(Date::kHours, hm, 2));  // 02:30 does not exist: 03:30 summer time
    EXPECT_EQ(3, d.get(Date::kHoursIndex));
    const double july[] = {6};
    // The setter starts from the stored instant, so the 02:30 first asked for is gone. It keeps
    // the local clock at 03:30, not the UTC time of day by design; both happen to be in summer
    // time, 01:30 UTC.
    EXPECT_EQ(1722389400000, d.set(Date::kMonth, july, 1));  // 31 July is again 03:30 local
    EXPECT_EQ(3, d.get(Date::kHoursIndex));
}

TEST(RandomDelay, SplitsAllTicksAtVaryingPoints) {
    // Multiplying before dividing keeps the fraction: at 1,500,000 ticks a second this is 1500,
    // where dividing first would give 1000.
    const uint64_t ticks = 1000u * getPerformanceFrequency() / 1000000u;  // 1000 microseconds
    bool varied = false;
    int lastFirst = -1;
    for (int i = 0; i < 50; i++) {
        int first = -1, second = -1;
        splitRandomDelay(1000, &first, &second);
        EXPECT_GE(first, 0);
        EXPECT_GE(second, 0);
        EXPECT_EQ(ticks, uint64_t(first) + uint64_t(second));
        // The first round has no predecessor, marked by -1. The sum is fixed and the split point
        // is random, so one change within 50 rounds is enough.
        varied |= lastFirst >= 0 && first != lastFirst;
        lastFirst = first;
    }
    EXPECT_TRUE(varied);
    // Starting from -1 shows that both outputs are written even when there is nothing to split.
    int first = -1, second = -1;
    splitRandomDelay(0, &first, &second);
    EXPECT_EQ(0, first);
    EXPECT_EQ(0, second);
    splitRandomDelay(UINT32_MAX, &first, &second);  // cut to what an int holds
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
}

TEST(RandomDelay, ClockReadWithJitterSpinsTheWholeDelay) {
    EXPECT_GE(spinWaitTicks(uint32_t(getPerformanceFrequency() / 1000)), getPerformanceFrequency() / 1000);

    const uint32_t jitterMicros = 3000;
    double before = platformGetDate();
    // The tick readings enclose the call, and the date readings enclose the ticks. The spin has
    // just a lower bound, since the scheduler can stretch it.
    uint64_t start = getPerformanceCounter();
    double now = Date::currentTime(jitterMicros);
    uint64_t spun = getPerformanceCounter() - start;
    double after = platformGetDate();
    EXPECT_GE(spun, uint64_t(jitterMicros) * getPerformanceFrequency() / 1000000u);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_EQ(now, std::trunc(now));
    double plain = Date::currentTime(0);
    // Holds as long as the system clock is not set back while the test runs.
    EXPECT_GE(plain, after);
}

}  // namespace
}  // namespace corvex
