/*
 * Expands DXT1 and DXT5 blocks into 32-bit pixels and converts YCoCg pixels in place. Both
 * decoders hand a lambda to EachBlock, which walks the blocks row by row; the lambda builds the
 * block's palette, then looks up each pixel's index in it. No lengths are passed, so the caller
 * must size both buffers from width and height. The YCoCg conversion is a separate pass over
 * pixels already decoded.
 */
#include "kestrel/stage3d/atf/AtfSoftwareDecode.h"

#include <algorithm>

namespace kestrel_stage3d {

namespace {

uint8_t Clamp255(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// The four colours of a DXT colour block, as blue, green, red, alpha.
void Dxt1Palette(const uint8_t* b, uint8_t palette[4][4]) {
    const int32_t c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
    auto expand = [](int32_t c, uint8_t out[4]) {
        const int32_t r = c >> 11, g = (c >> 5) & 63, bl = c & 31;
        // Repeating the top bits in the low ones makes full scale reach 255: 31 gives 248 | 7, and
        // 63 in green gives 252 | 3.
        out[0] = uint8_t(bl << 3 | bl >> 2);
        out[1] = uint8_t(g << 2 | g >> 4);
        out[2] = uint8_t(r << 3 | r >> 2);
        out[3] = 255;
    };
    expand(c0, palette[0]);
    expand(c1, palette[1]);
    for (int32_t ch = 0; ch < 3; ++ch) {
        const int32_t a = palette[0][ch], z = palette[1][ch];
        // The order of the two colours picks the mode: c0 above c1 gives two blends at thirds (255
        // and 0 give 170 and 85), otherwise one midpoint and black. Alpha is 255 in both modes.
        if (c0 > c1) {
            palette[2][ch] = uint8_t((2 * a + z + 1) / 3);
            palette[3][ch] = uint8_t((a + 2 * z + 1) / 3);
        } else {
            palette[2][ch] = uint8_t((a + z) / 2);
            palette[3][ch] = 0;
        }
    }
    palette[2][3] = palette[3][3] = 255;
}

// Runs `block` for each block with its corner and how many of its columns and rows the image has.
template <class Block>
void EachBlock(const uint8_t* blocks, int32_t blockBytes, int32_t width, int32_t height, Block block) {
    // A side shorter than 4 still takes one whole block, cropped by columns and rows: 8 x 2 reads
    // two blocks and writes 4 columns and 2 rows of each.
    const int32_t across = std::max(1, width / 4), down = std::max(1, height / 4);
    const int32_t columns = std::min(4, width), rows = std::min(4, height);
    for (int32_t by = 0; by < down; ++by)
        for (int32_t bx = 0; bx < across; ++bx, blocks += blockBytes) block(blocks, bx * 4, by * 4, columns, rows);
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

void DecodeDxt1Blocks(const uint8_t* blocks, uint8_t* out, int32_t width, int32_t height) {
    if (!blocks || !out || width <= 0 || height <= 0) return;
    EachBlock(blocks, 8, width, height, [&](const uint8_t* b, int32_t x0, int32_t y0, int32_t columns, int32_t rows) {
        uint8_t palette[4][4];
        Dxt1Palette(b, palette);
        const uint32_t indices = Le32(b + 4);
        for (int32_t j = 0; j < rows; ++j)
            for (int32_t i = 0; i < columns; ++i) {
                // Each row takes 8 bits, lowest first, so column 2 of row 1 is at bits 12 and 13.
                const uint8_t* c = palette[(indices >> (8 * j + 2 * i)) & 3];
                std::copy(c, c + 4, out + (int64_t(y0 + j) * width + x0 + i) * 4);
            }
    });
}

void DecodeDxt5Blocks(const uint8_t* blocks, uint8_t* out, int32_t width, int32_t height) {
    if (!blocks || !out || width <= 0 || height <= 0) return;
    EachBlock(blocks, 16, width, height, [&](const uint8_t* b, int32_t x0, int32_t y0, int32_t columns, int32_t rows) {
        const int32_t a0 = b[0], a1 = b[1];
        int32_t alphas[8] = {a0, a1};
        // With a0 above a1 six blends fill the ramp (255 and 0 give 219 first); otherwise four
        // blends are followed by fixed 0 and 255.
        if (a1 < a0) {
            for (int32_t k = 1; k <= 6; ++k) alphas[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
        } else {
            for (int32_t k = 1; k <= 4; ++k) alphas[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
            alphas[6] = 0;
            alphas[7] = 255;
        }
        uint64_t bits = 0;
        // Going from byte 7 down leaves byte 2 lowest, so the 3-bit index of column 1, row 2
        // starts at bit 27.
        for (int32_t k = 7; k >= 2; --k) bits = bits << 8 | b[k];
        uint8_t palette[4][4];
        Dxt1Palette(b + 8, palette);
        const uint32_t indices = Le32(b + 12);
        for (int32_t j = 0; j < rows; ++j)
            for (int32_t i = 0; i < columns; ++i) {
                uint8_t* p = out + (int64_t(y0 + j) * width + x0 + i) * 4;
                const uint8_t* c = palette[(indices >> (8 * j + 2 * i)) & 3];
                std::copy(c, c + 3, p);
                p[3] = uint8_t(alphas[(bits >> (12 * j + 3 * i)) & 7]);
            }
    });
}

void ConvertFromYCoCg(uint8_t* pixels, uint64_t count) {
    for (uint64_t n = 0; n < count; ++n, pixels += 4) {
        // All four channels are read before any is written, as the results overwrite them. Y 100,
        // Co 20, Cg 10 arrive as 100, 148, 138 and give red 110, green 110, blue 70.
        const int32_t b = pixels[0], g = pixels[1], r = pixels[2], a = pixels[3];
        pixels[2] = Clamp255(a + r - g);
        pixels[1] = Clamp255(a + g - 128);
        pixels[0] = Clamp255(a - r - g + 256);
        pixels[3] = uint8_t(b);
    }
}

}  // namespace kestrel_stage3d
