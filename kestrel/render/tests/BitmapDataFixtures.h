#pragma once
// Small canvases and cores for the bitmap-data tests: made, filled and read pixel by pixel.
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"

namespace bmptest {

inline std::unique_ptr<CGBitmapCanvas> MakeCanvas(int32_t w, int32_t h, bool transparent) {
    auto c = std::make_unique<CGBitmapCanvas>(nullptr, w, h, transparent ? kCanvasPremultiplied32 : kCanvasOpaque32,
                                              Canvas::kFlagMayFail);
    c->CreateBacking();
    return c;
}

// Stored pixels, locking the canvas around each access.
inline uint32_t& Px(Canvas* c, int32_t x, int32_t y) {
    c->LockBits(nullptr);
    uint32_t* p = reinterpret_cast<uint32_t*>(c->GetBits() + int64_t(y) * c->GetRowBytes()) + x;
    c->UnlockBits(false);
    return *p;
}

inline void Fill(Canvas* c, const std::vector<uint32_t>& pixels) {
    for (int32_t y = 0; y < c->Height(); ++y)
        for (int32_t x = 0; x < c->Width(); ++x) Px(c, x, y) = pixels[size_t(y) * c->Width() + x];
}

inline std::vector<uint32_t> Pixels(Canvas* c) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < c->Height(); ++y)
        for (int32_t x = 0; x < c->Width(); ++x) out.push_back(Px(c, x, y));
    return out;
}

// A pseudo-random valid premultiplied pixel (colour channels at most alpha).
inline uint32_t RandomPremultiplied(uint32_t& state) {
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0xFF;
    };
    uint32_t a = next();
    if (a > 200) a = 255;
    if (a < 30) a = 0;
    uint32_t r = a ? next() % (a + 1) : 0, g = a ? next() % (a + 1) : 0, b = a ? next() % (a + 1) : 0;
    return a << 24 | r << 16 | g << 8 | b;
}

struct Host {
    BitmapCache cache;
    BitmapDataHost host;
    Host() { host.cache = &cache; }
};

}  // namespace bmptest
