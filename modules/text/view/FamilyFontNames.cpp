/*
 * Maps a generic family number to at most two font names, with the Japanese face first or second
 * according to the locale.
 */
#include "modules/text/view/FamilyFontNames.h"

#include <string_view>

namespace textview {

namespace {

constexpr std::u16string_view kTimes = u"Times New Roman";
constexpr std::u16string_view kMincho = u"ヒラギノ明朝 Pro W3";
constexpr std::u16string_view kGeneva = u"Geneva";
constexpr std::u16string_view kGothic = u"ヒラギノ角ゴ Pro W3";
constexpr std::u16string_view kComic = u"Comic Sans MS";
constexpr std::u16string_view kImpact = u"Impact";
constexpr std::u16string_view kCourier = u"Courier New";

// Points into the text without copying it; the names here are literals, so the pointers stay valid
// for the whole run.
FontName Name(std::u16string_view text) { return FontName{text.data(), uint32_t(text.size())}; }

FamilyFontNames Pair(std::u16string_view first, std::u16string_view second) {
    return FamilyFontNames{2, {Name(first), Name(second)}};
}

// The second slot is null, so callers read only the first count entries.
FamilyFontNames One(std::u16string_view name) { return FamilyFontNames{1, {Name(name), FontName{nullptr, 0}}}; }

}  // namespace

FamilyFontNames FontNamesForFamily(int32_t family, const char16_t* locale, uint32_t localeLength) {
    // Only the first two units count, in lower case: "ja-JP" matches, while a null or one-unit
    // locale does not.
    const bool japanese = locale != nullptr && localeLength >= 2 && locale[0] == u'j' && locale[1] == u'a';
    switch (family) {
        case 0: return japanese ? Pair(kMincho, kTimes) : Pair(kTimes, kMincho);
        case 1: return japanese ? Pair(kGothic, kGeneva) : Pair(kGeneva, kGothic);
        case 2: return One(kComic);
        case 3: return One(kImpact);
        case 4: return One(kCourier);
        default: return FamilyFontNames{0, {FontName{nullptr, 0}, FontName{nullptr, 0}}};
    }
}

}  // namespace textview
