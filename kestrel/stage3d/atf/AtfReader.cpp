/*
 * Rewrites a texture container as one buffer with a PVR header, holding either one variant's
 * blocks or decoded pixels, as the mode asks. Transcode parses the header, allocates the zeroed
 * output, then walks the faces and their levels, while cursor moves through the source and
 * writeCursor through the output. Sub-blocks have nothing but their lengths to separate them, so
 * even unwanted ones are read to reach the next. JPEG XR images come back through PutJpegXrBlock,
 * which finds its target in the shared jxr field. The source is not copied and must outlive the
 * reader.
 */
#include "kestrel/stage3d/atf/AtfReader.h"

#include <algorithm>
#include <cstring>

#include "gc/FixedMalloc.h"
#include "kestrel/render/bitmap/JpegXrDecoder.h"
#include "kestrel/render/raster/TextureCodecs.h"
#include "kestrel/stage3d/atf/AtfPlanes.h"
#include "kestrel/stage3d/atf/AtfSoftwareDecode.h"

namespace kestrel_stage3d {

namespace {

using corvex::FixedMalloc;

// In file order. The numbers are compared directly with mode in WantedVariant and passed to
// PlanarLayout, so they cannot change alone.
enum Variant : int32_t { kDxt = 0, kPvrtc = 1, kEtc1 = 2, kEtc2 = 3 };

void PutLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

// A negative length becomes 0, which ReadHeader then refuses. The version given here stands until
// an extended header replaces it.
AtfReader::AtfReader(CorePlayer* player_, const uint8_t* data_, int64_t length, bool allowCompressedAlpha_,
                     uint8_t version_)
    : player(player_), cursor(data_), data(data_), dataLength(length < 0 ? 0 : length), version(version_),
      allowCompressedAlpha(allowCompressedAlpha_)
{
}

AtfReader::~AtfReader()
{
    ReleaseOutput();
    if (scratch) FixedMalloc::freeData(scratch);
}

void* AtfReader::operator new(size_t size)
{
    return FixedMalloc::allocInPartition(size, FixedMalloc::kZero, FixedMalloc::kDefault);
}

void AtfReader::operator delete(void* p) { FixedMalloc::freeInPartition(p, FixedMalloc::kDefault); }

// Also ends the life of the pointers GetLevelData handed out.
void AtfReader::ReleaseOutput()
{
    if (output) FixedMalloc::freeData(output);
    output = nullptr;
    writeCursor = nullptr;
}

uint8_t AtfReader::ReadByte()
{
    if (cursor >= data + dataLength) return 0;
    return *cursor++;
}

// Big-endian, three bytes in version 0 and four otherwise: 00 01 02 reads as 258. With too few
// bytes left it returns 0 and leaves the cursor alone, so ReadSubBlock takes a cut-off end for an
// absent sub-block.
uint32_t AtfReader::ReadLength()
{
    const int64_t width = version == 0 ? 3 : 4;
    if ((data + dataLength) - cursor < width) return 0;
    uint32_t v = 0;
    for (int64_t i = 0; i < width; ++i) v = v << 8 | *cursor++;
    return v;
}

bool AtfReader::ReadSubBlock(SubBlock& out)
{
    out = SubBlock();
    const uint32_t length = ReadLength();
    if (length == 0) return true;
    // Compared with what is left rather than added to the cursor first, so a huge length cannot
    // overflow the pointer.
    if (uint64_t(length) > uint64_t((data + dataLength) - cursor)) return false;
    out.bytes = cursor;
    out.length = length;
    cursor += length;
    return true;
}

bool AtfReader::IsBlockFormat() const
{
    const int32_t code = FormatCode();
    return (code >= 2 && code <= 5) || code >= 10;
}

// These codes store finished blocks, one sub-block for each variant; the other block codes split
// them into planes.
bool AtfReader::IsRawBlockFormat() const
{
    const int32_t code = FormatCode();
    return code == 3 || code == 5 || code == 11;
}

bool AtfReader::WantedVariant(int32_t variant) const { return mode <= kModeEtc2 && variant == mode; }

// ETC1 stays at 8 bytes with alpha, since its alpha is a second picture that doubles the block
// count instead.
uint32_t AtfReader::VariantBlockSize(int32_t variant) const
{
    if (variant == kDxt || variant == kEtc2) return hasAlpha ? 16 : 8;
    return 8;
}

// A 4x4 level has 1 DXT block, 4 PVRTC blocks, as those are counted at least 2 each way, and 2
// ETC1 blocks with alpha.
uint64_t AtfReader::VariantBlockCount(int32_t variant, int32_t w, int32_t h) const
{
    const uint64_t bx = std::max(1, w / 4);
    const uint64_t by = std::max(1, h / 4);
    if (variant == kPvrtc) return uint64_t(std::max(2, w / 4)) * uint64_t(std::max(2, h / 4));
    if (variant == kEtc1 && hasAlpha) return bx * by * 2;
    return bx * by;
}

// The allocation, the advance of writeCursor and GetLevelData all rely on this size, so they agree
// only while format and mode are unchanged. A 64x64 level with alpha takes 16 * 16 * 16 = 4096
// bytes as DXT and 16384 decoded.
uint64_t AtfReader::LevelOutputSize(int32_t level) const
{
    const int32_t w = std::max(1, (1 << log2Width) >> level);
    const int32_t h = std::max(1, (1 << log2Height) >> level);
    const int32_t code = FormatCode();
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    if (code == 0 || code == 1) return pixels * 4;
    if (code >= 6 && code <= 9) return pixels * 2;
    const uint64_t bx = std::max(1, w / 4);
    const uint64_t by = std::max(1, h / 4);
    const uint64_t blockBytes = hasAlpha ? 16 : 8;
    switch (mode) {
    case kModeDxt:
    case kModeEtc1: return bx * by * blockBytes;
    case kModePvrtc: {
        const uint64_t px = std::max(2, w / 4);
        const uint64_t py = std::max(2, h / 4);
        // Codes 10 and 11 keep room for an alpha picture below the colour one.
        return px * py * 8 * ((code == 10 || code == 11) ? 2 : 1);
    }
    case kModeEtc2: return bx * by * blockBytes + (lossy ? (bx * by) / 4 : 0);
    default: return pixels * 4;
    }
}

bool AtfReader::ReadHeader()
{
    if (dataLength < 8) return false;
    if (data[0] != 'A' || data[1] != 'T' || data[2] != 'F') return false;
    // A short header has its length in bytes 3 to 5 and its format in byte 6; 255 there marks the
    // extended one, with the version in byte 7 and the length from byte 8.
    const bool extended = data[6] == 255;
    if (extended) {
        version = data[7];
        cursor = data + 8;
    } else {
        cursor = data + 3;
    }
    if (mode == kModeEtc2 && version < 3) return false;
    bodyLength = ReadLength();
    if (dataLength < int64_t(bodyLength) + (extended ? 12 : 6)) return false;
    formatByte = ReadByte();
    const int32_t code = FormatCode();
    if (code > (version >= 3 ? 13 : 11)) return false;
    log2Width = ReadByte();
    log2Height = ReadByte();
    levelCount = ReadByte();
    if (log2Width > 12 || log2Height > 12) return false;
    if (levelCount < 1 || levelCount > kMaxLevels) return false;
    // A full chain is counted by the longer side: 64x16 allows up to 7 levels.
    if (levelCount - 1 > log2Width && levelCount - 1 > log2Height) return false;
    hasAlpha = code == 1 || code == 4 || code == 5 || code == 6 || code == 10 || code == 11 || code == 13;
    lossy = code == 12 || code == 13;
    // Block textures with a side of 2048 or more must bring a second level.
    if (IsBlockFormat() && (log2Width >= 11 || log2Height >= 11) && levelCount < 2) return false;
    if ((code == 4 || code == 5) && !allowCompressedAlpha) return false;
    return true;
}

bool AtfReader::ComputeOutput()
{
    uint64_t faceBytes = 0;
    for (int32_t level = 0; level < levelCount; ++level) faceBytes += LevelOutputSize(level);
    // Each face has its own full chain of levels. The memory is zeroed, so absent levels read as
    // zeros.
    const uint64_t total = kPvrHeaderSize + faceBytes * uint64_t(FaceCount());
    // The sizes are bounded by the header's limits; a heap that cannot give them fails the
    // transcode rather than the process.
    output = static_cast<uint8_t*>(FixedMalloc::allocInPartition(size_t(total), FixedMalloc::kZero | FixedMalloc::kCanFail,
                                                                  FixedMalloc::kData));
    if (!output) return false;
    // Set before WritePvrHeader, which subtracts the header from it to record the data size.
    outputSize = int64_t(total);
    writeCursor = output + kPvrHeaderSize;
    WritePvrHeader();
    return true;
}

// The output of codes 0, 1 and 6 to 9 is the same in every mode, while that of the block codes
// depends on it: they are described by variant, or as 32-bit pixels once decoded.
void AtfReader::WritePvrHeader()
{
    const int32_t code = FormatCode();
    uint32_t type = 0;
    uint32_t bits = 32;
    uint32_t masks[4] = {255, 255, 255, 0};
    if (code == 1) {
        type = 0x12;
        masks[3] = 255;
    } else if (code == 6 || code == 7) {
        type = 0x10 | 0x10000;
        bits = 16;
        masks[0] = masks[1] = masks[2] = masks[3] = 15;
    } else if (code == 8 || code == 9) {
        type = 0x13 | 0x10000;
        bits = 16;
        masks[0] = 31;
        masks[1] = 63;
        masks[2] = 31;
    } else if (code == 0 || mode >= kModeDecodeFirst) {
        type = 0x15;
    } else {
        bits = 4;
        masks[0] = masks[1] = masks[2] = 0xFFFFFFFFu;
        masks[3] = hasAlpha ? 0xFFFFFFFFu : 0;
        switch (mode) {
        case kModeDxt: type = hasAlpha ? 0x24 : 0x20; break;
        case kModePvrtc: type = 0x19 | 0x200 | 0x10000; break;
        case kModeEtc1: type = 0x36 | 0x10000; break;
        default: type = (hasAlpha ? 0x38 : 0x37) | 0x10000; break;
        }
        // Sixteen bytes for 4x4 pixels make 8 bits a pixel; PVRTC keeps its 8-byte blocks and so
        // stays at 4.
        if (hasAlpha && mode != kModePvrtc) bits = 8;
    }
    if (levelCount != 1) type |= 0x100;
    if (IsCube()) type |= 0x1000;
    if (code == 10 || code == 11) type |= 0x20000;
    uint8_t* h = output;
    PutLE32(h + 0, kPvrHeaderSize);
    // Height comes before width; AtfBitmapDecoder reads both back from here.
    PutLE32(h + 4, uint32_t(1) << log2Height);
    PutLE32(h + 8, uint32_t(1) << log2Width);
    PutLE32(h + 12, uint32_t(levelCount - 1));
    PutLE32(h + 16, type);
    PutLE32(h + 20, uint32_t(outputSize - kPvrHeaderSize));
    PutLE32(h + 24, bits);
    PutLE32(h + 28, masks[0]);
    PutLE32(h + 32, masks[1]);
    PutLE32(h + 36, masks[2]);
    PutLE32(h + 40, masks[3]);
    std::memcpy(h + 44, "PVR!", 4);
    PutLE32(h + 48, 1);
}

// May be called again with another mode: a run starts from the first byte and drops the previous
// output. A false can still leave a partly filled output, so the result has to be tested.
bool AtfReader::Transcode(int32_t mode_)
{
    ReleaseOutput();
    std::memset(levelEmpty, 0, sizeof(levelEmpty));
    cursor = data;
    outputSize = 0;
    mode = mode_;
    if (mode < kModeDxt || mode > kModeDecodeEtc1) return false;
    if (!ReadHeader()) return false;
    // The named variants are decoded from the files that hold all three.
    if (mode > kModeDecodeFirst && !(FormatCode() >= 2 && FormatCode() <= 5)) return false;
    if (!ComputeOutput()) return false;
    for (int32_t face = 0; face < FaceCount(); ++face)
        if (!ReadFace()) return false;
    return true;
}

bool AtfReader::ReadFace()
{
    for (int32_t level = 0; level < levelCount; ++level) {
        const int32_t w = std::max(1, (1 << log2Width) >> level);
        const int32_t h = std::max(1, (1 << log2Height) >> level);
        bool empty = true;
        const bool ok = IsBlockFormat() ? ReadBlockLevel(level, w, h, empty) : ReadLevelFormatLevel(w, h, empty);
        if (!ok) return false;
        levelEmpty[level] = empty ? 1 : 0;
        // Advances for an empty level too, because offsets in the output are computed and not
        // stored.
        writeCursor += LevelOutputSize(level);
    }
    return true;
}

bool AtfReader::ReadLevelFormatLevel(int32_t w, int32_t h, bool& empty)
{
    const int32_t code = FormatCode();
    SubBlock sub;
    if (!ReadSubBlock(sub)) return false;
    empty = sub.length == 0;
    if (empty) return true;
    const Destination dest{writeCursor, uint64_t(output + outputSize - writeCursor)};
    // Codes 7 and 9 hold plain 16-bit pixels and must match this size exactly: 32 bytes for a 4x4
    // level.
    if (code == 7 || code == 9) {
        const uint64_t expected = uint64_t(w) * uint64_t(h) * 2;
        if (sub.length != expected || expected > dest.size) return false;
        std::memcpy(dest.base, sub.bytes, sub.length);
        return true;
    }
    // Code 6 is decoded as 32-bit colour, and PlacePixel cuts each channel to 4 bits.
    const int32_t pixelFormat = code == 0 ? kJxr24BGR : code == 8 ? kJxr16BGR565 : kJxr32BGRA;
    jxr.kind = kKindLevel;
    return DecodeJpegXrSubImage(sub, pixelFormat, w, h, dest);
}

bool AtfReader::ReadBlockLevel(int32_t level, int32_t w, int32_t h, bool& empty)
{
    (void)level;
    if (mode >= kModeDecodeFirst) return DecodeBlockLevel(w, h, empty);
    const int32_t variants = HasEtc2() ? 4 : 3;
    const Destination dest{writeCursor, uint64_t(output + outputSize - writeCursor)};
    empty = true;
    for (int32_t variant = 0; variant < variants; ++variant) {
        const bool wanted = WantedVariant(variant);
        bool present = false;
        const bool ok = IsRawBlockFormat() ? ReadRawVariant(variant, w, h, wanted, dest, present)
                                           : ReadPlanarVariant(variant, w, h, wanted, dest, present);
        if (!ok) return false;
        if (wanted && present) empty = false;
    }
    return true;
}

bool AtfReader::DecodeBlockLevel(int32_t w, int32_t h, bool& empty)
{
    // The chosen variant's blocks are gathered in a zeroed work area, then decoded to pixels.
    const int64_t grid = int64_t(std::max(2, w / 4)) * std::max(2, h / 4) * 16;
    const int32_t code = FormatCode();
    // Sixteen bytes a block also cover ETC1 with alpha, which needs two of 8. A 16x8 level takes 4
    // * 2 * 16 = 128 bytes, or 16 * 8 * 8 = 1024 under codes 10 and 11.
    const int64_t size = (code == 10 || code == 11) ? std::max<int64_t>(grid, int64_t(std::max(2, w)) * std::max(2, h) * 8)
                                                     : grid;
    scratch = static_cast<uint8_t*>(
        FixedMalloc::allocInPartition(size_t(size), FixedMalloc::kZero | FixedMalloc::kCanFail, FixedMalloc::kData));
    if (!scratch) return false;
    scratchSize = size;
    const Destination work{scratch, uint64_t(size)};
    const int32_t variants = HasEtc2() ? 4 : 3;
    const int32_t named = mode == kModeDecodeDxt ? kDxt : mode == kModeDecodePvrtc ? kPvrtc : mode == kModeDecodeEtc1 ? kEtc1 : -1;
    int32_t chosen = -1;
    bool ok = true;
    for (int32_t variant = 0; variant < variants && ok; ++variant) {
        // Without a named variant the first one present wins, and the later ones are just read
        // past.
        const bool wanted = named >= 0 ? variant == named : chosen < 0;
        bool present = false;
        ok = IsRawBlockFormat() ? ReadRawVariant(variant, w, h, wanted, work, present)
                                : ReadPlanarVariant(variant, w, h, wanted, work, present);
        if (ok && wanted && present) chosen = variant;
    }
    if (ok && chosen >= 0) DecodeVariantPixels(chosen, w, h);
    FixedMalloc::freeData(scratch);
    scratch = nullptr;
    scratchSize = 0;
    empty = chosen < 0;
    return ok;
}

void AtfReader::DecodeVariantPixels(int32_t variant, int32_t w, int32_t h)
{
    uint8_t* out = writeCursor;
    const uint8_t* end = scratch + scratchSize;
    const uint64_t blocks = VariantBlockCount(variant, w, h);
    const int32_t code = FormatCode();
    switch (variant) {
    case kDxt:
        if (hasAlpha)
            DecodeDxt5Blocks(scratch, out, w, h);
        else
            DecodeDxt1Blocks(scratch, out, w, h);
        break;
    case kPvrtc:
        DecodePvrtcImage(scratch, out, w, h, false, end);
        // The files that keep Y, Co, Cg carry their alpha as a second picture below.
        if (code == 10 || code == 11) DecodePvrtcImage(scratch + blocks * 8, out, w, h, true, end);
        break;
    case kEtc1:
        DecodeEtc1Image(scratch, out, w, h, false);
        // blocks counts both pictures, so half of it is where alpha starts: an 8x8 level has 8
        // blocks and its alpha at byte 32.
        if (hasAlpha) DecodeEtc1Image(scratch + blocks / 2 * 8, out, w, h, true);
        break;
    default:
        DecodeEtc2Image(scratch, out, w, h, hasAlpha);
        break;
    }
    if (code == 10 || code == 11) ConvertFromYCoCg(out, uint64_t(w) * uint64_t(h));
}

bool AtfReader::ReadRawVariant(int32_t variant, int32_t w, int32_t h, bool wanted, const Destination& dest,
                               bool& present)
{
    SubBlock sub;
    if (!ReadSubBlock(sub)) return false;
    present = sub.length != 0;
    // An unwanted sub-block is passed over without a check of its size; reading it has already
    // moved the cursor.
    if (!wanted || !present) return true;
    const uint64_t expected = VariantBlockCount(variant, w, h) * VariantBlockSize(variant);
    if (sub.length != expected || expected > dest.size) return false;
    std::memcpy(dest.base, sub.bytes, sub.length);
    return true;
}

bool AtfReader::ReadPlanarVariant(int32_t variant, int32_t w, int32_t h, bool wanted, const Destination& dest,
                                  bool& present)
{
    const PlaneLayout layout = PlanarLayout(variant, FormatCode(), hasAlpha, lossy);
    const uint64_t blocks = VariantBlockCount(variant, w, h);
    const uint32_t blockSize = VariantBlockSize(variant);
    const int32_t bx = std::max(1, w / 4);
    const int32_t by = std::max(1, h / 4);
    const int32_t px = std::max(2, w / 4);
    const int32_t py = std::max(2, h / 4);
    present = false;
    SubBlock deferred;
    const PlaneDescription* deferredPlane = nullptr;
    for (int32_t i = 0; i < layout.count; ++i) {
        const PlaneDescription& desc = layout.planes[i];
        SubBlock sub;
        if (!ReadSubBlock(sub)) return false;
        // An absent plane adds nothing to the blocks; one plane with data is enough for the
        // variant to count as present.
        if (sub.length == 0) continue;
        present = true;
        if (!wanted) continue;
        if (desc.kind == PlaneDescription::kImage) {
            int32_t iw = variant == kPvrtc ? px : bx;
            int32_t ih = variant == kPvrtc ? py : by;
            // Two colours a block lie in a top and a bottom half, and ETC1's alpha picture doubles
            // the height again: a 16x16 level has a 4x16 image.
            if (desc.heightFactor == 2) ih *= 2;
            if (variant == kEtc1 && hasAlpha) ih *= 2;
            jxr.kind = SubImageKindOf(variant);
            if (!DecodeJpegXrSubImage(sub, desc.pixelFormat, iw, ih, dest)) return false;
            continue;
        }
        // Held back until the loop ends, since it overwrites the mode byte that the colour image
        // still reads.
        if (desc.deferred) {
            deferred = sub;
            deferredPlane = &desc;
            continue;
        }
        if (!MergeLzmaPlane(desc, sub.bytes, sub.length, blocks, blockSize, dest.base, dest.size)) return false;
    }
    if (deferredPlane && !MergeLzmaPlane(*deferredPlane, deferred.bytes, deferred.length, blocks, blockSize, dest.base,
                                        dest.size))
        return false;
    return true;
}

int32_t AtfReader::SubImageKindOf(int32_t variant) const
{
    const int32_t code = FormatCode();
    switch (variant) {
    case kDxt: return hasAlpha ? kKindDxt5 : kKindDxt1;
    // For the opaque kind PlaceBlockColour sets the opacity bits itself; otherwise they come from
    // the flags plane.
    case kPvrtc: return (code == 2 || code == 12) ? kKindPvrtcOpaque : kKindPvrtcAlpha;
    case kEtc1: return kKindEtc1;
    default: return hasAlpha ? kKindEtc2Eac : kKindEtc2;
    }
}

bool AtfReader::DecodeJpegXrSubImage(const SubBlock& sub, int32_t pixelFormat, int32_t width, int32_t height,
                                     const Destination& dest)
{
    if (!sub.bytes || sub.bytes < data || sub.bytes + sub.length > data + dataLength) return false;
    JpegXrSampleImage image(sub.bytes, sub.length);
    // A larger image is refused. A smaller one is accepted and then addressed by its own size.
    if (!image.Open(uint8_t(pixelFormat)) || image.Width() > width || image.Height() > height) return false;
    // The caller has already set jxr.kind; the other fields must be filled before Decode starts
    // calling back.
    jxr.width = image.Width();
    jxr.height = image.Height();
    jxr.channels = image.Channels();
    jxr.base = dest.base;
    jxr.size = dest.size;
    return image.Decode(this, &AtfReader::PutJpegXrBlock);
}

// Faces lie one after another. With 8x8 and 4x4 levels of 32-bit pixels a face takes 256 + 64 =
// 320 bytes, so level 1 of face 1 starts 320 + 256 = 576 bytes past the header. The pointer holds
// until the next Transcode.
uint8_t* AtfReader::GetLevelData(int32_t level, int32_t face) const
{
    if (!output || level < 0 || level > levelCount - 1 || face < 0 || face >= FaceCount()) return nullptr;
    uint64_t faceBytes = 0;
    uint64_t before = 0;
    for (int32_t l = 0; l < levelCount; ++l) {
        if (l < level) before += LevelOutputSize(l);
        faceBytes += LevelOutputSize(l);
    }
    return output + kPvrHeaderSize + uint64_t(face) * faceBytes + before;
}

}  // namespace kestrel_stage3d
