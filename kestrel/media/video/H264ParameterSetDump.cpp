/*
 * Turns the raw bytes of an H.264 SPS and PPS into named log lines, field by field in stream
 * order. LogH264ParameterSets wraps each unit in its own RbspBits, whose position moves with every
 * read, so a field read twice, skipped or taken out of order shifts all that follow it. The chroma
 * format found in the SPS is carried over to the PPS, which does not state it. Damaged input does
 * not stop the dump: reads past the end give zero bits or an all-ones value, and loops driven by a
 * count from the stream have a fixed cap.
 */
#include "kestrel/media/video/H264ParameterSetDump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kestrel/media/MediaLog.h"

namespace KestrelVideo {

namespace {

// Bits of a NAL unit's payload with the emulation-prevention bytes taken out, so that the end
// of the payload (its stop bit) can be found. Reading past the end gives zero bits.
class RbspBits {
public:
    // Starts at byte 1 because byte 0 is the NAL header. A 3 after two zero bytes is dropped and
    // the zero count restarts: 00 00 03 01 becomes 00 00 01.
    RbspBits(const uint8_t* nal, int32_t length) {
        int32_t zeros = 0;
        for (int32_t i = 1; i < length; ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            bytes_.push_back(nal[i]);
        }
        // The stop bit is the last bit set.
        end_ = 0;
        // Searching from the back passes over trailing zero bytes. A last non-zero byte of 0xA0
        // has its lowest set bit at 5, so end_ is that byte's bit 2 counted from the top, the
        // position of the stop bit itself. If no bit is set, end_ stays 0 and MoreData is false.
        for (size_t i = bytes_.size(); i-- > 0;)
            if (bytes_[i]) {
                int32_t trailing = 0;
                while (!((bytes_[i] >> trailing) & 1)) ++trailing;
                end_ = i * 8 + static_cast<size_t>(7 - trailing);
                break;
            }
    }
    uint32_t Bit() {
        // The position advances even past the last byte, which is how UE notices that the data ran
        // out.
        const size_t at = bit_++;
        return at / 8 < bytes_.size() ? (bytes_[at / 8] >> (7 - at % 8)) & 1u : 0u;
    }
    uint32_t Bits(int32_t n) {
        uint32_t v = 0;
        for (int32_t i = 0; i < n; ++i) v = (v << 1) | Bit();
        return v;
    }
    bool Flag() { return Bit() != 0; }
    // Exp-Golomb: count the zeros before the first 1, then read that many bits more. The bits
    // 00101 have two zeros, then 01, giving 4 - 1 + 1 = 4. Running out of data and 32 or more
    // leading zeros both give 0xFFFFFFFF, so callers must bound what they use as a count, an index
    // or a shift.
    uint32_t UE() {
        int32_t zeros = 0;
        while (zeros < 32 && !Bit()) {
            if (bit_ > bytes_.size() * 8) return 0xFFFFFFFFu;
            ++zeros;
        }
        if (zeros >= 32) return 0xFFFFFFFFu;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
    }
    int32_t SE() {
        const uint32_t v = UE();
        // Odd codes are positive and even ones zero or negative: 3 gives 2, 4 gives -2. The
        // all-ones value of UE comes out as -2147483648, so sums with it need more than 32 bits.
        return (v & 1) ? static_cast<int32_t>((v >> 1) + 1) : -static_cast<int32_t>(v >> 1);
    }
    bool MoreData() const { return bit_ < end_; }
    bool Empty() const { return bytes_.empty(); }

private:
    std::vector<uint8_t> bytes_;
    size_t bit_ = 0;
    size_t end_ = 0;
};

// The attribute lets the compiler check the arguments against the format; GCC takes it in this
// place on a declaration but not on a definition, hence the separate one.
void Line(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(const char* name, const char* format, ...) {
    char value[200];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 199 characters and still terminated.
    std::vsnprintf(value, sizeof value, format, args);
    va_end(args);
    MediaLog(MediaLogCategory::kH264Info, 1, "%-42s: %s", name, value);
}

const char* Bool(bool b) { return b ? "true" : "false"; }

void FlagLine(const char* name, bool value) { Line(name, "%s", Bool(value)); }

// Reads and logs in one step, for fields that need no explanation beside the number. The value is
// returned because some fields decide what follows them in the stream.
uint32_t UELine(RbspBits& r, const char* name) {
    const uint32_t v = r.UE();
    Line(name, "%u", v);
    return v;
}

int32_t SELine(RbspBits& r, const char* name) {
    const int32_t v = r.SE();
    Line(name, "%d", v);
    return v;
}

bool FlagRead(RbspBits& r, const char* name) {
    const bool v = r.Flag();
    FlagLine(name, v);
    return v;
}

const char* ProfileName(uint32_t idc) {
    switch (idc) {
        case 66:
            return "Baseline";
        case 77:
            return "Main";
        case 83:
            return "Scalable Baseline";
        case 86:
            return "Scalable High";
        case 88:
            return "Extended";
        case 100:
            return "High";
        case 110:
            return "High 10P";
        case 122:
            return "High 422";
        case 144:
            return "High 444";
        default:
            return "Invalid/Unknown";
    }
}

const char* ChromaName(uint32_t idc) {
    static const char* const kNames[] = {"Monochrome", "YUV 420", "YUV 422", "YUV 444/RGB"};
    // The bound also catches the all-ones value UE gives for damaged data, which would index far
    // outside the table.
    return idc < 4 ? kNames[idc] : "Invalid";
}

const char* VideoFormatName(uint32_t f) {
    static const char* const kNames[] = {"Component", "PAL", "NTSC", "SECAM", "MAC", "Unspecified"};
    return f < 6 ? kNames[f] : "Reserved/Invalid";
}

const char* PrimariesName(uint32_t p) {
    static const char* const kNames[] = {
        "ITU-R rec BT.709-5",       "Unspecified", "Reserved/invalid", "ITU-R rec BT.470-6 (M)",
        "ITU-R rec BT.470-6 (B,G)", "SMPTE-170M",  "SMPTE_240M",       "Genric Film"};
    // The table starts at code 1, so code 0 needs its own bound before the subtraction.
    return p >= 1 && p <= 8 ? kNames[p - 1] : "Reserved/invalid";
}

const char* MatrixName(uint32_t m) {
    static const char* const kNames[] = {"RGB",
                                         "KR = 0.2126; KB = 0.0722",
                                         "Unspecified",
                                         "Reserved/invalid",
                                         "KR = 0.30; KB = 0.11",
                                         "KR = 0.299; KB = 0.114",
                                         "KR = 0.299; KB = 0.114",
                                         "KR = 0.212; KB = 0.087",
                                         "YCgCo"};
    return m <= 8 ? kNames[m] : "Reserved/invalid";
}

// The sample aspect ratios of aspect_ratio_idc 1 to 16 (ITU-T H.264 Table E-1).
constexpr uint32_t kAspectRatios[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                           {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                           {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// Lists first to first + count - 1; the 8x8 lists are numbered on from the 4x4 ones.
void ScalingLists(RbspBits& r, const char* name, int32_t first, int32_t count, int32_t size) {
    for (int32_t i = 0; i < count; ++i) {
        char field[48];
        std::snprintf(field, sizeof field, "%s[%d]", name, first + i);
        // A clear flag means that no deltas follow for this list, so the next bit is already the
        // next list's flag.
        if (!FlagRead(r, field)) continue;
        // The list's values are read past: they only say how coefficients are weighted.
        int32_t last = 8, next = 8;
        // A next of 0 ends the deltas early: the remaining entries repeat the last value and take
        // no bits. Reading all `size` deltas regardless would eat into the fields that follow.
        for (int32_t j = 0; j < size && next != 0; ++j) {
            // A damaged delta may be far outside -128 to 127.
            next = static_cast<int32_t>(((last + int64_t{r.SE()}) % 256 + 256) % 256);
            if (next != 0) last = next;
        }
    }
}

void Hrd(RbspBits& r) {
    const uint32_t count = UELine(r, "  cpb_cnt_minus1");
    Line("  bit_rate_scale", "%u", r.Bits(4));
    Line("  cpb_size_scale", "%u", r.Bits(4));
    // The field is the count less one, so 0 still means one entry. The cap of 32 ends the loop for
    // a damaged count; with 0xFFFFFFFF the first condition would hold for any i.
    for (uint32_t i = 0; i <= count && i < 32; ++i) {
        // Two declarators in one declaration are evaluated left to right, so rate is read before
        // size. As two arguments of a single call, their order would be unspecified.
        const uint32_t rate = r.UE(), size = r.UE();
        const bool cbr = r.Flag();
        char field[48];
        std::snprintf(field, sizeof field, "  cpb[%u]", i);
        Line(field, "bit_rate_value_minus1 %u, cpb_size_value_minus1 %u, cbr_flag %s", rate, size, Bool(cbr));
    }
    Line("  initial_cpb_removal_delay_length_minus1", "%u", r.Bits(5));
    Line("  cpb_removal_delay_length_minus1", "%u", r.Bits(5));
    Line("  dpb_output_delay_length_minus1", "%u", r.Bits(5));
    Line("  time_offset_length", "%u", r.Bits(5));
}

// Width and height of the picture after cropping; the display width is stretched by the
// sample aspect ratio.
struct Picture {
    uint32_t width = 0, height = 0;
};

// Each optional group is announced by a flag and takes no bits when that flag is clear, so the
// reads have to stay inside their conditions. `cropped` is used just for the display dimension and
// may be 0 by 0 when the cropping was invalid.
void Vui(RbspBits& r, const Picture& cropped) {
    if (FlagRead(r, "aspect_ratio_info_present_flag")) {
        const uint32_t idc = r.Bits(8);
        uint32_t sarW = 0, sarH = 0;
        if (idc == 0) {
            Line("aspect_ratio_idc", "%u (None)", idc);
        } else if (idc == 1) {
            Line("aspect_ratio_idc", "%u (Square)", idc);
            sarW = sarH = 1;
        } else if (idc <= 13) {
            sarW = kAspectRatios[idc][0];
            sarH = kAspectRatios[idc][1];
            Line("aspect_ratio_idc", "%u (Specific %u:%u)", idc, sarW, sarH);
        } else if (idc == 255) {
            Line("aspect_ratio_idc", "%u (Custom)", idc);
            // Only the custom code carries its ratio in the stream, as two 16-bit numbers; reading
            // them for another code would shift the rest.
            sarW = r.Bits(16);
            sarH = r.Bits(16);
            Line("sar_width", "%u", sarW);
            Line("sar_height", "%u", sarH);
            if (sarH == 0) Line("Pixel aspect ratio", "invalid (%u:0)", sarW);
        } else {
            Line("aspect_ratio_idc", "%u (Invalid)", idc);
        }
        // Both stay 0 when no ratio is known, and a custom one may have a zero side, so this also
        // guards the divisions below.
        if (sarW != 0 && sarH != 0) {
            Line("Pixel aspect ratio", "%u:%u (%.4f)", sarW, sarH, static_cast<double>(sarW) / sarH);
            // The product is taken in 64 bits and the division rounds down: a width of 720 at
            // 16:11 gives 11520 / 11, logged as 1047. The height stays as it is.
            Line("Display dimension", "%llux%u", static_cast<unsigned long long>(uint64_t{cropped.width} * sarW / sarH),
                 cropped.height);
        }
    }
    if (FlagRead(r, "overscan_info_present_flag")) FlagRead(r, "overscan_appropriate_flag");
    if (FlagRead(r, "video_signal_type_present_flag")) {
        const uint32_t format = r.Bits(3);
        Line("video_format", "%u (%s)", format, VideoFormatName(format));
        FlagRead(r, "video_full_range_flag");
        if (FlagRead(r, "colour_description_present_flag")) {
            const uint32_t primaries = r.Bits(8);
            Line("colour_primaries", "%u (%s)", primaries, PrimariesName(primaries));
            Line("transfer_characteristics", "%u", r.Bits(8));
            const uint32_t matrix = r.Bits(8);
            Line("matrix_coefficients", "%u (%s)", matrix, MatrixName(matrix));
        }
    }
    if (FlagRead(r, "chroma_loc_info_present_flag")) {
        UELine(r, "chroma_sample_loc_type_top_field");
        UELine(r, "chroma_sample_loc_type_bottom_field");
    }
    if (FlagRead(r, "timing_info_present_flag")) {
        const uint32_t units = r.Bits(32), scale = r.Bits(32);
        Line("num_units_in_tick", "%u", units);
        Line("time_scale", "%u", scale);
        FlagRead(r, "fixed_frame_rate_flag");
        // This is ticks a second, not frames a second: 1001 units at a scale of 60000 give 59.940.
        if (units != 0)
            Line("clock rate", "%.3f", static_cast<double>(scale) / units);
        else
            Line("clock rate", "undefined (num_units_in_tick 0)");
    }
    const bool nal = FlagRead(r, "nal_hrd_parameters_present_flag");
    if (nal) Hrd(r);
    const bool vcl = FlagRead(r, "vcl_hrd_parameters_present_flag");
    if (vcl) Hrd(r);
    // This flag is in the stream once if either set of HRD parameters is, which is why both flags
    // are kept.
    if (nal || vcl) FlagRead(r, "low_delay_hrd_flag");
    FlagRead(r, "pic_struct_present_flag");
    if (FlagRead(r, "bitstream_restriction_flag")) {
        FlagRead(r, "motion_vectors_over_pic_boundaries_flag");
        UELine(r, "max_bytes_per_pic_denom");
        UELine(r, "max_bits_per_mb_denom");
        UELine(r, "log2_max_mv_length_horizontal");
        UELine(r, "log2_max_mv_length_vertical");
        UELine(r, "num_reorder_frames");
        UELine(r, "max_dec_frame_buffering");
    }
}

// The chroma format, which the PPS's scaling lists depend on.
uint32_t DumpSps(RbspBits& r) {
    const uint32_t profile = r.Bits(8);
    Line("profile_idc", "%u (%s)", profile, ProfileName(profile));
    const uint32_t flags = r.Bits(8);
    // The four flags are the top bits of the byte, set 0 highest: 0xC0 gives 1100 and the list
    // \"+Baseline+Main\". The low four bits are read but not logged.
    const bool set[4] = {(flags & 0x80) != 0, (flags & 0x40) != 0, (flags & 0x20) != 0, (flags & 0x10) != 0};
    static const char* const kSetNames[4] = {"+Baseline", "+Main", "+Extended", "+High"};
    char list[48] = "";
    // Each name is appended at the current end of the text; all four together take 28 characters,
    // well within the 48.
    for (int i = 0; i < 4; ++i)
        if (set[i]) std::snprintf(list + std::strlen(list), sizeof list - std::strlen(list), "%s", kSetNames[i]);
    Line("constraint_set0123_flag", "%d%d%d%d %s", set[0], set[1], set[2], set[3], list);
    const uint32_t level = r.Bits(8);
    // Level 11 stands for both 1.1 and 1b; in profiles 66, 77 and 88 constraint flag 3 tells them
    // apart. Other levels are tenths: 31 is logged as 3.1, and 40 as 4.
    if (level == 11)
        Line("level_idc", "%u (1.%s)", level, (profile == 66 || profile == 77 || profile == 88) && set[3] ? "b" : "1");
    else if (level % 10 == 0)
        Line("level_idc", "%u (%u)", level, level / 10);
    else
        Line("level_idc", "%u (%u.%u)", level, level / 10, level % 10);
    UELine(r, "seq_parameter_set_id");
    // These values hold when the profile does not carry the fields: 4:2:0 with 8-bit samples. They
    // are logged either way, so a line below does not prove that the field was in the stream.
    uint32_t chroma = 1, depthLuma = 0, depthChroma = 0;
    bool separatePlanes = false, bypass = false, scaling = false;
    // Decides whether the chroma, bit depth and scaling fields are read at all. A profile wrongly
    // added or left out here would misplace every later field of the SPS.
    const bool extended = profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
                          profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
                          profile == 139 || profile == 134 || profile == 135 || profile == 144;
    if (extended) {
        chroma = r.UE();
        if (chroma == 3) separatePlanes = r.Flag();
        depthLuma = r.UE();
        depthChroma = r.UE();
        bypass = r.Flag();
        scaling = r.Flag();
    }
    Line("chroma_format_idc", "%u (%s)", chroma, ChromaName(chroma));
    FlagLine("separate_colour_plane_flag", separatePlanes);
    // Widened before adding, as a damaged depth of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits.
    Line("bit_depth_luma_minus8", "%u (%llu bits)", depthLuma, static_cast<unsigned long long>(depthLuma) + 8);
    Line("bit_depth_chroma_minus8", "%u (%llu bits)", depthChroma, static_cast<unsigned long long>(depthChroma) + 8);
    FlagLine("qpprime_y_zero_transform_bypass_flag", bypass);
    FlagLine("seq_scaling_matrix_present_flag", scaling);
    if (scaling) {
        // Six 4x4 lists of 16 values come first, then the 8x8 lists of 64 values: two of them, or
        // six when the chroma is 4:4:4.
        ScalingLists(r, "seq_scaling_list_present_flag", 0, 6, 16);
        ScalingLists(r, "seq_scaling_list_present_flag", 6, chroma == 3 ? 6 : 2, 64);
    }
    const uint32_t frameNum = r.UE();
    // A value of 0 gives 16. From 28 on, the maximum is logged as 0, because a damaged value used
    // as a shift count could exceed the width of the type, which is undefined.
    Line("log2_max_frame_num_minus4", "%u (max frame_num %llu)", frameNum,
         frameNum < 28 ? (1ull << (frameNum + 4)) : 0ull);
    // Types 0 and 1 have fields of their own; type 2 has none, so the absence of a branch for it
    // is correct and the next read is num_ref_frames.
    const uint32_t pocType = UELine(r, "pic_order_cnt_type");
    if (pocType == 0) {
        const uint32_t lsb = r.UE();
        Line("log2_max_pic_order_cnt_lsb_minus4", "%u (max pic_order_cnt_lsb %llu)", lsb,
             lsb < 28 ? (1ull << (lsb + 4)) : 0ull);
    } else if (pocType == 1) {
        FlagRead(r, "delta_pic_order_always_zero_flag");
        SELine(r, "offset_for_non_ref_pic");
        SELine(r, "offset_for_top_to_bottom_field");
        const uint32_t cycle = UELine(r, "num_ref_frames_in_pic_order_cnt_cycle");
        // The cycle length comes from the stream, and the cap keeps a damaged one from filling the
        // log.
        for (uint32_t i = 0; i < cycle && i < 256; ++i) {
            char field[48];
            std::snprintf(field, sizeof field, "offset_for_ref_frame[%u]", i);
            SELine(r, field);
        }
    }
    UELine(r, "num_ref_frames");
    FlagRead(r, "gaps_in_frame_num_value_allowed_flag");
    const uint32_t widthMbs = r.UE(), heightUnits = r.UE();
    const uint64_t width = (uint64_t{widthMbs} + 1) * 16;
    Line("pic_width_in_mbs_minus1", "%u (%llu pixels)", widthMbs, static_cast<unsigned long long>(width));
    // This flag follows the height in the stream but is needed to work the height out, so the
    // height is logged only after it is read. A height field of 67 gives 68 * 16 = 1088 lines with
    // the flag set; without it the units count double, and 33 gives the same 1088.
    const bool frames = r.Flag();
    const uint64_t height = (uint64_t{heightUnits} + 1) * 16 * (frames ? 1 : 2);
    Line("pic_height_in_map_units_minus1", "%u (%llu pixels)", heightUnits, static_cast<unsigned long long>(height));
    FlagLine("frame_mbs_only_flag", frames);
    if (!frames) FlagRead(r, "mb_adaptive_frame_field_flag");
    Line("Frame dimension", "%llux%llu %s", static_cast<unsigned long long>(width),
         static_cast<unsigned long long>(height), frames ? "Progressive" : "Interlaced");
    FlagRead(r, "direct_8x8_inference_flag");
    // Crop units: ITU-T H.264 7.4.2.1.1.
    const uint32_t unitX = chroma == 0 || separatePlanes ? 1 : (chroma == 3 ? 1 : 2);
    // For 4:2:0 a vertical unit is 2 lines in progressive streams and 4 otherwise. A progressive
    // frame of 1088 lines with a bottom offset of 4 loses 8 and ends at 1080.
    const uint32_t unitY = (chroma == 1 && !separatePlanes ? 2 : 1) * (frames ? 1 : 2);
    uint64_t crop[4] = {0, 0, 0, 0};
    if (FlagRead(r, "frame_cropping_flag")) {
        static const char* const kNames[4] = {"frame_crop_left_offset", "frame_crop_right_offset",
                                              "frame_crop_top_offset", "frame_crop_bottom_offset"};
        for (int i = 0; i < 4; ++i) {
            const uint32_t offset = r.UE();
            crop[i] = uint64_t{offset} * (i < 2 ? unitX : unitY);
            Line(kNames[i], "%u (%llu pixels)", offset, static_cast<unsigned long long>(crop[i]));
        }
    }
    Picture cropped;
    // The strict comparison leaves at least one pixel each way and keeps the unsigned subtractions
    // from wrapping. When it fails, the picture stays 0 by 0 and the VUI is still dumped.
    if (crop[0] + crop[1] < width && crop[2] + crop[3] < height) {
        cropped.width = static_cast<uint32_t>(width - crop[0] - crop[1]);
        cropped.height = static_cast<uint32_t>(height - crop[2] - crop[3]);
        Line("Cropped dimension", "%ux%u", cropped.width, cropped.height);
    } else {
        Line("Cropped dimension", "invalid (the crop exceeds the frame)");
    }
    if (FlagRead(r, "vui_parameters_present_flag")) Vui(r, cropped);
    return chroma;
}

// `chroma` has to come from the SPS this PPS refers to; it affects the number of 8x8 scaling lists
// and nothing else here. The ids of the two sets are logged but not compared.
void DumpPps(RbspBits& r, uint32_t chroma) {
    UELine(r, "pic_parameter_set_id");
    UELine(r, "seq_parameter_set_id");
    const bool cabac = r.Flag();
    Line("entropy_coding_mode_flag", "%d (%s)", cabac, cabac ? "CABAC" : "CAVLC");
    FlagRead(r, "bottom_field_pic_order_in_frame_present_flag");
    const uint32_t groups = UELine(r, "num_slice_groups_minus1");
    // 0 means a single slice group, for which no map is stored. The upper bound limits the loops
    // below and the bit width of the group ids.
    if (groups > 0 && groups < 8) {
        const uint32_t type = UELine(r, "slice_group_map_type");
        char field[48];
        if (type == 0) {
            // Type 0 has a run for each group, the last included, hence `<=`. Type 2 stores a
            // rectangle for all groups but the last, which takes the units left over, hence `<`.
            // Type 1 has no fields.
            for (uint32_t i = 0; i <= groups; ++i) {
                std::snprintf(field, sizeof field, "run_length_minus1[%u]", i);
                UELine(r, field);
            }
        } else if (type == 2) {
            for (uint32_t i = 0; i < groups; ++i) {
                const uint32_t topLeft = r.UE(), bottomRight = r.UE();
                std::snprintf(field, sizeof field, "top_left/bottom_right[%u]", i);
                Line(field, "%u/%u", topLeft, bottomRight);
            }
        } else if (type >= 3 && type <= 5) {
            FlagRead(r, "slice_group_change_direction_flag");
            UELine(r, "slice_group_change_rate_minus1");
        } else if (type == 6) {
            const uint32_t units = UELine(r, "pic_size_in_map_units_minus1");
            // The bits needed to number groups + 1 groups: 1 for two groups, 2 for three or four,
            // 3 for five to eight.
            const int32_t bits = groups > 3 ? 3 : groups > 1 ? 2 : 1;
            // The ids go on lines of 32, as many as the map has units (at most a frame's worth).
            char ids[200];
            size_t used = 0;
            uint32_t first = 0;
            for (uint32_t i = 0; i <= units && i < 139264; ++i) {
                // An id is at most 7, so it takes two characters with its space, and a line of 32
                // takes 64 of the 200.
                used += static_cast<size_t>(std::snprintf(ids + used, sizeof ids - used, "%u ", r.Bits(bits)));
                // With a units field of 39 there are 40 ids, logged as 0..31 and 32..39. The
                // loop's cap is a multiple of 32, so stopping there leaves no partly filled line
                // unlogged.
                if ((i - first) == 31 || i == units) {
                    std::snprintf(field, sizeof field, "slice_group_id[%u..%u]", first, i);
                    Line(field, "%s", ids);
                    used = 0;
                    first = i + 1;
                }
            }
        }
    }
    UELine(r, "num_ref_idx_l0_default_active_minus1");
    UELine(r, "num_ref_idx_l1_default_active_minus1");
    FlagRead(r, "weighted_pred_flag");
    Line("weighted_bipred_idc", "%u", r.Bits(2));
    SELine(r, "pic_init_qp_minus26");
    SELine(r, "pic_init_qs_minus26");
    SELine(r, "chroma_qp_index_offset");
    FlagRead(r, "deblocking_filter_control_present_flag");
    FlagRead(r, "constrained_intra_pred_flag");
    FlagRead(r, "redundant_pic_cnt_present_flag");
    // The fields below are optional and no flag announces them; only the position of the stop bit
    // shows whether they are there. Without this check, a PPS that ends here would be logged with
    // values made of its stop bit and padding.
    if (!r.MoreData()) return;
    const bool transform8x8 = FlagRead(r, "transform_8x8_mode_flag");
    if (FlagRead(r, "pic_scaling_matrix_present_flag")) {
        ScalingLists(r, "pic_scaling_list_present_flag", 0, 6, 16);
        // The 8x8 lists are present just when the 8x8 transform is on; otherwise
        // second_chroma_qp_index_offset follows the six 4x4 lists directly.
        if (transform8x8) ScalingLists(r, "pic_scaling_list_present_flag", 6, chroma == 3 ? 6 : 2, 64);
    }
    SELine(r, "second_chroma_qp_index_offset");
}

}  // namespace

void LogH264ParameterSets(const uint8_t* sps, int32_t spsLength, const uint8_t* pps, int32_t ppsLength) {
    MediaLog(MediaLogCategory::kH264Info, 1, "************ H264 SPS dump:");
    // 4:2:0 is assumed when there is no SPS to read, so that the PPS can still be dumped.
    uint32_t chroma = 1;
    if (sps && spsLength > 1) {
        RbspBits r(sps, spsLength);
        chroma = DumpSps(r);
    }
    // One byte is only the NAL header, so a PPS that short is reported like a missing one.
    if (!pps || ppsLength < 2) {
        MediaLog(MediaLogCategory::kH264Info, 1, "************* H264 PPS unexpectedly NULL");
        return;
    }
    MediaLog(MediaLogCategory::kH264Info, 1, "************* H264 PPS dump:");
    RbspBits r(pps, ppsLength);
    DumpPps(r, chroma);
}

}  // namespace KestrelVideo
