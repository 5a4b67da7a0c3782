#pragma once
// The VP6 decoder's C-style interface for the player's video adapters: one handle per stream
// (colour, and alpha for streams with an alpha channel), one compressed frame per decode, and
// the decoded YUV 4:2:0 planes handed out from the frame store. A handle is used by one thread
// at a time; the first open must not race with another.
#include <cstdint>

#include "kestrel/media/vp6/VP6DecoderContext.h"
#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/media/yuv/DecodedPicture.h"

namespace codecs {

// Begins with the picture header the converter's render and sample entry points read.
struct VP6DecoderHandle {
    DecodedPicture picture;  // picture.codec is the VP6DecoderContext
    int32_t alphaWidth;
    int32_t alphaHeight;
    int32_t postProcessingMode;

    VP6DecoderContext* context() const { return static_cast<VP6DecoderContext*>(picture.codec); }
};

// Status codes.
enum VP6Status : int32_t {
    kVP6Ok = 0,
    kVP6ProbeFailed = 5,
    kVP6ConvertFailed = 6,
    kVP6BadFrame = 7,
    kVP6AlphaSizeMismatch = 12,
};

VP6DecoderHandle* VP6DecoderOpen();
int32_t VP6DecoderClose(VP6DecoderHandle* handle);
int32_t VP6DecoderSetPostProcessing(VP6DecoderHandle* handle, int32_t mode, bool strong);
int32_t VP6DecoderProbe(VP6DecoderHandle* handle, const uint8_t* data, int32_t size, int32_t* unused, uint32_t* width,
                        uint32_t* height);
int32_t VP6DecoderDecode(VP6DecoderHandle* handle, const uint8_t* data, int32_t size);
int32_t VP6DecoderAttachAlpha(VP6DecoderHandle* handle, VP6DecoderHandle* alpha);
// width and height are the display size (the coded size less the container's cropping).
int32_t VP6DecoderRender(VP6DecoderHandle* handle, ConvertTarget* target, int32_t width, int32_t height, void* sink,
                         VP6RowCallback callback);
int32_t VP6DecoderGetOutput(VP6DecoderHandle* handle, PlaneSet* planes, uint32_t* lumaStride, uint32_t* chromaStride,
                            int32_t* alphaStride);

}  // namespace codecs
