#pragma once
// Readers over the per-font and per-glyph metric tables: head, hhea/vhea, hmtx/vmtx, hdmx,
// VORG, and the glyph bounds kept in glyf through loca. Values are font design units.
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

struct FontBox {
    int32_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

struct HeadMetrics {
    uint32_t flags = 0;
    uint32_t unitsPerEm = 0;
    FontBox box;
    uint32_t macStyle = 0;
    uint32_t indexToLocFormat = 0;
};

// Fails (kind 7, module 16) on a majorVersion other than 1, leaving the outputs unset.
void ReadHeadMetrics(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* head, HeadMetrics* out);
// numberOfMetrics of hhea or vhea; 0 and kind 3 (null reader) or 7 (version) on failure.
uint32_t ReadNumberOfMetrics(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* header);

struct LineMetrics {
    int32_t ascender = 0, descender = 0, lineGap = 0;
};
LineMetrics ReadHheaLineMetrics(EngineStatus* status, FontTableReader* hhea);

// One hmtx or vmtx table.
struct Metrics {
    FontEngineAllocator* allocator;
    FontTableReader* reader;
    uint32_t numberOfMetrics;
    uint32_t lastAdvance;
};

Metrics* CreateMetrics(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* reader,
                       uint32_t numberOfMetrics);
void DestroyMetrics(Metrics* metrics);
uint32_t GetMetricAdvance(EngineStatus* status, Metrics* metrics, uint32_t glyph);
int32_t GetMetricSideBearing(EngineStatus* status, Metrics* metrics, uint32_t glyph);

struct GlyphBounds {
    FontEngineAllocator* allocator;
    FontTableReader* glyf;
    FontTableReader* loca;
};

GlyphBounds* CreateGlyphBounds(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* loca,
                               FontTableReader* glyf);
void DestroyGlyphBounds(GlyphBounds* bounds);
// The header box of a glyph; all zero for an empty glyph.
FontBox GetGlyphBounds(EngineStatus* status, GlyphBounds* bounds, bool longOffsets, uint32_t glyph);

// The hdmx device width of a glyph at ppem, or -1 when the table has none.
int32_t GetDeviceWidth(FontTableReader* hdmx, uint32_t glyph, uint32_t ppem);
int32_t GetVerticalOriginFromVORG(EngineStatus* status, FontTableReader* vorg, uint32_t glyph);

}  // namespace fontengine
