/*
 * Keeps one process-wide store of glyph outlines and rendered glyph bitmaps, and turns glyphs into
 * paint entries that own a reference to a bitmap. RenderGlyphBitmap fills an existing entry by
 * rasterizing a normalized outline, while DrawBitmapGlyphs appends entries whose pixels come from
 * the font engine; both look in the same bitmap cache first. The caches, the clock and the bitmap
 * reference counts are shared state worked on under lock_. Tick advances the clock and drops old
 * cache entries, and ReleaseGlyphBitmap takes back the reference an entry holds.
 */
#include "kestrel/text/render/AdvancedTextContext.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/text/aa/DistanceRender.h"
#include "kestrel/text/render/EngineFonts.h"
#include "kestrel/text/render/GlyphOutlines.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/engine/GlyphScaler.h"

namespace {

// Published with release and read with acquire, so a thread that sees the pointer also sees the
// finished object.
std::atomic<AdvancedTextContext*> gContext{nullptr};
std::mutex gCreation;

constexpr uint32_t kMaxCacheEntries = 0xD00000;
// Room in a bitmap's extra words for a GlyphPlacementRecord, which is copied in and out whole, so
// this must cover its size. It also tells these bitmaps from the two-word ones of
// DrawBitmapGlyphs.
constexpr uint16_t kPlacementWords = 12;
// Larger glyphs are not drawn through these paths. The limit also keeps the narrowing of image
// sizes to 16 bits lossless.
constexpr int32_t kLargestBitmap = 1023;

// The number of key words must equal the length of the key arrays passed to lookup and insert: 3
// for outlines, 10 for bitmaps.
aa::GlyphCache* MakeCache(aa::RasterizerHandle* rasterizer, uint32_t limit, uint32_t kind, uint32_t keyWords)
{
    aa::GlyphCacheParams p;
    p.maxBytes = limit;
    p.maxEntries = kMaxCacheEntries;
    p.kind = kind;
    p.hashBits = 13;
    p.keyWords = keyWords;
    return aa::CreateGlyphCache(rasterizer, p);
}

// Rounds to 16.16 for use in keys: 12.25 becomes 802816. Values that are not finite or do not fit
// give 0, which avoids an undefined conversion.
int32_t Fixed(float v)
{
    const double s = std::nearbyint(double(v) * 65536.0);
    return std::isfinite(s) && std::fabs(s) < 2147483647.0 ? int32_t(s) : 0;
}

} // namespace

// Held for the life of the process: render data of late-destroyed objects still gives its
// bitmaps back to it.
struct AdvancedTextContextHolder {
    static AdvancedTextContext* Make() { return new AdvancedTextContext; }
};

AdvancedTextContext& AdvancedTextContext::Get()
{
    if (AdvancedTextContext* c = gContext.load(std::memory_order_acquire))
        return *c;
    std::lock_guard<std::mutex> hold(gCreation);
    // Another thread may have created the context between the first test and the lock, so it is
    // tested again. Relaxed order is enough here because the mutex already orders the two threads.
    if (!gContext.load(std::memory_order_relaxed))
        gContext.store(AdvancedTextContextHolder::Make(), std::memory_order_release);
    return *gContext.load(std::memory_order_relaxed);
}

// Asks without creating, unlike Get.
bool AdvancedTextContext::Exists()
{
    return gContext.load(std::memory_order_acquire) != nullptr;
}

AdvancedTextContext::AdvancedTextContext()
{
    // The caches are not made here but by the first Outline or BitmapCache call that needs them.
    rasterizer = aa::CreateRasterizerHandle(nullptr);
    builtinTables.LoadBuiltin();
}

AdvancedTextContext::~AdvancedTextContext()
{
    // The rasterizer handle goes last because each release before it is made through it.
    aa::DestroyGlyphCache(rasterizer, outlineCache);
    aa::DestroyGlyphCache(rasterizer, bitmapCache);
    aa::FreeNormalizedGlyph(rasterizer, spareOutline_);
    aa::DestroyRasterizerHandle(rasterizer);
}

void AdvancedTextContext::Tick(uint32_t nowMs)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    clock = nowMs;
    // Entries unused for 30 seconds go: at 45000 the cutoff is 15000. Early on the cutoff stays 0,
    // since the unsigned subtraction would wrap to a huge time. PurgeCaches locks again, which the
    // recursive mutex permits.
    PurgeCaches(nowMs > 30000 ? nowMs - 30000 : 0);
}

void AdvancedTextContext::PurgeCaches(uint32_t cutoff)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    aa::GlyphCachePurgeOlderThan(rasterizer, outlineCache, cutoff);
    aa::GlyphCachePurgeOlderThan(rasterizer, bitmapCache, cutoff);
}

void AdvancedTextContext::ReleaseGlyphBitmap(aa::AaGlyphBitmap* bitmap)
{
    if (!bitmap)
        return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The count covers the cache, if it kept the bitmap, and each paint entry, so a bitmap purged
    // from the cache can outlive it while entries still show it.
    if (--bitmap->refCount <= 0)
        aa::FreeGlyphBitmap(rasterizer, bitmap);
}

// Returns a glyph owned by the cache or by the spare, never by the caller. A purge or a later call
// may free it, so the caller should hold lock_ until it is done with the pointer, as
// RenderGlyphBitmap does. Null means the glyph was not cached and loading was not allowed, or that
// loading failed.
const aa::NormalizedGlyph* AdvancedTextContext::Outline(const CharacterDef* font, uint32_t fontHash, uint16_t code,
                                                        int32_t index, float emSize, bool mayLoad)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!outlineCache)
        outlineCache = MakeCache(rasterizer, kOutlineCacheLimit, aa::GlyphCacheParams::kNormalizedGlyphs, 3);
    // The glyph's index beside its code: a font may give two glyphs one code.
    const uint32_t key[3] = {fontHash, uint32_t(code) | uint32_t(uint16_t(index)) << 16, uint32_t(Fixed(emSize))};
    int32_t hit = 0;
    aa::GlyphCacheSlot slot;
    if (auto* g = static_cast<const aa::NormalizedGlyph*>(
            aa::GlyphCacheLookup(rasterizer, outlineCache, key, true, &hit, clock, &slot)))
        return g;
    // The lookup-only form lets the caller find out whether the font engine is needed before
    // taking its lock.
    if (!mayLoad)
        return nullptr;
    EdgeOutlineHolder holder(font, code, index);
    // DefineFont4 glyphs come from the font engine at the given em size; other fonts give their
    // stored shape.
    const bool loaded = font->tagCode == stagDefineFont4 ? holder.LoadFromFontEngine(emSize) : holder.LoadFromShapeGlyph();
    if (!loaded)
        return nullptr;
    // The analysis comes before ApplyAlignZones so that zones found now already shape this glyph,
    // and both come before normalizing, which reads the adjusted shape.
    if (autoAlignZones)
        AnalyzeFontAlignZones(const_cast<CharacterDef*>(font), rasterizer);
    ApplyAlignZones(*font, holder.Shape());
    aa::NormalizedGlyph* g = aa::NormalizeGlyphShape(rasterizer, holder.Shape());
    if (!g)
        return nullptr;
    if (aa::GlyphCacheInsert(rasterizer, outlineCache, slot, key, g, clock) != 0) {
        // Not kept (no cache or over its budget): the next lookup loads it again. Keep this
        // one alive through a one-entry spare so the caller's pointer stays good.
        aa::FreeNormalizedGlyph(rasterizer, spareOutline_);
        // The spare holds one glyph, so an outline returned by an earlier uncached call is gone
        // from here on.
        spareOutline_ = g;
    }
    return g;
}

aa::AaGlyphRequest PaintRequest(const GlyphPaintEntry& e, float outside, float inside)
{
    aa::AaGlyphRequest r;
    r.penX = e.penX;
    r.penY = e.penY;
    // Sizes are kept in quarter points: 49 means 12.25. At a resolution of 72 a point is one pixel
    // before scaling.
    r.fontSize = float(e.quarterPoints) / 4;
    r.resolution = 72;
    r.scaleX = e.scaleX;
    r.scaleY = e.scaleY;
    // The pivot is the pen, so a rotated glyph turns about its own origin.
    r.pivotX = e.penX;
    r.pivotY = e.penY;
    r.angle = e.angle;
    r.mode = e.mode;
    r.gridFit = e.gridFit;
    r.outsideCutoff = outside;
    r.insideCutoff = inside;
    r.reserved = 0x3F800000; // 1.0f, carried unread
    // The filter is on from version 9, at full strength for version 9 itself and at half for later
    // ones.
    r.fringeFilter = e.activeVersion > 8 ? 1 : 0;
    r.fringeStrength = e.activeVersion == 9 ? 1.0f : 0.5f;
    return r;
}

namespace {

// Colour bitmaps tell the painter how many empty pixels it may skip: walking each row from
// the right, an empty pixel carries the count of empty pixels after it (at most 255).
void SkipRuns(aa::AaGlyphBitmap* b)
{
    // Must run exactly once per bitmap. It replaces the alpha byte that marks inked pixels with
    // the count, so a second pass would take ink for empty pixels.
    auto* px = reinterpret_cast<uint32_t*>(b->pixels);
    for (int32_t y = 0; y < b->height; ++y) {
        uint32_t* row = px + size_t(y) * b->width;
        // Starting at 255 marks the empty tail of a row as skippable to its end. For empty, empty,
        // ink, empty the top bytes become 1, 0, 0, 255.
        uint32_t counter = 255;
        for (int32_t x = b->width - 1; x >= 0; --x) {
            if ((row[x] >> 24) == 0) {
                row[x] = (row[x] & 0xFFFFFF) | counter << 24;
                if (counter < 255)
                    ++counter;
            } else {
                row[x] &= 0xFFFFFF;
                counter = 0;
            }
        }
    }
}

} // namespace

// Gives the entry a bitmap, its box and one reference. On false the entry is left without a
// bitmap.
bool AdvancedTextContext::RenderGlyphBitmap(GlyphPaintEntry* e)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // An entry that already owns a bitmap is left alone; filling it again would lose the reference
    // it holds.
    if (e->bitmap)
        return true;
    // 1. The request with the entry's tuned cut-offs.
    if (!e->movie || !e->font)
        return false;
    const aa::AaGlyphRequest request = PaintRequest(*e, e->row.outsideCutoff, e->row.insideCutoff);
    const bool pixelCentres = e->activeVersion > 8;
    const bool rotated = e->angle != 0;
    // Called for its effect: the cache must exist before the lookup below uses bitmapCache
    // directly.
    BitmapCache();
    const float points = float(e->quarterPoints) / 4;
    // Only the fractions of the pen count, as the shift drops the whole part of x and the mask
    // that of y. Pens at x 3.25 and 10.25 therefore share a bitmap.
    const uint32_t phase = uint32_t(Fixed(e->penX)) << 16 | (uint32_t(Fixed(e->penY)) & 0xFFFF);
    // Anything that changes the pixels has to be in the key. The angle is not, which is why
    // rotated glyphs neither look in the cache nor enter it.
    const uint32_t key[10] = {uint32_t(e->gridFit) << 8 | e->mode,
                              e->fontHash,
                              uint32_t(e->code) | uint32_t(uint16_t(e->index)) << 16,
                              phase,
                              uint32_t(Fixed(points)),
                              uint32_t(Fixed(e->scaleX)),
                              uint32_t(Fixed(e->scaleY)),
                              uint32_t(Fixed(e->row.insideCutoff)),
                              uint32_t(Fixed(e->row.outsideCutoff)),
                              uint32_t(e->activeVersion) << 16 | uint32_t(e->rootVersion & 0xFFFF)};
    aa::GlyphPlacement placement;
    aa::GlyphScale scale;
    aa::AaGlyphBitmap* bitmap = nullptr;
    aa::GlyphCacheSlot slot;
    // 2. A bitmap rendered before, placed again for this pen.
    if (!rotated) {
        int32_t hit = 0;
        bitmap = static_cast<aa::AaGlyphBitmap*>(aa::GlyphCacheLookup(rasterizer, bitmapCache, key, true, &hit, clock, &slot));
        // A bitmap without room for a placement record cannot be placed again, so it is treated as
        // a miss.
        if (bitmap && bitmap->extraWords >= kPlacementWords) {
            aa::GlyphPlacementRecord record;
            std::memcpy(static_cast<void*>(&record), bitmap->extra, sizeof record);
            // The bitmap fits this pen's fraction but may have been rendered at another whole
            // pixel, so its origin is worked out anew from the stored record. The size comes from
            // the bitmap, whose pixels are fixed.
            aa::PlaceCachedGlyph(rasterizer, request, record, &placement, &scale, pixelCentres);
            placement.width = bitmap->width;
            placement.height = bitmap->height;
        } else {
            bitmap = nullptr;
        }
    }
    if (!bitmap) {
        // 3. The outline.
        const aa::NormalizedGlyph* glyph = Outline(e->font, e->fontHash, e->code, e->index, e->emSize, false);
        if (!glyph && e->font->tagCode == stagDefineFont4) {
            // An engine font's outline the cache let go is loaded again under the engine lock.
            // Painting never waits for it (a text block may hold it while it waits for the
            // glyph lock the painter holds): a busy engine leaves the glyph out of this paint.
            bool held = false;
            TextEngineLock::Acquire(&held, true);
            if (held)
                glyph = Outline(e->font, e->fontHash, e->code, e->index, e->emSize);
            TextEngineLock::Release(&held);
        } else if (!glyph) {
            // Shape glyphs are read from the font's own data, so no engine lock is taken.
            glyph = Outline(e->font, e->fontHash, e->code, e->index, e->emSize);
        }
        if (!glyph)
            return false;
        // 4. Placed and rendered.
        aa::GlyphRenderSetup setup;
        aa::GlyphPlacementRecord record;
        aa::ComputeGlyphPlacement(rasterizer, glyph, request, &setup, &placement, &scale, &record, pixelCentres);
        // Tested before the bitmap is created, so there is nothing to give back.
        if (placement.width > kLargestBitmap || placement.height > kLargestBitmap)
            return false;
        bitmap = aa::CreateGlyphBitmap(rasterizer, e->mode != 0, placement.width, placement.height, kPlacementWords);
        if (!bitmap)
            return false;
        aa::RenderGlyph(rasterizer, glyph, setup, bitmap);
        // 5. Colour bitmaps carry their empty runs; unrotated ones are kept.
        if (bitmap->isColor)
            SkipRuns(bitmap);
        // The record has to be in place before the bitmap enters the cache, because a later hit
        // places the glyph from it.
        std::memcpy(bitmap->extra, &record, sizeof record);
        // The added reference is the cache's own. Rotated glyphs stop at the first test, as their
        // slot was never filled by a lookup.
        if (!rotated && aa::GlyphCacheInsert(rasterizer, bitmapCache, slot, key, bitmap, clock) == 0)
            ++bitmap->refCount;
    }
    // 6. The box, and the entry as an owner.
    e->left = placement.originX;
    e->right = e->left + placement.width;
    // The placement counts y upward from the glyph's bottom edge and the entry counts it downward.
    // An originY of -3 with height 12 gives top -9 and bottom 3.
    e->top = -placement.originY - placement.height;
    e->bottom = e->top + placement.height;
    e->bitmap = bitmap;
    ++bitmap->refCount;
    return true;
}

// Serves both rendering paths, so both must build ten-word keys and call this with lock_ held.
aa::GlyphCache* AdvancedTextContext::BitmapCache()
{
    if (!bitmapCache)
        bitmapCache = MakeCache(rasterizer, kBitmapCacheLimit, aa::GlyphCacheParams::kBitmaps, 10);
    return bitmapCache;
}

// The target must have the image's width and height. Subpixel rows carry three bytes per pixel,
// and rowBytes may include padding, so rows are stepped by it and not by the width.
void CopyGlyphCoverage(const uint8_t* coverage, int32_t rowBytes, bool subpixel, aa::AaGlyphBitmap* to)
{
    const int32_t w = to->width, h = to->height;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = coverage + size_t(y) * size_t(rowBytes);
        // Rows are stored in reverse order: of three rows, source row 0 lands in row 2.
        const size_t at = size_t(h - 1 - y) * size_t(w);
        if (!subpixel) {
            std::memcpy(to->pixels + at, row, size_t(w));
            continue;
        }
        auto* out = reinterpret_cast<uint32_t*>(to->pixels) + at;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
            // The top byte is full where any channel has coverage and 0 elsewhere. SkipRuns tests
            // just that byte, so this copy must come first.
            out[x] = (r | g | b ? 0xFF000000u : 0) | r << 16 | g << 8 | b;
        }
    }
}

namespace {

// A normal-path bitmap keeps where its first column and top row lie from the pixel of its pen.
constexpr uint16_t kOriginWords = 2;

} // namespace

void AdvancedTextContext::DrawBitmapGlyphs(CharacterDef* font, const BitmapBatchGlyph* glyphs, int32_t count,
                                           const double dm[6], const int32_t gm[4], uint32_t colour, bool snapY,
                                           bool subpixel, int32_t version, std::vector<GlyphPaintEntry>* out,
                                           bool hinted)
{
    // glyphLock_ is taken before lock_; code that needs both has to keep this order or two threads
    // can block each other.
    std::lock_guard<corvex::SpinLock> glyphHold(glyphLock_);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    fontengine::GlyphScaler* scaler = render::GetEngineScaler(font);
    render::EngineFontData* engine = render::EngineFontOf(font);
    if (!scaler || !engine || count <= 0)
        return;
    // 1. Rotated glyphs (other than by quarter turns) are rendered for every paint.
    const bool rotated = gm[1] != 0, caching = !(gm[1] != 0 && gm[0] != 0);
    const uint32_t fontHash = GetFontHash(font);
    fontengine::EngineStatus status = 0;
    // Mode and options stay set on the scaler between calls, so they are chosen once for the whole
    // batch.
    fontengine::SetRenderMode(scaler, &status, subpixel ? fontengine::kRenderLcd : fontengine::kRenderGray);
    fontengine::SetOptions(scaler, &status, hinted ? fontengine::kOptionHinting : 0);
    if (status != 0)
        return;
    for (int32_t i = 0; i < count; ++i) {
        const BitmapBatchGlyph& g = glyphs[i];
        // 2. The pen in 16.16 device pixels, on quarter pixels.
        const double px = double(g.x) / 2048, py = double(g.y) / 2048;
        // The first four values of dm turn and scale the glyph's position and the last two move
        // it; gm shapes the glyph itself.
        const double dx = dm[0] * px + dm[2] * py + dm[4], dy = dm[1] * px + dm[3] * py + dm[5];
        // Written as a negated test so that NaN is skipped too, before the values are rounded to
        // integers.
        if (!(std::fabs(dx) < 30000 && std::fabs(dy) < 30000))
            continue;
        // x goes to the nearest quarter: 10.30 becomes 10.25. An exact tie goes up in x and down
        // in y, where the added half is one less: a fraction of 0.125 becomes 0.25 in x but 0 in
        // y.
        int64_t vx = (int64_t(std::llround(dx * 65536)) + 0x2000) & ~int64_t(0x3FFF);
        int64_t vy = (int64_t(std::llround(dy * 65536)) + 0x1FFF) & ~int64_t(0x3FFF);
        // A quarter turn makes the baseline vertical, so snapping then acts on x instead of y. In
        // the upright subpixel case an x fraction of 0.25 becomes 21845, one third.
        if (rotated) {
            if (gm[0] == 0 && snapY)
                vx = (vx + 0x8000) & ~int64_t(0xFFFF);
        } else {
            // Sub-pixel colour places glyphs on thirds of a pixel.
            if (subpixel)
                vx = (int64_t(std::llround(double(vx) * 3 / 65536)) * 65536) / 3;
            if (snapY)
                vy = (vy + 0x7FFF) & ~int64_t(0xFFFF);
        }
        // The shift rounds down, so a pen at -0.25 gives pixel -1 and fraction 0xC000, never a
        // negative fraction.
        const int64_t ix = vx >> 16, iy = vy >> 16;
        // In the key below, x keeps all 16 bits because thirds need them, while y is on quarters
        // and fits in two. The 0x10000 in the first word marks keys of this path, since
        // RenderGlyphBitmap fills the same cache and its twelve-word bitmaps would pass the size
        // test here.
        const uint32_t fx = uint32_t(vx & 0xFFFF), fy = uint32_t(vy & 0xFFFF);
        // 3. A bitmap rendered before at this phase.
        const uint32_t key[10] = {0x10000u | uint32_t(subpixel) << 8 | uint32_t(!hinted) << 1 | uint32_t(snapY),
                                  fontHash,
                                  g.code,
                                  fx << 16 | (fy >> 14),
                                  uint32_t(gm[0]),
                                  uint32_t(gm[1]),
                                  uint32_t(gm[2]),
                                  uint32_t(gm[3]),
                                  0,
                                  uint32_t(version) << 16 | uint32_t(version & 0xFFFF)};
        aa::AaGlyphBitmap* bitmap = nullptr;
        aa::GlyphCacheSlot slot;
        if (caching) {
            int32_t hit = 0;
            bitmap = static_cast<aa::AaGlyphBitmap*>(
                aa::GlyphCacheLookup(rasterizer, BitmapCache(), key, true, &hit, clock, &slot));
            if (bitmap && bitmap->extraWords < kOriginWords)
                bitmap = nullptr;
        }
        if (!bitmap) {
            // 4. Rendered through the font engine at the phase.
            fontengine::EngineStatus rendered = 0;
            const fontengine::GlyphRequest request{gm[0], gm[1], gm[2], gm[3], int32_t(fx), int32_t(fy)};
            // The image lives in the font's engine data and is used again for each glyph, so its
            // pixels must be copied out before the next request.
            fontengine::GetGlyphBitmap(scaler, &rendered, g.code, request, &engine->glyphImage);
            const fontengine::GlyphBitmap& image = engine->glyphImage;
            // Glyphs without ink, such as a space, end here and add no paint entry.
            if (rendered != 0 || image.width <= 0 || image.rows <= 0 || !image.data)
                continue;
            if (image.width > kLargestBitmap || image.rows > kLargestBitmap)
                continue;
            bitmap = aa::CreateGlyphBitmap(rasterizer, subpixel, uint16_t(image.width), uint16_t(image.rows),
                                           kOriginWords);
            if (!bitmap)
                continue;
            CopyGlyphCoverage(image.data, image.rowBytes, subpixel, bitmap);
            if (bitmap->isColor)
                SkipRuns(bitmap);
            // The offsets are relative to the pen's whole pixel, so the bitmap can serve other
            // pens of the same phase. Negative ones survive the trip through unsigned: a left of
            // -2 at pixel 10 puts the entry at 8.
            bitmap->extra[0] = uint32_t(image.left);
            bitmap->extra[1] = uint32_t(image.top);
            // The cache's own reference, as in RenderGlyphBitmap. When the bitmap is not kept, the
            // entry below is its only owner.
            if (caching && aa::GlyphCacheInsert(rasterizer, BitmapCache(), slot, key, bitmap, clock) == 0)
                ++bitmap->refCount;
        }
        // 5. The paint entry, an owner of the bitmap.
        GlyphPaintEntry e;
        e.left = int32_t(ix + int32_t(bitmap->extra[0]));
        e.right = e.left + bitmap->width;
        e.top = int32_t(iy + int32_t(bitmap->extra[1]));
        e.bottom = e.top + bitmap->height;
        e.colour = colour;
        e.font = font;
        e.mode = uint8_t(subpixel);
        e.code = uint16_t(g.code);
        e.index = int32_t(g.code);
        e.fontHash = fontHash;
        // The pen recorded is the snapped one, matching the pixels and not the position asked for.
        e.penX = float(double(vx) / 65536);
        e.penY = float(double(vy) / 65536);
        e.bitmap = bitmap;
        // This reference belongs to the entry in the list and is given back through
        // ReleaseGlyphBitmap.
        ++bitmap->refCount;
        out->push_back(e);
    }
    // The character's outlines are read hinted.
    fontengine::EngineStatus reset = 0;
    fontengine::SetOptions(scaler, &reset, fontengine::kOptionHinting);
}
