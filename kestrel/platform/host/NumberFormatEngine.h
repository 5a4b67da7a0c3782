#pragma once
// Number and currency formatting for the script NumberFormatter and CurrencyFormatter: the
// values a script set, every other value read from ICU's number formatter for the locale
// resolved for "numberformat", and the scanner that reads numbers back (NumberParsing.cpp).
#include <cstdint>
#include <string>

#include "kestrel/platform/host/LocaleResolution.h"

typedef void* UNumberFormat;

enum NumberFormatKind : int32_t { kNumberKind = 1, kCurrencyKind = 2 };

enum NumberIntProperty : int32_t {
    kPropFractionalDigits = 0,
    kPropUseGrouping = 1,
    kPropDigitsType = 2,
    kPropLeadingZero = 3,
    kPropTrailingZeros = 4,
    kPropNegativeNumberFormat = 5,
    kPropNegativeCurrencyFormat = 6,
    kPropPositiveCurrencyFormat = 7,
};

enum NumberTextProperty : int32_t {
    kTextDecimalSeparator = 0,
    kTextGroupingSeparator = 1,
    kTextNegativeSymbol = 2,
    kTextCurrencySymbol = 7,
    kTextCurrencyDecimalSeparator = 11,
    kTextCurrencyGroupingSeparator = 12,
    kTextGroupingPattern = 17,
    kTextCurrencyISOCode = 20,
};

// Scan modes of ScanNumber.
enum NumberScanMode : int32_t { kScanWhole = 0, kScanSearch = 1, kScanCurrency = 2 };

struct NumberFormatEngine {
    uint32_t valueFlags = 0;  // bit 0 grouping, bit 1 leading zero, bit 2 trailing zeros
    uint32_t setMask = 0;
    int32_t fractionalDigits = -1;
    int32_t digitsType = 0;
    int32_t negativeNumberFormat = -1, negativeCurrencyFormat = -1, positiveCurrencyFormat = -1;
    ServiceLocales locales;
    int32_t kind = kNumberKind;
    UNumberFormat* platform = nullptr;
    int32_t symbolMode = 1;  // 0 symbol, 1 ISO code
    std::u16string decimalSeparator, groupingSeparator, currencyDecimalSeparator, currencyGroupingSeparator,
        currencySymbol, currencyISOCode, negativeSymbol, groupingPattern;

    static NumberFormatEngine* Open(int32_t kind, const LocaleRecord* locale, GlobalizationStatus* status);
    static void Close(NumberFormatEngine* engine);

    void SetIntProperty(int32_t id, int32_t value, GlobalizationStatus* status);
    int32_t GetIntProperty(int32_t id, GlobalizationStatus* status) const;
    void SetTextProperty(int32_t id, const char16_t* text, int32_t length, GlobalizationStatus* status);
    int32_t GetTextProperty(int32_t id, char16_t* buffer, int32_t capacity, GlobalizationStatus* status);
    std::u16string TextProperty(int32_t id, GlobalizationStatus* status);
    // Formats a double, or (`integer`) the value as a 64-bit integer; mode 0 symbol, 1 ISO code.
    int32_t Format(double value, bool integer, int32_t symbolMode, char16_t* buffer, int32_t capacity,
                   GlobalizationStatus* status);
    int32_t FormatInt64(int64_t value, char16_t* buffer, int32_t capacity, GlobalizationStatus* status);

    // Parsing (NumberParsing.cpp).
    double ScanNumber(const char16_t* text, int32_t* start, int32_t* end, int32_t mode, GlobalizationStatus* status);
    double ParseCurrency(const char16_t* text, int32_t length, char16_t* currency, int32_t capacity,
                         GlobalizationStatus* status);
    int32_t MatchNegativeMarker(const char16_t* text, int32_t position, int32_t remaining, int32_t* marker,
                                bool prefix, GlobalizationStatus* status);
    // The platform's zero digit of the actual locale.
    uint32_t PlatformZeroDigit() const;

private:
    UNumberFormat* NewPlatformFormatter() const;
    void ApplySettings(int32_t mode, GlobalizationStatus* status);
    void ApplyArrangement(int32_t arrangementKind, int32_t index, int32_t mode, GlobalizationStatus* status);
    int32_t FormatRaw(double value, int64_t integer, bool isInteger, char16_t* buffer, int32_t capacity,
                      GlobalizationStatus* status);
};
