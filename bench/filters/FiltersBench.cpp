// Our blur and drop shadow against a plain implementation of the same arithmetic on the same
// 1024 x 1024 premultiplied pixels, in one run: the plain one is a scalar running-sum box
// blur per channel, rows then columns, with the same sub-pixel window. Prints milliseconds
// per filter and ours / plain (below 1 is faster), in processor time of this thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/common/ThreadClock.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"

namespace {

// Each case builds a filter, asks it for its output rectangle, and gives Report two closures that
// do the same job: the filter's Apply on canvases, and a plain version on vectors. The plain side
// rebuilds its input on every call, because PlainBlur overwrites the pixels it is given. That
// setup is therefore part of its measured time.
constexpr int kSize = 1024;

void Report(const char* name, const std::function<void()>& ours, const std::function<void()>& ref) {
    // One untimed call of each comes first, so that the vectors the plain closures fill have
    // already grown to size when timing starts.
    ours();
    ref();
    double a = 1e30, b = 1e30;
    for (int round = 0; round < 5; ++round) {
        a = std::min(a, MillisPerRun(ours, 300));
        b = std::min(b, MillisPerRun(ref, 300));
    }
    std::printf("%-28s ours %8.2f ms  plain %8.2f ms  ratio %.2f\n", name, a, b, a / b);
}

std::vector<uint32_t> Pixels(uint32_t seed) {
    std::vector<uint32_t> px(size_t(kSize) * kSize);
    for (size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Columns alternate in bands 128 pixels wide: random alpha in columns 0 to 127, opaque in
        // 128 to 255, and so on.
        uint32_t a = (i % kSize) / 128 % 2 ? 255 : (seed >> 16) & 0xFF;
        uint32_t c = (seed >> 3) & 0xFF;
        // Scaling by a / 255 keeps every colour at or below its alpha, as premultiplied pixels
        // require: c = 200 with a = 128 gives 25600 / 255 = 100.
        px[i] = a << 24 | (c * a / 255) << 16 | ((c ^ 0x5A) * a / 255) << 8 | ((c ^ 0xA5) * a / 255);
    }
    return px;
}

// One box pass over n values `stride` apart: the window of 2c + 1 whole pixels weighted b
// and the two partly covered ones weighted d, ends repeated.
void PlainLine(uint8_t* p, int n, int stride, const BoxBlurParams& k, std::vector<int>& line) {
    const int c = k.outerCount - 1, b = 1 << k.subShift, d = k.edgeWeight, e = k.innerWeight, w = k.Total();
    line.resize(size_t(n));
    // The results go back into p, so the window has to read from a copy; otherwise it would pick
    // up pixels already blurred.
    for (int i = 0; i < n; ++i) line[size_t(i)] = p[i * stride];
    auto at = [&](int i) { return line[size_t(std::clamp(i, 0, n - 1))]; };
    // The running sum covers pixels j - c - 1 to j + c, all at weight b. For j = 0 the c + 1
    // positions before the start repeat pixel 0, which with pixel 0 itself makes c + 2 copies.
    // With c = 1 that is three copies of pixel 0 plus pixel 1.
    int s = b * (c + 2) * at(0);
    for (int i = 1; i <= c; ++i) s += b * at(i);
    for (int j = 0; j < n; ++j) {
        int in = at(j + c + 1), out = at(j - c - 1);
        // s already holds out at full weight b, so taking off e leaves it b - e, while in is not
        // in s yet and enters with d. Only after the division does the window move on by one whole
        // pixel.
        p[j * stride] = uint8_t((s + d * in - e * out) / w);
        s += b * (in - out);
    }
}

// `passes` box passes along rows, then along columns, each channel alone.
void PlainBlur(uint8_t* px, int w, int h, int channels, double amount, int passes) {
    // One scratch line serves all rows, columns and channels.
    std::vector<int> line;
    BoxBlurParams k;
    if (BoxBlurSetup(w, &k, amount))
        for (int y = 0; y < h; ++y)
            for (int ch = 0; ch < channels; ++ch)
                for (int p = 0; p < passes; ++p) PlainLine(px + size_t(y) * w * channels + ch, w, channels, k, line);
    // k is set up again for the height. When the setup returns false, that direction is left
    // unblurred.
    if (BoxBlurSetup(h, &k, amount))
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < channels; ++ch)
                for (int p = 0; p < passes; ++p) PlainLine(px + size_t(x) * channels + ch, h, w * channels, k, line);
}

// Pass null for pixels to get a canvas with nothing copied in, as for the outputs. The caller owns
// the result. Pixels are written only between LockBits and UnlockBits, and row by row, because the
// canvas has its own row length in bytes.
std::unique_ptr<Canvas> MakeCanvas(int w, int h, const uint32_t* pixels) {
    auto* c = new CGBitmapCanvas(nullptr, w, h, kCanvasPremultiplied32, 0);
    c->CreateBacking();
    c->LockBits(nullptr);
    if (pixels)
        for (int y = 0; y < h; ++y)
            std::copy(pixels + size_t(y) * w, pixels + size_t(y + 1) * w,
                      reinterpret_cast<uint32_t*>(c->GetBits() + size_t(y) * c->GetRowBytes()));
    c->UnlockBits(false);
    return std::unique_ptr<Canvas>(c);
}

}  // namespace

int main() {
    BitmapCache cache;
    BitmapDataHost host;
    // The host keeps a pointer to the local cache, so the cache must outlive every Apply call.
    host.cache = &cache;
    const std::vector<uint32_t> src = Pixels(7);
    auto in = MakeCanvas(kSize, kSize, src.data());
    const SRECT bounds = SRECT::Make(0, kSize, 0, kSize);
    for (int quality : {1, 2, 3}) {
        NativeBlurFilter f;
        f.blurX = f.blurY = 8;
        f.quality = quality;
        SRECT o;
        f.GetOutputRect(bounds, bounds, &o, 1, {});
        auto out = MakeCanvas(o.xmax - o.xmin, o.ymax - o.ymin, nullptr);
        std::vector<uint32_t> plain;
        char name[64];
        std::snprintf(name, sizeof name, "blur 8, quality %d", quality);
        Report(name, [&] { f.Apply(host, in.get(), bounds, out.get(), o, bounds, {}); },
               [&] {
                   // The same padded image the filter blurs, blurred plainly.
                   const int w = o.xmax - o.xmin, h = o.ymax - o.ymin;
                   plain.assign(size_t(w) * h, 0);
                   // o.xmin and o.ymin can be negative, and subtracting them moves the source
                   // inside the padding. With both at -8 and w = 1040, source row 0 would start at
                   // index 8 * 1040 + 8 = 8328.
                   for (int y = 0; y < kSize; ++y)
                       std::copy(src.begin() + y * kSize, src.begin() + (y + 1) * kSize,
                                 plain.begin() + (size_t(y - o.ymin) * w - o.xmin));
                   PlainBlur(reinterpret_cast<uint8_t*>(plain.data()), w, h, 4, 8, quality);
               });
    }
    // The drop shadow: alpha out, blurred, sampled at the offset, coloured, the source over.
    NativeDropShadowFilter shadow;
    shadow.blurX = shadow.blurY = 8;
    shadow.distance = 6;
    shadow.quality = 2;
    SRECT o;
    shadow.GetOutputRect(bounds, bounds, &o, 1, {});
    auto out = MakeCanvas(o.xmax - o.xmin, o.ymax - o.ymin, nullptr);
    ShadowOffset off;
    shadow.ComputeOffset({}, &off);
    // Declared outside the closure so that later runs reuse the memory.
    std::vector<uint8_t> alpha;
    std::vector<uint32_t> result;
    Report("drop shadow 8, quality 2", [&] { shadow.Apply(host, in.get(), bounds, out.get(), o, bounds, {}); },
           [&] {
               const int w = o.xmax - o.xmin, h = o.ymax - o.ymin;
               alpha.assign(size_t(w) * h, 0);
               // The whole-pixel part of the offset is applied here by shifting the alpha; the
               // fraction is left to the weights below. There is no bounds check, so o must cover
               // the shifted source.
               for (int y = 0; y < kSize; ++y)
                   for (int x = 0; x < kSize; ++x)
                       alpha[size_t(y + off.oy - o.ymin) * w + (x + off.ox - o.xmin)] = uint8_t(src[size_t(y) * kSize + x] >> 24);
               PlainBlur(alpha.data(), w, h, 1, 8, 2);
               result.assign(size_t(w) * h, 0);
               for (int y = 0; y < h; ++y)
                   for (int x = 0; x < w; ++x) {
                       const uint8_t* a = &alpha[size_t(y) * w + x];
                       // Blends four neighbouring alphas with weights in 256ths, hence the shift
                       // by 8. The last row and column have no neighbour below or to the right, so
                       // they get 0 instead of a read past the end.
                       int p = x + 1 < w && y + 1 < h
                                   ? (off.w11 * a[0] + off.w01 * a[1] + off.w10 * a[w] + off.w00 * a[w + 1]) >> 8
                                   : 0;
                       uint32_t k = ScalePixelAlpha(0xFF000000u, uint32_t(p));
                       // Back to source coordinates; in the padding around the source, s is
                       // transparent and only the shadow shows.
                       int sx = x + o.xmin, sy = y + o.ymin;
                       uint32_t s = sx >= 0 && sx < kSize && sy >= 0 && sy < kSize ? src[size_t(sy) * kSize + sx] : 0;
                       // A row of one pixel: k goes in as the shadow and comes out with the source
                       // blended over it.
                       RowCombine r{&k, &s, 1};
                       BlendRowOver(&r);
                       result[size_t(y) * w + x] = k;
                   }
           });
    return 0;
}
