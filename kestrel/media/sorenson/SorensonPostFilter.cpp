// Smoothing of the 8 x 8 block edges of a decoded picture before it is shown, outside the
// prediction loop. Edges lie 8 samples apart and each filter touches two samples on each side,
// so no two edges of one direction share a sample; all horizontal edges go before the vertical
// ones, which see their results.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kestrel/media/sorenson/SorensonDecoderCore.h"

namespace codecs {

namespace {

constexpr int32_t kDeblockStrength[32] = {0, 1, 1, 2, 2, 3, 3, 4,  4,  4,  5,  5,  6,  6,  7,  7,
                                          7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12};

int32_t Sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Strength of the macroblock at (row, column), whatever its record holds.
int32_t Strength(const int32_t* quantisers, int32_t columns, int32_t row, int32_t column) {
    const int32_t q = quantisers[row * columns + column];
    return kDeblockStrength[q < 0 || q > 31 ? 0 : q];
}

}  // namespace

void DeblockEdge8(int32_t strength, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, int32_t along) {
    if (strength == 0) return;
    for (int32_t i = 0; i < 8; ++i) {
        const int64_t k = int64_t(i) * along;
        const int32_t A = a[k], B = b[k], C = c[k], D = d[k];
        const int32_t delta = (A - 4 * B + 4 * C - D) / 8;
        const int32_t m = std::abs(delta);
        const int32_t d1 = Sign(delta) * std::max(0, m - std::max(0, 2 * (m - strength)));
        const int32_t d2 = Sign(A - D) * std::min(std::abs(d1) / 2, std::abs(A - D) / 4);
        a[k] = static_cast<uint8_t>(A - d2);
        b[k] = static_cast<uint8_t>(std::clamp(B + d1, 0, 255));
        c[k] = static_cast<uint8_t>(std::clamp(C - d1, 0, 255));
        d[k] = static_cast<uint8_t>(D + d2);
    }
}

void SorensonPostFilter(const SorensonFrame& src, const SorensonFrame& dst, int32_t lumaStride, int32_t chromaStride,
                        int32_t paddedWidth, int32_t paddedHeight, const int32_t* quantisers) {
    // 1. The picture into the destination.
    if (dst.Y != src.Y) {
        std::memcpy(dst.Y, src.Y, size_t(lumaStride) * size_t(paddedHeight));
        std::memcpy(dst.U, src.U, size_t(chromaStride) * size_t(paddedHeight / 2));
        std::memcpy(dst.V, src.V, size_t(chromaStride) * size_t(paddedHeight / 2));
    }
    const int32_t rows = paddedHeight / 16, columns = paddedWidth / 16;
    // A horizontal edge above sample row y of plane p, 8 columns from x.
    auto horizontal = [](uint8_t* p, int32_t stride, int32_t x, int32_t y, int32_t s) {
        uint8_t* c = p + int64_t(y) * stride + x;
        DeblockEdge8(s, c - 2 * stride, c - stride, c, c + stride, 1);
    };
    auto vertical = [](uint8_t* p, int32_t stride, int32_t x, int32_t y, int32_t s) {
        uint8_t* c = p + int64_t(y) * stride + x;
        DeblockEdge8(s, c - 2, c - 1, c, c + 1, stride);
    };
    // 2.-3. Horizontal edges: inside each macroblock with its own strength, between macroblock
    // rows (luma and chroma) with the strength of the one below.
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t s = Strength(quantisers, columns, r, c);
            for (int32_t half = 0; half < 2; ++half) horizontal(dst.Y, lumaStride, c * 16 + half * 8, r * 16 + 8, s);
            if (r + 1 == rows) continue;
            const int32_t below = Strength(quantisers, columns, r + 1, c);
            for (int32_t half = 0; half < 2; ++half)
                horizontal(dst.Y, lumaStride, c * 16 + half * 8, r * 16 + 16, below);
            horizontal(dst.U, chromaStride, c * 8, r * 8 + 8, below);
            horizontal(dst.V, chromaStride, c * 8, r * 8 + 8, below);
        }
    // 4.-5. Vertical edges likewise, with the strength of the macroblock on the right.
    for (int32_t c = 0; c < columns; ++c)
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t s = Strength(quantisers, columns, r, c);
            for (int32_t half = 0; half < 2; ++half) vertical(dst.Y, lumaStride, c * 16 + 8, r * 16 + half * 8, s);
            if (c + 1 == columns) continue;
            const int32_t right = Strength(quantisers, columns, r, c + 1);
            for (int32_t half = 0; half < 2; ++half) vertical(dst.Y, lumaStride, c * 16 + 16, r * 16 + half * 8, right);
            vertical(dst.U, chromaStride, c * 8 + 8, r * 8, right);
            vertical(dst.V, chromaStride, c * 8 + 8, r * 8, right);
        }
}

}  // namespace codecs
