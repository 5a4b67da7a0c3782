// The block decoder that both screen-video codecs share (Screen Video, codec id 3, and its
// version 2, codec id 6): a grid of blocks, each compressed with zlib on its own, a frame
// carrying only the blocks that changed; version 2 adds blocks primed with their previous image,
// differential rows and palette codes. Decoded blocks are kept as 24-bit images, bottom row
// first, and drawn into a 32-bit destination.
#pragma once
#include <cstdint>

struct ScreenVideoBlock {
    uint8_t* pixels;  // B, G, R triplets, rows from the bottom of the block, no padding
    int32_t decodedLength;
    int32_t pixelsCapacity;
    uint8_t* reference;  // the block's last plain decode
    int32_t referenceLength;
    int32_t referenceCapacity;
    uint8_t* paletteReference;  // the palette codes of the last plain decode
    int32_t paletteReferenceLength;
    int32_t paletteReferenceCapacity;
    int32_t pixelRows, pixelColumns;
    int32_t offset;  // in a bottom-up 24-bit image of the whole picture
    int32_t stride;
    uint8_t decodedThisPass;
    uint8_t formatFlags, diffRowStart, diffRowCount;
};

// The fields of a packet's first five bytes.
struct ScreenVideoPacketHeader {
    int32_t frameType;
    int32_t codecId;
    int32_t width, height;
    int32_t blockWidth, blockHeight;
};

// False for what both callers refuse before the decoder runs: 6 bytes or less, frame type 0, a
// zero width or height.
bool ScreenVideoReadPacketHeader(const uint8_t* packet, int32_t length, ScreenVideoPacketHeader* header);
// A row of count B, G, R triplets into opaque B, G, R, A pixels; readable bytes may be read
// from in (at least count x 3).
void ScreenVideoExpandRow24(const uint8_t* in, int32_t count, uint8_t* out, int64_t readable);

class ScreenVideoDecoder {
public:
    ScreenVideoDecoder() = default;
    virtual ~ScreenVideoDecoder();
    ScreenVideoDecoder(const ScreenVideoDecoder&) = delete;
    ScreenVideoDecoder& operator=(const ScreenVideoDecoder&) = delete;

    // The zlib step: dst of *dstLength bytes, *dstLength set to the bytes produced. The base
    // form refuses.
    virtual bool Decompress(uint8_t* dst, uint32_t* dstLength, const uint8_t* src, uint32_t srcLength);

    // Rebuilds the grid unless it exists with these four values.
    bool Configure(int32_t width, int32_t height, int32_t blockWidth, int32_t blockHeight);
    // Frees every block and makes the grid of the stored size anew; false without blocks.
    bool BuildBlockGrid(int32_t blockWidth, int32_t blockHeight);
    // One packet (from its first byte) into the blocks: the bytes consumed, or -1.
    int32_t DecodePacket(const uint8_t* packet, int32_t length, int32_t codecId);
    ScreenVideoBlock* GetBlock(int32_t row, int32_t column);
    // Every block into 32-bit pixels (B, G, R, A bytes) of the picture's size, firstRow being the
    // top row and stride the bytes from one row to the next below it (negative for a
    // destination that stores its rows bottom-up). A block never decoded is opaque black.
    void Draw(uint8_t* firstRow, int64_t stride) const;

    int32_t imageWidth() const { return imageWidth_; }
    int32_t imageHeight() const { return imageHeight_; }
    int32_t columns() const { return columns_; }
    int32_t rows() const { return rows_; }
    int32_t blockWidth() const { return blockWidth_; }
    int32_t blockHeight() const { return blockHeight_; }
    const uint32_t* palette() const { return palette_; }

private:
    int32_t DecodeImage(const uint8_t* data, int64_t length, int32_t codecId);
    bool DecodeBlockV2(ScreenVideoBlock* block, const uint8_t* data, uint32_t length);
    bool InflatePath(ScreenVideoBlock* block, const uint8_t* data, uint32_t length, uint8_t* dst, uint32_t capacity,
                     uint32_t* produced);
    uint32_t ExpandPalette(const uint8_t* codes, uint32_t length, uint8_t* dst, uint32_t capacity) const;
    bool EnsureTables();
    void FreeBlocks();
    int32_t BlockCapacity() const;

    uint32_t* colourTable15_ = nullptr;
    uint32_t* palette_ = nullptr;
    uint8_t* work_ = nullptr;
    int32_t workCapacity_ = 0;
    int32_t imageWidth_ = 0, imageHeight_ = 0;
    int32_t columns_ = 0, rows_ = 0;
    int32_t blockWidth_ = 64, blockHeight_ = 64;
    int32_t reserved_ = 0;
    ScreenVideoBlock** blocks_ = nullptr;
};

// The decoder with zlib's one-call inflation (what uncompress does) as its Decompress, as both
// callers install it. One inflate state serves every block, reset between blocks, instead of
// one made and freed per block.
class ScreenVideoZlibDecoder : public ScreenVideoDecoder {
public:
    ScreenVideoZlibDecoder() = default;
    ~ScreenVideoZlibDecoder() override;
    bool Decompress(uint8_t* dst, uint32_t* dstLength, const uint8_t* src, uint32_t srcLength) override;

private:
    struct Inflater;
    Inflater* inflater_ = nullptr;
};
