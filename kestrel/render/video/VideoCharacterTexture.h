#pragma once
// The texture a video character carries (character flag kTextureTarget), as a decompressor
// that feeds the character's node sees it: before each picture the decompressor has the
// texture make its storage when it has none, tells it the picture's size and how the picture's
// colours are coded (the YUV matrix when the picture stays YUV on the GPU; none and the RGB
// code when the decompressor converts it). Knows nothing of Stage3D; runs on the player's
// thread.
#include <cstdint>

class VideoCharacterTexture {
public:
    // The colour code of a picture converted to RGB before the texture takes it.
    static constexpr int32_t kColourCodeRGB = 6;

    virtual ~VideoCharacterTexture() = default;
    // Whether the texture has storage that takes pictures.
    virtual bool HasTexture() { return false; }
    // Storage for pictures of that size, handed back to SetTexture; false (texture null) when
    // the texture makes none itself.
    virtual bool CreateTexture(int32_t width, int32_t height, void** texture)
    {
        (void)width;
        (void)height;
        *texture = nullptr;
        return false;
    }
    // Storage CreateTexture made becomes the texture's.
    virtual void SetTexture(void* texture) { (void)texture; }
    // The size of the pictures that come next.
    virtual void SetSize(int32_t width, int32_t height)
    {
        (void)width;
        (void)height;
    }
    // How the pictures that come next are coded: the YUV matrix (null: none), the colour code
    // and the luma offset. Told after each SetSize.
    virtual void SetColourConversion(const float* matrix, int32_t colourCode, float lumaOffset)
    {
        (void)matrix;
        (void)colourCode;
        (void)lumaOffset;
    }
};
