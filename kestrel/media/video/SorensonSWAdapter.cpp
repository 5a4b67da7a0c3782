/*
 * Decodes each Sorenson payload with one decoder handle and passes the finished planes to
 * FillVideoFrameFromYUV for the host. The constructor acquires the dequantiser table and the
 * destructor releases it after closing the handle, so the table is held as long as a handle can
 * exist. Init must open the handle before DecompressVideo accepts a payload. When a picture's size
 * differs from the handle's, DecompressVideo replaces the handle and decodes the same payload
 * again; if that fails no handle is left, and payloads are refused until Init opens one.
 */
#include "kestrel/media/video/SorensonSWAdapter.h"

#include <new>

#include "core/KestrelString.h"
#include "kestrel/media/MediaCounter.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/media/netstream/FillVideoFrame.h"
#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

namespace KestrelVideo {

using namespace codecs;

namespace {

constexpr int32_t kDefaultWidth = 320, kDefaultHeight = 240;
// The decode result on which the handle is replaced by one of the probed size.
constexpr int32_t kSizeChanged = 30;
// The FLV video byte's frame type sits in its upper four bits; 0 is no frame.
constexpr uint8_t kFirstFrameType = 16;

}  // namespace

VideoCodec* CreateSorensonAdapter(void* platformPlayer) { return new (std::nothrow) SorensonSWAdapter(platformPlayer); }

SorensonSWAdapter::SorensonSWAdapter(void* owner) : SWAdapter(owner) {
    MediaLog(MediaLogCategory::kVP6, 1, "Created a sorenson decoder");
    SorensonDequantTableAcquire();
}

SorensonSWAdapter::~SorensonSWAdapter() {
    SorensonDecoderClose(decoder_);
    SorensonDequantTableRelease();
}

bool SorensonSWAdapter::Init() {
    if (format_.videoCodec != kCodecSorenson) return false;
    // The format's size counts only when both sides are set: 640 by 0 opens at 320 by 240, and
    // DecompressVideo reopens the handle once a picture turns out to differ.
    const bool sized = format_.width != 0 && format_.height != 0;
    SorensonDecoderClose(decoder_);
    decoder_ = SorensonDecoderOpen(sized ? static_cast<int32_t>(format_.width) : kDefaultWidth,
                                   sized ? static_cast<int32_t>(format_.height) : kDefaultHeight);
    return decoder_ != nullptr;
}

bool SorensonSWAdapter::GetDescription(KestrelString& text) {
    text.Assign("Software,Sorenson,Sorenson,,");
    return true;
}

bool SorensonSWAdapter::DecompressVideo(Payload* payload, VideoFrame& frame) {
    static std::atomic<int32_t> counter{0};
    const MediaCountedScope timed(&counter,
                                  "virtual bool KestrelVideo::SorensonSWAdapter::DecompressVideo("
                                  "KestrelVideo::Payload *, KestrelVideo::VideoFrame &)");
    // 1. A frame and a decoder.
    if (!payload->data || payload->length < 1 || payload->data[0] < kFirstFrameType || !decoder_) return false;
    // 2. The post filter from the display's deblocking setting.
    const uint32_t d = (format_.deblocking >> 1) & 7;
    // Bit 0 of the setting plays no part: 0 or 1 gives option value 0, 2 or 3 gives d = 1 and
    // value 1, and 4 gives d = 2 and the always value.
    const int32_t option[2] = {kSorensonOptionPostFilter, d == 0 ? 0 : d == 1 ? 1 : kSorensonPostFilterAlways};
    if (SorensonDecoderSetOption(decoder_, option) != 0) return false;
    // 3. The picture after the payload's header.
    const uint32_t skip = payload->headerLength ? payload->headerLength : 1;
    // A headerLength of 0 still skips the FLV video byte, so a payload of one byte holds no
    // picture and is refused.
    if (payload->length <= skip) return false;
    const uint8_t* bits = payload->data + skip;
    const uint32_t size = payload->length - skip;
    uint32_t width = 0, height = 0;
    int32_t type = 0;
    SorensonDecoderProbe(decoder_, bits, size, &type, &width, &height);
    MediaLog(MediaLogCategory::kVP6, 2, "Decoding a frame %d by %d", static_cast<int32_t>(width),
             static_cast<int32_t>(height));
    // 4. Decoded in place.
    const int32_t result = SorensonDecoderDecode(decoder_, bits, size, nullptr);
    if (result == kSizeChanged) {
        // 6. A new size: a decoder of that size decodes the same payload.
        SorensonDecoderClose(decoder_);
        // Cleared before the size check, whose early return would otherwise leave a closed handle
        // for the destructor to close again.
        decoder_ = nullptr;
        if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return false;
        decoder_ = SorensonDecoderOpen(static_cast<int32_t>(width), static_cast<int32_t>(height));
        return decoder_ ? DecompressVideo(payload, frame) : false;
    }
    if (result != 0) {
        MediaLogError(MediaLogCategory::kVP6, result, "Failed to decode a frame");
        return false;
    }
    // 5. The picture, unless it lies before a seek's target.
    ++framesDecoded_;
    // Pictures before the target are decoded all the same, because later inter pictures are
    // predicted from them; the caller gets true with frame untouched.
    if (payload->Time() < outputFrom_) return true;
    PlaneSet planes{};
    int32_t lumaStride = 0, chromaStride = 0, alphaStride = 0;
    SorensonDecoderGetPlanes(decoder_, &planes, &lumaStride, &chromaStride, &alphaStride);
    const int32_t w = decoder_->picture.width, h = decoder_->picture.height;
    uint8_t* const planeList[4] = {planes.Y, planes.U, planes.V, nullptr};
    const SourcePicture source{w, h, planeList, lumaStride, chromaStride, 0};
    if (!FillVideoFrameFromYUV(frame, source, format_.host, 0, 0, true)) return false;
    frame.displayWidth = static_cast<uint32_t>(w);
    frame.displayHeight = static_cast<uint32_t>(h);
    frame.time = payload->time;
    return true;
}

}  // namespace KestrelVideo
