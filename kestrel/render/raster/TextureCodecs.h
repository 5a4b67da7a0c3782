#pragma once
// Block-compressed texture data decoded to pixels, for the compressed-texture containers whose
// blocks a GPU cannot sample: ETC1 (with a second ETC1 image carrying alpha), ETC2 RGB with or
// without EAC alpha, and PVRTC at 4 bits per pixel. Output rows are width x 4 bytes without
// padding, blue, green, red, alpha; the caller owns all memory.
#include <cstdint>

// Every 8-byte block, row after row of ceil(width / 4) blocks. Normal mode writes opaque
// pixels; `alphaOnly` writes only the alpha bytes, with the decoded green (a grey alpha image).
void DecodeEtc1Image(const uint8_t* blocks, uint8_t* out, int32_t width, int32_t height, bool alphaOnly);
// Rows of max(width / 4, 1) blocks of max(height / 4, 1); with `withAlpha` each block is the
// EAC alpha block, then the colour block. Without it the alpha bytes are left as they were.
void DecodeEtc2Image(const uint8_t* blocks, uint8_t* out, int32_t width, int32_t height, bool withAlpha);
// PVRTC 4 bits per pixel: blocks in twiddled order on a grid of at least 2 x 2. Decoding stops
// at the first pixel whose blocks do not lie whole before `end`; later pixels are not written.
void DecodePvrtcImage(const uint8_t* blocks, uint8_t* out, int32_t width, int32_t height, bool alphaOnly,
                      const uint8_t* end);
