#pragma once
// Locale names to OpenType language systems: which language system tag selects a font's
// language-specific features, whether the language runs right to left and whether it uses the
// Turkic casing rules. A regional entry (only Chinese has them) falls back to its language,
// the language to the default entry "dflt".
#include <cstddef>
#include <cstdint>

namespace fontengine {

struct LocaleLanguageEntry {
    char language[4];  // lower case, NUL-padded; empty in the default entry
    char region[3];    // NUL-padded; empty except for Chinese
    uint8_t flags;     // kLocaleRightToLeft, kLocaleTurkicCasing
    uint32_t tag;      // first letter in the most significant byte
};

constexpr uint8_t kLocaleRightToLeft = 1;
constexpr uint8_t kLocaleTurkicCasing = 2;
constexpr int kLocaleEntryCount = 144;

// The bytes before the first NUL, at most maximum; 0 for null.
size_t BoundedLength(const char* text, size_t maximum);
// -1 when leftMaximum < rightLength, else strncmp of the first rightLength bytes.
int BoundedCompare(const char* left, size_t leftMaximum, const char* right, size_t rightLength);
// -1 when either pointer is null, -2 when capacity < length; otherwise copies length bytes and
// answers 0.
int CheckedCopy(void* destination, size_t capacity, const void* source, size_t length);

// The entry of a locale name such as "en", "zh-TW" or "sr_Latn_RS"; never null.
const LocaleLanguageEntry* FindLocaleEntry(const char* name, size_t length);
const LocaleLanguageEntry* LookupLocaleEntry(const char* language, size_t languageLength, const char* region,
                                             size_t regionLength);
// Regional entry -> its language's entry (or the default); language entry -> the default;
// the default or null -> null.
const LocaleLanguageEntry* ParentLocaleEntry(const LocaleLanguageEntry* entry);
uint32_t LanguageSystemTag(const LocaleLanguageEntry* entry);
int LocaleUsesTurkicCasing(const LocaleLanguageEntry* entry);
bool LocaleIsRightToLeft(const LocaleLanguageEntry* entry);
const char* NormalizeLocaleName(const char* name);
const LocaleLanguageEntry* DefaultLocaleEntry();

}  // namespace fontengine
