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
    default: break;
    }
}

}  // namespace kestrel_stage3d
