#pragma once
// Our own PNG decoder: every standard colour type and bit depth, Adam7
// interlacing, PLTE, tRNS and gAMA, into premultiplied 32-bit pixels of a
// PixelBuffer. Reads a whole file from memory; every chunk's CRC is checked.
// Failures are a false result, never an exception; pixels decoded before a
// damaged chunk stay.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kestrel/render/bitmap/BitmapLimits.h"

class PixelBuffer;

class PngDecoder {
public:
    PngDecoder(const uint8_t* data, size_t length, PixelBuffer* target, int32_t movieVersion = kLatestMovieVersion);

    // Signature, IHDR and a walk of the chunks for tRNS: width, height and
    // alpha are then known. The position ends just after IHDR.
    bool ReadHeader();
    // Decodes into the target (32-bit pixels, allocated when it has none);
    // called after ReadHeader.
    bool Decode();

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool HasAlpha() const { return hasAlpha_; }
    uint8_t BitDepth() const { return bitDepth_; }
    uint8_t ColourType() const { return colourType_; }
    bool Interlaced() const { return interlace_ != 0; }

    // Length of the chunk whose data starts at the position, and its type;
    // -1 for a short or wrapping chunk, a bad CRC or IEND.
    int64_t ReadChunkHeader(uint32_t* type);

private:
    struct Pass {
        uint32_t pixelsPerRow;
        uint32_t rows;
        uint64_t rowBytes;  // with the filter byte
    };
    Pass PassGeometry(int pass) const;
    uint32_t Channels() const;
    // Whether the big-endian check value that ends a zlib stream, read `consumed` bytes
    // into chunk `chunk` of `idat` (offset and length of each non-empty image data
    // chunk), equals `adler`.
    bool StreamCheckMatches(const std::vector<std::pair<size_t, uint32_t>>& idat, size_t chunk, size_t consumed,
                            uint32_t adler) const;
    bool ReadPalette(uint32_t length);
    bool ReadTransparency(uint32_t length);
    bool ReadGamma(uint32_t length);
    // How rows become pixels, chosen once the chunks before the image data are read.
    enum class RowForm : uint8_t { kTable, kGreyAlpha, kRgb, kRgba, kEachPixel };
    void PrepareRowConversion();
    // The colour key, gamma and premultiplication of one pixel.
    uint32_t FinishPixel(uint32_t px) const;
    // One unfiltered row of a pass into the target; `scratch` holds a row of the image's pixels.
    void ConvertRow(const uint8_t* row, uint32_t pixels, int pass, uint32_t passRow, uint8_t* bits, int32_t rowBytes,
                    uint8_t* scratch);

    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
    size_t afterHeader_ = 0;
    size_t crcCheckedTo_ = 0;  // chunks ending here or before have had their CRC checked
    PixelBuffer* target_;
    int32_t movieVersion_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint8_t bitDepth_ = 0;
    uint8_t colourType_ = 0;
    uint8_t interlace_ = 0;
    bool hasAlpha_ = false;
    bool hasPalette_ = false;
    uint32_t colourKey_ = 0;
    uint32_t palette_[256] = {};
    uint8_t gamma_[256] = {};
    RowForm rowForm_ = RowForm::kEachPixel;
    uint32_t table_[256] = {};  // finished pixels of grey levels or palette indices
    uint8_t levels_[256] = {};  // the gamma table, or the identity without gAMA
};
