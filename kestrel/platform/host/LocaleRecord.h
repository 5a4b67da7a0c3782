#pragma once
// One locale identifier (en-US, zh_Hant_TW, de-DE@collation=phonebook) split into language,
// script, region, variants and keywords, brought into canonical case and separator form and
// completed with a default script and region. Byte-string logic only; the platform locale
// handle is attached by the resolution code (LocaleResolution.h).
#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/platform/host/GlobalizationStatus.h"

// The platform's locale: the identifier ICU is asked with (underscore form).
struct PlatformLocale {
    std::string icuId;
};

struct LocaleSpan {
    int32_t offset = -1;  // -1 when absent
    uint32_t length = 0;
    bool present() const { return offset >= 0; }
};

// Orientation of a script's characters.
enum LocaleOrientation : int32_t { kLeftToRight = 1, kRightToLeft = 2, kTopToBottom = 4 };

struct LocaleRecord {
    static constexpr size_t kMaxName = 199;  // bytes, NUL not counted

    char name[kMaxName + 1] = {};
    char defaultScript[6] = {};
    char defaultRegion[4] = {};
    LocaleSpan language, script, region, variants, keywords;
    std::shared_ptr<const PlatformLocale> platformLocale;

    // A new parsed record; a null name means "i-default"; a name longer than 199 bytes gives
    // an empty identifier. Null with 14 when memory runs out.
    static LocaleRecord* Create(const char* name, GlobalizationStatus* status);
    // A field-by-field copy sharing the platform locale; null copies to "i-default".
    static LocaleRecord* Copy(const LocaleRecord* record, GlobalizationStatus* status);
    static void Destroy(LocaleRecord* record);

    // Text accessors follow CopyGlobalizationText's convention; a null record gives 6.
    static int32_t GetLanguage(const LocaleRecord* r, char* buffer, int32_t capacity, GlobalizationStatus* status);
    static int32_t GetVariant(const LocaleRecord* r, char* buffer, int32_t capacity, GlobalizationStatus* status);
    // The explicit subtag, else the default one with -127.
    static int32_t GetScript(const LocaleRecord* r, char* buffer, int32_t capacity, GlobalizationStatus* status);
    static int32_t GetRegion(const LocaleRecord* r, char* buffer, int32_t capacity, GlobalizationStatus* status);
    static int32_t GetName(const LocaleRecord* r, char* buffer, int32_t capacity, GlobalizationStatus* status);
    static int32_t CountKeywords(const LocaleRecord* r, GlobalizationStatus* status);
    // The index-th keyword's name (10 when there is none).
    static int32_t GetKeywordName(const LocaleRecord* r, int32_t index, char* buffer, int32_t capacity,
                                  GlobalizationStatus* status);
    // The value of `keyword` (10 when absent, 2 when it has no "=value").
    static int32_t GetKeywordValue(const LocaleRecord* r, const char* keyword, char* buffer, int32_t capacity,
                                   GlobalizationStatus* status);
    // 1, 2 or 4 from the script (explicit or default); always reports success.
    static int32_t GetCharacterOrientation(const LocaleRecord* r, GlobalizationStatus* status);
    static bool IsRightToLeft(const LocaleRecord* r);

    // Convenience reads for the engines (no status).
    std::string Span(const LocaleSpan& s) const;
    std::string ScriptOrDefault() const;
    std::string RegionOrDefault() const;
    // The keyword's value, empty when absent.
    std::string KeywordValue(const char* keyword) const;
    // The text from the '@' before the first keyword to the end; empty without keywords.
    std::string KeywordText() const;

    // Parses `name` in place (run by Create).
    void Parse();
};
