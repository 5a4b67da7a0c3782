// A text block's soft hyphens (U+00AD) as the line fitter's hyphenation points: a word that
// overflows its line may break after one of them, and the line then ends in a hyphen. The
// hyphenated word is laid out afresh from the content's own elements and formats.
#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/api/PlayerFixes.h"
#include "kestrel/api/TextBlockObject.h"
#include "kestrel/api/TextContentObjects.h"
#include "kestrel/api/TextEngineFormats.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/LineBreakRules.h"
#include "modules/text/layout/LineFitting.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/PipelineStages.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "vm/builtins/String.h"

using namespace fontengine;

namespace kestrel_api {

namespace {

constexpr char16_t kSoftHyphen = 0x00AD;
constexpr char16_t kHyphen = u'-';
// The cluster-word bits of a format: ligatures (0-3) and kerning (7-8) stop at a hyphen.
constexpr uint16_t kLigatureAndKerningBits = 0x18F;

}  // namespace

struct TextBlockObject::SoftHyphens {
    // The fitter's two callback tables, each with the way back to the breaker.
    struct HyphenatorHook {
        Hyphenator base;
        SoftHyphens* owner;
    } hyphenator{};
    struct IteratorHook {
        HyphenationIterator base;
        SoftHyphens* owner;
    } iterator{};
    TextBlockObject* block = nullptr;
    int32_t start = 0, end = 0;  // text indexes of the word
    // The word's soft hyphens, the last first: the fitter keeps the first that fits, and the
    // line should take as much of the word as it can.
    std::vector<int32_t> offered;
    size_t next = 0;

    static SoftHyphens* Of(Hyphenator* h) { return reinterpret_cast<HyphenatorHook*>(h)->owner; }
    static SoftHyphens* Of(HyphenationIterator* it) { return reinterpret_cast<IteratorHook*>(it)->owner; }
};

void TextBlockObject::FreeSoftHyphens()
{
    delete m_softHyphens;
    m_softHyphens = nullptr;
    m_textRuns.clear();
}

Hyphenator* TextBlockObject::SoftHyphenator()
{
    if (!m_hasSoftHyphens)
        return nullptr;
    if (!m_softHyphens) {
        m_softHyphens = new SoftHyphens{};
        m_softHyphens->block = this;
        m_softHyphens->hyphenator.owner = m_softHyphens;
        m_softHyphens->iterator.owner = m_softHyphens;
        m_softHyphens->hyphenator.base.open = [](Hyphenator* h, void*, int32_t start, int32_t end) -> HyphenationIterator* {
            SoftHyphens* b = SoftHyphens::Of(h);
            return b->block->OpenWord(start, end) ? &b->iterator.base : nullptr;
        };
        m_softHyphens->hyphenator.base.close = [](Hyphenator*, void*, HyphenationIterator*) {};
        m_softHyphens->iterator.base.hasMore = [](HyphenationIterator* it, void*) {
            SoftHyphens* b = SoftHyphens::Of(it);
            return b->next < b->offered.size();
        };
        m_softHyphens->iterator.base.next = [](HyphenationIterator* it, void*) {
            SoftHyphens* b = SoftHyphens::Of(it);
            return b->next < b->offered.size() ? b->offered[b->next++] : -1;
        };
        m_softHyphens->iterator.base.make = [](HyphenationIterator* it, void*, int32_t* first, int32_t* end,
                                          int32_t candidate) -> GlyphStore* {
            SoftHyphens* b = SoftHyphens::Of(it);
            GlyphStore* made = b->block->MakeHyphenatedWord(b->start, b->end, candidate);
            *first = 0;
            *end = made ? made->count : 0;
            return made;
        };
        m_softHyphens->iterator.base.free = [](HyphenationIterator*, void*, GlyphStore* store) {
            if (store)
                DestroyGlyphStore(store);
        };
    }
    return &m_softHyphens->hyphenator.base;
}

// The soft hyphens strictly inside the word: one at its first character, or at its last, would
// leave nothing on one side of the break.
bool TextBlockObject::OpenWord(int32_t start, int32_t end)
{
    SoftHyphens* b = m_softHyphens;
    b->start = start;
    b->end = end;
    b->offered.clear();
    b->next = 0;
    for (const TextRun& run : m_textRuns) {
        if (!run.element || run.element->kind != ContentElementObject::kText || !run.element->text)
            continue;
        const int32_t lo = std::max(start + 1, run.begin), hi = std::min(end - 1, run.begin + run.length);
        for (int32_t i = lo; i < hi; ++i)
            if (run.element->text->charAt(i - run.begin) == kSoftHyphen)
                b->offered.push_back(i);
    }
    std::reverse(b->offered.begin(), b->offered.end());
    return !b->offered.empty();
}

// Text indexes [start, end) as a paragraph of their own, the soft hyphen at `at` shown as a
// hyphen after which the line may end; null when the word holds what only the whole paragraph
// lays out (inline graphics, turned runs) or the store failed.
GlyphStore* TextBlockObject::MakeHyphenatedWord(int32_t start, int32_t end, int32_t at)
{
    int32_t errorId = 0;
    TextEngineService* service = TextEngineService::Get(&errorId);
    if (!service || !m_rules)
        return nullptr;
    EngineStatus status = 0;
    GlyphStore* s = CreateGlyphStore(service->Allocator(), &status, m_bidiLevel);
    if (!s)
        return nullptr;
    int32_t hyphen = -1;
    const ContentElementObject* previous = nullptr;
    const ElementFormatObject* last = nullptr;
    bool refused = false;
    for (size_t k = 0; k < m_textRuns.size() && !refused && s->status == 0; ++k) {
        const TextRun& run = m_textRuns[k];
        const int32_t lo = std::max(start, run.begin), hi = std::min(end, run.begin + run.length);
        if (lo >= hi) {
            if (run.begin + run.length <= start && run.element)
                previous = run.element;
            continue;
        }
        ContentElementObject* e = run.element;
        if (!run.plain || !e || e->kind != ContentElementObject::kText || !e->text || !e->elementFormat) {
            refused = true;
            break;
        }
        std::u16string chars;
        for (int32_t i = lo; i < hi; ++i)
            chars.push_back(i == at ? kHyphen : char16_t(e->text->charAt(i - run.begin)));
        const int32_t first = s->count;
        AppendText(s, chars.data(), 0, int32_t(chars.size()), DecodeUtf16, lo);
        if (s->status != 0 || !FormatText(s, first, e->elementFormat, m_movie, &status))
            break;
        ElementFormatObject* format = e->elementFormat;
        SetFormatBoundary(s, first, previous ? BoundaryFormat(previous, e) : format);
        for (int32_t i = first + 1; i < s->count; ++i)
            SetFormatBoundary(s, i, format);
        if (at >= lo && at < hi) {
            for (int32_t i = first; i < s->count; ++i)
                if (int32_t(s->clusters[i].source & kSourceIndexMask) == at)
                    hyphen = i;
        }
        previous = e;
        last = format;
    }
    if (refused || hyphen < 0 || status != 0 || s->status != 0) {
        DestroyGlyphStore(s);
        return nullptr;
    }
    if (last)
        SetFormatBoundary(s, s->count, last);
    ClusterWord& h = s->clusters[hyphen];
    h.boundary = uint16_t(h.boundary & ~kLigatureAndKerningBits);
    if (fixes::FixOn(core(), fixes::kSymbolFontRemap))
        RemapSymbolFontCharacters(s, 0, s->count);
    AnalyzeParagraph(s, 0, s->count);
    // The hyphen and what follows it go on as the same word.
    s->clusters[hyphen].source &= ~kSourceWordStart;
    s->clusters[hyphen + 1].source &= ~kSourceWordStart;
    BreakOpportunities(s, 0, s->count, m_rules);
    ResolveUprightGlyphs(s);
    s->count = ShapeRuns(s, 0, s->count, service->LayoutEngine(), 0);
    if (s->status != 0) {
        DestroyGlyphStore(s);
        return nullptr;
    }
    return s;
}

}  // namespace kestrel_api
