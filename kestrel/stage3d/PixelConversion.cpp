/*
 * Turns source pixels into the bytes a texture format takes, and does the row and size arithmetic
 * around them. ConvertTexturePixels sends block formats to EncodeBlocks; for the others it finds
 * the bytes per target pixel, then writes each row without padding into a new buffer the caller
 * owns. A pair it cannot convert leaves that pixel size at zero and ends in null. Nothing is kept
 * between calls, and the copy and flip helpers work in memory their caller provides.
 */
#include "kestrel/stage3d/PixelConversion.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "kestrel/api/TextureBlockCompressor.h"
#include "kestrel/stage3d/Context3DResource.h"

namespace kestrel_stage3d {

namespace {

// Rounds so that 255 x this is exactly 1.0f, which HalfOf turns into 0x3C00, the half-float 1.0.
constexpr float kByteScale = float(1.0 / 255.0);

// Valid for the values used here, 0 and 1/255 to 1, not for floats in general. The shift lines the
// mantissa up at ten bits and the cast keeps the low six exponent bits; adding 0x4000 then
// rebiases the exponent modulo 64. 1.0f is 0x3F800000, shifted and cut to 0xFC00, plus 0x4000
// wraps to 0x3C00. Zero needs its own case, or it would come out as 0x4000, which is 2.0.
uint16_t HalfOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint16_t h = uint16_t(bits >> 13);
    return f == 0.0f ? 0 : uint16_t((h & 0xFC00) + 0x4000 + (h & 0x3FF));
}

void PutFloat(uint8_t* p, float f) { std::memcpy(p, &f, 4); }
void PutHalf(uint8_t* p, uint16_t h) { std::memcpy(p, &h, 2); }
void PutU16(uint8_t* p, uint32_t v) { PutHalf(p, uint16_t(v)); }

constexpr int32_t kNativeBlocks8 = 1;
constexpr int32_t kNativeBlocks16 = 16;

// BGRA pixels encoded into the blocks of a texture whose native compression matches the
// target format's block size; null otherwise.
std::unique_ptr<uint8_t[]> EncodeBlocks(const Context3DTextureBase* texture, const uint8_t* source, int32_t stride,
                                        int32_t width, int32_t height, int32_t format, int32_t* rowBytes)
{
    const bool eightByte = kTextureFormats[format].bytesPerBlock == 8;
    if (!texture || texture->GetNativeCompression() != (eightByte ? kNativeBlocks8 : kNativeBlocks16))
        return nullptr;
    std::vector<uint8_t> blocks;
    if (!kestrel_api::CompressTextureBlocks(source, width, height, stride,
                                            eightByte ? kestrel_api::kTextureBlocks8 : kestrel_api::kTextureBlocks16,
                                            &blocks))
        return nullptr;
    // One row of blocks: (2 x width + 6) rounded down to 8 bytes, (4 x width + 12) to 16.
    const int32_t row = eightByte ? (2 * width + 6) & ~7 : (4 * width + 12) & ~15;
    // A partial block counts as a whole one: 5 x 5 pixels with 8-byte blocks give rows of 16
    // bytes, two of them, 32 in all. A compressor result of any other length is refused, so the
    // copy below cannot overrun.
    const size_t size = size_t(row) * size_t((height + 3) / 4);
    if (blocks.size() != size)
        return nullptr;
    auto out = std::make_unique<uint8_t[]>(size);
    std::memcpy(out.get(), blocks.data(), size);
    // Written on success only; a null result leaves the caller's value as it was.
    if (rowBytes)
        *rowBytes = row;
    return out;
}

}  // namespace

std::unique_ptr<uint8_t[]> ConvertTexturePixels(const Context3DTextureBase* texture, const uint8_t* source,
                                                int32_t kind, int32_t stride, int32_t width, int32_t height,
                                                int32_t format, int32_t* rowBytes)
{
    if (width <= 0 || height <= 0 || !source)
        return nullptr;
    // Must come before the pixel sizes: a block format has no case in the switch below and would
    // end in null.
    if (kind == 1 && IsBlockTextureFormat(format))
        return EncodeBlocks(texture, source, stride, width, height, format, rowBytes);
    int32_t bytesPerPixel = 0;
    if ((kind == 9 || kind == 10) && format == 1)
        bytesPerPixel = 4;
    else if (kind == 1) {
        switch (format) {
        case 2: case 3: bytesPerPixel = 8; break;
        case 4: bytesPerPixel = 16; break;
        case 5: case 7: bytesPerPixel = 4; break;
        case 9: case 10: bytesPerPixel = 2; break;
        default: break;
        }
    }
    if (!bytesPerPixel)
        return nullptr;
    const int32_t row = bytesPerPixel * width;
    auto out = std::make_unique<uint8_t[]>(size_t(row) * size_t(height));
    std::memset(out.get(), 0, size_t(row) * size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = source + size_t(y) * size_t(stride);
        uint8_t* d = out.get() + size_t(y) * size_t(row);
        for (int32_t x = 0; x < width; ++x) {
            if (kind == 9) {
                const uint32_t v = uint32_t(s[2 * x]) | uint32_t(s[2 * x + 1]) << 8;
                const uint32_t b = v & 0x1F, g = v >> 5 & 0x3F, r = v >> 11 & 0x1F;
                // The top bits are repeated in the low ones so that the full range is reached: 31
                // becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
                d[4 * x] = uint8_t(b << 3 | b >> 2);
                d[4 * x + 1] = uint8_t(g << 2 | g >> 4);
                d[4 * x + 2] = uint8_t(r << 3 | r >> 2);
                d[4 * x + 3] = 255;
                continue;
            }
            if (kind == 10) {
                const uint32_t v = uint32_t(s[2 * x]) | uint32_t(s[2 * x + 1]) << 8;
                // Each four-bit field fills the high half of its byte and the low half is zero:
                // 0xF becomes 0xF0.
                d[4 * x] = uint8_t((v & 0xF) << 4);
                d[4 * x + 1] = uint8_t((v >> 4 & 0xF) << 4);
                d[4 * x + 2] = uint8_t((v >> 8 & 0xF) << 4);
                d[4 * x + 3] = uint8_t((v >> 12 & 0xF) << 4);
                continue;
            }
            const uint8_t b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2], a = s[4 * x + 3];
            uint8_t* p = d + size_t(x) * size_t(bytesPerPixel);
            switch (format) {
            case 2:
                PutHalf(p, HalfOf(r * kByteScale));
                PutHalf(p + 2, HalfOf(g * kByteScale));
                PutHalf(p + 4, HalfOf(b * kByteScale));
                PutHalf(p + 6, HalfOf(a * kByteScale));
                break;
            case 3:
                PutFloat(p, r * kByteScale);
                PutFloat(p + 4, g * kByteScale);
                break;
            case 4:
                PutFloat(p, r * kByteScale);
                PutFloat(p + 4, g * kByteScale);
                PutFloat(p + 8, b * kByteScale);
                PutFloat(p + 12, a * kByteScale);
                break;
            case 5:
                PutFloat(p, r * kByteScale);
                break;
            case 7:
                PutHalf(p, HalfOf(r * kByteScale));
                PutHalf(p + 2, HalfOf(g * kByteScale));
                break;
            case 9:
                // Blue ends in the low five bits, green in the middle six, red in the top five: r
                // 255, g 128, b 0 gives 0xF800 | 0x400 = 0xFC00.
                PutU16(p, uint32_t(b >> 3) | uint32_t(g & 0xFC) << 3 | uint32_t(r & 0xF8) << 8);
                break;
            case 10:
                PutU16(p, uint32_t(b >> 4) | uint32_t(g & 0xF0) | uint32_t(r & 0xF0) << 4 | uint32_t(a & 0xF0) << 8);
                break;
            default:
                break;
            }
        }
    }
    if (rowBytes)
        *rowBytes = row;
    return out;
}

// The destination stride must hold width + paddingPixels pixels, as the padding is zeroed right
// after each copied row: 3 pixels of 4 bytes with 1 of padding copy 12 bytes and clear 4. The swap
// runs on the copy, so the source stays unchanged, and is skipped for other pixel sizes.
void CopyTextureRows(const uint8_t* source, int32_t bytesPerPixel, int32_t sourceStride, int32_t destinationStride,
                     int32_t width, int32_t rows, int32_t paddingPixels, uint8_t* destination, bool swapRedBlue)
{
    const size_t bytes = size_t(width) * size_t(bytesPerPixel);
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s = source + size_t(y) * size_t(sourceStride);
        uint8_t* d = destination + size_t(y) * size_t(destinationStride);
        std::memcpy(d, s, bytes);
        std::memset(d + bytes, 0, size_t(paddingPixels) * size_t(bytesPerPixel));
        if (swapRedBlue && bytesPerPixel == 4)
            for (int32_t x = 0; x < width; ++x)
                std::swap(d[4 * x], d[4 * x + 2]);
    }
}

// Takes four-byte pixels. Rows are swapped from the outside in: of 5 rows, 0 trades with 4 and 1
// with 3, while row 2 stays. Stride bytes past the pixels do not move.
void FlipRowsInPlace(uint8_t* pixels, int32_t pixelsPerRow, int32_t rows, int32_t strideBytes)
{
    if (rows < 2 || pixelsPerRow <= 0)
        return;
    const size_t bytes = size_t(pixelsPerRow) * 4;
    auto temp = std::make_unique<uint8_t[]>(bytes);
    for (int32_t i = 0; i < rows / 2; ++i) {
        uint8_t* a = pixels + size_t(i) * size_t(strideBytes);
        uint8_t* b = pixels + size_t(rows - 1 - i) * size_t(strideBytes);
        std::memcpy(temp.get(), a, bytes);
        std::memcpy(a, b, bytes);
        std::memcpy(b, temp.get(), bytes);
    }
}

// The bit length of the OR is that of the largest size, so no maximum is needed: 256, 64 and 0
// give 0x140, nine bits, for the levels 256 down to 1. All zeros give 0.
int32_t CountMipLevels(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t x = a | b | c;
    int32_t n = 0;
    while (x) {
        ++n;
        x >>= 1;
    }
    return n;
}

bool IsSupportedSamplerCombination(int32_t format, int32_t mode)
{
    switch (format) {
    case 1: case 11: return mode == 0 || mode == 1;
    case 6: case 12: return mode == 2 || mode == 3 || mode == 12;
    case 8: case 13: return mode == 4 || mode == 5 || mode == 13;
    default: return false;
    }
}

}  // namespace kestrel_stage3d
