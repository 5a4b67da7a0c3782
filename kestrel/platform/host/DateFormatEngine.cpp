/*
 * Formats dates and times with ICU, either by a pair of styles or by a custom pattern, and lists
 * month and weekday names for the locale. Open, SetStyles and SetPattern settle the styles or the
 * pattern, and CreatePlatformFormatter turns that state into an ICU formatter. Format keeps its
 * formatter and calendar for later calls, one pair for the default zone and one for UTC, while the
 * other queries open a formatter and close it again. Whatever changes a style or the pattern must
 * therefore call DropFormatters, or Format would go on using the old ones.
 */
#include "kestrel/platform/host/DateFormatEngine.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <cstring>
#include <new>

namespace {

struct PatternLetter {
    char letter;
    int32_t longest;  // longer runs are cut to `cut`
    int32_t cut;
};

// The two numbers differ only for E and M, where ICU takes four letters as the full name and five
// as the narrow one: a run of 5 is kept, and a run of 6 falls back to 4, the full name.
constexpr PatternLetter kPatternLetters[] = {
    {'E', 5, 4}, {'y', 5, 5}, {'M', 5, 4}, {'d', 2, 2}, {'G', 1, 1}, {'H', 2, 2}, {'h', 2, 2},
    {'K', 2, 2}, {'k', 2, 2}, {'m', 2, 2}, {'s', 2, 2}, {'a', 1, 1}, {'z', 4, 4}, {'Z', 4, 4},
    {'v', 4, 4}, {'Q', 4, 4}, {'D', 3, 3}, {'F', 1, 1}, {'w', 2, 2}, {'W', 1, 1}, {'S', 5, 5},
};

const PatternLetter* FindLetter(char16_t c)
{
    for (const PatternLetter& l : kPatternLetters) {
        if (c == char16_t(l.letter))
            return &l;
    }
    return nullptr;
}

bool IsAsciiLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool ValidStyle(int32_t style) { return style >= kStyleLong && style <= kStyleMedium; }

UDateFormatStyle PlatformStyle(int32_t code)
{
    switch (code) {
    case kStyleLong: return UDAT_LONG;
    case kStyleShort: return UDAT_SHORT;
    case kStyleMedium: return UDAT_MEDIUM;
    // Any other code leaves that half, date or time, out of the result.
    default: return UDAT_NONE;
    }
}

// ICU's symbol kind of a list, and whether its first entry is a placeholder (weekdays are
// numbered from 1).
bool ListSymbols(int32_t list, UDateFormatSymbolType* type, int32_t* skip)
{
    *skip = 0;
    switch (list) {
    case kMonthNames: *type = UDAT_MONTHS; return true;
    case kStandaloneMonthNames: *type = UDAT_STANDALONE_MONTHS; return true;
    case kShortMonthNames: *type = UDAT_SHORT_MONTHS; return true;
    case kWeekdayNames: *type = UDAT_WEEKDAYS; *skip = 1; return true;
    case kShortWeekdayNames: *type = UDAT_SHORT_WEEKDAYS; *skip = 1; return true;
    case kVeryShortStandaloneWeekdayNames: *type = UDAT_STANDALONE_NARROW_WEEKDAYS; *skip = 1; return true;
    }
    return false;
}

// The entries a list has on this formatter; a platform without the standalone month names or
// the very short weekday names answers with the format-context list instead, as a fallback.
int32_t ListCount(const UDateFormat* f, int32_t list, UDateFormatSymbolType* type, int32_t* skip,
                  GlobalizationStatus* status)
{
    // A missing weekday list counts 0 - 1 = -1, hence the tests against <= 0 and not == 0.
    int32_t n = udat_countSymbols(f, *type) - *skip;
    int32_t substitute = 0;
    if (list == kStandaloneMonthNames)
        substitute = kMonthNames;
    else if (list == kVeryShortStandaloneWeekdayNames)
        substitute = kShortWeekdayNames;
    // Rewrites type and skip as well, so the caller goes on to read names from the list that was
    // counted.
    if (n <= 0 && substitute != 0 && ListSymbols(substitute, type, skip)) {
        n = udat_countSymbols(f, *type) - *skip;
        if (n > 0)
            MergeStatus(status, kGlobUsingFallbackWarning);
    }
    return n;
}

} // namespace

DateFormatEngine* DateFormatEngine::Open(int32_t dateStyle, int32_t timeStyle, const LocaleRecord* locale,
                                         GlobalizationStatus* status)
{
    *status = 0;
    // Both styles are checked before anything is allocated.
    if (!ValidStyle(dateStyle) || !ValidStyle(timeStyle)) {
        *status = kGlobIllegalArgument;
        return nullptr;
    }
    auto* e = new (std::nothrow) DateFormatEngine;
    if (!e) {
        *status = kGlobMemoryAllocation;
        return nullptr;
    }
    e->dateStyle = dateStyle;
    e->timeStyle = timeStyle;
    if (!ServiceLocales::Open(&e->locales, locale, kCalendarService, status)) {
        delete e;
        return nullptr;
    }
    return e;
}

void DateFormatEngine::Close(DateFormatEngine* engine)
{
    if (!engine)
        return;
    engine->DropFormatters();
    ServiceLocales::Close(&engine->locales);
    delete engine;
}

void DateFormatEngine::SetStyles(int32_t date, int32_t time, GlobalizationStatus* status)
{
    *status = 0;
    // Refused before either field changes, so a bad time style does not leave a new date style
    // behind.
    if (!ValidStyle(date) || !ValidStyle(time)) {
        *status = kGlobIllegalArgument;
        return;
    }
    dateStyle = date;
    timeStyle = time;
    // A custom pattern does not survive a change of styles.
    pattern.clear();
    platformPattern.clear();
    DropFormatters();
}

// Const because Format, itself const, fills these caches; they hold nothing that cannot be
// rebuilt. Setting the slots to null makes repeated calls harmless, as when Close follows
// SetStyles.
void DateFormatEngine::DropFormatters() const
{
    for (int i = 0; i < 2; ++i) {
        if (formatters_[i])
            udat_close(formatters_[i]);
        if (calendars_[i])
            ucal_close(static_cast<UCalendar*>(calendars_[i]));
        formatters_[i] = nullptr;
        calendars_[i] = nullptr;
    }
}

// The caller owns the result and must close it, except in Format, which stores it in a slot. A
// null zone selects the default time zone.
UDateFormat* DateFormatEngine::CreatePlatformFormatter(const char16_t* zone, GlobalizationStatus* status) const
{
    if (dateStyle > kStyleMedium || timeStyle > kStyleMedium || dateStyle < 0 || timeStyle < 0) {
        *status = kGlobIllegalArgument;
        return nullptr;
    }
    const std::string id = PlatformLocaleId(locales.actual);
    UErrorCode err = U_ZERO_ERROR;
    const UChar* tz = reinterpret_cast<const UChar*>(zone);
    UDateFormat* f;
    if (dateStyle == kStyleCustom) {
        // With a pattern the time style plays no part. A zone length of -1 tells ICU that the name
        // ends at its NUL.
        f = udat_open(UDAT_PATTERN, UDAT_PATTERN, id.c_str(), tz, zone ? -1 : 0,
                      reinterpret_cast<const UChar*>(platformPattern.data()), int32_t(platformPattern.size()), &err);
    } else {
        // ICU takes the time style before the date style.
        f = udat_open(PlatformStyle(timeStyle), PlatformStyle(dateStyle), id.c_str(), tz, zone ? -1 : 0, nullptr, 0, &err);
    }
    if (U_FAILURE(err) || !f) {
        if (f)
            udat_close(f);
        *status = kGlobPlatformApiFailed;
        return nullptr;
    }
    return f;
}

// Selector 1 gives the date style, 2 the time style and 0 the first day of the week; -1 stands for
// failure.
int32_t DateFormatEngine::GetStyle(int32_t which, GlobalizationStatus* status) const
{
    *status = 0;
    if (which == 1)
        return dateStyle;
    if (which == 2)
        return timeStyle;
    if (which != 0) {
        *status = kGlobIllegalArgument;
        return -1;
    }
    UDateFormat* f = CreatePlatformFormatter(nullptr, status);
    if (!f)
        return -1;
    // The calendar belongs to f, so it is read before f is closed. ICU numbers Sunday 1 and the
    // result starts at 0: a week that begins on Monday gives 2 - 1 = 1.
    const int32_t first = ucal_getAttribute(udat_getCalendar(f), UCAL_FIRST_DAY_OF_WEEK);
    udat_close(f);
    return first - 1;
}

void DateFormatEngine::SetPattern(const char16_t* text, int32_t length, GlobalizationStatus* status)
{
    *status = 0;
    if (!text) {
        *status = kGlobIllegalArgument;
        return;
    }
    int32_t n = 0;
    // A negative length means the text runs to its NUL; otherwise the length is tested first, so
    // text is not read past its end.
    while ((length < 0 || n < length) && text[n] != 0)
        ++n;
    // One of the kPatternUnits units is reserved for the NUL.
    if (n > kPatternUnits - 1) {
        *status = kGlobPatternSyntaxError;
        return;
    }
    // Only the table's letters may stand outside quotes.
    bool literal = false;
    // A separate pass, so that a refused letter leaves the current pattern and formatters in
    // place. A doubled quote flips literal twice and so changes nothing for what follows.
    for (int32_t i = 0; i < n; ++i) {
        if (text[i] == '\'')
            literal = !literal;
        else if (!literal && IsAsciiLetter(text[i]) && !FindLetter(text[i])) {
            *status = kGlobPatternSyntaxError;
            return;
        }
    }
    // Runs longer than a letter allows are cut, with a warning.
    std::u16string out;
    literal = false;
    for (int32_t i = 0; i < n;) {
        const char16_t c = text[i];
        if (c == '\'') {
            literal = !literal;
            out += c;
            ++i;
            continue;
        }
        // Quoted text is copied as it is, even where it repeats a pattern letter.
        const PatternLetter* letter = literal ? nullptr : FindLetter(c);
        if (!letter) {
            out += c;
            ++i;
            continue;
        }
        int32_t run = 1;
        while (i + run < n && text[i + run] == c)
            ++run;
        int32_t keep = run;
        // Seven y become five and six E become four, while i still moves past the whole run.
        if (run > letter->longest) {
            keep = letter->cut;
            MergeStatus(status, kGlobUsingFallbackWarning);
        }
        out.append(size_t(keep), c);
        i += run;
    }
    // An odd number of quotes leaves the last one open; it is closed here, so that EEEE 'at is
    // stored as EEEE 'at' with a warning.
    if (literal) {
        // The closing quote must fit with the NUL.
        if (out.size() + 1 > size_t(kPatternUnits - 1)) {
            // Unlike the syntax errors above, this failure discards the previous pattern, while
            // dateStyle stays as it was.
            pattern.clear();
            platformPattern.clear();
            DropFormatters();
            *status = kGlobBufferOverflow;
            return;
        }
        out += u'\'';
        MergeStatus(status, kGlobUsingFallbackWarning);
    }
    pattern = out;
    platformPattern = out;
    // Makes CreatePlatformFormatter use the pattern; timeStyle keeps its value, and GetStyle goes
    // on reporting it.
    dateStyle = kStyleCustom;
    DropFormatters();
}

int32_t DateFormatEngine::GetPattern(char16_t* buffer, int32_t capacity, GlobalizationStatus* status) const
{
    *status = 0;
    // A custom pattern is returned as SetPattern stored it, with runs already cut and quotes
    // closed; for styles the pattern is asked from a temporary formatter.
    if (dateStyle == kStyleCustom)
        return CopyGlobalizationText(pattern.data(), pattern.size(), buffer, capacity, status);
    UDateFormat* f = CreatePlatformFormatter(nullptr, status);
    if (!f)
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    UChar text[512];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = udat_toPattern(f, false, text, 512, &err);
    udat_close(f);
    if (U_FAILURE(err)) {
        *status = kGlobPlatformApiFailed;
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    }
    return CopyGlobalizationText(reinterpret_cast<const char16_t*>(text), size_t(n), buffer, capacity, status);
}

int32_t DateFormatEngine::Format(const DateTimeFields& fields, char16_t* buffer, int32_t capacity,
                                 GlobalizationStatus* status) const
{
    *status = 0;
    if (fields.year < 1601 || fields.year > 30827) {
        *status = kGlobIllegalArgument;
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    }
    // Calendar and formatter share a slot because both must use the same zone: 14:30 is turned
    // into an instant by one and back into 14:30 by the other.
    const char16_t* zone = fields.utc ? u"UTC" : nullptr;
    const int slot = fields.utc ? 1 : 0;
    UErrorCode err = U_ZERO_ERROR;
    if (!calendars_[slot]) {
        // A Gregorian calendar whatever the engine's locale, since the fields are Gregorian; only
        // the formatter follows the locale. A cached pair keeps the zone it was opened with until
        // DropFormatters.
        calendars_[slot] = ucal_open(reinterpret_cast<const UChar*>(zone), zone ? -1 : 0, "en_US", UCAL_GREGORIAN, &err);
        if (U_FAILURE(err)) {
            calendars_[slot] = nullptr;
            *status = kGlobPlatformApiFailed;
            return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
        }
    }
    UCalendar* cal = static_cast<UCalendar*>(calendars_[slot]);
    // The calendar is reused and ucal_setDateTime sets no milliseconds, so leftovers must be
    // cleared first.
    ucal_clear(cal);
    // ICU counts months from 0, so March, 3, is passed as 2. The calendar is lenient by default:
    // January 32 becomes February 1.
    ucal_setDateTime(cal, fields.year, fields.month - 1, fields.day, fields.hour, fields.minute, fields.second, &err);
    const UDate when = ucal_getMillis(cal, &err);
    if (U_FAILURE(err)) {
        *status = kGlobPlatformApiFailed;
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    }
    // A failed creation leaves null in the slot, so the next call tries again.
    if (!formatters_[slot])
        formatters_[slot] = CreatePlatformFormatter(zone, status);
    UDateFormat* f = formatters_[slot];
    if (!f)
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    UChar text[256];
    int32_t n = udat_format(f, when, text, 256, nullptr, &err);
    // On overflow n is the length needed: a result of 300 units is formatted again into a string
    // of exactly 300. err must be reset first, because ICU functions do nothing when handed a
    // failure code.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        std::u16string longer(size_t(n), u'\0');
        err = U_ZERO_ERROR;
        n = udat_format(f, when, reinterpret_cast<UChar*>(longer.data()), n, nullptr, &err);
        if (U_SUCCESS(err))
            return CopyGlobalizationText(longer.data(), size_t(n), buffer, capacity, status);
    }
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
        *status = kGlobPlatformApiFailed;
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    }
    return CopyGlobalizationText(reinterpret_cast<const char16_t*>(text), size_t(n), buffer, capacity, status);
}

int32_t DateFormatEngine::CountNames(int32_t list, GlobalizationStatus* status) const
{
    *status = 0;
    UDateFormatSymbolType type;
    int32_t skip;
    if (!ListSymbols(list, &type, &skip)) {
        *status = kGlobIllegalArgument;
        return 0;
    }
    UDateFormat* f = CreatePlatformFormatter(nullptr, status);
    if (!f)
        return 0;
    // May add a fallback warning to the status when a substitute list is counted.
    const int32_t n = ListCount(f, list, &type, &skip, status);
    udat_close(f);
    if (n <= 0) {
        *status = kGlobPlatformApiFailed;
        return 0;
    }
    return n;
}

int32_t DateFormatEngine::GetName(int32_t list, int32_t index, char16_t* buffer, int32_t capacity,
                                  GlobalizationStatus* status) const
{
    *status = 0;
    UDateFormatSymbolType type;
    int32_t skip;
    if (!ListSymbols(list, &type, &skip)) {
        *status = kGlobIllegalArgument;
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    }
    UDateFormat* f = CreatePlatformFormatter(nullptr, status);
    if (!f)
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    const int32_t count = ListCount(f, list, &type, &skip, status);
    // An empty list has a count of 0 or less, so every index ends here, 0 included.
    if (index < 0 || index >= count) {
        udat_close(f);
        *status = kGlobIndexOutOfBounds;
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    }
    UChar name[256];
    UErrorCode err = U_ZERO_ERROR;
    // skip steps over the placeholder: weekday index 0 reads ICU's entry 1, Sunday, while month
    // index 0 reads entry 0.
    const int32_t n = udat_getSymbols(f, type, index + skip, name, 256, &err);
    udat_close(f);
    if (U_FAILURE(err) || n <= 0) {
        *status = kGlobPlatformApiFailed;
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    }
    // A name that fills all 256 units is cut to 255.
    return CopyGlobalizationText(reinterpret_cast<const char16_t*>(name), size_t(n < 256 ? n : 255), buffer, capacity,
                                 status);
}
