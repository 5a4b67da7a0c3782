// A field's formatted text written back as the HTML its reader takes, in upper-case tags, so
// that reading the output gives the same characters and formats again. Old movies (before
// version 6) get neither TEXTFORMAT nor LI, and the version decides how FONT elements close.
#include <string>
#include <utility>
#include <vector>

#include "core/TextEncoding.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/FieldInternal.h"

using fieldinternal::Utf8ToUnits;

namespace {

// Bounds the stack of remembered FONT elements, and with it the backward search ChangeFormat makes
// through that stack.
constexpr size_t kMaxOpenFonts = 256;

void Append(std::u16string* out, const char* ascii)
{
    // The step through uint8_t keeps a byte above 127 from being sign-extended into a wrong 16-bit
    // unit.
    while (*ascii)
        out->push_back(char16_t(uint8_t(*ascii++)));
}


void AppendInt(std::u16string* out, int64_t v)
{
    Append(out, std::to_string(v).c_str());
}

void AppendAttribute(std::u16string* out, const char* name, const std::u16string& value)
{
    out->push_back(u' ');
    Append(out, name);
    Append(out, "=\"");
    out->append(value);
    out->push_back(u'"');
}

std::u16string IntText(int64_t v)
{
    std::u16string s;
    AppendInt(&s, v);
    return s;
}

// Twips as whole points, truncated toward zero.
std::u16string Points(int32_t twips) { return IntText(twips / 20); }

// Letter spacing (twips) in points as the shortest decimal form: 30 gives 1.5, -10 gives -0.5.
std::u16string SpacingText(int32_t twips)
{
    // A twip is a twentieth of a point, so five hundredths: 25 twips give 125, written 1.25. The
    // 64-bit product can't overflow.
    const int64_t hundredths = int64_t(twips) * 5;
    std::u16string s;
    // The sign is written apart from the digits because the whole part may be zero: -10 twips give
    // -50 hundredths, and -50 / 100 alone would lose the minus.
    if (hundredths < 0)
        s.push_back(u'-');
    const int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    AppendInt(&s, magnitude / 100);
    int64_t fraction = magnitude % 100;
    if (fraction) {
        s.push_back(u'.');
        s.push_back(char16_t(u'0' + fraction / 10));
        // A second digit of zero is dropped, but a first one stays: 150 hundredths give 1.5, while
        // 105 give 1.05.
        if (fraction % 10)
            s.push_back(char16_t(u'0' + fraction % 10));
    }
    return s;
}

// Writes the low 24 bits as six digits, highest first, with leading zeros kept: 0x00FF0A gives
// #00FF0A. Bits above them are ignored.
std::u16string HexColor(uint32_t color)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::u16string s = u"#";
    for (int shift = 20; shift >= 0; shift -= 4)
        s.push_back(char16_t(kDigits[(color >> shift) & 0xF]));
    return s;
}

// Folds only the letters A to Z; other bytes must match exactly. ChangeFormat uses it so that font
// names differing only in case don't count as a change of face.
bool SameNameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Alignment and bullet are left out on purpose: they are written by the P or LI tag, so they alone
// call for no TEXTFORMAT.
bool PlainParagraph(const ParaFormat& p)
{
    return p.leftMargin == 0 && p.rightMargin == 0 && p.indent == 0 && p.leading == 0 && p.blockIndent == 0 &&
           p.tabStops.empty();
}

class HtmlWriter {
public:
    // `besideImages`: by paragraph format, whether a line of that format makes room for a
    // floating image.
    HtmlWriter(const EditText& field, int32_t version, std::vector<bool> besideImages)
        : field_(field), version_(version), besideImages_(std::move(besideImages))
    {
    }

    void Character(const EditChar& c, const EditChar* next, bool* skipNext)
    {
        // A paragraph opens only when a character arrives for it, so text that ends in a break
        // gets no empty paragraph after it. This comes before the format change because FONT
        // belongs inside P or LI.
        if (!paragraphOpen_)
            OpenParagraph(field_.ParaFormatAt(c.paraFormat), c.paraFormat < besideImages_.size() && besideImages_[c.paraFormat]);
        if (current_ != int32_t(c.charFormat))
            ChangeFormat(c.charFormat);
        // The break itself is not written; it closes the paragraph. Its format was applied just
        // above, so a paragraph holding nothing but a break still carries its FONT.
        if (c.code == 13 || c.code == 10) {
            // Must run before current_ is reset, since it looks up there which tags to close.
            // TEXTFORMAT stays open until the next paragraph or Finish.
            CloseInline();
            CloseAllFonts();
            Append(&out_, listItem_ ? "</LI>" : "</P>");
            current_ = -1;
            paragraphOpen_ = false;
            return;
        }
        // The space an image stands on is written as the image's own tag, once for each image:
        // read back, the tag makes the space again.
        if (const std::u16string& image = field_.CharFormatAt(c.charFormat).imageTag; !image.empty()) {
            out_.append(image);
            return;
        }
        switch (c.code) {
        case '&': Append(&out_, "&amp;"); return;
        case '"': Append(&out_, "&quot;"); return;
        case '\'': Append(&out_, "&apos;"); return;
        case '<': Append(&out_, "&lt;"); return;
        case '>': Append(&out_, "&gt;"); return;
        default: break;
        }
        const bool high = c.code >= 0xD800 && c.code < 0xDC00;
        // From version 6 a surrogate pair is written in one go and the caller told to skip its
        // second half, so no tag can fall between the halves even if their formats differ. A high
        // half without its partner becomes U+FFFD.
        if (version_ >= 6 && high) {
            if (next && next->code >= 0xDC00 && next->code < 0xE000) {
                out_.push_back(char16_t(c.code));
                out_.push_back(char16_t(next->code));
                *skipNext = true;
            } else {
                out_.push_back(u'\uFFFD');
            }
            return;
        }
        out_.push_back(char16_t(c.code));
    }

    std::u16string Finish()
    {
        CloseInline();
        CloseAllFonts();
        if (paragraphOpen_)
            Append(&out_, listItem_ ? "</LI>" : "</P>");
        if (textFormatOpen_)
            Append(&out_, "</TEXTFORMAT>");
        return std::move(out_);
    }

private:
    void OpenParagraph(const ParaFormat& p, bool besideImage)
    {
        listItem_ = false;
        if (version_ >= 6) {
            if (textFormatOpen_) {
                Append(&out_, "</TEXTFORMAT>");
                textFormatOpen_ = false;
            }
            // The room a format's lines make for a floating image is part of the format: with
            // nothing else set it still opens a TEXTFORMAT element, without attributes.
            if (!PlainParagraph(p) || besideImage) {
                Append(&out_, "<TEXTFORMAT");
                // Measures of zero are left out, but the test is on twips: 10 twips is written as
                // "0", and 50 as "2".
                const std::pair<const char*, int32_t> measures[] = {{"LEFTMARGIN", p.leftMargin},
                                                                    {"RIGHTMARGIN", p.rightMargin},
                                                                    {"INDENT", p.indent},
                                                                    {"LEADING", p.leading},
                                                                    {"BLOCKINDENT", p.blockIndent}};
                for (const auto& [name, twips] : measures)
                    if (twips != 0)
                        AppendAttribute(&out_, name, Points(twips));
                if (!p.tabStops.empty()) {
                    std::u16string stops;
                    for (size_t i = 0; i < p.tabStops.size(); ++i) {
                        if (i)
                            stops.push_back(u',');
                        // Tab stops are written as stored, without the division by 20 that the
                        // measures above go through.
                        AppendInt(&stops, p.tabStops[i]);
                    }
                    AppendAttribute(&out_, "TABSTOPS", stops);
                }
                out_.push_back(u'>');
                textFormatOpen_ = true;
            }
        }
        // A list item carries no ALIGN. Before version 6 a bulleted paragraph is written as a
        // plain P.
        if (version_ >= 6 && p.bullet) {
            Append(&out_, "<LI>");
            listItem_ = true;
        } else {
            static const char* const kAligns[] = {"LEFT", "RIGHT", "CENTER", "JUSTIFY"};
            Append(&out_, "<P ALIGN=\"");
            // An alignment outside the table leaves the attribute's value empty instead of reading
            // past the array.
            if (p.align >= 0 && p.align < 4)
                Append(&out_, kAligns[p.align]);
            Append(&out_, "\">");
        }
        paragraphOpen_ = true;
    }

    // Closes in the reverse of the order ChangeFormat opens: U, I, B, then A. It leaves current_
    // alone, so the caller must set it afterwards, or a second call would write the same closing
    // tags again.
    void CloseInline()
    {
        if (current_ < 0)
            return;
        const CharFormat& f = field_.CharFormatAt(current_);
        if (f.style & CharFormat::kUnderline)
            Append(&out_, "</U>");
        if (f.style & CharFormat::kItalic)
            Append(&out_, "</I>");
        if (f.style & CharFormat::kBold)
            Append(&out_, "</B>");
        if (!f.url.empty())
            Append(&out_, "</A>");
    }

    void CloseAllFonts()
    {
        CloseFonts(fonts_.size());
    }

    void CloseFonts(size_t count)
    {
        for (size_t i = 0; i < count && !fonts_.empty(); ++i) {
            Append(&out_, "</FONT>");
            fonts_.pop_back();
        }
    }

    void ChangeFormat(int32_t index)
    {
        CloseInline();
        const CharFormat& f = field_.CharFormatAt(index);
        const CharFormat* old = current_ >= 0 ? &field_.CharFormatAt(current_) : nullptr;
        // Attributes are compared with the format last written, so a nested FONT names only what
        // differs. With none, at the start of a paragraph, all five are written.
        const bool face = !old || !SameNameNoCase(old->font, f.font);
        const bool size = !old || old->size != f.size;
        const bool color = !old || old->color != f.color;
        const bool spacing = !old || old->letterSpacing != f.letterSpacing;
        const bool kerning = !old || ((old->style ^ f.style) & CharFormat::kKerning);
        // A change of only link, bold, italic or underline leaves the FONT elements as they are.
        if (face || size || color || spacing || kerning) {
            // An open FONT element of this very format is returned to instead of opening one.
            size_t found = fonts_.size();
            for (size_t i = fonts_.size(); i-- > 0;)
                if (fonts_[i] == index) {
                    found = i;
                    break;
                }
            if (found < fonts_.size()) {
                const size_t held = fonts_.size();
                if (version_ >= 8) {
                    // Closes what lies inside the found element and leaves that one open: with
                    // formats 3, 5, 7 open, a return to 3 closes two.
                    CloseFonts(held - found - 1);
                } else {
                    // Older movies close by halves, at least one element.
                    size_t k = 1;
                    // Finds half of held - found, rounded up: 3 closes two elements, 4 closes two,
                    // 5 closes three.
                    while (2 * k < held - found)
                        ++k;
                    CloseFonts(k);
                }
            } else {
                // Past the limit the element is written but not remembered, so never closed.
                if (fonts_.size() < kMaxOpenFonts)
                    fonts_.push_back(index);
                Append(&out_, "<FONT");
                if (face)
                    AppendAttribute(&out_, "FACE", Utf8ToUnits(f.font));
                // The sign of the size selects its scale: -240 and 120 both give 12.
                if (size)
                    AppendAttribute(&out_, "SIZE", IntText(f.size < 0 ? -f.size / 20 : f.size / 10));
                if (color)
                    AppendAttribute(&out_, "COLOR", HexColor(f.color));
                if (spacing)
                    AppendAttribute(&out_, "LETTERSPACING", SpacingText(f.letterSpacing));
                if (kerning)
                    AppendAttribute(&out_, "KERNING", (f.style & CharFormat::kKerning) ? u"1" : u"0");
                out_.push_back(u'>');
            }
        }
        // CloseInline has closed these tags at the top, so the new format's full set is opened
        // again, inside the FONT.
        if (!f.url.empty()) {
            Append(&out_, "<A HREF=\"");
            out_.append(Utf8ToUnits(f.url));
            Append(&out_, "\" TARGET=\"");
            out_.append(Utf8ToUnits(f.target));
            Append(&out_, "\">");
        }
        if (f.style & CharFormat::kBold)
            Append(&out_, "<B>");
        if (f.style & CharFormat::kItalic)
            Append(&out_, "<I>");
        if (f.style & CharFormat::kUnderline)
            Append(&out_, "<U>");
        current_ = index;
    }

    const EditText& field_;
    const int32_t version_;
    const std::vector<bool> besideImages_;
    std::u16string out_;
    // The formats of the open FONT elements, innermost last.
    std::vector<int32_t> fonts_;
    // Format index of the last character written, or -1 at the start and after a break, which
    // forces the next character to write its format in full.
    int32_t current_ = -1;
    bool paragraphOpen_ = false;
    // Set when the paragraph opens, so that its closing tag matches.
    bool listItem_ = false;
    bool textFormatOpen_ = false;
};

} // namespace

// Writes the characters from start up to but not including end, counted through the lines in
// order. An empty range gives an empty string.
std::u16string EditText::BuildHtmlText(int32_t start, int32_t end) const
{
    if (start >= end)
        return {};
    std::vector<bool> besideImages(paraFormats_.size(), false);
    for (int32_t i = 0; i < LineCount(); ++i) {
        const EditLine& line = lines_[size_t(i)];
        // The insets come from the current layout, and one inset line marks its paragraph format
        // for every paragraph sharing it. Empty lines are passed over, having no first character
        // to take a format from.
        if (!line.chars.empty() && (LeftInset(i) != 0 || RightInset(i) != 0) &&
            line.chars.front().paraFormat < besideImages.size())
            besideImages[line.chars.front().paraFormat] = true;
    }
    HtmlWriter writer(*this, movieVersion_, std::move(besideImages));
    int32_t at = 0;
    for (const EditLine& line : lines_) {
        for (size_t j = 0; j < line.chars.size() && at < end; ++j, ++at) {
            if (at < start)
                continue;
            // The following character is offered only within the same line and range, so a
            // surrogate pair cut by end is treated as a lone half.
            const EditChar* next = j + 1 < line.chars.size() && at + 1 < end ? &line.chars[j + 1] : nullptr;
            bool skipNext = false;
            writer.Character(line.chars[j], next, &skipNext);
            if (skipNext) {
                // Both counters move past the second half; otherwise at would fall behind and the
                // range would end too late.
                ++j;
                ++at;
            }
        }
        if (at >= end)
            break;
    }
    return writer.Finish();
}

std::u16string EditText::GetHtmlText() const
{
    // With a style sheet set, the stored source is returned and not rebuilt from the formats; with
    // no source the result is empty.
    if (styleSheet_)
        return htmlSource_.value_or(std::u16string());
    if (flags & kHtml)
        return BuildHtmlText(0, textLength_);
    return ScriptText();
}
