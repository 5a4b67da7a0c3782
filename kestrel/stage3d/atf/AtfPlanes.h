// The planes of a planar compressed-texture variant: which sub-blocks it holds, in file
// order, and the merge of an LZMA-packed plane into the variant's blocks.
#pragma once

#include <cstdint>

namespace kestrel_stage3d {

// The last byte of the standard JPEG XR pixel-format GUIDs the container uses.
enum AtfJxrFormat : int32_t {
    kJxr24BGR = 0x0C,
    kJxr32BGRA = 0x0F,
    kJxr16BGR565 = 0x0A,
    kJxr16BGR555 = 0x09,
    kJxr8Gray = 0x08,
};

struct PlaneDescription {
    enum Kind : uint8_t {
        kRecords,     // n bytes a block, stored at a block offset
        kOrRecords,   // 1 byte a block, combined by OR into one block byte
        kPvrtcFlags,  // 1 byte a block: the PVRTC mode and opacity bits
        kTwoBit,      // 2 bits a block, four blocks a byte; kept in the block's last byte
        kImage,       // a JPEG XR image of the blocks' colours
    };
    Kind kind = kRecords;
    uint8_t recordSize = 0;
    uint8_t offset = 0;
    // Index planes that must land after the colour image (the lossy ETC2 layouts).
    bool deferred = false;
    // Image planes: the last byte of the pixel format's GUID, and whether the image holds
    // two colours a block (a top and a bottom half).
    int32_t pixelFormat = 0;
    int32_t heightFactor = 1;
};

struct PlaneLayout {
    PlaneDescription planes[8];
    int32_t count = 0;
};

// variant: 0 DXT, 1 PVRTC, 2 ETC1, 3 ETC2.
PlaneLayout PlanarLayout(int32_t variant, int32_t formatCode, bool hasAlpha, bool lossy);

// Bytes a plane unpacks to for that many blocks.
uint64_t PlaneUnpackedSize(const PlaneDescription& desc, uint64_t blocks);

// Unpacks the sub-block (5 LZMA property bytes, then the stream) to exactly the plane's
// size and merges it into `blocks` blocks of blockSize bytes at dest. False when the
// stream does not unpack to that size or the merge would leave dest.
bool MergeLzmaPlane(const PlaneDescription& desc, const uint8_t* sub, uint32_t length, uint64_t blocks, uint32_t blockSize,
                    uint8_t* dest, uint64_t destSize);

}  // namespace kestrel_stage3d
