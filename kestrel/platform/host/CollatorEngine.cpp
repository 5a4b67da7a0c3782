/*
 * Compares two UTF-16 texts by the rules of a locale, with switches for case, diacritics, width
 * and digits. SetOption and ApplyInitialMode only record option bits and derive compareFlags from
 * them; the ICU collator is opened by the first Compare that needs it, and Configure brings it in
 * line with the flags before each use. Ignoring width is not a collator setting here: Compare
 * folds both texts first and compares the folded copies. Close releases the collator together with
 * the engine.
 */
#include "kestrel/platform/host/CollatorEngine.h"

#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <new>
#include <string>

namespace {

bool ValidOption(uint32_t bit)
{
    // Accepts exactly one known bit: 0 and combinations such as 1 | 8 = 9 are refused.
    switch (bit) {
    case kCollatorIgnoreCase:
    case kCollatorIgnoreSymbols:
    case kCollatorIgnoreKanaType:
    case kCollatorIgnoreDiacritics:
    case kCollatorIgnoreCharacterWidth:
    case kCollatorNumericComparison: return true;
    }
    return false;
}

int32_t EffectiveLength(const char16_t* text, int32_t length)
{
    // Null text and negative lengths count as empty, so Compare never reads through them.
    if (!text || length < 0)
        return 0;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] == 0)
            return i;
    }
    return length;
}

bool IsWidthForm(char16_t c)
{
    return (c >= 0xFF00 && c <= 0xFFEF) || c == 0x3000;
}

// A run of width forms as the ordinary forms they stand for: one step of their wide or narrow
// decomposition (not the full compatibility folding, which would also hide differences that
// are not of width), the half-width sound marks as combining marks, composed again so that a
// half-width kana and its mark match the one full-width kana.
std::u16string FoldWidthRun(const char16_t* run, int32_t length)
{
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&err);
    const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
    // Without the normalizers the run is compared unfolded.
    if (U_FAILURE(err))
        return std::u16string(run, size_t(length));
    std::u16string folded;
    for (int32_t i = 0; i < length; ++i) {
        // The width forms all lie in the basic plane, so one UTF-16 unit is one character here.
        const UChar32 c = run[i];
        const int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        UChar one[4];
        UErrorCode oneErr = U_ZERO_ERROR;
        const int32_t n = type == U_DT_WIDE || type == U_DT_NARROW
                              ? unorm2_getRawDecomposition(nfkc, c, one, 4, &oneErr)
                              : -1;
        // The spacing sound marks U+309B and U+309C do not compose with a kana, the combining
        // U+3099 and U+309A do. Half-width KA with its mark, U+FF76 U+FF9E, thus becomes U+30AB
        // U+3099 and is composed below to the single U+30AC.
        if (n == 1 && (one[0] == 0x309B || one[0] == 0x309C))
            folded += char16_t(one[0] == 0x309B ? 0x3099 : 0x309A);
        else if (n > 0 && U_SUCCESS(oneErr))
            folded.append(reinterpret_cast<const char16_t*>(one), size_t(n));
        else
            folded += run[i];
    }
    // Composition may lengthen a text (a few characters are excluded from it).
    std::u16string composed(folded.size() * 3 + 1, u'\0');
    const int32_t n = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(folded.data()), int32_t(folded.size()),
                                       reinterpret_cast<UChar*>(composed.data()), int32_t(composed.size()), &err);
    if (U_FAILURE(err))
        return folded;
    composed.resize(size_t(n));
    return composed;
}

std::u16string NarrowWidth(const char16_t* text, int32_t length)
{
    std::u16string out;
    out.reserve(size_t(length));
    for (int32_t i = 0; i < length;) {
        int32_t end = i;
        while (end < length && IsWidthForm(text[end]))
            ++end;
        // Ordinary characters are copied untouched, so composition is applied to nothing outside
        // the width runs. Either branch advances i by at least one.
        if (end == i) {
            out += text[i++];
            continue;
        }
        out += FoldWidthRun(text + i, end - i);
        i = end;
    }
    return out;
}

} // namespace

CollatorEngine* CollatorEngine::Open(const LocaleRecord* locale, GlobalizationStatus* status)
{
    *status = 0;
    auto* e = new (std::nothrow) CollatorEngine;
    if (!e) {
        *status = kGlobMemoryAllocation;
        return nullptr;
    }
    e->RecomputeFlags();
    if (!ServiceLocales::Open(&e->locales, locale, kCollationService, status)) {
        delete e;
        return nullptr;
    }
    return e;
}

void CollatorEngine::Close(CollatorEngine* engine)
{
    if (!engine)
        return;
    if (engine->collator)
        ucol_close(engine->collator);
    ServiceLocales::Close(&engine->locales);
    delete engine;
}

void CollatorEngine::RecomputeFlags()
{
    // Rebuilt from nothing, so a cleared option loses its flag: options 1 | 8 give 0x20 | 0x1 |
    // 0x80 = 0xA1. The symbol and kana options have no flag.
    compareFlags = kCompareLocalized;
    if (options & kCollatorIgnoreCase)
        compareFlags |= kCompareCaseInsensitive;
    if (options & kCollatorNumericComparison)
        compareFlags |= kCompareNumerically;
    if (options & kCollatorIgnoreDiacritics)
        compareFlags |= kCompareDiacriticInsensitive;
    if (options & kCollatorIgnoreCharacterWidth)
        compareFlags |= kCompareWidthInsensitive;
}

void CollatorEngine::SetOption(uint32_t bit, bool on, GlobalizationStatus* status)
{
    *status = 0;
    if (!ValidOption(bit)) {
        *status = kGlobIllegalArgument;
        return;
    }
    // The bit is stored all the same, so GetOption reports it although the status says
    // kGlobUnsupported.
    if (bit == kCollatorIgnoreSymbols || bit == kCollatorIgnoreKanaType)
        *status = kGlobUnsupported;
    options = on ? (options | bit) : (options & ~bit);
    RecomputeFlags();
}

int32_t CollatorEngine::GetOption(uint32_t bit, GlobalizationStatus* status) const
{
    *status = 0;
    if (!ValidOption(bit)) {
        *status = kGlobIllegalArgument;
        return 0;
    }
    return (options & bit) ? 1 : 0;
}

void CollatorEngine::ApplyInitialMode(int32_t mode, GlobalizationStatus* status)
{
    *status = 0;
    constexpr uint32_t kAll = 63;
    // Matching turns on every option but the numeric one, 63 & ~32 = 31, and sorting clears all
    // six; an unknown mode leaves the options as they were.
    if (mode == kCollatorMatching)
        options = (options & ~kAll) | (kAll & ~kCollatorNumericComparison);
    else if (mode == kCollatorSorting)
        options &= ~kAll;
    else
        *status = kGlobIllegalArgument;
    RecomputeFlags();
}

// Case and diacritic insensitivity become the collator's strength (case stays a level of its
// own when only diacritics are ignored); numeric comparison its numeric ordering.
bool CollatorEngine::Configure(GlobalizationStatus* status)
{
    UErrorCode err = U_ZERO_ERROR;
    // Opened once and kept, since the locale does not change with the options; after a failure it
    // stays null and the next comparison tries again.
    if (!collator) {
        const std::string id = PlatformLocaleId(locales.actual);
        collator = ucol_open(id.c_str(), &err);
        if (U_FAILURE(err) || !collator) {
            collator = nullptr;
            *status = kGlobPlatformApiFailed;
            return false;
        }
    }
    const bool noCase = compareFlags & kCompareCaseInsensitive;
    const bool noDiacritics = compareFlags & kCompareDiacriticInsensitive;
    // Tertiary strength tells accents and case apart, secondary drops case, primary drops both.
    // Ignoring diacritics alone therefore needs the case level added back to primary: a and á are
    // then equal, a and A are not.
    UColAttributeValue strength = UCOL_TERTIARY;
    if (noDiacritics)
        strength = UCOL_PRIMARY;
    else if (noCase)
        strength = UCOL_SECONDARY;
    ucol_setStrength(collator, strength);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, noDiacritics && !noCase ? UCOL_ON : UCOL_OFF, &err);
    ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, (compareFlags & kCompareNumerically) ? UCOL_ON : UCOL_OFF, &err);
    if (U_FAILURE(err)) {
        *status = kGlobPlatformApiFailed;
        return false;
    }
    return true;
}

int32_t CollatorEngine::Compare(const char16_t* a, int32_t lengthA, const char16_t* b, int32_t lengthB,
                                GlobalizationStatus* status)
{
    *status = 0;
    lengthA = EffectiveLength(a, lengthA);
    lengthB = EffectiveLength(b, lengthB);
    // Decided without the collator: an empty text sorts before any other, and two empty ones are
    // equal.
    if (lengthA == 0 || lengthB == 0) {
        if (lengthA == lengthB)
            return 0;
        return lengthA == 0 ? -1 : 1;
    }
    // A failure also returns 0, so only the status tells it from equality.
    if (!Configure(status))
        return 0;
    std::u16string textA, textB;
    const UChar* pa = reinterpret_cast<const UChar*>(a);
    const UChar* pb = reinterpret_cast<const UChar*>(b);
    // ICU ranks width differences with case at the tertiary level, so strength alone cannot ignore
    // width and still respect case. The strings are declared outside this block because pa and pb
    // point into them during the comparison.
    if (compareFlags & kCompareWidthInsensitive) {
        textA = NarrowWidth(a, lengthA);
        textB = NarrowWidth(b, lengthB);
        pa = reinterpret_cast<const UChar*>(textA.data());
        pb = reinterpret_cast<const UChar*>(textB.data());
        // Folding can shorten a text, as when a half-width kana and its mark become one character,
        // so the lengths are taken anew.
        lengthA = int32_t(textA.size());
        lengthB = int32_t(textB.size());
    }
    switch (ucol_strcoll(collator, pa, lengthA, pb, lengthB)) {
    case UCOL_LESS: return -1;
    case UCOL_EQUAL: return 0;
    case UCOL_GREATER: return 1;
    }
    return 0;
}
