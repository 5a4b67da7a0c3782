// The Sorenson Spark encoder for camera publishing: one camera image in, one picture out in the
// bitstream the decoder reads (version 1, no extra information, no stuffing). It keeps its own
// reconstruction of every picture, so that its inter pictures predict from what a decoder holds.
// The caller holds uses of the quantisation and dequantisation tables while it encodes; one
// encoder is used by one thread at a time.
#pragma once
#include <cstdint>

#include "kestrel/media/yuv/DecodedPicture.h"

namespace codecs {

struct SorensonEncoderCore;
struct ColorConverter_t;

struct SorensonEncoderHandle {
    SorensonEncoderCore* core;
    ColorConverter_t* converter;
    int32_t width, height;
    uint8_t* inputY;  // the padded size, stride paddedWidth
    uint8_t* inputU;  // a quarter of it each, stride paddedWidth / 2
    uint8_t* inputV;
};

// Exchanged by SorensonEncoderSetParams and SorensonEncoderGetParams; size must be 48.
struct EncoderParams {
    int32_t size;
    int32_t disposableRun;  // disposable pictures after each kept inter picture
    uint64_t rateLimit;     // allows dropping pictures and caps the quantiser by minQuality
    int32_t minQuality;
    uint64_t noMotionSearch;  // only the zero vector
    uint64_t deblockingFlag;  // written into the picture headers
    uint64_t intraQuantFromHistory;
};
static_assert(sizeof(EncoderParams) == 48);

constexpr int32_t kEncoderParamsSize = 48;

SorensonEncoderHandle* SorensonEncoderOpen(int32_t width, int32_t height);
int32_t SorensonEncoderClose(SorensonEncoderHandle* handle);
int32_t SorensonEncoderSetParams(SorensonEncoderHandle* handle, const EncoderParams* params);
int32_t SorensonEncoderGetParams(const SorensonEncoderHandle* handle, EncoderParams* params);

// Encodes one image: bytesPerFrame 0 selects quality mode (quality 0 to 100). On entry *size is
// the capacity of out; on return the bytes written (0 for a dropped picture). pictureType: 0
// intra, 1 inter, 2 disposable. qualityEstimate may be null.
int32_t SorensonEncoderEncode(SorensonEncoderHandle* handle, const InputImage* image, bool forceKeyFrame,
                              int32_t bytesPerFrame, int32_t quality, uint8_t* out, float frameRate, uint32_t* size,
                              int32_t* qualityEstimate, uint32_t* pictureType);

}  // namespace codecs
