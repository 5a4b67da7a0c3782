#pragma once
// JPEG decoding through libjpeg: input from a movie parser, output as opaque
// 32-bit pixels of a PixelBuffer (grey, RGB and CMYK sources, scaled output),
// with an optional filter that smooths the 8 x 8 block edges. One decoder
// serves a whole movie when the movie shares its JPEG tables. The library's
// error exits come back as false results, never as jumps through our frames.
#include <cstdint>
#include <memory>

class PixelBuffer;
class SParser;

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Forgets the decompressor and every setting.
    void Reset();
    // Creates the decompressor over the parser and reads a header that may
    // hold tables only. `fatal` reports a damaged Huffman table.
    bool Begin(SParser* parser, bool* fatal);
    // The next image comes from another parser (shared tables stay).
    void SetInput(SParser* parser);
    // Reads the image header: the buffer gets the 32-bit format and the
    // image size, without pixels.
    bool ReadSize(PixelBuffer* buffer);
    int32_t ImageWidth() const;
    int32_t ImageHeight() const;
    // Decodes the image at 1/scale of its size into the buffer (allocated
    // when it has none). A non-zero deblocking value smooths block edges.
    bool Decode(PixelBuffer* buffer, bool* fatal, uint16_t deblocking, int scale);
    // The strength deblocking values are relative to (256 when never set).
    void SetBaseDeblocking(uint16_t strength);
    void Destroy();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Smooths the block edges of a plane in two transposing passes: `plane` and
// `work` are each stride * rows bytes (stride and rows multiples of 8), the
// result ends in `plane`.
void DeblockPlane(uint8_t* plane, uint8_t* work, int32_t stride, int32_t rows, int32_t threshold);
