#pragma once
// A compressed-texture file shown as a picture: its levels (and a cube map's faces) laid out in
// one 32-bit bitmap, and for the files that hold the three block families each family's picture
// beside the others.
#include <cstdint>

class CorePlayer;
class PixelBuffer;

namespace kestrel_stage3d {

class AtfReader;

class AtfBitmapDecoder {
public:
    // The file is not copied; it is read (decode mode 4) at once.
    AtfBitmapDecoder(const uint8_t* data, int64_t length, PixelBuffer* target, CorePlayer* player);
    ~AtfBitmapDecoder();
    AtfBitmapDecoder(const AtfBitmapDecoder&) = delete;
    AtfBitmapDecoder& operator=(const AtfBitmapDecoder&) = delete;

    // The bitmap's size and alpha; false when the file could not be read. *flag becomes 1.
    bool ReadHeader(int32_t* flag);
    // The target made a bitmap of that size and filled; false when a level does not fit or a
    // family's picture cannot be read.
    bool Decode();

    int32_t width = 0;
    int32_t height = 0;
    bool hasAlpha = false;

private:
    bool PlacePicture(uint8_t* bits, int32_t rowBytes, int32_t x0);
    PixelBuffer* target_;
    AtfReader* reader_;
    bool parsed_;
    // The file's texture size and format code.
    int32_t textureWidth_ = 0, textureHeight_ = 0, code_ = 0;
    bool cube_ = false;
};

// Registers the decoder for bitmap characters that hold compressed textures.
void RegisterAtfPictures();

}  // namespace kestrel_stage3d
