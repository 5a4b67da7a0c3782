/*
 * Turns a 16.16 source position into one filtered pixel, and converts premultiplied pixels between
 * sRGB and linear light. SampleSmoothed settles empty, unreadable and unsupported sources first,
 * then wraps the locked pixels in a Reader for either a four-pixel blend or a weighted average.
 * Both rely on those checks, because they clamp to width and height minus one, which needs sizes
 * of at least one. The two light conversions share no state with the sampling and change one pixel
 * in place.
 */
#include "kestrel/render/bitmap/SmoothSampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/render/bitmap/PixelBuffer.h"

namespace {

constexpr int32_t kOne = 0x10000;
constexpr uint32_t kBigWeight = 0xFFFF;

// Reads pixel (x, y), which lies inside, as four lanes.
struct Reader {
    const uint8_t* base;
    int32_t rowBytes;
    uint32_t format;
    const uint32_t* table;

    RunPixel At(int32_t x, int32_t y) const {
        const uint8_t* row = base + int64_t(y) * rowBytes;
        switch (format) {
            case kPixel8: return RunPixel::FromArgb(table ? table[row[x]] : 0);
            case kPixel16: {
                uint16_t p;
                std::memcpy(&p, row + 2 * x, 2);
                // The top bit is ignored and alpha is fixed at 255, so a 16-bit pixel is never
                // transparent.
                return RunPixel{kExpand5To8[p & 31], kExpand5To8[(p >> 5) & 31], kExpand5To8[(p >> 10) & 31], 255};
            }
            default: {
                uint32_t p;
                std::memcpy(&p, row + 4 * x, 4);
                return RunPixel::FromArgb(p);
            }
        }
    }
};

RunPixel Bilinear(const Reader& rd, int32_t w, int32_t h, int32_t x, int32_t y) {
    // 1. Fractions in 1/256.
    uint32_t u = uint32_t(x >> 8) & 0xFF, t = uint32_t(y >> 8) & 0xFF;
    // 2. The two columns and rows, clamped.
    int32_t x0 = std::clamp(x >> 16, 0, w - 1), y0 = std::clamp(y >> 16, 0, h - 1);
    // Left of the bitmap x0 is already clamped to 0, so x1 must stay there too; without the x >= 0
    // test, x = -0x8000 would blend in column 1.
    int32_t x1 = (x >= 0 && (x >> 16) < w - 1) ? x0 + 1 : x0;
    int32_t y1 = (y >= 0 && (y >> 16) < h - 1) ? y0 + 1 : y0;
    // 3-4. Pixels and weights.
    RunPixel p00 = rd.At(x0, y0), p10 = rd.At(x1, y0), p01 = rd.At(x0, y1), p11 = rd.At(x1, y1);
    uint32_t w00 = (256 - t) * (256 - u) >> 8, w10 = (256 - t) * u >> 8, w01 = (256 - u) * t >> 8;
    // The last weight takes what truncation dropped, so the four add up to 256 and a flat area
    // keeps its value. With u = t = 1 they are 254, 0, 0 and 2.
    uint32_t w11 = 256 - w00 - w10 - w01;
    // 5. Lanes.
    RunPixel o{};
    for (int i = 0; i < 4; ++i)
        o.Lane(i) = uint16_t(((p00.Lane(i) * w00 + p10.Lane(i) * w10 + p01.Lane(i) * w01 + p11.Lane(i) * w11) >> 8) & 0xFF);
    return o;
}

RunPixel AreaAverage(const Reader& rd, int32_t w, int32_t h, int32_t x, int32_t y, const SampleFootprint& f) {
    // 1. The footprint's first and last pixels and their fractions.
    const int64_t xe = int64_t(x) + f.horizontal, ye = int64_t(y) + f.vertical;
    const int64_t cx0 = x >> 16, cy0 = y >> 16, cx1 = xe >> 16, cy1 = ye >> 16;
    const uint32_t fx0 = uint32_t(x >> 8) & 0xFF, fy0 = uint32_t(y >> 8) & 0xFF;
    const uint32_t fx1 = uint32_t(xe >> 8) & 0xFF, fy1 = uint32_t(ye >> 8) & 0xFF;
    const bool skipClear = f.skipTransparent && (rd.format == kPixel8 || rd.format == kPixel32);
    // 2. Weighted sums over the pixels inside the bitmap (the others weigh nothing).
    uint64_t sum[4] = {0, 0, 0, 0}, weights = 0;
    for (int64_t r = std::max<int64_t>(cy0, 0); r <= std::min<int64_t>(cy1, h - 1); ++r) {
        for (int64_t c = std::max<int64_t>(cx0, 0); c <= std::min<int64_t>(cx1, w - 1); ++c) {
            RunPixel p = rd.At(int32_t(c), int32_t(r));
            if (skipClear && p.a == 0) continue;
            // The first column counts for what lies right of the start, the last for what lies
            // left of the end, and those between count in full. Starting at x = 0x8000, fx0 is 128
            // and column 0 weighs 127.
            uint64_t wt = c == cx0 ? 255 - fx0 : c == cx1 ? fx1 : 256;
            if (r == cy0) {
                wt = wt * (255 - fy0) >> 8;
            } else if (r == cy1) {
                wt = wt * fy1 >> 8;
            }
            for (int i = 0; i < 4; ++i) sum[i] += wt * p.Lane(i);
            weights += wt;
        }
    }
    // 3. The average.
    if (sum[3] != 0) {
        RunPixel o{};
        if (weights > kBigWeight) {
            for (int i = 0; i < 4; ++i) o.Lane(i) = uint16_t(sum[i] / weights);
        } else {
            // A 24-bit reciprocal replaces four divisions. With weights = 256 it is 65536, and a
            // sum of 51200 gives 200. Above kBigWeight it would fall to 256 or less and be too
            // coarse.
            uint64_t k = 0x1000000 / weights;
            for (int i = 0; i < 4; ++i) o.Lane(i) = uint16_t((sum[i] * k) >> 24);
        }
        return o;
    }
    // 4. Only transparent pixels counted.
    if (weights != 0 && !f.skipTransparent) return RunPixel{};
    // 5. Nothing counted: the nearest pixel.
    return rd.At(std::clamp(x >> 16, 0, w - 1), std::clamp(y >> 16, 0, h - 1));
}

}  // namespace

RunPixel SampleSmoothed(PixelBuffer* source, int32_t x, int32_t y, const SampleFootprint& footprint) {
    const int32_t w = source->Width(), h = source->Height();
    if (w == 0 || h == 0) return RunPixel{0, 0, 0, 255};
    if (!source->Bits()) source->GetBits();
    const uint32_t format = source->Format();
    const uint8_t* base = source->LockedBits();
    if (!base || w < 0 || h < 0 || (format != kPixel8 && format != kPixel16 && format != kPixel32)) return RunPixel{};
    Reader rd{base, source->RowBytes(), format, source->ColourTable()};
    // Steps of at most one source pixel both ways blend four pixels; a horizontal step of 0x18000
    // averages, unless the border is transparent and skipTransparent is off.
    const bool bilinear = (!footprint.skipTransparent && source->BorderTransparent()) ||
                          (footprint.horizontal <= kOne && footprint.vertical <= kOne);
    return bilinear ? Bilinear(rd, w, h, x, y) : AreaAverage(rd, w, h, x, y, footprint);
}

void SRGBToLinearPixel(RunPixel* p) {
    const float alpha = p->a;
    if (p->a == 0) return;
    for (int i = 0; i < 3; ++i) {
        // The curve applies to straight colour, so alpha is divided out and multiplied back in. At
        // alpha 255 a lane of 128 becomes 55.
        float v = float(p->Lane(i)) / alpha;
        float lin = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        // A lane above its alpha is no premultiplied colour; its curve runs past what a lane
        // holds, so it stops at the lane's top instead of wrapping.
        p->Lane(i) = uint16_t(std::min(std::rint(lin * alpha), 65535.0f));
    }
}

void LinearToSRGBPixel(RunPixel* p, int shift) {
    shift &= 31;
    const uint32_t alpha = uint32_t(p->a) >> shift;
    if (alpha == 0) {
        p->a = 0;
        return;
    }
    // Dividing by this removes both the 2^shift scale and the alpha. With shift 8, alpha 0xFF00
    // and a lane of 14080, alpha is 255, the scale 65280 and the result 128.
    const float scale = std::ldexp(1.0f, shift) * float(alpha);
    for (int i = 0; i < 3; ++i) {
        float v = float(p->Lane(i)) / scale;
        float s = v <= 0.003130805f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
        p->Lane(i) = uint16_t(uint32_t(std::rint(s * float(alpha))) & 0xFF);
    }
    p->a = uint16_t(alpha);
}
