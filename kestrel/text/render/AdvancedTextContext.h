#pragma once
// The process-wide state of advanced anti-aliased text: the rasterizer, its two glyph caches
// (normalized outlines and finished bitmaps), the built-in tuning tables, the display mode and
// the clock that stamps cache use; and the paint entry each advanced glyph becomes, whose
// bitmap is rendered when the rasterizer first paints it.
#include <cstdint>
#include <mutex>

#include "gc/SpinLock.h"
#include "kestrel/text/aa/GlyphCache.h"
#include "kestrel/text/aa/GlyphPlacement.h"
#include "kestrel/text/render/CsmTables.h"

struct CharacterDef;
class ScriptPlayer;

// One advanced glyph to paint: its box in device pixels (rows from `top` down to `bottom`,
// exclusive), what renders its bitmap, and the bitmap once rendered (an owner counted in).
struct GlyphPaintEntry {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint32_t colour = 0; // ARGB
    const CharacterDef* font = nullptr;
    const ScriptPlayer* movie = nullptr;
    float angle = 0, scaleX = 1, scaleY = 1;
    uint8_t mode = 0, gridFit = 0;
    uint16_t code = 0;
    int32_t index = -1;
    uint32_t fontHash = 0;
    float penX = 0, penY = 0; // device pixels, y negated
    int16_t quarterPoints = 0;
    int32_t activeVersion = 0, rootVersion = 0;
    CsmRow row; // with the adjusted cut-offs
    aa::AaGlyphBitmap* bitmap = nullptr;
};

class AdvancedTextContext {
public:
    static constexpr uint32_t kOutlineCacheLimit = 3145728, kBitmapCacheLimit = 10480000;
    enum : int32_t { kCrt = 0, kLcd = 1 };

    // The context, made on first need; Exists does not make it.
    static AdvancedTextContext& Get();
    static bool Exists();

    AdvancedTextContext(const AdvancedTextContext&) = delete;
    AdvancedTextContext& operator=(const AdvancedTextContext&) = delete;

    // Guards the caches and the tables (the drawing takes it around every use).
    std::recursive_mutex& Lock() { return lock_; }
    // Held by the rasterizer while it renders a batch of glyph bitmaps.
    corvex::SpinLock& GlyphLock() { return glyphLock_; }

    // Fills the entry's box and bitmap; false when the glyph cannot be painted.
    bool RenderGlyphBitmap(GlyphPaintEntry* entry);
    // A paint entry's bitmap given back.
    void ReleaseGlyphBitmap(aa::AaGlyphBitmap* bitmap);
    // Drops cache entries last used at or before the cut-off time (milliseconds).
    void PurgeCaches(uint32_t cutoff);
    // The frame step's time; cache entries unused for 30 seconds go.
    void Tick(uint32_t nowMs);

    // The normalized outline of a glyph at an em size (0 for the fixed em of shape fonts),
    // from the cache or loaded, aligned and normalized; owned by the cache. Null when the
    // glyph has no outline.
    const aa::NormalizedGlyph* Outline(const CharacterDef* font, uint32_t fontHash, uint16_t code, int32_t index,
                                       float emSize);

    aa::RasterizerHandle* rasterizer = nullptr;
    aa::GlyphCache* outlineCache = nullptr;
    aa::GlyphCache* bitmapCache = nullptr;
    int32_t displayMode = kLcd;
    int32_t defaultGridFitType = 999;
    CsmTableList builtinTables;
    bool autoAlignZones = false;
    uint32_t clock = 0;

private:
    AdvancedTextContext();
    ~AdvancedTextContext();
    friend struct AdvancedTextContextHolder;

    std::recursive_mutex lock_;
    corvex::SpinLock glyphLock_;
    // The last outline the cache could not keep, alive until the next such one.
    aa::NormalizedGlyph* spareOutline_ = nullptr;
};

// The request that places and renders a glyph of a paint entry, with the given cut-offs.
aa::AaGlyphRequest PaintRequest(const GlyphPaintEntry& e, float outside, float inside);
