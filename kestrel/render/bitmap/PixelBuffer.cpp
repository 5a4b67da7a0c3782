#include "kestrel/render/bitmap/PixelBuffer.h"

#include <algorithm>
#include <cstring>

const uint8_t kExpand5To8[32] = {0,   15,  23,  31,  39,  47,  55,  63,  71,  79,  87,  95,  0x5F, 111, 119, 127,
                                 135, 143, 151, 159, 167, 175, 183, 191, 199, 207, 215, 223, 0xDF, 239, 247, 255};

int32_t PixelFormatBitsPerPixel(uint32_t format) {
    static const int32_t kBits[7] = {1, 2, 4, 8, 16, 32, 32};
    return format < 7 ? kBits[format] : 0;
}

bool PixelBuffer::Init(uint32_t format, int32_t width, int32_t height) {
    half_.reset();
    storage_.clear();
    bits_ = nullptr;
    width_ = 0;
    height_ = 0;
    rowBytes_ = 0;
    format_ = format;
    int32_t bpp = PixelFormatBitsPerPixel(format);
    if (bpp == 0 || format == kPixelVideo || width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return false;
    int64_t rb = 0;
    switch (format) {
        case kPixel1: rb = ((int64_t(width) + 31) >> 3) & ~3; break;
        case kPixel2: rb = ((int64_t(width) + 15) >> 2) & ~3; break;
        case kPixel4: rb = ((int64_t(width) + 7) >> 1) & ~3; break;
        case kPixel8: rb = (int64_t(width) + 3) & ~3; break;
        case kPixel16: rb = (int64_t(width) * 2 + 3) & ~3; break;
        default: rb = int64_t(width) * 4; break;
    }
    storage_.assign(size_t(rb * height), 0);
    width_ = width;
    height_ = height;
    rowBytes_ = int32_t(rb);
    bits_ = storage_.data();
    return true;
}

RunPixel PixelBuffer::PixelAt(int32_t x, int32_t y) const {
    const uint8_t* row = bits_.Get() + int64_t(y) * rowBytes_.Get();
    switch (format_.Get()) {
        case kPixel8: return RunPixel::FromArgb(colourTable_[row[x]]);
        case kPixel16: {
            uint16_t p;
            std::memcpy(&p, row + 2 * x, 2);
            return RunPixel{kExpand5To8[p & 31], kExpand5To8[(p >> 5) & 31], kExpand5To8[(p >> 10) & 31], 255};
        }
        case kPixel32: {
            uint32_t p;
            std::memcpy(&p, row + 4 * x, 4);
            return RunPixel::FromArgb(p);
        }
        default: return RunPixel{};
    }
}

RunPixel PixelBuffer::FetchClamped(int32_t x, int32_t y) const {
    int32_t w = width_.Get(), h = height_.Get();
    if (w <= 0 || h <= 0 || !bits_.Get()) return RunPixel{};
    return PixelAt(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
}

RunPixel PixelBuffer::BilinearEdgeSample(int32_t u, int32_t v) const {
    int32_t x = u >> 16, y = v >> 16;
    uint32_t fx = (u >> 8) & 0xFF, fy = (v >> 8) & 0xFF;
    RunPixel c00 = FetchClamped(x, y), c10 = FetchClamped(x + 1, y);
    RunPixel c01 = FetchClamped(x, y + 1), c11 = FetchClamped(x + 1, y + 1);
    uint32_t w00 = ((256 - fx) * (256 - fy)) >> 8, w10 = ((256 - fy) * fx) >> 8, w01 = ((256 - fx) * fy) >> 8;
    uint32_t w11 = 256 - w00 - w10 - w01;
    RunPixel o{};
    for (int i = 0; i < 4; ++i)
        o.Lane(i) = uint16_t((w00 * c00.Lane(i) + w10 * c10.Lane(i) + w01 * c01.Lane(i) + w11 * c11.Lane(i)) >> 8);
    return o;
}

PixelBuffer* PixelBuffer::GetHalfSizeLevel() {
    int32_t w = width_.Get(), h = height_.Get();
    uint32_t f = format_.Get();
    if (levelsDisabled_ || (w & 1) || (h & 1) || w < 2 || h < 2 || f < kPixel8 || f > kPixel32) return nullptr;
    if (half_) return half_.get();
    auto level = std::make_unique<PixelBuffer>();
    // Averages are kept in 32 bits so that every source format halves the
    // same way.
    if (!level->Init(kPixel32, w / 2, h / 2)) return nullptr;
    level->hasAlpha_ = hasAlpha_;
    for (int32_t y = 0; y < h / 2; ++y) {
        uint32_t* out = reinterpret_cast<uint32_t*>(level->GetBits() + int64_t(y) * level->RowBytes());
        for (int32_t x = 0; x < w / 2; ++x) {
            RunPixel a = PixelAt(2 * x, 2 * y), b = PixelAt(2 * x + 1, 2 * y);
            RunPixel c = PixelAt(2 * x, 2 * y + 1), d = PixelAt(2 * x + 1, 2 * y + 1);
            RunPixel m{};
            for (int i = 0; i < 4; ++i) m.Lane(i) = uint16_t((a.Lane(i) + b.Lane(i) + c.Lane(i) + d.Lane(i) + 2) >> 2);
            out[x] = PackRunPixel(m);
        }
    }
    half_ = std::move(level);
    return half_.get();
}
