#pragma once
// Glyph-coverage fills: positioned glyph coverage images with their colour,
// composited row by row onto the runs (one coverage per pixel, or three for
// sub-pixel LCD text), optionally in a gamma-corrected space.
#include <cstdint>
#include <vector>

#include "kestrel/render/raster/RunPixel.h"

class RasterContext;
class RFillStyle;
namespace corvex { class SpinLock; }

// A cached glyph image: rows bottom row first; LCD pixels are 32-bit words
// (red, green, blue coverage in bits 16-23, 8-15, 0-7; a non-zero top byte k
// marks k + 1 transparent pixels), grey pixels are bytes.
struct GlyphImage {
    uint16_t width = 0;
    uint16_t height = 0;
    const uint8_t* pixels = nullptr;
};

struct GlyphRecord {
    int32_t leftX = 0;
    int32_t rightX = 0;
    int32_t firstRow = 0;
    int32_t lastRow = 0;
    uint32_t colour = 0;  // premultiplied ARGB
    GlyphImage* image = nullptr;
    void* textData[4] = {};  // read only by the glyph cache
    uint16_t styleIndex = 0;
    uint8_t renderingState = 0;  // 1: never ask the glyph cache
    uint8_t subpixelShift = 0;   // thirds of a pixel (LCD)
    uint8_t gamma = 0;           // composite in gamma space
    uint8_t colourClass = 1;     // 1..7, the grey coverage curve
};

struct GlyphStyle {
    uint32_t v[7] = {};
    bool operator==(const GlyphStyle&) const = default;
};

// The text code's glyph cache as the rasterizer sees it: asked to make a
// glyph's image present while the owner's lock is held.
struct GlyphCacheHook {
    void* cache = nullptr;
    bool (*renderImage)(void* cache, GlyphRecord* glyph) = nullptr;
    corvex::SpinLock* lock = nullptr;
};

class GlyphList {
public:
    GlyphList();
    virtual ~GlyphList();
    // A band's copy: shares the glyphs, row index and styles of `from`, with
    // an active set of its own.
    GlyphList(const GlyphList& from, RasterContext* band);
    GlyphList& operator=(const GlyphList&) = delete;

    void Reserve(int32_t n);
    void AddGlyphWithStyle(const GlyphRecord& g, const GlyphStyle& style);
    void AddGlyph(const GlyphRecord& g, uint16_t styleIndex);
    // Sorts the row index for painting (done when its shape is registered).
    void PrepareForPaint();
    int32_t BeginRow(int32_t row);
    void ReleaseImages();

    int32_t Count() const { return int32_t(shared_->glyphs.size()); }
    int32_t StyleCount() const { return int32_t(shared_->styles.size()); }
    bool Painted() const { return shared_->painted; }

    // Calls visit(glyph, run offset, glyph column, pixel count, image row)
    // for every glyph image row that overlaps [x0, x1) of row y.
    template <typename Visit>
    void ForEachOverlap(int32_t y, int32_t x0, int32_t x1, Visit&& visit);

    RasterContext* context = nullptr;
    void* textObject = nullptr;
    GlyphCacheHook cacheHook;

private:
    struct Shared {
        std::vector<GlyphRecord> glyphs;
        std::vector<std::pair<int32_t, int32_t>> rowIndex;  // first row, glyph index
        std::vector<GlyphStyle> styles;
        bool painted = false;
    };
    struct ActiveEntry {
        int32_t key;
        int32_t glyph;  // -1 for the end marker
    };

    Shared* shared_;
    bool ownsShared_;
    int32_t firstCandidate_ = 0;
    int32_t currentRow_ = 32767;
    int32_t stableFrom_ = -32767, stableTo_ = -32767;
    int32_t resumeIndex_ = -1, resumeX_ = 0;
    std::vector<ActiveEntry> active_;
};

// The grey-coverage curve class of a colour.
int32_t ColorClass(uint32_t argb);
// Gamma decode and encode tables and the grey coverage curves.
const uint8_t* GlyphGammaDecode();
const uint8_t* GlyphGammaEncode();
const uint8_t* GreyCoverageCurve(int32_t colourClass);

// The paint procedures of glyph-coverage fills.
void LcdGlyphBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run);
void LcdGlyphSample(RFillStyle* fill, int32_t x);
void GreyGlyphBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run);
void GreyGlyphSample(RFillStyle* fill, int32_t x);

template <typename Visit>
void GlyphList::ForEachOverlap(int32_t y, int32_t x0, int32_t x1, Visit&& visit) {
    if (x0 >= 32767 || x1 <= x0) return;
    if (y != currentRow_ || active_.empty()) BeginRow(y);
    if (active_.size() <= 1) return;
    int32_t i = 0;
    if (resumeIndex_ >= 0 && x0 >= resumeX_) i = resumeIndex_;
    while (active_[size_t(i)].glyph >= 0 && int16_t(active_[size_t(i)].key & 0xFFFF) <= x0) ++i;
    resumeIndex_ = i;
    resumeX_ = x0;
    for (; active_[size_t(i)].glyph >= 0; ++i) {
        GlyphRecord& g = shared_->glyphs[size_t(active_[size_t(i)].glyph)];
        if (g.leftX >= x1) break;
        if (y < g.firstRow || !g.image || y - g.firstRow >= g.image->height) continue;
        int32_t o = std::max(0, g.leftX - x0);
        int32_t c = std::max(0, x0 - g.leftX);
        int32_t n = std::min(x1 - x0 - o, int32_t(g.image->width) - c);
        int32_t imageRow = g.image->height - 1 - (y - g.firstRow);
        visit(g, o, c, n, imageRow, x1 - x0);
    }
}
