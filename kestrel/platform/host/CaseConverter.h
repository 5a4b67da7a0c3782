#pragma once
// Locale-aware upper and lower casing for the script StringTools (the dotted and dotless i
// of Turkish, the sharp s becoming SS), over ICU's full case mapping for the locale resolved
// for the "collation" service.
#include <cstdint>

#include "kestrel/platform/host/LocaleResolution.h"

struct CaseConverter {
    ServiceLocales locales;

    static CaseConverter* Open(const LocaleRecord* locale, GlobalizationStatus* status);
    static void Close(CaseConverter* converter);
    // The size of the result plus one; a capacity of -1 gives 7; no converter or text, or no
    // buffer with a capacity, gives 6; a buffer that is too small 13.
    static int32_t Convert(const CaseConverter* converter, char16_t* buffer, int32_t capacity, const char16_t* text,
                           int32_t length, bool upper, GlobalizationStatus* status);
    static int32_t ToUpper(const CaseConverter* c, char16_t* buffer, int32_t capacity, const char16_t* text,
                           int32_t length, GlobalizationStatus* status)
    {
        return Convert(c, buffer, capacity, text, length, true, status);
    }
    static int32_t ToLower(const CaseConverter* c, char16_t* buffer, int32_t capacity, const char16_t* text,
                           int32_t length, GlobalizationStatus* status)
    {
        return Convert(c, buffer, capacity, text, length, false, status);
    }
};
