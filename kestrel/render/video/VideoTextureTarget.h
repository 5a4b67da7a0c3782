#pragma once
// A video node that feeds a Stage3D video texture instead of being drawn: a stream's output and
// a camera decode or draw each picture into the node's frame bitmap as for any video node, then
// tell the node's target, which takes the picture and reports how it came. Knows nothing of
// Stage3D; everything runs on the player's thread. A stream's own decoder reaches the same
// texture through its VideoTexture side (its plane); a decompressor drawing into the node
// tells it the picture's size and coding through its VideoCharacterTexture side.
#include <cstdint>

#include "kestrel/media/video/VideoTexture.h"
#include "kestrel/render/video/VideoCharacterTexture.h"

class SObject;
namespace KestrelVideo {
class VideoCodec;
struct VideoFrame;
}  // namespace KestrelVideo

class VideoTextureTarget : public VideoTexture, public VideoCharacterTexture {
public:
    // One colour setter for both sides: a stream's plane and a decompressor's pictures.
    void SetColourConversion(const float* matrix, int32_t colourCode, float lumaOffset) override
    {
        (void)matrix;
        (void)colourCode;
        (void)lumaOffset;
    }
    // How the pictures are made, as the texture's "renderState" tells it.
    static constexpr int32_t kStateUnavailable = 0;
    static constexpr int32_t kStateSoftware = 1;
    static constexpr int32_t kStateAccelerated = 2;
    // Colour spaces by index: 0 BT.601, 1 BT.709, 2 SMPTE 240M, 3 FCC (a decoder's matrix index),
    // 5 unknown, 6 RGB; the full-range form of a standard is 16 above it.
    static constexpr int32_t kColorSpaceUnknown = 5;
    static constexpr int32_t kColorSpaceRGB = 6;
    static constexpr int32_t kFullRangeOffset = 16;
    // The index of a decoder's matrix and range.
    static int32_t ColorSpaceOf(uint32_t matrixIndex, bool fullRange)
    {
        return matrixIndex > 3 ? kColorSpaceUnknown : int32_t(matrixIndex) + (fullRange ? kFullRangeOffset : 0);
    }

    ~VideoTextureTarget() override = default;
    // A new picture is in the node's frame bitmap. May run script: the caller must not be
    // walking a list the script could change.
    virtual void FrameShown(SObject* node, int32_t state, int32_t colorSpace) = 0;
    // A decoder whose pictures stay on the GPU, converted into the texture itself (the caller
    // gets a reference); null when the texture's back end makes none for the codec.
    virtual KestrelVideo::VideoCodec* CreateHardwareDecoder(int32_t codec)
    {
        (void)codec;
        return nullptr;
    }
    // A picture of that decoder was handed out: the texture samples it from now on. False when
    // the texture no longer has the decoder that made it. May run script, as FrameShown.
    virtual bool HardwareFrameShown(const KestrelVideo::VideoFrame& frame)
    {
        (void)frame;
        return false;
    }
};
