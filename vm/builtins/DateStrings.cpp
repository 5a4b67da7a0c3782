// The text forms of a Date and the parser of date texts.
#include <cmath>
#include <cstring>

#include "vm/builtins/Date.h"
#include "core/MathUtils.h"

namespace corvex {

namespace {

// Names are packed three letters each without separators, so an entry is found by multiplying its
// index by 3; a name of another length would shift all that follow it.
const char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
const char kDayNames[] = "SunMonTueWedThuFriSat";
// Every word the parser knows: months 0-11, days 12-18, then GMT and UTC.
const char kParserNames[] = "JanFebMarAprMayJunJulAugSepOctNovDecSunMonTueWedThuFriSatGMTUTC";
constexpr int32_t kParserNameCount = 21;
constexpr int32_t kFirstDayName = 12;
constexpr int32_t kUTCName = 20;

// Writes into a buffer that the caller owns and that must hold Date::kFormatBufferSize units. No
// terminator is added, so the text is only usable together with length().
class TextBuilder {
public:
    explicit TextBuilder(uint16_t* buf) : m_buf(buf) {}
    int32_t length() const { return m_len; }

    void text(const char* s) {
        while (*s) put(*s++);
    }
    // The index must be a valid entry of the table: 4 in kMonthNames starts at offset 12 and gives
    // "May".
    void name(const char* table, double index) {
        const char* p = table + 3 * int32_t(index);
        put(p[0]);
        put(p[1]);
        put(p[2]);
    }
    void number(double v) {
        char digits[MathUtils::kDoubleBufferSize];
        MathUtils::convertDoubleToString(v, MathUtils::kModeNormal, 0, digits);
        text(digits);
    }
    // Keeps the last two digits of a non-negative value, padded with a zero: 7 gives "07".
    void twoDigits(double v) {
        int32_t n = int32_t(v);
        put(char('0' + n / 10 % 10));
        put(char('0' + n % 10));
    }
    void put(char c) {
        // Characters past the end of the buffer are dropped, so an overlong text is cut and not
        // written beyond it. The cast keeps the character from being sign-extended to 16 bits.
        if (m_len < Date::kFormatBufferSize) m_buf[m_len++] = uint8_t(c);
    }

private:
    uint16_t* m_buf;
    int32_t m_len = 0;
};

// "GMT" and the local offset as +hhmm or -hhmm.
void zone(TextBuilder& out, double time, double local) {
    // The sign is written before the value is made positive, because the division and remainder
    // below need a non-negative number: -210 minutes gives "-" and then 210, which is "0330".
    int32_t minutes = int32_t((local - time) / Date::kMsPerMinute);
    out.text("GMT");
    out.put(minutes >= 0 ? '+' : '-');
    if (minutes < 0) minutes = -minutes;
    out.twoDigits(minutes / 60);
    out.twoDigits(minutes % 60);
}

void clock24(TextBuilder& out, double t) {
    out.twoDigits(Date::hourFromTime(t));
    out.put(':');
    out.twoDigits(Date::minFromTime(t));
    out.put(':');
    out.twoDigits(Date::secFromTime(t));
}

void clock12(TextBuilder& out, double t) {
    double hours = Date::hourFromTime(t);
    double h12 = std::fmod(hours, 12);
    // Hours 0 and 12 both leave remainder 0 and show as 12: 0 is "12 AM", 12 is "12 PM" and 13 is
    // "01 PM".
    out.twoDigits(h12 == 0 ? 12 : h12);
    out.put(':');
    out.twoDigits(Date::minFromTime(t));
    out.put(':');
    out.twoDigits(Date::secFromTime(t));
    out.put(' ');
    out.put(hours > 11 ? 'P' : 'A');
    out.put('M');
}

// "Www Mmm d" of t.
void dayAndMonth(TextBuilder& out, double t) {
    out.name(kDayNames, Date::weekDay(t));
    out.put(' ');
    out.name(kMonthNames, Date::monthFromTime(t));
    out.put(' ');
    out.number(Date::dateFromTime(t));
}

bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool isLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isSet(double field) { return !std::isnan(field); }

// Reads the text in one pass without backtracking. A number's meaning follows from its size, the
// mark before it, the character after it and the fields already set; a field that would be given
// twice mostly ends the parse as invalid. Unit is a byte or a UTF-16 unit.
template <typename Unit>
double parseDate(const Unit* s, int32_t len) {
    const double kInvalid = Date().getTime();
    // Unset fields are NaN. A month written as 0 ("0/5/2003") would be month -1, which
    // reads as unset: the next number before a "/" is the month again.
    double year = kInvalid, month = kInvalid, day = kInvalid;
    double hours = kInvalid, minutes = kInvalid, seconds = kInvalid;
    double offset = kInvalid;  // minutes to add to the UTC reading
    // The separator that applies to the next number; it is cleared once a number or a word has
    // been read.
    uint32_t mark = 0;

    int32_t i = 0;
    while (i < len) {
        uint32_t c = s[i];
        if (c < 33) {
            i++;
        } else if (c == ',' || c == '-') {
            i++;
            // A "-" counts as a zone sign only directly before a digit; otherwise it is a plain
            // separator.
            if (c == '-' && i < len && isDigit(s[i])) mark = c;
        } else if (c == '+' || c == '/' || c == ':') {
            mark = c;
            i++;
        } else if (isDigit(c)) {
            double v = 0;
            while (i < len && isDigit(s[i])) v = v * 10 + (s[i++] - '0');
            bool hasNext = i < len;
            uint32_t next = hasNext ? uint32_t(s[i]) : 0;
            if (mark == '+' || mark == '-') {
                // Up to 23 the number is whole hours, above that hhmm: "+5" gives 300 minutes,
                // "-0330" gives 3 * 60 + 30 = 210.
                double zoneMinutes = v > 23 ? std::floor(v / 100) * 60 + std::fmod(v, 100) : v * 60;
                // An offset of 0 may be replaced, so "UTC+0200" is accepted, while a second zone
                // after a non-zero one is refused.
                if (!std::isfinite(zoneMinutes) || (isSet(offset) && offset != 0)) return kInvalid;
                // The sign is reversed because the offset leads from the written time back to UTC:
                // 12:00 +0200 gives -120 and so 10:00 UTC.
                offset = mark == '+' ? -zoneMinutes : zoneMinutes;
            } else if (v >= 70 || (mark == '/' && !isSet(year) && isSet(month) && isSet(day))) {
                // Reached by a number of 70 or more, or by the third one of a slash date. "1/5/03"
                // sets month 0 and day 5, then takes 3 as the year, stored as 1903.
                if (isSet(year)) return kInvalid;
                if (hasNext && !(next < 33 || next == ',' || next == '/')) return kInvalid;
                year = v < 100 ? v + 1900 : v;
            } else if (hasNext && next == ':') {
                if (!isSet(hours)) hours = v;
                else if (!isSet(minutes)) minutes = v;
                else return kInvalid;
            } else if (hasNext && next == '/') {
                if (!isSet(month)) month = v >= 1 ? v - 1 : kInvalid;
                else if (!isSet(day)) day = v;
                else return kInvalid;
            } else {
                if (hasNext && !(next < 33 || next == ',' || next == '-')) return kInvalid;
                // With no ":" or "/" after it, a number fills the first open field of a time
                // already begun, and only then the day. After "10:30" a bare number is therefore
                // the seconds.
                if (isSet(hours) && !isSet(minutes)) minutes = v;
                else if (isSet(minutes) && !isSet(seconds)) seconds = v;
                else if (!isSet(day)) day = v;
                else return kInvalid;
            }
            mark = 0;
        } else {
            int32_t start = i++;
            while (i < len && isLetter(s[i])) i++;
            int32_t wordLen = i - start;
            // The first character was taken unchecked, so it is tested here; this is also where
            // any unexpected punctuation is refused.
            if (wordLen < 2 || wordLen > 3 || !isLetter(c)) return kInvalid;
            if (wordLen == 2) {
                bool am = c == 'A' && s[start + 1] == 'M';
                bool pm = c == 'P' && s[start + 1] == 'M';
                // AM and PM adjust hours in place and so must follow the time: 12 AM becomes 0, 12
                // PM stays 12 and 1 PM becomes 13.
                if ((!am && !pm) || !isSet(hours) || hours > 12) return kInvalid;
                if (am && hours == 12) hours = 0;
                if (pm && hours != 12) hours += 12;
            } else {
                int32_t found = -1;
                for (int32_t n = 0; n < kParserNameCount && found < 0; n++) {
                    const char* name = kParserNames + 3 * n;
                    if (s[start] == Unit(name[0]) && s[start + 1] == Unit(name[1]) && s[start + 2] == Unit(name[2]))
                        found = n;
                }
                if (found < 0) return kInvalid;
                // A weekday name is accepted but not compared with the date.
                if (found < kFirstDayName) month = found;
                else if (found == kUTCName) offset = 0;
            }
            mark = 0;
        }
    }

    // A date needs all three parts, while missing time parts count as 0. Without an offset the
    // text is taken as local time, which Date::utc converts.
    if (!isSet(year) || !isSet(month) || !isSet(day)) return kInvalid;
    double t = Date::makeDate(Date::makeDay(year, month, day),
                              Date::makeTime(isSet(hours) ? hours : 0, isSet(minutes) ? minutes : 0,
                                             isSet(seconds) ? seconds : 0, 0));
    return isSet(offset) ? t + offset * Date::kMsPerMinute : Date::utc(t);
}

}  // namespace

int32_t Date::format(int32_t format, uint16_t* buf) const {
    TextBuilder out(buf);
    if (std::isnan(m_time)) {
        out.text("Invalid Date");
        return out.length();
    }
    double t = format == kToUTCString ? m_time : localTime(m_time);
    switch (format) {
    case kToString:
        // Gives for example "Sun Jan 5 10:30:15 GMT+0200 2003", which parseDate reads back: +0200
        // becomes -120 minutes, hence 08:30:15 UTC.
        dayAndMonth(out, t);
        out.put(' ');
        clock24(out, t);
        out.put(' ');
        zone(out, m_time, t);
        out.put(' ');
        out.number(yearFromTime(t));
        break;
    case kToDateString:
    case kToLocaleDateString:
        dayAndMonth(out, t);
        out.put(' ');
        out.number(yearFromTime(t));
        break;
    case kToTimeString:
        clock24(out, t);
        out.put(' ');
        zone(out, m_time, t);
        break;
    case kToLocaleString:
        dayAndMonth(out, t);
        out.put(' ');
        out.number(yearFromTime(t));
        out.put(' ');
        clock12(out, t);
        break;
    case kToLocaleTimeString:
        clock12(out, t);
        break;
    case kToUTCString:
        dayAndMonth(out, t);
        out.put(' ');
        clock24(out, t);
        out.put(' ');
        out.number(yearFromTime(t));
        out.text(" UTC");
        break;
    default:
        break;
    }
    return out.length();
}

// Bytes are read as unsigned so that a character above 127 keeps its own code.
double Date::parse(const char* s, int32_t len) { return parseDate(reinterpret_cast<const uint8_t*>(s), len); }

double Date::parse(const uint16_t* s, int32_t len) { return parseDate(s, len); }

}  // namespace corvex
