/*
 * Turns a glyph shape into one heap block, a header followed by its segments, scaled and centred
 * in the unit square. NormalizeGlyphShape gets the scale and offsets from ComputeNormalization,
 * applies them to the box, the pen and the points, and has LoadGlyphAlignment unpack the alignment
 * into the header. The 16-bit float pair converts the alignment values on their way in and out.
 * Blocks come from AllocateBlock and go back through FreeBlock.
 */
#include "kestrel/text/aa/NormalizedGlyph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace aa {

void* AllocateBlock(size_t bytes)
{
    // malloc may return null for zero bytes, so one byte is asked for and null keeps meaning
    // failure.
    return std::malloc(bytes ? bytes : 1);
}

void FreeBlock(void* block)
{
    std::free(block);
}

RasterizerHandle* CreateRasterizerHandle(void* userData)
{
    void* block = AllocateBlock(sizeof(RasterizerHandle));
    if (!block)
        return nullptr;
    // malloc runs no constructor, hence the placement new. The destructor is trivial, so freeing
    // the block is enough to destroy the handle.
    auto* handle = new (block) RasterizerHandle;
    handle->userData = userData;
    return handle;
}

void* RasterizerHandleUserData(const RasterizerHandle* handle)
{
    return handle ? handle->userData : nullptr;
}

void DestroyRasterizerHandle(RasterizerHandle* handle)
{
    FreeBlock(handle);
}

Normalization ComputeNormalization(const GlyphShape& shape)
{
    float minX = shape.minX, minY = shape.minY, maxX = shape.maxX, maxY = shape.maxY;
    // A stroke's ink reaches half a pen width beyond the outline on each side.
    if (shape.style == GlyphShape::kStroke) {
        const float half = shape.strokeWidth / 2;
        minX -= half, minY -= half, maxX += half, maxY += half;
    }
    const float w = maxX - minX, h = maxY - minY;
    float c = std::max(w, h);
    // A 10 by 20 box with its minimum at 0 gives c = 28: x spans 9/28 to 19/28 and y spans 4/28 to
    // 24/28, both centred on 0.5. An empty box takes 1.4, which avoids a division by zero.
    c = c == 0 ? 1.4f : c * 1.4f;
    Normalization n;
    n.scale = 1 / c;
    n.offsetX = ((c - w) / 2 - minX) * n.scale;
    n.offsetY = ((c - h) / 2 - minY) * n.scale;
    n.emNormalized = n.scale * shape.emSize;
    return n;
}

NormalizedGlyph* NormalizeGlyphShape(RasterizerHandle*, const GlyphShape* shape)
{
    if (!shape)
        return nullptr;
    const uint32_t count = uint32_t(std::max(shape->segmentCount, 0));
    const size_t total = sizeof(NormalizedGlyph) + sizeof(ShapeSegment) * size_t(count);
    void* block = AllocateBlock(total);
    if (!block)
        return nullptr;
    // The block is not zeroed, so each header field has to be written here or in
    // LoadGlyphAlignment. segmentOffset must be set before Segments() is called, which adds it to
    // the block's address.
    auto* g = static_cast<NormalizedGlyph*>(block);
    const Normalization n = ComputeNormalization(*shape);
    g->magic = NormalizedGlyph::kMagic;
    g->totalSize = uint32_t(total);
    g->segmentOffset = sizeof(NormalizedGlyph);
    g->segmentCount = count;
    g->code = shape->code;
    g->scale = n.scale;
    g->emNormalized = n.emNormalized;
    g->style = shape->style;
    g->strokeWidth = shape->style == GlyphShape::kStroke ? shape->strokeWidth * n.scale : 0;
    g->offsetX = n.offsetX;
    g->offsetY = n.offsetY;
    g->minX = n.offsetX + n.scale * shape->minX;
    g->minY = n.offsetY + n.scale * shape->minY;
    g->maxX = n.offsetX + n.scale * shape->maxX;
    g->maxY = n.offsetY + n.scale * shape->maxY;
    // ComputeNormalization widened only its own copy of the box, so the normalized box needs half
    // the scaled pen as well.
    if (shape->style == GlyphShape::kStroke) {
        const float half = shape->strokeWidth * n.scale / 2;
        g->minX -= half, g->minY -= half, g->maxX += half, g->maxY += half;
    }
    LoadGlyphAlignment(*shape, g);
    ShapeSegment* out = g->Segments();
    for (uint32_t i = 0; i < count; ++i) {
        const ShapeSegment& s = shape->segments[i];
        ShapeSegment& d = out[i];
        d.kind = s.kind;
        d.x = s.x * n.scale + n.offsetX;
        d.y = s.y * n.scale + n.offsetY;
        if (s.kind == ShapeSegment::kQuad) {
            d.cx = s.cx * n.scale + n.offsetX;
            d.cy = s.cy * n.scale + n.offsetY;
        } else {
            // Only quadratics have a control point, so for other kinds these two are copied
            // without being mapped.
            d.cx = s.cx;
            d.cy = s.cy;
        }
    }
    return g;
}

void FreeNormalizedGlyph(RasterizerHandle*, NormalizedGlyph* glyph)
{
    FreeBlock(glyph);
}

uint32_t NormalizedGlyphSize(RasterizerHandle*, const NormalizedGlyph* glyph)
{
    return glyph ? glyph->totalSize : 0;
}

void LoadGlyphAlignment(const GlyphShape& shape, NormalizedGlyph* glyph)
{
    const PackedAlignment& a = shape.alignment;
    glyph->alignmentFlags = a.flags;
    // The stem pair sits at indices 0 and 2, the height pair at 1 and 3. A pair whose flag is
    // clear reads as 0, whatever its packed values hold.
    if (a.flags & kAlignStem) {
        glyph->stemX = UnpackFloat16(a.values[0]);
        glyph->stemPitch = UnpackFloat16(a.values[2]);
    } else {
        glyph->stemX = 0;
        glyph->stemPitch = 0;
    }
    if (a.flags & kAlignHeight) {
        glyph->baseline = UnpackFloat16(a.values[1]);
        glyph->height = UnpackFloat16(a.values[3]);
    } else {
        glyph->baseline = 0;
        glyph->height = 0;
    }
}

void StoreGlyphAlignment(const NormalizedGlyph& glyph, GlyphShape* shape)
{
    const float values[4] = {glyph.stemX, glyph.baseline, glyph.stemPitch, glyph.height};
    for (int i = 0; i < 4; ++i) {
        uint16_t packed = 0;
        // A value that is too small, too large or not finite is stored as 0.
        shape->alignment.values[i] = PackFloat16(values[i], &packed) ? packed : 0;
    }
    shape->alignment.flags = glyph.alignmentFlags;
}

bool PackFloat16(float value, uint16_t* packed)
{
    if (value == 0) {
        *packed = 0;
        return true;
    }
    if (!std::isfinite(value))
        return false;
    int e = 0;
    // frexp gives |m| in [0.5, 1), so the mantissa field is 512 to 1023. For 1.0, m = 0.5 and e =
    // 1: the exponent field is 17, the mantissa 512, and the result 0x4600.
    const float m = std::frexp(value, &e);
    if (e < -16) {
        *packed = 0;
        return false;
    }
    // The exponent field has five bits, so e may be 15 at most and magnitudes from 32768 up are
    // refused.
    if (e + 16 >= 32)
        return false;
    const uint16_t sign = value < 0 ? 0x8000 : 0;
    *packed = uint16_t(uint32_t(e + 16) << 10 | sign | uint32_t(std::fabs(m) * 1024));
    return true;
}

float UnpackFloat16(uint16_t packed)
{
    const int e = (packed >> 10) & 31;
    const float v = std::ldexp(float(packed & 1023) / 1024, e - 16);
    return packed & 0x8000 ? -v : v;
}

} // namespace aa
