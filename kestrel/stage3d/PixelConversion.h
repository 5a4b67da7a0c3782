#pragma once
// The pixel conversions texture uploads use, and small helpers of texture sizes.
#include <cstdint>
#include <memory>

namespace kestrel_stage3d {

class Context3DTextureBase;

// Source kinds: 1 BGRA bytes, 9 16-bit 5-6-5, 10 16-bit 4-4-4-4. A block target is encoded
// only for a texture whose native compression has its block size (1: 8 bytes, 16: 16 bytes);
// `rowBytes` is then the bytes of one row of blocks. Null for a pair it does not convert.
std::unique_ptr<uint8_t[]> ConvertTexturePixels(const Context3DTextureBase* texture, const uint8_t* source,
                                                int32_t sourceKind, int32_t sourceStride, int32_t width,
                                                int32_t height, int32_t targetFormat, int32_t* rowBytes);
void CopyTextureRows(const uint8_t* source, int32_t bytesPerPixel, int32_t sourceStride, int32_t destinationStride,
                     int32_t width, int32_t rows, int32_t paddingPixels, uint8_t* destination, bool swapRedBlue);
void FlipRowsInPlace(uint8_t* pixels, int32_t pixelsPerRow, int32_t rows, int32_t strideBytes);
inline bool IsPowerOfTwo(uint32_t n) { return (n & (n - 1)) == 0; }
int32_t CountMipLevels(uint32_t a, uint32_t b, uint32_t c);
bool IsSupportedSamplerCombination(int32_t format, int32_t mode);

}  // namespace kestrel_stage3d
