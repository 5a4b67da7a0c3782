/*
 * Decodes screen pictures cut into a grid of blocks, each kept between packets as 24-bit B, G, R
 * pixels. Configure builds the grid, DecodePacket walks a packet's blocks in grid order and
 * inflates the ones that carry data, and Draw paints the whole grid as opaque 32-bit pixels.
 * Blocks a packet leaves out keep their earlier pixels, so packets must be decoded in order.
 * Version 2 blocks may also build on a reference, the block's last plain decode. The base class's
 * Decompress just fails; ScreenVideoZlibDecoder supplies the zlib one.
 */
#include "kestrel/media/video/ScreenVideoDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/Adler32.h"
#include "kestrel/media/yuv/CodecMemory.h"
#include "kestrel/media/yuv/WideClones.h"

namespace {

using codecs::CodecMemAlloc;
using codecs::CodecMemAllocFilled;
using codecs::CodecMemFree;

constexpr int32_t kPaletteEntries = 128;
constexpr int32_t kPaletteBytes = 3 * kPaletteEntries;
constexpr int32_t kColourTable15Entries = 32768;

// Version 2 packet flags and block format flags.
constexpr uint8_t kPacketHasPalette = 1, kPacketHasSecondImage = 2;
// Bits of a version 2 block's first byte; bits 3 and 4 hold the colour depth, 0 for 24-bit pixels
// and 2 for palette codes. The byte 0x14 thus means palette codes for a range of rows.
constexpr uint8_t kBlockPrimed = 1, kBlockInflate = 2, kBlockDiffRows = 4;
constexpr uint8_t kInflatePathFlags = kBlockPrimed | kBlockInflate | kBlockDiffRows;
constexpr int32_t kDepthPalette = 2;

constexpr uint32_t kDefaultPalette[kPaletteEntries] = {
    0x000000, 0x333333, 0x666666, 0x999999, 0xCCCCCC, 0xFFFFFF, 0x330000, 0x660000, 0x990000, 0xCC0000, 0xFF0000,
    0x003300, 0x006600, 0x009900, 0x00CC00, 0x00FF00, 0x000033, 0x000066, 0x000099, 0x0000CC, 0x0000FF, 0x333300,
    0x666600, 0x999900, 0xCCCC00, 0xFFFF00, 0x003333, 0x006666, 0x009999, 0x00CCCC, 0x00FFFF, 0x330033, 0x660066,
    0x990099, 0xCC00CC, 0xFF00FF, 0xFFFF33, 0xFFFF66, 0xFFFF99, 0xFFFFCC, 0xFF33FF, 0xFF66FF, 0xFF99FF, 0xFFCCFF,
    0x33FFFF, 0x66FFFF, 0x99FFFF, 0xCCFFFF, 0xCCCC33, 0xCCCC66, 0xCCCC99, 0xCCCCFF, 0xCC33CC, 0xCC66CC, 0xCC99CC,
    0xCCFFCC, 0x33CCCC, 0x66CCCC, 0x99CCCC, 0xFFCCCC, 0x999933, 0x999966, 0x9999CC, 0x9999FF, 0x993399, 0x996699,
    0x99CC99, 0x99FF99, 0x339999, 0x669999, 0xCC9999, 0xFF9999, 0x666633, 0x666699, 0x6666CC, 0x6666FF, 0x663366,
    0x669966, 0x66CC66, 0x66FF66, 0x336666, 0x996666, 0xCC6666, 0xFF6666, 0x333366, 0x333399, 0x3333CC, 0x3333FF,
    0x336633, 0x339933, 0x33CC33, 0x33FF33, 0x663333, 0x993333, 0xCC3333, 0xFF3333, 0x003366, 0x336600, 0x660033,
    0x006633, 0x330066, 0x663300, 0x336699, 0x669933, 0x993366, 0x339966, 0x663399, 0x996633, 0x6699CC, 0x99CC66,
    0xCC6699, 0x66CC99, 0x9966CC, 0xCC9966, 0x99CCFF, 0xCCFF99, 0xFF99CC, 0x99FFCC, 0xCC99FF, 0xFFCC99, 0x111111,
    0x222222, 0x444444, 0x555555, 0xAAAAAA, 0xBBBBBB, 0xDDDDDD, 0xEEEEEE,
};

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// max(floor, floor(area x 312 / 100) + 64), rounded down to a multiple of 16.
int32_t Capacity(int32_t blockWidth, int32_t blockHeight, int32_t least) {
    // Three bytes a pixel plus slack: a 64x64 block needs 12288 bytes and gets 12779 + 64 = 12843,
    // rounded down to 12832. The rounding loses at most 15 of the 64 added, so the result never
    // falls below the pixel bytes.
    const int64_t c = int64_t(blockWidth) * blockHeight * 312 / 100 + 64;
    return std::max<int32_t>(least, static_cast<int32_t>(c & ~int64_t(15)));
}

// Replaces *buffer by a copy of n bytes, growing it when smaller; false when it cannot grow.
bool StoreCopy(uint8_t** buffer, int32_t* length, int32_t* capacity, const uint8_t* from, int32_t n) {
    if (n > *capacity) {
        auto* grown = static_cast<uint8_t*>(CodecMemAlloc(uint32_t(n)));
        if (!grown) return false;
        CodecMemFree(*buffer);
        *buffer = grown;
        *capacity = n;
    }
    std::memcpy(*buffer, from, size_t(n));
    *length = n;
    return true;
}

void FreeBlock(ScreenVideoBlock* b) {
    if (!b) return;
    CodecMemFree(b->pixels);
    CodecMemFree(b->reference);
    CodecMemFree(b->paletteReference);
    CodecMemFree(b);
}

}  // namespace

// Bytes 1 to 4 hold two big-endian pairs of a 4-bit block size and a 12-bit picture size. 0x31
// 0x40 gives blocks of (3 + 1) x 16 = 64 and a width of 0x140 = 320; block sizes thus run from 16
// to 256. A frame type of 0, a zero picture size or a packet of six bytes or fewer is refused.
bool ScreenVideoReadPacketHeader(const uint8_t* packet, int32_t length, ScreenVideoPacketHeader* header) {
    if (!packet || length <= 6 || packet[0] < 16) return false;
    header->frameType = packet[0] >> 4;
    header->codecId = packet[0] & 15;
    header->blockWidth = ((packet[1] >> 4) + 1) * 16;
    header->width = int32_t(Be16(packet + 1) & 0xFFF);
    header->blockHeight = ((packet[3] >> 4) + 1) * 16;
    header->height = int32_t(Be16(packet + 3) & 0xFFF);
    return header->width != 0 && header->height != 0;
}

ScreenVideoDecoder::~ScreenVideoDecoder() {
    FreeBlocks();
    CodecMemFree(work_);
    CodecMemFree(colourTable15_);
    CodecMemFree(palette_);
}

bool ScreenVideoDecoder::Decompress(uint8_t*, uint32_t*, const uint8_t*, uint32_t) { return false; }

// Kept from block to block, so that zlib's state is set up once and then just reset. ready is true
// only while inflateEnd is owed.
struct ScreenVideoZlibDecoder::Inflater {
    z_stream stream{};
    bool ready = false;
};

ScreenVideoZlibDecoder::~ScreenVideoZlibDecoder() {
    if (inflater_ && inflater_->ready) inflateEnd(&inflater_->stream);
    delete inflater_;
}

bool ScreenVideoZlibDecoder::Decompress(uint8_t* dst, uint32_t* dstLength, const uint8_t* src, uint32_t srcLength) {
    if (srcLength == 0) return true;
    if (!inflater_) inflater_ = new (std::nothrow) Inflater();
    if (!inflater_) return false;
    z_stream& z = inflater_->stream;
    if (!inflater_->ready) {
        if (inflateInit(&z) != Z_OK) return false;
        // The check value is summed below, several times faster than zlib sums it (a quarter of
        // the decode when zlib did); inflateReset keeps this setting.
        if (inflateValidate(&z, 0) != Z_OK) {
            inflateEnd(&z);
            return false;
        }
        inflater_->ready = true;
    }
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = srcLength;
    z.next_out = dst;
    z.avail_out = *dstLength;
    // As uncompress: the block is good only when its stream ends inside the space given, and
    // its last four bytes hold the check value of what it made.
    const int r = inflate(&z, Z_FINISH);
    // Read before inflateReset, which sets total_out back to 0.
    const uint32_t produced = uint32_t(z.total_out);
    const uint8_t* end = z.next_in;
    inflateReset(&z);
    *dstLength = produced;
    // Z_STREAM_END means the four check bytes were consumed too, so they lie just before next_in,
    // high byte first.
    if (r != Z_STREAM_END || end - src < 4) return false;
    const uint32_t stored = uint32_t(end[-4]) << 24 | uint32_t(end[-3]) << 16 | uint32_t(end[-2]) << 8 | end[-1];
    return stored == Adler32(1, dst, produced);
}

// Works on a half-built grid too: entries not yet made are null, and FreeBlock skips them. The
// counts return to 0, so loops over the grid then do nothing.
void ScreenVideoDecoder::FreeBlocks() {
    if (blocks_)
        for (int64_t i = 0; i < int64_t(rows_) * columns_; ++i) FreeBlock(blocks_[i]);
    CodecMemFree(blocks_);
    blocks_ = nullptr;
    rows_ = columns_ = 0;
}

int32_t ScreenVideoDecoder::BlockCapacity() const { return Capacity(blockWidth_, blockHeight_, 256); }

bool ScreenVideoDecoder::Configure(int32_t width, int32_t height, int32_t blockWidth, int32_t blockHeight) {
    // The same layout keeps the grid, and with it the pixels and references that later packets
    // build on. A change of any size rebuilds it, and the new blocks start without pixels.
    if (blocks_ && width == imageWidth_ && height == imageHeight_ && blockWidth == blockWidth_ &&
        blockHeight == blockHeight_)
        return true;
    CodecMemFree(work_);
    work_ = nullptr;
    workCapacity_ = Capacity(blockWidth, blockHeight, 1024);
    imageWidth_ = width, imageHeight_ = height;
    blockWidth_ = blockWidth, blockHeight_ = blockHeight;
    return BuildBlockGrid(blockWidth, blockHeight);
}

bool ScreenVideoDecoder::BuildBlockGrid(int32_t blockWidth, int32_t blockHeight) {
    FreeBlocks();
    if (blockWidth <= 0 || blockHeight <= 0 || imageWidth_ <= 0 || imageHeight_ <= 0) return false;
    // Rounded up: a width of 100 with blocks of 32 gives 131 / 32 = 4 columns, the last 100 % 32 =
    // 4 pixels wide.
    const int32_t columns = (imageWidth_ + blockWidth - 1) / blockWidth;
    const int32_t rows = (imageHeight_ + blockHeight - 1) / blockHeight;
    const uint64_t count = uint64_t(rows) * uint64_t(columns);
    if (count == 0 || count > 0x1000000) return false;
    blocks_ = static_cast<ScreenVideoBlock**>(CodecMemAllocFilled(uint32_t(count * sizeof(void*)), 0));
    if (!blocks_) return false;
    // Set before the blocks are made, because FreeBlocks needs the counts to release them if an
    // allocation below fails.
    rows_ = rows, columns_ = columns;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            auto* b = static_cast<ScreenVideoBlock*>(CodecMemAllocFilled(sizeof(ScreenVideoBlock), 0));
            if (!b) {
                FreeBlocks();
                return false;
            }
            b->pixelColumns = c + 1 == columns && imageWidth_ % blockWidth ? imageWidth_ % blockWidth : blockWidth;
            b->pixelRows = r + 1 == rows && imageHeight_ % blockHeight ? imageHeight_ % blockHeight : blockHeight;
            // The block's first byte in a whole picture of three bytes a pixel: in a
            // 320-pixel-wide picture of 64x64 blocks, row 1, column 2 starts at 3 x (128 + 64 x
            // 320) = 61824.
            b->offset = 3 * (c * blockWidth + r * blockHeight * imageWidth_);
            b->stride = imageWidth_ * 3;
            blocks_[int64_t(r) * columns + c] = b;
        }
    return true;
}

ScreenVideoBlock* ScreenVideoDecoder::GetBlock(int32_t row, int32_t column) {
    if (!blocks_ || row < 0 || column < 0 || row >= rows_ || column >= columns_) return nullptr;
    return blocks_[int64_t(row) * columns_ + column];
}

// Makes what is still missing and leaves the rest, so a palette sent by an earlier packet lasts
// and a failed allocation is tried again with the next version 2 packet.
bool ScreenVideoDecoder::EnsureTables() {
    if (!work_) work_ = static_cast<uint8_t*>(CodecMemAllocFilled(uint32_t(workCapacity_), 0));
    if (!colourTable15_) {
        // Entry i is a 15-bit colour widened by shifting each 5-bit part up by 3: 0x7FFF becomes
        // 0xF8F8F8, not full white.
        colourTable15_ = static_cast<uint32_t*>(CodecMemAlloc(kColourTable15Entries * sizeof(uint32_t)));
        if (colourTable15_)
            for (uint32_t i = 0; i < kColourTable15Entries; ++i)
                colourTable15_[i] = (((i >> 10) & 31) << 3) << 16 | (((i >> 5) & 31) << 3) << 8 | ((i & 31) << 3);
    }
    if (!palette_) {
        palette_ = static_cast<uint32_t*>(CodecMemAlloc(sizeof kDefaultPalette));
        if (palette_) std::memcpy(palette_, kDefaultPalette, sizeof kDefaultPalette);
    }
    return work_ && colourTable15_ && palette_;
}

// Returns the bytes used after the header (five bytes for version 1, six for version 2), or -1. A
// failure part way leaves the blocks already decoded with their new pixels.
int32_t ScreenVideoDecoder::DecodePacket(const uint8_t* packet, int32_t length, int32_t codecId) {
    // 1. Version 1: the image after the five header bytes.
    if (codecId != 6) return length < 5 ? -1 : DecodeImage(packet + 5, length - 5, codecId);
    // 2. Version 2: its tables, the flags.
    if (length < 6 || !EnsureTables()) return -1;
    for (int64_t i = 0; i < int64_t(rows_) * columns_; ++i) blocks_[i]->decodedThisPass = 0;
    const uint8_t flags = packet[5];
    int64_t remaining = length - 6;
    const uint8_t* at = packet + 6;
    // 3.-4. The palette: skipped (two bytes) when empty or past the packet; kept as it was when
    // it does not inflate to exactly 128 entries.
    int64_t paletteBytes = 0;
    if (flags & kPacketHasPalette) {
        const uint32_t n = remaining >= 2 ? Be16(at) : 0;
        if (n == 0 || int64_t(n) + 2 > remaining) {
            paletteBytes = 2;
        } else {
            uint32_t produced = uint32_t(workCapacity_);
            if (Decompress(work_, &produced, at + 2, n) && produced == kPaletteBytes)
                for (int32_t i = 0; i < kPaletteEntries; ++i)
                    palette_[i] = uint32_t(work_[3 * i]) << 16 | uint32_t(work_[3 * i + 1]) << 8 | work_[3 * i + 2];
            paletteBytes = int64_t(n) + 2;
        }
        remaining -= paletteBytes;
        // With fewer than two bytes left, the pointer stops at the packet's end and remaining
        // turns negative, which makes the image step below fail.
        at += std::min<int64_t>(paletteBytes, length - 6);
    }
    // 5.-6. The image and a second one.
    const int32_t first = DecodeImage(at, remaining, codecId);
    if (first <= 0) return -1;
    int64_t second = 0;
    if ((flags & kPacketHasSecondImage) && remaining - first > 0) {
        for (int64_t i = 0; i < int64_t(rows_) * columns_; ++i) blocks_[i]->decodedThisPass = 0;
        second = DecodeImage(at + first, remaining - first, codecId);
        if (second < 0) return -1;
    }
    return static_cast<int32_t>(paletteBytes + first + second);
}

// Each block is a big-endian 16-bit size and that many bytes, and size 0 leaves the block as it
// was. For two blocks, 00 00 00 05 and five bytes move at through 2, 4 and 9, and 9 is returned.
int32_t ScreenVideoDecoder::DecodeImage(const uint8_t* data, int64_t length, int32_t codecId) {
    if (rows_ == 0) return 0;
    int64_t at = 0;
    const int32_t capacity = BlockCapacity();
    for (int32_t r = 0; r < rows_; ++r)
        for (int32_t c = 0; c < columns_; ++c) {
            if (at + 2 > length) return -1;
            const uint32_t size = Be16(data + at);
            at += 2;
            if (at + size > length) return -1;
            if (size == 0) continue;
            const uint8_t* body = data + at;
            uint32_t bodySize = size;
            ScreenVideoBlock* b = blocks_[int64_t(r) * columns_ + c];
            if (codecId == 6) {
                b->formatFlags = body[0];
                if (b->formatFlags & kBlockDiffRows) {
                    if (size < 3) return -1;
                    b->diffRowStart = body[1], b->diffRowCount = body[2];
                }
                const uint32_t header = (b->formatFlags & kBlockDiffRows) ? 3 : 1;
                body += header, bodySize -= header;
            }
            if (b && (codecId == 3 || codecId == 6)) {
                // Block pixels are allocated on first use. If that fails, the block is passed over
                // without an error and its bytes are skipped, so the sizes after it are still read
                // at the right place.
                if (b->pixelsCapacity < capacity) {
                    auto* grown = static_cast<uint8_t*>(CodecMemAllocFilled(uint32_t(capacity), 0));
                    if (grown) {
                        if (b->pixels) std::memcpy(grown, b->pixels, size_t(b->pixelsCapacity));
                        CodecMemFree(b->pixels);
                        b->pixels = grown;
                        b->pixelsCapacity = capacity;
                    }
                }
                if (b->pixelsCapacity >= capacity) {
                    if (codecId == 3) {
                        uint32_t produced = uint32_t(capacity);
                        if (!Decompress(b->pixels, &produced, body, bodySize)) return -1;
                        if (produced != 0) b->decodedLength = int32_t(produced);
                    } else if (!DecodeBlockV2(b, body, bodySize)) {
                        return -1;
                    }
                }
            }
            at += size;
        }
    return static_cast<int32_t>(at);
}

bool ScreenVideoDecoder::DecodeBlockV2(ScreenVideoBlock* b, const uint8_t* data, uint32_t length) {
    uint8_t* dst = b->pixels;
    const uint32_t capacity = uint32_t(BlockCapacity());
    const int32_t depth = (b->formatFlags >> 3) & 3;
    uint32_t produced = 0;
    if ((b->formatFlags & kInflatePathFlags) == 0) {
        // A plain decode, which becomes the block's reference.
        if (depth == 0) {
            produced = capacity;
            if (!Decompress(dst, &produced, data, length)) return false;
        } else {
            uint32_t codes = uint32_t(workCapacity_);
            if (!Decompress(work_, &codes, data, length)) return false;
            // The codes are kept besides the pixels, because a later primed block of palette codes
            // takes them as its dictionary.
            StoreCopy(&b->paletteReference, &b->paletteReferenceLength, &b->paletteReferenceCapacity, work_,
                      int32_t(codes));
            produced = depth == kDepthPalette ? ExpandPalette(work_, codes, dst, capacity) : 0;
        }
        // Only a plain decode sets the reference, so later partial blocks build on this picture
        // and not on the partial block before them.
        if (produced > 0) StoreCopy(&b->reference, &b->referenceLength, &b->referenceCapacity, dst, int32_t(produced));
    } else if (!InflatePath(b, data, length, dst, capacity, &produced)) {
        return false;
    }
    if (produced != 0) {
        b->decodedLength = int32_t(produced);
        b->decodedThisPass = 1;
    }
    return true;
}

// Rebuilds a block from its reference and the sent data; without a reference it fails. *produced
// counts any bytes copied from the reference as well as the new ones.
bool ScreenVideoDecoder::InflatePath(ScreenVideoBlock* b, const uint8_t* data, uint32_t length, uint8_t* dst,
                                     uint32_t capacity, uint32_t* produced) {
    if (!b->reference || b->referenceLength <= 0) return false;
    const int32_t depth = (b->formatFlags >> 3) & 3;
    // 1. Raw deflate when the data continues a primed window.
    z_stream z{};
    if (inflateInit2(&z, (b->formatFlags & kBlockPrimed) ? -15 : 15) != Z_OK) return false;
    auto fail = [&z] {
        inflateEnd(&z);
        return false;
    };
    // 2. Priming: a stored block holding the dictionary puts it in the window.
    if (b->formatFlags & kBlockPrimed) {
        const bool codes = depth != 0 && b->paletteReference && b->paletteReferenceLength > 0;
        // The dictionary must be in the form of the sent data: codes for palette codes where they
        // are kept, pixels otherwise.
        const uint8_t* dict = codes ? b->paletteReference : b->reference;
        const uint32_t n = uint32_t(codes ? b->paletteReferenceLength : b->referenceLength);
        if (n == 0) return fail();
        // A stored block header: 0 for not last and stored, then the length and its complement,
        // low byte first. 12288 = 0x3000 gives 00 00 30 FF CF.
        uint8_t stored[5] = {0, uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
        z.next_in = stored, z.avail_in = 5, z.next_out = dst, z.avail_out = capacity;
        if (inflate(&z, Z_NO_FLUSH) < 0) return fail();
        // The dictionary passes through zlib just to fill its window. What lands in dst here is
        // not the result, and the steps below set next_out anew.
        z.next_in = const_cast<uint8_t*>(dict), z.avail_in = n, z.next_out = dst, z.avail_out = capacity;
        if (inflate(&z, Z_SYNC_FLUSH) < 0) return fail();
    }
    // 3. Differential rows: the unsent rows come from the reference.
    const uint32_t refLength = uint32_t(b->referenceLength);
    uint32_t start = 0, count = 0, copied = 0;
    if (b->formatFlags & kBlockDiffRows) {
        // With 64 columns a row is 192 bytes; start 10 and count 5 of 64 rows give s = 1920 and k
        // = 960. The reference then fills bytes 0 to 1919 and 2880 to 12287, so copied is 11328.
        const uint64_t row = uint64_t(b->pixelColumns) * 3;
        const uint64_t s = b->diffRowStart * row, k = b->diffRowCount * row;
        const uint64_t blockBytes = uint64_t(b->pixelRows) * row;
        if (k == 0) {
            copied = std::min(refLength, capacity);
            std::memcpy(dst, b->reference, copied);
        } else {
            // The unsent rows after the sent ones come from the reference too, so it must hold
            // the whole block.
            if (refLength > capacity || blockBytes > refLength || s + k > blockBytes) return fail();
            start = uint32_t(s), count = uint32_t(k);
            std::memcpy(dst, b->reference, start);
            std::memcpy(dst + start + count, b->reference + start + count, size_t(blockBytes - (s + k)));
            copied = uint32_t(blockBytes - k);
        }
    }
    // 4. The room left for the sent bytes.
    const uint32_t room = capacity > copied ? capacity - copied : 0;
    z.next_in = const_cast<uint8_t*>(data), z.avail_in = length;
    if (depth != 0) {
        // 5. Palette codes inflate into the work buffer and expand into the room.
        z.next_out = work_, z.avail_out = uint32_t(workCapacity_);
        inflate(&z, Z_FINISH);
        const uint32_t codes = uint32_t(workCapacity_) - z.avail_out;
        *produced = copied + (depth == kDepthPalette ? ExpandPalette(work_, codes, dst + start, room) : 0);
    } else {
        z.next_out = dst + start, z.avail_out = room;
        const int r = inflate(&z, Z_SYNC_FLUSH);
        const uint32_t inflated = room - z.avail_out;
        // Corrupt data shows as zeros in the rows it was to bring.
        if (r < 0 && r != Z_STREAM_END) std::memset(dst + start, 0, count ? std::min(count, room) : room);
        *produced = copied + inflated;
    }
    // 6. The block stands or falls with the end of the stream.
    return inflateEnd(&z) == Z_OK;
}

// A byte below 0x80 picks one of the 128 palette entries; a higher one gives its low 7 bits and
// the next byte as a 15-bit colour. 0xFC 0x00 is 0x7C00, red 31, and is written as B, G, R = 0, 0,
// 0xF8.
uint32_t ScreenVideoDecoder::ExpandPalette(const uint8_t* codes, uint32_t length, uint8_t* dst,
                                           uint32_t capacity) const {
    // Two-byte codes expand least, to 3 bytes from every 2, so 100 code bytes need at least 150
    // bytes of room. Input that cannot fit makes nothing at all.
    if (capacity < 3 * uint64_t(length) / 2) return 0;
    uint32_t in = 0, out = 0;
    while (in < length && capacity - out >= 3) {
        uint32_t colour = 0;
        if (codes[in] < 0x80) {
            colour = palette_[codes[in]];
            in += 1;
        } else {
            if (in + 1 >= length) break;
            colour = colourTable15_[(uint32_t(codes[in] & 0x7F) << 8) | codes[in + 1]];
            in += 2;
        }
        dst[out] = uint8_t(colour), dst[out + 1] = uint8_t(colour >> 8), dst[out + 2] = uint8_t(colour >> 16);
        out += 3;
    }
    return out;
}

namespace {

typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint8_t Bytes32 __attribute__((vector_size(32)));

// Eight B, G, R triplets (24 bytes; 28 are read) into eight opaque B, G, R, A pixels: each half
// of the vector expands four, with one byte shuffle where the processor has one.
[[gnu::always_inline]] inline void ExpandEight(const uint8_t* in, uint8_t* out) {
    Bytes16 lo, hi;
    std::memcpy(&lo, in, sizeof lo);
    // The second load starts at byte 12, the fifth pixel, so each 16-byte half holds its own four
    // pixels and no byte has to cross between halves.
    std::memcpy(&hi, in + 12, sizeof hi);
    const Bytes32 both = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    Bytes32 opaque;
    std::memset(&opaque, 255, sizeof opaque);
    const Bytes32 p = __builtin_shufflevector(both, opaque, 0, 1, 2, 32, 3, 4, 5, 32, 6, 7, 8, 32, 9, 10, 11, 32, 16,
                                              17, 18, 32, 19, 20, 21, 32, 22, 23, 24, 32, 25, 26, 27, 32);
    std::memcpy(out, &p, sizeof p);
}

}  // namespace

// A row of B, G, R triplets into opaque B, G, R, A pixels. Drawing every block every frame
// took two fifths of a decode a pixel at a time.
KESTREL_WIDE_CLONES void ScreenVideoExpandRow24(const uint8_t* in, int32_t count, uint8_t* out, int64_t readable) {
    // readable runs to the end of the buffer, not of the row, so the last wide step of a row may
    // read into the next one. Close to the buffer's end the plain loop finishes the row.
    int32_t i = 0;
    // Each step reads 28 bytes, 4 past the triplets it expands.
    for (; i + 8 <= count && int64_t(i) * 3 + 28 <= readable; i += 8, in += 24, out += 32) ExpandEight(in, out);
    for (; i < count; ++i, in += 3, out += 4) out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
}

// Block row 0 is the bottom of the picture, and the first pixel row in a block is the block's
// lowest, so rows are taken from the last one back. With heights 64 and 36, block row 1 fills
// output rows 35 up to 0 and block row 0 rows 99 up to 36.
void ScreenVideoDecoder::Draw(uint8_t* firstRow, int64_t stride) const {
    if (!blocks_ || !firstRow) return;
    int64_t rowsAbove = 0;
    for (int32_t r = rows_ - 1; r >= 0; --r) {
        const int64_t y = rowsAbove + blocks_[int64_t(r) * columns_]->pixelRows - 1;
        for (int32_t c = 0; c < columns_; ++c) {
            const ScreenVideoBlock* b = blocks_[int64_t(r) * columns_ + c];
            const int64_t x = int64_t(c) * blockWidth_ * 4;
            for (int32_t j = 0; j < b->pixelRows; ++j) {
                uint8_t* out = firstRow + (y - j) * stride + x;
                if (!b->pixels) {
                    for (int32_t i = 0; i < b->pixelColumns; ++i)
                        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = 0, out[4 * i + 3] = 255;
                    continue;
                }
                // A block's rows follow each other in its buffer.
                const int64_t at = int64_t(j) * b->pixelColumns * 3;
                // The last argument bounds the wide reads: in a 64x64 block the last row starts at
                // 12096 and has 12832 - 12096 = 736 readable bytes.
                ScreenVideoExpandRow24(b->pixels + at, b->pixelColumns, out, b->pixelsCapacity - at);
            }
        }
        rowsAbove = y + 1;
    }
}
