#pragma once
// Which of the platform's locales serves a requested one: the process-wide list of available
// locales (from ICU), the match score, the requested/actual pair each locale service keeps, the
// per-service enumeration and the ordering of available names by preferred ones.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/platform/host/LocaleRecord.h"

// Services, passed as the score's keyword.
inline constexpr const char* kCollationService = "collation";
inline constexpr const char* kCalendarService = "calendar";
inline constexpr const char* kNumberFormatService = "numberformat";

// Score thresholds: same language and script; region differs at or below; near-exact above.
inline constexpr uint32_t kScoreAcceptable = 0xBFFF;
inline constexpr uint32_t kScoreRegionDiffers = 0xE3FF;
inline constexpr uint32_t kScoreNearExact = 0xFDFF;

struct AvailableLocales {
    // Built once from ICU's available locales; each record carries its platform locale.
    static void EnsureLoaded();
    static void Release();
    static size_t Count();
    static const LocaleRecord* At(size_t index);
};

struct ServiceLocales {
    LocaleRecord* actual = nullptr;
    LocaleRecord* requested = nullptr;

    // `requested` may be null (then "i-default"); false on failure, with both left empty.
    static bool Open(ServiceLocales* pair, const LocaleRecord* requested, const char* service,
                     GlobalizationStatus* status);
    static void Close(ServiceLocales* pair);
    // A new copy: which 0 or 1 the actual record, 2 the requested one; other values give 6.
    static LocaleRecord* Get(const ServiceLocales* pair, int32_t which, GlobalizationStatus* status);
};

uint32_t LocaleMatchScore(const LocaleRecord* requested, const LocaleRecord* candidate, const char* keyword);
uint32_t ScoreLocaleNames(const char* requested, const char* candidate, const char* keyword);
// The user's current locale as a record; for collation without a platform locale.
LocaleRecord* UserDefaultLocale(const char* service);
LocaleRecord* ResolveServiceLocale(const LocaleRecord* requested, const char* service, GlobalizationStatus* status);

struct AvailableLocaleEnumerator {
    std::string service;
    int32_t index = -1;
    const LocaleRecord* current = nullptr;

    static AvailableLocaleEnumerator* Open(const char* service, GlobalizationStatus* status);
    // True while a further locale resolves to itself for the service; at the end 10 and false.
    bool Next(GlobalizationStatus* status);
    LocaleRecord* Current(GlobalizationStatus* status) const;
    static void Close(AvailableLocaleEnumerator* e);
};

// Reorders `available` in place, best matches of `wanted` first; the number of matches.
int32_t OrderPreferredLocales(const std::vector<std::string>& wanted, std::vector<std::string>* available,
                              const char* keyword, GlobalizationStatus* status);

// The ICU identifier of a record's platform locale, or "" (ICU's root) without one.
std::string PlatformLocaleId(const LocaleRecord* record);
