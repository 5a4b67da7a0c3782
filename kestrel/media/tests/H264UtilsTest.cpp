// H.264 parameter sets read from written bits (sizes, crops, aspect, colour, the hardware
// limits) and the AVC-to-Annex B conversion of configuration records and samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/media/MediaLog.h"
#include "kestrel/media/video/H264ParameterSetDump.h"
#include "kestrel/media/video/H264Utils.h"
#include "kestrel/media/video/VideoCodec.h"

namespace h264utilstest {
namespace {

using namespace KestrelVideo;

// Builds a NAL unit bit by bit, most significant bit first, which is the order the parameter set
// readers expect. The bytes go out exactly as written: no emulation prevention bytes are inserted,
// so a payload that happened to contain 0 0 3 would lose its 3 in the reader.
class BitWriter {
public:
    // Takes the low n bits of value, highest first. With n = 0 it writes nothing, which UE relies
    // on for the value 0.
    void Bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
    }
    // Unsigned Exp-Golomb: v + 1 in binary, preceded by as many zeros as it has bits after its
    // leading one. For v = 4, x is 5 (101) and n is 2, so the bits are 00101; v = 0 gives a single
    // 1. The value 0xFFFFFFFF cannot be coded, because v + 1 wraps to 0.
    void UE(uint32_t v) {
        const uint32_t x = v + 1;
        int n = 0;
        while ((x >> n) > 1) ++n;
        Bits(0, n);
        Bits(x, n + 1);
    }
    // Closes the unit with the stop bit and zeros up to a whole byte, then returns a copy. The
    // trailing bits go into the writer's own buffer, so call it once, after the last field.
    std::vector<uint8_t> Finish() {
        Bit(1);  // stop bit
        while (bits_ % 8) Bit(0);
        return bytes_;
    }

private:
    // Opens a fresh zero byte at each multiple of eight, so only the ones have to be set. Bit
    // number 10, for example, lands in the second byte under the mask 0x80 >> 2 = 0x20.
    void Bit(uint32_t b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
        ++bits_;
    }
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// The fields of an SPS that the tests vary. Untouched, it describes a progressive 4:2:0 High
// profile stream at level_idc 40 with no crop and no VUI, so a test changes only what it is about.
struct SpsRecipe {
    uint8_t profile = 100;
    uint8_t constraints = 0, level = 40;
    // Sizes are in macroblocks of 16 pixels, less one: (119 + 1) * 16 = 1920 and (67 + 1) * 16 =
    // 1088. With frameMbsOnly false, a height map unit covers twice the lines.
    uint32_t widthMbsMinus1 = 119, heightMapUnitsMinus1 = 67;
    bool frameMbsOnly = true;
    // In crop units, not pixels. The size of a unit depends on the chroma format and on
    // frameMbsOnly; for 4:2:0 frames it is 2 x 2 pixels.
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    uint32_t chroma = 1;  // chroma_format_idc, written for the profiles that carry it
    bool pocType1 = false;
    std::vector<int32_t> refOffsets;  // of picture order count type 1
    bool scaling = false;
    int aspectIdc = -1;  // -1: no VUI aspect
    // Written only when aspectIdc is 255, the code for an explicit ratio.
    uint32_t sarW = 0, sarH = 0;
    int matrix = -1;  // -1: no colour description
    bool fullRange = false;
};

// Signed Exp-Golomb, as the reader maps it back.
void WriteSE(BitWriter& w, int32_t v) {
    // Positive values take the odd codes and the rest the even ones: 2 becomes 3, -3 becomes 6 and
    // 0 stays 0. That is why a signed field holding 0 can also be written with UE(0).
    w.UE(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v));
}

// The SPS NAL unit (header 0x67 first).
std::vector<uint8_t> WriteSps(const SpsRecipe& r) {
    // The fields follow the order of the SPS syntax, and nothing in the bits marks where one ends.
    // A field added, dropped or moved here shifts everything the reader takes after it.
    BitWriter w;
    w.Bits(0x67, 8);
    w.Bits(r.profile, 8);
    w.Bits(r.constraints, 8);
    w.Bits(r.level, 8);
    w.UE(0);
    // Baseline (66), Main (77) and Extended (88) go straight on to the frame number field. Other
    // profile numbers, the made-up ones in the tests included, get the chroma, bit depth and
    // scaling fields.
    if (r.profile != 66 && r.profile != 77 && r.profile != 88) {
        w.UE(r.chroma);
        // separate_colour_plane_flag exists in the syntax only for 4:4:4.
        if (r.chroma == 3) w.Bits(0, 1);
        // Luma and chroma bit depth, both minus 8, then the lossless bypass flag: 8-bit video
        // without bypass.
        w.UE(0);
        w.UE(0);
        w.Bits(0, 1);
        w.Bits(r.scaling ? 1 : 0, 1);
        // The matrix is announced but its eight lists are flagged as not present, so the flag
        // alone is what differs. Eight is the count for formats other than 4:4:4, which would need
        // twelve.
        if (r.scaling)
            for (int i = 0; i < 8; ++i) w.Bits(0, 1);
    }
    w.UE(0);  // log2_max_frame_num_minus4
    if (r.pocType1) {
        w.UE(1);
        w.Bits(1, 1);    // delta_pic_order_always_zero
        WriteSE(w, -3);  // offset_for_non_ref_pic
        WriteSE(w, 2);   // offset_for_top_to_bottom_field
        w.UE(static_cast<uint32_t>(r.refOffsets.size()));
        for (int32_t o : r.refOffsets) WriteSE(w, o);
    } else {
        w.UE(0);  // pic_order_cnt_type
        // log2_max_pic_order_cnt_lsb_minus4, which follows only for picture order count type 0.
        w.UE(2);
    }
    w.UE(4);  // max_num_ref_frames
    w.Bits(0, 1);
    w.UE(r.widthMbsMinus1);
    w.UE(r.heightMapUnitsMinus1);
    w.Bits(r.frameMbsOnly, 1);
    // mb_adaptive_frame_field_flag is present only when field pictures are allowed.
    if (!r.frameMbsOnly) w.Bits(0, 1);
    // direct_8x8_inference_flag. The standard requires it to be 1 when frameMbsOnly is false, and
    // the dump test expects to read it back as true.
    w.Bits(1, 1);
    // The crop flag follows from the values, so a recipe without a crop codes no offsets at all,
    // rather than four zeros.
    const bool crop = r.cropLeft || r.cropRight || r.cropTop || r.cropBottom;
    w.Bits(crop, 1);
    if (crop) {
        w.UE(r.cropLeft);
        w.UE(r.cropRight);
        w.UE(r.cropTop);
        w.UE(r.cropBottom);
    }
    // Either an aspect or a colour description brings in the VUI; the half that was not asked for
    // is then flagged as absent.
    const bool vui = r.aspectIdc >= 0 || r.matrix >= 0;
    w.Bits(vui, 1);
    if (vui) {
        w.Bits(r.aspectIdc >= 0, 1);
        if (r.aspectIdc >= 0) {
            w.Bits(static_cast<uint32_t>(r.aspectIdc), 8);
            if (r.aspectIdc == 255) {
                w.Bits(r.sarW, 16);
                w.Bits(r.sarH, 16);
            }
        }
        w.Bits(0, 1);  // overscan
        w.Bits(r.matrix >= 0, 1);
        if (r.matrix >= 0) {
            // video_format 5 (unspecified), the range flag, and the flag that a colour description
            // follows. Primaries and transfer stay at 1, so the matrix code is the only part of
            // the description a recipe changes.
            w.Bits(5, 3);
            w.Bits(r.fullRange, 1);
            w.Bits(1, 1);
            w.Bits(1, 8);
            w.Bits(1, 8);
            w.Bits(static_cast<uint32_t>(r.matrix), 8);
        }
        w.Bits(0, 1);  // chroma location
        w.Bits(0, 1);  // timing
        // Both HRD flags and pic_struct_present_flag. With both HRD flags at 0 the syntax has no
        // low_delay_hrd_flag between them and pic_struct_present_flag, so none is written.
        w.Bits(0, 1);
        w.Bits(0, 1);
        w.Bits(0, 1);
        w.Bits(0, 1);  // bitstream restriction
    }
    return w.Finish();
}

// A PPS with id 0 that refers to SPS 0 and uses CABAC. It stops after
// redundant_pic_cnt_present_flag, which is a legal end, so the High profile additions are absent.
std::vector<uint8_t> WritePps(uint32_t sliceGroupsMinus1 = 0) {
    BitWriter w;
    w.Bits(0x68, 8);
    w.UE(0);
    w.UE(0);
    w.Bits(1, 1);
    w.Bits(0, 1);
    w.UE(sliceGroupsMinus1);
    if (sliceGroupsMinus1) {
        // Map type 0 codes a run length for each group, hence the inclusive bound:
        // sliceGroupsMinus1 = 1 writes two runs, both with run_length_minus1 = 3.
        w.UE(0);
        for (uint32_t i = 0; i <= sliceGroupsMinus1; ++i) w.UE(3);
    }
    w.UE(0);
    w.UE(0);
    w.Bits(0, 1);
    w.Bits(0, 2);
    // pic_init_qp, pic_init_qs and the chroma QP offset are signed fields; UE does for them
    // because 0 has the same code either way.
    w.UE(0);
    w.UE(0);
    w.UE(0);
    w.Bits(1, 1);
    w.Bits(0, 1);
    w.Bits(0, 1);
    return w.Finish();
}

// The bit reader starts at the profile, so the NAL header byte is skipped. A failed read marks the
// test as failed but still returns the partly filled set, and the caller's own checks run on.
H264SequenceParameterSet ReadSps(const std::vector<uint8_t>& nal) {
    H264SequenceParameterSet sps{};
    H264BitReader reader(nal.data() + 1, static_cast<int32_t>(nal.size() - 1));
    EXPECT_TRUE(H264ReadSPS(reader, &sps));
    return sps;
}

// The 3 after two zeros is dropped, so five bytes give only four values. The fifth read finds
// nothing left and yields 0 instead of running on into memory.
TEST(H264ParameterSetsTest, EmulationPreventionBytesAreSkipped) {
    const uint8_t bytes[] = {0, 0, 3, 1, 0xAB};
    H264BitReader r(bytes, 5);
    EXPECT_EQ(r.ReadBits(8), 0u);
    EXPECT_EQ(r.ReadBits(8), 0u);
    EXPECT_EQ(r.ReadBits(8), 1u);
    EXPECT_EQ(r.ReadBits(8), 0xABu);
    EXPECT_EQ(r.ReadBits(8), 0u);  // past the end
}

TEST(H264ParameterSetsTest, ACroppedHighProfileStreamShows1080Lines) {
    SpsRecipe recipe;
    // Four crop units of two lines each take 8 lines off the 1088 coded ones, leaving 1080. width
    // and height stay the coded size; only H264SPSDisplaySize applies the crop.
    recipe.cropBottom = 4;
    const H264SequenceParameterSet sps = ReadSps(WriteSps(recipe));
    EXPECT_EQ(sps.width, 1920);
    EXPECT_EQ(sps.height, 1088);
    EXPECT_EQ(sps.cropBottom, 8);
    int32_t w = 0, h = 0;
    H264SPSDisplaySize(sps, &w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_TRUE(H264SPSSupportedByHardware(sps));
}

TEST(H264ParameterSetsTest, AspectRatiosAndColourCodes) {
    // Aspect and matrix are independent in the stream, so one table covers both. A wantColour of 1
    // goes with matrix 1 and with no description at all, 0 with both 5 and 6, 2 with 7 and 3 with
    // 4. An aspect code past the table, such as 17, reads as square pixels.
    struct Case {
        int aspect;
        uint32_t sarW, sarH;
        int matrix;
        int32_t wantSarW, wantSarH;
        uint8_t wantColour;
    };
    const Case cases[] = {
        {14, 0, 0, 6, 4, 3, 0}, {255, 4, 3, 7, 4, 3, 2}, {17, 0, 0, 4, 1, 1, 3},
        {1, 0, 0, -1, 1, 1, 1}, {2, 0, 0, 1, 12, 11, 1}, {-1, 0, 0, 5, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SpsRecipe recipe;
        recipe.aspectIdc = c.aspect;
        recipe.sarW = c.sarW;
        recipe.sarH = c.sarH;
        recipe.matrix = c.matrix;
        const H264SequenceParameterSet sps = ReadSps(WriteSps(recipe));
        EXPECT_EQ(sps.sarWidth, c.wantSarW) << c.aspect;
        EXPECT_EQ(sps.sarHeight, c.wantSarH) << c.aspect;
        EXPECT_EQ(sps.colourCode, c.wantColour) << c.matrix;
    }
    SpsRecipe custom;
    // The 4:3 pixel ratio widens the picture and leaves its height alone: 720 * 4 / 3 = 960.
    custom.widthMbsMinus1 = 44;        // 720
    custom.heightMapUnitsMinus1 = 29;  // 480
    custom.aspectIdc = 255;
    custom.sarW = 4;
    custom.sarH = 3;
    int32_t w = 0, h = 0;
    H264SPSDisplaySize(ReadSps(WriteSps(custom)), &w, &h);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 480);
}

// ReadSps hands over a zeroed structure, so a chroma format of 1 has to come from the reader
// itself. The correct width shows that the reader also took no bits for the fields this profile
// leaves out.
TEST(H264ParameterSetsTest, BaselineStreamsHave8BitFourTwoZeroWithoutReadingIt) {
    SpsRecipe recipe;
    recipe.profile = 66;
    const H264SequenceParameterSet sps = ReadSps(WriteSps(recipe));
    EXPECT_EQ(sps.chromaFormatIdc, 1);
    EXPECT_EQ(sps.bitDepthLumaMinus8, 0);
    EXPECT_EQ(sps.width, 1920);
}

TEST(H264ParameterSetsTest, HardwareLimits) {
    struct Case {
        const char* name;
        SpsRecipe recipe;
        bool supported;
    };
    // Apart from the two small sizes, each recipe differs from an accepted stream in one respect,
    // so a refusal can be put down to that respect.
    SpsRecipe small, narrow, high10, scaling, interlaced;
    small.widthMbsMinus1 = 10;  // 176 pixels
    small.heightMapUnitsMinus1 = 8;
    narrow.widthMbsMinus1 = 11;  // 192 pixels
    narrow.heightMapUnitsMinus1 = 9;
    // The bit depths are still written as 8, so it is the profile number that gets this stream
    // refused.
    high10.profile = 110;
    scaling.scaling = true;
    interlaced.frameMbsOnly = false;
    // 34 map units of 32 lines make the same 1088 lines as the default, which leaves the field
    // coding as the only difference.
    interlaced.heightMapUnitsMinus1 = 33;
    const Case cases[] = {{"176x144", small, false},
                          {"192 wide", narrow, true},
                          {"High 10", high10, false},
                          {"scaling matrix", scaling, false},
                          {"field pictures", interlaced, false}};
    for (const Case& c : cases)
        EXPECT_EQ(H264SPSSupportedByHardware(ReadSps(WriteSps(c.recipe))), c.supported) << c.name;
    H264PictureParameterSet pps{};
    // The same pps is parsed into twice, so the second parse has to replace what the first one
    // left. WritePps(1) codes two slice groups, one more than the hardware check accepts.
    const std::vector<uint8_t> one = WritePps(), two = WritePps(1);
    ASSERT_TRUE(H264ParsePPS(one.data(), static_cast<int32_t>(one.size()), &pps));
    EXPECT_TRUE(H264PPSSupportedByHardware(pps));
    EXPECT_EQ(pps.entropyCodingMode, 1);
    ASSERT_TRUE(H264ParsePPS(two.data(), static_cast<int32_t>(two.size()), &pps));
    EXPECT_EQ(pps.sliceGroupCount, 2);
    EXPECT_FALSE(H264PPSSupportedByHardware(pps));
}

TEST(H264ParameterSetsTest, ARecordMustStartWithVersionOneAndAnSps) {
    const std::vector<uint8_t> sps = WriteSps(SpsRecipe{});
    // The configuration record: version, profile, compatibility, level, the length size byte, a
    // count byte for one SPS, and its 16-bit length. The SPS therefore begins at index 8, and its
    // size has to fit in the low length byte.
    std::vector<uint8_t> record = {1, 100, 0, 40, 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    H264SequenceParameterSet parsed{};
    EXPECT_TRUE(H264ParseSPS(record.data(), static_cast<int32_t>(record.size()), &parsed));
    EXPECT_EQ(parsed.width, 1920);
    record[0] = 2;
    EXPECT_FALSE(H264ParseSPS(record.data(), static_cast<int32_t>(record.size()), &parsed));
    // The version is put back first, so the second refusal can only come from the NAL header at
    // index 8, which now says PPS.
    record[0] = 1;
    record[8] = 0x68;
    EXPECT_FALSE(H264ParseSPS(record.data(), static_cast<int32_t>(record.size()), &parsed));
}

// A 192 x 160 High-profile picture (twice the lines for field pictures) with the chroma format
// and crop given.
SpsRecipe Small(uint32_t chroma, bool frameMbsOnly, uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    SpsRecipe r;
    r.widthMbsMinus1 = 11;
    r.heightMapUnitsMinus1 = 9;
    r.chroma = chroma;
    r.frameMbsOnly = frameMbsOnly;
    r.cropLeft = left;
    r.cropRight = right;
    r.cropTop = top;
    r.cropBottom = bottom;
    return r;
}

// The reader turns crop units into pixels. For 4:2:0 a unit is 2 pixels wide and 2 lines high, or
// 4 lines with fields; for 4:2:2 with fields it is 2 by 2, and for 4:4:4 frames 1 by 1. Each axis
// is judged by itself: sides of 48 and 48 units are 96 + 96 = 192 pixels, the full width, so both
// become 0 while the top and bottom crops of 2 lines stay.
TEST(H264ParameterSetsTest, CropsFollowChromaAndFieldsAndCropsThatCoverThePictureAreDropped) {
    struct Case {
        const char* name;
        uint32_t chroma;
        bool frameMbsOnly;
        uint32_t left, right, top, bottom;
        // Pixels and lines, where the fields above are in crop units.
        int32_t wantLeft, wantRight, wantTop, wantBottom;
        int32_t wantHeight;
    };
    // 192 x 160 coded (x 2 in height for field pictures).
    const Case cases[] = {
        {"4:2:0 frames", 1, true, 1, 2, 3, 4, 2, 4, 6, 8, 160},
        {"4:2:0 fields", 1, false, 1, 1, 1, 1, 2, 2, 4, 4, 320},
        {"4:2:2 fields", 2, false, 1, 1, 1, 1, 2, 2, 2, 2, 320},
        {"4:4:4 frames", 3, true, 1, 2, 3, 4, 1, 2, 3, 4, 160},
        {"sides as wide as the picture", 1, true, 48, 48, 1, 1, 0, 0, 2, 2, 160},
        {"one side as wide as the picture", 1, true, 96, 0, 0, 0, 0, 0, 0, 0, 160},
        {"top and bottom covering it", 1, true, 1, 0, 40, 40, 2, 0, 0, 0, 160},
        {"bottom alone past it", 1, true, 0, 0, 0, 200, 0, 0, 0, 0, 160},
    };
    for (const Case& c : cases) {
        const H264SequenceParameterSet sps =
            ReadSps(WriteSps(Small(c.chroma, c.frameMbsOnly, c.left, c.right, c.top, c.bottom)));
        EXPECT_EQ(sps.chromaFormatIdc, c.chroma) << c.name;
        EXPECT_EQ(sps.width, 192) << c.name;
        EXPECT_EQ(sps.height, c.wantHeight) << c.name;
        EXPECT_EQ(sps.cropLeft, c.wantLeft) << c.name;
        EXPECT_EQ(sps.cropRight, c.wantRight) << c.name;
        EXPECT_EQ(sps.cropTop, c.wantTop) << c.name;
        EXPECT_EQ(sps.cropBottom, c.wantBottom) << c.name;
    }
    // Field pictures show twice the map units' lines, less the crop.
    int32_t w = 0, h = 0;
    // Two bottom units of four lines each give the 8 lines taken off.
    H264SPSDisplaySize(ReadSps(WriteSps(Small(1, false, 0, 0, 0, 2))), &w, &h);
    EXPECT_EQ(w, 192);
    EXPECT_EQ(h, 320 - 8);
}

// The type 1 fields vary in number and lie before the size. Reading one offset too few or too many
// would spoil maxNumRefFrames, width and height, which is why those are checked as well.
TEST(H264ParameterSetsTest, PictureOrderCountType1OffsetsAreKeptAndTheSizeFollowsThem) {
    SpsRecipe r = Small(1, true, 0, 0, 0, 0);
    r.pocType1 = true;
    r.refOffsets = {1, -1, 5};
    const H264SequenceParameterSet sps = ReadSps(WriteSps(r));
    EXPECT_EQ(sps.picOrderCntType, 1);
    EXPECT_EQ(sps.deltaPicOrderAlwaysZero, 1);
    EXPECT_EQ(sps.offsetForNonRefPic, -3);
    EXPECT_EQ(sps.offsetForTopToBottomField, 2);
    ASSERT_EQ(sps.numRefFramesInPicOrderCntCycle, 3);
    EXPECT_EQ(sps.offsetForRefFrame[0], 1);
    EXPECT_EQ(sps.offsetForRefFrame[1], -1);
    EXPECT_EQ(sps.offsetForRefFrame[2], 5);
    EXPECT_EQ(sps.maxNumRefFrames, 4);
    EXPECT_EQ(sps.width, 192);
    EXPECT_EQ(sps.height, 160);
}

// Each map type stores a different amount of data in the middle of the PPS. The checks on fields
// behind the map fail if the reader takes the wrong number of bits for it. Type 1 has no data, so
// it matches none of the branches below.
TEST(H264ParameterSetsTest, EverySliceGroupMapIsReadPastToTheFieldsAfterIt) {
    struct Case {
        const char* name;
        uint32_t groupsMinus1;
        uint32_t mapType;
    };
    const Case cases[] = {
        {"run lengths", 2, 0}, {"dispersed", 1, 1}, {"foreground boxes", 3, 2}, {"box out", 1, 3},
        {"raster scan", 1, 4}, {"wipe", 1, 5},      {"explicit, 2 bits", 3, 6}, {"explicit, 3 bits", 5, 6},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.Bits(0x68, 8);
        w.UE(3);  // pps id
        w.UE(1);  // sps id
        w.Bits(0, 1);
        w.Bits(1, 1);  // bottom_field_pic_order_in_frame_present
        w.UE(c.groupsMinus1);
        w.UE(c.mapType);
        if (c.mapType == 0) {
            for (uint32_t i = 0; i <= c.groupsMinus1; ++i) w.UE(7);
        } else if (c.mapType == 2) {
            // One box, top left then bottom right, for each group but the last, which is the
            // background; hence the strict bound, unlike the run lengths above.
            for (uint32_t i = 0; i < c.groupsMinus1; ++i) {
                w.UE(1);
                w.UE(30);
            }
        } else if (c.mapType >= 3 && c.mapType <= 5) {
            // slice_group_change_direction_flag and slice_group_change_rate_minus1, shared by the
            // three evolving map types.
            w.Bits(1, 1);
            w.UE(9);
        } else if (c.mapType == 6) {
            // The width of a group id is the number of bits needed to count the groups:
            // groupsMinus1 = 3 gives 1 + 1 + 0 = 2 bits, and 5 gives 1 + 1 + 1 = 3.
            const int bits = 1 + (c.groupsMinus1 > 1) + (c.groupsMinus1 > 3);
            // The number of map units less one, so exactly five ids have to follow.
            w.UE(4);
            for (uint32_t i = 0; i < 5; ++i) w.Bits(i % (c.groupsMinus1 + 1), bits);
        }
        w.UE(0);
        w.UE(0);
        w.Bits(0, 1);  // weighted_pred_flag
        w.Bits(2, 2);  // weighted_bipred_idc
        // Initial QP, initial QS and chroma QP offset. Nonzero signed values of different code
        // lengths make a slip in the reader show up in the flags after them.
        WriteSE(w, -4);
        WriteSE(w, 0);
        WriteSE(w, 3);
        w.Bits(1, 1);
        w.Bits(0, 1);
        w.Bits(1, 1);  // redundant_pic_cnt_present
        const std::vector<uint8_t> nal = w.Finish();
        H264PictureParameterSet pps{};
        ASSERT_TRUE(H264ParsePPS(nal.data(), static_cast<int32_t>(nal.size()), &pps)) << c.name;
        EXPECT_EQ(pps.ppsId, 3) << c.name;
        EXPECT_EQ(pps.spsId, 1) << c.name;
        EXPECT_EQ(pps.bottomFieldPicOrderPresent, 1) << c.name;
        EXPECT_EQ(pps.numSliceGroupsMinus1, static_cast<int32_t>(c.groupsMinus1)) << c.name;
        EXPECT_EQ(pps.sliceGroupCount, c.groupsMinus1 + 1) << c.name;
        // weighted_pred_flag was written as 0, so the nonzero weighted_bipred_idc is enough to set
        // this.
        EXPECT_EQ(pps.weightedPrediction, 1) << c.name;
        EXPECT_EQ(pps.redundantPicCntPresent, 1) << c.name;
        EXPECT_FALSE(H264PPSSupportedByHardware(pps)) << c.name;
    }
}

// The log writers below are built from lambdas that capture nothing, so their lines have to land
// in variables at namespace scope. They outlive a test, and whoever reads them clears them first.
std::vector<std::string> gInfoLines;
std::vector<std::string> gDebugLines;
// Accepts all levels and puts the level before the text, so a test can check both at once.
const MediaLogWriter kDebugLog = {
    [](int32_t) { return true; },
    [](int32_t level, const char* text) { gDebugLines.push_back(std::to_string(level) + " " + text); }, nullptr};

// Lets through levels up to 1 and keeps the text alone, in the form Field searches.
const MediaLogWriter kInfoLog = {[](int32_t level) { return level <= 1; },
                                 [](int32_t, const char* text) { gInfoLines.emplace_back(text); }, nullptr};

// The dump's lines of a parameter set pair; a field's value is what follows its padded name.
std::vector<std::string> Dump(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
    gInfoLines.clear();
    // The writer is installed only around the call and taken out again afterwards, so logging by
    // later tests does not end up in gInfoLines. An empty pps is passed as a null pointer, which
    // is how a caller says it has none.
    InstallMediaLog(MediaLogCategory::kH264Info, &kInfoLog);
    LogH264ParameterSets(sps.data(), static_cast<int32_t>(sps.size()), pps.empty() ? nullptr : pps.data(),
                         static_cast<int32_t>(pps.size()));
    InstallMediaLog(MediaLogCategory::kH264Info, nullptr);
    return gInfoLines;
}

// Finds the first line where only padding spaces stand between the name and the ": ". A longer
// name with the same beginning therefore does not match: after "sar_width" a further letter would
// come before the colon. The text "(none)" lets a test expect that a field was not printed.
std::string Field(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& l : lines)
        if (l.compare(0, name.size(), name) == 0 && l.find_first_not_of(' ', name.size()) == l.find(": "))
            return l.substr(l.find(": ") + 2);
    return "(none)";
}

TEST(H264ParameterSetDumpTest, FieldsAreNamedAsTheStandardNamesTheirValues) {
    struct Case {
        const char* what;
        SpsRecipe recipe;
        const char* field;
        const char* value;
    };
    SpsRecipe b1, high1b, unknown, interlaced, specific, table14, custom, zeroHeight, ycgco, reserved;
    // 0x10 is constraint_set3_flag. With level_idc 11 it means level 1b in Baseline, while the
    // same two bytes under High, in high1b, remain level 1.1.
    b1.profile = 66, b1.constraints = 0x10, b1.level = 11;
    high1b.constraints = 0x10, high1b.level = 11;
    unknown.profile = 99;
    // The 68 default map units count double here: 68 * 16 * 2 = 2176 lines.
    interlaced.frameMbsOnly = false;
    specific.aspectIdc = 13;
    // The dump names the ratio codes up to 13 and calls 14 invalid, although the reader tested
    // above resolves 14 to 4:3. The two have separate expectations.
    table14.aspectIdc = 14;
    custom.aspectIdc = 255, custom.sarW = 4, custom.sarH = 3, custom.widthMbsMinus1 = 44,
    custom.heightMapUnitsMinus1 = 29;
    // sarH stays 0, so no ratio can be formed; the dump has to say so and leave out the display
    // size.
    zeroHeight.aspectIdc = 255, zeroHeight.sarW = 4;
    ycgco.matrix = 8;
    reserved.matrix = 9;
    SpsRecipe levels[3];
    // level_idc is ten times the level: 30 prints as 3 without a fraction, 31 as 3.1 and 9 as 0.9.
    levels[0].level = 30, levels[1].level = 31, levels[2].level = 9;
    const Case cases[] = {
        {"level 1b of Baseline", b1, "level_idc", "11 (1.b)"},
        {"constraint_set3 alone", b1, "constraint_set0123_flag", "0001 +High"},
        {"level 1.1 of High", high1b, "level_idc", "11 (1.1)"},
        {"a whole level", levels[0], "level_idc", "30 (3)"},
        {"a level and a tenth", levels[1], "level_idc", "31 (3.1)"},
        {"below level 1", levels[2], "level_idc", "9 (0.9)"},
        {"an unknown profile", unknown, "profile_idc", "99 (Invalid/Unknown)"},
        {"a high profile", SpsRecipe{}, "profile_idc", "100 (High)"},
        {"fields", interlaced, "Frame dimension", "1920x2176 Interlaced"},
        {"frames", SpsRecipe{}, "Frame dimension", "1920x1088 Progressive"},
        {"table E-1 row 13", specific, "aspect_ratio_idc", "13 (Specific 160:99)"},
        {"rows past 13", table14, "aspect_ratio_idc", "14 (Invalid)"},
        {"rows past 13 give no ratio", table14, "Pixel aspect ratio", "(none)"},
        {"a custom ratio", custom, "aspect_ratio_idc", "255 (Custom)"},
        {"a custom ratio's width", custom, "sar_width", "4"},
        {"a custom ratio stretches", custom, "Display dimension", "960x480"},
        {"a ratio over zero", zeroHeight, "Pixel aspect ratio", "invalid (4:0)"},
        {"a ratio over zero shows no size", zeroHeight, "Display dimension", "(none)"},
        {"YCgCo", ycgco, "matrix_coefficients", "8 (YCgCo)"},
        {"past the table", reserved, "matrix_coefficients", "9 (Reserved/invalid)"},
        {"the primaries", ycgco, "colour_primaries", "1 (ITU-R rec BT.709-5)"},
        {"booleans", SpsRecipe{}, "direct_8x8_inference_flag", "true"},
        {"no VUI", SpsRecipe{}, "vui_parameters_present_flag", "false"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = Dump(WriteSps(c.recipe), WritePps());
        EXPECT_EQ(Field(lines, c.field), c.value) << c.what;
    }
}

// A scaling list whose first delta is the largest an SPS can code: both readers go on past it.
TEST(H264ParameterSetDumpTest, AHugeScalingDeltaIsReadPast) {
    BitWriter w;
    w.Bits(0x67, 8);
    w.Bits(100, 8);
    w.Bits(0, 8);
    w.Bits(40, 8);
    w.UE(0);
    w.UE(1);  // 4:2:0
    w.UE(0);
    w.UE(0);
    w.Bits(0, 1);
    w.Bits(1, 1);       // scaling matrix
    w.Bits(1, 1);       // list 0 present
    // The largest positive signed code: 2 * (2^31 - 1) - 1 = 0xFFFFFFFD, written as 31 zeros and
    // 32 more bits. A scaling list starts from 8, so adding this delta goes beyond a signed 32-bit
    // integer; modulo 256 the scale comes to 7.
    w.UE(0xFFFFFFFDu);  // delta 2^31 - 1
    w.UE(2);            // delta -1
    // Only zero bits follow the two deltas up to the stop bit, so both readers have to come to an
    // end on data that holds no further sensible codes.
    for (int i = 0; i < 40; ++i) w.Bits(0, 8);
    const std::vector<uint8_t> sps = w.Finish();
    H264SequenceParameterSet parsed{};
    // The reader takes the unit without its header byte, while Dump below is given the whole unit.
    H264BitReader reader(sps.data() + 1, static_cast<int32_t>(sps.size() - 1));
    EXPECT_TRUE(H264ReadSPS(reader, &parsed));
    const std::vector<std::string> lines = Dump(sps, WritePps());
    EXPECT_EQ(Field(lines, "seq_scaling_list_present_flag[0]"), "true");
    EXPECT_EQ(Field(lines, "seq_scaling_list_present_flag[1]"), "false");
}

TEST(H264ParameterSetDumpTest, ThePictureParameterSetFollowsOrIsSaidToBeMissing) {
    const std::vector<std::string> lines = Dump(WriteSps(SpsRecipe{}), WritePps(2));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "************ H264 SPS dump:");
    const auto pps = std::find(lines.begin(), lines.end(), "************* H264 PPS dump:");
    ASSERT_NE(pps, lines.end());
    // The search is limited to the lines from the PPS heading on, so a field of the SPS cannot
    // satisfy these checks.
    const std::vector<std::string> ppsLines(pps, lines.end());
    EXPECT_EQ(Field(ppsLines, "entropy_coding_mode_flag"), "1 (CABAC)");
    EXPECT_EQ(Field(ppsLines, "num_slice_groups_minus1"), "2");
    EXPECT_EQ(Field(ppsLines, "slice_group_map_type"), "0");
    EXPECT_EQ(Field(ppsLines, "run_length_minus1[2]"), "3");
    EXPECT_EQ(Field(ppsLines, "deblocking_filter_control_present_flag"), "true");
    // The set ends before the High profile's fields.
    EXPECT_EQ(Field(ppsLines, "transform_8x8_mode_flag"), "(none)");

    const std::vector<std::string> alone = Dump(WriteSps(SpsRecipe{}), {});
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(alone.back(), "************* H264 PPS unexpectedly NULL");
}

// The first argument is the codec number, and the rule differs with it. For 4 the top bit of the
// first byte decides, clear meaning a key frame, and an empty frame is not one. For 3 the answer
// is yes whatever the data, even with length 0.
TEST(EmbeddedVideoTest, KeyFramesByCodec) {
    const uint8_t vp6Key[] = {0x00, 1}, vp6Inter[] = {0x80, 1};
    EXPECT_TRUE(IsKeyFrame(4, vp6Key, 2));
    EXPECT_FALSE(IsKeyFrame(4, vp6Inter, 2));
    EXPECT_FALSE(IsKeyFrame(4, vp6Key, 0));
    // Sorenson: the picture type sits after a size field whose length the top bits of byte 3 give.
    const uint8_t sparkKey[] = {0, 0, 0x84, 0x00, 0x00, 0x10};  // s = 0: bytes 3 and 4
    // Differs from sparkKey in one bit of byte 4, so that bit alone turns the answer.
    const uint8_t sparkInter[] = {0, 0, 0x84, 0x00, 0x20, 0x10};
    const uint8_t sparkWide[] = {0, 0, 0x84, 0x20, 0x7F, 0x00, 0x00};  // s = 1: bytes 5 and 6
    EXPECT_TRUE(IsKeyFrame(2, sparkKey, 6));
    EXPECT_FALSE(IsKeyFrame(2, sparkInter, 6));
    EXPECT_TRUE(IsKeyFrame(2, sparkWide, 7));
    // Cut to four bytes, the same key frame no longer includes byte 4, and the answer is no.
    EXPECT_FALSE(IsKeyFrame(2, sparkKey, 4));
    // A frame that ends before its picture type is not read past its end.
    const uint8_t sparkShort[] = {0, 0, 0x84, 0x20, 0x7F, 0x00};
    EXPECT_FALSE(IsKeyFrame(2, sparkShort, 6));
    EXPECT_TRUE(IsKeyFrame(3, sparkInter, 0));
}

// --- H264Utils ---

class BytesPayload : public Payload {
public:
    // data points into the object's own vector, so bytes may be edited in place but not resized
    // afterwards. The parameter is moved into the member first, and data and length are taken from
    // the member. The header counts as part of length.
    BytesPayload(std::vector<uint8_t> b, uint32_t t, uint8_t header) : bytes(std::move(b)) {
        type = kVideo;
        time = t;
        data = bytes.data();
        length = static_cast<uint32_t>(bytes.size());
        headerLength = header;
    }
    std::vector<uint8_t> bytes;
};

// One call to the sink, with its bytes copied because the sink gets only a pointer and a length.
// time is 0 for parameter sets, which arrive without one.
struct Recorded {
    std::string kind;  // "ps", "pps", "slice"
    std::vector<uint8_t> bytes;
    int32_t time;
    bool first;
};

class RecordingSink : public H264NalSink {
public:
    bool OnParameterSet(const uint8_t* d, int32_t n, bool, bool first, bool isPPS) override {
        out.push_back({isPPS ? "pps" : "ps", std::vector<uint8_t>(d, d + n), 0, first});
        return true;
    }
    bool OnSliceData(int32_t time, const uint8_t* d, int32_t n, bool first) override {
        // Refuses a single OnSliceData call, counted from 0, and records nothing for it. While
        // refuseAt is negative the calls are not counted, and parameter sets do not count either.
        // Start codes arrive through this call too, so they use up numbers.
        if (refuseAt >= 0 && calls++ == refuseAt) return false;
        out.push_back({"slice", std::vector<uint8_t>(d, d + n), time, first});
        return true;
    }
    std::vector<Recorded> out;
    int refuseAt = -1;
    int calls = 0;
};

// An FLV configuration tag: five header bytes, then the record, whose version is at index 5,
// profile at 6 and level at 8. The low bits of 0xFF announce 4-byte unit lengths, which Sample has
// to match. Both sets must be shorter than 256 bytes, since only the low length byte is filled in.
std::vector<uint8_t> ConfigTag(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps, uint8_t level = 40,
                               uint8_t version = 1) {
    std::vector<uint8_t> t = {
        0x17, 0, 0, 0, 0, version, 100, 0, level, 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())};
    t.insert(t.end(), sps.begin(), sps.end());
    // An empty pps gives a record with a PPS count of 0 and nothing after it.
    if (pps.empty()) {
        t.push_back(0);
        return t;
    }
    t.insert(t.end(), {1, 0, static_cast<uint8_t>(pps.size())});
    t.insert(t.end(), pps.begin(), pps.end());
    return t;
}

TEST(H264UtilsTest, ARecordGivesItsParameterSetsBehindStartCodes) {
    RecordingSink sink;
    H264Utils u;
    u.Init();
    u.SetSink(&sink);
    SpsRecipe recipe;
    recipe.profile = 66;
    std::vector<uint8_t> sps = WriteSps(recipe);
    // Index 3 is level_idc, behind the NAL header, profile and constraints. The SPS handed to the
    // sink is expected to carry the record's level, 30, in that place.
    sps[3] = 10;  // the SPS says level 1.0, the record 3.0
    auto* config = new BytesPayload(ConfigTag(sps, WritePps(), 30), 0, 5);
    config->bytes[6] = 66;
    ASSERT_TRUE(u.ParseConfig(config, true, false));
    EXPECT_TRUE(u.configured);
    // Start code, SPS, start code, PPS: a start code is a call of its own, and only the opening
    // one is marked as first.
    ASSERT_EQ(sink.out.size(), 4u);
    EXPECT_EQ(sink.out[0].bytes, std::vector<uint8_t>(kH264StartCode, kH264StartCode + 4));
    EXPECT_TRUE(sink.out[0].first);
    EXPECT_EQ(sink.out[1].bytes[3], 30);
    EXPECT_EQ(sink.out[3].kind, "pps");
    EXPECT_TRUE(u.SameConfig(config));
    config->Release();
    u.ReleaseConfig();
}

// A record the hardware cannot take fails the hardware check, and the error says which
// parameter set it was, in the "H264" category.
std::vector<std::pair<int32_t, std::string>> gHardwareErrors;
// Reports its levels as disabled and drops ordinary lines, so the only thing recorded is the error
// with its code.
const MediaLogWriter kTestErrorLog{[](int32_t) { return false; }, [](int32_t, const char*) {},
                                   [](int32_t code, const char* text) { gHardwareErrors.emplace_back(code, text); }};

TEST(H264UtilsTest, TheHardwareCheckNamesTheParameterSetItRefuses) {
    SpsRecipe small;
    small.widthMbsMinus1 = 10;  // 176 x 144: below the hardware's smallest picture
    small.heightMapUnitsMinus1 = 8;
    const struct {
        const char* name;
        std::vector<uint8_t> sps, pps;
        // A null error also stands for a parse that should succeed.
        const char* error;
    } cases[] = {{"both taken", WriteSps(SpsRecipe{}), WritePps(), nullptr},
                 {"small picture", WriteSps(small), WritePps(), "FilterSPSForHW failed. Fallback to software"},
                 {"slice groups", WriteSps(SpsRecipe{}), WritePps(1), "FilterPPSForHW failed. Fallback to software"}};
    InstallMediaLog(MediaLogCategory::kH264, &kTestErrorLog);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gHardwareErrors.clear();
        RecordingSink sink;
        H264Utils u;
        u.Init();
        u.SetSink(&sink);
        auto* config = new BytesPayload(ConfigTag(c.sps, c.pps), 0, 5);
        EXPECT_EQ(u.ParseConfig(config, false, true), c.error == nullptr);
        config->Release();
        if (c.error) {
            // One error and no more: the check that refuses a parameter set is the only one to
            // report.
            ASSERT_EQ(gHardwareErrors.size(), 1u);
            EXPECT_EQ(gHardwareErrors[0], std::make_pair(-1, std::string(c.error)));
        } else {
            EXPECT_TRUE(gHardwareErrors.empty());
        }
    }
    InstallMediaLog(MediaLogCategory::kH264, nullptr);
}

// The return value does not tell whether a configuration was taken: a version 2 record gives true,
// yet emits nothing and leaves configured false. The sink may also have received something before
// a failure. Without a usable PPS, the start code and SPS (2 calls) have already gone out.
TEST(H264UtilsTest, RecordsThatSayLittleOrTooMuch) {
    const std::vector<uint8_t> sps = WriteSps(SpsRecipe{});
    struct Case {
        const char* name;
        std::vector<uint8_t> tag;
        bool result;
        size_t emitted;
    };
    std::vector<uint8_t> unknownProfile = ConfigTag(sps, WritePps());
    unknownProfile[6] = 101;
    std::vector<uint8_t> cut = ConfigTag(sps, WritePps());
    // The PPS length in the record stays as it was, so it now claims two bytes more than there
    // are.
    cut.resize(cut.size() - 2);
    const Case cases[] = {
        {"version 2", ConfigTag(sps, WritePps(), 40, 2), true, 0},
        {"no PPS", ConfigTag(sps, {}), false, 2},
        {"unknown profile", unknownProfile, false, 0},
        {"PPS runs past the end", cut, false, 2},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        H264Utils u;
        u.Init();
        u.SetSink(&sink);
        auto* p = new BytesPayload(c.tag, 0, 5);
        EXPECT_EQ(u.ParseConfig(p, false, false), c.result) << c.name;
        EXPECT_EQ(sink.out.size(), c.emitted) << c.name;
        EXPECT_FALSE(u.configured) << c.name;
        p->Release();
    }
}

class H264SampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        utils.Init();
        utils.SetSink(&sink);
        config = new BytesPayload(ConfigTag(WriteSps(SpsRecipe{}), WritePps()), 0, 5);
        ASSERT_TRUE(utils.ParseConfig(config, true, false));
        // Drops the start codes and parameter sets of the configuration, so the tests count only
        // what their samples send.
        sink.out.clear();
    }
    void TearDown() override {
        config->Release();
        utils.ReleaseConfig();
    }
    // An FLV NALU tag: composition offset, then units behind 4-byte lengths.
    static BytesPayload* Sample(const std::vector<std::vector<uint8_t>>& units, int32_t cts, uint32_t time,
                                int32_t extraLength = 0) {
        // The composition offset is a signed 24-bit field; masking keeps its two's complement
        // form, so -9000 becomes 0xFFDCD8.
        const uint32_t c = static_cast<uint32_t>(cts) & 0xFFFFFF;
        std::vector<uint8_t> t = {0x17, 1, static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                  static_cast<uint8_t>(c)};
        for (const auto& u : units) {
            // extraLength makes the stated length larger than the unit without adding bytes to it.
            const uint32_t n = static_cast<uint32_t>(u.size() + extraLength);
            t.insert(t.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
            t.insert(t.end(), u.begin(), u.end());
        }
        return new BytesPayload(t, time, 5);
    }
    // What the sink received, less the entries that are exactly a start code. The contents are
    // compared as well as the size, so a unit of four bytes is kept.
    std::vector<std::vector<uint8_t>> Slices() const {
        std::vector<std::vector<uint8_t>> s;
        for (const auto& r : sink.out)
            if (r.bytes.size() != 4 || r.bytes != std::vector<uint8_t>(kH264StartCode, kH264StartCode + 4))
                s.push_back(r.bytes);
        return s;
    }
    RecordingSink sink;
    H264Utils utils;
    BytesPayload* config = nullptr;
};

// Two units make four calls, each unit behind its start code. The time is the tag's time plus the
// composition offset, 1000 + 40 = 1040.
TEST_F(H264SampleTest, EveryUnitGoesBehindAStartCodeWithThePresentationTime) {
    auto* s = Sample({{0x65, 1, 2, 3}, {0x41, 4, 5}}, 40, 1000);
    EXPECT_EQ(utils.ParseSample(s, true), H264Utils::kDone);
    ASSERT_EQ(sink.out.size(), 4u);
    EXPECT_TRUE(sink.out[0].first);
    EXPECT_FALSE(sink.out[2].first);
    EXPECT_EQ(sink.out[1].time, 1040);
    EXPECT_EQ(Slices(), (std::vector<std::vector<uint8_t>>{{0x65, 1, 2, 3}, {0x41, 4, 5}}));
    s->Release();
}

// The offset is held to 8000 either way: 10000 - 9000 would be 1000, but the result is 10000 -
// 8000 = 2000, and the late one is 18000.
TEST_F(H264SampleTest, CompositionOffsetsAreClamped) {
    auto* early = Sample({{0x65, 1}}, -9000, 10000);
    auto* late = Sample({{0x65, 1}}, 9000, 10000);
    EXPECT_EQ(H264Utils::PresentationTime(early), 2000);
    EXPECT_EQ(H264Utils::PresentationTime(late), 18000);
    early->Release();
    late->Release();
}

TEST_F(H264SampleTest, ALengthPastTheEndSendsWhatRemains) {
    // The length field says 104 while four bytes remain. The sample still counts as done.
    auto* s = Sample({{0x65, 1, 2, 3}}, 0, 0, 100);
    EXPECT_EQ(utils.ParseSample(s, true), H264Utils::kDone);
    EXPECT_EQ(Slices(), (std::vector<std::vector<uint8_t>>{{0x65, 1, 2, 3}}));
    s->Release();
}

// The 0 0 1 inside the unit is taken out and the rest becomes a unit of its own, so ten bytes go
// out as pieces of 3 and 4.
TEST_F(H264SampleTest, AnEmbeddedStartCodeSplitsTheUnit) {
    auto* s = Sample({{0x65, 1, 2, 0, 0, 1, 0x41, 7, 8, 9}}, 0, 0);
    gDebugLines.clear();
    InstallMediaLog(MediaLogCategory::kH264, &kDebugLog);
    EXPECT_EQ(utils.ParseSample(s, true), H264Utils::kDone);
    InstallMediaLog(MediaLogCategory::kH264, nullptr);
    EXPECT_EQ(Slices(), (std::vector<std::vector<uint8_t>>{{0x65, 1, 2}, {0x41, 7, 8, 9}}));
    // Each piece is logged with its length.
    EXPECT_EQ(gDebugLines,
              (std::vector<std::string>{"4 Sending sliced BAD NALU len=3", "4 Sending sliced BAD NALU len=4"}));
    s->Release();
}

TEST_F(H264SampleTest, ARefusedSampleResumesAtTheUnitItStoppedAt) {
    auto* s = Sample({{0x65, 1}, {0x41, 2}, {0x41, 3}}, 0, 0);
    // Calls 0 and 1 are the first unit's start code and data.
    sink.refuseAt = 2;  // the start code of the second unit
    EXPECT_EQ(utils.ParseSample(s, true), H264Utils::kRefused);
    EXPECT_EQ(Slices(), (std::vector<std::vector<uint8_t>>{{0x65, 1}}));
    sink.out.clear();
    sink.refuseAt = -1;
    // Parsing the same payload again goes on from the second unit and sends its start code anew.
    // The first unit is not repeated, and what follows is not marked as the start of the sample.
    EXPECT_EQ(utils.ParseSample(s, true), H264Utils::kDone);
    EXPECT_EQ(Slices(), (std::vector<std::vector<uint8_t>>{{0x41, 2}, {0x41, 3}}));
    EXPECT_FALSE(sink.out[0].first);
    s->Release();
}

TEST_F(H264SampleTest, ADifferentSpsInsideASampleIsANewSequence) {
    const std::vector<uint8_t> same = WriteSps(SpsRecipe{});
    SpsRecipe other;
    // (79 + 1) * 16 = 1280 pixels wide, against the 1920 of the configuration.
    other.widthMbsMinus1 = 79;
    auto* keep = Sample({same, {0x65, 1}}, 0, 0);
    auto* change = Sample({WriteSps(other), {0x65, 1}}, 0, 0);
    // An SPS equal to the configured one passes as ordinary data.
    EXPECT_EQ(utils.ParseSample(keep, true), H264Utils::kDone);
    EXPECT_EQ(utils.ParseSample(change, true), H264Utils::kNewSequence);
    // With false as the second argument the same sample goes through, so a change of sequence is
    // reported only when the caller asks for it.
    EXPECT_EQ(utils.ParseSample(change, false), H264Utils::kDone);
    keep->Release();
    change->Release();
}

TEST(H264UtilsNoConfigTest, SamplesBeforeAConfigurationAreRefused) {
    RecordingSink sink;
    H264Utils u;
    u.Init();
    u.SetSink(&sink);
    // A well-formed inter frame: five header bytes, a 4-byte length of 2, then the unit. Only the
    // absence of a configuration can get it refused, and nothing may reach the sink.
    auto* s = new BytesPayload({0x27, 1, 0, 0, 0, 0, 0, 0, 2, 0x41, 1}, 0, 5);
    EXPECT_EQ(u.ParseSample(s, false), H264Utils::kNotConfigured);
    EXPECT_TRUE(sink.out.empty());
    s->Release();
}

}  // namespace
}  // namespace h264utilstest
