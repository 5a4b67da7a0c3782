// YUV 4:2:0 to 32-bit RGB (and 16-bit) for the video decoders, the camera and the presenter,
// and camera RGB to YUV 4:2:0 for the Sorenson encoder. A converter is used by one thread at a
// time; it holds the tables of one colour standard and range.
#pragma once
#include <cstdint>

#include "kestrel/media/yuv/DecodedPicture.h"

namespace codecs {

// Colour standards by Kr and Kb: 1 (0.2126, 0.0722), 2 (0.212, 0.087), 3 (0.3, 0.11), any
// other value (0.299, 0.114).
struct ColorConverter_t {
    // Packed lookup tables of the table arithmetic: three 10-bit lanes, each four times a
    // channel (B bits 0-9, G 10-19, R 20-29), the chroma entries biased so that their sum with
    // kTableBias cancels.
    uint32_t Ytable[256];
    uint32_t Vtable[256];
    uint32_t Utable[256];
    // lumaOffset, lumaScale / 2, crToR, cbToB, crToG, cbToG, 128: each value in both halves of
    // a 32-bit word, twice.
    uint32_t pairs[7][2];
    // The same seven constants as vectors of eight 16-bit lanes, 16-byte aligned inside area.
    uint8_t area[7 * 16 + 15];
    int16_t* vectors;
    // lumaOffset, lumaScale, crToR, cbToB, crToG, cbToG, chromaOffset (always 128); the scale
    // is 128ths and the chroma factors 64ths.
    int32_t coefficients[7];
    int32_t standard;  // -1 until the first set-up
    bool fullRange;
};

enum ConverterCoefficient { kLumaOffset, kLumaScale, kCrToR, kCbToB, kCrToG, kCbToG, kChromaOffset };

// Added to the sum of three table entries to cancel the chroma entries' biases.
constexpr uint32_t kTableBias = 0x7FDFF800u;

// Status of DecodedPictureRender for a target that is not 32-bit pixels.
constexpr int32_t kConvertBadTarget = 50;

// Kr and Kb of a colour standard, as listed above.
void ColourStandardWeights(int32_t standard, double* kr, double* kb);

ColorConverter_t* CreateColorConverter(int32_t standard, bool fullRange);
int32_t DestroyColorConverter(ColorConverter_t* converter);
// Recomputes the coefficients and tables unless both equal the stored set-up.
void SetupColorConverter(ColorConverter_t* converter, int32_t standard, bool fullRange);

// A whole picture into the target: nothing is written when the target is smaller. Chroma
// interleaved V, U (U == V + 1) and pictures with alpha use the table arithmetic, plain planar
// pictures the integer arithmetic.
int32_t RenderDecodedPicture(const DecodedPicture* picture, int32_t width, int32_t height, const PlaneSet& planes,
                             int32_t lumaStride, int32_t chromaStride, int32_t alphaStride, ConvertTarget* target);
// 0 without work for a null target or a handle without a Y plane; kConvertBadTarget for a target
// kind other than 32-bit pixels.
int32_t DecodedPictureRender(const DecodedPicture* picture, ConvertTarget* target);

// Pixel fetch for the software video renderer. x and y are 16.16 fixed point whose fraction is
// ignored for rows, integers for single pixels; outside the picture a row is filled with
// 0xFF000000, a pixel is 0xFF000000 and the 16-bit forms write zeros. A null handle writes
// nothing. Format 4 of the 16-bit forms is 5-5-5, any other 5-6-5.
int32_t DecodedPictureSampleRow(const DecodedPicture* picture, int64_t x, int64_t y, int32_t count, uint32_t* out);
int32_t DecodedPictureSamplePixel(const DecodedPicture* picture, int64_t x, int64_t y, uint32_t* out);
int32_t DecodedPictureSampleRow16(const DecodedPicture* picture, int64_t x, int64_t y, int32_t count, uint16_t* out,
                                  int32_t format);
int32_t DecodedPictureSamplePixel16(const DecodedPicture* picture, int64_t x, int64_t y, uint16_t* out, int32_t format);

// The table arithmetic over a whole frame (the camera's captured frames). Rows or columns
// beyond the target are not written.
void ConvertYUV420ToRGB32(const ColorConverter_t* converter, int32_t width, int32_t height, int32_t lumaStride,
                          int32_t chromaStride, const uint8_t* Y, const uint8_t* U, const uint8_t* V,
                          ConvertTarget* target);

// Camera images into planes of width x height luma and (width / 2) x (height / 2) chroma
// bytes (the encoder's padded size), from 24-bit (first form) or 32-bit (second form) pixels.
void ConvertRGBToYUV420(const void* ignored, const InputImage* image, int32_t width, int32_t height,
                        const PlaneSet& planes);
void ConvertRGB32ToYUV420(const void* ignored, const InputImage* image, int32_t width, int32_t height,
                          const PlaneSet& planes);

// One pixel by each arithmetic, as the whole-picture forms compute it.
uint32_t ConvertPixelTable(const ColorConverter_t* converter, uint8_t y, uint8_t u, uint8_t v);
uint32_t ConvertPixelInteger(const ColorConverter_t* converter, uint8_t y, uint8_t u, uint8_t v);

}  // namespace codecs
