#pragma once
// Date and time formatting for the script DateTimeFormatter: date and time styles or a custom
// pattern (validated here), month and weekday names and the first weekday, over ICU's date
// formatter and Gregorian calendar for the locale resolved for "calendar". Every query builds
// and releases its own platform formatter; formatting keeps one until the settings change.
#include <cstdint>
#include <string>

#include "kestrel/platform/host/LocaleResolution.h"

typedef void* UDateFormat;

// Engine style codes.
enum DateStyleCode : int32_t { kStyleCustom = 0, kStyleLong = 1, kStyleShort = 2, kStyleNone = 3, kStyleMedium = 4 };

// Name lists.
enum DateNameList : int32_t {
    kMonthNames = 1,
    kStandaloneMonthNames = 2,
    kShortMonthNames = 3,
    kWeekdayNames = 4,
    kShortWeekdayNames = 5,
    kVeryShortStandaloneWeekdayNames = 6,
};

struct DateTimeFields {
    int32_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool utc = false;
};

struct DateFormatEngine {
    static constexpr int32_t kPatternUnits = 256;  // NUL included

    ServiceLocales locales;
    int32_t dateStyle = kStyleLong, timeStyle = kStyleLong;
    std::u16string pattern, platformPattern;

    static DateFormatEngine* Open(int32_t dateStyle, int32_t timeStyle, const LocaleRecord* locale,
                                  GlobalizationStatus* status);
    static void Close(DateFormatEngine* engine);
    void SetStyles(int32_t dateStyle, int32_t timeStyle, GlobalizationStatus* status);
    // 1 the date style, 2 the time style, 0 the first weekday (Sunday 0).
    int32_t GetStyle(int32_t which, GlobalizationStatus* status) const;
    void SetPattern(const char16_t* text, int32_t length, GlobalizationStatus* status);
    int32_t GetPattern(char16_t* buffer, int32_t capacity, GlobalizationStatus* status) const;
    int32_t Format(const DateTimeFields& fields, char16_t* buffer, int32_t capacity, GlobalizationStatus* status) const;
    int32_t CountNames(int32_t list, GlobalizationStatus* status) const;
    int32_t GetName(int32_t list, int32_t index, char16_t* buffer, int32_t capacity, GlobalizationStatus* status) const;

    // A platform formatter for the styles or the pattern, in `zone` (UTF-16, null: default).
    UDateFormat* CreatePlatformFormatter(const char16_t* zone, GlobalizationStatus* status) const;

private:
    // Formatting keeps its formatter and calendar, local [0] and UTC [1], until the styles or
    // the pattern change: making them is most of the cost of one date.
    void DropFormatters() const;
    mutable UDateFormat* formatters_[2] = {nullptr, nullptr};
    mutable void* calendars_[2] = {nullptr, nullptr};
};
