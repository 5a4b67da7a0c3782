/*
 * Maps a locale name to a row of a constant table that holds its OpenType language system tag and
 * its casing and direction flags. FindLocaleEntry cuts the name into language and region, and
 * LookupLocaleEntry picks the row. ParentLocaleEntry steps from a regional row to its language and
 * then to row 0, the default, where the chain ends. The rows returned are static, so callers never
 * free them and may compare them by address. Matching is case-sensitive throughout.
 */
#include "modules/text/engine/LocaleLanguages.h"

#include <cstring>

#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

namespace {

// Sorted by language, then region; regional entries follow their language's entry.
const LocaleLanguageEntry kEntries[kLocaleEntryCount] = {
    {"", "", 0, FontTag("dflt")},
    {"af", "", 0, FontTag("AFK ")},
    {"am", "", 0, FontTag("AMH ")},
    {"ar", "", kLocaleRightToLeft, FontTag("ARA ")},
    {"arn", "", 0, FontTag("MAP ")},
    {"as", "", 0, FontTag("ASM ")},
    {"az", "", kLocaleTurkicCasing, FontTag("AZE ")},
    {"ba", "", 0, FontTag("BSH ")},
    {"be", "", 0, FontTag("BEL ")},
    {"bg", "", 0, FontTag("BGR ")},
    {"bin", "", 0, FontTag("EDO ")},
    {"bn", "", 0, FontTag("BEN ")},
    {"bo", "", 0, FontTag("TIB ")},
    {"br", "", 0, FontTag("BRE ")},
    {"bs", "", 0, FontTag("BOS ")},
    {"ca", "", 0, FontTag("CAT ")},
    {"chr", "", 0, FontTag("CHR ")},
    {"co", "", 0, FontTag("COS ")},
    {"cs", "", 0, FontTag("CSY ")},
    {"cy", "", 0, FontTag("WEL ")},
    {"da", "", 0, FontTag("DAN ")},
    {"de", "", 0, FontTag("DEU ")},
    {"dsb", "", 0, FontTag("SOR ")},
    {"dv", "", kLocaleRightToLeft, FontTag("DHV ")},
    {"dz", "", 0, FontTag("DZN ")},
    {"el", "", 0, FontTag("ELL ")},
    {"en", "", 0, FontTag("ENG ")},
    {"es", "", 0, FontTag("ESP ")},
    {"et", "", 0, FontTag("ETI ")},
    {"eu", "", 0, FontTag("EUQ ")},
    {"fa", "", 0, FontTag("FAR ")},
    {"fi", "", 0, FontTag("FIN ")},
    {"fil", "", 0, FontTag("PIL ")},
    {"fo", "", 0, FontTag("FOS ")},
    {"fr", "", 0, FontTag("FRA ")},
    {"fy", "", 0, FontTag("FRI ")},
    {"ga", "", 0, FontTag("GAE ")},
    {"gd", "", 0, FontTag("GAE ")},
    {"gl", "", 0, FontTag("GAL ")},
    {"gn", "", 0, FontTag("GUA ")},
    {"gu", "", 0, FontTag("GUJ ")},
    {"ha", "", 0, FontTag("HAU ")},
    {"haw", "", 0, FontTag("HAW ")},
    {"he", "", kLocaleRightToLeft, FontTag("IWR ")},
    {"hi", "", 0, FontTag("HIN ")},
    {"hr", "", 0, FontTag("HRV ")},
    {"hsb", "", 0, FontTag("SOR ")},
    {"hu", "", 0, FontTag("HUN ")},
    {"hy", "", 0, FontTag("HYE ")},
    {"id", "", 0, FontTag("IND ")},
    {"ig", "", 0, FontTag("IBO ")},
    {"ii", "", 0, FontTag("MYI ")},
    {"is", "", 0, FontTag("ISL ")},
    {"it", "", 0, FontTag("ITA ")},
    {"iu", "", 0, FontTag("INU ")},
    {"iw", "", kLocaleRightToLeft, FontTag("IWR ")},
    {"ja", "", 0, FontTag("JAN ")},
    {"ji", "", 0, FontTag("JII ")},
    {"ka", "", 0, FontTag("KAT ")},
    {"kk", "", 0, FontTag("KAZ ")},
    {"kl", "", 0, FontTag("GRN ")},
    {"km", "", 0, FontTag("KHM ")},
    {"kn", "", 0, FontTag("KAN ")},
    {"ko", "", 0, FontTag("KOR ")},
    {"kok", "", 0, FontTag("KOK ")},
    {"kr", "", 0, FontTag("KNR ")},
    {"ks", "", 0, FontTag("KSH ")},
    {"ky", "", 0, FontTag("KIR ")},
    {"la", "", 0, FontTag("LAT ")},
    {"lb", "", 0, FontTag("LTZ ")},
    {"lo", "", 0, FontTag("LAO ")},
    {"lt", "", 0, FontTag("LTH ")},
    {"lv", "", 0, FontTag("LVI ")},
    {"mg", "", 0, FontTag("MLG ")},
    {"mi", "", 0, FontTag("MRI ")},
    {"mk", "", 0, FontTag("MKD ")},
    {"ml", "", 0, FontTag("MAL ")},
    {"mn", "", 0, FontTag("MNG ")},
    {"mni", "", 0, FontTag("MNI ")},
    {"mo", "", 0, FontTag("MOL ")},
    {"mr", "", 0, FontTag("MAR ")},
    {"ms", "", 0, FontTag("MLY ")},
    {"mt", "", 0, FontTag("MTS ")},
    {"my", "", 0, FontTag("BRM ")},
    {"ne", "", 0, FontTag("NEP ")},
    {"nl", "", 0, FontTag("NLD ")},
    {"no", "", 0, FontTag("NOR ")},
    {"nso", "", 0, FontTag("SOT ")},
    {"oc", "", 0, FontTag("OCI ")},
    {"om", "", 0, FontTag("ORO ")},
    {"or", "", 0, FontTag("ORI ")},
    {"pa", "", 0, FontTag("PAN ")},
    {"pap", "", 0, FontTag("PAP ")},
    {"pl", "", 0, FontTag("PLK ")},
    {"ps", "", 0, FontTag("PAS ")},
    {"pt", "", 0, FontTag("PTG ")},
    {"qu", "", 0, FontTag("QUB ")},
    {"rm", "", 0, FontTag("RMS ")},
    {"ro", "", 0, FontTag("ROM ")},
    {"ru", "", 0, FontTag("RUS ")},
    {"rw", "", 0, FontTag("KIN ")},
    {"sa", "", 0, FontTag("SAN ")},
    {"sah", "", 0, FontTag("YAK ")},
    {"sd", "", 0, FontTag("SND ")},
    {"se", "", 0, FontTag("NSM ")},
    {"si", "", 0, FontTag("SNH ")},
    {"sk", "", 0, FontTag("SKY ")},
    {"sl", "", 0, FontTag("SLV ")},
    {"sma", "", 0, FontTag("SSM ")},
    {"smj", "", 0, FontTag("LSM ")},
    {"smn", "", 0, FontTag("ISM ")},
    {"sms", "", 0, FontTag("SKS ")},
    {"so", "", 0, FontTag("SML ")},
    {"sq", "", 0, FontTag("SQI ")},
    {"sr", "", 0, FontTag("SRB ")},
    {"st", "", 0, FontTag("SXT ")},
    {"sv", "", 0, FontTag("SVE ")},
    {"sw", "", 0, FontTag("SWK ")},
    {"syr", "", kLocaleRightToLeft, FontTag("SYR ")},
    {"ta", "", 0, FontTag("TAM ")},
    {"te", "", 0, FontTag("TEL ")},
    {"tg", "", 0, FontTag("TAJ ")},
    {"th", "", 0, FontTag("THA ")},
    {"ti", "", 0, FontTag("TGY ")},
    {"tk", "", 0, FontTag("TKM ")},
    {"tn", "", 0, FontTag("TNA ")},
    {"tr", "", kLocaleTurkicCasing, FontTag("TRK ")},
    {"ts", "", 0, FontTag("TSG ")},
    {"tt", "", 0, FontTag("TAT ")},
    {"ug", "", 0, FontTag("UYG ")},
    {"uk", "", 0, FontTag("UKR ")},
    {"ur", "", kLocaleRightToLeft, FontTag("URD ")},
    {"uz", "", 0, FontTag("UZB ")},
    {"ve", "", 0, FontTag("VEN ")},
    {"vi", "", 0, FontTag("VIT ")},
    {"wo", "", 0, FontTag("WLF ")},
    {"xh", "", 0, FontTag("XHS ")},
    {"yo", "", 0, FontTag("YBA ")},
    {"zh", "", 0, FontTag("ZHS ")},
    {"zh", "CN", 0, FontTag("ZHS ")},
    {"zh", "HK", 0, FontTag("ZHS ")},
    {"zh", "MO", 0, FontTag("ZHS ")},
    {"zh", "TW", 0, FontTag("ZHT ")},
    {"zu", "", 0, FontTag("ZUL ")},
};

// Both forms are accepted, so zh-TW and zh_TW split alike.
bool IsSeparator(char c) { return c == '-' || c == '_'; }

// The end of the subtag starting at i: the next separator, NUL or length.
size_t SubtagEnd(const char* name, size_t i, size_t length) {
    while (i < length && name[i] != 0 && !IsSeparator(name[i])) ++i;
    return i;
}

}  // namespace

// Stops at the maximum when no NUL turns up, so a field that fills its whole array is measured
// without reading past it.
size_t BoundedLength(const char* text, size_t maximum) {
    if (text == nullptr) return 0;
    size_t n = 0;
    while (n < maximum && text[n] != 0) ++n;
    return n;
}

// Only rightLength characters are compared, so a longer left text with the same beginning counts
// as equal: fil against fi with length 2 gives 0. Callers that need a full match compare the
// lengths first.
int BoundedCompare(const char* left, size_t leftMaximum, const char* right, size_t rightLength) {
    if (leftMaximum < rightLength) return -1;
    return std::strncmp(left, right, rightLength);
}

// Returns -1 for a null pointer, even when the length is 0, and -2 when the destination is too
// small; in both cases nothing is written. No terminator is added, and the two blocks must not
// overlap.
int CheckedCopy(void* destination, size_t capacity, const void* source, size_t length) {
    if (destination == nullptr || source == nullptr) return -1;
    if (capacity < length) return -2;
    std::memcpy(destination, source, length);
    return 0;
}

const LocaleLanguageEntry* DefaultLocaleEntry() { return &kEntries[0]; }

// Scans the table backwards, so a language's regional rows are tried before its plain row, which
// takes whatever region is left. For zh with HK the scan passes TW and MO and stops at HK; for zh
// with SG it passes all four regional rows and stops at plain zh. This depends on the table's
// order: a regional row placed before its language's row would never be reached.
const LocaleLanguageEntry* LookupLocaleEntry(const char* language, size_t languageLength, const char* region,
                                             size_t regionLength) {
    // A null region must count as empty whatever length came with it, or the comparison below
    // would read through the null pointer.
    if (region == nullptr) regionLength = 0;
    // The index is signed so that the loop can end by going below row 0.
    for (int i = kLocaleEntryCount - 1; i >= 0; --i) {
        const LocaleLanguageEntry& e = kEntries[i];
        size_t own = BoundedLength(e.language, sizeof e.language);
        // The lengths are compared first because the text comparison covers only the beginning:
        // asked for fi, the row fil would otherwise match. When both lengths are 0 the language
        // pointer is not read.
        if (own != languageLength || (own != 0 && BoundedCompare(e.language, own, language, languageLength) != 0))
            continue;
        size_t ownRegion = BoundedLength(e.region, sizeof e.region);
        if (ownRegion == 0) return &e;
        if (regionLength != 0 && ownRegion == regionLength &&
            BoundedCompare(e.region, ownRegion, region, regionLength) == 0)
            return &e;
    }
    // An unknown language gets the default row, so the result is never null.
    return &kEntries[0];
}

// The name need not end in NUL, since length bounds each read. For zh-Hant-TW the language ends at
// 2, the four-letter subtag ends at 7, and TW at 8 becomes the region. For zh-TW the second subtag
// is not four letters long, so it is measured again as the region.
const LocaleLanguageEntry* FindLocaleEntry(const char* name, size_t length) {
    if (name == nullptr) return &kEntries[0];
    size_t languageEnd = SubtagEnd(name, 0, length);
    size_t at = languageEnd;
    const char* region = nullptr;
    size_t regionLength = 0;
    if (at < length && IsSeparator(name[at])) {
        size_t next = SubtagEnd(name, at + 1, length);
        // A four-letter subtag is a script; the region, if any, follows it.
        if (next - (at + 1) == 4) at = next;
        if (at < length && IsSeparator(name[at])) {
            size_t end = SubtagEnd(name, at + 1, length);
            size_t n = end - (at + 1);
            // Subtags of another length are ignored, and the language alone then decides the row.
            if (n == 2 || n == 3) {
                region = name + at + 1;
                regionLength = n;
            }
        }
    }
    return LookupLocaleEntry(name, languageEnd, region, regionLength);
}

// Gives null for the default row as well as for null, so a loop that follows parents ends: from zh
// with TW it goes to plain zh, then to row 0, then to null.
const LocaleLanguageEntry* ParentLocaleEntry(const LocaleLanguageEntry* entry) {
    if (entry == nullptr || entry == &kEntries[0]) return nullptr;
    size_t regionLength = BoundedLength(entry->region, sizeof entry->region);
    if (regionLength == 0) return &kEntries[0];
    // Passing no region rules out the regional rows, so the search settles on the plain language
    // row.
    return LookupLocaleEntry(entry->language, BoundedLength(entry->language, sizeof entry->language), nullptr, 0);
}

// Null gives the default tag, so the result of ParentLocaleEntry can be passed in without a check.
uint32_t LanguageSystemTag(const LocaleLanguageEntry* entry) {
    return entry == nullptr ? FontTag("dflt") : entry->tag;
}

int LocaleUsesTurkicCasing(const LocaleLanguageEntry* entry) {
    return entry != nullptr && (entry->flags & kLocaleTurkicCasing) != 0 ? 1 : 0;
}

bool LocaleIsRightToLeft(const LocaleLanguageEntry* entry) {
    return entry != nullptr && (entry->flags & kLocaleRightToLeft) != 0;
}

// Hands back the caller's own pointer, null included. Nothing is allocated, so the result lives
// only as long as the argument and must not be freed separately.
const char* NormalizeLocaleName(const char* name) { return name; }

}  // namespace fontengine
