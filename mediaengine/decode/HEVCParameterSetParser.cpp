/*
 * Walks the record's NAL unit arrays to the first sequence parameter set and reads that bit by
 * bit, just far enough to learn the picture size, cropping and level. Later sets are ignored, and
 * a record without one yields false. The size and level are stored only after every check has
 * passed.
 */
#include "mediaengine/decode/HEVCParameterSetParser.h"

#include "mediaengine/decode/BitReader.h"
#include "mediaengine/engine/MediaSample.h"

bool HEVCParameterSetParser::ReadConfiguration(MediaSample* s, bool keep, bool) {
    KeepConfiguration(s, keep);
    if (!s || s->size < 23 || !s->data || s->data[0] != 1) return false;
    const uint8_t* d = s->data;
    uint32_t n = static_cast<uint32_t>(s->size);
    uint32_t pos = 23;
    for (uint32_t a = 0, arrays = d[22]; a < arrays; ++a) {
        if (pos + 3 > n) return false;
        uint32_t nalType = d[pos] & 0x3F;
        uint32_t count = (static_cast<uint32_t>(d[pos + 1]) << 8) | d[pos + 2];
        pos += 3;
        for (uint32_t i = 0; i < count; ++i) {
            if (pos + 2 > n) return false;
            uint32_t len = (static_cast<uint32_t>(d[pos]) << 8) | d[pos + 1];
            pos += 2;
            // Comparing with the bytes left, rather than adding len to pos, cannot wrap, since pos
            // never exceeds n here.
            if (len > n - pos) return false;
            if (nalType == 33) return ParseSPS(d + pos, len);
            pos += len;
        }
    }
    return false;
}

bool HEVCParameterSetParser::ParseSPS(const uint8_t* nal, uint32_t size) {
    if (size < 3 || ((nal[0] >> 1) & 0x3F) != 33) return false;
    NalBitReader r(nal, size, 2);
    r.Bits(4);
    uint32_t maxSubLayersMinus1 = r.Bits(3);
    r.Bits(1);
    // The general profile fields fill 88 bits, directly before the level byte.
    r.Skip(88);
    uint32_t level = r.Bits(8);
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.Bits(1);
        levelPresent[i] = r.Bits(1);
    }
    if (maxSubLayersMinus1 > 0) {
        // When sub-layers exist, their flag pairs are padded to eight: with two sub-layers, six
        // more pairs are skipped here.
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) r.Bits(2);
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) r.Skip(88);
        if (levelPresent[i]) r.Skip(8);
    }
    r.UE();
    uint32_t chroma = r.UE();
    // This flag is present only for 4:4:4; leaving it unread would shift the width and height.
    if (chroma == 3) r.Bits(1);
    uint32_t w = r.UE();
    uint32_t h = r.UE();
    uint32_t crop[4];
    r.OptionalWindow(crop);
    // One check covers all the reads above, so no value is used before it.
    if (r.overrun) return false;
    // Cropping counts in chroma units: for 4:2:0, height 1088 with a bottom crop of 4 gives 1088 -
    // 2 * 4 = 1080.
    uint32_t subW = (chroma == 1 || chroma == 2) ? 2 : 1;
    uint32_t subH = chroma == 1 ? 2 : 1;
    int64_t cw = static_cast<int64_t>(w) - static_cast<int64_t>(subW) * (crop[0] + crop[1]);
    int64_t ch = static_cast<int64_t>(h) - static_cast<int64_t>(subH) * (crop[2] + crop[3]);
    if (cw <= 0 || ch <= 0 || cw > 0x7FFFFFFF || ch > 0x7FFFFFFF) return false;
    width = static_cast<int32_t>(cw);
    height = static_cast<int32_t>(ch);
    profileIdc = 0;
    levelIdc = static_cast<int32_t>(level);
    return true;
}
