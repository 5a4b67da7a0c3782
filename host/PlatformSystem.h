#pragma once
// System information every part of the player leans on: the tick count, wall-clock time and the
// time zone, the operating-system version, the user-interface language, CPU time, the
// double-click interval and random bytes. Any thread; one-time values are cached.
#include <cstdint>

// The system's uptime in 1/60-second ticks.
int32_t PlatformGetTicks60();
// Wall-clock milliseconds since 1 January 1970, with the fraction of the current millisecond.
double PlatformGetUnixTimeMs();
// The local time zone's standard offset from GMT at that moment (daylight saving left out).
double PlatformGetStandardTimeOffsetMs(double unixMs);
// 3600000 while the local time zone observes daylight saving time at that moment, else 0.
double PlatformGetDaylightSavingMs(double unixMs);

// The kernel's release numbers (10.0.0 when they cannot be read).
void PlatformGetOSVersion(int32_t* major, int32_t* minor, int32_t* patch);
// major | minor << 16 | patch << 32, 16 bits each.
uint64_t PlatformGetOSVersionPacked();
// Reads the numbers of a release text such as "6.1.0-18-amd64" (missing ones 0, major 10).
void PlatformParseOSVersion(const char* release, int32_t* major, int32_t* minor, int32_t* patch);

// The user's interface language as one of the supported codes, or "xu" (unknown); read once
// from the locale environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
const char* PlatformGetUILanguage();
// The language code of a locale identifier ("en-GB", "zh-Hant-TW", "de_AT.UTF-8", ...).
const char* PlatformLanguageCodeForLocale(const char* locale);
// The locale identifier of a POSIX locale name: "pt_PT.UTF-8@euro" gives "pt-PT", Chinese gains
// its script ("zh_TW" gives "zh-Hant-TW"), and "C" or "POSIX" give "en".
void PlatformCanonicalLocale(const char* posixName, char* out, int32_t outSize);
// One of the 36 supported codes, compared exactly.
bool PlatformIsSupportedLanguage(const char* code);
constexpr int kSupportedLanguageCount = 36;
extern const char* const kSupportedLanguages[kSupportedLanguageCount];

// User and system CPU time of the process divided by the processor count; 0 when unknown.
double PlatformGetProcessCpuSeconds();
// The double-click interval the desktop asks for; 480 when it says nothing. The desktop's
// preference file is the toolkit's settings.ini in the user's configuration folder.
int32_t PlatformGetDoubleClickMs();
// The interval a settings.ini gives in its [Settings] group ("gtk-double-click-time", in
// milliseconds); 480 when the file, the key or a usable positive number is missing.
int32_t PlatformReadDoubleClickMs(const char* settingsFile);
constexpr int32_t kDefaultDoubleClickMs = 480;
// Exactly `length` bytes from the system's random device; false when fewer could be read.
bool PlatformReadRandom(void* buffer, int32_t length);
// The device PlatformReadRandom reads (tests point it elsewhere); null restores the default.
void PlatformSetRandomDevice(const char* path);
