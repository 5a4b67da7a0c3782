#pragma once
// The rasterizer's working pixel and the small arithmetic rules every paint
// procedure shares. Knows nothing of the display list.
#include <algorithm>
#include <cstdint>

// Four unsigned 16-bit lanes, lowest first: blue, green, red, alpha;
// premultiplied, nominally 0..255 (16 bits so products and sums need no
// packing).
// Trivially constructible so that run buffers on the stack cost nothing
// until written; RunPixel{} is transparent black.
struct RunPixel {
    uint16_t b, g, r, a;

    static RunPixel FromArgb(uint32_t p) {
        return RunPixel{uint16_t(p & 0xFF), uint16_t((p >> 8) & 0xFF), uint16_t((p >> 16) & 0xFF), uint16_t(p >> 24)};
    }
    uint16_t& Lane(int i) { return i == 0 ? b : i == 1 ? g : i == 2 ? r : a; }
    uint16_t Lane(int i) const { return i == 0 ? b : i == 1 ? g : i == 2 ? r : a; }
    bool operator==(const RunPixel&) const = default;
};

// A run buffer holds at most this many pixels; longer runs are cut.
constexpr int32_t kRunChunk = 256;

// Narrows each lane, read as signed 16 bits, to 0..255 into a 32-bit word,
// blue in the lowest byte.
inline uint32_t PackRunPixel(RunPixel p) {
    auto c = [](uint16_t v) -> uint32_t { return uint32_t(std::clamp<int32_t>(int16_t(v), 0, 255)); };
    return c(p.b) | (c(p.g) << 8) | (c(p.r) << 16) | (c(p.a) << 24);
}

// Division by 255 without a divide: (x + (x >> 8) + 1) >> 8.
inline uint32_t Div255(uint32_t x) { return (x + (x >> 8) + 1) >> 8; }

// Premultiplies an 8-bit channel by an 8-bit alpha.
inline uint32_t Premultiply8(uint32_t c, uint32_t alpha) { return (c * (alpha + 1)) >> 8; }

// Source-over of s onto d, each lane d := s + (((256 - s.a) x d) >> 8), with
// the saturating 256 - alpha, 16-bit products and 16-bit wrapping sums.
inline void SourceOver(const RunPixel& s, RunPixel& d) {
    uint32_t inv = s.a >= 256 ? 0u : 256u - s.a;
    d.b = uint16_t(s.b + uint16_t((inv * d.b) & 0xFFFF) / 256);
    d.g = uint16_t(s.g + uint16_t((inv * d.g) & 0xFFFF) / 256);
    d.r = uint16_t(s.r + uint16_t((inv * d.r) & 0xFFFF) / 256);
    d.a = uint16_t(s.a + uint16_t((inv * d.a) & 0xFFFF) / 256);
}

// Source-over with each lane masked to 8 bits after the sum (colours in
// fill lists and coverage accumulation).
inline RunPixel SourceOverMasked(const RunPixel& s, const RunPixel& d) {
    uint32_t inv = 256u - std::min<uint32_t>(s.a, 256u);
    RunPixel o;
    o.b = uint16_t((s.b + ((d.b * inv) >> 8)) & 0xFF);
    o.g = uint16_t((s.g + ((d.g * inv) >> 8)) & 0xFF);
    o.r = uint16_t((s.r + ((d.r * inv) >> 8)) & 0xFF);
    o.a = uint16_t((s.a + ((d.a * inv) >> 8)) & 0xFF);
    return o;
}
