// Our PNG and GIF decoders against libpng and giflib, and our 2 x 2 box
// reduction against pixman's 2:1 bilinear scale, each pair on the same input
// in one run. Prints milliseconds per image and ours / reference (below 1 is
// faster), in processor time of the benchmark's thread, the best of
// alternating rounds; an argument runs only the cases whose name contains it.
// The files are written by the test fixtures from our own pixels.
#include <cstdio>
#include <cstring>
#include <functional>

#include <pixman.h>

#include "bench/common/ThreadClock.h"
#include "kestrel/render/bitmap/GifDecoder.h"
#include "kestrel/render/bitmap/PngDecoder.h"
#include "kestrel/render/tests/ImageFixtures.h"

namespace {

// Only the cases whose name contains this text, when one is given on the command line.
const char* gOnly = nullptr;

void Report(const char* name, const std::function<void()>& ours, const std::function<void()>& ref) {
    if (gOnly && !std::strstr(name, gOnly)) return;
    // Six alternating rounds of 100 ms each side, the best of each.
    const PairedMillis m = BestOfAlternatingRounds(ours, ref, 6, 100);
    const double a = m.ours, b = m.reference;
    std::printf("%-40s ours %8.3f ms  reference %8.3f ms  ratio %.2f\n", name, a, b, a / b);
}

// A photo-like image: smooth gradients with a little noise, so that zlib and
// LZW have realistic work.
fixtures::Bytes PhotoPng(int type, int depth, bool interlaced) {
    fixtures::PngSpec s;
    s.colourType = type;
    s.depth = depth;
    s.width = 1024;
    s.height = 768;
    s.interlaced = interlaced;
    s.smooth = true;
    s.paletteSize = type == PNG_COLOR_TYPE_PALETTE ? 1 << depth : 0;
    return fixtures::WritePng(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) gOnly = argv[1];
    for (auto [name, type, depth, il] :
         {std::tuple{"PNG 1024x768 RGBA", PNG_COLOR_TYPE_RGBA, 8, false},
          std::tuple{"PNG 1024x768 RGB", PNG_COLOR_TYPE_RGB, 8, false},
          std::tuple{"PNG 1024x768 palette", PNG_COLOR_TYPE_PALETTE, 8, false},
          std::tuple{"PNG 1024x768 RGBA interlaced", PNG_COLOR_TYPE_RGBA, 8, true},
          std::tuple{"PNG 1024x768 grey", PNG_COLOR_TYPE_GRAY, 8, false},
          std::tuple{"PNG 1024x768 grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
          std::tuple{"PNG 1024x768 RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, false},
          std::tuple{"PNG 1024x768 RGBA 16-bit", PNG_COLOR_TYPE_RGBA, 16, false},
          std::tuple{"PNG 1024x768 grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, false},
          std::tuple{"PNG 1024x768 palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4, false},
          std::tuple{"PNG 1024x768 RGB interlaced", PNG_COLOR_TYPE_RGB, 8, true},
          std::tuple{"PNG 1024x768 palette interlaced", PNG_COLOR_TYPE_PALETTE, 8, true}}) {
        if (gOnly && !std::strstr(name, gOnly)) continue;
        fixtures::Bytes file = PhotoPng(type, depth, il);
        Report(name,
               [&] {
                   PixelBuffer b;
                   PngDecoder d(file.data(), file.size(), &b);
                   if (d.ReadHeader()) d.Decode();
               },
               [&] {
                   // A fresh output block each time, as our decoder allocates its pixels.
                   std::vector<uint8_t> pixels;
                   uint32_t w = 0, h = 0;
                   fixtures::LibpngDecode(file, pixels, &w, &h, true);
               });
    }

    fixtures::GifSpec gs;
    gs.screenWidth = gs.width = 1024;
    gs.screenHeight = gs.height = 768;
    gs.colourBits = 8;
    fixtures::Bytes gif = fixtures::WriteGif(gs);
    Report("GIF 1024x768 8-bit",
           [&] {
               PixelBuffer b;
               GifDecoder d(gif.data(), gif.size(), &b);
               if (d.ReadHeader()) d.DecodeFirstImage();
           },
           [&] { fixtures::ReferenceGif(gif); });

    // Half-size reduction of a 32-bit 2048 x 1536 image.
    const int W = 2048, H = 1536;
    std::vector<uint32_t> src(size_t(W) * H), dst(size_t(W / 2) * (H / 2));
    uint32_t state = 1;
    for (auto& p : src) {
        uint32_t a = fixtures::Noise(state) & 0xFF;
        p = a << 24 | (a * 3 / 4) << 16 | (a / 2) << 8 | (a / 4);
    }
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, src.data(), W * 4);
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, W / 2, H / 2, dst.data(), W * 2);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(2), pixman_double_to_fixed(2));
    pixman_image_set_transform(ps, &t);
    pixman_image_set_filter(ps, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    Report("2x2 reduction 2048x1536 32-bit",
           [&] {
               ReduceBox2x2(reinterpret_cast<uint8_t*>(src.data()), W * 4, kPixel32,
                            reinterpret_cast<uint8_t*>(dst.data()), W * 2, 0, W / 2, 0, H / 2, nullptr);
           },
           [&] { pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, W / 2, H / 2); });
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    return 0;
}
