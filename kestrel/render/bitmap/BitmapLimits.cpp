/*
 * Picks side and area limits by movie version and recognises PNG and GIF data by its first bytes.
 * The functions keep no state.
 */
#include "kestrel/render/bitmap/BitmapLimits.h"

#include <cstring>

namespace {

constexpr int32_t kMaxSideUpTo9 = 2880;
constexpr int32_t kMaxSideFrom10 = 8191;
constexpr int64_t kMaxAreaFrom10 = 16777216;
constexpr int32_t kMaxSideFrom13 = 107374182;
constexpr int64_t kMaxAreaFrom13 = 536870912;

}  // namespace

bool CheckBitmapSize(int32_t movieVersion, int32_t width, int32_t height) {
    if (width < 0 || height < 0) return false;
    // Widened before multiplying, since two sides within the version 13 limit can overflow 32
    // bits.
    int64_t area = int64_t(width) * height;
    if (movieVersion <= 9) return width <= kMaxSideUpTo9 && height <= kMaxSideUpTo9;
    // Areas must stay below the limit: 4096x4096 is exactly 16777216, so it fails for version 12
    // and passes for 13.
    if (movieVersion >= 13 && width <= kMaxSideFrom13 && height <= kMaxSideFrom13 && area < kMaxAreaFrom13) return true;
    return width <= kMaxSideFrom10 && height <= kMaxSideFrom10 && area < kMaxAreaFrom10;
}

int32_t MaxBitmapSide(int32_t movieVersion) {
    if (movieVersion > 12) return kMaxSideFrom13;
    return movieVersion < 10 ? kMaxSideUpTo9 : kMaxSideFrom10 + 1;
}

int32_t MaxBitmapDimension(int32_t movieVersion, int32_t bitmapVersion) {
    if (movieVersion >= 13) return kMaxSideFrom13;
    return bitmapVersion < 8 ? kMaxSideUpTo9 : 4095;
}

bool IsPngSignature(const uint8_t* data, size_t length) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Null and length are tested first, so memcmp never reads past short data.
    return data && length >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

bool IsGifSignature(const uint8_t* data, size_t length) {
    return data && length >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}
