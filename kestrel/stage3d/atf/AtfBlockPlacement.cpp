// Where the pixels of a decoded JPEG XR sub-image go: straight into a level for the
// JPEG XR-coded level formats, or into the colour fields of the blocks of a planar variant.
// Every write is checked against the destination first and skipped when outside it.
#include <algorithm>

#include "kestrel/stage3d/atf/AtfReader.h"

namespace kestrel_stage3d {

namespace {

uint32_t GetLE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void OrLE32(uint8_t* p, uint32_t v)
{
    v |= GetLE32(p);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t Colour565(const int32_t* c) { return uint32_t(c[2]) << 11 | uint32_t(c[1]) << 5 | uint32_t(c[0]); }

// PVRTC blocks lie in twiddled order: the bits of x and y interleave over the smaller
// dimension, the rest of the larger coordinate above them.
uint64_t Twiddle(uint32_t x, uint32_t y, uint32_t px, uint32_t py)
{
    const uint32_t m = std::min(px, py);
    uint32_t k = 0;
    while ((2u << k) <= m) ++k;
    uint64_t index = 0;
    for (uint32_t i = 0; i < k; ++i) {
        index |= uint64_t((x >> i) & 1) << (2 * i + 1);
        index |= uint64_t((y >> i) & 1) << (2 * i);
    }
    index |= uint64_t((px > py ? x : y) >> k) << (2 * k);
    return index;
}

// ETC2's T, H and planar modes are read where a differential sum overflows. The pad byte
// goes beside two bits a and b of a base: 4 gives a - 4 + b, negative below 4; 0xE0 gives
// 28 + a + b, above 31 from 4 on.
uint32_t OverflowPad(uint32_t a, uint32_t b) { return a + b < 4 ? 0x04u : 0xE0u; }

enum Etc2Mode { kEtc2T = 0, kEtc2H = 1, kEtc2Differential = 2, kEtc2Planar = 3 };

uint32_t Etc2TColour(bool first, uint32_t c0, uint32_t c1, uint32_t c2)
{
    if (first)
        return (((c2 >> 6) & 3) << 3 | ((c2 >> 4) & 3) | OverflowPad((c2 >> 6) & 3, (c2 >> 4) & 3)) |
               ((c1 & 0xF0) | (c0 >> 4)) << 8;
    return ((c2 & 0xF0) | (c1 >> 4)) << 16 | (c0 & 0xF0) << 24;
}

uint32_t Etc2HColour(bool first, uint32_t c0, uint32_t c1, uint32_t c2)
{
    if (first) {
        const uint32_t a = (c0 >> 7) | ((c1 >> 3) & 2);
        const uint32_t t = ((c0 >> 5) & 3) | (c0 >> 7) << 3 | (c1 & 0x10) | OverflowPad(a, (c0 >> 5) & 3);
        return (c2 >> 4) << 3 | (c1 >> 5) | (c1 & 0x80) | (c0 & 0x10) << 19 | t << 8;
    }
    return (c1 >> 5) << 16 | (c2 >> 4) << 19 | ((c0 >> 4) & 15) << 27 | ((c1 >> 4) & 1) << 31;
}

uint32_t Etc2PlanarColour(uint32_t c0, uint32_t c1, uint32_t c2)
{
    const uint32_t f = (c0 >> 3) & 3;
    const uint32_t e = (c0 >> 5) & 3;
    return (c2 >> 2) << 1 | ((c2 >> 3) & 1) << 7 | (c1 >> 7) | ((c1 & 0x7E) | (c0 >> 7) | ((c1 >> 2) & 1) << 7) << 8 |
           (f | e << 3 | OverflowPad(e, f)) << 16 | ((c0 >> 2) & 1) << 31;
}

// One pixel of an ETC2 colour image into the colour word of its block, whose byte 3 holds
// the control byte. Lossless files pick the mode by the pixel's low bits; lossy ones keep it
// in the block's last byte until the index plane replaces it.
void PlaceEtc2Colour(uint8_t* word, uint8_t storedMode, bool top, bool lossy, const int32_t* c)
{
    const uint32_t c0 = uint32_t(c[0]) & 0xFF, c1 = uint32_t(c[1]) & 0xFF, c2 = uint32_t(c[2]) & 0xFF;
    const uint32_t channels[3] = {c2, c1, c0};  // in byte order
    if ((word[3] & 2) == 0) {
        // Individual: the first colour in the high nibbles, the second in the low.
        for (int32_t k = 0; k < 3; ++k) word[k] |= uint8_t(top ? channels[k] & 0xF0 : channels[k] >> 4);
        return;
    }
    int32_t mode = storedMode & 3;
    if (!lossy)
        mode = (c2 & 3) == 2 ? kEtc2Differential : (c2 & 3) == 0 ? kEtc2T : (c0 & 3) == 3 ? kEtc2Planar : kEtc2H;
    switch (mode) {
    case kEtc2Differential:
        for (int32_t k = 0; k < 3; ++k) {
            if (top)
                word[k] |= uint8_t(channels[k] & 0xF8);
            else if (!lossy)
                word[k] |= uint8_t(channels[k] >> 5);
            else
                // A full second colour: its delta from the base the top half placed.
                word[k] |= uint8_t(std::clamp(int32_t(channels[k] >> 3) - (word[k] >> 3), -4, 3) & 7);
        }
        break;
    case kEtc2T: OrLE32(word, Etc2TColour(top, c0, c1, c2)); break;
    case kEtc2H: OrLE32(word, Etc2HColour(top, c0, c1, c2)); break;
    default:
        if (top || !lossy) OrLE32(word, Etc2PlanarColour(c0, c1, c2));
        break;
    }
}

}  // namespace

void AtfReader::PutJpegXrBlock(void* user, int32_t mx, int32_t my, const int32_t* samples)
{
    auto* reader = static_cast<AtfReader*>(user);
    const JxrTarget& t = reader->jxr;
    for (int32_t j = 0; j < 16; ++j) {
        const int32_t y = 16 * my + j;
        if (y >= t.height) break;
        for (int32_t i = 0; i < 16; ++i) {
            const int32_t x = 16 * mx + i;
            if (x >= t.width) break;
            reader->PlacePixel(x, y, samples + (j * 16 + i) * t.channels);
        }
    }
}

void AtfReader::PlacePixel(int32_t x, int32_t y, const int32_t* c)
{
    const int32_t code = FormatCode();
    const uint64_t iw = uint64_t(jxr.width);
    if (code == 0 || code == 1) {
        const uint64_t at = (uint64_t(y) * iw + uint64_t(x)) * 4;
        if (at + 4 > jxr.size) return;
        uint8_t* p = jxr.base + at;
        p[0] = uint8_t(c[2]);
        p[1] = uint8_t(c[1]);
        p[2] = uint8_t(c[0]);
        p[3] = code == 0 ? 255 : uint8_t(c[3]);
        return;
    }
    if (code == 6 || code == 8) {
        // 16-bit levels are stored bottom-up.
        const uint64_t at = (uint64_t(jxr.height - 1 - y) * iw + uint64_t(x)) * 2;
        if (at + 2 > jxr.size) return;
        const uint32_t v = code == 6 ? uint32_t(c[2] >> 4) << 12 | uint32_t(c[1] >> 4) << 8 | uint32_t(c[0] >> 4) << 4 |
                                           uint32_t(c[3] >> 4)
                                     : Colour565(c);
        jxr.base[at] = uint8_t(v);
        jxr.base[at + 1] = uint8_t(v >> 8);
        return;
    }
    PlaceBlockColour(x, y, c);
}

void AtfReader::PlaceBlockColour(int32_t x, int32_t y, const int32_t* c)
{
    if (jxr.kind == kKindEtc2Eac && jxr.channels == 1) {
        // The EAC base: one value a block, no halves.
        const uint64_t at = (uint64_t(y) * uint64_t(jxr.width) + uint64_t(x)) * 16;
        if (at + 16 <= jxr.size) jxr.base[at] = uint8_t(c[0]);
        return;
    }
    const int32_t half = jxr.height / 2;
    const bool top = y < half;
    const int32_t row = top ? y : y - half;
    const bool pvrtc = jxr.kind == kKindPvrtcOpaque || jxr.kind == kKindPvrtcAlpha;
    const uint64_t index = pvrtc ? Twiddle(uint32_t(x), uint32_t(row), uint32_t(jxr.width), uint32_t(std::max(half, 1)))
                                 : uint64_t(row) * uint64_t(jxr.width) + uint64_t(x);
    const uint64_t blockSize = jxr.kind == kKindDxt5 || jxr.kind == kKindEtc2Eac ? 16 : 8;
    const uint64_t at = index * blockSize;
    if (at + blockSize > jxr.size) return;
    uint8_t* block = jxr.base + at;
    switch (jxr.kind) {
    case kKindDxt1: OrLE32(block, top ? Colour565(c) : Colour565(c) << 16); break;
    case kKindDxt5:
        if (jxr.channels == 1)
            block[top ? 0 : 1] = uint8_t(c[0]);
        else
            OrLE32(block + 8, top ? Colour565(c) : Colour565(c) << 16);
        break;
    case kKindEtc1: {
        const bool diff = (block[3] & 2) != 0;
        if (top) {
            OrLE32(block, diff ? uint32_t(c[2]) << 3 | uint32_t(c[1]) << 11 | uint32_t(c[0]) << 19
                               : uint32_t(c[2] >> 1) << 4 | uint32_t(c[1] >> 1) << 12 | uint32_t(c[0] >> 1) << 20);
        } else if (diff) {
            // The second colour is a delta from the first, which the top half placed.
            const int32_t values[3] = {c[2], c[1], c[0]};
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t d = std::clamp(values[k] - (block[k] >> 3), -4, 3);
                block[k] |= uint8_t(d & 7);
            }
        } else {
            OrLE32(block, uint32_t(c[2] >> 1) | uint32_t(c[1] >> 1) << 8 | uint32_t(c[0] >> 1) << 16);
        }
        break;
    }
    case kKindPvrtcOpaque:
    case kKindPvrtcAlpha: {
        uint32_t v = top ? uint32_t(c[2]) << 10 | uint32_t(c[1]) << 5 | uint32_t(c[0] & 0x1E)
                         : uint32_t(c[2]) << 26 | uint32_t(c[1]) << 21 | uint32_t(c[0]) << 16;
        if (jxr.kind == kKindPvrtcOpaque) v |= top ? 0x8000u : 0x80000000u;
        OrLE32(block + 4, v);
        break;
    }
    case kKindEtc2: PlaceEtc2Colour(block, block[7], top, lossy, c); break;
    case kKindEtc2Eac: PlaceEtc2Colour(block + 8, block[15], top, lossy, c); break;
    default: break;
    }
}

}  // namespace kestrel_stage3d
