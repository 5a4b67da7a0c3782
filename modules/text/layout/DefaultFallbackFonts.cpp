/*
 * Turns a fixed set of family names into constant records and hangs pointers to them on a fallback
 * list by script, range class and locale, so no font is opened until a lookup asks for it. When a
 * lookup reaches a record, the loader built by MakeCachedFontLoader casts the pointer back and
 * asks the font cache for that family. Records are told apart by address and have static storage,
 * so a list may hold them for the whole run but must not free them.
 */
#include "modules/text/layout/DefaultFallbackFonts.h"

#include <string_view>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/engine/SystemFonts.h"
#include "modules/text/engine/UnicodeProperties.h"

namespace fontengine {

namespace defaultfallbacks {

// UTF-16 copies of ASCII family names, built at compile time.
template <size_t N>
struct Utf16Name {
    // One unit per character, without the terminating zero: "DejaVu Sans" has N = 12 and 11 units.
    // The length must therefore travel with the pointer, as it does in Record.
    uint16_t units[N - 1];
    const char* text;
    constexpr Utf16Name(const char (&ascii)[N]) : units{}, text(ascii) {
        for (size_t i = 0; i + 1 < N; ++i) units[i] = static_cast<uint8_t>(ascii[i]);
    }
};

constexpr Utf16Name kSerifName("Liberation Serif");      // the serif text face
constexpr Utf16Name kSansName("DejaVu Sans");            // the interface face, wide coverage
constexpr Utf16Name kArabicName("Noto Sans Arabic");
constexpr Utf16Name kArmenianName("Noto Sans Armenian");
constexpr Utf16Name kGeorgianName("Noto Sans Georgian");
constexpr Utf16Name kHebrewName("Noto Sans Hebrew");
constexpr Utf16Name kSyllabicsName("Noto Sans Canadian Aboriginal");
constexpr Utf16Name kCherokeeName("Noto Sans Cherokee");
constexpr Utf16Name kThaiName("Noto Sans Thai");
constexpr Utf16Name kYiName("Noto Sans Yi");
constexpr Utf16Name kKoreanName("Noto Sans CJK KR");
constexpr Utf16Name kJapaneseName("Noto Serif CJK JP");  // a Mincho face, as the platform's
constexpr Utf16Name kHongKongName("Noto Sans CJK HK");
constexpr Utf16Name kTraditionalName("Noto Sans CJK TC");
constexpr Utf16Name kSimplifiedName("Noto Sans CJK SC");
constexpr Utf16Name kJapaneseSansName("Noto Sans CJK JP");
constexpr Utf16Name kSymbolsName("Noto Sans Symbols");
constexpr Utf16Name kSymbols2Name("Noto Sans Symbols2");

// Takes the name by reference because the record keeps a pointer into its units; a by-value copy
// would be gone when the call returns.
template <size_t N>
constexpr FallbackFontRecord Record(const Utf16Name<N>& name) {
    return FallbackFontRecord{name.units, N - 1, 0};
}

constexpr FallbackFontRecord kSerif = Record(kSerifName);
constexpr FallbackFontRecord kSans = Record(kSansName);
constexpr FallbackFontRecord kArabic = Record(kArabicName);
constexpr FallbackFontRecord kArmenian = Record(kArmenianName);
constexpr FallbackFontRecord kGeorgian = Record(kGeorgianName);
constexpr FallbackFontRecord kHebrew = Record(kHebrewName);
constexpr FallbackFontRecord kSyllabics = Record(kSyllabicsName);
constexpr FallbackFontRecord kCherokee = Record(kCherokeeName);
constexpr FallbackFontRecord kThai = Record(kThaiName);
constexpr FallbackFontRecord kYi = Record(kYiName);
constexpr FallbackFontRecord kKorean = Record(kKoreanName);
constexpr FallbackFontRecord kJapanese = Record(kJapaneseName);
constexpr FallbackFontRecord kHongKong = Record(kHongKongName);
constexpr FallbackFontRecord kTraditional = Record(kTraditionalName);
constexpr FallbackFontRecord kSimplified = Record(kSimplifiedName);
constexpr FallbackFontRecord kJapaneseSans = Record(kJapaneseSansName);
constexpr FallbackFontRecord kSymbols = Record(kSymbolsName);
constexpr FallbackFontRecord kSymbols2 = Record(kSymbols2Name);

// Pairs a record with the ASCII form of its name, which the record itself lacks. A record left out
// of the table below still loads, but FallbackFontName can't name it.
struct NamedRecord {
    const FallbackFontRecord* record;
    const char* text;
};
constexpr NamedRecord kNames[] = {
    {&kSerif, kSerifName.text},       {&kSans, kSansName.text},
    {&kArabic, kArabicName.text},     {&kArmenian, kArmenianName.text},
    {&kGeorgian, kGeorgianName.text}, {&kHebrew, kHebrewName.text},
    {&kSyllabics, kSyllabicsName.text}, {&kCherokee, kCherokeeName.text},
    {&kThai, kThaiName.text},         {&kYi, kYiName.text},
    {&kKorean, kKoreanName.text},     {&kJapanese, kJapaneseName.text},
    {&kHongKong, kHongKongName.text}, {&kTraditional, kTraditionalName.text},
    {&kSimplified, kSimplifiedName.text}, {&kJapaneseSans, kJapaneseSansName.text},
    {&kSymbols, kSymbolsName.text},   {&kSymbols2, kSymbols2Name.text},
};

using Fonts = std::initializer_list<const FallbackFontRecord*>;

// The lists carry untyped, non-const descriptors, so const is cast away here and put back in the
// loader. A release function passed to FallbackFontList::Destroy must neither free nor write these
// records.
void* Descriptor(const FallbackFontRecord* record) { return const_cast<FallbackFontRecord*>(record); }

// Each font goes to the end of the script's default-locale chain, so the order in the braces is
// the order in which they are tried.
void ForScript(FallbackFontList* list, int32_t script, Fonts fonts) {
    for (const FallbackFontRecord* f : fonts) FallbackFontList::AddForScript(list, script, DefaultLocaleEntry(), Descriptor(f));
}

void ForRanges(FallbackFontList* list, std::initializer_list<int32_t> ranges, const LocaleLanguageEntry* locale,
               Fonts fonts) {
    for (int32_t range : ranges) {
        for (const FallbackFontRecord* f : fonts) FallbackFontList::AddForRange(list, range, locale, Descriptor(f));
    }
}

const LocaleLanguageEntry* Locale(std::string_view name) { return FindLocaleEntry(name.data(), name.size()); }

// Range classes of RangeClass, by what they cover.
enum Range : int32_t {
    // The numbers index the list's range table and must agree with the class column behind
    // RangeClass: U+0E01 lies in the row starting at 0x0E00, whose class 20 is kRangeThai. Classes
    // without a name here get no font from this registration.
    kRangeLatin = 0, kRangeGreek = 1, kRangeCyrillic = 2, kRangeArmenian = 3, kRangeGeorgian = 4,
    kRangeHebrew = 5, kRangeArabic = 6, kRangeThai = 20, kRangeHangul = 24, kRangeCherokee = 26,
    kRangeSyllabics = 27, kRangePunctuation = 44, kRangeLetterlike = 45, kRangeArrows = 46,
    kRangeMathematical = 47, kRangeOcr = 48, kRangeBraille = 49, kRangeCjkRadicals = 52,
    kRangeKangxi = 53, kRangeIdeographicDescription = 54, kRangeCjkPunctuation = 55, kRangeKana = 56,
    kRangeBopomofo = 57, kRangeKanbun = 58, kRangeCjkStrokes = 59, kRangeEnclosed = 60,
    kRangeIdeographs = 61, kRangeYijing = 62, kRangeYi = 63, kRangeModifierTones = 65,
    kRangeAegeanNumbers = 75, kRangeDeseret = 83, kRangeShavian = 84, kRangeByzantineMusic = 91,
    kRangeTaiXuanJing = 92, kRangeCountingRods = 93, kRangeSupplementaryIdeographs = 96,
};

}  // namespace defaultfallbacks
using namespace defaultfallbacks;

// Call order matters only among fonts of one list and one locale, since a lookup matches the
// locale entry and then goes on to its parent. Duplicates stay: a Greek letter in the default
// locale is offered serif and sans from the script list, then serif, sans and the Japanese sans
// face from the range list.
void RegisterDefaultFallbackFonts(FallbackFontList* list) {
    if (list == nullptr) return;
    // Script lists, all for the default locale.
    ForScript(list, kScriptArabic, {&kArabic});
    ForScript(list, kScriptArmenian, {&kArmenian});
    ForScript(list, kScriptCanadianAboriginal, {&kSyllabics});
    ForScript(list, kScriptCherokee, {&kCherokee});
    ForScript(list, kScriptCyrillic, {&kSerif, &kSans});
    ForScript(list, kScriptGeorgian, {&kGeorgian});
    ForScript(list, kScriptGreek, {&kSerif, &kSans});
    ForScript(list, kScriptHangul, {&kKorean, &kJapaneseSans});
    ForScript(list, kScriptHebrew, {&kHebrew, &kSans});
    ForScript(list, kScriptLatin, {&kSerif, &kSans});
    ForScript(list, kScriptThai, {&kThai, &kSans});
    ForScript(list, kScriptYi, {&kYi});

    // Range lists of the default locale.
    const LocaleLanguageEntry* root = DefaultLocaleEntry();
    ForRanges(list, {kRangeLatin}, root, {&kSerif, &kSans});
    ForRanges(list, {kRangeGreek}, root, {&kSerif, &kSans, &kJapaneseSans});
    ForRanges(list, {kRangeCyrillic}, root, {&kSerif, &kSans});
    ForRanges(list, {kRangeArabic}, root, {&kArabic});
    ForRanges(list, {kRangeArmenian}, root, {&kArmenian});
    ForRanges(list, {kRangeHebrew}, root, {&kHebrew});
    ForRanges(list, {kRangeGeorgian}, root, {&kGeorgian});
    ForRanges(list, {kRangeHangul}, root, {&kKorean, &kJapaneseSans});
    ForRanges(list, {kRangeCherokee}, root, {&kCherokee});
    ForRanges(list, {kRangeYi}, root, {&kYi});
    ForRanges(list, {kRangeSyllabics}, root, {&kSyllabics});
    ForRanges(list, {kRangeThai}, root, {&kSans, &kThai});
    ForRanges(list, {kRangeKangxi}, root, {&kJapanese});
    ForRanges(list, {kRangeKanbun}, root, {&kJapanese});
    ForRanges(list, {kRangeArrows}, root, {&kSans, &kSymbols2});
    // The punctuation, letterlike and mathematical ranges come up again in the loop below, which
    // appends to the same default-locale chains, so the symbols face stays ahead of the serif face
    // there.
    ForRanges(list,
              {kRangePunctuation, kRangeLetterlike, kRangeMathematical, kRangeOcr, kRangeBraille, kRangeCjkRadicals,
               kRangeYijing, kRangeModifierTones, kRangeAegeanNumbers, kRangeDeseret, kRangeShavian,
               kRangeByzantineMusic, kRangeTaiXuanJing, kRangeCountingRods},
              root, {&kSymbols2});
    ForRanges(list, {kRangeIdeographicDescription, kRangeCjkStrokes}, root, {&kJapaneseSans});

    // East Asian ranges: the Chinese and Japanese locales first, then the default locale.
    for (int32_t range : {kRangePunctuation, kRangeLetterlike, kRangeArrows, kRangeMathematical, kRangeEnclosed,
                          kRangeKana, kRangeCjkPunctuation, kRangeIdeographs, kRangeSupplementaryIdeographs,
                          kRangeBopomofo}) {
        // Each of these locales gets one face of its own, which a range lookup in that locale
        // offers first. The default-locale fonts follow when the walk through parent locales gets
        // that far.
        ForRanges(list, {range}, Locale("zh_HK"), {&kHongKong});
        ForRanges(list, {range}, Locale("zh_TW"), {&kTraditional});
        ForRanges(list, {range}, Locale("zh_CN"), {&kSimplified});
        ForRanges(list, {range}, Locale("ja"), {&kJapanese});
        // These go after the fonts the range was given above: an arrow tries sans, the symbols
        // face, serif, then the Japanese face and the rest.
        ForRanges(list, {range}, root,
                  {&kSerif, &kJapanese, &kKorean, &kTraditional, &kSimplified, &kJapaneseSans, &kSans});
    }
}

// The loader comes back by value while a list keeps only a pointer to its base, so the caller must
// store it where it neither moves nor dies before the list's last lookup.
CachedFontLoader MakeCachedFontLoader(FontCache* cache) {
    CachedFontLoader loader{};
    loader.cache = cache;
    // Load receives only the base pointer; base is the first member of CachedFontLoader, so the
    // cast below reaches the cache. A member put in front of it would break that.
    loader.base.Load = [](FontLoader* self, FontEngineAllocator*, EngineStatus* status, void* descriptor,
                          void*) -> void* {
        auto* record = static_cast<const FallbackFontRecord*>(descriptor);
        if (record == nullptr) return nullptr;
        FontRequest request{record->name, record->nameLength, 0, 0};
        return GetSystemFontFace(status, reinterpret_cast<CachedFontLoader*>(self)->cache, &request);
    };
    return loader;
}

// Searches by address, so a copy of a record, like null, matches nothing and falls to the last
// return.
const char* FallbackFontName(const FallbackFontRecord* record) {
    for (const NamedRecord& n : kNames) {
        if (n.record == record) return n.text;
    }
    return "";
}

}  // namespace fontengine
