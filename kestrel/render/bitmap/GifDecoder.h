#pragma once
// Our own GIF decoder (GIF87a and GIF89a): the first image of a file, into an
// 8-bit indexed PixelBuffer the size of the logical screen, with the image's
// colour table; a transparent colour becomes a zero entry. Failures are a
// false result; pixels decoded before one stay.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kestrel/render/bitmap/PixelBuffer.h"

class GifDecoder {
public:
    GifDecoder(const uint8_t* data, size_t length, PixelBuffer* target);
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    // Signature, logical screen and global colour table.
    bool ReadHeader();
    // Walks the blocks to the first image and decodes it.
    bool DecodeFirstImage();

    int32_t Width() const { return screenWidth_; }
    int32_t Height() const { return screenHeight_; }

private:
    // LZW tables of the largest code width.
    static constexpr int kMaxCodes = 4096;
    // One code's entry, all in one cache line.
    struct alignas(16) LzwEntry {
        // For codes whose prefix chain is known to end at a literal: the
        // first eight bytes of the string packed (first in the lowest byte),
        // its length and its first byte. Length 0 for codes built from
        // damaged data, which are walked with checks.
        uint64_t head;
        uint16_t prefix;
        uint16_t length;
        uint8_t suffix;
        uint8_t first;
    };
    struct Lzw {
        LzwEntry entry[kMaxCodes];
        uint8_t stack[kMaxCodes];
    };

    bool Need(size_t n) const { return pos_ <= length_ && length_ - pos_ >= n; }
    uint8_t Byte() { return data_[pos_++]; }
    uint16_t Word() {
        uint16_t v = uint16_t(data_[pos_] | data_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    bool ReadTable(ColourTable* table, uint8_t packed);
    bool DecodeImage(int32_t left, int32_t top, int32_t width, int32_t height, bool interlaced,
                     const ColourTable& table);

    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
    PixelBuffer* target_;
    uint16_t screenWidth_ = 0;
    uint16_t screenHeight_ = 0;
    uint8_t background_ = 0;
    ColourTable global_;
    int16_t transparent_ = -1;
    std::unique_ptr<Lzw> lzw_;
};
