// Converts the same YUV 4:2:0 pictures to 32-bit BGRA pixels with our converter and with
// libswscale (its unscaled path, one thread), and prints the processor time of each and their
// ratio.
//   yuv_convert_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "bench/common/ThreadClock.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/media/yuv/ColorConverter.h"

using namespace codecs;

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    const int kFrames = 50;
    const struct { int width, height; } kSizes[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
    std::printf("%-10s %7s %10s %14s %7s\n", "size", "frames", "ours ms", "libswscale ms", "ratio");
    for (const auto& size : kSizes) {
        const int w = size.width, h = size.height;
        // Strides as a decoder's frame store has them: 32 samples of border.
        const int ls = w + 32, cs = w / 2 + 32;
        std::vector<uint8_t> y(size_t(ls) * h), u(size_t(cs) * h / 2), v(size_t(cs) * h / 2);
        std::mt19937 rng(1);
        for (auto* p : {&y, &u, &v})
            for (auto& s : *p) s = uint8_t(rng());
        std::vector<uint8_t> out(size_t(w) * h * 4);
        ColorConverter_t* c = CreateColorConverter(0, false);
        PlaneSet planes{y.data(), u.data(), v.data(), nullptr};
        DecodedPicture picture{nullptr, c, w, h, &planes, ls, cs, 0};
        ConvertTarget target{ConvertTarget::kPixels32, w, uint32_t(h), 0, uint32_t(w * 4), out.data()};
        SwsContext* sws =
            sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        const uint8_t* src[3] = {y.data(), u.data(), v.data()};
        const int srcStride[3] = {ls, cs, cs};
        uint8_t* dst[1] = {out.data()};
        const int dstStride[1] = {w * 4};
        // Processor time of this thread, best of alternating rounds of at least 200 ms each.
        const PairedMillis t = BestOfAlternatingRounds(
            [&] {
                for (int f = 0; f < kFrames; ++f) DecodedPictureRender(&picture, &target);
            },
            [&] {
                for (int f = 0; f < kFrames; ++f) sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
            },
            repeats, 200);
        std::printf("%4dx%-5d %7d %10.2f %14.2f %7.2f\n", w, h, kFrames, t.ours, t.reference, t.ours / t.reference);
        sws_freeContext(sws);
        DestroyColorConverter(c);
    }
    corvex::GCHeap::destroyInstance();
    return 0;
}
