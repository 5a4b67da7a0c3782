#pragma once
// Picture kinds whose readers live above the bitmaps (compressed textures come with the Stage3D
// code): the area that has one registers it once, and bitmap characters of that kind are built
// through it. Without one such a character has no pixels.
#include <cstddef>
#include <cstdint>

#include "kestrel/render/bitmap/BitmapBuild.h"

class PixelBuffer;

class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    // The picture's size and whether it has alpha; false for data that is no such picture.
    virtual bool ReadHeader(const uint8_t* data, size_t length, int32_t* width, int32_t* height, bool* alpha) = 0;
    // The pixels into `target` (made a 32-bit bitmap of the header's size); false when they
    // cannot be decoded.
    virtual bool Decode(const uint8_t* data, size_t length, PixelBuffer* target) = 0;
};

// Not owned; null unregisters.
void SetPictureDecoder(ImageKind kind, PictureDecoder* decoder);
PictureDecoder* GetPictureDecoder(ImageKind kind);
