/*
 * Wraps a decoder context in a handle and publishes its current picture as plane pointers. A
 * caller opens a handle, decodes a frame, then renders it, which fills the handle's picture and
 * optionally converts it to pixels. For a stream with alpha, the alpha handle is rendered first
 * and attached to the colour handle before that one renders, since attaching copies the alpha
 * handle's plane pointer. A failed decode marks the context, and rendering is refused until a
 * decode succeeds.
 */
#include "kestrel/media/vp6/VP6Decoder.h"

#include <cstring>

#include "kestrel/media/yuv/CodecMemory.h"

namespace codecs {

namespace {

// The alpha plane and its stride are left alone, so an attachment survives both a probe and a
// render.
void ClearOutput(VP6DecoderHandle* h) {
    h->picture.planes->Y = h->picture.planes->U = h->picture.planes->V = nullptr;
    h->picture.width = h->picture.height = 0;
    h->picture.lumaStride = h->picture.chromaStride = 0;
}

}  // namespace

VP6DecoderHandle* VP6DecoderOpen() {
    // Zero filling lets VP6DecoderClose run on a half-built handle when the context cannot be
    // created.
    auto* h = static_cast<VP6DecoderHandle*>(CodecMemAllocFilled(sizeof(VP6DecoderHandle), 0));
    if (h == nullptr) return nullptr;
    h->picture.planes = static_cast<PlaneSet*>(CodecMemAlloc(sizeof(PlaneSet)));
    if (h->picture.planes == nullptr) {
        CodecMemFree(h);
        return nullptr;
    }
    std::memset(h->picture.planes, 0, sizeof(PlaneSet));
    h->picture.converter = CreateColorConverter(0, false);
    h->picture.codec = VP6DecoderContextCreate(0, 0);
    if (h->picture.codec == nullptr) {
        VP6DecoderClose(h);
        return nullptr;
    }
    return h;
}

int32_t VP6DecoderClose(VP6DecoderHandle* h) {
    if (h == nullptr) return kVP6Ok;
    if (h->picture.converter != nullptr) DestroyColorConverter(h->picture.converter);
    VP6DecoderContextDestroy(h->context());
    CodecMemFree(h->picture.planes);
    CodecMemFree(h);
    return kVP6Ok;
}

// A mode of -1 is stored as 0.
int32_t VP6DecoderSetPostProcessing(VP6DecoderHandle* h, int32_t mode, bool /*strong*/) {
    // Pictures are always delivered exactly as decoded; the mode is only kept.
    if (mode != h->postProcessingMode) h->postProcessingMode = mode == -1 ? 0 : mode;
    return kVP6Ok;
}

// Parses only the header, but into the live context, and drops the published planes. The size
// reported is in whole 8-pixel blocks: 40 blocks across give 320. Null data or a negative size is
// parsed as an empty frame.
int32_t VP6DecoderProbe(VP6DecoderHandle* h, const uint8_t* data, int32_t size, int32_t* /*unused*/, uint32_t* width,
                        uint32_t* height) {
    ClearOutput(h);
    VP6DecoderContext* c = h->context();
    if (data == nullptr || size < 0) size = 0;
    c->reader.Setup(data, data + size);
    if (!VP6ParseFrameHeader(c)) return kVP6ProbeFailed;
    if (width != nullptr) *width = static_cast<uint32_t>(c->blocksAcross * 8);
    if (height != nullptr) *height = static_cast<uint32_t>(c->blocksDown * 8);
    return kVP6Ok;
}

int32_t VP6DecoderDecode(VP6DecoderHandle* h, const uint8_t* data, int32_t size) {
    VP6DecoderContext* c = h->context();
    if (VP6DecodeFrame(c, data, size) < 0) {
        // The mark stays until a later decode succeeds.
        c->badFrame = true;
        return kVP6BadFrame;
    }
    c->badFrame = false;
    return kVP6Ok;
}

// Passing null detaches. The sizes are compared only if this handle has a published picture; a
// mismatch also detaches the old alpha plane.
int32_t VP6DecoderAttachAlpha(VP6DecoderHandle* h, VP6DecoderHandle* alpha) {
    if (alpha != nullptr && h->picture.width != 0 && h->picture.height != 0 &&
        (h->picture.width != alpha->picture.width || h->picture.height != alpha->picture.height)) {
        alpha = nullptr;
        h->picture.alphaStride = 0;
        h->picture.planes->A = nullptr;
        return kVP6AlphaSizeMismatch;
    }
    if (alpha == nullptr) {
        h->picture.alphaStride = 0;
        h->picture.planes->A = nullptr;
        return kVP6Ok;
    }
    // Takes effect on the alpha decoder's later decodes and frame allocations.
    alpha->context()->lumaOnly = true;
    h->alphaWidth = alpha->picture.width;
    h->alphaHeight = alpha->picture.height;
    h->picture.alphaStride = alpha->picture.lumaStride;
    // The plane is borrowed, and is null if the alpha handle has no published picture, which then
    // counts as no alpha.
    h->picture.planes->A = alpha->picture.planes->Y;
    return kVP6Ok;
}

int32_t VP6DecoderRender(VP6DecoderHandle* h, ConvertTarget* target, int32_t width, int32_t height, void* sink,
                         VP6RowCallback callback) {
    // 1. An attached alpha picture must match the display size; one attached before it had a
    // size has no rows for any picture. Once detached, the size of an earlier alpha picture no
    // longer binds: a stream whose pictures changed size would otherwise never render again.
    if (h->picture.planes->A != nullptr && (h->alphaWidth != width || h->alphaHeight != height)) {
        return kVP6AlphaSizeMismatch;
    }
    // 2. and 3.
    ClearOutput(h);
    VP6DecoderContext* c = h->context();
    // Returning here leaves the planes cleared and the retired frames alive.
    if (c->badFrame) return kVP6BadFrame;
    // 4. and 5.
    VP6FrameInfo frame;
    VP6RenderFrame(c, &frame, sink, h->picture.planes->A, callback);
    // The display size may be smaller than the coded one, such as 180 rows of 192, but not larger.
    // The planes are published only after this test.
    if (frame.width < width || frame.height < height || width < 0 || height < 0) return kVP6BadFrame;
    h->picture.planes->Y = frame.y;
    h->picture.planes->U = frame.u;
    h->picture.planes->V = frame.v;
    h->picture.width = width;
    h->picture.height = height;
    h->picture.lumaStride = frame.lumaStride;
    h->picture.chromaStride = frame.chromaStride;
    // 7. The conversion, for a caller that asked for pixels.
    if (target != nullptr && (frame.u == nullptr || DecodedPictureRender(&h->picture, target) != 0)) {
        // The planes stay published, so VP6DecoderGetOutput still returns them after a failed
        // conversion.
        return kVP6ConvertFailed;
    }
    return kVP6Ok;
}

// Hands out pointers and strides, not pixels. After a failed render the Y, U and V pointers are
// null.
int32_t VP6DecoderGetOutput(VP6DecoderHandle* h, PlaneSet* planes, uint32_t* lumaStride, uint32_t* chromaStride,
                            int32_t* alphaStride) {
    *planes = *h->picture.planes;
    *lumaStride = static_cast<uint32_t>(h->picture.lumaStride);
    *chromaStride = static_cast<uint32_t>(h->picture.chromaStride);
    *alphaStride = h->picture.alphaStride;
    return kVP6Ok;
}

}  // namespace codecs
