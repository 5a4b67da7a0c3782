// libFuzzer target for the VP6 decoder, driven through the handle interface as the video
// adapters drive it. Input: one mode byte, then frames, each a 16-bit big-endian length and
// that many bytes (an FLV tag's payload after its adjustment byte). Mode bits: 0 the stream
// has alpha (payloads start with the 24-bit offset of the alpha payload), 1 key frames are
// probed first, 2 and 3 the cropping subtracted from the coded size, 4 pictures are also
// converted into 32-bit pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gc/GCHeap.h"
#include "kestrel/media/vp6/VP6Decoder.h"

using namespace codecs;

namespace {

// Key frames naming more than this many macroblocks are passed over: a picture of 255 x 255
// macroblocks takes the sanitized decoder a second, and the tests decode the largest sizes.
constexpr uint32_t kMostMacroblocks = 4096;

bool TooLarge(const uint8_t* data, int32_t size) {
    if (size < 2 || data[0] >= 128) return false;
    const bool partition = (data[0] & 1) || (data[1] & 6) == 0;
    VP6BoolDecoder d;
    const int32_t start = partition ? 4 : 2;
    d.Setup(size > start ? data + start : data + size, data + size);
    const uint32_t rows = d.DecodeLiteral(8), columns = d.DecodeLiteral(8);
    return rows * columns > kMostMacroblocks;
}

void DecodeOne(VP6DecoderHandle* h, const uint8_t* data, int32_t size, bool probe, int crop, ConvertTarget* target,
               uint32_t* width, uint32_t* height) {
    if (TooLarge(data, size)) return;
    if (probe && size > 0 && data[0] < 128) {
        uint32_t w = 0, hh = 0;
        if (VP6DecoderProbe(h, data, size, nullptr, &w, &hh) == 0) {
            *width = w;
            *height = hh;
        }
    }
    VP6DecoderDecode(h, data, size);
    const int32_t dw = static_cast<int32_t>(*width) - crop, dh = static_cast<int32_t>(*height) - crop;
    VP6DecoderRender(h, target, dw > 0 ? dw : 0, dh > 0 ? dh : 0, nullptr, nullptr);
    PlaneSet planes;
    uint32_t ls = 0, cs = 0;
    int32_t as = 0;
    VP6DecoderGetOutput(h, &planes, &ls, &cs, &as);
    // Touch the corners of what was handed out.
    volatile uint8_t sink = 0;
    if (planes.Y != nullptr && dw > 0 && dh > 0) {
        sink = sink + planes.Y[0] + planes.Y[static_cast<size_t>(dh - 1) * ls + dw - 1];
        if (planes.U != nullptr) sink = sink + planes.U[static_cast<size_t>((dh - 1) / 2) * cs + (dw - 1) / 2];
    }
}

}  // namespace

// The handle and the converter come from the codec memory of FixedMalloc, which needs the
// page heap the player makes at start-up; the decoder's own blocks come from malloc.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvex::GCHeap::enterLockAcquire();
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap::enterLockRelease();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool alpha = mode & 1, probe = mode & 2, convert = mode & 16;
    const int crop = (mode >> 2) & 3;
    VP6DecoderHandle* colour = VP6DecoderOpen();
    VP6DecoderHandle* alphaHandle = alpha ? VP6DecoderOpen() : nullptr;
    if (colour == nullptr) return 0;
    static std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0, alphaWidth = 0, alphaHeight = 0;
    size_t at = 1;
    for (int frames = 0; frames < 64 && at + 2 <= size; ++frames) {
        size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        const uint8_t* frame = data + at;
        at += length;
        ConvertTarget target{};
        ConvertTarget* targetPointer = nullptr;
        if (convert && width > 0 && height > 0 && width <= 4096 && height <= 4096) {
            pixels.resize(static_cast<size_t>(width) * height * 4);
            target = ConvertTarget{ConvertTarget::kPixels32, static_cast<int32_t>(width), height, 0, width * 4, pixels.data()};
            targetPointer = &target;
        }
        if (alpha) {
            if (length < 3) continue;
            size_t offset = static_cast<size_t>(frame[0]) << 16 | static_cast<size_t>(frame[1]) << 8 | frame[2];
            if (offset > length - 3) offset = length - 3;
            const uint8_t* colourPayload = frame + 3;
            const uint8_t* alphaPayload = colourPayload + offset;
            DecodeOne(alphaHandle, alphaPayload, static_cast<int32_t>(length - 3 - offset), probe, crop, nullptr,
                      &alphaWidth, &alphaHeight);
            VP6DecoderAttachAlpha(colour, alphaHandle);
            DecodeOne(colour, colourPayload, static_cast<int32_t>(offset), probe, crop, targetPointer, &width, &height);
        } else {
            DecodeOne(colour, frame, static_cast<int32_t>(length), probe, crop, targetPointer, &width, &height);
        }
        if (!probe && width == 0) {
            // Without probes the display size comes from the frame store.
            width = static_cast<uint32_t>(colour->context()->codedWidth);
            height = static_cast<uint32_t>(colour->context()->codedHeight);
            if (alphaHandle != nullptr) {
                alphaWidth = static_cast<uint32_t>(alphaHandle->context()->codedWidth);
                alphaHeight = static_cast<uint32_t>(alphaHandle->context()->codedHeight);
            }
        }
    }
    VP6DecoderClose(alphaHandle);
    VP6DecoderClose(colour);
    return 0;
}
