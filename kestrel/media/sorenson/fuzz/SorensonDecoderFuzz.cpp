// libFuzzer target for the Sorenson Spark decoder: the input is a stream of frames, each after
// a two-byte big-endian length, decoded the way the video adapters drive a handle (post-filter
// option, probe, decode, reopen at the probed size on a size change), each picture converted
// and sampled. The first byte picks the post-filter mode.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/yuv/ColorConverter.h"

using namespace codecs;

namespace {

// Pictures larger than this are refused by the target, so that a run stays within its memory.
constexpr uint32_t kLargestSide = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t option[2] = {kSorensonOptionPostFilter, data[0] % 3};
    ++data, --size;
    SorensonDequantTableAcquire();
    SorensonDecoderHandle* h = SorensonDecoderOpen(176, 144);
    std::vector<uint32_t> pixels;
    for (size_t at = 0; at + 2 <= size && h;) {
        size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        const uint8_t* frame = data + at;
        at += n;
        if (SorensonDecoderSetOption(h, option) != 0) continue;
        int32_t type = 0;
        uint32_t w = 0, ht = 0;
        if (SorensonDecoderProbe(h, frame, uint32_t(n), &type, &w, &ht) != 0) {
            SorensonDecoderDecode(h, frame, uint32_t(n), nullptr);
            continue;
        }
        int32_t status = SorensonDecoderDecode(h, frame, uint32_t(n), nullptr);
        if (status == kSorensonSizeChanged) {
            SorensonDecoderClose(h);
            h = nullptr;
            if (w > kLargestSide || ht > kLargestSide) break;
            h = SorensonDecoderOpen(int32_t(w), int32_t(ht));
            if (!h) break;
            SorensonDecoderSetOption(h, option);
            status = SorensonDecoderDecode(h, frame, uint32_t(n), nullptr);
        }
        if (status != 0) continue;
        pixels.assign(size_t(h->picture.width) * size_t(h->picture.height), 0);
        ConvertTarget target{ConvertTarget::kPixels32,       h->picture.width,
                             uint32_t(h->picture.height),    uint64_t(type & 1),
                             uint32_t(h->picture.width) * 4, reinterpret_cast<uint8_t*>(pixels.data())};
        DecodedPictureRender(&h->picture, &target);
        uint32_t row[8];
        DecodedPictureSampleRow(&h->picture, int64_t(w / 2) << 16, int64_t(ht / 2) << 16, 8, row);
    }
    SorensonDecoderClose(h);
    SorensonDequantTableRelease();
    return 0;
}
