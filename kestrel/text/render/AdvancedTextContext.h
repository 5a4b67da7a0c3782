#pragma once
// The process-wide state of advanced anti-aliased text: the rasterizer, its two glyph caches
// (normalized outlines and finished bitmaps), the built-in tuning tables, the display mode and
// the clock that stamps cache use; and the paint entry each advanced glyph becomes, whose
// bitmap is rendered when the rasterizer first paints it.
#include <cstdint>
#include <mutex>
#include <vector>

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
    float emSize = 0; // the em the outline was loaded at (0: the shape font's own)
    int32_t activeVersion = 0, rootVersion = 0;
    CsmRow row; // with the adjusted cut-offs
    aa::AaGlyphBitmap* bitmap = nullptr;
};

// One glyph of a text-engine line for normal anti-aliasing: its pen in layout units (11
// fraction bits, the line's space) and its engine glyph.
struct BitmapBatchGlyph {
    int32_t x = 0, y = 0;
    uint32_t code = 0;
};

// Copies rendered coverage rows (`rowBytes` apart, top row first) into a glyph bitmap, whose
// rows run bottom first: greyscale bytes one to one; sub-pixel samples, three a pixel, packed
// into one word each (red, green, blue coverage in bits 16-23, 8-15, 0-7; a covered pixel
// carries 0xFF in its top byte until the skip runs are written).
void CopyGlyphCoverage(const uint8_t* coverage, int32_t rowBytes, bool subpixel, aa::AaGlyphBitmap* destination);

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
    // Normal anti-aliasing of a batch of glyphs of one engine font: each glyph rendered through
    // the font engine at its pen's phase (quarter pixels; thirds with sub-pixel colour) under
    // `glyphMatrix` (16.16 a, b, c, d: the em to device pixels, y down), or found in the bitmap
    // cache when the matrix is upright or a quarter turn. `device` maps the line's pixels to
    // device pixels (a, b, c, d, tx, ty). Each glyph drawn appends a paint entry holding its
    // bitmap; glyphs the engine cannot render are left out.
    // Device faces are drawn unhinted, as the platform's text renderer draws them.
    void DrawBitmapGlyphs(CharacterDef* font, const BitmapBatchGlyph* glyphs, int32_t count, const double device[6],
                          const int32_t glyphMatrix[4], uint32_t colour, bool snapY, bool subpixel, int32_t version,
                          std::vector<GlyphPaintEntry>* out, bool hinted = true);
    // Drops cache entries last used at or before the cut-off time (milliseconds).
    void PurgeCaches(uint32_t cutoff);
    // The frame step's time; cache entries unused for 30 seconds go.
    void Tick(uint32_t nowMs);

    // The normalized outline of a glyph at an em size (0 for the fixed em of shape fonts),
    // from the cache or loaded, aligned and normalized; owned by the cache. Null when the
    // glyph has no outline.
    // Engine fonts load through the font engine, whose lock the caller holds; without
    // `mayLoad` only the cache is asked.
    const aa::NormalizedGlyph* Outline(const CharacterDef* font, uint32_t fontHash, uint16_t code, int32_t index,
                                       float emSize, bool mayLoad = true);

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
    aa::GlyphCache* BitmapCache();
    // The last outline the cache could not keep, alive until the next such one.
    aa::NormalizedGlyph* spareOutline_ = nullptr;
};

// The request that places and renders a glyph of a paint entry, with the given cut-offs.
aa::AaGlyphRequest PaintRequest(const GlyphPaintEntry& e, float outside, float inside);
