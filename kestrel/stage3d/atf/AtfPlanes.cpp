/*
 * Describes how each texture variant is split into planes and puts the LZMA-packed ones back into
 * its blocks. PlanarLayout lists the planes in the order the reader takes them from the file. For
 * a plane that is not an image, MergeLzmaPlane checks the destination, unpacks into a temporary
 * buffer and spreads the bytes over the blocks, so a bad stream leaves the destination untouched.
 * Image planes are just described here; the reader decodes them.
 */
#include "kestrel/stage3d/atf/AtfPlanes.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gc/FixedMalloc.h"

namespace kestrel_stage3d {

namespace {

using corvex::FixedMalloc;

constexpr uint32_t kLzmaPropsSize = 5;

PlaneDescription Records(uint8_t size, uint8_t offset, bool deferred = false)
{
    PlaneDescription s;
    s.kind = PlaneDescription::kRecords;
    s.recordSize = size;
    s.offset = offset;
    s.deferred = deferred;
    return s;
}

PlaneDescription OrByte(uint8_t offset)
{
    PlaneDescription s;
    s.kind = PlaneDescription::kOrRecords;
    s.recordSize = 1;
    s.offset = offset;
    return s;
}

PlaneDescription Kind(PlaneDescription::Kind kind)
{
    PlaneDescription s;
    s.kind = kind;
    s.recordSize = 1;
    return s;
}

PlaneDescription Image(int32_t pixelFormat, int32_t heightFactor)
{
    PlaneDescription s;
    s.kind = PlaneDescription::kImage;
    s.pixelFormat = pixelFormat;
    s.heightFactor = heightFactor;
    return s;
}

// Raw LZMA1 without a container; the dictionary is never allowed above what the plane can
// use, so lying properties cannot make the decoder reserve memory the output never needs.
bool UnpackLzma(const uint8_t* sub, uint32_t length, uint8_t* out, uint64_t outSize)
{
    if (length < kLzmaPropsSize) return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, sub, kLzmaPropsSize) != LZMA_OK) return false;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // A 1000-byte plane whose properties claim a 64 MB dictionary gets the 4096-byte minimum.
    options->dict_size = uint32_t(std::min<uint64_t>(options->dict_size, std::max<uint64_t>(outSize, LZMA_DICT_SIZE_MIN)));
    // An end marker is accepted although the size is given, so streams with and without one both
    // unpack.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, outSize);
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_decoder(&strm, filters);
    // The options came from malloc, as lzma_properties_decode was given no allocator, and the
    // decoder no longer needs them once it is set up.
    free(options);
    if (r != LZMA_OK) return false;
    strm.next_in = sub + kLzmaPropsSize;
    strm.avail_in = length - kLzmaPropsSize;
    strm.next_out = out;
    strm.avail_out = size_t(outSize);
    do {
        r = lzma_code(&strm, LZMA_FINISH);
    } while (r == LZMA_OK && strm.avail_out > 0 && strm.avail_in > 0);
    const bool full = strm.total_out == outSize;
    lzma_end(&strm);
    return full && (r == LZMA_STREAM_END || r == LZMA_OK);
}

}  // namespace

PlaneLayout PlanarLayout(int32_t variant, int32_t formatCode, bool hasAlpha, bool lossy)
{
    (void)formatCode;
    PlaneLayout l;
    auto add = [&l](const PlaneDescription& s) { l.planes[l.count++] = s; };
    switch (variant) {
    case 0:
        // With alpha the 16-byte block keeps its two alpha endpoints in bytes 0 and 1, their
        // indices in 2 to 7 and the colour half from 8 on.
        if (hasAlpha) {
            add(Records(6, 2));
            add(Image(kJxr8Gray, 2));
            add(Records(4, 12));
            add(Image(kJxr16BGR565, 2));
        } else {
            add(Records(4, 4));
            add(Image(kJxr16BGR565, 2));
        }
        break;
    case 1:
        add(Kind(PlaneDescription::kPvrtcFlags));
        add(Records(4, 0));
        add(Image(kJxr16BGR555, 2));
        break;
    case 2:
        // The control byte has to precede the image, because placing a colour tests bit 1 of that
        // byte to choose individual or differential coding.
        add(OrByte(3));
        add(Records(4, 4));
        add(Image(kJxr16BGR555, 2));
        break;
    default:
        if (hasAlpha) {
            add(OrByte(1));
            add(Records(6, 2));
            add(Image(kJxr8Gray, 1));
            add(OrByte(11));
            // The mode waits in the block's last byte while the colour image is placed. The index
            // records overwrite that byte, which is why they are deferred. This is the longest
            // layout, seven planes for an array of eight.
            if (lossy) add(Kind(PlaneDescription::kTwoBit));
            add(Records(4, 12, lossy));
        } else {
            add(OrByte(3));
            if (lossy) add(Kind(PlaneDescription::kTwoBit));
            add(Records(4, 4, lossy));
        }
        add(Image(kJxr24BGR, 2));
        break;
    }
    return l;
}

uint64_t PlaneUnpackedSize(const PlaneDescription& desc, uint64_t blocks)
{
    // Rounded up: 5 blocks take 2 bytes.
    if (desc.kind == PlaneDescription::kTwoBit) return (blocks + 3) / 4;
    return blocks * desc.recordSize;
}

bool MergeLzmaPlane(const PlaneDescription& desc, const uint8_t* sub, uint32_t length, uint64_t blocks, uint32_t blockSize,
                    uint8_t* dest, uint64_t destSize)
{
    // With zero blocks the blocks - 1 below would wrap.
    if (blocks == 0 || desc.kind == PlaneDescription::kImage) return false;
    // The last byte each kind touches in the last block.
    uint64_t lastInBlock = desc.offset + desc.recordSize - 1u;
    if (desc.kind == PlaneDescription::kTwoBit) lastInBlock = blockSize - 1u;
    if (desc.kind == PlaneDescription::kPvrtcFlags) lastInBlock = 7;
    // With 4 blocks of 8 bytes and records in bytes 4 to 7, the last byte written is 3 * 8 + 7 =
    // 31, so dest needs 32.
    if (lastInBlock >= blockSize || (blocks - 1) * blockSize + lastInBlock >= destSize) return false;
    const uint64_t size = PlaneUnpackedSize(desc, blocks);
    auto* plane = static_cast<uint8_t*>(
        FixedMalloc::allocInPartition(size_t(size), FixedMalloc::kZero | FixedMalloc::kCanFail, FixedMalloc::kData));
    if (!plane) return false;
    const bool ok = UnpackLzma(sub, length, plane, size);
    if (ok) {
        for (uint64_t b = 0; b < blocks; ++b) {
            uint8_t* block = dest + b * blockSize;
            switch (desc.kind) {
            case PlaneDescription::kRecords: std::memcpy(block + desc.offset, plane + b * desc.recordSize, desc.recordSize); break;
            case PlaneDescription::kOrRecords: block[desc.offset] |= plane[b]; break;
            case PlaneDescription::kPvrtcFlags:
                // A plane byte of 5 sets bit 0 of byte 4 and the top bit of byte 7, and leaves
                // byte 5 alone.
                block[4] |= plane[b] & 1;
                block[5] |= uint8_t((plane[b] >> 1) & 1) << 7;
                block[7] |= uint8_t((plane[b] >> 2) & 1) << 7;
                break;
            // Block 5 takes bits 2 and 3 of plane byte 1.
            case PlaneDescription::kTwoBit: block[blockSize - 1] = (plane[b / 4] >> (2 * (b % 4))) & 3; break;
            case PlaneDescription::kImage: break;
            }
        }
    }
    FixedMalloc::freeData(plane);
    return ok;
}

}  // namespace kestrel_stage3d
