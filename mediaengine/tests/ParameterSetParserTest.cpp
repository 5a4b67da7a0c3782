// The H.264 sequence-parameter-set reader on parameter sets written bit by bit: cropping that
// would leave no picture, and the scalable profiles it does not read.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mediaengine/decode/AVCParameterSetParser.h"
#include "mediaengine/tests/NalEscape.h"

namespace {

// Writes an SPS NAL unit most significant bit first, with emulation prevention.
class SpsWriter {
public:
    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
    }
    void UE(uint32_t value) {
        const uint64_t v = uint64_t(value) + 1;
        int length = 0;
        while ((v >> length) > 1) ++length;
        Bits(0, length);
        Bits(uint32_t(v), length + 1);
    }
    std::vector<uint8_t> Finish() {
        Bit(1);  // rbsp_stop_one_bit
        while (bits_ % 8) Bit(0);
        return EscapedNalUnit(0x67, rbsp_);
    }

private:
    void Bit(uint32_t b) {
        if (bits_ % 8 == 0) rbsp_.push_back(0);
        rbsp_.back() |= uint8_t(b << (7 - bits_ % 8));
        ++bits_;
    }
    std::vector<uint8_t> rbsp_;
    int bits_ = 0;
};

struct SpsFields {
    uint32_t profile = 66;
    uint32_t widthMbsMinus1 = 119, heightUnitsMinus1 = 67;
    uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom, in chroma units
};

std::vector<uint8_t> WriteSps(const SpsFields& f) {
    SpsWriter w;
    w.Bits(f.profile, 8);
    w.Bits(0, 8);   // constraint flags
    w.Bits(40, 8);  // level_idc
    w.UE(0);        // seq_parameter_set_id
    if (f.profile != 66 && f.profile != 77 && f.profile != 88) {
        w.UE(1);     // chroma_format_idc 4:2:0
        w.UE(0);     // bit_depth_luma_minus8
        w.UE(0);     // bit_depth_chroma_minus8
        w.Bits(0, 1);  // qpprime_y_zero_transform_bypass_flag
        w.Bits(0, 1);  // seq_scaling_matrix_present_flag
    }
    w.UE(0);  // log2_max_frame_num_minus4
    w.UE(2);  // pic_order_cnt_type
    w.UE(1);  // max_num_ref_frames
    w.Bits(0, 1);
    w.UE(f.widthMbsMinus1);
    w.UE(f.heightUnitsMinus1);
    w.Bits(1, 1);  // frame_mbs_only_flag
    w.Bits(1, 1);  // direct_8x8_inference_flag
    const bool cropping = f.crop[0] || f.crop[1] || f.crop[2] || f.crop[3];
    w.Bits(cropping, 1);
    if (cropping)
        for (uint32_t c : f.crop) w.UE(c);
    w.Bits(0, 1);  // vui_parameters_present_flag
    return w.Finish();
}

TEST(AVCParameterSetParser, CroppingThatLeavesNoPictureIsDroppedAndScalableProfilesAreRefused) {
    struct Case {
        const char* name;
        SpsFields sps;
        bool parses;
        int32_t width, height;
    } cases[] = {
        {"1080 lines cropped from 1088", {100, 119, 67, {0, 0, 0, 4}}, true, 1920, 1080},
        {"left and right crop", {66, 119, 67, {4, 6, 0, 0}}, true, 1900, 1088},
        // An offset, or a pair of them, that reaches the coded size crops nothing on that axis.
        {"left reaches the width", {66, 119, 67, {960, 0, 2, 0}}, true, 1920, 1084},
        {"left and right together reach it", {66, 119, 67, {500, 500, 0, 0}}, true, 1920, 1088},
        {"right beyond it", {66, 119, 67, {0, 5000, 0, 0}}, true, 1920, 1088},
        {"top reaches the height", {66, 119, 67, {1, 0, 544, 0}}, true, 1918, 1088},
        {"top and bottom together", {66, 119, 67, {0, 0, 300, 300}}, true, 1920, 1088},
        {"scalable baseline", {83, 119, 67, {}}, false, 0, 0},
        {"scalable high", {86, 119, 67, {}}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVCParameterSetParser parser;
        const std::vector<uint8_t> nal = WriteSps(c.sps);
        EXPECT_EQ(parser.ParseSPS(nal.data(), uint32_t(nal.size())), c.parses);
        EXPECT_EQ(parser.width, c.width);
        EXPECT_EQ(parser.height, c.height);
    }
}

}  // namespace
