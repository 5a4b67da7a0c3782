#pragma once
// Locale-sensitive string comparison for the script Collator: six option bits over ICU's
// collator for the locale resolved for the "collation" service.
#include <cstdint>

#include "kestrel/platform/host/LocaleResolution.h"

struct UCollator;

enum CollatorOption : uint32_t {
    kCollatorIgnoreCase = 1,
    kCollatorIgnoreSymbols = 2,      // remembered, no effect on this platform
    kCollatorIgnoreKanaType = 4,     // remembered, no effect on this platform
    kCollatorIgnoreDiacritics = 8,
    kCollatorIgnoreCharacterWidth = 16,
    kCollatorNumericComparison = 32,
};

enum CollatorMode : int32_t { kCollatorSorting = 0, kCollatorMatching = 1 };

// The comparison flags the options stand for.
enum CollatorCompareFlag : uint32_t {
    kCompareCaseInsensitive = 0x1,
    kCompareLocalized = 0x20,
    kCompareNumerically = 0x40,
    kCompareDiacriticInsensitive = 0x80,
    kCompareWidthInsensitive = 0x100,
};

struct CollatorEngine {
    uint32_t options = 0;
    uint32_t compareFlags = kCompareLocalized;
    ServiceLocales locales;
    UCollator* collator = nullptr;  // made on first comparison, reconfigured on change

    static CollatorEngine* Open(const LocaleRecord* locale, GlobalizationStatus* status);
    static void Close(CollatorEngine* engine);
    void SetOption(uint32_t bit, bool on, GlobalizationStatus* status);
    int32_t GetOption(uint32_t bit, GlobalizationStatus* status) const;
    void ApplyInitialMode(int32_t mode, GlobalizationStatus* status);
    // -1, 0 or 1; each text ends at its first NUL within its length.
    int32_t Compare(const char16_t* a, int32_t lengthA, const char16_t* b, int32_t lengthB,
                    GlobalizationStatus* status);
    bool Equals(const char16_t* a, int32_t lengthA, const char16_t* b, int32_t lengthB, GlobalizationStatus* status)
    {
        return Compare(a, lengthA, b, lengthB, status) == 0;
    }

private:
    void RecomputeFlags();
    bool Configure(GlobalizationStatus* status);
};
