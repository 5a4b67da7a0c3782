#include "kestrel/text/field/EditText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/TextEncoding.h"
#include "gc/Telemetry.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/text/field/EditTextTable.h"
#include "kestrel/text/field/FieldInternal.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/GlyphDrawer.h"
#include "kestrel/text/render/GlyphOutlines.h"
#include "kestrel/text/render/TextMeasureCache.h"

namespace {

constexpr int32_t kEmptyCoord = 0x7FFFFFF;

SRECT EmptyRect()
{
    return SRECT::Make(kEmptyCoord, kEmptyCoord, kEmptyCoord, kEmptyCoord);
}

bool IsEmptyRect(const SRECT& r)
{
    return r.xmin == kEmptyCoord || r.xmin > r.xmax || r.ymin > r.ymax;
}

// The rectangle less `inset` on every side; empty when nothing is left.
SRECT Inset(const SRECT& r, int32_t inset)
{
    if (IsEmptyRect(r) || r.xmax - r.xmin < 2 * inset || r.ymax - r.ymin < 2 * inset)
        return EmptyRect();
    return SRECT::Make(r.xmin + inset, r.xmax - inset, r.ymin + inset, r.ymax - inset);
}

std::u16string Decode(const char* bytes, size_t length, int32_t version)
{
    std::u16string out;
    if (version >= 6) {
        out = fieldinternal::Utf8ToUnits(std::string_view(bytes, length));
    } else {
        for (size_t i = 0; i < length; ++i)
            out.push_back(char16_t(uint8_t(bytes[i])));
    }
    return out;
}

bool IsSpace(uint16_t c)
{
    return c == 32 || c == 160;
}

bool IsBreak(uint16_t c)
{
    return c == 13 || c == 10;
}

} // namespace

void CharFormat::Reset(uint32_t argb)
{
    *this = CharFormat{};
    font = "Times Roman";
    size = -240;
    color = argb;
}

void ParaFormat::SetTabStopsFromText(const std::string& text)
{
    tabStops.clear();
    if (text.empty())
        return;
    tabStops.assign(size_t(std::count(text.begin(), text.end(), ',')) + 1, 0);
    size_t stop = 0;
    for (char c : text) {
        if (c == ',')
            ++stop;
        else if (c >= '0' && c <= '9')
            tabStops[stop] = int32_t(std::min<int64_t>(int64_t(tabStops[stop]) * 10 + (c - '0'), INT32_MAX / 20));
    }
}

// --- creation -------------------------------------------------------------------------------

EditText::EditText(const CharacterDef* character, ScriptPlayer* movie)
    : character_(character), movie_(character ? character->movie : movie)
{
    movieVersion_ = movie_ ? movie_->GetMovieVersion() : 43;
    deviceMatrix.SetIdentity(movieVersion_ >= 8);
    inverseDeviceMatrix = deviceMatrix;
    definedBounds = character ? character->bounds : SRECT::Make(0, 0, 0, 0);
    bounds = Inset(definedBounds, kGutter);
    ReadRecord();
    ApplyDefinitionFormat(&caretCharFormat, nullptr);
    lines_.emplace_back();
    if (initialText)
        SetText(*initialText, true);
    else
        Relayout();
}

EditText::~EditText()
{
    if (boundTable)
        boundTable->Remove(boundPath.c_str(), this);
}

int32_t EditText::AntiAliasType() const
{
    // The type the text-rendering API forced on the field's movie, if any, wins.
    const int32_t forced = movie_ ? movie_->textAntiAliasType : ScriptPlayer::kNoTextAntiAliasOverride;
    return renderSettings.ResolveAntiAliasType(forced, movieVersion_) ==
                   TextRenderSettings::kAdvanced
               ? TextRenderSettings::kAdvanced
               : TextRenderSettings::kNormal;
}

int32_t EditText::GridFitType() const
{
    const int32_t g = renderSettings.ResolveGridFitType();
    return g >= TextRenderSettings::kGridNone && g <= TextRenderSettings::kGridSubpixel ? g
                                                                                        : TextRenderSettings::kGridPixel;
}

void EditText::ReadRecord()
{
    // The anti-aliasing settings the movie gave the character, when they lie inside its image.
    const ScriptBuffer* image = character_ && character_->movie ? character_->movie->Buffer() : nullptr;
    const int64_t csm = character_ ? character_->text.csmOffset : -1;
    const int64_t csmLength = character_ ? character_->text.csmLength : 0;
    if (image && image->data && csm >= 0 && csmLength >= 0 && csm + csmLength <= image->length)
        renderSettings = TextRenderSettings::Parse(image->data + csm, csmLength);
    else
        renderSettings = TextRenderSettings::Parse(nullptr, 0);

    const uint8_t* data = character_ ? character_->Data() : nullptr;
    if (!data || character_->dataLength <= 0 || character_->dataLength == INT32_MAX)
        return;
    SParser r;
    r.Attach(data, 0, character_->dataLength);
    const uint16_t word = r.GetWord();
    flags = word | ((word & kBorder) ? uint32_t(kBackground) : 0u);
    if (word & kAutoSize)
        autoSize = 1;
    const bool script3 = movie_ && movie_->isScript3;
    if (word & kHasFont)
        r.SkipBytes(4);
    else if ((word & kHasFontClass) && script3) {
        r.SkipString();
        r.SkipBytes(2);
    }
    if (word & kHasTextColor)
        r.SkipBytes(4);
    if (word & kHasMaxLength)
        maxChars = r.GetWord();
    if (word & kHasLayout) {
        const uint8_t align = r.GetByte();
        if (!(word & kHtml))
            caretParaFormat.align = align <= 3 ? align : 0;
        caretParaFormat.leftMargin = r.GetWord();
        caretParaFormat.rightMargin = r.GetWord();
        caretParaFormat.indent = int16_t(r.GetWord());
        caretParaFormat.leading = int16_t(r.GetWord());
    }
    // A value past the end of the record reads as nothing.
    if (const char* path = r.GetStringP())
        variablePath = path;
    if (word & kHasText) {
        if (const char* text = r.GetStringP())
            initialText = Decode(text, std::strlen(text), movieVersion_);
    }
    r.Detach();
}

void EditText::ApplyDefinitionFormat(CharFormat* cf, ParaFormat* pf)
{
    cf->url.clear();
    cf->target.clear();
    const uint8_t* data = character_ ? character_->Data() : nullptr;
    if (!character_ || !movie_) {
        cf->color = 0xFF000000;
        return;
    }
    uint32_t color = 0xFF000000;
    int32_t fontId = -1;
    std::string fontClass;
    if (data && character_->dataLength > 0 && character_->dataLength != INT32_MAX) {
        SParser r;
        r.Attach(data, 0, character_->dataLength);
        const uint16_t word = r.GetWord();
        if (word & kHasFont) {
            fontId = r.GetWord();
            cf->size = -int32_t(r.GetWord());
        } else if ((word & kHasFontClass) && movie_->isScript3) {
            if (const char* name = r.GetStringP())
                fontClass = name;
            cf->size = -int32_t(r.GetWord());
        }
        if (word & kHasTextColor) {
            // Stored red, green, blue, alpha; a byte past the end of the record reads as 0, as
            // every other value does.
            const uint32_t red = r.GetByte(), green = r.GetByte(), blue = r.GetByte(), alpha = r.GetByte();
            color = alpha << 24 | red << 16 | green << 8 | blue;
        }
        if (movieVersion_ >= 8) {
            if (word & kHasMaxLength)
                r.SkipBytes(2);
            if ((word & kHasLayout) && pf) {
                const uint8_t align = r.GetByte();
                pf->align = align <= 3 ? align : 0;
                pf->leftMargin = r.GetWord();
                pf->rightMargin = r.GetWord();
                pf->indent = int16_t(r.GetWord());
                pf->leading = int16_t(r.GetWord());
            }
        }
        r.Detach();
    }
    cf->color = color;
    // A font class names the face in ActionScript 3 movies only, in place of any font id; the
    // others start from the default face when they name no font.
    const bool byClass = (flags & kHasFontClass) && movie_->isScript3;
    if (fontId < 0 && (!data || !byClass)) {
        cf->Reset(color);
        return;
    }
    const CharacterDef* font = nullptr;
    if (!byClass)
        font = movie_->FindCharacter(uint16_t(fontId));
    else if (movie_->host)
        font = movie_->host->FindCharacterForClass(movie_, fontClass.c_str());
    if (!font || font->type != kCharFont || font->tagCode == stagDefineFont4)
        return;
    // A font's own language (its font-info record's for a DefineFont); 0 is a language too, the
    // one that breaks lines at spaces and hyphens only. A DefineFont without info has none, and
    // a font whose data cannot be read counts as Latin.
    languageCode_ = 1;
    const uint8_t* image = movie_->Buffer() ? movie_->Buffer()->data : nullptr;
    if (!image) {
        // Without the movie's bytes the font record's language is all there is.
        if (font->tagCode == stagDefineFont2 || font->tagCode == stagDefineFont3 || font->font.infoOffset >= 0)
            languageCode_ = font->font.language;
        return;
    }
    if (font->tagCode == stagDefineFont2 || font->tagCode == stagDefineFont3) {
        // Flags, language, then the name with its length byte.
        const int64_t at = int64_t(font->font.fontDataOffset) + 2;
        std::string name;
        if (font->font.fontDataOffset < 0 || !font->FontName(&name)) {
            if (movie_->host)
                movie_->host->SetHalted(true);
            return;
        }
        // The byte as the font has it: the font record turns a language of 0 into 1, but to the
        // break rules 0 is the language that breaks at spaces and hyphens only. Old movies tell
        // a Japanese font by its flag alone.
        const uint8_t fontFlags = image[at - 2], language = image[at - 1];
        languageCode_ = movieVersion_ <= 5 ? ((fontFlags & CharacterDef::Font::kShiftJis) ? 2 : 1) : language;
        // The face ends at its first NUL: tools often store the terminator inside the length.
        cf->SetFont(std::move(name));
        cf->style = font->font.flags & ((flags & kHtml) ? 0x40u : 0x43u);
        return;
    }
    if (font->font.infoOffset < 0)
        return;
    const int64_t at = font->font.infoOffset;
    const int64_t end = at + font->font.infoLength;
    std::string name;
    if (at >= end || !font->FontName(&name) || at + 2 + image[at] > end) {
        if (movie_->host)
            movie_->host->SetHalted(true);
        return;
    }
    languageCode_ = font->font.language;
    cf->SetFont(std::move(name));
    const uint8_t f = image[at + 1 + image[at]];
    cf->style = (flags & kHtml) ? 0 : ((f >> 1) & 3u);
    if (f >= 32 && f <= 47)
        cf->style |= CharFormat::kDoubleByte;
}

// --- text -----------------------------------------------------------------------------------

void EditText::Clear()
{
    lines_.clear();
    lines_.emplace_back();
    textLength_ = 0;
    // The images go with their text (off the list first: removing a clip may run scripts).
    std::vector<InlineObject> gone = std::move(inlineObjects_);
    inlineObjects_.clear();
    lineInsets_.clear();
    for (InlineObject& o : gone)
        ReleaseInlineObject(o);
    // Formats in use by no character are dropped with them; the first stays.
    if (charFormats_.size() > 1)
        charFormats_.resize(1);
    scrollV = 0;
}

namespace {

// The index of a record equal to `f`, appending a copy when there is none; -1 when the
// 16-bit index of a character can no longer name a new one.
template <class Format>
int32_t FindOrAdd(std::vector<Format>& table, const Format& f)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] == f)
            return int32_t(i);
    }
    if (table.size() >= 0xFFFF)
        return -1;
    table.push_back(f);
    return int32_t(table.size() - 1);
}

} // namespace

int32_t EditText::FindOrAddCharFormat(const CharFormat& f)
{
    return FindOrAdd(charFormats_, f);
}

int32_t EditText::FindOrAddParaFormat(const ParaFormat& f)
{
    return FindOrAdd(paraFormats_, f);
}

void EditText::Reformat(int32_t begin, int32_t end, const std::function<void(CharFormat*)>& run, int32_t paraBegin,
                        int32_t paraEnd, const std::function<void(ParaFormat*)>& para)
{
    // Old table index to new; a table that cannot grow keeps the old format.
    std::vector<int32_t> runMap(charFormats_.size(), -1), paraMap(paraFormats_.size(), -1);
    auto mapped = [](auto& table, std::vector<int32_t>& map, uint16_t index, const auto& change) {
        if (index >= map.size())
            return index;
        if (map[index] < 0) {
            auto f = table[index];
            change(&f);
            const int32_t made = FindOrAdd(table, f);
            map[index] = made < 0 ? index : made;
        }
        return uint16_t(map[index]);
    };
    int32_t at = 0;
    for (EditLine& line : lines_) {
        for (int32_t i = 0; i < line.Count(); ++i) {
            EditChar& c = line.chars[size_t(i)];
            const int32_t pos = at + i;
            if (run && pos >= begin && pos < end)
                c.charFormat = mapped(charFormats_, runMap, c.charFormat, run);
            if (para && pos >= paraBegin && pos < paraEnd)
                c.paraFormat = mapped(paraFormats_, paraMap, c.paraFormat, para);
        }
        line.DropLayoutCache();
        at += line.Count();
    }
    Relayout();
}

void EditText::AppendText(const std::u16string& text, const CharFormat& cf, const ParaFormat& pf)
{
    if (text.empty())
        return;
    const int32_t c = FindOrAddCharFormat(cf);
    const int32_t p = FindOrAddParaFormat(pf);
    if (c < 0 || p < 0)
        return;
    EditLine& line = lines_.back();
    for (char16_t u : text)
        line.chars.push_back(EditChar{uint16_t(u), uint16_t(c), uint16_t(p)});
    line.DropLayoutCache();
    textLength_ += int32_t(text.size());
}

std::u16string EditText::GetText() const
{
    std::u16string out;
    out.reserve(size_t(textLength_));
    for (const EditLine& line : lines_) {
        for (const EditChar& c : line.chars)
            out.push_back(c.code == 10 ? u'\r' : char16_t(c.code));
    }
    return out;
}

std::u16string EditText::LineText(int32_t i) const
{
    std::u16string out;
    for (const EditChar& c : lines_[size_t(i)].chars)
        out.push_back(char16_t(c.code));
    return out;
}

bool EditText::SetTextBytes(const std::string& bytes, bool html)
{
    return SetText(Decode(bytes.data(), bytes.size(), movieVersion_), html);
}

bool EditText::SetText(const std::u16string& text, bool html)
{
    // Measured for a telemetry session, whichever way it ends.
    corvex::TelemetrySpan span(movie_ ? movie_->TelemetrySession() : nullptr, ".rend.text.set");
    // A style sheet's lookup during the reading may run script that sets the text again: the
    // reading would go on appending to that text. Refused, whichever setter it comes through.
    if (htmlParsing_)
        return false;
    // A field with a style sheet reads every text as HTML.
    const bool readHtml = styleSheet_ || (html && (flags & kHtml));
    if (html)
        ResetCaretFormatsForHtml();
    // The same text again is set again only when the formats for new text changed or the
    // field is now shown at another scale, rotation or place, which it is laid out for.
    bool matrixTaken = false;
    auto unchanged = [&](bool same) {
        if (!same)
            return false;
        matrixTaken = true;
        return !CalcDeviceMatrix() && !formatDirty;
    };
    if (readHtml) {
        // The text the field would give back: the kept source with a sheet, else its own
        // text as HTML.
        const bool same = styleSheet_ ? htmlSource_ && *htmlSource_ == text : BuildHtmlText(0, textLength_) == text;
        if (unchanged(same && textLength_ > 0))
            return false;
    } else if (html) {
        // CR and LF stand for each other; a soft break is no line end of the text.
        const std::u16string current = ScriptText();
        bool same = current.size() == text.size() && textLength_ > 0;
        for (size_t i = 0; same && i < text.size(); ++i) {
            const char16_t a = current[i], b = text[i];
            same = a == b || (IsBreak(a) && IsBreak(b));
        }
        if (unchanged(same))
            return false;
    } else if (unchanged(selectionStart == 0 && caretIndex == 0 && int32_t(text.size()) == textLength_ &&
                         (textLength_ > 0 || !charFormats_.empty()) && ScriptText() == text)) {
        // Only an untouched field compares; its breaks are compared as CR, without its soft
        // breaks.
        return false;
    }
    formatDirty = false;
    if (!matrixTaken)
        CalcDeviceMatrix();
    Clear();
    // The saved formats of a hovered link belong to the text going.
    ResetLinkHover();
    htmlErrorAt_ = -1;
    if (readHtml) {
        // Kept so that a changed sheet can read the same HTML again.
        if (styleSheet_)
            htmlSource_ = text;
        else
            htmlSource_.reset();
        htmlParsing_ = true;
        ReadHtml(text);
        htmlParsing_ = false;
    } else {
        htmlSource_.reset();
        std::u16string copy = text;
        std::replace(copy.begin(), copy.end(), u'\r', u'\n');
        AppendText(copy, caretCharFormat, caretParaFormat);
        if (charFormats_.empty())
            FindOrAddCharFormat(caretCharFormat);
    }
    Relayout();
    // Movies of version 6 and earlier wrap new text once more by their own rules, as they
    // wrap each edit.
    if (movieVersion_ <= 6 && inlineObjects_.empty() && (flags & kWordWrap)) {
        for (int32_t i = 0; i < LineCount(); i = ParagraphEndFrom(i) + 1)
            WrapLinesLegacy(i);
        scrollV = std::clamp(scrollV, 0, MaxScrollV());
    }
    selectionStart = std::clamp(selectionStart, 0, textLength_);
    caretIndex = std::clamp(caretIndex, 0, textLength_);
    compositionStart = compositionEnd = 0;
    scrollH = std::clamp(scrollH, 0, GetMaxScrollH());
    return true;
}

void EditText::ResetCaretFormatsForHtml()
{
    // Whatever an unclosed tag of the last HTML left in the caret formats (a link above all)
    // must not run on into the new text.
    if (movieVersion_ < 9 || !caretFormatsValid || !variablePath.empty()) {
        caretCharFormat.url.clear();
    } else if (movieVersion_ <= 10) {
        caretCharFormat.Reset(0xFF000000);
        caretParaFormat = ParaFormat{};
    } else {
        caretCharFormat = savedCharFormat;
        caretParaFormat = savedParaFormat;
        caretFormatsValid = false;
    }
}

const CharFormat& EditText::FormatOfPosition(int32_t pos) const
{
    int32_t at = 0;
    for (const EditLine& line : lines_) {
        if (pos < at + line.Count())
            return charFormats_[line.chars[size_t(pos - at)].charFormat];
        at += line.Count();
    }
    return caretCharFormat;
}

const ParaFormat& EditText::ParaOfLine(int32_t line) const
{
    const EditLine& l = lines_[size_t(line)];
    return l.chars.empty() ? caretParaFormat : paraFormats_[l.chars.front().paraFormat];
}

void EditText::SetTextColor(uint32_t argb)
{
    caretCharFormat.color = argb;
    // Runs that now agree keep their own entries; they draw alike.
    for (CharFormat& f : charFormats_)
        f.color = argb;
    Changed();
}

void EditText::Changed()
{
    needsRedraw = true;
    textWidthCache_ = -1;
    autoSized = false;
    ++revision_;
}

void EditText::RequestRelayout()
{
    relayoutPending = true;
    Changed();
}

bool EditText::LayOutIfPending()
{
    if (!relayoutPending || layingOut_)
        return false;
    RelayoutAll();
    return true;
}

void EditText::FlagsChanged(uint32_t old)
{
    constexpr uint32_t kLayoutBits = kWordWrap | kMultiline | kPassword | kUseOutlines | kNoSelect;
    if ((old ^ flags) & kUseOutlines)
        RefreshLayoutScale();
    if ((old ^ flags) & kLayoutBits)
        RequestRelayout();
    else if (old != flags)
        Changed();
}

void EditText::Redraw()
{
    needsRedraw = true;
    ++revision_;
}

std::u16string EditText::DecodeMovieText(const char* bytes, size_t length) const
{
    return Decode(bytes, length, movieVersion_);
}

// --- fonts and measuring --------------------------------------------------------------------

EditText::FormatFont EditText::FontFor(const CharFormat& f)
{
    FormatFont out;
    if (UsesOutlines())
        out.embedded = EmbeddedFontFor(f);
    else
        out.device = DeviceFontFor(f);
    return out;
}

const FontGlyphs* EditText::EmbeddedFontFor(const CharFormat& f)
{
    if (!movie_ || f.font.empty())
        return nullptr;
    const uint32_t style = f.style & 0x43;
    for (FontEntry& e : fonts_) {
        if (e.name == f.font && e.style == style && !e.deviceLooked)
            return e.glyphs ? &*e.glyphs : nullptr;
    }
    // The asked style first, then the face in any style; in the field's own movie, then in
    // the player's other movies in their order.
    auto find = [&](ScriptPlayer* in) {
        CharacterDef* found = in->FindFont(f.font.c_str(), int(style), false, true);
        for (int s = 0; !found && s < 4; ++s)
            found = in->FindFont(f.font.c_str(), s | int(style & 0x40), false, false);
        return found;
    };
    CharacterDef* font = find(movie_);
    if (!font && movie_->host) {
        for (ScriptPlayer* other : movie_->host->Layers()) {
            if (other && other != movie_ && (font = find(other)))
                break;
        }
    }
    FontEntry e;
    e.name = f.font;
    e.style = style;
    FontGlyphs g;
    if (font && FontGlyphs::Open(font, &g))
        e.glyphs = g;
    fonts_.push_back(std::move(e));
    return fonts_.back().glyphs ? &*fonts_.back().glyphs : nullptr;
}

const DeviceFace* EditText::DeviceFontFor(const CharFormat& f)
{
    const uint32_t style = f.style & 0x43;
    for (FontEntry& e : fonts_) {
        if (e.name == f.font && e.style == style && e.deviceLooked)
            return e.device.get();
    }
    FontEntry e;
    e.name = f.font;
    e.style = style;
    e.deviceLooked = true;
    e.device = DeviceFace::Find(f.font.empty() ? "_serif" : f.font, style & CharFormat::kBold, style & CharFormat::kItalic);
    fonts_.push_back(std::move(e));
    return fonts_.back().device.get();
}

FontMetrics EditText::MetricsOf(const CharFormat& f)
{
    const FormatFont g = FontFor(f);
    if (g.embedded)
        return g.embedded->Metrics(f.SizeTwips());
    FontMetrics m;
    if (g.device) {
        // At the size the glyphs show at on the device.
        const int64_t size = ScaleToLayout(f.SizeTwips(), true);
        m.ascent = int32_t(size * g.device->Ascender() / g.device->UnitsPerEm());
        m.descent = int32_t(size * g.device->Descender() / g.device->UnitsPerEm());
        m.middle = (m.ascent + m.descent) / 2;
        // The generic names stand taller than their faces' own ascent; the middle stays put.
        if (!f.font.empty() && f.font[0] == '_')
            m.ascent = int32_t(std::lround(float(m.ascent) * DeviceFace::GenericAscentFactor(f.font, int32_t(size))));
    }
    return m;
}

double EditText::CharAdvance(const CharFormat& f, const FormatFont& g, uint16_t code, uint16_t next) const
{
    if (!g)
        return 0;
    // The line's break is masked like no other character: it is no letter to kern with.
    if (IsPassword())
        code = '*', next = next && !IsBreak(next) ? '*' : 0;
    const bool v8 = movieVersion_ >= 8;
    const bool kerning = v8 && (f.style & CharFormat::kKerning) && next;
    const int32_t spacing = v8 ? ScaleToLayout(f.letterSpacing, false) : 0;
    if (g.device) {
        const uint32_t glyph = g.device->GlyphForCode(code);
        if (glyph == 0)
            return 0;
        int64_t advance = g.device->Advance(glyph);
        if (kerning)
            advance += g.device->Kerning(glyph, g.device->GlyphForCode(next));
        return int32_t(spacing + int64_t(ScaleToLayout(f.SizeTwips(), false)) * advance / g.device->UnitsPerEm());
    }
    const uint32_t glyph = g.embedded->GlyphIndexForCode(code);
    if (glyph == FontGlyphs::kNoGlyph)
        return 0;
    int64_t advance = g.embedded->Advance(glyph);
    if (kerning)
        advance += g.embedded->Kerning(code, next);
    const bool small = movieVersion_ >= 7 && g.embedded->SmallText();
    if (MeasuresAdvanced()) {
        const double w = AdvancedGlyphWidth(f, *g.embedded, code, glyph, advance) + spacing;
        return small ? std::ceil(w / 20) * 20 : w;
    }
    const int32_t u = int32_t(spacing + int64_t(f.SizeTwips()) * advance / g.embedded->Em());
    return small ? (u + 19) / 20 * 20 : u;
}

bool EditText::MeasuresAdvanced() const
{
    return UsesOutlines() && movieVersion_ >= 8 && AntiAliasType() == TextRenderSettings::kAdvanced;
}

double EditText::AdvancedGlyphWidth(const CharFormat& f, const FontGlyphs& g, uint16_t code, uint32_t glyph,
                                    int64_t advance) const
{
    const int32_t size = std::abs(f.SizeTwips());
    const float w = float(advance) * float(size) / float(g.Em());
    // Spaces have no stem to fit.
    const bool blank = code == 0x20 || code == 0xA0 || (code >= 0x2000 && code <= 0x200B) || code == 0x202F ||
                       code == 0x205F || code == 0x3000 || code == 0xFEFF;
    if (blank)
        return w;
    if (AdvancedGridFit() != TextRenderSettings::kGridPixel)
        return w;
    // Glyphs turned on the screen are drawn without fitting.
    const bool transformed = transformedTextPath_ && glyphDrawer_;
    if (transformed && (drawerTurned_ || placingUnfitted_))
        return w;
    CharacterDef* font = const_cast<CharacterDef*>(g.Font());
    const uint32_t id = GetFontHash(font);
    if (id == 0)
        return w;
    // The fitted width depends on the outline (the font's hash and the glyph's index), the
    // advance with its kerning, the size, the em and where the rasterizer samples; on the
    // transformed path also on the scales the glyph is drawn at.
    uint32_t sx = 0, sy = 0;
    std::memcpy(&sx, &drawerScaleX_, sizeof sx);
    std::memcpy(&sy, &drawerScaleY_, sizeof sy);
    const uint16_t key[8] = {code,         uint16_t(glyph),     uint16_t(uint64_t(advance)), uint16_t(uint64_t(advance) >> 16),
                             uint16_t(sx), uint16_t(sx >> 16), uint16_t(sy),                uint16_t(sy >> 16)};
    const int32_t keyLength = transformed ? 8 : 4;
    const uint32_t how = uint32_t(g.Em()) | (movieVersion_ > 8 ? 0x80000000u : 0) | (transformed ? 0x40000000u : 0);
    TextMeasureCache& cache = TextMeasureCache::Shared();
    float fitted = w;
    if (cache.Lookup(id, how, uint32_t(size), key, keyLength, &fitted))
        return fitted;
    // Placed at the origin, so that a run is as wide wherever it stands: of an unscaled field,
    // or through the linear part of the field's matrix on the screen.
    GlyphDrawer identity;
    GlyphDrawer* drawer = glyphDrawer_.get();
    if (!transformed) {
        identity.Init(&AdvancedTextContext::Get(), 1.0 / 20, 0, 0, 1.0 / 20, 0, 0, 1);
        drawer = &identity;
    }
    drawer->SetObject(renderSettings, movieVersion_, movieVersion_, false);
    drawer->SetMovie(movie_);
    if (drawer->DrawGlyph(font, code, int32_t(glyph), 0xFF000000, size, 0, 0, true, nullptr)) {
        // The fitting's shift is in device pixels along the baseline: a pixel there is 20
        // twips over the drawer's horizontal scale.
        const double pixel = drawer->ScaleX() > 0 ? 20.0 / drawer->ScaleX() : 20.0;
        fitted = float(w * drawer->WidthRatio() + drawer->PixelOffset() * pixel);
    }
    cache.Insert(id, how, uint32_t(size), key, keyLength, fitted);
    return fitted;
}

bool EditText::DrawsSubpixelOnPath(const ParaFormat& p) const
{
    return transformedTextPath_ && glyphDrawer_ && AdvancedGridFit() == TextRenderSettings::kGridPixel &&
           (p.align != 0 || autoSize == 2 || autoSize == 3);
}

int32_t EditText::AdvancedGridFit() const
{
    int32_t fit = renderSettings.ResolveGridFitType(AdvancedTextContext::Get().defaultGridFitType);
    if (fit == TextRenderSettings::kGridDefault || fit == TextRenderSettings::kUnsetDefault)
        fit = TextRenderSettings::kGridPixel;
    return fit;
}

bool EditText::UpdateTransformedTextPath(const SMATRIX& toDevice, int32_t subpixelFactor, bool masked, bool halted)
{
    if (halted)
        return false;
    const bool was = transformedTextPath_;
    const float oldX = drawerScaleX_, oldY = drawerScaleY_;
    const bool oldTurned = drawerTurned_;
    transformedTextPath_ = false;
    const double a = toDevice.GetA(), b = toDevice.GetB(), c = toDevice.GetC(), d = toDevice.GetD();
    bool on = UsesOutlines() && movieVersion_ >= 8 && AntiAliasType() == TextRenderSettings::kAdvanced && !masked &&
              (b != 0 || c != 0) && std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
    if (on) {
        // The tallest line from the first shown, in whole twips of the device, may be 5120: too
        // tall a glyph is no glyph bitmap.
        const float k = float(std::sqrt(float(a) * float(a) + float(b) * float(b))) *
                        float(20 >> std::clamp(subpixelFactor / 2, 0, 31));
        on = std::isfinite(k);
        for (int32_t i = std::max(scrollV, 0); on && i < LineCount(); ++i)
            on = !(float(GetLineMetrics(i).height) * k >= 5121.0f);
    }
    if (on) {
        if (!glyphDrawer_)
            glyphDrawer_ = std::make_unique<GlyphDrawer>();
        glyphDrawer_->Init(&AdvancedTextContext::Get(), a, b, c, d, 0, 0, subpixelFactor);
        glyphDrawer_->SetObject(renderSettings, movieVersion_, movieVersion_, false);
        glyphDrawer_->SetMovie(movie_);
        transformedTextPath_ = true;
        drawerScaleX_ = glyphDrawer_->ScaleX();
        drawerScaleY_ = glyphDrawer_->ScaleY();
        // A fitted glyph is upright to a thousandth of a radian.
        drawerTurned_ = std::fabs(glyphDrawer_->Angle()) >= 0.001f;
    } else {
        drawerScaleX_ = drawerScaleY_ = 0;
        drawerTurned_ = false;
    }
    // Only fitted glyphs are measured differently on the path, and turned ones are not fitted.
    bool changed = was != on;
    if (!changed && on && !drawerTurned_)
        changed = oldTurned || oldX != drawerScaleX_ || oldY != drawerScaleY_;
    const bool relayout = changed && MeasuresAdvanced() && AdvancedGridFit() == TextRenderSettings::kGridPixel;
    // Narrower text scrolls less far.
    if (relayout)
        RelayoutAll();
    pathDecidedOn_ = PathInputsOf(toDevice, subpixelFactor, masked);
    return relayout;
}

EditText::PathInputs EditText::PathInputsOf(const SMATRIX& toDevice, int32_t subpixelFactor, bool masked) const
{
    PathInputs in;
    in.a = toDevice.GetA();
    in.b = toDevice.GetB();
    in.c = toDevice.GetC();
    in.d = toDevice.GetD();
    in.subpixelFactor = subpixelFactor;
    in.scrollV = scrollV;
    in.lineCount = LineCount();
    in.antiAlias = AntiAliasType();
    in.gridFit = AdvancedGridFit();
    in.flags = flags;
    in.revision = revision_;
    in.masked = masked;
    return in;
}

bool EditText::RefreshTransformedTextPath(const SMATRIX& toDevice, int32_t subpixelFactor, bool masked, bool halted)
{
    if (halted || (pathDecidedOn_ && *pathDecidedOn_ == PathInputsOf(toDevice, subpixelFactor, masked)))
        return false;
    return UpdateTransformedTextPath(toDevice, subpixelFactor, masked, halted);
}

// --- the device matrix -----------------------------------------------------------------------

namespace {

// A scale in 16.16 fixed point; one for a degenerate or absurd one, which shows nothing
// sensible to lay out for.
int32_t FixedScale(double a, double b)
{
    const double s = std::sqrt(a * a + b * b);
    if (!std::isfinite(s) || s < 1.0 / 256 || s > 256)
        return 0x10000;
    return int32_t(std::lround(s * 65536));
}

// The linear terms as floats and in 16.16 fixed form.
void LinearTerms(const SMATRIX& m, float out[4])
{
    out[0] = float(m.GetA()), out[1] = float(m.GetB()), out[2] = float(m.GetC()), out[3] = float(m.GetD());
}

void LinearTerms(const SMATRIX& m, int32_t out[4])
{
    SMATRIX f = m;
    if (f.IsFloat())
        f.ToFixed();
    out[0] = f.a, out[1] = f.b, out[2] = f.c, out[3] = f.d;
}

} // namespace

bool EditText::CalcDeviceMatrix()
{
    SMATRIX toDevice;
    toDevice.SetIdentity(movieVersion_ >= 8);
    if (!owner || !owner->DeviceMatrix(*this, &toDevice))
        return false;
    return ApplyDeviceMatrix(toDevice);
}

bool EditText::ApplyDeviceMatrix(const SMATRIX& n)
{
    const bool moved = n.tx != deviceMatrix.tx || n.ty != deviceMatrix.ty;
    bool scaled = false;
    if (movieVersion_ >= 8 && ActiveMovieVersion() >= 8) {
        float was[4], now[4];
        LinearTerms(deviceMatrix, was);
        LinearTerms(n, now);
        for (int k = 0; k < 4; ++k)
            scaled = scaled || !(was[k] == now[k]);
    } else {
        int32_t was[4], now[4];
        LinearTerms(deviceMatrix, was);
        LinearTerms(n, now);
        scaled = !std::equal(was, was + 4, now);
    }
    scaled = scaled || relayoutPending;
    if (!moved && !scaled)
        return false;
    deviceMatrix = n;
    inverseDeviceMatrixValid = n.Invert(inverseDeviceMatrix, movieVersion_ >= 8);
    if (scaled) {
        // A new scale lays the text out at it; a pending change is laid out now in any case.
        if (RefreshLayoutScale()) {
            RelayoutAll();
            RemaskInlineObjects();
        } else
            SetBounds(LayoutRectOf(definedBounds));
    }
    return true;
}

bool EditText::RefreshLayoutScale()
{
    // Embedded outlines are laid out in the field's twips.
    int32_t fx = 0x10000, fy = 0x10000;
    if (!UsesOutlines()) {
        fx = FixedScale(deviceMatrix.GetA(), deviceMatrix.GetB());
        fy = FixedScale(deviceMatrix.GetC(), deviceMatrix.GetD());
    }
    if (fx == layoutScaleFixedX_ && fy == layoutScaleFixedY_)
        return false;
    layoutScaleFixedX_ = fx;
    layoutScaleFixedY_ = fy;
    layoutScaleX_ = fx / 65536.0;
    layoutScaleY_ = fy / 65536.0;
    bounds = LayoutRectOf(definedBounds);
    InvalidateMetrics();
    scrollH = 0;
    return true;
}

void EditText::InvalidateMetrics()
{
    for (EditLine& line : lines_)
        line.DropLayoutCache();
    Changed();
}

int32_t EditText::ScaleToLayout(int32_t twips, bool vertical) const
{
    const int32_t fixed = vertical ? layoutScaleFixedY_ : layoutScaleFixedX_;
    if (twips == 0 || UsesOutlines() || fixed == 0x10000)
        return twips;
    const double scale = vertical ? layoutScaleY_ : layoutScaleX_;
    if (twips < 1 || twips > 65534 || (movieVersion_ >= 8 && deviceMatrix.IsFloat())) {
        const float v = float(twips) * float(scale);
        return int32_t(std::clamp<double>(std::nearbyint(v), INT32_MIN / 2, INT32_MAX / 2));
    }
    return int32_t(int64_t(twips) * fixed / 65536);
}

int64_t EditText::ScaleWideToLayout(int64_t twips, bool vertical) const
{
    if (twips >= INT32_MIN / 2 && twips <= INT32_MAX / 2)
        return ScaleToLayout(int32_t(twips), vertical);
    return std::llround(std::clamp(double(twips) * (vertical ? layoutScaleY_ : layoutScaleX_), -4e18, 4e18));
}

int32_t EditText::FieldToLayoutX(int64_t x) const
{
    return int32_t(std::clamp<double>(std::nearbyint(double(x) * layoutScaleX_), INT32_MIN / 2, INT32_MAX / 2));
}

int32_t EditText::FieldToLayoutY(int64_t y) const
{
    return int32_t(std::clamp<double>(std::nearbyint(double(y) * layoutScaleY_), INT32_MIN / 2, INT32_MAX / 2));
}

SRECT EditText::LayoutRectOf(const SRECT& defined) const
{
    const SRECT r = Inset(defined, kGutter);
    if (IsEmptyRect(r) || (layoutScaleFixedX_ == 0x10000 && layoutScaleFixedY_ == 0x10000))
        return r;
    // Kept off the value that marks an empty rectangle.
    auto scale = [](int32_t v, double s) {
        return int32_t(std::clamp<double>(std::nearbyint(v * s), -(kEmptyCoord - 1), kEmptyCoord - 1));
    };
    return SRECT::Make(scale(r.xmin, layoutScaleX_), scale(r.xmax, layoutScaleX_), scale(r.ymin, layoutScaleY_),
                       scale(r.ymax, layoutScaleY_));
}

SRECT EditText::LayoutToField(const SRECT& r) const
{
    if (layoutScaleFixedX_ == 0x10000 && layoutScaleFixedY_ == 0x10000)
        return r;
    auto back = [](int32_t v, double s) { return int32_t(std::floor(v / s + 0.5)); };
    return SRECT::Make(back(r.xmin, layoutScaleX_), back(r.xmax, layoutScaleX_), back(r.ymin, layoutScaleY_),
                       back(r.ymax, layoutScaleY_));
}

void EditText::RelayoutAll()
{
    for (EditLine& line : lines_)
        line.DropLayoutCache();
    Relayout();
    scrollH = HorizontalScrollAllowed() ? std::clamp(scrollH, 0, GetMaxScrollH()) : 0;
}

int32_t EditText::TabEnd(const ParaFormat& p, const CharFormat& f, int32_t x, int32_t leftMargin)
{
    if (!p.tabStops.empty()) {
        for (int32_t s : p.tabStops) {
            const int32_t at = ScaleToLayout(int32_t(std::clamp<int64_t>(int64_t(s) * 20, INT32_MIN / 2, INT32_MAX / 2)), false);
            const int64_t stop = int64_t(bounds.xmin) + leftMargin + at;
            if (stop > x)
                return int32_t(std::min<int64_t>(stop, INT32_MAX / 2));
        }
        return x;
    }
    const int32_t t = 4 * MetricsOf(f).middle;
    if (t <= 0)
        return x;
    return x + t - (x + t) % t;
}

LineBox EditText::LineBoxOf(int32_t line)
{
    LineBox box;
    box.glyphDrawer = transformedTextPath_ ? glyphDrawer_.get() : nullptr;
    BuildLineBox(line, &box);
    return box;
}

void EditText::FrameLineBox(int32_t line, LineBox* box) const
{
    const ParaFormat& p = ParaOfLine(line);
    box->paraFormat = &p;
    box->startOffset = StartOffset(line);
    box->leftMargin = LineLeftMargin(line);
    box->rightMargin = LineRightMargin(line);
}

// A line beside no image keeps its paragraph's margins as given, negative ones included: an
// absent inset is no room of 0 twips.
int32_t EditText::LineLeftMargin(int32_t line) const
{
    const int32_t margin = ScaleToLayout(ParaOfLine(line).leftMargin, false), inset = ScaleToLayout(LeftInset(line), false);
    return inset != 0 ? std::max(margin, inset) : margin;
}

int32_t EditText::LineRightMargin(int32_t line) const
{
    const int32_t margin = ScaleToLayout(ParaOfLine(line).rightMargin, false), inset = ScaleToLayout(RightInset(line), false);
    return inset != 0 ? std::max(margin, inset) : margin;
}

bool EditText::BuildLineBox(int32_t index, LineBox* box)
{
    GetLineMetrics(index);
    FrameLineBox(index, box);
    GlyphDrawer* drawer = box->glyphDrawer;
    box->glyphDrawer = nullptr;
    const ParaFormat& p = *box->paraFormat;
    LayoutRunList::Basis basis;
    basis.startX = LineStartX(*box);
    basis.boundsLeft = bounds.xmin;
    basis.tabMargin = box->leftMargin;
    basis.fontFlags = flags & (kPassword | kUseOutlines);
    basis.advanced = MeasuresAdvanced();
    basis.gridFit = basis.advanced ? AdvancedGridFit() : 0;
    basis.transformed = transformedTextPath_ && glyphDrawer_;
    // On the transformed path only left-aligned text of a field that keeps its left edge is
    // placed by its fitted widths; other paragraphs are drawn sub-pixel fitted, and placed so.
    // (The breakers still measure fitted widths.)
    basis.unfitted = basis.transformed && !(drawer && p.align == 0 && autoSize != 2 && autoSize != 3);
    if (basis.transformed) {
        basis.turned = drawerTurned_;
        basis.scaleX = drawerScaleX_;
        basis.scaleY = drawerScaleY_;
    }
    const EditLine& line = lines_[size_t(index)];
    if (!line.layoutRuns || !(line.layoutRuns->basis == basis))
        BuildLayoutRuns(index, *box, basis);
    box->runs = line.layoutRuns.get();
    return true;
}

void EditText::BuildLayoutRuns(int32_t index, const LineBox& box, const LayoutRunList::Basis& basis)
{
    EditLine& line = lines_[size_t(index)];
    const ParaFormat& p = *box.paraFormat;
    const int32_t n = line.Count();
    // The closing 13 or 10 takes no room and belongs to no run.
    const int32_t g = line.EndsParagraph() ? n - 1 : n;
    auto list = std::make_unique<LayoutRunList>();
    list->basis = basis;
    std::vector<int32_t>& x = list->x;
    x.assign(size_t(n) + 1, 0);
    // Advanced glyphs advance by fractions of a twip; the positions are the whole twips
    // reached.
    double pen = basis.startX;
    x[0] = int32_t(pen);
    struct Unfitted {
        bool& flag;
        bool was;
        ~Unfitted() { flag = was; }
    } unfitted{placingUnfitted_, placingUnfitted_};
    placingUnfitted_ = basis.unfitted;
    const bool password = IsPassword();
    auto isTab = [&](int32_t i) { return line.chars[size_t(i)].code == 9 && !password; };
    int32_t runStart = 0;
    auto closeRun = [&](int32_t end) {
        if (end > runStart)
            list->runs.push_back(LayoutRun{end - runStart, x[size_t(end)] - x[size_t(runStart)]});
        runStart = end;
    };
    int32_t lastFormat = -1;
    FormatFont font;
    for (int32_t i = 0; i < n; ++i) {
        const EditChar& c = line.chars[size_t(i)];
        // A run keeps one format; a tab is a run of its own.
        if (i > 0 && i < g && (c.charFormat != line.chars[size_t(i - 1)].charFormat || isTab(i) || isTab(i - 1)))
            closeRun(i);
        const CharFormat& f = charFormats_[c.charFormat];
        if (c.charFormat != lastFormat) {
            font = FontFor(f);
            lastFormat = c.charFormat;
        }
        if (IsBreak(c.code)) {
            // A line break takes no room.
        } else if (isTab(i)) {
            pen = TabEnd(p, f, int32_t(std::floor(pen)), box.leftMargin);
        } else {
            // The kerning partner is the next character, in whatever format: a pair whose
            // letters only differ in colour still kerns.
            const uint16_t next = i + 1 < n ? line.chars[size_t(i + 1)].code : 0;
            pen = std::min(pen + CharAdvance(f, font, c.code, next), double(kFarRight));
        }
        x[size_t(i) + 1] = int32_t(std::floor(pen));
    }
    closeRun(g);
    line.layoutRuns = std::move(list);
}

bool EditText::StartsParagraph(int32_t line) const
{
    return line == 0 || lines_[size_t(line - 1)].chars.empty() || lines_[size_t(line - 1)].EndsParagraph();
}

int64_t EditText::StartOffset(int32_t line) const
{
    // In 64 bits: scripts may give each of them any 32-bit value.
    const ParaFormat& p = ParaOfLine(line);
    return int64_t(ScaleToLayout(p.blockIndent, false)) + (p.bullet ? ScaleToLayout(720, false) : 0) +
           (StartsParagraph(line) ? ScaleToLayout(p.indent, false) : 0);
}

int32_t EditText::LineStartX(const LineBox& box) const
{
    int64_t left = box.startOffset + box.leftMargin;
    if (movieVersion_ >= 8 && left < 0)
        left = 0;
    const int32_t L = IsEmptyRect(bounds) ? 0 : bounds.xmin;
    const int32_t R = IsEmptyRect(bounds) ? 0 : bounds.xmax;
    return int32_t(std::min<int64_t>(L + left, R));
}

int32_t EditText::LineStartX(int32_t line) const
{
    LineBox box;
    FrameLineBox(line, &box);
    return LineStartX(box);
}

LineMetrics EditText::GetLineMetrics(int32_t index)
{
    EditLine& line = lines_[size_t(index)];
    if (!line.metricsValid) {
        line.leading = ScaleToLayout(ParaOfLine(index).leading, true);
        line.ascent = line.descent = 0;
        int32_t last = -1;
        for (const EditChar& c : line.chars) {
            if (c.charFormat == last)
                continue;
            last = c.charFormat;
            const FontMetrics m = MetricsOf(charFormats_[c.charFormat]);
            line.ascent = std::max(line.ascent, m.ascent);
            line.descent = std::max(line.descent, m.descent);
        }
        if (line.chars.empty()) {
            const FontMetrics m = MetricsOf(caretCharFormat);
            line.ascent = m.ascent;
            line.descent = m.descent;
        }
        line.height = line.ascent + line.descent + line.leading;
        if (movieVersion_ >= 8 && line.height < 0)
            line.height = 0;
        line.metricsValid = true;
    }
    return LineMetrics{line.ascent, line.descent, line.leading, line.height};
}

double EditText::MeasureLine(int32_t index, int32_t pos, int32_t* lineEnd, bool unaligned)
{
    LayOutIfPending();
    const LineBox box = LineBoxOf(index);
    return AlignedX(index, box, pos, lineEnd, unaligned);
}

double EditText::AlignedX(int32_t index, const LineBox& box, int32_t pos, int32_t* lineEnd, bool unaligned)
{
    const EditLine& line = lines_[size_t(index)];
    const ParaFormat& p = *box.paraFormat;
    const std::vector<int32_t>& x = box.runs->x;
    const int32_t n = line.Count();
    pos = std::clamp(pos, 0, n);
    const int32_t start = box.runs->StartX();
    // The runs from the start: `pos` inside the run that holds it, and the line's end after
    // the last (for aligned text, and for left-aligned text only when asked for).
    const bool wantsEnd = !unaligned && (lineEnd || p.align != 0);
    int32_t end = start, passed = 0;
    std::optional<double> found;
    for (const LayoutRun& r : box.runs->runs) {
        if (!found && pos < passed + r.charCount) {
            found = double(end) + (x[size_t(pos)] - x[size_t(passed)]);
            if (!wantsEnd)
                break;
        }
        end += r.width;
        passed += r.charCount;
    }
    double at = found.value_or(double(end));
    if (unaligned) {
        // The trailing spaces are not measured.
        int32_t k = n;
        while (k > 0 && (IsSpace(line.chars[size_t(k - 1)].code) || IsBreak(line.chars[size_t(k - 1)].code)))
            --k;
        if (lineEnd)
            *lineEnd = x[size_t(k)];
        return at;
    }
    // Trailing white space, and whether the line may be stretched.
    int32_t trailingWidth = 0, trailing = 0;
    // The last character that the trailing white space leaves, -1 for none.
    int32_t last = -1;
    bool justifiable = index != LineCount() - 1;
    if (movieVersion_ >= 7 && p.align != 0) {
        for (int32_t k = n - 1; k >= 0; --k) {
            const uint16_t c = line.chars[size_t(k)].code;
            if (c == 10) {
                // A paragraph's last line is not stretched; after a soft break (13) the
                // paragraph goes on.
                justifiable = false;
            } else if (c == 13) {
                continue;
            } else if (IsSpace(c)) {
                trailingWidth += x[size_t(k) + 1] - x[size_t(k)];
                ++trailing;
            } else {
                last = k;
                break;
            }
        }
    }
    const int32_t R = IsEmptyRect(bounds) ? 0 : bounds.xmax;
    // Text is aligned inside the field, as it is wrapped: a negative right margin gives no room
    // beyond its edge. In 64 bits: an older movie's text may start far left of the field.
    const int32_t available =
        int32_t(std::clamp<int64_t>(int64_t(R) - start - std::max(box.rightMargin, 0), 0, INT32_MAX / 2));
    int64_t shift = 0;
    const bool v8 = movieVersion_ >= 8;
    switch (p.align) {
    case 1:
        if (v8)
            end -= trailingWidth;
        shift = int64_t(start) + available - end - 1;
        break;
    case 2:
        if (v8)
            end -= trailingWidth;
        shift = (int64_t(start) + available - end) >> 1;
        break;
    case 3:
        if (v8 && justifiable) {
            // The spacing after the last glyph is no part of the line: the glyph itself meets
            // the right edge.
            end -= trailingWidth;
            if (last >= 0)
                end -= ScaleToLayout(charFormats_[line.chars[size_t(last)].charFormat].letterSpacing, false);
            // Text before a tab stays where the tab stop puts it: only the spaces after the
            // line's last tab are stretched.
            int32_t spaces = 0, before = 0, k = 0;
            for (const LayoutRun& r : box.runs->runs) {
                if (line.chars[size_t(k)].code == 9 && !IsPassword())
                    spaces = before = 0;
                for (const int32_t runEnd = k + r.charCount; k < runEnd; ++k) {
                    if (line.chars[size_t(k)].code == 32) {
                        ++spaces;
                        if (k < pos)
                            ++before;
                    }
                }
            }
            // The line end moves with the position asked for, as in the other alignments: at
            // the line's start it is where the text itself ends, so a justified line measures as
            // wide as its text.
            if (trailing < spaces) {
                const int64_t free = int64_t(start) + available - end;
                shift = before > spaces - trailing ? free : before * free / (spaces - trailing);
            }
        }
        break;
    default:
        break;
    }
    if (shift > 0) {
        at += double(shift);
        end = int32_t(end + shift);
    }
    if (lineEnd)
        *lineEnd = end;
    return at;
}

int32_t EditText::GetTextWidth()
{
    LayOutIfPending();
    if (textWidthCache_ < 0) {
        int32_t widest = 0;
        for (int32_t i = 0; i < LineCount(); ++i) {
            int32_t end = 0;
            const double x0 = MeasureLine(i, 0, &end, false);
            const int32_t from = movieVersion_ >= 7 ? int32_t(x0) : (IsEmptyRect(bounds) ? 0 : bounds.xmin);
            widest = std::max(widest, end - from);
        }
        textWidthCache_ = widest;
    }
    return textWidthCache_;
}

int32_t EditText::GetTextHeight()
{
    LayOutIfPending();
    int32_t n = LineCount();
    if (IsReadOnly() && n > 0 && lines_.back().chars.empty())
        --n;
    // One character format and one paragraph format: every line is as tall as the first.
    if (charFormats_.size() == 1 && paraFormats_.size() == 1 && n > 0)
        if (const LineMetrics first = GetLineMetrics(0); first.height != 0) {
            int64_t height = int64_t(first.height) * n;
            if (movieVersion_ >= 8 && n > 1)
                height -= first.leading;
            return int32_t(std::clamp<int64_t>(height, INT32_MIN / 2, INT32_MAX / 2));
        }
    int64_t height = 0;
    int32_t lastLeading = 0;
    for (int32_t i = 0; i < n; ++i) {
        const LineMetrics m = GetLineMetrics(i);
        height += m.height;
        lastLeading = m.leading;
    }
    if (movieVersion_ >= 8 && n > 1)
        height -= lastLeading;
    return int32_t(std::clamp<int64_t>(height, INT32_MIN / 2, INT32_MAX / 2));
}

// --- line breaking --------------------------------------------------------------------------

bool EditText::CanBreakAfter(const std::vector<EditChar>& chars, int32_t j) const
{
    const uint16_t b = chars[size_t(j)].code;
    const uint16_t a = size_t(j) + 1 < chars.size() ? chars[size_t(j) + 1].code : 0;
    const bool bSpaceOrHyphen = b == 32 || b == 45;
    if (movieVersion_ <= 5)
        return LegacyKinsokuBreak(b, a, charFormats_[chars[size_t(j)].charFormat].style & CharFormat::kDoubleByte);
    if (languageCode_ == 0)
        return bSpaceOrHyphen;
    if (IsLatinLike(b) && IsLatinLike(a)) {
        if (movieVersion_ >= 8)
            return bSpaceOrHyphen || a == 32;
        return bSpaceOrHyphen || a == 32 || a == 45;
    }
    // Never inside a surrogate pair.
    if (b >= 0xD800 && b <= 0xDBFF && a >= 0xDC00 && a <= 0xDFFF)
        return false;
    return KinsokuBreak(b, a);
}

void EditText::Relayout()
{
    // Images that came or went with the text change the space it is laid out in.
    RefreshLayoutScale();
    relayoutPending = false;
    ++layoutPasses_;
    // What the layout measures does not lay the text out again from inside.
    const bool outer = !layingOut_;
    layingOut_ = true;
    // 1. All characters, cut after every line break.
    std::vector<EditChar> all;
    all.reserve(size_t(textLength_));
    for (EditLine& line : lines_)
        all.insert(all.end(), line.chars.begin(), line.chars.end());
    lines_.clear();
    lines_.emplace_back();
    for (const EditChar& c : all) {
        lines_.back().chars.push_back(c);
        if (IsBreak(c.code))
            lines_.emplace_back();
    }
    // 2. Word wrap within the layout rectangle; images float at the edges of the lines they
    // reach, whose text makes room for them.
    ResetFloats();
    const bool wrap = (flags & kWordWrap) && !IsEmptyRect(bounds);
    wrapState_ = flags & kWordWrap;
    laidOutWithFloats_ = !inlineObjects_.empty();
    if (wrap || !inlineObjects_.empty())
        RelayoutFromLine(0, 0);
    FinishLayout();
    if (outer)
        layingOut_ = false;
}

void EditText::FinishLayout()
{
    const bool outer = !layingOut_;
    layingOut_ = true;
    scrollV = std::clamp(scrollV, 0, MaxScrollV());
    Changed();
    ApplyAutoSize();
    if (!inlineObjects_.empty()) {
        PlaceTrailingInlineObjects();
        LoadWantedInlineObjects();
        PlaceInlineObjects();
    }
    if (outer)
        layingOut_ = false;
}

const SRECT& EditText::ApplyAutoSize()
{
    if (autoSize == 0)
        return definedBounds;
    // The text is measured at the scale the field shows at now: a rectangle made around it
    // at a scale left from before a move would hold other text than the one drawn. A layout
    // sizes the field at the scale it lays out at.
    if (!layingOut_)
        CalcDeviceMatrix();
    LayOutIfPending();
    if (autoSized || IsEmptyRect(definedBounds))
        return definedBounds;
    // Room for the margins from version 8 on.
    int64_t marginRoom = 0;
    if (movieVersion_ >= 8) {
        for (int32_t i = 0; i < LineCount(); ++i) {
            // The line's margins, which hold the room of an image floating beside it: the text
            // of such a line starts past the image, and the field holds both.
            const LineBox box = LineBoxOf(i);
            marginRoom =
                std::max(marginRoom, std::max<int64_t>(box.startOffset + box.leftMargin, 0) + box.rightMargin);
        }
    }
    int64_t w = int64_t(GetTextWidth()) + marginRoom;
    // An editable field keeps room for the caret after the last character.
    if (IsEditable())
        w += MetricsOf(caretCharFormat).middle / 2;
    // The text's box is measured in layout units and the rectangle is the field's twips,
    // rounded up so that the text still fits at the device's scale.
    auto toField = [](int64_t v, double scale) {
        return scale == 1 ? v : int64_t(std::ceil(std::clamp(double(v) / scale, -1e12, 1e12)));
    };
    w = toField(w, layoutScaleX_) + 2 * kGutter;
    int64_t h = toField(GetTextHeight(), layoutScaleY_) + 2 * kGutter;
    SRECT r = definedBounds;
    if (!(flags & kWordWrap)) {
        // From version 11 on an image wider than the text widens the field to hold it with
        // its side spaces.
        if (movieVersion_ >= 11) {
            for (const InlineObject& o : inlineObjects_)
                w = std::max(w, int64_t(o.width) * 20 + int64_t(o.hspace) * 40 + 2 * kGutter);
        }
        w = std::clamp<int64_t>(w, 0, INT32_MAX / 2);
        const int32_t width = int32_t(w);
        switch (autoSize) {
        case 1:
            r.xmax = int32_t(std::clamp<int64_t>(int64_t(r.xmin) + width, INT32_MIN, INT32_MAX));
            break;
        case 2: {
            const int64_t m = (int64_t(r.xmin) + r.xmax) / 2;
            r.xmin = int32_t(std::clamp<int64_t>(m - width / 2, INT32_MIN, INT32_MAX));
            r.xmax = int32_t(std::clamp<int64_t>(m + width / 2, INT32_MIN, INT32_MAX));
            break;
        }
        case 3:
            r.xmin = int32_t(std::clamp<int64_t>(int64_t(r.xmax) - width, INT32_MIN, INT32_MAX));
            break;
        default:
            break;
        }
    }
    // Images reach below the text when they are taller: the field holds them, inside its
    // gutters as it holds the text.
    for (const InlineObject& o : inlineObjects_)
        h = std::max(h, toField(int64_t(o.top) + BoxHeight(o), layoutScaleY_) + 2 * kGutter);
    r.ymax = int32_t(std::clamp<int64_t>(int64_t(r.ymin) + std::max<int64_t>(h, 0), INT32_MIN, INT32_MAX));
    scrollV = 0;
    scrollH = 0;
    autoSized = true;
    if (r == definedBounds)
        return definedBounds;
    const bool widthChanged = int64_t(r.xmax) - r.xmin != int64_t(definedBounds.xmax) - definedBounds.xmin;
    definedBounds = r;
    bounds = LayoutRectOf(r);
    for (EditLine& line : lines_)
        line.DropLayoutCache();
    textWidthCache_ = -1;
    // Lines are measured from the new edges as they stand; images float in a new width only
    // after a new layout.
    if (laidOutWithFloats_ && widthChanged)
        relayoutPending = true;
    ++revision_;
    needsRedraw = true;
    return definedBounds;
}

void EditText::SetDefinedBounds(const SRECT& r)
{
    if (r == definedBounds)
        return;
    definedBounds = r;
    if (!SetBounds(LayoutRectOf(r)) && !inlineObjects_.empty())
        PlaceInlineObjects();
}

bool EditText::SetBounds(const SRECT& rect)
{
    const bool wrap = flags & kWordWrap;
    const bool sameSize = int64_t(rect.xmax) - rect.xmin == int64_t(bounds.xmax) - bounds.xmin &&
                          int64_t(rect.ymax) - rect.ymin == int64_t(bounds.ymax) - bounds.ymin;
    const bool samePlace = rect.xmin == bounds.xmin && rect.ymin == bounds.ymin;
    const bool sameWrap = wrapState_ == wrap;
    const bool pending = relayoutPending;
    if (sameSize && samePlace && sameWrap && !pending)
        return false;
    bounds = rect;
    wrapState_ = wrap;
    // A field that only moved keeps its lines from version 8 on.
    if (sameSize && sameWrap && movieVersion_ >= 8 && !pending) {
        const int32_t v = scrollV, h = scrollH;
        scrollV = std::clamp(scrollV, 0, GetMaxScrollV());
        scrollH = HorizontalScrollAllowed() ? std::clamp(scrollH, 0, GetMaxScrollH()) : 0;
        if (v != scrollV || h != scrollH)
            needsRedraw = true;
        Redraw();
        PlaceInlineObjects();
        RemaskInlineObjects();
        return false;
    }
    RelayoutAll();
    RemaskInlineObjects();
    return true;
}

void EditText::RemaskInlineObjects()
{
    if (!inlineHost)
        return;
    // Images still waiting for a size have no box to mask.
    for (InlineObject& o : inlineObjects_)
        if (o.width && o.height && o.content)
            inlineHost->Remask(*this, o);
}

int32_t EditText::VisibleLineCount()
{
    LayOutIfPending();
    // The lines from scrollV up to the first that does not fit completely; a later line that
    // would fit again after a line pulled up by a negative leading does not count.
    int32_t count = 0;
    int64_t y = IsEmptyRect(bounds) ? 0 : bounds.ymin;
    const int64_t bottom = IsEmptyRect(bounds) ? 0 : bounds.ymax;
    for (int32_t i = std::max(scrollV, 0); i < LineCount(); ++i) {
        const LineMetrics m = GetLineMetrics(i);
        if (y + m.ascent + m.descent > bottom)
            break;
        ++count;
        y += m.height;
    }
    return std::max(count, 1);
}

// --- drawing --------------------------------------------------------------------------------

void EditText::UnderlineCompositionRuns(int32_t line, const LineBox& box, int32_t lineStart, int64_t bottom,
                                        std::vector<FieldRect>* over)
{
    const EditLine& l = lines_[size_t(line)];
    const int32_t visibleEnd = l.EndsParagraph() ? l.Count() - 1 : l.Count();
    // A twip of the field at the device's scale, across and down.
    const int32_t unit = ScaleToLayout(20, false), unitDown = ScaleToLayout(20, true);
    for (const CompositionRun& run : compositionRuns) {
        // Past the composed text (an input method's stale run) nothing is underlined.
        const int64_t runStart = int64_t(compositionStart) + run.start;
        const int64_t runEnd = std::min<int64_t>(int64_t(compositionStart) + run.end, compositionEnd);
        const int32_t from = int32_t(std::clamp<int64_t>(runStart - lineStart, 0, visibleEnd));
        const int32_t to = int32_t(std::clamp<int64_t>(runEnd - lineStart, 0, visibleEnd));
        if (from >= to)
            continue;
        // Plain marked text grey and thick, a clause black, thick while it is being converted;
        // the runs stop short of each other by a unit at both ends.
        const int32_t width = !run.isClause || run.thick ? 2 * unitDown : unitDown;
        const uint32_t color = run.isClause ? 0xFF000000 : 0xFF555555;
        const int64_t x0 = int64_t(AlignedX(line, box, from, nullptr, false)) - scrollH + unit;
        const int64_t x1 = std::min<int64_t>(int64_t(AlignedX(line, box, to, nullptr, false)) - scrollH - unit,
                                             bounds.xmax);
        const int32_t left = int32_t(std::max<int64_t>(x0, bounds.xmin));
        if (left >= x1)
            continue;
        // The line ends at the bottom of the text's descent, inside the line.
        const int32_t y1 = int32_t(std::min<int64_t>(bottom, bounds.ymax));
        over->push_back(FieldRect{LayoutToField(SRECT::Make(left, int32_t(x1), y1 - width, y1)), color});
    }
}

void EditText::CollectDrawing(std::vector<PlacedGlyph>* glyphs, std::vector<FieldRect>* under,
                              std::vector<FieldRect>* over)
{
    LayOutIfPending();
    // 1. Background, then the border frame.
    const SRECT& d = definedBounds;
    if (!IsEmptyRect(d)) {
        if (flags & kBackground)
            under->push_back(FieldRect{d, backgroundColor});
        if (flags & kBorder)
            under->push_back(FieldRect{d, borderColor, true});
    }
    if (IsEmptyRect(bounds) || (flags & kBackgroundOnly))
        return;
    // 2. The visible lines from scrollV; the first one always. Text scrolled sideways shows
    // inside the rectangle only.
    const int32_t selLow = std::clamp(SelectionMin(), 0, textLength_);
    const int32_t selHigh = std::clamp(SelectionMax(), 0, textLength_);
    const bool composing = compositionStart < compositionEnd;
    const bool showSelection = selLow < selHigh && !composing && !drawingForPrint &&
                               (hasFocus_ || alwaysShowSelection || !unfocusedSelectionHidden);
    const uint32_t selectionColor = hasFocus_ ? 0xFF000000 : 0xFF555555;
    const int32_t compLow = std::clamp(compositionStart, 0, textLength_);
    const int32_t compHigh = std::clamp(compositionEnd, 0, textLength_);
    const bool clipSideways = scrollH != 0 || GetMaxScrollH() != 0;
    int32_t caretLine = -1, caretOffset = 0;
    if (selectionStart == caretIndex)
        LineOfPosition(selectionStart, &caretLine, &caretOffset);
    const bool drawCaret = CaretVisible() && IsEditable() && !(flags & kNoCaret) && !drawingForPrint;
    if (LineCount() == 0)
        return;
    // A first line past the last one that can be scrolled to would leave the field empty.
    scrollV = std::clamp(scrollV, 0, GetMaxScrollV());
    int64_t top = bounds.ymin;
    int32_t lineStart = PositionOfLine(scrollV, 0);
    for (int32_t i = scrollV; i < LineCount(); ++i) {
        const LineMetrics m = GetLineMetrics(i);
        if (i > scrollV && top + m.ascent + m.descent > bounds.ymax)
            break;
        const EditLine& line = lines_[size_t(i)];
        const int32_t baseline = int32_t(top + m.ascent);
        const LineBox box = LineBoxOf(i);
        const bool subpixelLine = DrawsSubpixelOnPath(*box.paraFormat);
        const int32_t lineEndPos = lineStart + line.Count();
        // The highlight covers the selected (or composed) characters and, when the range goes
        // on, the line's leading too.
        auto highlight = [&](int32_t low, int32_t high, uint32_t color) {
            if (low >= lineEndPos || high <= lineStart)
                return;
            int32_t from = low - lineStart, to = std::min(high, lineEndPos) - lineStart;
            int32_t visibleEnd = line.Count();
            if (line.EndsParagraph())
                --visibleEnd;
            from = std::clamp(from, 0, visibleEnd);
            to = std::clamp(to, 0, visibleEnd);
            const int64_t x0 = int64_t(AlignedX(i, box, from, nullptr, false)) - scrollH;
            const int64_t x1 = int64_t(AlignedX(i, box, to, nullptr, false)) - scrollH;
            const int64_t bottom = high > lineEndPos || (high == lineEndPos && line.EndsParagraph())
                                       ? top + m.height
                                       : top + m.ascent + m.descent;
            const int32_t left = int32_t(std::max<int64_t>(x0, bounds.xmin));
            const int32_t right = int32_t(std::min<int64_t>(x1, bounds.xmax));
            const int32_t y0 = int32_t(std::max<int64_t>(top, bounds.ymin));
            const int32_t y1 = int32_t(std::min<int64_t>(bottom, bounds.ymax));
            if (left < right && y0 < y1)
                under->push_back(FieldRect{LayoutToField(SRECT::Make(left, right, y0, y1)), color});
        };
        if (showSelection)
            highlight(selLow, selHigh, selectionColor);
        else if (composing && compositionRuns.empty())
            highlight(compLow, compHigh, 0xFFE1DD55);
        else if (composing)
            UnderlineCompositionRuns(i, box, lineStart, top + m.ascent + m.descent, over);
        // One glyph of `f`'s font at x on the baseline; false when the font has none for it.
        // Glyphs are placed in the field's twips from where the layout put them.
        int32_t placedAt = 0;
        auto place = [&](const CharFormat& f, uint16_t code, int32_t at, uint32_t color) {
            const FormatFont g = FontFor(f);
            PlacedGlyph placed;
            placed.subpixelFit = subpixelLine;
            placed.x = at;
            placed.baseline = baseline;
            placed.size = f.SizeTwips();
            placed.color = color;
            placed.character = code;
            if (g.device) {
                placed.device = g.device;
                placed.index = g.device->GlyphForCode(code);
                if (placed.index == 0)
                    return false;
            } else if (g.embedded) {
                placed.font = g.embedded->Font();
                placed.index = g.embedded->GlyphIndexForCode(code);
                if (placed.index == FontGlyphs::kNoGlyph)
                    return false;
                // Pixel fonts start each glyph on a whole pixel, left of the field's origin too.
                if (movieVersion_ >= 7 && g.embedded->SmallText()) {
                    placed.x = NearestMultiple(placed.x, 20);
                    placed.baseline = NearestMultiple(placed.baseline, 20);
                }
            } else {
                return false;
            }
            placedAt = placed.x;
            placed.x = int32_t(std::lround(LayoutToFieldX(placed.x)));
            placed.baseline = int32_t(std::lround(LayoutToFieldY(placed.baseline)));
            glyphs->push_back(placed);
            return true;
        };
        const CharFormat* firstFormat = nullptr;
        uint32_t lastColor = caretCharFormat.color;
        for (int32_t k = 0; k < line.Count(); ++k) {
            const EditChar& c = line.chars[size_t(k)];
            if (IsBreak(c.code))
                continue;
            const CharFormat& f = charFormats_[c.charFormat];
            if (!firstFormat)
                firstFormat = &f;
            if (c.code == 9 && !IsPassword())
                continue;
            const uint16_t code = IsPassword() ? uint16_t('*') : c.code;
            const int32_t pos = lineStart + k;
            const bool selected = showSelection && pos >= selLow && pos < selHigh;
            const int32_t at = int32_t(AlignedX(i, box, k, nullptr, false)) - scrollH;
            lastColor = f.color;
            if (clipSideways) {
                const int32_t next = int32_t(AlignedX(i, box, k + 1, nullptr, false)) - scrollH;
                if (next <= bounds.xmin || at >= bounds.xmax)
                    continue;
            }
            if (!place(f, code, at, selected ? 0xFFFFFFFF : f.color))
                continue;
            if (f.style & CharFormat::kUnderline) {
                const int32_t next = int32_t(AlignedX(i, box, k + 1, nullptr, false)) - scrollH;
                const int32_t y = baseline + m.descent / 2;
                const int32_t left = std::max(placedAt, bounds.xmin), right = std::min(next, bounds.xmax);
                if (left < right)
                    over->push_back(
                        FieldRect{LayoutToField(SRECT::Make(left, right, y, y + ScaleToLayout(20, true))), f.color});
            }
        }
        // A bulleted paragraph's first line has its bullet half the bullet room left of the
        // text, in the first character's format.
        if (firstFormat && StartsParagraph(i) && box.paraFormat->bullet) {
            const uint16_t bullet = movieVersion_ < 6 ? 149 : 0x2022;
            place(*firstFormat, bullet, LineStartX(box) - scrollH - ScaleToLayout(360, false),
                  movieVersion_ < 8 ? 0xFF000000 : firstFormat->color);
        }
        if (drawCaret && i == caretLine) {
            // A one-unit line at the caret, kept inside the rectangle.
            const int64_t cx = int64_t(AlignedX(i, box, caretOffset, nullptr, false)) - scrollH;
            const int32_t unit = ScaleToLayout(20, false);
            const int32_t left =
                int32_t(std::clamp<int64_t>(cx, bounds.xmin, std::max(bounds.xmin, bounds.xmax - unit)));
            const uint32_t color = movieVersion_ <= 8 ? lastColor : caretCharFormat.color;
            over->push_back(FieldRect{
                LayoutToField(SRECT::Make(left, left + unit, int32_t(top), int32_t(top + m.ascent + m.descent))),
                color});
        }
        lineStart = lineEndPos;
        top += m.height;
        if (top > bounds.ymax)
            break;
    }
}
