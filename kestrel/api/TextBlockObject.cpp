#include "kestrel/api/TextBlockObject.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerFixes.h"
#include "kestrel/api/TextContentObjects.h"
#include "kestrel/api/TextEngineFormats.h"
#include "kestrel/api/TextJustifierObjects.h"
#include "kestrel/api/TextEngineNames.h"
#include "kestrel/api/TextLineObject.h"
#include "kestrel/render/TextLineGlyphs.h"
#include "kestrel/text/render/TextEngineService.h"
#include "kestrel/text/render/TextLayoutDumper.h"
#include "modules/text/engine/EastAsianJustification.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/layout/EastAsianRules.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/LineBreakRules.h"
#include "modules/text/layout/LayoutMetrics.h"
#include "modules/text/layout/LineFitting.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/PipelineStages.h"
#include "modules/text/layout/SettingsSummary.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/CatchException.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;
using namespace fontengine;

namespace kestrel_api {

namespace {

using namespace textengine;

constexpr double kMaxLineWidth = 1000000;
// A font size of 0 lays out as 12.
constexpr double kZeroSizeReadsAs = 12;
// typographicCase codes from "uppercase" on change the characters (modes 1 to 3).
constexpr int32_t kFirstCaseTransform = 4;
// lineRotation "rotate90" in quarter turns.
constexpr int32_t kRotate90Turns = 3;

// Chinese, Japanese and Korean text breaks by the East Asian rules.
bool BreaksEastAsian(const LocaleLanguageEntry* locale)
{
    return locale && (!std::strncmp(locale->language, "ja", 4) || !std::strncmp(locale->language, "zh", 4) ||
                      !std::strncmp(locale->language, "ko", 4));
}

int32_t BlockTextIndexAt(const GlyphStore* s, int32_t position)
{
    return int32_t(s->clusters[position].source & kSourceIndexMask);
}

// The line's ascent and descent (negative), layout units: the largest of its fonts at their
// sizes; a line without glyphs takes the first record's font.
void BlockLineExtent(GlyphStore* s, int32_t first, int32_t end, int32_t* ascent, int32_t* descent)
{
    *ascent = 0;
    *descent = 0;
    if (s->count == 0)
        return;
    if (end <= first) {
        first = std::min(first, s->count - 1);
        end = first + 1;
    }
    for (int32_t i = first; i < end; ++i) {
        if (GlyphStore* nested = NestedStoreOf(s, i)) {
            int32_t a = 0, d = 0;
            BlockLineExtent(nested, 0, nested->count, &a, &d);
            *ascent = std::max(*ascent, a);
            *descent = std::min(*descent, d);
            continue;
        }
        auto* face = static_cast<FontFace*>(s->records[i].font);
        if (!face || !IsTextRecord(s, i))
            continue;
        EngineStatus status = 0;
        const int64_t upem = GetUnitsPerEm(&status, face);
        const fontengine::LineMetrics m = GetLineMetrics(&status, face);
        if (status != 0 || upem <= 0)
            continue;
        const int64_t size = s->records[i].size;
        *ascent = std::max(*ascent, int32_t(m.ascender * size / upem));
        *descent = std::min(*descent, int32_t(m.descender * size / upem));
    }
}

// The first font of the largest size over [first, end), nested runs included.
void LargestFont(GlyphStore* s, int32_t first, int32_t end, FontFace** font, int32_t* size)
{
    for (int32_t i = first; i < end && i < s->count; ++i) {
        if (GlyphStore* nested = NestedStoreOf(s, i))
            LargestFont(nested, 0, nested->count, font, size);
        else if (IsTextRecord(s, i) && s->records[i].font && s->records[i].size > *size) {
            *font = static_cast<FontFace*>(s->records[i].font);
            *size = s->records[i].size;
        }
    }
}

// The baselines of the line's largest font (the first of the largest size), relative to the
// block's zero baseline, those of its vertical metrics for a line on its side; zeros for a
// line without text.
void BlockLineBaselines(GlyphStore* s, int32_t first, int32_t end, int32_t baselineZero, bool vertical, int32_t out[6])
{
    FontFace* largest = nullptr;
    int32_t size = 0;
    LargestFont(s, first, end, &largest, &size);
    for (int k = 0; k < 6; ++k)
        out[k] = 0;
    if (!largest)
        return;
    EngineStatus status = 0;
    BaselineOffsets(&status, largest, size, baselineZero, vertical, out);
    if (status != 0)
        for (int k = 0; k < 6; ++k)
            out[k] = 0;
}

// The colour of a format's positions, its alpha in the top byte cut toward zero: half alpha
// is 0x7F.
uint32_t ColourOf(const ElementFormatObject* f) { return (f->color & 0xFFFFFF) | uint32_t(f->alpha * 255) << 24; }

// How a format places its positions: tracking in 2048ths of the size (`pixels`), the baseline
// shift up in layout units, and the baselines it aligns by.
struct FormatPlacement {
    int32_t trackingLeft, trackingRight, shift;
    uint8_t dominant, alignment;
    bool own;  // other than the store's shared default
};
FormatPlacement PlacementOf(const ElementFormatObject* f, double pixels)
{
    FormatPlacement p;
    p.trackingLeft = ToLayoutUnits(f->trackingLeft / pixels);
    p.trackingRight = ToLayoutUnits(f->trackingRight / pixels);
    // Negated in 64 bits: the lowest shift has no 32-bit negation.
    p.shift = int32_t(std::min<int64_t>(-int64_t(ToLayoutUnits(f->baselineShift)), INT32_MAX));
    p.dominant = uint8_t(f->dominantBaseline);
    p.alignment = uint8_t(f->alignmentBaseline == 6 ? f->dominantBaseline : f->alignmentBaseline);
    const GlyphAttributes& plain = DefaultGlyphAttributes();
    p.own = p.trackingLeft != 0 || p.trackingRight != 0 || p.shift != plain.baselineShift ||
            p.dominant != plain.dominantBaseline || p.alignment != plain.alignmentBaseline;
    return p;
}
// False when memory ran out (the store's status tells).
bool WritePlacement(GlyphStore* s, int32_t i, const FormatPlacement& p)
{
    if (!p.own)
        return true;
    GlyphAttributes* a = WritableAttributes(s, i);
    if (!a)
        return false;
    a->trackingLeading = p.trackingLeft;
    a->trackingTrailing = p.trackingRight;
    a->baselineShift = p.shift;
    a->dominantBaseline = p.dominant;
    a->alignmentBaseline = p.alignment;
    if (p.trackingLeft != 0 || p.trackingRight != 0)
        s->hasTracking = 1;
    return true;
}

// The bits of a position's cluster word a format sets: its ligature mask (bits 0-3), its break
// opportunity as the position's break type (bits 4-5: "none" no break, "any" a break allowed,
// "all" a mandatory one; "auto" leaves it to the rules) and its kerning as the pair-adjustment
// state (bits 7-8: off, on, auto).
constexpr uint16_t kFormatBoundaryBits = 0x1BF;
uint16_t FormatBoundaryBits(const ElementFormatObject* f)
{
    return uint16_t((f->ligatureLevel & 0xF) | (f->breakOpportunity & 3) << 4 | (f->kerning & 3) << 7);
}

// The process's service; without one the status tells why.
TextEngineService* BlockServiceOrStatus(EngineStatus* status)
{
    int32_t errorId = 0;
    TextEngineService* service = TextEngineService::Get(&errorId);
    if (!service && *status == 0)
        *status = MakeStatus(0, 0, errorId == 1000 ? kKindNoMemory : kKindMalformed);
    return service;
}

// The block's tab stops as the fitter asks for them. Without stops of the script's own, they
// fall every 48 pixels from the block's origin, which lies `offset` pixels before the line's.
struct BlockTabs {
    TabStops base;
    DecimalMatcher matcher;
    double offset;
    bool modern;  // content of file version 14 on: a tab advances at least a pixel
    ScriptObject* stops;  // the block's copies, or null
    const String* rawText;
    // The decimal token of the stop last answered (longer tokens are cut).
    uint16_t token[32];
};
constexpr double kDefaultTabInterval = 48;

constexpr int32_t kTabKinds[] = {kTabStart, kTabCenter, kTabEnd, kTabDecimal};

BlockTabs MakeBlockTabs(MethodEnv* env, double offset, ScriptObject* stops, const String* rawText)
{
    BlockTabs tabs{};
    tabs.base.resolve = [](TabStops* t, int32_t position, TabStop* out) {
        BlockTabs* b = reinterpret_cast<BlockTabs*>(t);
        const int32_t origin = ToLayoutUnits(b->offset);
        // The first of the script's stops past the position, in the order given.
        const uint32_t count = b->stops ? b->stops->getLengthProperty() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const auto* stop = static_cast<const TabStopObject*>(atomPtr(b->stops->getUintProperty(i)));
            if (!stop)
                continue;
            const int32_t at = int32_t(std::clamp<int64_t>(int64_t(ToLayoutUnits(stop->position)) - origin, INT32_MIN, INT32_MAX));
            if (position >= at)
                continue;
            out->position = at;
            out->kind = kTabKinds[std::clamp(stop->alignment, 0, 3)];
            out->token = nullptr;
            out->tokenLength = 0;
            if (out->kind == kTabDecimal && stop->decimalAlignmentToken) {
                const int32_t n = std::min<int32_t>(stop->decimalAlignmentToken->length(), 32);
                for (int32_t k = 0; k < n; ++k)
                    b->token[k] = uint16_t(stop->decimalAlignmentToken->charAt(k));
                out->token = b->token;
                out->tokenLength = n;
            }
            return true;
        }
        const double n = std::floor((position / kLayoutUnits + b->offset) / kDefaultTabInterval);
        out->position = ToLayoutUnits(n * kDefaultTabInterval + kDefaultTabInterval - b->offset);
        out->kind = kTabStart;
        out->token = nullptr;
        out->tokenLength = 0;
        return true;
    };
    tabs.base.compatibilityQuery = [](TabStops* t) { return reinterpret_cast<BlockTabs*>(t)->modern; };
    // A decimal tab aligns on the first place the content's text holds its token.
    tabs.matcher.match = [](DecimalMatcher* m, int32_t index, const uint16_t* token, int32_t length) {
        const BlockTabs* b = reinterpret_cast<const BlockTabs*>(reinterpret_cast<const char*>(m) -
                                                                offsetof(BlockTabs, matcher));
        const String* text = b->rawText;
        if (!text || index < 0 || length < 0 || int64_t(index) + length > text->length())
            return false;
        for (int32_t k = 0; k < length; ++k)
            if (text->charAt(index + k) != token[k])
                return false;
        return true;
    };
    tabs.offset = offset;
    tabs.stops = stops;
    tabs.rawText = rawText;
    tabs.modern = fixes::FixOn(env->core(), fixes::kTabMinimumAdvance);
    return tabs;
}

// A leaf without a format, or half a surrogate pair, keeps the content from being laid out.
void ThrowContentErrors(MethodEnv* env, bool formatMissing, bool unpaired)
{
    if (formatMissing)
        Core(env)->throwErrorV(CallerTop(env)->playerClass(PlayerAvmCore::kIllegalOperationErrorClass),
                               PlayerErrorId::kElementFormatMissing, nullptr, nullptr, nullptr);
    if (unpaired)
        CallerTop(env)->throwError(PlayerErrorId::kUnpairedSurrogate);
}

// A new vector of new TabStops with the values of those of `from`; ArgumentError 2004 for a
// missing entry or one before the entry ahead of it, when `check`.
ScriptObject* CopyTabStops(MethodEnv* env, ScriptObject* from, bool check)
{
    Toplevel* t = env->toplevel();
    ClassClosure* tabClass = Top(env)->findClassByName("kestrel.text.engine.TabStop");
    auto* vectors = static_cast<VectorClass*>(t->builtinClass(ObjectEncodingClasses::kVectorClass));
    const uint32_t count = from->getLengthProperty();
    double previous = 0;
    for (uint32_t i = 0; check && i < count; ++i) {
        const Atom a = from->getUintProperty(i);
        if (!IsInstanceOf(env, a, "kestrel.text.engine.TabStop"))
            CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
        const double position = static_cast<const TabStopObject*>(atomPtr(a))->position;
        if (position < previous)
            CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
        previous = position;
    }
    auto* out = static_cast<ObjectVectorObject*>(vectors->newVector(tabClass, count));
    PlayerAvmCore* core = Core(env);
    static const char* const kAlignments[] = {"start", "center", "end", "decimal"};
    for (uint32_t i = 0; i < count; ++i) {
        const auto* stop = static_cast<const TabStopObject*>(atomPtr(from->getUintProperty(i)));
        if (!stop)
            continue;
        const String* token = stop->decimalAlignmentToken;
        Atom argv[4] = {nullObjectAtom, core->internStringLatin1(kAlignments[std::clamp(stop->alignment, 0, 3)])->toAtom(),
                        core->doubleToAtom(stop->position), token ? token->toAtom() : core->internStringLatin1("")->toAtom()};
        out->storeConverted(i, tabClass->construct(3, argv));
    }
    return out;
}

} // namespace

void TextBlockObject::SetFormatBoundary(GlyphStore* s, int32_t position, const ElementFormatObject* f)
{
    ClusterWord& w = s->clusters[position];
    w.boundary = uint16_t((w.boundary & ~kFormatBoundaryBits) | FormatBoundaryBits(f));
}

const ElementFormatObject* TextBlockObject::BoundaryFormat(const ContentElementObject* previous,
                                                           const ContentElementObject* e)
{
    for (const ContentElementObject* g = e->group; g; g = g->group)
        for (const ContentElementObject* a = previous->group; a; a = a->group)
            if (a == g)
                return g->elementFormat ? g->elementFormat : previous->elementFormat;
    return previous->elementFormat;
}

TextBlockObject::~TextBlockObject() { FreeParagraph(); }

bool TextBlockObject::gcTrace(GC* gc, size_t cursor)
{
    if (cursor == 0) {
        gc->markItem(m_content);
        gc->markItem(m_firstLine);
        gc->markItem(m_lastLine);
        gc->markItem(m_result);
        gc->markItem(m_justifier);
        gc->markItem(m_tabStops);
        gc->markItem(m_graphics);
        gc->markItem(m_baselineFontDescription);
        if (m_lastCreated)
            gc->markItem(m_lastCreated);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

void TextBlockObject::FreeParagraph()
{
    if (m_store)
        DestroyGlyphStore(m_store);
    if (m_rules && m_rulesOwned)
        ReleaseRules(m_rules);
    m_store = nullptr;
    m_rules = nullptr;
    m_rulesOwned = true;
    m_state = kEmpty;
    FreeSoftHyphens();
    m_hasSoftHyphens = false;
}

void TextBlockObject::ContentChanged()
{
    FreeParagraph();
    GC::writeBarrierRC(&m_result, static_cast<String*>(nullptr));
    for (TextLineObject* line = m_firstLine; line; line = line->next)
        if (line->validity != TextLineObject::kStatic)
            line->validity = TextLineObject::kInvalid;
}

void TextBlockObject::TextChangedFrom(int32_t textIndex)
{
    FreeParagraph();
    GC::writeBarrierRC(&m_result, static_cast<String*>(nullptr));
    TextLineObject* from = LineAtTextIndex(textIndex);
    // The line before may have ended where it did only because of what followed.
    if (from && from->previous)
        from = from->previous;
    for (TextLineObject* line = from; line; line = line->next)
        if (line->validity != TextLineObject::kStatic)
            line->validity = TextLineObject::kInvalid;
}

int32_t TextBlockObject::ContentLength() const { return m_content ? int32_t(m_content->RawText().size()) : 0; }

TextLineObject* TextBlockObject::LineAtTextIndex(int32_t textIndex) const
{
    if (textIndex < 0 || textIndex >= ContentLength())
        return nullptr;
    int32_t total = 0;
    for (TextLineObject* line = m_firstLine; line; line = line->next) {
        total += line->rawTextLength;
        if (total > textIndex)
            return line;
    }
    return nullptr;
}

void TextBlockObject::SetResult(Env* env, uint32_t constant)
{
    GC::writeBarrierRC(&m_result, Core(env)->getConstantString(constant));
}

// A text or group element turned by its textRotation becomes one nested run of the store, boxed
// by its own baselines and extent.
void TextBlockObject::AppendElement(ContentElementObject* element, ScriptPlayer* movie, int32_t* sourceIndex,
                                    EngineStatus* status)
{
    const int32_t first = m_store->count;
    const int32_t turns = element->textRotation & 3;
    m_turnedDepth += turns != 0 ? 1 : 0;
    AppendContent(element, movie, sourceIndex, status);
    m_turnedDepth -= turns != 0 ? 1 : 0;
    if (turns == 0 || element->kind == ContentElementObject::kGraphic || m_store->status != 0 ||
        m_store->count <= first)
        return;
    const int32_t end = m_store->count;
    int32_t box[8];
    BlockLineBaselines(m_store, first, end, m_baselineZero, false, box);
    BlockLineExtent(m_store, first, end, &box[6], &box[7]);
    // Graphics in the run reach as high and as low as their turned boxes, aligned as their
    // formats say.
    for (int32_t i = first; i < end; ++i) {
        if (RecordKind(m_store, i) != 7)
            continue;
        int32_t b[4];
        ObjectBox(m_store, i, b);
        RotateBoxByQuadrants(int32_t(RecordOrientation(m_store, i) & 3), &b[0], &b[1], &b[2], &b[3]);
        const GlyphAttributes& a = *m_store->records[i].attributes;
        const int32_t h = a.dominantBaseline == 0   ? -b[2]
                          : a.dominantBaseline == 1 ? -int32_t((int64_t(b[2] + b[3]) * 1024 + 1024) >> 11)
                          : a.dominantBaseline == 2 || a.dominantBaseline == 3 ? -b[3]
                                                                              : 0;
        const int32_t L = a.alignmentBaseline < 6 ? box[a.alignmentBaseline] : box[3];
        box[6] = std::max(box[6], a.baselineShift + h + L + b[2]);
        box[7] = std::min(box[7], a.baselineShift + h + L + b[3]);
    }
    NestRecords(m_store, first, end);
    if (m_store->status != 0)
        return;
    SetRecordOrientation(m_store, first, uint32_t(turns));
    SetEmbeddedBox(m_store, first, box);
}

void TextBlockObject::AppendContent(ContentElementObject* element, ScriptPlayer* movie, int32_t* sourceIndex,
                                    EngineStatus* status)
{
    if (element->eventMirror)
        m_mirrorsSeen = true;
    if (element->kind == ContentElementObject::kGroup) {
        for (uint32_t i = 0; i < element->ChildCount(); ++i)
            if (ContentElementObject* child = element->ChildAt(i))
                AppendElement(child, movie, sourceIndex, status);
        return;
    }
    if (element->kind == ContentElementObject::kGraphic) {
        AppendGraphic(element, sourceIndex);
        return;
    }
    if (element->kind != ContentElementObject::kText || !element->text || element->text->length() == 0)
        return;
    ElementFormatObject* format = element->elementFormat;
    if (!format) {
        m_formatMissing = true;
        return;
    }
    const int32_t length = element->text->length();
    std::u16string chars;
    chars.reserve(size_t(length));
    for (int32_t i = 0; i < length; ++i)
        chars.push_back(char16_t(element->text->charAt(i)));
    const int32_t first = m_store->count;
    AppendText(m_store, chars.data(), 0, length, DecodeUtf16, *sourceIndex);
    *sourceIndex += length;
    // The UTF-16 reader refuses half a surrogate pair as invalid content.
    if ((m_store->status & 0xFF) == kKindBadArgument)
        m_unpairedSurrogate = true;
    if (m_store->status != 0)
        return;
    m_textRuns.push_back({element, *sourceIndex - length, length, m_turnedDepth == 0});
    if (!m_hasSoftHyphens)
        for (int32_t i = 0; i < length && !m_hasSoftHyphens; ++i)
            m_hasSoftHyphens = chars[size_t(i)] == 0x00AD;
    if (!FormatText(m_store, first, format, movie, status))
        return;
    // The boundary before the element takes the bits of the group it shares with the previous
    // leaf (or of that leaf), the rest this one's.
    SetFormatBoundary(m_store, first, m_lastLeaf ? BoundaryFormat(m_lastLeaf, element) : format);
    for (int32_t i = first + 1; i < m_store->count; ++i)
        SetFormatBoundary(m_store, i, format);
    m_lastLeaf = element;
}

// The records of [first, end of store) take the format: font, size, colour with alpha,
// locale, digit forms, glyph rotation and case; a case that changes the characters does so
// here, before analysis. False when the store failed.
bool TextBlockObject::FormatText(GlyphStore* store, int32_t first, ElementFormatObject* format, ScriptPlayer* movie,
                                 EngineStatus* status)
{
    TextEngineService* service = BlockServiceOrStatus(status);
    FontFace* face = format->fontDescription ? format->fontDescription->ResolveFont(status, movie) : nullptr;
    if (!face && service)
        face = service->GetBuiltinNotdefFace(status);
    const double pixels = format->fontSize == 0 ? kZeroSizeReadsAs : format->fontSize;
    const uint32_t colour = ColourOf(format);
    const FontDescriptionObject* description = format->fontDescription;
    const uint8_t rendering =
        uint8_t((description && description->renderingMode == FontDescriptionObject::kRenderingNormal
                     ? TextLineGlyph::kNormalRendering
                     : 0) |
                (!description || description->cffHinting == 1 ? TextLineGlyph::kStemHinting : 0));
    const LocaleLanguageEntry* locale = format->GetEngineLocale();
    const FormatPlacement placement = PlacementOf(format, pixels);
    // "default", "title", "caps" and "smallCaps" are kept as the records' case for the
    // font's features; the others change the characters.
    const int32_t typographicCase = format->typographicCase;
    const uint32_t caseValue = typographicCase < kFirstCaseTransform ? uint32_t(typographicCase) : 0;
    for (int32_t i = first; i < store->count; ++i) {
        GlyphRecord& r = store->records[i];
        r.font = face;
        r.size = ToLayoutUnits(pixels);
        r.textAttributes[0] = colour;
        r.textAttributes[kRenderingAttribute] = rendering;
        r.textAttributes[kRequestedFontAttribute] = uint64_t(uintptr_t(face));
        r.object = const_cast<LocaleLanguageEntry*>(locale);
        r.fallbackList = service ? service->LayoutEngine() : nullptr;
        SetRecordCaseValue(store, i, caseValue);
        SetRecordDigitForms(store, i, uint32_t(format->digitCase), uint32_t(format->digitWidth));
        SetRecordOrientation(store, i, uint32_t(format->textRotation));
        if (!WritePlacement(store, i, placement))
            return false;
    }
    if (typographicCase >= kFirstCaseTransform)
        ApplyCaseTransform(store, first, store->count, typographicCase - kFirstCaseTransform + 1);
    return store->status == 0;
}

// One position of kind 7 for the element, boxed by its width and height from its top left
// corner; it takes the colour, size and baselines of its format, and its own rotation.
void TextBlockObject::AppendGraphic(ContentElementObject* element, int32_t* sourceIndex)
{
    const uint32_t index = m_graphicsTaken++;
    const int32_t at = *sourceIndex;
    m_textRuns.push_back({element, at, 1, false});
    // It has its text index whether or not it is laid out.
    *sourceIndex += 1;
    if (!element->graphic && !m_emptyGraphicsTakePlace)
        return;
    ElementFormatObject* format = element->elementFormat;
    if (!format) {
        m_formatMissing = true;
        return;
    }
    const char16_t c = ContentElementObject::kGraphicCharacter;
    const int32_t first = m_store->count;
    AppendText(m_store, &c, 0, 1, DecodeUtf16, at);
    if (m_store->status != 0 || m_store->count != first + 1)
        return;
    const int32_t width = ToLayoutUnits(element->elementWidth), height = ToLayoutUnits(element->elementHeight);
    if (m_graphicBoxes.size() <= index)
        m_graphicBoxes.resize(index + 1, {0, 0});
    m_graphicBoxes[index] = {width, height};
    MakeObjectRecord(m_store, first);
    const int32_t box[4] = {0, width, 0, -height};
    SetObjectBox(m_store, first, box);
    if (m_store->status != 0)
        return;
    GlyphRecord& r = m_store->records[first];
    const double pixels = format->fontSize == 0 ? kZeroSizeReadsAs : format->fontSize;
    r.size = ToLayoutUnits(pixels);
    r.textAttributes[0] = ColourOf(format);
    r.textAttributes[kGraphicAttribute] = index + 1;
    SetRecordOrientation(m_store, first, uint32_t(element->textRotation & 3));
    if (!WritePlacement(m_store, first, PlacementOf(format, pixels)))
        return;
    SetFormatBoundary(m_store, first, m_lastLeaf ? BoundaryFormat(m_lastLeaf, element) : format);
    m_lastLeaf = element;
}

void TextBlockObject::CollectGraphics(Env* env)
{
    auto* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* list = arrays->newArray(0);
    struct Walk {
        static void Into(ArrayObject* list, ContentElementObject* e)
        {
            if (e->kind == ContentElementObject::kGraphic) {
                list->setUintProperty(list->getLength(), e->toAtom());
                return;
            }
            for (uint32_t i = 0; i < e->ChildCount(); ++i)
                if (ContentElementObject* child = e->ChildAt(i))
                    Into(list, child);
        }
    };
    if (m_content)
        Walk::Into(list, m_content);
    GC::writeBarrierRC(&m_graphics, static_cast<ScriptObject*>(list));
    m_emptyGraphicsTakePlace = fixes::FixOn(env->core(), fixes::kGraphicWithoutObject);
}

bool TextBlockObject::GraphicBox(int32_t index, int32_t* width, int32_t* height) const
{
    if (index < 0 || size_t(index) >= m_graphicBoxes.size())
        return false;
    *width = m_graphicBoxes[size_t(index)].first;
    *height = m_graphicBoxes[size_t(index)].second;
    return true;
}

// Glyphs of an "auto" rotation stand upright in a line turned to read downwards when they are
// East Asian (their line turns them back a quarter), and lie along the line otherwise.
void TextBlockObject::ResolveUprightGlyphs(GlyphStore* store) const
{
    ResolveVerticalOrientation(store, 0, store->count, m_lineRotation == kRotate90Turns ? 1 : 0, 0);
}

void TextBlockObject::LineMetrics(ScriptPlayer* movie, int32_t first, int32_t end, int32_t extentEnd, bool vertical,
                                  int32_t out[8])
{
    EngineStatus status = 0;
    FontFace* face = m_baselineFontDescription ? m_baselineFontDescription->ResolveFont(&status, movie) : nullptr;
    if (!face) {
        BlockLineBaselines(m_store, first, end, m_baselineZero, vertical, out);
        BlockLineExtent(m_store, first, extentEnd, &out[6], &out[7]);
        return;
    }
    BaselineOffsets(&status, face, ToLayoutUnits(m_baselineFontSize), m_baselineZero, vertical, out);
    if (status != 0) {
        if (m_store->status == 0)
            m_store->status = status;
        for (int k = 0; k < 8; ++k)
            out[k] = 0;
        return;
    }
    // Ideographic zero baselines measure the line by the ideographic em box.
    const bool ideographic = m_baselineZero <= 2;
    out[6] = ideographic ? out[0] : out[4];
    out[7] = ideographic ? out[2] : out[5];
}

void TextBlockObject::BuildParagraph(ScriptPlayer* movie, EngineStatus* status, LineBreakRules* justifier)
{
    FreeParagraph();
    m_formatMissing = false;
    m_unpairedSurrogate = false;
    TextEngineService* service = BlockServiceOrStatus(status);
    if (!service)
        return;
    m_store = CreateGlyphStore(service->Allocator(), status, m_bidiLevel);
    if (!m_store)
        return;
    int32_t sourceIndex = 0;
    m_lastLeaf = nullptr;
    m_graphicsTaken = 0;
    m_graphicBoxes.clear();
    if (m_content)
        AppendElement(m_content, movie, &sourceIndex, status);
    m_textLength = sourceIndex;
    // The paragraph's end takes the root group's format bits, or the last element's.
    const ElementFormatObject* closing =
        m_content && m_content->kind == ContentElementObject::kGroup && m_content->elementFormat
            ? m_content->elementFormat
            : m_lastLeaf ? m_lastLeaf->elementFormat : nullptr;
    if (closing && m_store->status == 0)
        SetFormatBoundary(m_store, m_store->count, closing);
    m_lastLeaf = nullptr;
    if (*status != 0 || m_store->status != 0 || m_formatMissing)
        return;
    if (fixes::FixOn(core(), fixes::kSymbolFontRemap))
        RemapSymbolFontCharacters(m_store, 0, m_store->count);
    AnalyzeParagraph(m_store, 0, m_store->count);
    // The paragraph breaks and justifies by its justifier's rules; without one, by the rules of
    // its first element's locale, unjustified.
    const LocaleLanguageEntry* locale =
        m_store->count ? static_cast<const LocaleLanguageEntry*>(m_store->records[0].object) : nullptr;
    if (justifier) {
        m_rules = justifier;
        m_rulesOwned = false;
    } else if (BreaksEastAsian(locale)) {
        if (EastAsianRules* rules = EastAsianRules::Create(service->Allocator(), status, locale))
            m_rules = &rules->base;
    } else if (SpaceRules* rules = SpaceRules::Create(service->Allocator(), status, locale)) {
        m_rules = &rules->base;
    }
    if (!m_rules)
        return;
    if (m_rulesOwned)
        SetJustificationMode(m_rules, 0);
    BreakOpportunities(m_store, 0, m_store->count, m_rules);
    ResolveUprightGlyphs(m_store);
    m_store->count = ShapeRuns(m_store, 0, m_store->count, service->LayoutEngine(), 0);
    if (m_store->status == 0) {
        m_state = kShaped;
        m_generation = TextEngineService::Generation();
    }
}

void TextBlockObject::ReleaseForReuse(TextLineObject* line)
{
    for (TextLineObject* l = line; l; l = l->next)
        if (l->validity != TextLineObject::kStatic)
            l->validity = TextLineObject::kInvalid;
    TextLineObject* before = line->previous;
    TextLineObject* after = line->next;
    if (before)
        GC::writeBarrierRC(&before->next, after);
    else if (m_firstLine == line)
        GC::writeBarrierRC(&m_firstLine, after);
    if (after)
        GC::writeBarrierRC(&after->previous, before);
    else if (m_lastLine == line)
        GC::writeBarrierRC(&m_lastLine, before);
    line->Detach();
}

void TextBlockObject::InvalidateRange(int32_t begin, int32_t end)
{
    int32_t total = 0;
    TextLineObject* line = m_firstLine;
    for (; line && !(begin >= total && begin < total + line->rawTextLength); line = line->next)
        total += line->rawTextLength;
    if (!line)
        return;
    // The lines over the range are invalid; those after it may still hold.
    for (; line && total < end; line = line->next) {
        total += line->rawTextLength;
        line->validity = TextLineObject::kInvalid;
    }
    for (; line; line = line->next)
        line->validity = line->validity == TextLineObject::kValid || line->validity == TextLineObject::kPossiblyInvalid
                             ? TextLineObject::kPossiblyInvalid
                             : TextLineObject::kInvalid;
}

TextLineObject* TextBlockObject::LastCreatedLine() const
{
    return m_lastCreated ? static_cast<TextLineObject*>(m_lastCreated->get()) : nullptr;
}

void TextBlockObject::RefitLinesBefore(TextLineObject* previous, TabStops* tabs, DecimalMatcher* matcher)
{
    // Making a line again undoes what the fits of the lines after it left in the store (their
    // hyphens): the lines between it and `previous` are fitted again as they were made.
    TextLineObject* last = LastCreatedLine();
    // A line that another block took since walks that block's list, not this one's.
    if (!last || !previous || last->block != this || last->fit.begin >= previous->fit.begin)
        return;
    bool refitting = false;
    for (TextLineObject* l = last->next; l && l->validity == TextLineObject::kValid && l->previous != previous;
         l = l->next) {
        refitting = refitting || l->fit.refit;
        if (!refitting)
            continue;
        const int32_t start = l->previous ? l->previous->fit.nextStart : 0;
        if (start > m_store->count || m_store->status != 0)
            return;
        LineFitResult r{};
        m_store->count = FitLine(m_store, start, m_store->count, ToLayoutUnits(l->fit.specifiedWidth), l->fit.fit,
                                 false, m_rules, tabs, matcher, SoftHyphenator(), &r);
    }
}

TextLineObject* TextBlockObject::DoCreateTextLine(Env* env, TextLineObject* previous, double width, double offset,
                                                  bool fit, TextLineObject* reuse)
{
    // 1. A line taken for reuse leaves its block first, with every line after it.
    if (reuse && reuse->block)
        reuse->block->ReleaseForReuse(reuse);
    // 2. The rest runs in an exception frame of its own.
    PlayerAvmCore* core = Core(env);
    TextLineObject* line = nullptr;
    Exception* e = catchException(core, [&] { line = MakeLine(env, previous, width, offset, fit, reuse); });
    if (e)
        core->reportCaughtError(e);
    return e ? nullptr : line;
}

TextLineObject* TextBlockObject::MakeLine(Env* env, TextLineObject* previous, double width, double offset, bool fit,
                                          TextLineObject* reuse)
{
    // The content's text for decimal tabs, read before the lock.
    const String* rawText = m_content ? ContentElementObject::get_rawText(env, m_content) : nullptr;
    BlockTabs tabs = MakeBlockTabs(env, offset, m_tabStops, rawText);
    // The movie whose embedded fonts the content may name (asked before the lock: the
    // question may throw).
    ScriptPlayer* movie = CallerTop(env)->currentScriptPlayer();
    // The justifier's rules are made on first use, and may throw.
    LineBreakRules* justifier = m_justifier ? m_justifier->GetEngineJustifier(env) : nullptr;
    // Everything the engine does runs under its lock; script errors are thrown once it is
    // released, since a thrown error jumps past every destructor.
    const bool rebuild = m_state != kShaped || m_generation != TextEngineService::Generation();
    if (rebuild)
        CollectGraphics(env);
    EngineStatus status = 0;
    TextLineObject::Fit f;
    bool held = false;
    TextEngineLock::Acquire(&held, false);
    if (rebuild)
        BuildParagraph(movie, &status, justifier);
    if (status == 0 && m_store)
        status = m_store->status;
    if (m_formatMissing)
        status = 0;
    bool complete = false, insufficient = false;
    LineFitResult r{};
    // A line reused with no width to fit, or a block without content, holds nothing.
    const bool empty = reuse && ((width == 0 && !fit) || !m_content);
    if (status == 0 && !m_formatMissing && !empty) {
        f.start = previous ? previous->fit.nextStart : 0;
        if (f.start >= m_store->count) {
            complete = true;
        } else {
            m_movie = movie;
            // The lines an earlier remaking left behind catch up first.
            RefitLinesBefore(previous, &tabs.base, &tabs.matcher);
            m_store->count = FitLine(m_store, f.start, m_store->count, ToLayoutUnits(width), fit, false, m_rules,
                                     &tabs.base, &tabs.matcher, SoftHyphenator(), &r);
            m_movie = nullptr;
            status = m_store->status;
            insufficient = status == 0 && r.nextStart == f.start;
        }
    }
    if (status == 0 && !m_formatMissing && !empty && !complete && !insufficient) {
        f.fittedEnd = r.fittedEnd;
        f.nextStart = r.nextStart;
        f.begin = BlockTextIndexAt(m_store, f.start);
        f.end = BlockTextIndexAt(m_store, r.nextStart);
        f.naturalWidth = r.naturalWidth;
        f.width = r.width;
        f.specifiedWidth = width;
        f.fit = fit;
        f.refit = r.refit != 0;
        f.hasTabs = r.tabs != 0;
        int32_t metrics[8];
        LineMetrics(movie, f.start, r.nextStart, r.fittedEnd, (m_lineRotation & 1) != 0, metrics);
        f.ascent = metrics[6];
        f.descent = metrics[7];
        std::copy(metrics, metrics + 6, f.baselines);
        PlaceBaselines(m_store, f.start, r.nextStart, metrics);
        status = m_store->status;
    }
    const bool formatMissing = m_formatMissing, unpaired = m_unpairedSurrogate;
    if (formatMissing || unpaired)
        FreeParagraph();
    TextEngineLock::Release(&held);
    ThrowContentErrors(env, formatMissing, unpaired);
    ThrowEngineStatusError(status, env);
    if (empty) {
        // The metrics of no text: those of the block's baseline font when it has one, else none.
        TextLineObject::Fit none;
        TextEngineLock::Acquire(&held, false);
        if (m_store && m_baselineFontDescription) {
            int32_t metrics[8];
            LineMetrics(movie, 0, 0, 0, (m_lineRotation & 1) != 0, metrics);
            none.ascent = metrics[6];
            none.descent = metrics[7];
            std::copy(metrics, metrics + 6, none.baselines);
        }
        reuse->Init(this, nullptr, nullptr, none, m_store);
        status = m_store ? m_store->status : 0;
        TextEngineLock::Release(&held);
        ThrowEngineStatusError(status, env);
        reuse->PlaceGraphics(env, this, true);
        reuse->validity = TextLineObject::kInvalid;
        if (width == 0)
            SetResult(env, kInsufficientWidth);
        return nullptr;
    }
    if (complete || insufficient) {
        SetResult(env, complete ? kComplete : kInsufficientWidth);
        return nullptr;
    }

    // 12a. The line that holds the text after the new one, and the text before it.
    TextLineObject* following = nullptr;
    int32_t oldBefore = 0;
    if (m_content && f.end >= 0 && f.end < m_textLength) {
        int32_t total = 0;
        for (TextLineObject* l = m_firstLine; l; l = l->next) {
            if (total + l->rawTextLength > f.end) {
                following = l;
                oldBefore = total;
                break;
            }
            total += l->rawTextLength;
        }
    }
    if (following == reuse)
        following = nullptr;
    // c. The lines over the new one's text give way; the ones after it may still hold.
    InvalidateRange(f.begin, f.end);
    // d-f. The line, between the previous line and the following one.
    TextLineObject* line = reuse ? reuse : TextLineObject::Make(env);
    // The block remembers the line it made last, without keeping it alive.
    GC* gc = GC::getGC(this);
    GC::writeBarrier(gc, this, &m_lastCreated, gc->getWeakReference(line));
    if (previous && previous->next && previous->next != following)
        GC::writeBarrierRC(&previous->next->previous, static_cast<TextLineObject*>(nullptr));
    if (following && following->previous && following->previous != previous)
        GC::writeBarrierRC(&following->previous->next, static_cast<TextLineObject*>(nullptr));
    // g.
    TextEngineLock::Acquire(&held, false);
    line->Init(this, previous, following, f, m_store);
    status = m_store->status;
    TextEngineLock::Release(&held);
    ThrowEngineStatusError(status, env);
    line->PlaceGraphics(env, this, reuse != nullptr);
    if (m_mirrorsSeen)
        line->MakeMirrorRegions(env, f.begin, BlockTextIndexAt(m_store, r.fittedEnd));
    // h. The list's ends; lines after the new one hold again when it ends where the old ones did.
    if (!previous)
        GC::writeBarrierRC(&m_firstLine, line);
    if (!following) {
        GC::writeBarrierRC(&m_lastLine, line);
    } else {
        int32_t newBefore = 0;
        bool allValid = true;
        for (TextLineObject* l = line; l; l = l->previous) {
            newBefore += l->rawTextLength;
            allValid = allValid && l->validity == TextLineObject::kValid;
        }
        if (newBefore == oldBefore && allValid) {
            for (TextLineObject* l = following; l && l->validity == TextLineObject::kPossiblyInvalid; l = l->next)
                l->validity = TextLineObject::kValid;
        } else if (newBefore != oldBefore) {
            following->rawTextLength += oldBefore - newBefore;
        }
    }
    SetResult(env, PositionBreakType(m_store, r.nextStart) == kBreakNone ? kEmergency : kSuccess);
    return line;
}

ScriptObject* TextBlockObject::createTextLine(Env* env, Self* self, ScriptObject* previousLine, double width,
                                              double lineOffset, bool fitSomething)
{
    if (!self->m_content)
        return nullptr;
    auto* previous = static_cast<TextLineObject*>(previousLine);
    PlayerToplevel* top = CallerTop(env);
    if (previous && (previous->validity != TextLineObject::kValid || previous->block != self))
        top->throwArgumentErrorName(ErrorId::kInvalidParam, "previousLine");
    if ((width < 0 && !fitSomething) || width > kMaxLineWidth)
        top->throwArgumentErrorName(ErrorId::kInvalidParam, "width");
    if (width == 0 && !fitSomething)
        return nullptr;
    return self->DoCreateTextLine(env, previous, width, lineOffset, fitSomething, nullptr);
}

void TextBlockObject::checkRecreateArguments(Env* env, Self* self, ScriptObject* textLine, ScriptObject* previousLine,
                                             double width, bool fitSomething)
{
    auto* previous = static_cast<TextLineObject*>(previousLine);
    PlayerToplevel* top = CallerTop(env);
    if (!textLine)
        top->throwArgumentErrorName(ErrorId::kInvalidParam, "textLine");
    if (previous && (previous->validity != TextLineObject::kValid || previous->block != self || previous == textLine))
        top->throwArgumentErrorName(ErrorId::kInvalidParam, "previousLine");
    if ((width < 0 && !fitSomething) || width > kMaxLineWidth)
        top->throwArgumentErrorName(ErrorId::kInvalidParam, "width");
}

ScriptObject* TextBlockObject::recreate(Env* env, Self* self, ScriptObject* textLine, ScriptObject* previousLine,
                                        double width, double lineOffset, bool fitSomething)
{
    return self->DoCreateTextLine(env, static_cast<TextLineObject*>(previousLine), width, lineOffset, fitSomething,
                                  static_cast<TextLineObject*>(textLine));
}

void TextBlockObject::releaseLines(Env* env, Self* self, ScriptObject* firstLine, ScriptObject* lastLine)
{
    auto* first = static_cast<TextLineObject*>(firstLine);
    auto* last = static_cast<TextLineObject*>(lastLine);
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(first, "firstLine");
    top->checkNull(last, "lastLine");
    // 2. Both must stand in this block's list; given in the wrong order, they are swapped.
    int32_t firstAt = -1, lastAt = -1, at = 0;
    for (TextLineObject* line = self->m_firstLine; line && (firstAt < 0 || lastAt < 0); line = line->next, ++at) {
        if (line == first)
            firstAt = at;
        if (line == last)
            lastAt = at;
    }
    if (firstAt < 0)
        top->throwArgumentErrorName(ErrorId::kInvalidParam, "firstLine");
    if (lastAt < 0)
        top->throwArgumentErrorName(ErrorId::kInvalidParam, "lastLine");
    if (lastAt < firstAt)
        std::swap(first, last);
    // 3. The lines from the first released one to the end no longer hold; the released ones
    // leave the block.
    TextLineObject* before = first->previous;
    TextLineObject* after = last->next;
    for (TextLineObject* line = first; line; line = line->next)
        line->validity = TextLineObject::kInvalid;
    for (TextLineObject* line = first; line;) {
        TextLineObject* next = line->next;
        line->Detach();
        if (line == last)
            break;
        line = next;
    }
    // 4.
    if (before)
        GC::writeBarrierRC(&before->next, after);
    else
        GC::writeBarrierRC(&self->m_firstLine, after);
    if (after)
        GC::writeBarrierRC(&after->previous, before);
    else
        GC::writeBarrierRC(&self->m_lastLine, before);
}

void TextBlockObject::releaseLineCreationData(Env*, Self* self) { self->FreeParagraph(); }

ScriptObject* TextBlockObject::get_content(Env*, Self* self) { return self->m_content; }
void TextBlockObject::set_content(Env* env, Self* self, ScriptObject* value)
{
    auto* content = value && IsInstanceOf(env, value->toAtom(), "kestrel.text.engine.ContentElement")
                        ? static_cast<ContentElementObject*>(value)
                        : nullptr;
    // A tree has one root: an element of a group is not one.
    if (value && (!content || content->kind == ContentElementObject::kPlain || content->group))
        CallerTop(env)->throwArgumentErrorName(ErrorId::kInvalidParam, "content");
    if (self->m_content)
        self->m_content->SetBlock(nullptr);
    GC::writeBarrierRC(&self->m_content, content);
    if (content)
        content->SetBlock(self);
    self->ContentChanged();
}

String* TextBlockObject::get_lineRotation(Env* env, Self* self) { return NameOf(Core(env), kLineRotations, self->m_lineRotation); }
void TextBlockObject::set_lineRotation(Env* env, Self* self, String* value)
{
    self->m_lineRotation = CallerTop(env)->checkEnumConstant(kLineRotations, "lineRotation", value);
    self->ContentChanged();
}
String* TextBlockObject::get_baselineZero(Env* env, Self* self) { return NameOf(Core(env), kBaselines, self->m_baselineZero); }
void TextBlockObject::set_baselineZero(Env* env, Self* self, String* value)
{
    self->m_baselineZero = CallerTop(env)->checkEnumConstant(kBaselines, "baselineZero", value);
    if (self->m_baselineZero >= kBaselineZeroCount) {
        self->m_baselineZero = 3;
        CallerTop(env)->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "baselineZero");
    }
}
int32_t TextBlockObject::get_bidiLevel(Env*, Self* self) { return self->m_bidiLevel; }
void TextBlockObject::set_bidiLevel(Env* env, Self* self, int32_t value)
{
    if (value < 0)
        CallerTop(env)->throwArgumentErrorName(ErrorId::kInvalidParam, "bidiLevel");
    self->m_bidiLevel = value;
    self->ContentChanged();
}
bool TextBlockObject::get_applyNonLinearFontScaling(Env*, Self* self) { return self->m_applyNonLinearFontScaling; }
void TextBlockObject::set_applyNonLinearFontScaling(Env*, Self* self, bool value)
{
    self->m_applyNonLinearFontScaling = value;
}
ScriptObject* TextBlockObject::get_baselineFontDescription(Env*, Self* self)
{
    return self->m_baselineFontDescription;
}
void TextBlockObject::set_baselineFontDescription(Env*, Self* self, ScriptObject* value)
{
    GC::writeBarrierRC(&self->m_baselineFontDescription, static_cast<FontDescriptionObject*>(value));
}
double TextBlockObject::get_baselineFontSize(Env*, Self* self) { return self->m_baselineFontSize; }
void TextBlockObject::set_baselineFontSize(Env* env, Self* self, double value)
{
    if (value < 0)
        CallerTop(env)->throwArgumentErrorName(ErrorId::kInvalidParam, "baselineFontSize");
    self->m_baselineFontSize = value;
}
ScriptObject* TextBlockObject::get_firstLine(Env*, Self* self) { return self->m_firstLine; }
ScriptObject* TextBlockObject::get_lastLine(Env*, Self* self) { return self->m_lastLine; }
String* TextBlockObject::get_textLineCreationResult(Env*, Self* self) { return self->m_result; }

ScriptObject* TextBlockObject::get_firstInvalidLine(Env*, Self* self)
{
    for (TextLineObject* line = self->m_firstLine; line; line = line->next)
        if (line->validity != TextLineObject::kValid)
            return line;
    return nullptr;
}

ScriptObject* TextBlockObject::getTextLineAtCharIndex(Env* env, Self* self, int32_t charIndex)
{
    if (charIndex < 0 || charIndex >= self->ContentLength())
        CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    TextLineObject* line = self->LineAtTextIndex(charIndex);
    return line ? line : self->m_lastLine;
}

int32_t TextBlockObject::FindBoundary(Env* env, int32_t index, bool next, bool words)
{
    if (index < 0 || index >= ContentLength())
        CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    TextLineObject* line = LineAtTextIndex(index);
    if (!line)
        line = m_lastLine;
    if (line && line->validity != TextLineObject::kValid)
        Core(env)->throwErrorV(CallerTop(env)->playerClass(PlayerAvmCore::kIllegalOperationErrorClass),
                               PlayerErrorId::kTextLineInvalid, nullptr, nullptr, nullptr);
    // 3. The paragraph is built as a line would build it; what the building throws is reported
    // as uncaught, and the search then finds nothing.
    bool built = true;
    if (m_state != kShaped || m_generation != TextEngineService::Generation()) {
        PlayerAvmCore* core = Core(env);
        Exception* e = catchException(core, [&] { BuildForSearch(env); });
        if (e)
            core->reportCaughtError(e);
        built = !e;
    }
    // 4.
    EngineStatus status = 0;
    int32_t found = -1;
    if (built && m_store) {
        bool held = false;
        TextEngineLock::Acquire(&held, false);
        found = next ? NextBoundary(m_store, index, words) : PreviousBoundary(m_store, index, words);
        status = m_store->status;
        TextEngineLock::Release(&held);
    }
    ThrowEngineStatusError(status, env);
    if (found < 0)
        CallerTop(env)->throwArgumentError(ErrorId::kIndexOutOfBounds);
    return found;
}

void TextBlockObject::BuildForSearch(Env* env)
{
    // What may throw is asked before the lock is taken.
    ScriptPlayer* movie = CallerTop(env)->currentScriptPlayer();
    LineBreakRules* justifier = m_justifier ? m_justifier->GetEngineJustifier(env) : nullptr;
    CollectGraphics(env);
    EngineStatus status = 0;
    bool held = false;
    TextEngineLock::Acquire(&held, false);
    BuildParagraph(movie, &status, justifier);
    if (status == 0 && m_store)
        status = m_store->status;
    const bool formatMissing = m_formatMissing, unpaired = m_unpairedSurrogate;
    if (formatMissing || unpaired) {
        FreeParagraph();
        status = 0;
    }
    TextEngineLock::Release(&held);
    ThrowContentErrors(env, formatMissing, unpaired);
    ThrowEngineStatusError(status, env);
}

int32_t TextBlockObject::findNextAtomBoundary(Env* env, Self* self, int32_t afterCharIndex)
{
    return self->FindBoundary(env, afterCharIndex, true, false);
}
int32_t TextBlockObject::findPreviousAtomBoundary(Env* env, Self* self, int32_t beforeCharIndex)
{
    return self->FindBoundary(env, beforeCharIndex, false, false);
}
int32_t TextBlockObject::findNextWordBoundary(Env* env, Self* self, int32_t afterCharIndex)
{
    return self->FindBoundary(env, afterCharIndex, true, true);
}
int32_t TextBlockObject::findPreviousWordBoundary(Env* env, Self* self, int32_t beforeCharIndex)
{
    return self->FindBoundary(env, beforeCharIndex, false, true);
}

ScriptObject* TextBlockObject::getTextJustifier(Env*, Self* self) { return self->m_justifier; }

void TextBlockObject::setTextJustifier(Env* env, Self* self, ScriptObject* value)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(value, "textJustifier");
    if (!IsInstanceOf(env, value->toAtom(), "kestrel.text.engine.SpaceJustifier") &&
        !IsInstanceOf(env, value->toAtom(), "kestrel.text.engine.EastAsianJustifier"))
        top->throwArgumentError(ErrorId::kInvalidParam);
    GC::writeBarrierRC(&self->m_justifier, static_cast<TextJustifierObject*>(value));
    self->ContentChanged();
}

ScriptObject* TextBlockObject::get_tabStops(Env* env, Self* self)
{
    return self->m_tabStops ? CopyTabStops(env, self->m_tabStops, false) : nullptr;
}

void TextBlockObject::set_tabStops(Env* env, Self* self, ScriptObject* value)
{
    ScriptObject* copies = value ? CopyTabStops(env, value, true) : nullptr;
    GC::writeBarrierRC(&self->m_tabStops, copies);
    self->ContentChanged();
}

String* TextBlockObject::dump(Env* env, Self* self)
{
    ::TextLayoutDumper dumper;
    dumper.Append("<?xml version='1.0' encoding='UTF-8'?>\n<block>\n");
    {
        TextEngineLock::Scope engine;
        dumper.indent = 1;
        for (TextLineObject* line = self->m_firstLine; line && line->validity == TextLineObject::kValid;
             line = line->next)
            line->DumpInto(&dumper);
    }
    dumper.indent = 0;
    dumper.Append("</block>\n");
    const std::string& text = dumper.Text();
    return Core(env)->newStringUTF8(text.data(), int32_t(text.size()));
}

} // namespace kestrel_api
