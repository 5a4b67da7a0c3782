#pragma once
// The advanced anti-aliasing rasterizer's input: a glyph's outline as the font code builds it
// (`GlyphShape`, a flat list of move, line and quadratic segments), its per-glyph alignment
// zones in their 16-bit packed form, and the self-contained normalized copy (`NormalizedGlyph`)
// that placement, rendering, fitting, analysis and the outline cache work on: the shape moved
// and scaled into the unit square, its larger side spanning 1 / 1.4 of it.
#include <cstddef>
#include <cstdint>

namespace aa {

struct ShapeSegment {
    enum : int32_t { kMove = 0, kLine = 1, kQuad = 2 };
    int32_t kind = kMove;
    float x = 0, y = 0;   // end point
    float cx = 0, cy = 0; // control point (quadratics only)
};
static_assert(sizeof(ShapeSegment) == 20);

// Packed alignment: stemX, baseline, stemPitch, height as packed floats, then the flags word.
struct PackedAlignment {
    uint16_t values[4] = {};
    uint32_t flags = 0;
};
static_assert(sizeof(PackedAlignment) == 12);

enum : uint32_t { kAlignStem = 1, kAlignHeight = 2 };

struct GlyphShape {
    enum : int32_t { kFilled = 0, kStroke = 1 };
    int32_t style = kFilled;
    float strokeWidth = 0;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    float emSize = 1024;
    uint32_t code = 0;
    int32_t contourCount = 0; // not read by the rasterizer
    int32_t segmentCount = 0;
    ShapeSegment* segments = nullptr;
    PackedAlignment alignment;
};

// Header of the one-block normalized record; the segments follow it.
struct NormalizedGlyph {
    static constexpr uint32_t kMagic = 0x494D5031; // "IMP1"
    uint32_t magic;
    uint32_t totalSize;
    uint32_t segmentOffset;
    uint32_t segmentCount;
    uint32_t code;
    float scale;
    float emNormalized;
    int32_t style;
    float strokeWidth;
    float offsetX, offsetY;
    float minX, minY, maxX, maxY;
    float stemX, baseline, stemPitch, height;
    uint32_t alignmentFlags;

    ShapeSegment* Segments() { return reinterpret_cast<ShapeSegment*>(reinterpret_cast<uint8_t*>(this) + segmentOffset); }
    const ShapeSegment* Segments() const
    {
        return reinterpret_cast<const ShapeSegment*>(reinterpret_cast<const uint8_t*>(this) + segmentOffset);
    }
};
static_assert(sizeof(NormalizedGlyph) == 80);

// A block the rasterizer made: every consumer refuses any other, as it refuses null.
inline bool IsNormalizedGlyph(const NormalizedGlyph* glyph)
{
    return glyph && glyph->magic == NormalizedGlyph::kMagic;
}

// The caller's way into the rasterizer; only the alignment analysis reads its user data.
struct RasterizerHandle {
    void* userData = nullptr;
};
RasterizerHandle* CreateRasterizerHandle(void* userData);
void* RasterizerHandleUserData(const RasterizerHandle* handle);
void DestroyRasterizerHandle(RasterizerHandle* handle);

struct Normalization {
    float scale = 0, offsetX = 0, offsetY = 0, emNormalized = 0;
};
Normalization ComputeNormalization(const GlyphShape& shape);

// Null for a null shape or when memory runs out.
NormalizedGlyph* NormalizeGlyphShape(RasterizerHandle* handle, const GlyphShape* shape);
void FreeNormalizedGlyph(RasterizerHandle* handle, NormalizedGlyph* glyph);
uint32_t NormalizedGlyphSize(RasterizerHandle* handle, const NormalizedGlyph* glyph);

void StoreGlyphAlignment(const NormalizedGlyph& glyph, GlyphShape* shape);
void LoadGlyphAlignment(const GlyphShape& shape, NormalizedGlyph* glyph);

// Sign bit, a 5-bit exponent biased by 16 and a 10-bit mantissa without implicit bit: the
// value is M / 1024 * 2^(E - 16). False on underflow (result 0) and overflow (no result).
bool PackFloat16(float value, uint16_t* packed);
float UnpackFloat16(uint16_t packed);

// The memory every block of the rasterizer comes from: not zeroed, null when exhausted.
void* AllocateBlock(size_t bytes);
void FreeBlock(void* block);

} // namespace aa
