#pragma once
// S3TC blocks decoded to 32-bit pixels (words 0xAARRGGBB: blue, green, red, alpha in memory),
// for compressed textures decoded in software, and the colour conversion of the files that keep
// their pixels as Y, Co, Cg.
#include <cstdint>

namespace kestrel_stage3d {

// Rows of max(1, width / 4) blocks of max(1, height / 4); pixels outside width x height are not
// written.
void DecodeDxt1Blocks(const uint8_t* blocks, uint8_t* out, int32_t width, int32_t height);
void DecodeDxt5Blocks(const uint8_t* blocks, uint8_t* out, int32_t width, int32_t height);
// Pixels whose alpha holds Y, red Co + 128, green Cg + 128 and blue the alpha become RGBA.
void ConvertFromYCoCg(uint8_t* pixels, uint64_t count);

}  // namespace kestrel_stage3d
