/*
 * Reads character and paragraph formats into a record of optional attributes and writes such a
 * record back into a field's text or its caret formats. Reading goes through the two merge
 * methods, which clear the bit of an attribute once two values disagree; writing goes through the
 * two To... methods, which skip attributes whose bit is clear. The record counts sizes, margins
 * and spacing in pixels while the formats count in twips, so values are divided by 20 going in and
 * multiplied by 20 coming out.
 */
#include "kestrel/text/field/TextFormatRecord.h"

#include <algorithm>
#include <cmath>

#include "core/TextEncoding.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/FieldInternal.h"

using fieldinternal::Utf8ToUnits;

namespace {

// A UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair takes four for two units), so
// the buffer cannot run short. The extra byte keeps it non-empty for an empty string, and a
// negative result becomes an empty string.
std::string FormatRecordUtf8(const std::u16string& s) {
    std::vector<char> out(s.size() * 3 + 1);
    const int32_t n =
        UTF16ToUTF8N(reinterpret_cast<const uint16_t*>(s.data()), int32_t(s.size()), out.data(), int32_t(out.size()));
    return std::string(out.data(), size_t(std::max(n, 0)));
}


// Pixels to twips, held to what the formats store.
int32_t FormatRecordTwips(int64_t pixels) { return int32_t(std::clamp<int64_t>(pixels * 20, INT32_MIN, INT32_MAX)); }

// Where a field's link window is cut, as the HTML reader cuts it.
constexpr size_t kMaxTargetBytes = 31;
// The largest run height the formats keep (twips), as the HTML reader keeps it.
constexpr int64_t kMaxRunHeight = 0x7FFF * 20;

}  // namespace

void TextFormatRecord::SetFont(const std::u16string& name) {
    size_t n = 0;
    while (n < name.size() && n < kMaxFontName) {
        const char16_t c = name[n];
        if (c == u'"' || c == u'<' || c == u'>' || c == u'\\' || c == 127 || c < 32) break;
        ++n;
    }
    // A name that begins with a stopping character is stored empty with its bit still set, so
    // applying the record then writes an empty font name.
    font = name.substr(0, n);
    flags |= kFont;
}

void TextFormatRecord::SetTabStops(const int32_t* stops, int32_t count) {
    // A negative count is taken as zero. The bit is set even for an empty list, so applying it
    // clears a paragraph's stops.
    tabStops.assign(stops, stops + std::max(count, 0));
    flags |= kTabStops;
}

namespace {

// Each attribute is unseen (no bit), shared (bit in flags) or mixed (bit in mixed_). Bold values
// true, false, true go shared, mixed, mixed.
template <class T>
void MergeFormatValue(TextFormatRecord& r, uint32_t& mixed, uint32_t bit, T& stored, const T& value) {
    // A mixed attribute has no bit in flags, just like an unseen one. Without this test, sizes 12,
    // 14, 12 would end as a shared 12.
    if (mixed & bit) return;
    if (!r.Has(bit)) {
        stored = value;
        r.Set(bit, true);
    } else if (!(stored == value)) {
        // The first value stays in the field, so readers must ask Has before using it.
        r.Set(bit, false);
        mixed |= bit;
    }
}

}  // namespace

void TextFormatRecord::MergeRun(const CharFormat& run) {
    MergeFormatValue(*this, mixed_, kFont, font, Utf8ToUnits(run.font));
    MergeFormatValue(*this, mixed_, kUrl, url, Utf8ToUnits(run.url));
    MergeFormatValue(*this, mixed_, kTarget, target, Utf8ToUnits(run.target));
    const bool b = run.style & CharFormat::kBold, i = run.style & CharFormat::kItalic,
               u = run.style & CharFormat::kUnderline, k = run.style & CharFormat::kKerning;
    MergeFormatValue(*this, mixed_, kBold, bold, b);
    MergeFormatValue(*this, mixed_, kItalic, italic, i);
    MergeFormatValue(*this, mixed_, kUnderline, underline, u);
    MergeFormatValue(*this, mixed_, kKerning, kerning, k);
    MergeFormatValue(*this, mixed_, kLetterSpacing, letterSpacing, run.letterSpacing / 20.0);
    // Negative sizes are in twips and others are divided by 10: -240 gives 12 and 240 gives 24.
    // The wider type lets INT32_MIN be negated. Comparison happens after this division, so runs of
    // -240 and -250 both count as 12 and do not differ.
    const int32_t pixels = run.size >= 0 ? run.size / 10 : int32_t(-int64_t(run.size) / 20);
    MergeFormatValue(*this, mixed_, kSize, size, pixels);
    MergeFormatValue(*this, mixed_, kColor, color, run.color & 0xFFFFFFu);
}

void TextFormatRecord::MergeParagraph(const ParaFormat& para) {
    MergeFormatValue(*this, mixed_, kAlign, align, para.align);
    MergeFormatValue(*this, mixed_, kBullet, bullet, para.bullet);
    MergeFormatValue(*this, mixed_, kTabStops, tabStops, para.tabStops);
    // Whole pixels, cut toward zero: 30 twips reads as 1 and -30 as -1.
    MergeFormatValue(*this, mixed_, kLeftMargin, leftMargin, para.leftMargin / 20);
    MergeFormatValue(*this, mixed_, kRightMargin, rightMargin, para.rightMargin / 20);
    MergeFormatValue(*this, mixed_, kIndent, indent, para.indent / 20);
    MergeFormatValue(*this, mixed_, kLeading, leading, para.leading / 20);
    MergeFormatValue(*this, mixed_, kBlockIndent, blockIndent, para.blockIndent / 20);
}

TextFormatRecord TextFormatRecord::FromRange(const EditText& field, int32_t begin, int32_t end) {
    TextFormatRecord r;
    begin = std::clamp(begin, 0, field.TextLength());
    end = std::clamp(end, 0, field.TextLength());
    if (begin >= end) return r;
    // Neighbours with the same format index are merged once. Merging a format again would change
    // nothing, so this only saves work.
    int32_t lastRun = -1, lastPara = -1;
    field.VisitChars(begin, end, [&](const EditChar& c) {
        if (c.charFormat != lastRun && c.charFormat < field.CharFormatCount())
            r.MergeRun(field.CharFormatAt(c.charFormat));
        if (c.paraFormat != lastPara && c.paraFormat < field.ParaFormatCount())
            r.MergeParagraph(field.ParaFormatAt(c.paraFormat));
        lastRun = c.charFormat;
        lastPara = c.paraFormat;
    });
    return r;
}

TextFormatRecord TextFormatRecord::FromNewTextFormat(const EditText& field) {
    TextFormatRecord r;
    r.MergeRun(field.caretCharFormat);
    r.MergeParagraph(field.caretParaFormat);
    // Each attribute was merged once into a fresh record, so none can be mixed.
    r.flags = kRunBits | kParagraphBits;
    return r;
}

void TextFormatRecord::ToRunFormat(CharFormat* run, bool largeSizes) const {
    if (Has(kFont)) run->SetFont(FormatRecordUtf8(font));
    if (Has(kSize)) {
        // Widened so that a huge script size cannot overflow. 128 pixels make 2560, which drops to
        // 2540 when large sizes are not allowed; zero and negative sizes end as 20, one pixel.
        int64_t h = int64_t(size) * 20;
        // Older content has text of at most 127 pixels.
        if (!largeSizes && h >= 2537 && h != 2540) h = 2540;
        if (h <= 16) h = 20;
        // Stored negative so that MergeRun reads it back as twips: 12 pixels become -240 and
        // return as 12.
        run->size = -int32_t(std::min(h, kMaxRunHeight));
    }
    const struct {
        uint32_t bit;
        bool on;
        uint32_t style;
    } styles[] = {{kBold, bold, CharFormat::kBold},
                  {kItalic, italic, CharFormat::kItalic},
                  {kUnderline, underline, CharFormat::kUnderline},
                  {kKerning, kerning, CharFormat::kKerning}};
    for (const auto& s : styles) {
        if (Has(s.bit)) run->style = s.on ? run->style | s.style : run->style & ~s.style;
    }
    // NaN and infinities become 0, and the clamp keeps the product within 32 bits. 0.33 pixels
    // make 6.6, stored as 7 twips.
    if (Has(kLetterSpacing))
        run->letterSpacing =
            std::isfinite(letterSpacing) ? int32_t(std::nearbyint(std::clamp(letterSpacing, -1e6, 1e6) * 20)) : 0;
    // The top byte ends as 0xFF whatever the script stored there.
    if (Has(kColor)) run->color = color | 0xFF000000u;
    if (Has(kUrl)) run->url = FormatRecordUtf8(url);
    if (Has(kTarget)) {
        run->target = FormatRecordUtf8(target);
        if (run->target.size() > kMaxTargetBytes) run->target.resize(kMaxTargetBytes);
    }
}

void TextFormatRecord::ToParagraphFormat(ParaFormat* para) const {
    if (Has(kAlign)) para->align = align;
    if (Has(kBullet)) para->bullet = bullet;
    if (Has(kTabStops)) para->tabStops = tabStops;
    const struct {
        uint32_t bit;
        int32_t value;
        int32_t ParaFormat::*field;
    } margins[] = {{kLeftMargin, leftMargin, &ParaFormat::leftMargin},
                   {kRightMargin, rightMargin, &ParaFormat::rightMargin},
                   {kIndent, indent, &ParaFormat::indent},
                   {kLeading, leading, &ParaFormat::leading},
                   {kBlockIndent, blockIndent, &ParaFormat::blockIndent}};
    for (const auto& m : margins) {
        if (Has(m.bit)) para->*m.field = FormatRecordTwips(m.value);
    }
}

bool TextFormatRecord::ApplyToRange(EditText& field, int32_t begin, int32_t end) const {
    const int32_t length = field.TextLength();
    begin = std::clamp(begin, 0, length);
    end = std::clamp(end, 0, length);
    if (begin >= end) return false;
    // Paragraph attributes hold for whole paragraphs: from the start of the first one the
    // range touches through the break that ends the last.
    const int32_t first = field.ParagraphStart(begin);
    // The end is exclusive, so the last character inside the range is asked for; the end itself
    // may already belong to the next paragraph.
    const int32_t last = field.ParagraphEnd(end - 1);
    const int32_t paraBegin = first < 0 ? begin : first;
    // Adding one takes in the break. A last paragraph without a break reports the text length,
    // which the minimum keeps in bounds. In "ab\rcd" the range 1..2 formats paragraph text 0..3.
    const int32_t paraEnd = last < 0 ? end : std::min(last + 1, length);
    const bool largeSizes = field.LargeSizesAllowed();
    // A function stays empty when the record has no attribute of its kind. Both lambdas point at
    // this record, so they must not be kept beyond it.
    std::function<void(CharFormat*)> run;
    std::function<void(ParaFormat*)> para;
    if (flags & kRunBits) run = [this, largeSizes](CharFormat* f) { ToRunFormat(f, largeSizes); };
    if (flags & kParagraphBits) para = [this](ParaFormat* p) { ToParagraphFormat(p); };
    field.Reformat(begin, end, run, paraBegin, paraEnd, para);
    return true;
}

void TextFormatRecord::ApplyToNewTextFormat(EditText& field) const {
    // The caret formats are edited in place, so absent attributes keep the field's values.
    ToRunFormat(&field.caretCharFormat, field.LargeSizesAllowed());
    ToParagraphFormat(&field.caretParaFormat);
    field.formatDirty = true;
    field.NewTextFormatChanged();
}
