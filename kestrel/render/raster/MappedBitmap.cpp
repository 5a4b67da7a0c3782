// The mapped-bitmap fill: every target pixel is mapped through a 3 x 3
// matrix and the bitmap is sampled at the quotient, clamped to the bitmap or
// wrapped around it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/raster/RasterContext.h"

namespace {

// Float to int32 truncating toward zero, held inside the int32 range.
inline int32_t TruncClamped(float v) {
    if (!(v == v)) return 0;
    return int32_t(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

inline bool WrappedMode(const MappedBitmapFillData* d) {
    return uint32_t(d->limitU) < 32767 && uint32_t(d->limitV) < 32767;
}

// Each builder returns the pixels it wrote: a read that would leave the pixel memory ends the
// run there, and the pixels from it on stay as they were.
int32_t Build32(const MappedBitmapFillData* d, const PixelBuffer* b, float U, float V, float W, const float* m,
                int32_t n, RunPixel* out) {
    bool wrapped = WrappedMode(d), smooth = (d->sampling & kSampleBilinear) != 0;
    const uint8_t* bits = b->GetBits();
    int32_t rb = b->RowBytes(), h = b->Height(), w = b->Width();
    // A bottom-up buffer (negative row bytes) ends below its first row.
    const uint8_t* end = bits + int64_t(h) * rb;
    auto pastEnd = [&](int32_t col, int32_t row) {
        const uint8_t* p = bits + int64_t(row) * rb + int64_t(col) * 4;
        return rb >= 0 ? p + 4 > end : p < end;
    };
    auto texel = [&](int32_t col, int32_t row) {
        uint32_t p;
        std::memcpy(&p, bits + int64_t(row) * rb + int64_t(col) * 4, 4);
        return RunPixel::FromArgb(p);
    };
    for (int32_t i = 0; i < n; ++i, U += m[0], V += m[3], W += m[6]) {
        float r = 1.0f / W;
        r = 2 * r - W * r * r;
        int32_t u = TruncClamped(U * r), v = TruncClamped(V * r);
        int64_t P, Q;
        if (wrapped) {
            P = int64_t(u & 65535) * d->limitU;
            Q = int64_t(v & 65535) * d->limitV;
        } else {
            P = std::clamp<int64_t>(u, 0, std::max(d->limitU, 0));
            Q = std::clamp<int64_t>(v, 0, std::max(d->limitV, 0));
        }
        int32_t col, row;
        if (!smooth) {
            col = int32_t((P + 32767) >> 16);
            row = int32_t((Q + 32767) >> 16);
        } else {
            col = int32_t(P >> 16);
            row = int32_t(Q >> 16);
        }
        // A bitmap one texel wide (or high) has no neighbour to blend with: its limit is
        // below 0, and the footprint keeps to the one column (or row).
        int32_t col1 = smooth ? std::min(col + 1, w - 1) : col, row1 = smooth ? std::min(row + 1, h - 1) : row;
        if (col < 0 || row < 0 || col1 >= w || row1 >= h || pastEnd(col1, row1)) return i;
        if (!smooth) {
            out[i] = texel(col, row);
            continue;
        }
        int32_t fx = int32_t((P & 65535) >> 1), fy = int32_t((Q & 65535) >> 1);
        RunPixel t00 = texel(col, row), t10 = texel(col1, row), t01 = texel(col, row1), t11 = texel(col1, row1);
        RunPixel o;
        for (int l = 0; l < 4; ++l) {
            int32_t L = t00.Lane(l) + (((t01.Lane(l) - t00.Lane(l)) * 2 * fy) >> 16);
            int32_t R = t10.Lane(l) + (((t11.Lane(l) - t10.Lane(l)) * 2 * fy) >> 16);
            o.Lane(l) = uint16_t(L + (((R - L) * 2 * fx) >> 16));
        }
        out[i] = o;
    }
    return n;
}

int32_t Build16(const MappedBitmapFillData* d, const PixelBuffer* b, float U, float V, float W, const float* m,
                int32_t n, RunPixel* out) {
    bool wrapped = WrappedMode(d);
    int32_t w = b->Width(), h = b->Height();
    for (int32_t i = 0; i < n; ++i, U += m[0], V += m[3], W += m[6]) {
        int32_t u = TruncClamped(std::nearbyint(U / W)), v = TruncClamped(std::nearbyint(V / W));
        int64_t P, Q;
        if (wrapped) {
            P = int64_t(u & 65535) * d->limitU;
            Q = int64_t(v & 65535) * d->limitV;
        } else {
            P = std::clamp<int64_t>(u, 0, std::max(d->limitU, 0));
            Q = std::clamp<int64_t>(v, 0, std::max(d->limitV, 0));
        }
        int32_t col = int32_t((P + 32767) >> 16), row = int32_t((Q + 32767) >> 16);
        if (col < 0 || row < 0 || col >= w || row >= h) return i;
        out[i] = b->PixelAt(col, row);
    }
    return n;
}

// The pixels of [x0, x1) into out, through the colour table; returns how many were written
// (fewer when a read would leave the pixel memory, none for a bitmap without pixels).
int32_t BuildMapped(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* out) {
    const MappedBitmapFillData* d = fill->Mapped();
    if (!d || x1 <= x0 || !d->block.bitmap) return 0;
    PixelBuffer* b = const_cast<PixelBuffer*>(d->block.bitmap);
    int32_t n = x1 - x0;
    int32_t h = b->Height();
    if (h <= 0 || b->Width() <= 0) return 0;
    // Purged pixels are rebuilt first, but for a video buffer, which has none to rebuild; a
    // buffer still without pixels draws nothing, on the one-row path too.
    const uint8_t* bits =
        b->Format() == kPixelVideo ? static_cast<const PixelBuffer*>(b)->GetBits() : b->GetBits();
    if (!bits) return 0;
    int32_t written = 0;
    if (h == 1) {
        int32_t pos[2] = {int32_t(uint32_t(x0) << 16), 0};
        d->sampler(&d->block, pos, n, out);
        written = n;
    } else {
        const float* m = d->mapping;
        float X = float(x0) + d->offsetX;
        float Y = float(fill->context ? fill->context->pixelRow : 0) + d->offsetY;
        float U = X * m[0] + Y * m[1] + m[2], V = X * m[3] + Y * m[4] + m[5], W = X * m[6] + Y * m[7] + m[8];
        switch (b->Format()) {
            case kPixel32: written = Build32(d, b, U, V, W, m, n, out); break;
            case kPixel16: written = Build16(d, b, U, V, W, m, n, out); break;
            default: break;  // no other format has a mapped sampler
        }
    }
    ApplyColourTransformTable(d->table, out, written);
    return written;
}

}  // namespace

void MappedBuildRun(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* out) { BuildMapped(fill, x0, x1, out); }

void MappedPaint(RFillStyle* fill, int32_t x0, int32_t x1, uint8_t forceOpaque) {
    RasterContext* rc = fill->context;
    if (!rc || !rc->rowPixels || x1 <= x0) return;
    RunPixel buf[kRunChunk];
    for (int32_t x = x0; x < x1; x += kRunChunk) {
        int32_t e = std::min(x + kRunChunk, x1);
        int32_t written = BuildMapped(fill, x, e, buf);
        if (written > 0) rc->storeRun(rc, x, x + written, buf, forceOpaque);
        if (written < e - x) return;  // the run stopped there
    }
}

void MappedBlend(RFillStyle* fill, int32_t x0, int32_t x1, RunPixel* run) {
    if (x1 <= x0) return;
    RunPixel scratch[kRunChunk];
    int32_t n = std::min(kRunChunk, x1 - x0);
    int32_t written = BuildMapped(fill, x0, x0 + n, scratch);
    if (written > 0) CompositeScratch(fill, scratch, run, written, false);
}

void MappedSample(RFillStyle* fill, int32_t x) {
    RunPixel c;
    if (BuildMapped(fill, x, x + 1, &c) == 1) fill->colour = c;
}

namespace TriangleFill {

bool UVMapping(const Point p[3], const TexPoint t[3], int32_t width, int32_t height, MappedBitmapFillData* out,
               bool wrapped) {
    float sW, sH;
    int32_t lu, lv;
    if (!wrapped) {
        sW = (width - 2 < 32766) ? float(width - 1) * 65536.0f : 1.0f;
        sH = (height - 2 < 32766) ? float(height - 1) * 65536.0f : 1.0f;
        lu = int32_t(sW) - 1;
        lv = int32_t(sH) - 1;
    } else {
        sW = sH = 65536.0f;
        lu = (width - 2 < 8190) ? width - 1 : 0;
        lv = (height - 2 < 8190) ? height - 1 : 0;
    }
    float det = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
    if (det == 0 || !(det == det)) return false;
    float inv = 1.0f / det;
    auto row = [&](float q0, float q1, float q2, float scale, float* r) {
        float dx = ((q1 - q0) * (p[2].y - p[0].y) - (q2 - q0) * (p[1].y - p[0].y)) * inv;
        float dy = ((q2 - q0) * (p[1].x - p[0].x) - (q1 - q0) * (p[2].x - p[0].x)) * inv;
        r[0] = dx * scale;
        r[1] = dy * scale;
        r[2] = (q0 - dx * p[0].x - dy * p[0].y) * scale;
    };
    row(t[0].u, t[1].u, t[2].u, sW, out->mapping);
    row(t[0].v, t[1].v, t[2].v, sH, out->mapping + 3);
    row(t[0].t, t[1].t, t[2].t, 1.0f, out->mapping + 6);
    out->limitU = lu;
    out->limitV = lv;
    return true;
}

}  // namespace TriangleFill
