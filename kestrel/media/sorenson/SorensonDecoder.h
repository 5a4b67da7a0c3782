// The Sorenson Spark decoder: one compressed frame of an FLV video tag with codec id 2 (the
// payload after the tag's first byte) into a YUV 4:2:0 picture. The handle begins with the
// converter's picture header, so the converter's render and sample entry points take it as it
// is. A handle is used by one thread at a time; whoever opens decoders holds a use of the
// dequantisation table (SorensonDequantTableAcquire) while they decode, and open, close and the
// table calls are serialised by the callers.
#pragma once
#include <cstdint>

#include "kestrel/media/sorenson/SorensonBits.h"
#include "kestrel/media/yuv/DecodedPicture.h"

namespace codecs {

struct SorensonDecoderCore;

struct SorensonDecoderHandle {
    DecodedPicture picture;  // picture.codec is the core, null when its creation failed
    SorensonDecoderCore* core() const { return static_cast<SorensonDecoderCore*>(picture.codec); }
};

// Picture types of the header.
enum SorensonPictureType : int32_t {
    kSorensonIntra = 0,
    kSorensonInter = 1,
    kSorensonDisposable = 2,  // not kept as a reference
    kSorensonEmpty = 3,       // no macroblocks
};

// The option id of SorensonDecoderSetOption and its values: 0 follows the picture header's
// deblocking flag, 2 always filters, any other value never does.
constexpr int32_t kSorensonOptionPostFilter = 8;
constexpr int32_t kSorensonPostFilterByHeader = 0;
constexpr int32_t kSorensonPostFilterAlways = 2;

struct SorensonPictureHeader {
    int32_t version;  // 0: 8-bit escaped levels; 1: 7 or 11 bits
    int32_t temporalReference;
    int32_t sizeCode;
    int32_t width, height;
    int32_t paddedWidth, paddedHeight;
    int32_t pictureType;
    int32_t deblocking;
    int32_t quantiser;
};

// Null when the handle cannot be allocated; a handle whose core could not be made answers 49.
SorensonDecoderHandle* SorensonDecoderOpen(int32_t width, int32_t height);
int32_t SorensonDecoderClose(SorensonDecoderHandle* handle);
// The header's type and size without decoding; 0, 12 (not a picture) or 49.
int32_t SorensonDecoderProbe(SorensonDecoderHandle* handle, const uint8_t* data, uint32_t size, int32_t* pictureType,
                             uint32_t* width, uint32_t* height);
// Decodes one picture and, when target is a 32-bit image, converts it there. 30 means the
// picture's size differs from the handle's: the caller reopens at the probed size.
int32_t SorensonDecoderDecode(SorensonDecoderHandle* handle, const uint8_t* data, uint32_t size, ConvertTarget* target);
int32_t SorensonDecoderGetPlanes(const SorensonDecoderHandle* handle, PlaneSet* planes, int32_t* lumaStride,
                                 int32_t* chromaStride, int32_t* alphaStride);
// option[0] must be kSorensonOptionPostFilter; option[1] becomes the post-filter mode.
int32_t SorensonDecoderSetOption(SorensonDecoderHandle* handle, const int32_t option[2]);

// The picture header after the start code and version (the reader stands on the temporal
// reference); 0 or 12.
int32_t SorensonParsePictureHeader(BitReader* reader, SorensonPictureHeader* header);

}  // namespace codecs
