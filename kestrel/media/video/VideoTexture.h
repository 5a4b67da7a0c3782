#pragma once
// The Stage3D video texture a stream's pictures go into, as the stream's decoder path sees it:
// a plane of picture buffers the texture keeps (made on first need at the picture's size), the
// slice accelerator it may make for a software decoder, and the picture's colour conversion,
// told before the texture is told that a new picture is on its plane. Knows nothing of Stage3D;
// everything runs on the player's thread.
#include <cstdint>

namespace coreplayer {
class BufferedVideoPlane;
}

class VideoTexture {
public:
    virtual ~VideoTexture() = default;
    // The texture's plane; null before CreatePlane made one.
    virtual coreplayer::BufferedVideoPlane* GetPlane() { return nullptr; }
    // Makes the plane, its buffers of that size; false when the texture makes none (GetPlane
    // then stays null).
    virtual bool CreatePlane(int32_t width, int32_t height)
    {
        (void)width;
        (void)height;
        return false;
    }
    // An accelerator for the slices of a software decoder, when the texture's back end says it
    // can make one; null otherwise.
    virtual void* CreateSliceAccelerator() { return nullptr; }
    // How the picture on the plane was coded: the YUV matrix (null: none), the decoder's colour
    // code and the luma offset (0 for full range, 16 for video range).
    virtual void SetColourConversion(const float* matrix, int32_t colourCode, float lumaOffset)
    {
        (void)matrix;
        (void)colourCode;
        (void)lumaOffset;
    }
    // The plane's current buffer holds a new picture. May run script.
    virtual void FrameUpdated() {}
    // The fed mark: whether the stream's decoder path feeds the texture now. The stream clears
    // it before it lets its decoder go and sets it once a new one is configured; a picture that
    // reaches the texture while it is clear (from a decoder that is going) is not taken.
    virtual void SetFed(bool fed) { (void)fed; }
};
