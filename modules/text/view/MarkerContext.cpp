/*
 * Sets the short texts beside a paragraph, list markers and ellipses, as single lines of their
 * own. CreateListMarker and CreateEllipsis choose text and style and leave the rest to CreateLine,
 * which takes the text through one glyph store: append, format, shape, fit, place baselines,
 * record. The steps depend on each other in that order, and a failure in one of them ends in null.
 * The finished line draws from its recording, so the store is reset and used again for the next
 * text.
 */
#include "modules/text/view/MarkerContext.h"

#include "modules/text/layout/EastAsianRules.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/LineDrawing.h"
#include "modules/text/layout/LineFitting.h"
#include "modules/text/layout/PipelineStages.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/ParagraphFonts.h"
#include "modules/text/view/ParagraphShaping.h"
#include "modules/text/view/TextStyle.h"

namespace textview {

namespace {

constexpr double kBulletScale = 1.25;
constexpr int32_t kUnboundedLine = 0x1000000;  // 8192 pixels in 21.11
constexpr uint32_t kDecimal = 3, kLowerRoman = 4, kUpperRoman = 5, kLowerAlpha = 6, kUpperAlpha = 7;

// Styles 3 to 7 take the item number; 0 to 2 are bullets, and other values have no marker.
bool IsNumbered(uint32_t style) { return style >= kDecimal && style <= kUpperAlpha; }

// Widens char by char, which is right for the digits, signs and Latin letters passed here but not
// for UTF-8 beyond ASCII.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

void FormatRoman(std::u16string* out, int32_t n, bool upper) {
    static const char* const kHundreds[] = {"", "c", "cc", "ccc", "cd", "d", "dc", "dcc", "dccc", "cm"};
    static const char* const kTens[] = {"", "x", "xx", "xxx", "xl", "l", "lx", "lxx", "lxxx", "xc"};
    static const char* const kUnits[] = {"", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"};
    // Built digit by digit: 1994 is "m", "cm", "xc" and "iv". A negative n would turn into a huge
    // length here; ListMarkerText keeps to 1..3999 by switching to decimal outside it.
    std::string s(size_t(n / 1000), 'm');
    s += kHundreds[n / 100 % 10];
    s += kTens[n / 10 % 10];
    s += kUnits[n % 10];
    for (char& c : s) c = upper ? char(c - 'a' + 'A') : c;
    *out += Ascii(s);
}

std::u16string ListMarkerText(uint32_t markerStyle, int32_t itemNumber) {
    switch (markerStyle) {
        case 0: return u"\u2022";
        case 1: return u"\u25E6";
        case 2: return u"\u25AA";
        default: break;
    }
    if (!IsNumbered(markerStyle)) return u"";
    uint32_t style = markerStyle;
    // Roman numerals and letters have no zero or negative form, so item 0 comes out as "0." in all
    // numbered styles.
    if (itemNumber <= 0) style = kDecimal;
    if ((style == kLowerRoman || style == kUpperRoman) && itemNumber > 3999) style = kDecimal;
    std::u16string text;
    if (style == kDecimal) {
        text = Ascii(std::to_string(itemNumber));
    } else if (style == kLowerRoman || style == kUpperRoman) {
        FormatRoman(&text, itemNumber, style == kUpperRoman);
    } else {
        const char16_t a = style == kUpperAlpha ? u'A' : u'a';
        // Another leading "a" for each 26 items passed, then the letter within the group: 3 gives
        // "c", 28 gives "ab" and 54 gives "aab".
        text.assign(size_t((itemNumber - 1) / 26), a);
        text.push_back(char16_t(a + (itemNumber - 1) % 26));
    }
    return text + u".";
}

MarkerContext::MarkerContext(LayoutSupport* owner, TextViewHost* viewHost) : support(owner), host(viewHost) {
    fontengine::EngineStatus status = 0;
    const fontengine::LocaleLanguageEntry* en = fontengine::FindLocaleEntry("en", 2);
    if (fontengine::SpaceRules* r = fontengine::SpaceRules::Create(&support->allocator, &status, en)) {
        // Stays null when the rules can't be made, and CreateLine then returns null for every
        // text.
        rules = &r->base;
        fontengine::SpaceRules::SetSpacingEntry(r, 1, 1024, 2048, 3072);
        fontengine::SetJustificationMode(rules, 0);
    }
}

MarkerContext::~MarkerContext() {
    fontengine::DestroyGlyphStore(store);
    if (rules != nullptr) fontengine::ReleaseRules(rules);
}

// The result comes from new and passes to the caller. On a failure the store is kept, with
// whatever it holds, and is reset by the next call.
LineBox* MarkerContext::CreateLine(const std::u16string& text, const TextStyle& style, FontLists* lists,
                                   uint32_t kind, double scale, const std::vector<TextShadow>* shadows) {
    // Lines are fitted with the rules; without them nothing can be set.
    if (text.empty() || rules == nullptr) return nullptr;
    // 1.
    const int32_t level = style.direction == 1 ? 1 : 0;
    fontengine::EngineStatus status = 0;
    // The first call makes the store and later ones only empty it, so creating many markers does
    // not allocate a store for each.
    if (store != nullptr) {
        fontengine::ResetGlyphStore(store, level);
    } else {
        store = fontengine::CreateGlyphStore(&support->allocator, &status, level);
        if (store == nullptr) return nullptr;
    }
    fontengine::AppendText(store, text.data(), 0, int32_t(text.size()), fontengine::DecodeUtf16, 0);
    // The store reports a failure through its status, not through the call, so it is checked again
    // after the later steps that work on it.
    if (store->status != 0) return nullptr;
    // 2.
    breakClass = ResolveLocale(style).breakClass;
    const FormatTarget target{support, host, store, lists, breakClass, scale};
    if (FormatRange(target, 0, store->count, style, false, shadows != nullptr ? shadows : &style.shadows) != 0) return nullptr;
    if (ShapeStore(support, host, store, rules) != 0) return nullptr;
    // 3. Tabs stay where they stand.
    ViewTabs tabs = MakeViewTabs(0, 0);
    fontengine::LineFitResult fit{};
    // The width is beyond anything laid out, so the text is not wrapped. The return value becomes
    // the store's new count, and nextStart is where a following line would begin; 0 means that
    // nothing was fitted.
    store->count = fontengine::FitLine(store, 0, store->count, kUnboundedLine, true, true, rules, &tabs.base, nullptr,
                                       nullptr, &fit);
    if (store->status != 0 || fit.nextStart <= 0) return nullptr;
    // 4.
    int32_t metrics[6];
    FontMetricsForRange(store, breakClass, 0, fit.nextStart, metrics);
    // Baselines are placed before recording, since the recording is what gets drawn later.
    fontengine::PlaceBaselines(store, 0, fit.nextStart, metrics);
    if (store->status != 0) return nullptr;
    fontengine::DrawRecording* recording = fontengine::RecordLineRange(store, 0, fit.fittedEnd, fit.nextStart, nullptr);
    if (recording == nullptr) return nullptr;
    // A recording made while the store failed is not used; no line owns it yet, so it is freed
    // here.
    if (store->status != 0) {
        fontengine::FreeDrawRecording(nullptr, recording);
        return nullptr;
    }
    // 5.
    auto* line = new RunLine(support, recording);
    FillLine(line, store, 0, fit, metrics, breakClass, scale);
    // From 21.11 units to pixels: 20480 becomes 10.
    line->lineWidth = fit.width / 2048.0;
    // Makes CollectDecorations return early, so a marker or ellipsis carries no bars of the
    // paragraph.
    line->decorations = nullptr;
    // RecycleLines goes by the kind: anything but a text line is deleted there and not reused.
    line->kind = kind;
    return line;
}

LineBox* MarkerContext::CreateEllipsis(const std::u16string& text, const TextStyle& style, FontLists* lists,
                                       double scale) {
    return CreateLine(text.empty() ? std::u16string(u"...") : text, style, lists, kLineEllipsis, scale);
}

// A bullet beside 16 pixel text is set at 20, a number at 16. A style without marker gives an
// empty text and so null.
LineBox* MarkerContext::CreateListMarker(uint32_t markerStyle, int32_t itemNumber, const TextStyle& style,
                                         FontLists* lists, double scale) {
    // 1. The copy only sizes the marker: its characters keep pointing at the style's own
    // shadows, which outlive the line.
    TextStyle copy;
    TextStyle::Copy(&copy, style);
    // From the size the text is set at: a style without a size of its own still gets a larger bullet.
    if (!IsNumbered(markerStyle)) copy.fontSize = style.FontSize() * kBulletScale;
    // 2, 3.
    const std::u16string text = ListMarkerText(markerStyle, itemNumber);
    // 4.
    if (text.empty()) return nullptr;
    return CreateLine(text, copy, lists, kLineListMarker, scale, &style.shadows);
}

}  // namespace textview
