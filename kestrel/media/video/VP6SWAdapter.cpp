/*
 * Decodes one FLV tag body of VP6 per call and fills the caller's VideoFrame from the resulting
 * planes. The alpha picture, when the format has one, is decoded first, because its handle is
 * attached to the colour decoder before that one decodes and renders. The display size comes from
 * the latest key frame and stays in the members for the inter frames after it, so payloads must
 * arrive in stream order. Decoder handles are opened at first use and live until the destructor.
 */
#include "kestrel/media/video/VP6SWAdapter.h"

#include <new>

#include "core/KestrelString.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/media/netstream/FillVideoFrame.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/media/vp6/VP6Decoder.h"

namespace KestrelVideo {

using namespace codecs;

// Null when memory is short; the pipeline's walk through the codec table then passes the row over.
VideoCodec* CreateVP6Adapter(void* platformPlayer) { return new (std::nothrow) VP6SWAdapter(platformPlayer); }

VP6SWAdapter::~VP6SWAdapter() {
    VP6DecoderClose(main_);
    VP6DecoderClose(alpha_);
    MediaLog(MediaLogCategory::kVP6, 1, "Destroyed a vp6 decoder");
}

bool VP6SWAdapter::Init() {
    // The table makes this class for both VP6 ids, so the format decides here whether
    // DecompressVideo expects the layout with alpha.
    hasAlpha_ = format_.videoCodec == kCodecVP6Alpha;
    return format_.videoCodec == kCodecVP6 || format_.videoCodec == kCodecVP6Alpha;
}

bool VP6SWAdapter::GetDescription(KestrelString& text) {
    text.Assign("Software,VP6,On2,,");
    return true;
}

bool VP6SWAdapter::DecompressVideo(Payload* payload, VideoFrame& frame) {
    MediaLog(MediaLogCategory::kVP6, 2, "Decoding a frame with%s alpha", hasAlpha_ ? "" : "out");
    const uint8_t* d = payload->data;
    const int32_t n = static_cast<int32_t>(payload->length);
    if (!d || n < 2) return false;
    const int32_t size = n - 2;
    // The high nibble is cut from the coded width and the low one from the coded height: 0x48 on a
    // 640 by 368 picture gives 636 by 360.
    adjustH_ = d[1] >> 4;
    adjustV_ = d[1] & 15;
    const int32_t mode = static_cast<int32_t>((format_.deblocking >> 1) & 7);
    // A probe clears the handle's output, so the alpha handle is probed only before its decode.
    auto probe = [&](VP6DecoderHandle* handle, const uint8_t* bytes, int32_t length) {
        uint32_t w = 0, h = 0;
        if (VP6DecoderProbe(handle, bytes, length, nullptr, &w, &h) != kVP6Ok) return false;
        displayWidth_ = static_cast<int32_t>(w) - adjustH_;
        displayHeight_ = static_cast<int32_t>(h) - adjustV_;
        return true;
    };
    const uint8_t* picture = d + 2;
    int32_t pictureSize = size;
    const uint8_t* alphaBytes = nullptr;
    int32_t alphaSize = 0;
    if (hasAlpha_) {
        if (n < 5) return false;
        // The big-endian byte length of the colour picture, with the alpha picture behind it.
        // Bytes 00 01 2C give 300; with n = 1000 the alpha picture starts at d + 305 and has 695
        // bytes. The check below keeps alphaSize from going negative.
        const int32_t offset = (d[2] << 16) | (d[3] << 8) | d[4];
        if (size < offset + 3) return false;
        if (!alpha_) {
            alpha_ = VP6DecoderOpen();
            if (!alpha_) return false;
        }
        VP6DecoderSetPostProcessing(alpha_, mode, false);
        alphaBytes = d + 5 + offset;
        alphaSize = n - 5 - offset;
        // A payload of the offset field alone has no picture byte to tell a key frame by.
        if (n > 5 && !(d[5] & 0x80) && !probe(alpha_, alphaBytes, alphaSize)) return false;
        if (VP6DecoderDecode(alpha_, alphaBytes, alphaSize) != kVP6Ok) return false;
        VP6DecoderRender(alpha_, nullptr, displayWidth_, displayHeight_, nullptr, nullptr);
        picture = d + 5;
        pictureSize = offset;
    }
    if (!main_) {
        main_ = VP6DecoderOpen();
        if (!main_) return false;
        VP6DecoderSetPostProcessing(main_, -1, false);
    }
    VP6DecoderSetPostProcessing(main_, mode, false);
    // A clear top bit marks a key frame, which carries the picture size; other pictures keep the
    // size probed last.
    if (pictureSize > 0 && !(picture[0] & 0x80)) {
        // With alpha both pictures have one coded size; the alpha picture's header gives it.
        const bool ok = hasAlpha_ ? probe(main_, alphaBytes, alphaSize) : probe(main_, picture, pictureSize);
        if (!ok) return false;
    }
    if (VP6DecoderAttachAlpha(main_, hasAlpha_ ? alpha_ : nullptr) != kVP6Ok) return false;
    if (VP6DecoderDecode(main_, picture, pictureSize) != kVP6Ok) return false;
    if (VP6DecoderRender(main_, nullptr, displayWidth_, displayHeight_, nullptr, nullptr) != kVP6Ok) return false;
    // Tested after the decode, since later inter frames build on this picture even when it is not
    // shown.
    if (displayWidth_ <= 0 || displayHeight_ <= 0 || payload->Time() < outputFrom_) return false;
    PlaneSet planes{};
    uint32_t lumaStride = 0, chromaStride = 0;
    int32_t alphaStride = 0;
    VP6DecoderGetOutput(main_, &planes, &lumaStride, &chromaStride, &alphaStride);
    uint8_t* const planeList[4] = {planes.Y, planes.U, planes.V, planes.A};
    const SourcePicture source{displayWidth_,
                               displayHeight_,
                               planeList,
                               static_cast<int32_t>(lumaStride),
                               static_cast<int32_t>(chromaStride),
                               planes.A ? alphaStride : 0};
    if (!FillVideoFrameFromYUV(frame, source, format_.host, 0, 0, true)) return false;
    frame.displayWidth = static_cast<uint32_t>(displayWidth_);
    frame.displayHeight = static_cast<uint32_t>(displayHeight_);
    frame.time = payload->time;
    ++framesDecoded_;
    return true;
}

}  // namespace KestrelVideo
