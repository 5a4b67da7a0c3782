/*
 * Turns the packed bits of H.264 parameter sets into plain structs, then answers questions about
 * them. H264ParseSPS and H264ParsePPS step over the bytes before the payload and hand an
 * H264BitReader to H264ReadSPS and H264ReadPPS. Those read strictly in bitstream order, so a value
 * nobody keeps must still be read, or every later field shifts. The display size and hardware
 * checks work on the filled structs alone, and IsKeyFrame stands apart, looking only at frame
 * bytes.
 */
#include "kestrel/media/video/H264ParameterSets.h"

#include <cstring>

namespace {

// Sample aspect ratios as width and height, indexed by the VUI's aspect_ratio_idc; 0, meaning
// unspecified, is treated as square.
constexpr int32_t kAspect[17][2] = {{1, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                    {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                    {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// The list must be decoded to be skipped, because its values decide its length: once next reaches
// 0, no more deltas are in the stream. With last at 8, a delta of -8 ends the reading at once,
// while -10 wraps to 254 and reading goes on.
void SkipScalingList(H264BitReader& r, int32_t size) {
    int32_t last = 8, next = 8;
    for (int32_t j = 0; j < size; ++j) {
        // A damaged delta may be far outside -128 to 127.
        if (next != 0) next = static_cast<int32_t>(((last + int64_t{r.ReadSE()}) % 256 + 256) % 256);
        last = next == 0 ? last : next;
    }
}

void SkipHrd(H264BitReader& r) {
    const uint32_t count = r.ReadUE();
    r.ReadBits(4);
    r.ReadBits(4);
    // The stream stores the number of entries less one, hence <=. The cap of 32 also ends the loop
    // when ReadUE gives 0xFFFFFFFF, which no i could exceed.
    for (uint32_t i = 0; i <= count && i < 32; ++i) {
        r.ReadUE();
        r.ReadUE();
        r.ReadBits(1);
    }
    for (int i = 0; i < 4; ++i) r.ReadBits(5);
}

}  // namespace

// Drops the 03 of a 00 00 03 sequence as soon as the second zero is delivered, so callers see only
// payload bytes. Past the end it returns 0 and position stays put.
uint8_t H264BitReader::ReadByte() {
    if (position >= size) return 0;
    const uint8_t b = data[position++];
    if (b != 0) {
        zeroRun = 0;
    } else if (++zeroRun == 2 && position < size && data[position] == 0x03) {
        ++position;  // emulation prevention
        zeroRun = 0;
    }
    return b;
}

// The low bitsLeft bits of cache are still unread, 7 at most. With 3 left, a request for 5 takes
// those 3, then the top 2 of the next byte, and leaves 6. The result holds at most 32 bits.
uint32_t H264BitReader::ReadBits(int32_t n) {
    if (n <= 0) return 0;
    if (n < bitsLeft) {
        bitsLeft -= n;
        return (cache >> bitsLeft) & ((1u << n) - 1);
    }
    uint64_t value = cache & ((1u << bitsLeft) - 1);
    n -= bitsLeft;
    while (n >= 8) {
        value = (value << 8) | ReadByte();
        n -= 8;
    }
    if (n > 0) {
        cache = ReadByte();
        value = (value << n) | (cache >> (8 - n));
        bitsLeft = 8 - n;
    } else {
        bitsLeft = 0;
    }
    return static_cast<uint32_t>(value);
}

// Exp-Golomb code: 00101 has two leading zeros, then after the 1 the bits 01, giving 1 + 3 = 4.
// Thirty-two zeros, as at the end of the data, give 0xFFFFFFFF, which becomes -1 in the int32_t
// fields.
uint32_t H264BitReader::ReadUE() {
    int32_t zeros = 0;
    while (zeros < 32 && ReadBits(1) == 0) {
        ++zeros;
        if (position >= size && bitsLeft == 0 && zeros >= 32) break;
    }
    if (zeros >= 32) return 0xFFFFFFFFu;
    return ReadBits(zeros) + ((1u << zeros) - 1);
}

// Codes 1, 2, 3, 4 map to 1, -1, 2, -2. For 0xFFFFFFFF, v + 1 wraps to 0, so exhausted data reads
// as 0.
int32_t H264BitReader::ReadSE() {
    const uint32_t v = ReadUE();
    return (v & 1) ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
}

uint8_t H264ColourCode(int32_t matrix) {
    switch (matrix) {
        case 5:
        case 6:
            return 0;
        case 4:
            return 3;
        case 7:
            return 2;
        default:
            return 1;
    }
}

// The reader must already be past the NAL header. False is returned only for profiles 83 and 86;
// data that ends early still gives true, with the remaining fields made from zero bits.
bool H264ReadSPS(H264BitReader& r, H264SequenceParameterSet* sps) {
    std::memset(sps, 0, sizeof *sps);
    sps->profileIdc = static_cast<uint8_t>(r.ReadBits(8));
    // Drops the first three constraint flags and keeps the other five bits, which
    // H264SPSSupportedByHardware wants to be zero.
    sps->constraintLowBits = static_cast<int32_t>(r.ReadBits(8) & 0x1F);
    sps->levelIdc = static_cast<uint8_t>(r.ReadBits(8));
    sps->spsId = static_cast<int32_t>(r.ReadUE());
    // Profiles 66, 77 and 88 don't carry this field and are 4:2:0, so the default has to stand
    // before the branch.
    sps->chromaFormatIdc = 1;
    const uint8_t p = sps->profileIdc;
    if (p != 66 && p != 77 && p != 88) {
        sps->chromaFormatIdc = static_cast<uint8_t>(r.ReadUE());
        if (sps->chromaFormatIdc == 3) r.ReadBits(1);
        sps->bitDepthLumaMinus8 = static_cast<int32_t>(r.ReadUE());
        sps->bitDepthChromaMinus8 = static_cast<int32_t>(r.ReadUE());
        sps->transformBypass = static_cast<uint8_t>(r.ReadBits(1));
        sps->scalingMatrixPresent = static_cast<uint8_t>(r.ReadBits(1));
        if (sps->scalingMatrixPresent)
            for (int i = 0; i < 8; ++i)
                if (r.ReadBits(1)) SkipScalingList(r, i < 6 ? 16 : 64);
    }
    if (p == 83 || p == 86) return false;
    sps->log2MaxFrameNumMinus4 = static_cast<int32_t>(r.ReadUE());
    sps->picOrderCntType = static_cast<int32_t>(r.ReadUE());
    if (sps->picOrderCntType == 0) {
        sps->log2MaxPicOrderCntLsbMinus4 = static_cast<int32_t>(r.ReadUE());
    } else if (sps->picOrderCntType == 1) {
        sps->deltaPicOrderAlwaysZero = static_cast<uint8_t>(r.ReadBits(1));
        sps->offsetForNonRefPic = r.ReadSE();
        sps->offsetForTopToBottomField = r.ReadSE();
        const uint32_t count = r.ReadUE();
        // Clamped to fit both the uint8_t and the 255 entries of offsetForRefFrame.
        sps->numRefFramesInPicOrderCntCycle = static_cast<uint8_t>(count > 255 ? 255 : count);
        for (uint32_t i = 0; i < sps->numRefFramesInPicOrderCntCycle; ++i) sps->offsetForRefFrame[i] = r.ReadSE();
    }
    sps->maxNumRefFrames = static_cast<int32_t>(r.ReadUE());
    r.ReadBits(1);
    sps->picWidthInMbsMinus1 = static_cast<int32_t>(r.ReadUE());
    sps->picHeightInMapUnitsMinus1 = static_cast<int32_t>(r.ReadUE());
    sps->frameMbsOnly = static_cast<uint8_t>(r.ReadBits(1));
    if (!sps->frameMbsOnly) r.ReadBits(1);
    r.ReadBits(1);
    // Sizes beyond any real stream are kept to what an int holds.
    const int64_t w = (int64_t{sps->picWidthInMbsMinus1} + 1) * 16;
    // When field coding is allowed, a map unit covers two macroblock rows: 33 stored gives 34 * 16
    // * 2 = 1088 lines.
    const int64_t h = (int64_t{sps->picHeightInMapUnitsMinus1} + 1) * 16 * (sps->frameMbsOnly ? 1 : 2);
    sps->width = w > 0x7FFF0000 || w < 0 ? 0 : static_cast<int32_t>(w);
    sps->height = h > 0x7FFF0000 || h < 0 ? 0 : static_cast<int32_t>(h);
    if (r.ReadBits(1)) {
        // Each initialiser completes before the next one starts, so the four reads keep the
        // stream's order.
        int64_t left = r.ReadUE(), right = r.ReadUE(), top = r.ReadUE(), bottom = r.ReadUE();
        if (sps->chromaFormatIdc < 3) left *= 2, right *= 2;
        // Offsets are stored in crop units, not pixels. For progressive 4:2:0 the shift is 1, so a
        // bottom offset of 4 takes 8 lines from 1088 and leaves 1080.
        const int shift = (sps->frameMbsOnly ? 0 : 1) + (sps->chromaFormatIdc < 2 ? 1 : 0);
        top <<= shift;
        bottom <<= shift;
        // A pair of offsets that would leave no picture is ignored as a whole. What passes is
        // below the picture size, so the casts below lose nothing.
        if (left + right >= sps->width || left >= sps->width || right >= sps->width) left = right = 0;
        if (top + bottom >= sps->height || top >= sps->height || bottom >= sps->height) top = bottom = 0;
        sps->cropLeft = static_cast<int32_t>(left);
        sps->cropRight = static_cast<int32_t>(right);
        sps->cropTop = static_cast<int32_t>(top);
        sps->cropBottom = static_cast<int32_t>(bottom);
    }
    // Values for a stream without VUI data, or whose VUI omits them: square samples and BT.709.
    sps->sarWidth = sps->sarHeight = 1;
    sps->colourPrimaries = sps->transferCharacteristics = sps->matrixCoefficients = 1;
    sps->colourCode = 1;
    if (r.ReadBits(1)) {
        if (r.ReadBits(1)) {
            const uint32_t idc = r.ReadBits(8);
            // 255 means the ratio is written out in the stream; the unlisted codes 17 to 254 keep
            // 1:1.
            if (idc == 255) {
                sps->sarWidth = static_cast<int32_t>(r.ReadBits(16));
                sps->sarHeight = static_cast<int32_t>(r.ReadBits(16));
            } else if (idc <= 16) {
                sps->sarWidth = kAspect[idc][0];
                sps->sarHeight = kAspect[idc][1];
            }
        }
        if (r.ReadBits(1)) r.ReadBits(1);
        if (r.ReadBits(1)) {
            r.ReadBits(3);
            sps->videoFullRange = static_cast<uint8_t>(r.ReadBits(1));
            if (r.ReadBits(1)) {
                sps->colourPrimaries = static_cast<int32_t>(r.ReadBits(8));
                sps->transferCharacteristics = static_cast<int32_t>(r.ReadBits(8));
                sps->matrixCoefficients = static_cast<int32_t>(r.ReadBits(8));
                sps->colourCode = H264ColourCode(sps->matrixCoefficients);
            }
        }
        if (r.ReadBits(1)) {
            r.ReadUE();
            r.ReadUE();
        }
        sps->timingInfoPresent = static_cast<uint8_t>(r.ReadBits(1));
        if (sps->timingInfoPresent) {
            sps->numUnitsInTick = r.ReadBits(32);
            sps->timeScale = r.ReadBits(32);
            r.ReadBits(1);
        }
        const bool nal = r.ReadBits(1);
        if (nal) SkipHrd(r);
        const bool vcl = r.ReadBits(1);
        if (vcl) SkipHrd(r);
        // This flag is present only if at least one HRD block was, so both presence flags are kept
        // until here.
        if (nal || vcl) r.ReadBits(1);
        r.ReadBits(1);
        if (r.ReadBits(1)) {
            r.ReadBits(1);
            for (int i = 0; i < 6; ++i) r.ReadUE();
        }
    }
    return true;
}

bool H264ParseSPS(const uint8_t* bytes, int32_t length, H264SequenceParameterSet* sps) {
    // OR with 8 lets NAL types 7 and 15 through and no others, as both become 15.
    if (!bytes || length < 9 || bytes[0] != 1 || ((bytes[8] & 0x1F) | 8) != 15) return false;
    H264BitReader r(bytes + 9, length - 9);
    return H264ReadSPS(r, sps);
}

void H264ReadPPS(H264BitReader& r, H264PictureParameterSet* pps) {
    std::memset(pps, 0, sizeof *pps);
    pps->ppsId = static_cast<int32_t>(r.ReadUE());
    pps->spsId = static_cast<int32_t>(r.ReadUE());
    pps->entropyCodingMode = pps->entropyCodingModeAgain = static_cast<uint8_t>(r.ReadBits(1));
    pps->bottomFieldPicOrderPresent = static_cast<uint8_t>(r.ReadBits(1));
    pps->numSliceGroupsMinus1 = static_cast<int32_t>(r.ReadUE());
    pps->sliceGroupCount = static_cast<uint8_t>(pps->numSliceGroupsMinus1 + 1);
    // As unsigned, a count of -1 from exhausted data becomes huge and fails the range test below.
    const uint32_t groups = static_cast<uint32_t>(pps->numSliceGroupsMinus1);
    if (groups > 0 && groups < 8) {
        const uint32_t type = r.ReadUE();
        if (type == 0) {
            for (uint32_t i = 0; i <= groups; ++i) r.ReadUE();
        } else if (type == 2) {
            // Two corners per group except the last, unlike type 0, which has a run length for
            // every group.
            for (uint32_t i = 0; i < groups; ++i) {
                r.ReadUE();
                r.ReadUE();
            }
        } else if (type >= 3 && type <= 5) {
            r.ReadBits(1);
            r.ReadUE();
        } else if (type == 6) {
            const uint32_t count = r.ReadUE();
            // Enough bits to name any group: 1 for two groups, 2 for three or four, 3 for five to
            // eight.
            const int32_t bits = 1 + (groups > 1) + (groups > 3);
            for (uint32_t i = 0; i <= count && i < 0x100000; ++i) r.ReadBits(bits);
        }
    }
    r.ReadUE();
    r.ReadUE();
    // The flag comes before the bi-prediction code; the two reads must not swap.
    const uint32_t weighted = r.ReadBits(1);
    const uint32_t biPrediction = r.ReadBits(2);
    // Folds both modes into one flag: a bi-prediction code of 1, 2 or 3 sets it even if the
    // weighted flag is 0.
    pps->weightedPrediction = static_cast<uint8_t>(weighted | (biPrediction != 0));
    r.ReadSE();
    r.ReadSE();
    r.ReadSE();
    r.ReadBits(1);
    r.ReadBits(1);
    pps->redundantPicCntPresent = static_cast<uint8_t>(r.ReadBits(1));
}

// The result is always true. Below two bytes the reader is empty and nalUnit is never read; the
// ids and numSliceGroupsMinus1 then come out as -1, which H264PPSSupportedByHardware refuses.
bool H264ParsePPS(const uint8_t* nalUnit, int32_t length, H264PictureParameterSet* pps) {
    H264BitReader r(length > 1 ? nalUnit + 1 : nalUnit, length > 1 ? length - 1 : 0);
    H264ReadPPS(r, pps);
    return true;
}

void H264SPSDisplaySize(const H264SequenceParameterSet& sps, int32_t* width, int32_t* height) {
    int64_t w = sps.width;
    int64_t h = (int64_t{sps.picHeightInMapUnitsMinus1} + 1) * 16 << (1 - (sps.frameMbsOnly ? 1 : 0));
    if (int64_t{sps.cropLeft} + sps.cropRight < w) w -= sps.cropLeft + sps.cropRight;
    if (int64_t{sps.cropTop} + sps.cropBottom < h) h -= sps.cropTop + sps.cropBottom;
    // Only the width is scaled for the sample shape, so 1440x1080 with 4:3 samples gives
    // 1920x1080. A zero sarHeight, possible in a written-out ratio, skips the division.
    if (sps.sarHeight != 0) w = w * sps.sarWidth / sps.sarHeight;
    *width = static_cast<int32_t>(w > 0x7FFFFFFF ? 0x7FFFFFFF : w);
    *height = static_cast<int32_t>(h > 0x7FFFFFFF ? 0x7FFFFFFF : h);
}

// The limits on stored sizes mean 12 to 257 macroblocks across (192 to 4112 pixels) and 10 to 257
// down (160 to 4112). As frameMbsOnly must be 1, a map unit here is one macroblock row. Matrix
// code 2, unspecified, is accepted.
bool H264SPSSupportedByHardware(const H264SequenceParameterSet& s) {
    const bool profile = s.profileIdc == 66 || s.profileIdc == 77 || s.profileIdc == 100;
    const bool matrix = s.matrixCoefficients == 1 || s.matrixCoefficients == 2 || s.matrixCoefficients == 5 ||
                        s.matrixCoefficients == 6;
    return profile && s.constraintLowBits == 0 && s.chromaFormatIdc == 1 && s.bitDepthLumaMinus8 == 0 &&
           s.bitDepthChromaMinus8 == 0 && !s.transformBypass && !s.scalingMatrixPresent && s.maxNumRefFrames <= 16 &&
           s.picWidthInMbsMinus1 >= 11 && s.picWidthInMbsMinus1 <= 256 && s.picHeightInMapUnitsMinus1 >= 9 &&
           s.picHeightInMapUnitsMinus1 <= 256 && s.frameMbsOnly == 1 && matrix;
}

bool H264PPSSupportedByHardware(const H264PictureParameterSet& pps) { return pps.numSliceGroupsMinus1 == 0; }

// For codecs 2 and 4, a frame too short to be judged is not a key frame. Other codecs return true
// without touching data.
bool IsKeyFrame(uint32_t codec, const uint8_t* data, int32_t length) {
    if (codec == 4) return length >= 1 && !(data[0] & 0x80);
    if (codec == 2) {
        if (length < 5) return false;
        const int s = data[3] >> 5;
        const int k = s == 0 ? 3 : s == 1 ? 5 : 1;
        if (k + 1 >= length) return false;
        return data[k] == 0 && (data[k + 1] >> 5) == 0;
    }
    return true;
}
