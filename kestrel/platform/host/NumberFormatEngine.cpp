/*
 * Formats numbers and currency amounts with an ICU formatter on which the values a script set
 * override those of the locale. Open resolves the locale, creates the lasting `platform` formatter
 * and applies the settings; each accepted set call stores its value, marks it in setMask and
 * applies everything again. Reads return a marked value, or else ask a fresh formatter, so what
 * was pushed into `platform` is not mistaken for a locale default. Formatting first reapplies the
 * settings if a currency engine needs the other symbol mode, then produces the text, substitutes
 * digits and copies the result out.
 */
#include "kestrel/platform/host/NumberFormatEngine.h"

#include <unicode/unum.h>

#include <cmath>
#include <new>

#include "kestrel/platform/host/NumberAffix.h"

namespace {

constexpr const char* kIndianLocales[] = {"or-IN", "en-IN", "ml-IN", "kn-IN", "ur-IN"};

// Bits of setMask, which alone decide whether a field counts. Zero and the empty string are legal
// set values, so a field's content cannot show whether a script set it.
enum SetBit : uint32_t {
    kSetFractionalDigits = 0x0001,
    kSetUseGrouping = 0x0002,
    kSetDigitsType = 0x0004,
    kSetNegativeNumberFormat = 0x0008,
    kSetDecimalSeparator = 0x0010,
    kSetGroupingSeparator = 0x0020,
    kSetCurrencySymbol = 0x0040,
    kSetGroupingPattern = 0x0080,
    kSetCurrencyDecimalSeparator = 0x0100,
    kSetCurrencyGroupingSeparator = 0x0200,
    kSetNegativeSymbol = 0x0400,
    kSetNegativeCurrencyFormat = 0x0800,
    kSetPositiveCurrencyFormat = 0x1000,
    kSetLeadingZero = 0x2000,
    kSetTrailingZeros = 0x4000,
    kSetCurrencyISOCode = 0x8000,
};
// A secondary grouping no number reaches: only the last group is separated.
constexpr int32_t kNoSecondaryGrouping = 1024;

UNumberFormat* Num(void* p) { return static_cast<UNumberFormat*>(p); }

// Empty stands for both an ICU failure and a symbol that is empty; text too long for the buffer
// counts as a failure.
std::u16string Symbol(const UNumberFormat* f, UNumberFormatSymbol which)
{
    UChar buffer[128];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = unum_getSymbol(f, which, buffer, 128, &err);
    if (U_FAILURE(err) || n <= 0)
        return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), size_t(n < 128 ? n : 127));
}

std::u16string TextAttribute(const UNumberFormat* f, UNumberFormatTextAttribute which)
{
    UChar buffer[256];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = unum_getTextAttribute(f, which, buffer, 256, &err);
    if (U_FAILURE(err) || n <= 0)
        return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), size_t(n < 256 ? n : 255));
}

// An ICU error is dropped here, so callers do not learn that a symbol was refused.
void SetSymbol(UNumberFormat* f, UNumberFormatSymbol which, const std::u16string& text)
{
    UErrorCode err = U_ZERO_ERROR;
    unum_setSymbol(f, which, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &err);
}

void SetTextAttribute(UNumberFormat* f, UNumberFormatTextAttribute which, const std::u16string& text)
{
    UErrorCode err = U_ZERO_ERROR;
    unum_setTextAttribute(f, which, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &err);
}

// A negative length means the text ends at its NUL. With a length given, a NUL before it still
// ends the text, and the bound is tested before the unit is read.
int32_t Length(const char16_t* text, int32_t length)
{
    int32_t n = 0;
    while ((length < 0 || n < length) && text[n] != 0)
        ++n;
    return n;
}

// A digit 1-9, pairs of ';' and a digit, optionally ";*" at the end; or a lone '*'.
bool ValidGroupingPattern(const std::u16string& p)
{
    if (p.size() < 1 || p.size() > 9)
        return false;
    if (p == u"*")
        return true;
    auto digit = [](char16_t c) { return c >= '1' && c <= '9'; };
    if (!digit(p[0]))
        return false;
    // "3;2;*" passes: ';2' at 1, then ';*' at 3, and 3 + 2 is the size. "3;" fails for want of a
    // digit, and "3;*;2" because '*' is not last.
    for (size_t i = 1; i < p.size(); i += 2) {
        if (p[i] != ';' || i + 1 >= p.size())
            return false;
        if (p[i + 1] == '*')
            return i + 2 == p.size();
        if (!digit(p[i + 1]))
            return false;
    }
    return true;
}

// The reverse of CodePointAt: 0x104A0 becomes D801 DCA0.
std::u16string DigitText(int32_t cp)
{
    std::u16string s;
    if (cp >= 0x10000) {
        s += char16_t(0xD800 + ((cp - 0x10000) >> 10));
        s += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        s += char16_t(cp);
    }
    return s;
}

} // namespace

// The caller owns the result and must close it with unum_close; null means ICU could not open it.
// It depends on `kind` and `locales.actual` alone, so it works before `platform` exists and
// carries none of the script's settings.
UNumberFormat* NumberFormatEngine::NewPlatformFormatter() const
{
    UErrorCode err = U_ZERO_ERROR;
    const std::string id = PlatformLocaleId(locales.actual);
    UNumberFormat* f = unum_open(kind == kCurrencyKind ? UNUM_CURRENCY : UNUM_DECIMAL, nullptr, 0, id.c_str(), nullptr, &err);
    if (U_FAILURE(err)) {
        if (f)
            unum_close(f);
        return nullptr;
    }
    // An increment of 0 turns off rounding to a step of the currency, leaving the fraction digits
    // to decide.
    if (kind == kCurrencyKind)
        unum_setDoubleAttribute(f, UNUM_ROUNDING_INCREMENT, 0);
    return f;
}

// Returns null exactly when the final status is a failure, which is a positive value; other
// statuses come with a usable engine that the caller must hand to Close.
NumberFormatEngine* NumberFormatEngine::Open(int32_t kind, const LocaleRecord* locale, GlobalizationStatus* status)
{
    *status = 0;
    if (kind != kNumberKind && kind != kCurrencyKind) {
        *status = kGlobIllegalArgument;
        return nullptr;
    }
    auto* e = new (std::nothrow) NumberFormatEngine;
    if (!e) {
        *status = kGlobMemoryAllocation;
        return nullptr;
    }
    e->kind = kind;
    GlobalizationStatus pairStatus;
    // Locales come first because NewPlatformFormatter reads `locales.actual`, and ApplySettings in
    // turn needs `platform`. If this step fails the engine is deleted directly, without
    // ServiceLocales::Close.
    if (!ServiceLocales::Open(&e->locales, locale, kNumberFormatService, &pairStatus)) {
        *status = pairStatus;
        delete e;
        return nullptr;
    }
    e->platform = e->NewPlatformFormatter();
    if (!e->platform) {
        *status = kGlobPlatformApiFailed;
        Close(e);
        return nullptr;
    }
    MergeStatus(status, pairStatus);
    GlobalizationStatus applied = 0;
    // Nothing is set by a script yet, so this writes the locale's own values back, with the ISO
    // code as the currency symbol. That agrees with the initial symbolMode of 1.
    e->ApplySettings(1, &applied);
    MergeStatus(status, applied);
    if (*status > 0) {
        Close(e);
        return nullptr;
    }
    return e;
}

// Accepts null, and an engine whose `platform` is still null, which is how Open calls it when no
// formatter could be created.
void NumberFormatEngine::Close(NumberFormatEngine* engine)
{
    if (!engine)
        return;
    if (engine->platform)
        unum_close(Num(engine->platform));
    ServiceLocales::Close(&engine->locales);
    delete engine;
}

// Asks a fresh formatter and falls back to '0' when it cannot be opened or yields no text. The
// result is a code point, not a unit, since some digit sets lie above U+FFFF.
uint32_t NumberFormatEngine::PlatformZeroDigit() const
{
    UNumberFormat* f = NewPlatformFormatter();
    if (!f)
        return '0';
    std::u16string zero = Symbol(f, UNUM_ZERO_DIGIT_SYMBOL);
    if (zero.empty()) {
        // Without a zero symbol the digit the formatter writes for 0 tells it.
        UChar text[64];
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = unum_formatInt64(f, 0, text, 64, nullptr, &err);
        if (U_SUCCESS(err) && n > 0)
            zero.assign(reinterpret_cast<const char16_t*>(text), size_t(n < 64 ? n : 63));
    }
    unum_close(f);
    if (zero.empty())
        return '0';
    int32_t units;
    return CodePointAt(zero.data(), int32_t(zero.size()), 0, &units);
}

void NumberFormatEngine::SetIntProperty(int32_t id, int32_t value, GlobalizationStatus* status)
{
    *status = 0;
    // Must come before kMaximum is indexed, as it keeps `id` within 0 to 7.
    if (value < 0 || id < 0 || id > 7) {
        *status = kGlobIllegalArgument;
        return;
    }
    // Indexed by property id. The last three limits are the highest indexes of kinds 3, 1 and 2 in
    // the arrangement table, so the two tables must change together. The digits type stops at
    // 0x10FFF6 because its digit nine, 9 further on, is then 0x10FFFF, the last code point.
    static constexpr int32_t kMaximum[] = {0x7FFFFFFF, 1, 0x10FFF6, 1, 1, 4, 15, 3};
    // A digits type is written out as a character, so surrogates and the two noncharacters are
    // refused.
    if (value > kMaximum[id] || (id == kPropDigitsType && ((value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF))) {
        *status = kGlobInvalidAttrValue;
        return;
    }
    // Relies on the three arrangement ids being the highest. The test uses the resolved locale's
    // exact name and runs before anything is stored, so a refusal leaves the engine unchanged.
    if (id >= kPropNegativeNumberFormat) {
        for (const char* name : kIndianLocales) {
            if (std::string(locales.actual->name) == name) {
                *status = kGlobUnsupported;
                return;
            }
        }
    }
    switch (id) {
    case kPropFractionalDigits: fractionalDigits = value; setMask |= kSetFractionalDigits; break;
    // valueFlags holds the value and setMask the fact that it was set, so an explicit 0 differs
    // from a property left alone.
    case kPropUseGrouping: valueFlags = value ? (valueFlags | 1) : (valueFlags & ~1u); setMask |= kSetUseGrouping; break;
    case kPropDigitsType: digitsType = value; setMask |= kSetDigitsType; break;
    case kPropLeadingZero: valueFlags = value ? (valueFlags | 2) : (valueFlags & ~2u); setMask |= kSetLeadingZero; break;
    case kPropTrailingZeros: valueFlags = value ? (valueFlags | 4) : (valueFlags & ~4u); setMask |= kSetTrailingZeros; break;
    case kPropNegativeNumberFormat: negativeNumberFormat = value; setMask |= kSetNegativeNumberFormat; break;
    case kPropNegativeCurrencyFormat: negativeCurrencyFormat = value; setMask |= kSetNegativeCurrencyFormat; break;
    case kPropPositiveCurrencyFormat: positiveCurrencyFormat = value; setMask |= kSetPositiveCurrencyFormat; break;
    }
    // Mode 1 puts a currency engine back on the ISO code; a later Format with mode 0 notices the
    // difference and applies the settings again.
    ApplySettings(1, status);
}

// A property whose bit is set returns at once. A `break` in the first switch means it was not set,
// and the locale's value is worked out below.
int32_t NumberFormatEngine::GetIntProperty(int32_t id, GlobalizationStatus* status) const
{
    *status = 0;
    switch (id) {
    case kPropFractionalDigits: if (setMask & kSetFractionalDigits) return fractionalDigits; break;
    case kPropUseGrouping: if (setMask & kSetUseGrouping) return (valueFlags & 1) ? 1 : 0; break;
    case kPropDigitsType: if (setMask & kSetDigitsType) return digitsType; break;
    case kPropLeadingZero: if (setMask & kSetLeadingZero) return (valueFlags & 2) ? 1 : 0; break;
    case kPropTrailingZeros: if (setMask & kSetTrailingZeros) return (valueFlags & 4) ? 1 : 0; break;
    case kPropNegativeNumberFormat: if (setMask & kSetNegativeNumberFormat) return negativeNumberFormat; break;
    case kPropNegativeCurrencyFormat: if (setMask & kSetNegativeCurrencyFormat) return negativeCurrencyFormat; break;
    case kPropPositiveCurrencyFormat: if (setMask & kSetPositiveCurrencyFormat) return positiveCurrencyFormat; break;
    default: *status = kGlobIllegalArgument; return 0;
    }
    // Handled before a formatter is opened here, because PlatformZeroDigit opens and closes its
    // own.
    if (id == kPropDigitsType)
        return int32_t(PlatformZeroDigit());
    UNumberFormat* f = NewPlatformFormatter();
    if (!f) {
        *status = kGlobPlatformApiFailed;
        return 0;
    }
    int32_t result = 0;
    switch (id) {
    case kPropFractionalDigits: result = unum_getAttribute(f, UNUM_MAX_FRACTION_DIGITS); break;
    case kPropUseGrouping: result = unum_getAttribute(f, UNUM_GROUPING_USED) ? 1 : 0; break;
    case kPropLeadingZero: result = unum_getAttribute(f, UNUM_MIN_INTEGER_DIGITS) != 0 ? 1 : 0; break;
    case kPropTrailingZeros:
        // Trailing zeros count as on when both limits agree: 2 and 2 give 1, while 0 and 3 give 0.
        result = unum_getAttribute(f, UNUM_MAX_FRACTION_DIGITS) == unum_getAttribute(f, UNUM_MIN_FRACTION_DIGITS) ? 1 : 0;
        break;
    default: {
        // The arrangement the platform's own affixes make.
        const bool positive = id == kPropPositiveCurrencyFormat;
        const std::u16string minus = Symbol(f, UNUM_MINUS_SIGN_SYMBOL);
        const std::u16string prefix = TextAttribute(f, positive ? UNUM_POSITIVE_PREFIX : UNUM_NEGATIVE_PREFIX);
        const std::u16string suffix = TextAttribute(f, positive ? UNUM_POSITIVE_SUFFIX : UNUM_NEGATIVE_SUFFIX);
        int32_t s, e;
        // Prefix "-$" and an empty suffix make "-$#", which is index 1. The run spans in `s` and
        // `e` are not needed here.
        const std::string pattern = ClassifyAffix(prefix.data(), int32_t(prefix.size()), minus, &s, &e) + "#" +
                                    ClassifyAffix(suffix.data(), int32_t(suffix.size()), minus, &s, &e);
        const NumberArrangement* row = FindArrangementByPattern(pattern);
        // An affix pair that is not in the table still returns 1, so a caller must look at the
        // status to tell it from a real index 1.
        if (row) {
            result = row->index;
        } else {
            *status = kGlobUnsupported;
            result = 1;
        }
        break;
    }
    }
    unum_close(f);
    return result;
}

// The text is copied before it is checked, and a refused value leaves both field and mask
// untouched. Empty text is accepted for the two grouping separators and the currency symbol.
void NumberFormatEngine::SetTextProperty(int32_t id, const char16_t* text, int32_t length, GlobalizationStatus* status)
{
    *status = 0;
    if (!text) {
        *status = kGlobIllegalArgument;
        return;
    }
    const std::u16string value(text, size_t(Length(text, length)));
    const size_t n = value.size();
    auto limits = [&](size_t lo, size_t hi) { return n >= lo && n <= hi; };
    bool ok = false;
    std::u16string* field = nullptr;
    uint32_t bit = 0;
    switch (id) {
    case kTextDecimalSeparator: ok = limits(1, 3); field = &decimalSeparator; bit = kSetDecimalSeparator; break;
    case kTextGroupingSeparator: ok = limits(0, 3); field = &groupingSeparator; bit = kSetGroupingSeparator; break;
    case kTextNegativeSymbol: ok = limits(1, 3); field = &negativeSymbol; bit = kSetNegativeSymbol; break;
    case kTextCurrencySymbol: ok = limits(0, 127); field = &currencySymbol; bit = kSetCurrencySymbol; break;
    case kTextCurrencyDecimalSeparator: ok = limits(1, 3); field = &currencyDecimalSeparator; bit = kSetCurrencyDecimalSeparator; break;
    case kTextCurrencyGroupingSeparator: ok = limits(0, 3); field = &currencyGroupingSeparator; bit = kSetCurrencyGroupingSeparator; break;
    case kTextGroupingPattern: ok = ValidGroupingPattern(value); field = &groupingPattern; bit = kSetGroupingPattern; break;
    case kTextCurrencyISOCode:
        // ApplySettings passes ICU a fixed length of 3 for this field, so the exact size is a
        // precondition there.
        ok = n == 3;
        for (char16_t c : value)
            ok = ok && c >= 'A' && c <= 'Z';
        field = &currencyISOCode;
        bit = kSetCurrencyISOCode;
        break;
    default: break;
    }
    // An unknown id leaves `ok` false and ends here too, so `field` is not null below.
    if (!ok) {
        *status = kGlobIllegalArgument;
        return;
    }
    *field = value;
    setMask |= bit;
    // The value is already stored at this point; an error from applying it does not take it back.
    ApplySettings(1, status);
}

// Not const, because two of the fallbacks below write to their fields.
std::u16string NumberFormatEngine::TextProperty(int32_t id, GlobalizationStatus* status)
{
    *status = 0;
    struct Field {
        int32_t id;
        std::u16string* value;
        uint32_t bit;
    } const fields[] = {
        {kTextDecimalSeparator, &decimalSeparator, kSetDecimalSeparator},
        {kTextGroupingSeparator, &groupingSeparator, kSetGroupingSeparator},
        {kTextNegativeSymbol, &negativeSymbol, kSetNegativeSymbol},
        {kTextCurrencySymbol, &currencySymbol, kSetCurrencySymbol},
        {kTextCurrencyDecimalSeparator, &currencyDecimalSeparator, kSetCurrencyDecimalSeparator},
        {kTextCurrencyGroupingSeparator, &currencyGroupingSeparator, kSetCurrencyGroupingSeparator},
        {kTextGroupingPattern, &groupingPattern, kSetGroupingPattern},
        {kTextCurrencyISOCode, &currencyISOCode, kSetCurrencyISOCode},
    };
    const Field* field = nullptr;
    for (const Field& f : fields) {
        if (f.id == id)
            field = &f;
    }
    if (!field) {
        *status = kGlobIllegalArgument;
        return std::u16string();
    }
    // Comes before the formatter is opened, so a set value costs no ICU call, and an empty one is
    // returned as it is.
    if (setMask & field->bit)
        return *field->value;
    UNumberFormat* f = NewPlatformFormatter();
    if (!f) {
        *status = kGlobPlatformApiFailed;
        return std::u16string();
    }
    std::u16string value;
    switch (id) {
    case kTextDecimalSeparator: value = Symbol(f, UNUM_DECIMAL_SEPARATOR_SYMBOL); break;
    case kTextGroupingSeparator: value = Symbol(f, UNUM_GROUPING_SEPARATOR_SYMBOL); break;
    case kTextNegativeSymbol: value = Symbol(f, UNUM_MINUS_SIGN_SYMBOL); break;
    case kTextCurrencyDecimalSeparator: value = Symbol(f, UNUM_MONETARY_SEPARATOR_SYMBOL); break;
    case kTextCurrencyGroupingSeparator: value = Symbol(f, UNUM_MONETARY_GROUPING_SEPARATOR_SYMBOL); break;
    case kTextCurrencySymbol:
        value = Symbol(f, UNUM_CURRENCY_SYMBOL);
        // The generic currency sign is stored as well as returned, but its setMask bit stays
        // clear, so the next call asks ICU again.
        if (value.empty())
            *field->value = value = u"\u00A4";
        break;
    case kTextCurrencyISOCode:
        value = TextAttribute(f, UNUM_CURRENCY_CODE);
        // Stored without its bit, like the currency sign above.
        if (value.empty())
            *field->value = value = u"XXX";
        break;
    case kTextGroupingPattern: {
        const int32_t p = unum_getAttribute(f, UNUM_GROUPING_SIZE);
        const int32_t s = unum_getAttribute(f, UNUM_SECONDARY_GROUPING_SIZE);
        // Sizes 3 and 2 give "3;2;*"; 3 and 0 give "3;*". A primary size of 0 gives "0;*", which
        // ApplySettings skips. The fresh formatter also keeps kNoSecondaryGrouping, set on
        // `platform`, from showing up here.
        value += char16_t('0' + (p % 10));
        value += u';';
        if (s > 0) {
            value += char16_t('0' + (s % 10));
            value += u';';
        }
        value += u'*';
        break;
    }
    }
    unum_close(f);
    // A locale may do without a grouping separator, so empty is a valid answer for those two; for
    // the other ids it means the lookup failed.
    if (value.empty() && id != kTextGroupingSeparator && id != kTextCurrencyGroupingSeparator)
        *status = kGlobPlatformApiFailed;
    return value;
}

int32_t NumberFormatEngine::GetTextProperty(int32_t id, char16_t* buffer, int32_t capacity, GlobalizationStatus* status)
{
    const std::u16string value = TextProperty(id, status);
    if (*status > 0)
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    return CopyGlobalizationText(value.data(), value.size(), buffer, capacity, status);
}

// Writes the affixes as finished text, with minus and currency already filled in. A new negative
// symbol or symbol mode therefore reaches them when this runs again, which is why ApplySettings
// repeats it each time. An index without a row changes nothing and reports nothing.
void NumberFormatEngine::ApplyArrangement(int32_t arrangementKind, int32_t index, int32_t mode, GlobalizationStatus* status)
{
    const NumberArrangement* row = FindArrangement(arrangementKind, index);
    if (!row)
        return;
    GlobalizationStatus s;
    const std::u16string minus = TextProperty(kTextNegativeSymbol, &s);
    const std::u16string currency = TextProperty(mode == 1 ? kTextCurrencyISOCode : kTextCurrencySymbol, &s);
    std::u16string prefix, suffix;
    std::u16string* side = &prefix;
    // With "USD", the pattern "($ #)" gives the prefix "(USD " and the suffix ")": '#' writes
    // nothing and moves on to the other side.
    for (const char* p = row->pattern; *p; ++p) {
        switch (*p) {
        case '#': side = &suffix; break;
        case '-': *side += minus; break;
        case '$': *side += currency; break;
        default: *side += char16_t(*p); break;
        }
    }
    // Both sides are measured before either is set, so a refusal does not leave a new prefix
    // beside an old suffix.
    if (prefix.size() > 190 || suffix.size() > 190) {
        *status = kGlobIllegalArgument;
        return;
    }
    UNumberFormat* f = Num(platform);
    // Kind 2 is the positive currency table; kinds 1 and 3 both go to the negative affixes.
    const bool positive = arrangementKind == 2;
    SetTextAttribute(f, positive ? UNUM_POSITIVE_PREFIX : UNUM_NEGATIVE_PREFIX, prefix);
    SetTextAttribute(f, positive ? UNUM_POSITIVE_SUFFIX : UNUM_NEGATIVE_SUFFIX, suffix);
}

// Brings `platform` in line with the fields and may be run any number of times. `mode` picks the
// symbol (0) or the ISO code (1) for currency. Errors from the arrangements reach `status`; those
// of the property lookups go to `s` and are dropped.
void NumberFormatEngine::ApplySettings(int32_t mode, GlobalizationStatus* status)
{
    UNumberFormat* f = Num(platform);
    GlobalizationStatus s;
    if (kind == kNumberKind) {
        if (setMask & kSetNegativeNumberFormat)
            ApplyArrangement(3, negativeNumberFormat, mode, status);
        if (setMask & kSetDecimalSeparator)
            SetSymbol(f, UNUM_DECIMAL_SEPARATOR_SYMBOL, decimalSeparator);
        if (setMask & kSetGroupingSeparator)
            SetSymbol(f, UNUM_GROUPING_SEPARATOR_SYMBOL, groupingSeparator);
    } else {
        if (setMask & kSetNegativeCurrencyFormat)
            ApplyArrangement(1, negativeCurrencyFormat, mode, status);
        if (setMask & kSetPositiveCurrencyFormat)
            ApplyArrangement(2, positiveCurrencyFormat, mode, status);
        // Format and FormatInt64 compare against this to decide whether the settings must be
        // applied again, so it has to change together with the symbol written next.
        symbolMode = mode;
        SetSymbol(f, UNUM_CURRENCY_SYMBOL, TextProperty(mode == 1 ? kTextCurrencyISOCode : kTextCurrencySymbol, &s));
        if (setMask & kSetCurrencyISOCode) {
            UErrorCode err = U_ZERO_ERROR;
            unum_setTextAttribute(f, UNUM_CURRENCY_CODE, reinterpret_cast<const UChar*>(currencyISOCode.data()), 3, &err);
            // Setting the code can make ICU replace the symbol it holds, so the wanted one is
            // written a second time.
            SetSymbol(f, UNUM_CURRENCY_SYMBOL, TextProperty(mode == 1 ? kTextCurrencyISOCode : kTextCurrencySymbol, &s));
        }
        if (setMask & kSetCurrencyDecimalSeparator)
            SetSymbol(f, UNUM_MONETARY_SEPARATOR_SYMBOL, currencyDecimalSeparator);
        if (setMask & kSetCurrencyGroupingSeparator)
            SetSymbol(f, UNUM_MONETARY_GROUPING_SEPARATOR_SYMBOL, currencyGroupingSeparator);
    }
    // Settings both kinds share.
    unum_setAttribute(f, UNUM_GROUPING_USED, GetIntProperty(kPropUseGrouping, &s));
    if (setMask & kSetNegativeSymbol)
        SetSymbol(f, UNUM_MINUS_SIGN_SYMBOL, negativeSymbol);
    // Read once and used for both limits, so that the minimum cannot exceed the maximum.
    const int32_t fraction = GetIntProperty(kPropFractionalDigits, &s);
    unum_setAttribute(f, UNUM_MAX_FRACTION_DIGITS, fraction);
    unum_setAttribute(f, UNUM_MIN_INTEGER_DIGITS, GetIntProperty(kPropLeadingZero, &s) ? 1 : 0);
    // With 2 fraction digits, 1.5 becomes "1.50" when trailing zeros are on and "1.5" when they
    // are off.
    unum_setAttribute(f, UNUM_MIN_FRACTION_DIGITS, GetIntProperty(kPropTrailingZeros, &s) ? fraction : 0);
    const std::u16string pattern = TextProperty(kTextGroupingPattern, &s);
    // A lone '*' fails this test and leaves the formatter's group sizes as they are.
    if (!pattern.empty() && pattern[0] >= '1' && pattern[0] <= '9') {
        unum_setAttribute(f, UNUM_GROUPING_SIZE, pattern[0] - '0');
        int32_t secondary = kNoSecondaryGrouping;
        // For 1234567 with ',' as separator: "3" keeps the unreachable size and gives "1234,567";
        // "3;*" repeats the 3 and gives "1,234,567"; "3;2;*" gives "12,34,567".
        if (pattern.size() > 2)
            secondary = pattern[2] == '*' ? pattern[0] - '0' : pattern[2] - '0';
        unum_setAttribute(f, UNUM_SECONDARY_GROUPING_SIZE, secondary);
    }
    // Repeated from NewPlatformFormatter because setting a currency code can bring that currency's
    // increment back.
    if (kind == kCurrencyKind)
        unum_setDoubleAttribute(f, UNUM_ROUNDING_INCREMENT, 0);
}

// `isInteger` selects which of the two values is used; the other is ignored. `status` is written
// here on an ICU failure and otherwise left to the copy at the end.
int32_t NumberFormatEngine::FormatRaw(double value, int64_t integer, bool isInteger, char16_t* buffer, int32_t capacity,
                                      GlobalizationStatus* status)
{
    UChar text[512];
    UErrorCode err = U_ZERO_ERROR;
    std::u16string out;
    int32_t n = isInteger ? unum_formatInt64(Num(platform), integer, text, 512, nullptr, &err)
                          : unum_formatDouble(Num(platform), value, text, 512, nullptr, &err);
    // On overflow `n` is the full length, so the second call gets exactly that much room and no
    // terminator; the string's own size carries the length. The error is cleared first because ICU
    // functions return at once when handed a failure.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(size_t(n));
        err = U_ZERO_ERROR;
        n = isInteger ? unum_formatInt64(Num(platform), integer, reinterpret_cast<UChar*>(out.data()), n, nullptr, &err)
                      : unum_formatDouble(Num(platform), value, reinterpret_cast<UChar*>(out.data()), n, nullptr, &err);
    } else if (U_SUCCESS(err)) {
        out.assign(reinterpret_cast<const char16_t*>(text), size_t(n));
    }
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
        *status = kGlobPlatformApiFailed;
        return 0;
    }
    // Digit substitution: the platform's digits become those of the digits type.
    if (setMask & kSetDigitsType) {
        // The digits in the text come from the locale, so its zero is the base to subtract. If it
        // already equals the requested one, the text is left alone.
        const uint32_t zero = PlatformZeroDigit();
        if (uint32_t(digitsType) != zero) {
            std::u16string substituted;
            // Steps by code point because either digit set may lie above U+FFFF, which makes the
            // new text longer or shorter than the old.
            for (size_t i = 0; i < out.size();) {
                int32_t units;
                const uint32_t c = CodePointAt(out.data(), int32_t(out.size()), int32_t(i), &units);
                // With zero '0' and a digits type of 0x0660, "12" becomes U+0661 U+0662.
                if (c >= zero && c <= zero + 9)
                    substituted += DigitText(digitsType + int32_t(c - zero));
                else
                    substituted.append(out, i, size_t(units));
                i += size_t(units);
            }
            out = std::move(substituted);
        }
    }
    return CopyGlobalizationText(out.data(), out.size(), buffer, capacity, status);
}

// `mode` matters to currency engines alone. The settings are applied again just when it differs
// from the last one used, so alternating modes costs a full pass on each call.
int32_t NumberFormatEngine::Format(double value, bool integer, int32_t mode, char16_t* buffer, int32_t capacity,
                                   GlobalizationStatus* status)
{
    *status = 0;
    if (kind == kCurrencyKind && mode != symbolMode) {
        GlobalizationStatus ignored = 0;
        ApplySettings(mode, &ignored);
    }
    // An integer request formats the value's whole part; values out of range stay doubles.
    const bool asInteger = integer && std::isfinite(value) && std::fabs(value) < 9.2e18;
    // The conversion runs only for finite values below 9.2e18 in size, which fit 64 bits, as the
    // limit is about 9.22e18. It cuts toward zero: -2.9 becomes -2. Infinity and NaN take the
    // double path.
    return FormatRaw(value, asInteger ? int64_t(value) : 0, asInteger, buffer, capacity, status);
}

// Uses the currency symbol, not the ISO code, and leaves a currency engine in mode 0. The integer
// goes to ICU as it is, so values above 2^53 keep all their digits; the double passed along is not
// used.
int32_t NumberFormatEngine::FormatInt64(int64_t value, char16_t* buffer, int32_t capacity, GlobalizationStatus* status)
{
    *status = 0;
    if (kind == kCurrencyKind && symbolMode != 0) {
        GlobalizationStatus ignored = 0;
        ApplySettings(0, &ignored);
    }
    return FormatRaw(double(value), value, true, buffer, capacity, status);
}
