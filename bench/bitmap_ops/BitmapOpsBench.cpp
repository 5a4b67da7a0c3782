// Our canvas row procedures against pixman on the same 1024 x 256 premultiplied pixels, in
// one run: source-over blends of rows (translucent and mostly opaque sources), the opaque
// row copy and the rectangle fill. Prints milliseconds per frame and ours / pixman (below 1
// is faster), in processor time of the benchmark's thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <pixman.h>

#include "bench/common/ThreadClock.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"

namespace {

// A quarter of a typical stage: the three blocks of a blend stay in the second-level cache,
// so the arithmetic counts rather than the memory bus.
constexpr int kWidth = 1024, kHeight = 256;

// The best of seven alternating rounds of about 100 ms each.
void Report(const char* name, const std::function<void()>& ours, const std::function<void()>& ref) {
    const PairedMillis m = BestOfAlternatingRounds(ours, ref, 7, 100);
    const double a = m.ours, b = m.reference;
    std::printf("%-36s ours %8.3f ms  pixman %8.3f ms  ratio %.2f\n", name, a, b, a / b);
}

// Valid premultiplied pixels. Opaque: 0 none (every alpha random), 1 three quarters of
// each row in runs of 48 opaque pixels between 16 random ones (a sprite with soft edges),
// 2 three quarters scattered at random, pixel by pixel.
std::vector<uint32_t> Pixels(uint32_t seed, int opaque) {
    std::vector<uint32_t> px(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < px.size(); ++i) {
        uint32_t& p = px[i];
        seed = seed * 1103515245u + 12345u;
        bool full = opaque == 1 ? (i % kWidth) % 64 >= 16 : opaque == 2 ? ((seed >> 8) & 0xFF) < 192 : false;
        uint32_t a = full ? 255 : (seed >> 16) & 0xFF;
        uint32_t c = (seed >> 3) & 0xFF;
        uint32_t r = c * a / 255, g = (c ^ 0x5A) * a / 255, b = (c ^ 0xA5) * a / 255;
        p = a << 24 | r << 16 | g << 8 | b;
    }
    return px;
}

void BlendBench(const char* name, int opaqueShare) {
    // The destination is blended into again and again: neither side's work depends on it.
    std::vector<uint32_t> src = Pixels(1, opaqueShare), dst = Pixels(2, 2);
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, src.data(), kWidth * 4);
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, dst.data(), kWidth * 4);
    Report(name,
           [&] {
               for (int y = 0; y < kHeight; ++y) {
                   RowCombine r{dst.data() + size_t(y) * kWidth, src.data() + size_t(y) * kWidth, kWidth};
                   BlendRowOver(&r);
               }
           },
           [&] {
               pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
           });
    pixman_image_unref(ps);
    pixman_image_unref(pd);
}

}  // namespace

int main() {
    BlendBench("blend rows, translucent source", 0);
    BlendBench("blend rows, 3/4 opaque in runs", 1);
    BlendBench("blend rows, 3/4 opaque scattered", 2);

    std::vector<uint32_t> src = Pixels(3, 0), dst(src.size());
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, src.data(), kWidth * 4);
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, dst.data(), kWidth * 4);
    Report("opaque row copy",
           [&] {
               for (int y = 0; y < kHeight; ++y) {
                   RowCombine r{dst.data() + size_t(y) * kWidth, src.data() + size_t(y) * kWidth, kWidth};
                   CopyRowOpaque(&r);
               }
           },
           [&] { pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, kWidth, kHeight); });
    pixman_image_unref(ps);
    pixman_image_unref(pd);

    CGBitmapCanvas canvas(nullptr, kWidth, kHeight, kCanvasPremultiplied32, Canvas::kFlagMayFail);
    canvas.CreateBacking();
    canvas.LockBits(nullptr);
    pixman_image_t* pc = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                  reinterpret_cast<uint32_t*>(canvas.GetBits()), canvas.GetRowBytes());
    Report("fill rectangle",
           [&] { CanvasFillRect(&canvas, SRECT::Make(0, kWidth, 0, kHeight), 0x80402010); },
           [&] {
               pixman_fill(reinterpret_cast<uint32_t*>(canvas.GetBits()), canvas.GetRowBytes() / 4, 32, 0, 0, kWidth,
                           kHeight, 0x80402010);
           });
    pixman_image_unref(pc);
    canvas.UnlockBits(false);
    return 0;
}
