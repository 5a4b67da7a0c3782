/*
 * Finds the picture size, profile and level in an H.264 decoder configuration. ReadConfiguration
 * checks the record's framing and passes its first parameter set to ParseSPS, which reads the bits
 * strictly in order: many codes vary in length, so fields of no interest must still be read to
 * reach the size. ParseSPS writes its results only after the last check, so a failure there leaves
 * the earlier values.
 */
#include "mediaengine/decode/AVCParameterSetParser.h"

#include "mediaengine/decode/BitReader.h"
#include "mediaengine/engine/MediaSample.h"

namespace {

bool HasChromaInfo(uint32_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
        case 134: case 135:
            return true;
        default:
            return false;
    }
}

void SkipScalingList(NalBitReader& r, int size) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < size && !r.overrun; ++j) {
        // A delta that brings next to 0 ends the list's codes, and the remaining entries read
        // nothing: a first delta of -8 gives (8 - 8 + 256) % 256 = 0.
        if (next != 0) next = (last + r.SE() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

}  // namespace

bool AVCParameterSetParser::ReadConfiguration(MediaSample* s, bool keep, bool) {
    KeepConfiguration(s, keep);
    if (!s || s->size < 8 || !s->data || s->data[0] != 1) return false;
    const uint8_t* d = s->data;
    uint32_t numSps = d[5] & 0x1F;
    if (numSps == 0) return false;
    uint32_t len = (static_cast<uint32_t>(d[6]) << 8) | d[7];
    // Eight bytes precede the set, so a length of 20 needs a sample of at least 28.
    if (len == 0 || 8 + len > static_cast<uint32_t>(s->size)) return false;
    return ParseSPS(d + 8, len);
}

bool AVCParameterSetParser::ParseSPS(const uint8_t* nal, uint32_t size) {
    if (size < 4 || (nal[0] & 0x1F) != 7) return false;
    NalBitReader r(nal, size, 1);
    uint32_t profile = r.Bits(8);
    // The scalable profiles' parameter sets describe layers this reader does not follow.
    if (profile == 83 || profile == 86) return false;
    r.Bits(8);
    uint32_t level = r.Bits(8);
    r.UE();
    uint32_t chroma = 1;
    bool separatePlanes = false;
    if (HasChromaInfo(profile)) {
        chroma = r.UE();
        if (chroma == 3) separatePlanes = r.Bits(1);
        r.UE();
        r.UE();
        r.Bits(1);
        if (r.Bits(1)) {
            for (int i = 0; i < (chroma == 3 ? 12 : 8) && !r.overrun; ++i) {
                if (r.Bits(1)) SkipScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    r.UE();
    uint32_t pocType = r.UE();
    if (pocType == 0) {
        r.UE();
    } else if (pocType == 1) {
        r.Bits(1);
        r.SE();
        r.SE();
        uint32_t cycle = r.UE();
        for (uint32_t i = 0; i < cycle && !r.overrun; ++i) r.SE();
    }
    r.UE();
    r.Bits(1);
    uint32_t widthMbs = r.UE() + 1;
    uint32_t heightUnits = r.UE() + 1;
    uint32_t frameMbsOnly = r.Bits(1);
    if (!frameMbsOnly) r.Bits(1);
    r.Bits(1);
    uint32_t crop[4];
    r.OptionalWindow(crop);
    // One test covers the reads above, whose loops also stop at an overrun, so a huge count in a
    // short set cannot keep them running.
    if (r.overrun) return false;
    // Crop offsets count in chroma-sized steps, doubled vertically when frames may hold fields.
    // Progressive 4:2:0 video of 1080 lines is coded as 68 * 16 = 1088, and a bottom offset of 4
    // removes 4 * 2 = 8.
    uint32_t unitX = 1, unitY = 2 - frameMbsOnly;
    if (!separatePlanes && chroma != 0) {
        unitX = chroma == 3 ? 1 : 2;
        unitY *= chroma == 1 ? 2 : 1;
    }
    const int64_t codedW = static_cast<int64_t>(widthMbs) * 16;
    const int64_t codedH = static_cast<int64_t>(2 - frameMbsOnly) * heightUnits * 16;
    // Offsets that would leave nothing of an axis are broken: that axis is left uncropped.
    auto cropped = [](int64_t coded, int64_t unit, uint32_t first, uint32_t second) {
        const int64_t a = unit * first, b = unit * second;
        return a >= coded || b >= coded || a + b >= coded ? coded : coded - a - b;
    };
    int64_t w = cropped(codedW, unitX, crop[0], crop[1]);
    int64_t h = cropped(codedH, unitY, crop[2], crop[3]);
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    profileIdc = static_cast<int32_t>(profile);
    levelIdc = static_cast<int32_t>(level);
    return true;
}
