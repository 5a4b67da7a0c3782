#pragma once
// The lossy compressors of BitmapData.encode over a rectangle of a bitmap's canvas: JPEG
// through libjpeg and JPEG XR through jxrlib. Each appends what it produced to `out`, also when
// it fails part way, and answers whether the image was written whole.
#include <cstdint>
#include <vector>

#include "core/SRECT.h"

class Canvas;

// The colour formats the JPEG XR encoder is given, by the script's colour-space names.
enum class JpegXrColorSpace : int32_t { k420 = 1, k422 = 2, k444 = 3 };

// quality is 0 to 100 (below 1 acts as 1). Fails for a canvas wider or taller than 65500
// pixels and for a rectangle outside it or a canvas without pixels.
bool EncodeJpeg(Canvas* canvas, const SRECT& rect, int32_t quality, std::vector<uint8_t>* out);

// quantization 0 (lossless) to 100; trimFlexBits 0 to 255, ignored with alpha. A transparent
// bitmap keeps its alpha channel.
bool EncodeJpegXr(Canvas* canvas, const SRECT& rect, bool transparent, uint32_t quantization,
                  JpegXrColorSpace colorSpace, uint32_t trimFlexBits, std::vector<uint8_t>* out);

// Pixels already in one of the standard JPEG XR pixel formats whose identifier ends in
// `formatTag` (0x08 8bppGray, 0x09 16bppBGR555, 0x0A 16bppBGR565, 0x0C 24bppBGR, 0x0F 32bppBGRA,
// 0x13 16bppGrayFixedPoint, 0x15 48bppRGB, 0x3A 64bppRGBAHalf, 0x3E 16bppGrayHalf), rows packed,
// coded losslessly: the colour planes of compressed textures, and pictures of the wider formats.
bool EncodeJpegXrPixels(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, uint8_t formatTag,
                        std::vector<uint8_t>* out);
