/*
 * RecordSize works out the length from the units that are set and Write fills exactly that many
 * bytes, so the two must be changed together. Without a VPS the record takes profile and level
 * straight from fixed SPS bytes; with one, ReadHevcSps parses the SPS for the fields the record
 * repeats. The units follow unchanged, each behind a 16-bit length.
 */
#include "mediaengine/decode/ConfigRecordBuilder.h"

#include <cstring>

#include "mediaengine/decode/BitReader.h"

namespace {

// What an hvcC record repeats of an HEVC sequence parameter set.
struct HevcSpsFields {
    uint32_t profileSpace = 0, tier = 0, profileIdc = 0;
    uint32_t compatibility = 0;
    uint32_t progressive = 0, interlaced = 0, nonPacked = 0, frameOnly = 0;
    uint32_t level = 0;
    uint32_t chromaFormat = 1, bitDepthLumaMinus8 = 0, bitDepthChromaMinus8 = 0;
    uint32_t temporalIdNesting = 0;
};

// The fields lie one behind the other, so those the record does not need are still read or skipped
// to reach the next. An SPS that ends early yields zeros for what is missing.
HevcSpsFields ReadHevcSps(const uint8_t* nal, uint32_t size) {
    HevcSpsFields f;
    NalBitReader r(nal, size, 2);
    r.Bits(4);  // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = r.Bits(3);
    f.temporalIdNesting = r.Bits(1);
    f.profileSpace = r.Bits(2);
    f.tier = r.Bits(1);
    f.profileIdc = r.Bits(5);
    f.compatibility = r.Bits(32);
    f.progressive = r.Bits(1);
    f.interlaced = r.Bits(1);
    f.nonPacked = r.Bits(1);
    f.frameOnly = r.Bits(1);
    // The general profile part is 88 bits: 2 + 1 + 5 + 32 + 4 flags + these 44. A sub-layer's
    // profile has the same length, hence the 88 below.
    r.Skip(44);
    f.level = r.Bits(8);
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.Bits(1);
        levelPresent[i] = r.Bits(1);
    }
    if (maxSubLayersMinus1 > 0) {
        // Once there are sub-layers, the flag pairs are padded to eight: with 2 of them, six more
        // pairs follow.
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) r.Bits(2);
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) r.Skip(88);
        if (levelPresent[i]) r.Skip(8);
    }
    r.UE();  // sps_seq_parameter_set_id
    f.chromaFormat = r.UE();
    if (f.chromaFormat == 3) r.Bits(1);
    r.UE();
    r.UE();
    uint32_t window[4];
    r.OptionalWindow(window);
    f.bitDepthLumaMinus8 = r.UE();
    f.bitDepthChromaMinus8 = r.UE();
    return f;
}

uint8_t* PutUnit(uint8_t* p, const uint8_t* bytes, uint16_t length) {
    *p++ = static_cast<uint8_t>(length >> 8);
    *p++ = static_cast<uint8_t>(length);
    memcpy(p, bytes, length);
    return p + length;
}

}  // namespace

int32_t ConfigRecordBuilder::RecordSize() const {
    if (!sps_.present || !pps_.present) return 0;
    // 23 fixed bytes, then for each of the three units 3 bytes of array header and 2 of length: 23
    // + 15 = 38.
    if (vps_.present) return vps_.length + sps_.length + pps_.length + 38;
    // Six leading bytes, the PPS count and two 2-byte lengths: 6 + 1 + 4 = 11.
    return sps_.length + pps_.length + 11;
}

// The size is checked before the first byte goes out, so a short buffer is left untouched and the
// writes below need no checks of their own.
int32_t ConfigRecordBuilder::Write(uint8_t* out, int32_t capacity) const {
    const int32_t size = RecordSize();
    if (size == 0 || capacity < size) return 0;
    uint8_t* p = out;
    if (!vps_.present) {
        *p++ = 1;
        *p++ = sps_.length > 1 ? sps_.bytes[1] : 0;  // profile_idc
        *p++ = 0;
        *p++ = sps_.length > 3 ? sps_.bytes[3] : 0;  // level_idc
        *p++ = 0xFF;                                  // four-byte unit lengths
        *p++ = 0xE1;                                  // one SPS
        p = PutUnit(p, sps_.bytes, sps_.length);
        *p++ = 1;                                     // one PPS
        PutUnit(p, pps_.bytes, pps_.length);
        return size;
    }
    const HevcSpsFields f = ReadHevcSps(sps_.bytes, sps_.length);
    *p++ = 1;
    *p++ = static_cast<uint8_t>(f.profileSpace << 6 | f.tier << 5 | f.profileIdc);
    for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(f.compatibility >> shift);
    *p++ = static_cast<uint8_t>(f.progressive << 7 | f.interlaced << 6 | f.nonPacked << 5 | f.frameOnly << 4);
    // The 44 bits skipped in the SPS are written as zeros: four in the byte above, 40 here.
    for (int i = 0; i < 5; ++i) *p++ = 0;
    *p++ = static_cast<uint8_t>(f.level);
    // min_spatial_segmentation_idc lives in the VUI, which this reader does not reach: 0.
    *p++ = 0xF0;
    *p++ = 0;
    *p++ = 0xFC;  // parallelismType 0
    *p++ = static_cast<uint8_t>(0xFC | (f.chromaFormat & 3));
    *p++ = static_cast<uint8_t>(0xF8 | (f.bitDepthLumaMinus8 & 7));
    *p++ = static_cast<uint8_t>(0xF8 | (f.bitDepthChromaMinus8 & 7));
    *p++ = 0;
    *p++ = 0;  // avgFrameRate
    *p++ = static_cast<uint8_t>(f.temporalIdNesting << 2 | 0x0B);
    *p++ = 3;  // arrays
    const Unit* units[3] = {&vps_, &sps_, &pps_};
    for (int i = 0; i < 3; ++i) {
        *p++ = static_cast<uint8_t>(0xA0 + i);  // completeness, types 32, 33, 34
        *p++ = 0;
        *p++ = 1;
        p = PutUnit(p, units[i]->bytes, units[i]->length);
    }
    return size;
}
