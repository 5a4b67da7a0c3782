// Fuzz target of the locale services a movie feeds with its own text: locale names, date
// patterns, numbers and amounts to parse, texts to compare and to convert. The input is a mode
// byte, a setting byte, the locale name up to a zero byte, then UTF-16 text (two bytes a unit).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "kestrel/platform/host/CaseConverter.h"
#include "kestrel/platform/host/CollatorEngine.h"
#include "kestrel/platform/host/DateFormatEngine.h"
#include "kestrel/platform/host/LocaleRecord.h"
#include "kestrel/platform/host/NumberFormatEngine.h"

namespace {

// kModes is the number of modes, not one of them; it is the divisor that brings the first byte
// into range, so a new mode belongs before it.
enum Mode : uint8_t { kLocaleName, kResolve, kDatePattern, kNumberText, kCurrencyText, kCompare, kCaseChange, kModes };

// Every part of a record, asked with buffers of several sizes (none, too small, enough).
void ReadRecord(const LocaleRecord* r, uint8_t setting)
{
    // One status runs through the calls without being reset, so later calls also meet whatever an
    // earlier one left there.
    GlobalizationStatus status = 0;
    char buffer[LocaleRecord::kMaxName + 1];
    // An odd setting gives the whole buffer, an even one 0, 2, 4 or 6: setting 12 gives 4, 13 the
    // full size.
    const int32_t capacity = setting % 2 ? int32_t(sizeof buffer) : int32_t(setting % 8);
    LocaleRecord::GetName(r, buffer, capacity, &status);
    LocaleRecord::GetLanguage(r, buffer, capacity, &status);
    LocaleRecord::GetScript(r, buffer, capacity, &status);
    LocaleRecord::GetRegion(r, buffer, capacity, &status);
    LocaleRecord::GetVariant(r, buffer, capacity, &status);
    const int32_t keywords = LocaleRecord::CountKeywords(r, &status);
    // Goes one index past the last keyword on purpose of the <= test, and stops after 16 however
    // many are counted.
    for (int32_t k = 0; k <= keywords && k < 16; ++k) {
        char name[LocaleRecord::kMaxName + 1];
        // Leaves a valid empty string for the value lookup if the name call writes nothing.
        name[0] = 0;
        LocaleRecord::GetKeywordName(r, k, name, int32_t(sizeof name), &status);
        LocaleRecord::GetKeywordValue(r, name, buffer, capacity, &status);
    }
    LocaleRecord::GetCharacterOrientation(r, &status);
    LocaleRecord::IsRightToLeft(r);
}

// Both style arguments come from the one setting byte: 13 gives 3 and 2. The pattern is the
// input's text as it stands, and it is read back before dates are formatted with it.
void FormatDates(const LocaleRecord* locale, uint8_t setting, const std::u16string& pattern)
{
    GlobalizationStatus status = 0;
    DateFormatEngine* e = DateFormatEngine::Open(setting % 5, (setting / 5) % 5, locale, &status);
    if (!e) return;
    e->SetPattern(pattern.data(), int32_t(pattern.size()), &status);
    char16_t buffer[DateFormatEngine::kPatternUnits];
    e->GetPattern(buffer, int32_t(std::size(buffer)), &status);
    DateTimeFields fields;
    // Settings 0 to 255 spread the years from 1600 to 2365 in steps of 3.
    fields.year = 1600 + setting * 3;
    fields.utc = setting % 2;
    char16_t out[512];
    e->Format(fields, out, int32_t(std::size(out)), &status);
    // The same date again with room for 0 to 3 units, to exercise the handling of a short buffer.
    e->Format(fields, out, int32_t(setting % 4), &status);
    // The index runs from 0 to 13, beyond seven weekdays and twelve months, so lists are also
    // asked for names they do not have.
    for (int32_t list = kMonthNames; list <= kVeryShortStandaloneWeekdayNames; ++list)
        e->GetName(list, setting % 14, out, int32_t(std::size(out)), &status);
    DateFormatEngine::Close(e);
}

// Splits the text: the first half may become the grouping pattern, the rest is the number to read.
// The properties are set before scanning so that parsing runs under them.
void ParseNumbers(const LocaleRecord* locale, uint8_t setting, const std::u16string& text, bool currency)
{
    GlobalizationStatus status = 0;
    NumberFormatEngine* e = NumberFormatEngine::Open(currency ? kCurrencyKind : kNumberKind, locale, &status);
    if (!e) return;
    // Settings a script may give before it parses: arrangements, digits, grouping.
    e->SetIntProperty(currency ? kPropNegativeCurrencyFormat : kPropNegativeNumberFormat, setting % 20, &status);
    // Gives 0, 0x660 or 0xCC0, depending on the remainder.
    e->SetIntProperty(kPropDigitsType, (setting % 3) * 0x660, &status);
    e->SetIntProperty(kPropFractionalDigits, setting % 24, &status);
    const size_t half = text.size() / 2;
    if (setting & 0x80) e->SetTextProperty(kTextGroupingPattern, text.data(), int32_t(half), &status);
    const char16_t* rest = text.data() + half;
    const int32_t length = int32_t(text.size() - half);
    std::u16string scanned(rest, size_t(length));
    // Passed by address, starting as the whole span, so the call can change both ends.
    int32_t start = 0, end = length;
    e->ScanNumber(scanned.c_str(), &start, &end, currency ? kScanCurrency : (setting & 1 ? kScanSearch : kScanWhole),
                  &status);
    if (currency) {
        char16_t code[8];
        e->ParseCurrency(rest, length, code, int32_t(std::size(code)), &status);
    }
    char16_t out[512];
    // The value depends on the text's length: 4 units give -6 when bit 1 of the setting is set and
    // 4e300 when it is not, a number of 301 digits before the decimal point.
    e->Format(double(length) * (setting & 2 ? -1.5 : 1e300), setting & 4, setting & 8 ? 1 : 0, out,
              int32_t(std::size(out)), &status);
    NumberFormatEngine::Close(e);
}

void Compare(const LocaleRecord* locale, uint8_t setting, const std::u16string& text)
{
    GlobalizationStatus status = 0;
    CollatorEngine* e = CollatorEngine::Open(locale, &status);
    if (!e) return;
    e->ApplyInitialMode(setting & 0x40 ? kCollatorMatching : kCollatorSorting, &status);
    // Walks the options one bit at a time and switches each on or off by the same bit of the
    // setting, so the option values must stay consecutive powers of two.
    for (uint32_t bit = kCollatorIgnoreCase; bit <= kCollatorNumericComparison; bit <<= 1)
        e->SetOption(bit, setting & bit, &status);
    const size_t half = text.size() / 2;
    e->Compare(text.data(), int32_t(half), text.data() + half, int32_t(text.size() - half), &status);
    // The same text with a length of -1 and with its real length. data() ends in a zero unit, so a
    // search for the end stops there, or earlier if the text contains a zero.
    e->Compare(text.data(), -1, text.data(), int32_t(text.size()), &status);
    CollatorEngine::Close(e);
}

void ChangeCase(const LocaleRecord* locale, uint8_t setting, const std::u16string& text)
{
    GlobalizationStatus status = 0;
    CaseConverter* c = CaseConverter::Open(locale, &status);
    if (!c) return;
    // Changing case can lengthen text, up to three units for one in Unicode's full mappings; the
    // extra 4 keep the buffer from being empty for empty text.
    std::u16string out(text.size() * 3 + 4, u'\0');
    // An odd setting offers the full buffer, an even one 0 to 4 units, and both conversions get
    // the same limit.
    const int32_t capacity = setting & 1 ? int32_t(out.size()) : int32_t(setting % 5);
    CaseConverter::ToUpper(c, out.data(), capacity, text.data(), int32_t(text.size()), &status);
    CaseConverter::ToLower(c, out.data(), capacity, text.data(), int32_t(text.size()), &status);
    CaseConverter::Close(c);
}

} // namespace

// Decodes the input, creates the locale and runs one mode. The helpers borrow the locale and close
// their own engines; the locale is destroyed here after the switch, so a mode must break and not
// return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // A first byte of 9 gives mode 2, the date pattern.
    const uint8_t mode = data[0] % kModes, setting = data[1];
    size_t at = 2;
    std::string name;
    while (at < size && data[at] != 0) name.push_back(char(data[at++]));
    // Steps over the zero byte. If the name ran to the end of the input, this goes one past the
    // size and the loop below does not run.
    ++at;
    std::u16string text;
    // Low byte first: 0x41 0x00 is 'A'. An odd byte at the end is dropped, and surrogates may come
    // unpaired.
    for (; at + 1 < size; at += 2) text.push_back(char16_t(data[at] | (data[at + 1] << 8)));

    GlobalizationStatus status = 0;
    // Bit 0x20 of the setting passes a null name in place of the one read.
    LocaleRecord* locale = LocaleRecord::Create(setting & 0x20 ? nullptr : name.c_str(), &status);
    switch (mode) {
        case kLocaleName: {
            ReadRecord(locale, setting);
            LocaleRecord* copy = LocaleRecord::Copy(locale, &status);
            // The shifted setting usually picks another capacity: 2 reads the original with room
            // for 2, the copy with the full buffer.
            ReadRecord(copy, setting >> 1);
            LocaleRecord::Destroy(copy);
            break;
        }
        case kResolve: {
            static const char* const kServices[] = {"collation", "calendar", "numberformat", "currency"};
            LocaleRecord* resolved = ResolveServiceLocale(locale, kServices[setting % 4], &status);
            ReadRecord(resolved, setting);
            LocaleRecord::Destroy(resolved);
            break;
        }
        case kDatePattern: FormatDates(locale, setting, text); break;
        case kNumberText: ParseNumbers(locale, setting, text, false); break;
        case kCurrencyText: ParseNumbers(locale, setting, text, true); break;
        case kCompare: Compare(locale, setting, text); break;
        case kCaseChange: ChangeCase(locale, setting, text); break;
        default: break;
    }
    LocaleRecord::Destroy(locale);
    return 0;
}
