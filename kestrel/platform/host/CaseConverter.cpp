/*
 * Upper-cases or lower-cases UTF-16 text with ICU, under the rules of the locale a converter
 * resolved when it was opened. Open hands back a heap object that the caller must give to Close;
 * Convert only reads it, and builds the whole result in a temporary string before copying it out.
 * Open and Convert both clear the status first and report failure through it.
 */
#include "kestrel/platform/host/CaseConverter.h"

#include <unicode/ustring.h>

#include <new>
#include <string>

CaseConverter* CaseConverter::Open(const LocaleRecord* locale, GlobalizationStatus* status)
{
    *status = 0;
    auto* c = new (std::nothrow) CaseConverter;
    if (!c) {
        *status = kGlobMemoryAllocation;
        return nullptr;
    }
    if (!ServiceLocales::Open(&c->locales, locale, kCollationService, status)) {
        delete c;
        return nullptr;
    }
    return c;
}

void CaseConverter::Close(CaseConverter* converter)
{
    if (!converter)
        return;
    ServiceLocales::Close(&converter->locales);
    delete converter;
}

int32_t CaseConverter::Convert(const CaseConverter* converter, char16_t* buffer, int32_t capacity, const char16_t* text,
                               int32_t length, bool upper, GlobalizationStatus* status)
{
    *status = 0;
    // Tested ahead of the general check below, where capacity < 0 would turn -1 into
    // kGlobIllegalArgument.
    if (capacity == -1) {
        *status = kGlobNumberOverflow;
        return 0;
    }
    if (!converter || !text || (!buffer && capacity != 0) || capacity < 0 || length < 0) {
        *status = kGlobIllegalArgument;
        return 0;
    }
    int32_t n = 0;
    // A NUL within the given length ends the text: a, b, NUL, c with length 4 gives n = 2.
    while (n < length && text[n] != 0)
        ++n;
    if (n == 0)
        return CopyGlobalizationText<char16_t>(u"", 0, buffer, capacity, status);
    // The platform locale is absent in the user-default case: mapping without locale rules.
    const std::string id = PlatformLocaleId(converter->locales.actual);
    const UChar* src = reinterpret_cast<const UChar*>(text);
    UErrorCode err = U_ZERO_ERROR;
    auto map = [&](UChar* dst, int32_t cap) {
        err = U_ZERO_ERROR;
        return upper ? u_strToUpper(dst, cap, src, n, id.c_str(), &err) : u_strToLower(dst, cap, src, n, id.c_str(), &err);
    };
    // Sizing pass: with no room ICU answers U_BUFFER_OVERFLOW_ERROR and the length it needs, which
    // can differ from n (one sharp s upper-cased needs 2).
    const int32_t needed = map(nullptr, 0);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        *status = kGlobPlatformApiFailed;
        return 0;
    }
    std::u16string out(size_t(needed), u'\0');
    // The exact fit leaves no room for a NUL, which ICU reports as a warning and not as a failure.
    map(reinterpret_cast<UChar*>(out.data()), needed);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
        *status = kGlobPlatformApiFailed;
        return 0;
    }
    return CopyGlobalizationText(out.data(), out.size(), buffer, capacity, status);
}
