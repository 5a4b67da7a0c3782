#include "modules/text/truetype/TtEntryPoints.h"

#include <cstring>

#include "modules/text/truetype/TtGlyphLoader.h"
#include "modules/text/truetype/TtHinting.h"
#include "modules/text/truetype/TtMath.h"
#include "modules/text/truetype/TtScaling.h"

namespace fontengine {

static_assert(sizeof(TtKey) <= size_t(TrueTypeKeySize()), "the key must fit the size the driver allocates");
static_assert(sizeof(TtGlobalState) <= kTtGlobalStateBytes, "the global state must fit its part of the font area");
static_assert(2 * sizeof(TtGraphicsState) <= kTtGraphicsStateBytes, "two graphics states fill the block");
static_assert(sizeof(TtDefinition) == 8, "definitions are 8 bytes in the font area");

// Run once per font or size: kept out of the way of the per-glyph code.
#define TT_COLD_FUNCTION __attribute__((cold))

namespace ttinterface {
namespace {

// Programs and control values beyond this are not hinted.
constexpr uint32_t kProgramLimit = 1u << 24;
// Tables claiming more than this are lent once at open before anything is sized from their
// lengths, so that a table directory claiming more than the file holds costs nothing.
constexpr uint32_t kCheckedLength = 1u << 16;

constexpr uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

constexpr uint32_t RecordsBytes() { return Align(uint32_t(sizeof(TtHinter)), 8) + Align(uint32_t(sizeof(TtLoader)), 8); }

void WriteGuard(uint8_t* area, uint32_t size) { std::memcpy(area + size - 4, kTtGuard, 4); }
bool GuardIntact(const uint8_t* area, uint32_t size) { return std::memcmp(area + size - 4, kTtGuard, 4) == 0; }

// The checks every call after open makes: a key, its callbacks, the areas, and the guards of
// the areas asked for (each area's is checked where the area's parts are used next, so that the
// guard's line is read once per glyph).
enum : uint32_t { kFontGuard = 1, kGlyphGuard = 2 };
int CheckClient(const TtClient* client, uint32_t needed, uint32_t guards) {
    if (client == nullptr || client->key == nullptr) return ttiface::kNoKey;
    const TtKey* key = client->key;
    if (client->lend == nullptr) return ttiface::kNoLend;
    if (client->giveBack == nullptr) return ttiface::kNoGiveBack;
    if ((key->state & needed) != needed) return ttiface::kOutOfSequence;
    if (client->fontArea == nullptr || client->glyphArea == nullptr || client->fontArea != key->fontArea ||
        client->glyphArea != key->glyphArea)
        return ttiface::kNoArea;
    if (((guards & kFontGuard) != 0 && !GuardIntact(key->fontArea, key->fontLayout.size)) ||
        ((guards & kGlyphGuard) != 0 && !GuardIntact(key->glyphArea, key->glyphLayout.size)))
        return ttiface::kGuardTrashed;
    return 0;
}

// Whether a table the font area is sized from can be lent whole: a damaged directory may claim
// far more than the file holds.
bool Lendable(TtKey* key, int table) {
    const uint32_t length = key->length[table];
    if (length == 0) return true;
    if (length > kProgramLimit) return false;
    if (length <= kCheckedLength) return true;
    const uint8_t* bytes = key->lend(key->client, key->tag[table], 0, length);
    if (bytes == nullptr) return false;
    key->giveBack(key->client, bytes);
    return true;
}

// The values the scan-control decisions read: the ppem in the low byte with the transform's
// kind above it.
int32_t ScanSize(const TtMatrix& m, int32_t roundedPpem) {
    int32_t v = roundedPpem > 255 ? 255 : roundedPpem < 0 ? 0 : roundedPpem;
    if (!IsPositiveScale(m)) v |= 0x2000;
    if (!IsUniformScale(m)) {
        v |= 0x1000;
        if (HasRotation(m)) v |= 0x400;
    }
    return v;
}

// The glyph's complexity along the layout axis: how much its contours travel per pixel.
int32_t Complexity(const TtOutline& o, const int32_t* xs, int32_t ppem, int32_t earlier) {
    int64_t travel = 0;
    uint32_t start = 0;
    for (uint32_t k = 0; k < o.contours; ++k) {
        const uint32_t end = uint32_t(o.ends[k]);
        if (end < start || end >= o.points) break;
        int32_t previous = xs[end];
        for (uint32_t i = start; i <= end; ++i) {
            const int64_t d = int64_t(xs[i]) - previous;
            travel += d < 0 ? -d : d;
            previous = xs[i];
        }
        start = end + 1;
    }
    const int64_t value = (travel / (ppem < 1 ? 1 : ppem) + 2) / 4 + earlier;
    return value > 255 ? 255 : int32_t(value);
}

}  // namespace
}  // namespace ttinterface

TT_COLD_FUNCTION void TtFreePrepStateCache(TtPrepStateCache* cache) {
    for (TtPrepSlot& s : cache->slots) {
        if (s.block != nullptr) EngineFree(cache->allocator, s.block);
        s.block = nullptr;
        s.refresh = true;
    }
    cache->restored = -1;
}

TT_COLD_FUNCTION int TtLayoutGlyphArea(const TtMaxp& m, TtGlyphAreaLayout* l) {
    using namespace ttinterface;
    *l = TtGlyphAreaLayout{};
    if (m.maxPoints > 0xFFF7 || m.maxCompositePoints > 0xFFF7 || m.maxContours >= 0x8000 ||
        m.maxCompositeContours >= 0x8000)
        return ttcode::kBadBounds;
    // One point more than maxp allows: an empty glyph is a single point at the origin.
    const uint32_t points = (m.maxPoints > m.maxCompositePoints ? m.maxPoints : m.maxCompositePoints) + 1u + 8u;
    const uint32_t contours = (m.maxContours > m.maxCompositeContours ? m.maxContours : m.maxCompositeContours) + 1u;
    const uint32_t depth = m.maxComponentDepth;
    const uint32_t elements =
        (depth < 2 ? 2 : depth + 1) + (m.maxComponentElements < 4 ? 3u : uint32_t(m.maxComponentElements));
    uint64_t at = 0;
    auto part = [&](uint32_t* offset, uint64_t bytes) {
        *offset = uint32_t(at);
        at += bytes;
    };
    part(&l->levels, depth < 2 ? 192u : 96u * (depth + 1));
    part(&l->pointFlags, (points + 1) & ~1u);
    part(&l->contourStarts, 2u * contours);
    part(&l->contourEnds, 2u * contours);
    part(&l->contourFlags, contours);
    // Each coordinate array begins on a cache line: the point loops run over them with vector
    // loads and stores, which a misaligned array splits (unaligned arrays cost unhinted pages 3%).
    at = (at + 63) & ~uint64_t(63);
    const uint32_t stride = (4 * points + 63) & ~63u;
    part(&l->coordinates, 6ull * stride);
    part(&l->touched, points);
    at = (at + 3) & ~uint64_t(3);
    part(&l->elementFlags, 4ull * elements);
    at = (at + 7) & ~uint64_t(7);
    part(&l->elements, uint64_t(kTtElementBytes) * elements);
    part(&l->stack, 4ull * (m.maxStackElements != 0 ? m.maxStackElements : 1));
    // The contour ends as the loader keeps them, absolute over a composite's components.
    part(&l->ends, 4ull * contours);
    part(&l->guard, 4);
    if (at > kTtGlyphAreaLimit) return ttcode::kBadBounds;
    l->size = uint32_t(at);
    l->points = points;
    l->contours = contours;
    l->elementCount = elements;
    l->stride = stride / 4;
    return 0;
}

TT_COLD_FUNCTION void TtLayoutFontArea(const TtMaxp& m, uint32_t cvtLength, uint32_t prepLength, uint32_t fpgmLength,
                      TtFontAreaLayout* l) {
    using namespace ttinterface;
    *l = TtFontAreaLayout{};
    // The interpreter numbers control values with 16 bits: more are never read.
    uint32_t cvtCount = cvtLength > 0x7FFFFFF ? 0 : cvtLength / 2;
    if (cvtCount > 0xFFFF) cvtCount = 0xFFFF;
    const uint32_t twilight = m.maxTwilightPoints != 0 ? m.maxTwilightPoints : 1;
    uint32_t at = 0;
    auto part = [&](uint32_t* offset, uint32_t bytes) {
        *offset = at;
        at += bytes;
    };
    part(&l->storage, 4u * m.maxStorage);
    part(&l->functionDefs, 8u * m.maxFunctionDefs);
    part(&l->instructionDefs, 8u * m.maxInstructionDefs);
    const uint32_t beforeCvt = at;
    part(&l->cvt, 4u * cvtCount);
    at = Align(at, 8);
    part(&l->globalState, kTtGlobalStateBytes);
    part(&l->records, RecordsBytes());
    part(&l->controlValueProgram, prepLength);
    part(&l->fontProgram, fpgmLength);
    at = Align(at, 8);
    part(&l->graphicsState, kTtGraphicsStateBytes);
    // Two flags per twilight point: on-curve and touched.
    part(&l->twilightFlags, Align(2 * twilight, 4));
    part(&l->twilightCoordinates, 6 * 4 * twilight);
    part(&l->twilightContours, 8);
    if (at < beforeCvt + 1024) at = beforeCvt + 1024;
    at = Align(at, 4);
    part(&l->guard, 4);
    l->size = at;
    l->cvtCount = cvtCount;
    l->controlValueProgramLength = prepLength;
    l->fontProgramLength = fpgmLength;
    l->twilightPoints = twilight;
}

TT_COLD_FUNCTION int TtOpenFont(TtClient* client, TtAreaSizes* sizes) {
    using namespace ttinterface;
    if (client == nullptr || client->key == nullptr) return ttiface::kNoKey;
    if (client->lend == nullptr) return ttiface::kNoLend;
    if (client->giveBack == nullptr) return ttiface::kNoGiveBack;
    TtKey* key = client->key;
    FontFace* face = key->face;
    std::memset(static_cast<void*>(key), 0, sizeof *key);
    key->face = face;
    key->client = client->clientId;
    key->lend = client->lend;
    key->giveBack = client->giveBack;
    for (int i = 0; i < 9; i += 4) key->transform[i] = 0x10000;
    TtLocateTables(key);
    if (int e = TtReadMaxp(key)) return e;
    const TtMaxp& m = key->maxp;
    if (m.maxPoints > 0xFFF7 || m.maxCompositePoints > 0xFFF7 || m.maxContours >= 0x8000 ||
        m.maxCompositeContours >= 0x8000)
        return ttcode::kBadBounds;
    if (int e = TtLayoutGlyphArea(m, &key->glyphLayout)) return e;
    // A font whose hinting data cannot be used is drawn unhinted.
    key->hintingAllowed = m.maxTwilightPoints <= 0xFFF0 && Lendable(key, kTtFpgm) && Lendable(key, kTtPrep) &&
                          Lendable(key, kTtCvt);
    if (key->hintingAllowed) {
        TtLayoutFontArea(m, key->length[kTtCvt], key->length[kTtPrep], key->length[kTtFpgm], &key->fontLayout);
    } else {
        // Nothing of the interpreter's is needed.
        TtMaxp unhinted = m;
        unhinted.maxTwilightPoints = unhinted.maxStorage = unhinted.maxFunctionDefs = unhinted.maxInstructionDefs = 0;
        TtLayoutFontArea(unhinted, 0, 0, 0, &key->fontLayout);
    }
    sizes->fontArea = key->fontLayout.size;
    sizes->glyphArea = key->glyphLayout.size;
    key->state = ttstate::kOpened;
    key->fontProgramPending = true;
    return 0;
}

TT_COLD_FUNCTION int TtNewTransformation(TtClient* client, const TtTransformation* transform, TtTransformationOutput* out) {
    using namespace ttinterface;
    *out = TtTransformationOutput{};
    if (client == nullptr || client->key == nullptr) return ttiface::kNoKey;
    TtKey* key = client->key;
    if (client->fontArea == nullptr || client->glyphArea == nullptr) return ttiface::kNoArea;
    if (client->lend == nullptr) return ttiface::kNoLend;
    if (client->giveBack == nullptr) return ttiface::kNoGiveBack;
    if ((key->state & ttstate::kOpened) == 0) return ttiface::kOutOfSequence;
    key->fontArea = client->fontArea;
    key->glyphArea = client->glyphArea;
    WriteGuard(key->fontArea, key->fontLayout.size);
    WriteGuard(key->glyphArea, key->glyphLayout.size);
    uint8_t* records = key->fontArea + key->fontLayout.records;
    key->hinter = reinterpret_cast<TtHinter*>(records);
    key->loader = reinterpret_cast<TtLoader*>(records + Align(uint32_t(sizeof(TtHinter)), 8));
    if (key->fontProgramPending) {
        std::memset(records, 0, RecordsBytes());
        std::memset(key->fontArea + key->fontLayout.globalState, 0, kTtGlobalStateBytes);
    }
    TtBindHinter(key->hinter, key);
    TtBindLoader(key->loader, key);
    if (key->fontProgramPending && key->hintingAllowed) {
        if (int e = TtLoadPrograms(key)) {
            // Not again for this font: its glyphs are drawn unhinted.
            key->hintingAllowed = false;
            key->fontProgramPending = false;
            out->flags |= 4;
            return e;
        }
    }
    std::memcpy(key->transform, transform->matrix, sizeof key->transform);
    key->transformOptions = client->request[2];
    const TtMatrix m = MatrixOf(transform->matrix);
    TtHinter* h = key->hinter;
    const TtRunSettings settings{transform->hintMode, transform->oversampleX, transform->oversampleY, 0};
    TtHinterSetSize(h, m.m[0][0], m.m[1][1], settings);
    key->scanSize = ScanSize(m, h->global->ppem);
    key->nearDiagonal = IsNearDiagonal(m);
    if (key->fontProgramPending) {
        key->fontProgramPending = false;
        // A font program that fails leaves the font unhinted rather than failing its glyphs.
        if (key->hintingAllowed && TtHinterRunFontProgram(h) != 0) {
            key->hintingAllowed = false;
            out->resultFlags |= ttflag::kHintingInhibited;
        }
    }
    key->controlValueProgramPending = true;
    if (client->cache != nullptr) client->cache->slots[client->slot & 1].refresh = true;
    out->quarterTurn = QuarterTurn(m);
    out->scaleX = (MaxAbs(m.m[0][0], m.m[0][1]) + 0x8000) >> 16;
    out->scaleY = (MaxAbs(m.m[1][0], m.m[1][1]) + 0x8000) >> 16;
    key->state = ttstate::kOpened | ttstate::kTransformed;
    return 0;
}

int TtNewGlyph(TtClient* client, TtGlyphOutput* out) {
    using namespace ttinterface;
    (void)out;
    // The loader's records lie in the font area, its points in the glyph area.
    if (int e = CheckClient(client, ttstate::kOpened | ttstate::kTransformed, kGlyphGuard)) return e;
    TtKey* key = client->key;
    const uint32_t glyph = uint32_t(client->request[0]) & 0xFFFF;
    if (glyph >= key->maxp.numGlyphs) return ttcode::kGlyphRange;
    key->currentGlyph = uint16_t(glyph);
    key->glyphOptions = client->request[1];
    key->state = ttstate::kOpened | ttstate::kTransformed | ttstate::kGlyphSelected;
    return 0;
}

int TtLoadGlyphOutline(TtClient* client, TtGlyphOutput* out) {
    using namespace ttinterface;
    if (int e = CheckClient(client, ttstate::kOpened | ttstate::kTransformed | ttstate::kGlyphSelected, 0)) return e;
    TtKey* key = client->key;
    TtLoader* loader = key->loader;
    out->hinted = false;
    const int e = TtLoadGlyphUnits(loader, key->currentGlyph);
    if (e != 0) return e;
    // The advances stay in font units in the loader's phantom points: the caller scales them
    // with the points, sparing two divisions per glyph here.
    out->advance[0] = out->advance[1] = 0;
    out->verticalAdvance[0] = out->verticalAdvance[1] = 0;
    key->state |= ttstate::kGlyphProcessed;
    return 0;
}

int TtGridFitGlyph(TtClient* client, TtGlyphOutput* out) {
    using namespace ttinterface;
    // The interpreter's stores lie in the font area: its guard again before they are used.
    if (int e = CheckClient(client, ttstate::kOpened | ttstate::kTransformed | ttstate::kGlyphSelected, kFontGuard))
        return e;
    TtKey* key = client->key;
    TtHinter* h = key->hinter;
    if (!key->hintingAllowed) return TtLoadGlyphOutline(client, out);
    // The state the control value program leaves: computed once per size and slot, restored
    // before every hinted glyph.
    TtPrepStateCache* cache = client->cache;
    const int32_t index = client->slot & 1;
    TtPrepSlot& slot = cache->slots[index];
    if (slot.refresh) {
        slot.refresh = false;
        EngineFree(cache->allocator, slot.block);
        slot.block = nullptr;
        cache->restored = -1;
        if (TtHinterRunControlValueProgram(h, key->transformOptions) != 0) {
            out->resultFlags |= ttflag::kHintingInhibited;
        } else {
            slot.block = static_cast<uint8_t*>(EngineAllocate(cache->allocator, TtHinterSavedBytes(h)));
            if (slot.block == nullptr) {
                slot.refresh = true;
                return -4;
            }
            TtHinterSave(h, slot.block);
            cache->restored = index;
        }
    } else if (slot.block != nullptr) {
        TtHinterRestore(h, slot.block, cache->restored != index);
        cache->restored = index;
    }
    key->controlValueProgramPending = false;
    if (slot.block == nullptr || !TtHinterEnabled(h)) return TtLoadGlyphOutline(client, out);
    int e = TtHinterLoadGlyph(h, key->currentGlyph);
    out->resultFlags |= h->settings.resultFlags;
    // A glyph program that failed is reported with its code: the caller loads the glyph again
    // without hinting.
    if (e == -20) e = h->lastError != 0 ? h->lastError : ttcode::kBadPoints;
    if (e != 0) return e;
    key->state |= ttstate::kGlyphProcessed;
    out->hinted = true;
    const int32_t advance = h->phantoms[1][0] - h->phantoms[0][0];
    const int32_t height = h->phantoms[2][1] - h->phantoms[3][1];
    out->advance[0] = int32_t(uint32_t(advance) << 10);
    out->advance[1] = 0;
    out->verticalAdvance[0] = 0;
    out->verticalAdvance[1] = int32_t(uint32_t(height) << 10);
    // In sub-pixel mode a glyph whose programs placed nothing along the other axis is better
    // drawn unhinted.
    if (h->settings.hintMode == 7 && h->programsRun != 0 && (h->settings.resultFlags & ttflag::kAxisPlaced) == 0)
        return -20;
    // A glyph too intricate for its size is fitted again at the doubled scale.
    const int32_t ppem = h->global->ppem;
    if ((out->requestFlags & 1) != 0 && ppem <= 32) {
        out->complexity = uint8_t(Complexity(h->outline, h->glyph.x, ppem, out->complexity));
        const int32_t area = ppem > 5 ? ppem * ppem : 36;
        if (int32_t(out->tolerance) < int32_t(out->complexity) * 256 / area) return -19;
    }
    return 0;
}

}  // namespace fontengine
