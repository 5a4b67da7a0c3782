/*
 * Unpacks block-compressed textures into 4-byte pixels: the ETC decoders work one 4 x 4 block at a
 * time, the PVRTC decoder pixel by pixel, because its pixels blend the colours of neighbouring
 * blocks. On the ETC path a block becomes a BlockColours array, and WriteColours copies the part
 * that falls inside the image; alpha is written separately from colour. On the PVRTC path
 * TwiddledIndex finds the blocks, DecodePvrtcColours unpacks their two colours, and the last four
 * pairs are kept for reuse. The image functions return without writing when a pointer is null or a
 * dimension is not positive.
 */
#include "kestrel/render/raster/TextureCodecs.h"

#include <algorithm>
#include <array>

namespace {

uint8_t Clamp255(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }
// The Extend functions widen a channel to 8 bits by repeating its top bits below it, so zero stays
// 0 and the largest code reaches 255: Extend5(31) is 248 | 7 = 255, Extend5(16) is 128 | 4 = 132.
// The argument must already fit the width in the name.
uint8_t Extend4(int32_t c) { return uint8_t((c << 4) | c); }
uint8_t Extend5(int32_t c) { return uint8_t((c << 3) | (c >> 2)); }
uint8_t Extend6(int32_t c) { return uint8_t((c << 2) | (c >> 4)); }
uint8_t Extend7(int32_t c) { return uint8_t((c << 1) | (c >> 6)); }
// Reads a 3-bit two's complement number: 3 stays 3, 4 becomes -4 and 7 becomes -1.
int32_t Signed3(int32_t v) { return (v & 4) ? v - 8 : v; }

// Each row holds a small and a large brightness step; bit 0 of a pixel's index picks the step and
// bit 1 its sign.
constexpr int32_t kEtc1Modifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
constexpr int32_t kEtc2Distances[8] = {3, 6, 11, 16, 23, 32, 41, 64};
constexpr int8_t kEacModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

// Every modifier times every multiplier, by the EAC block's second byte.
const std::array<std::array<int16_t, 8>, 256>& EacProducts() {
    // Built once, on the first call. The low half of the byte picks the modifier row and the high
    // half the multiplier: 0x2D takes row 13 twice, so index 3 gives -20 and index 7 gives 18. The
    // extremes, -15 x 15 and 14 x 15, fit 16 bits.
    static const std::array<std::array<int16_t, 8>, 256> table = [] {
        std::array<std::array<int16_t, 8>, 256> t{};
        for (int32_t b = 0; b < 256; ++b)
            for (int32_t i = 0; i < 8; ++i) t[size_t(b)][size_t(i)] = int16_t(kEacModifiers[b & 15][i] * (b >> 4));
        return t;
    }();
    return table;
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The 2-bit index of pixel (x, y) of an ETC block: pixels numbered column by column, the index's
// high bits in the word's upper half.
int32_t PixelIndex(uint32_t indices, int32_t x, int32_t y) {
    // Pixel (2, 1) is number 9, so its index comes from bits 25 and 9.
    const int32_t i = x * 4 + y;
    return int32_t(((indices >> (16 + i)) & 1) << 1 | ((indices >> i) & 1));
}

struct Colour {
    int32_t r, g, b;
};

// A block's 16 colours, [y][x]; `mask` marks the pixels the image holds.
using BlockColours = std::array<std::array<Colour, 4>, 4>;

// The individual and differential modes that ETC1 and ETC2 share.
void DecodeEtc1Block(const uint8_t* b, BlockColours* out) {
    Colour base[2];
    // Bit 1 of byte 3 selects the differential mode: a 5-bit base colour and a signed 3-bit step
    // to the second one. Otherwise each byte holds two independent 4-bit channels.
    if (b[3] & 2) {
        const int32_t r = b[0] >> 3, g = b[1] >> 3, bl = b[2] >> 3;
        base[0] = {Extend5(r), Extend5(g), Extend5(bl)};
        // A base of 16 with step bits 7 gives 15, which widens to 123. The mask wraps a sum
        // outside 0 to 31; blocks that arrive through DecodeEtc2Block in this mode have sums in
        // range, so it changes nothing for them.
        base[1] = {Extend5((r + Signed3(b[0] & 7)) & 31), Extend5((g + Signed3(b[1] & 7)) & 31),
                   Extend5((bl + Signed3(b[2] & 7)) & 31)};
    } else {
        base[0] = {Extend4(b[0] >> 4), Extend4(b[1] >> 4), Extend4(b[2] >> 4)};
        base[1] = {Extend4(b[0] & 15), Extend4(b[1] & 15), Extend4(b[2] & 15)};
    }
    const int32_t table[2] = {b[3] >> 5, (b[3] >> 2) & 7};
    const bool flip = b[3] & 1;
    const uint32_t indices = Be32(b + 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // The two halves lie one above the other when flip is set, else side by side; each has
            // its own base colour and modifier row.
            const int32_t sub = flip ? (y >= 2) : (x >= 2);
            const int32_t index = PixelIndex(indices, x, y);
            // With row 2, indices 0 to 3 add 9, 29, -9 and -29 to all three channels.
            const int32_t m = kEtc1Modifiers[table[sub]][index & 1];
            const int32_t d = (index & 2) ? -m : m;
            const Colour& c = base[sub];
            (*out)[size_t(y)][size_t(x)] = {Clamp255(c.r + d), Clamp255(c.g + d), Clamp255(c.b + d)};
        }
}

Colour Plus(const Colour& c, int32_t d) { return {Clamp255(c.r + d), Clamp255(c.g + d), Clamp255(c.b + d)}; }

void PaintBlock(const uint8_t* b, const Colour paint[4], BlockColours* out) {
    // Here an index picks one of four finished colours instead of a brightness step, but its bits
    // are laid out as in ETC1.
    const uint32_t indices = Be32(b + 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) (*out)[size_t(y)][size_t(x)] = paint[PixelIndex(indices, x, y)];
}

void DecodeEtc2Block(const uint8_t* b, BlockColours* out) {
    if (!(b[3] & 2)) {
        DecodeEtc1Block(b, out);
        return;
    }
    // ETC2 signals its extra modes by differential sums that leave 0 to 31. The tests must run in
    // the order red, green, blue: a later sum decides only when the earlier ones are in range, and
    // the bits are then read in a different layout for each mode.
    const int32_t r = (b[0] >> 3) + Signed3(b[0] & 7);
    const int32_t g = (b[1] >> 3) + Signed3(b[1] & 7);
    const int32_t bl = (b[2] >> 3) + Signed3(b[2] & 7);
    if (r < 0 || r > 31) {
        // T mode: one colour alone, the other with the distance either way.
        const Colour c1 = {Extend4(((b[0] >> 1) & 0xC) | (b[0] & 3)), Extend4(b[1] >> 4), Extend4(b[1] & 15)};
        const Colour c2 = {Extend4(b[2] >> 4), Extend4(b[2] & 15), Extend4(b[3] >> 4)};
        // Bits 3, 2 and 0 of byte 3 form the distance number, since bit 1 is the differential
        // flag: 0x0B gives number 5, a distance of 32.
        const int32_t d = kEtc2Distances[((b[3] >> 1) & 6) | (b[3] & 1)];
        const Colour paint[4] = {c1, Plus(c2, d), c2, Plus(c2, -d)};
        PaintBlock(b, paint, out);
    } else if (g < 0 || g > 31) {
        // H mode: both colours with the distance either way; the order of the colours gives the
        // distance's low bit.
        const Colour c1 = {Extend4((b[0] >> 3) & 15), Extend4(((b[0] & 7) << 1) | ((b[1] >> 4) & 1)),
                           Extend4((b[1] & 8) | ((b[1] & 3) << 1) | (b[2] >> 7))};
        const Colour c2 = {Extend4((b[2] >> 3) & 15), Extend4(((b[2] & 7) << 1) | (b[3] >> 7)),
                           Extend4((b[3] >> 3) & 15)};
        // Packing the widened channels into one number compares the colours by red, then green,
        // then blue.
        const int32_t v1 = c1.r << 16 | c1.g << 8 | c1.b, v2 = c2.r << 16 | c2.g << 8 | c2.b;
        // With bits 2 and 0 of byte 3 set, the number is 7 (distance 64) when the first colour is
        // not below the second, else 6 (distance 41).
        const int32_t d = kEtc2Distances[(b[3] & 4) | ((b[3] & 1) << 1) | (v1 >= v2 ? 1 : 0)];
        const Colour paint[4] = {Plus(c1, d), Plus(c1, -d), Plus(c2, d), Plus(c2, -d)};
        PaintBlock(b, paint, out);
    } else if (bl < 0 || bl > 31) {
        // Planar mode: a plane through the origin colour and its horizontal and vertical ends.
        const int32_t ro = Extend6((b[0] >> 1) & 0x3F), go = Extend7(((b[0] & 1) << 6) | ((b[1] >> 1) & 0x3F)),
                      bo = Extend6(((b[1] & 1) << 5) | (b[2] & 0x18) | ((b[2] & 3) << 1) | (b[3] >> 7));
        const int32_t rh = Extend6(((b[3] >> 1) & 0x3E) | (b[3] & 1)), gh = Extend7((b[4] >> 1) & 0x7F),
                      bh = Extend6(((b[4] & 1) << 5) | (b[5] >> 3));
        const int32_t rv = Extend6(((b[5] & 7) << 3) | (b[6] >> 5)), gv = Extend7(((b[6] & 0x1F) << 2) | (b[7] >> 6)),
                      bv = Extend6(b[7] & 0x3F);
        // The end colours belong to x = 4 and y = 4, just outside the block, so each pixel moves a
        // quarter of the difference. From red 0 to a horizontal end of 255, pixel (3, 0) gets (765
        // + 2) >> 2 = 191. The plane can leave 0 to 255, hence the clamp.
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                (*out)[size_t(y)][size_t(x)] = {Clamp255((x * (rh - ro) + y * (rv - ro) + 4 * ro + 2) >> 2),
                                                Clamp255((x * (gh - go) + y * (gv - go) + 4 * go + 2) >> 2),
                                                Clamp255((x * (bh - bo) + y * (bv - bo) + 4 * bo + 2) >> 2)};
    } else {
        DecodeEtc1Block(b, out);
    }
}

// Each alpha value is the base in byte 0 plus a product chosen by a 3-bit index, clamped.
void DecodeEacBlock(const uint8_t* b, uint8_t alpha[4][4]) {
    const int32_t base = b[0];
    const std::array<int16_t, 8>& products = EacProducts()[b[1]];
    uint64_t bits = 0;
    for (int32_t i = 2; i < 8; ++i) bits = bits << 8 | b[i];
    for (int32_t i = 0; i < 16; ++i) {
        // Indices start at the top of the 48 bits and run down the columns: index 5 takes bits 32
        // to 30 and belongs to column 1, row 1.
        const int32_t index = int32_t((bits >> (45 - 3 * i)) & 7);
        alpha[i & 3][i >> 2] = Clamp255(base + products[size_t(index)]);
    }
}

// Colour mode leaves the alpha byte alone and alpha mode leaves the colour bytes alone, so two
// passes over the same output can supply them in either order. The caller cuts columns and rows to
// the image.
void WriteColours(const BlockColours& c, uint8_t* out, int32_t width, int32_t x0, int32_t y0, int32_t columns,
                  int32_t rows, bool alphaOnly) {
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < columns; ++x) {
            uint8_t* p = out + (int64_t(y0 + y) * width + (x0 + x)) * 4;
            const Colour& v = c[size_t(y)][size_t(x)];
            if (alphaOnly) {
                p[3] = uint8_t(v.g);
            } else {
                p[0] = uint8_t(v.b);
                p[1] = uint8_t(v.g);
                p[2] = uint8_t(v.r);
            }
        }
}

}  // namespace

void DecodeEtc1Image(const uint8_t* blocks, uint8_t* out, int32_t width, int32_t height, bool alphaOnly) {
    if (!blocks || !out || width <= 0 || height <= 0) return;
    // Rounding up gives a partly covered edge its own block: a width of 6 needs two blocks a row,
    // and the second writes two columns. The input must hold across x down x 8 bytes, as no end is
    // passed.
    const int32_t across = (width + 3) / 4, down = (height + 3) / 4;
    BlockColours c;
    for (int32_t by = 0; by < down; ++by)
        for (int32_t bx = 0; bx < across; ++bx, blocks += 8) {
            DecodeEtc1Block(blocks, &c);
            const int32_t x0 = bx * 4, y0 = by * 4;
            const int32_t columns = std::min(4, width - x0), rows = std::min(4, height - y0);
            WriteColours(c, out, width, x0, y0, columns, rows, alphaOnly);
            // WriteColours does not touch alpha in colour mode, so opaque alpha is stored here.
            if (!alphaOnly)
                for (int32_t y = 0; y < rows; ++y)
                    for (int32_t x = 0; x < columns; ++x) out[(int64_t(y0 + y) * width + (x0 + x)) * 4 + 3] = 255;
        }
}

void DecodeEtc2Image(const uint8_t* blocks, uint8_t* out, int32_t width, int32_t height, bool withAlpha) {
    if (!blocks || !out || width <= 0 || height <= 0) return;
    const int32_t across = std::max(width / 4, 1), down = std::max(height / 4, 1);
    // An image under 4 pixels wide or high still has one block, of which only this part is
    // written.
    const int32_t columns = std::min(4, width), rows = std::min(4, height);
    BlockColours c;
    uint8_t alpha[4][4];
    for (int32_t by = 0; by < down; ++by)
        for (int32_t bx = 0; bx < across; ++bx) {
            const int32_t x0 = bx * 4, y0 = by * 4;
            if (withAlpha) {
                // The alpha block comes first, so the pointer must pass it before the colour block
                // is read.
                DecodeEacBlock(blocks, alpha);
                blocks += 8;
                for (int32_t y = 0; y < rows; ++y)
                    for (int32_t x = 0; x < columns; ++x)
                        out[(int64_t(y0 + y) * width + (x0 + x)) * 4 + 3] = alpha[y][x];
            }
            DecodeEtc2Block(blocks, &c);
            blocks += 8;
            WriteColours(c, out, width, x0, y0, columns, rows, false);
        }
}

namespace {

// The block index of block (bx, by) on a grid of `across` x `down` blocks, in twiddled order.
uint32_t TwiddledIndex(uint32_t bx, uint32_t by, uint32_t across, uint32_t down) {
    // k is the number of bits both coordinates share. Those are interleaved, row bits in the even
    // places and column bits in the odd ones, and the rest of the longer side's coordinate goes
    // above them. On an 8 x 4 grid k is 2, and block (5, 1) gets 1 + 2 from the low bits and 1 <<
    // 4 from the rest, index 19.
    uint32_t k = 0;
    while ((1u << k) < std::min(across, down)) ++k;
    uint32_t index = 0;
    for (uint32_t i = 0; i < k; ++i) index |= ((by >> i) & 1) << (2 * i) | ((bx >> i) & 1) << (2 * i + 1);
    const uint32_t longer = across > down ? bx : by;
    return index | (longer >> k) << (2 * k);
}

struct PvrtcColours {
    int32_t a[4], b[4];  // red, green, blue (5 bits), alpha (4 bits)
};

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t Repeat4To5(int32_t c) { return (c << 1) | (c >> 3); }

PvrtcColours DecodePvrtcColours(uint32_t word) {
    PvrtcColours c;
    // The top bit of each half marks an opaque colour with wider channels and alpha 15. The first
    // colour has one blue bit fewer than the second, because bit 0 of the word is the
    // punch-through flag that DecodePvrtcImage reads.
    if (word & 0x8000) {
        c.a[0] = (word >> 10) & 31;
        c.a[1] = (word >> 5) & 31;
        c.a[2] = Repeat4To5((word >> 1) & 15);
        c.a[3] = 15;
    } else {
        const int32_t blue = (word >> 1) & 7;
        c.a[0] = Repeat4To5((word >> 8) & 15);
        c.a[1] = Repeat4To5((word >> 4) & 15);
        c.a[2] = (blue << 2) | (blue >> 1);
        // Three alpha bits doubled reach 14 at most, so a colour of this form never becomes fully
        // opaque: 14 ends as 238 after the scaling to 8 bits.
        c.a[3] = int32_t((word >> 12) & 7) * 2;
    }
    if (word & 0x80000000u) {
        c.b[0] = (word >> 26) & 31;
        c.b[1] = (word >> 21) & 31;
        c.b[2] = (word >> 16) & 31;
        c.b[3] = 15;
    } else {
        c.b[0] = Repeat4To5((word >> 24) & 15);
        c.b[1] = Repeat4To5((word >> 20) & 15);
        c.b[2] = Repeat4To5((word >> 16) & 15);
        c.b[3] = int32_t((word >> 28) & 7) * 2;
    }
    return c;
}

}  // namespace

void DecodePvrtcImage(const uint8_t* blocks, uint8_t* out, int32_t width, int32_t height, bool alphaOnly,
                      const uint8_t* end) {
    if (!blocks || !out || width <= 0 || height <= 0 || !end) return;
    const int32_t across = std::max(width / 4, 2), down = std::max(height / 4, 2);
    auto blockAt = [&](int32_t bx, int32_t by) {
        return blocks + int64_t(TwiddledIndex(uint32_t(bx), uint32_t(by), uint32_t(across), uint32_t(down))) * 8;
    };
    // Whether a block lies whole before the end of the data.
    auto present = [&](const uint8_t* block) { return block <= end - 8; };
    // Neighbouring pixels mostly share their four blocks, so a pair is unpacked again only when
    // its block's address changes.
    const uint8_t* cached[4] = {nullptr, nullptr, nullptr, nullptr};
    PvrtcColours corner[4];
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // A block's colours apply at its pixel (2, 2), so the blend starts from the block two
            // pixels back. For x = 5, xs is 3 and fx is 3: three quarters of the way from block 0
            // to block 1. For x = 6 it is block 1 alone.
            const int32_t xs = std::min(std::max(x - 2, 0), width - 1), ys = std::min(std::max(y - 2, 0), height - 1);
            const int32_t bx0 = xs / 4, by0 = ys / 4;
            const int32_t bx1 = std::min(bx0 + 1, across - 1), by1 = std::min(by0 + 1, down - 1);
            const uint8_t* four[4] = {blockAt(bx0, by0), blockAt(bx1, by0), blockAt(bx0, by1), blockAt(bx1, by1)};
            for (const uint8_t* block : four)
                if (!present(block)) return;
            for (int32_t i = 0; i < 4; ++i)
                if (four[i] != cached[i]) {
                    cached[i] = four[i];
                    corner[i] = DecodePvrtcColours(Le32(four[i] + 4));
                }
            const uint8_t* own = blockAt(x / 4, y / 4);
            if (!present(own)) return;
            const int32_t fx = (x + 2) & 3, fy = (y + 2) & 3;
            int32_t a[4], b[4];
            // Sixteen times the value between the four blocks' colours.
            auto between = [&](int32_t p, int32_t q, int32_t r, int32_t s) {
                const int32_t top = 4 * p + (q - p) * fx, bottom = 4 * r + (s - r) * fx;
                return 4 * top + (bottom - top) * fy;
            };
            for (int32_t ch = 0; ch < 4; ++ch) {
                const int32_t va = between(corner[0].a[ch], corner[1].a[ch], corner[2].a[ch], corner[3].a[ch]);
                const int32_t vb = between(corner[0].b[ch], corner[1].b[ch], corner[2].b[ch], corner[3].b[ch]);
                // The blend is 16 times too large; this brings it to 8 bits with the top bits
                // repeated. A 5-bit 31 is 496 here and gives 248 + 7 = 255, a 4-bit alpha of 15 is
                // 240 and gives 240 + 15 = 255.
                a[ch] = ch < 3 ? (va >> 1) + (va >> 6) : va + (va >> 4);
                b[ch] = ch < 3 ? (vb >> 1) + (vb >> 6) : vb + (vb >> 4);
            }
            const uint32_t modulation = Le32(own);
            const bool punchThrough = Le32(own + 4) & 1;
            // Two bits a pixel, row by row: pixel (1, 2) of a block uses bits 19 and 18.
            const int32_t m = int32_t((modulation >> (2 * (4 * (y & 3) + (x & 3)))) & 3);
            static constexpr int32_t kWeights[2][4] = {{0, 3, 5, 8}, {0, 4, 4, 8}};
            const int32_t w = kWeights[punchThrough][m];
            int32_t v[4];
            // Weights count eighths of the second colour: from 0 to 255 with weight 3 the result
            // is 765 >> 3 = 95.
            for (int32_t ch = 0; ch < 4; ++ch) v[ch] = (8 * a[ch] + (b[ch] - a[ch]) * w) >> 3;
            // Under punch-through, value 2 mixes the colours half and half and makes the pixel
            // fully transparent.
            if (punchThrough && m == 2) v[3] = 0;
            uint8_t* p = out + (int64_t(y) * width + x) * 4;
            if (alphaOnly) {
                p[3] = uint8_t(v[1]);
            } else {
                p[0] = uint8_t(v[2]);
                p[1] = uint8_t(v[1]);
                p[2] = uint8_t(v[0]);
                p[3] = uint8_t(v[3]);
            }
        }
}
