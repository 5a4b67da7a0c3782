#pragma once
// Running a filter the way a filter surface does: a source canvas, an output canvas the size
// of the filter's output rectangle, and a player host with or without background workers.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/filters/NativeFilter.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"

namespace filtertest {

using bmptest::MakeCanvas;
using bmptest::Pixels;
using bmptest::Px;

// A host whose filters split their work over `workers` background threads (0: none).
struct FilterHost {
    bmptest::Host base;
    std::unique_ptr<BackgroundWorkerPool> pool;
    explicit FilterHost(int32_t workers = 0) {
        if (workers > 0) {
            // The pool holds one worker back; one more gives the filters `workers` of them.
            pool = std::make_unique<BackgroundWorkerPool>(nullptr, workers + 1);
            base.host.workers = pool.get();
        }
    }
    BitmapDataHost& host() { return base.host; }
};

struct Image {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline std::unique_ptr<CGBitmapCanvas> CanvasOf(const Image& img, bool transparent = true) {
    auto c = MakeCanvas(img.width, img.height, transparent);
    bmptest::Fill(c.get(), img.pixels);
    return c;
}

// The whole source filtered into a new canvas the size of the output rectangle; `origin`
// receives the output's top-left corner in source pixels.
inline Image RunFilter(NativeFilter& f, const Image& src, FilterHost& host, SPOINT* origin = nullptr,
                       bool srcTransparent = true, FilterScale scale = {}) {
    auto in = CanvasOf(src, srcTransparent);
    SRECT s = SRECT::Make(0, src.width, 0, src.height);
    SRECT o;
    Image out;
    if (!f.GetOutputRect(s, s, &o, 1, scale) || o.IsEmpty()) return out;
    auto dst = MakeCanvas(o.xmax - o.xmin, o.ymax - o.ymin, true);
    f.Apply(host.host(), in.get(), s, dst.get(), o, s, scale);
    out.width = dst->Width();
    out.height = dst->Height();
    out.pixels = Pixels(dst.get());
    if (origin) *origin = SPOINT{o.xmin, o.ymin};
    return out;
}

inline Image Solid(int32_t w, int32_t h, uint32_t pixel) { return Image{w, h, std::vector<uint32_t>(size_t(w) * h, pixel)}; }

// A deterministic image of valid premultiplied pixels.
inline Image Noise(int32_t w, int32_t h, uint32_t seed) {
    Image img{w, h, {}};
    for (int32_t i = 0; i < w * h; ++i) img.pixels.push_back(bmptest::RandomPremultiplied(seed));
    return img;
}

// An opaque square of `pixel` at (x0, y0) with side `side` on a transparent field.
inline Image Square(int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t side, uint32_t pixel) {
    Image img = Solid(w, h, 0);
    for (int32_t y = y0; y < y0 + side; ++y)
        for (int32_t x = x0; x < x0 + side; ++x) img.pixels[size_t(y) * w + x] = pixel;
    return img;
}

}  // namespace filtertest

// Tests whose filters run on background workers (the pool allocates from the heap).
class FilterWorkers : public CoreHeapFixture {};
