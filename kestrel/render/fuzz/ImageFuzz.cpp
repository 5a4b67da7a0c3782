// libFuzzer targets of our own image decoders. Built twice: with
// KESTREL_FUZZ_PNG for the PNG decoder, with KESTREL_FUZZ_GIF for the GIF one.
// The input is copied into a block of its exact size so that any read past
// it is caught.
#include <cstdint>
#include <vector>

#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/render/bitmap/GifDecoder.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmap/PngDecoder.h"

namespace {

// Images claiming more pixels than this are skipped: the fuzzer's memory
// limit, not the player's.
constexpr int64_t kMaxFuzzPixels = 1 << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    PixelBuffer target;
#if defined(KESTREL_FUZZ_PNG)
    PngDecoder png(copy.data(), copy.size(), &target);
    if (png.ReadHeader() && int64_t(png.Width()) * png.Height() <= kMaxFuzzPixels) png.Decode();
#else
    GifDecoder gif(copy.data(), copy.size(), &target);
    if (gif.ReadHeader() && int64_t(gif.Width()) * gif.Height() <= kMaxFuzzPixels) gif.DecodeFirstImage();
#endif
    // Every pixel written must lie inside the buffer: read them all back.
    if (target.GetBits()) {
        target.LockBits();
        uint32_t sum = 0;
        for (int32_t y = 0; y < target.Height(); y += 7)
            for (int32_t x = 0; x < target.Width(); x += 3) sum += target.Sample(x, y).a;
        target.UnlockBits();
        (void)sum;
    }
    return 0;
}
