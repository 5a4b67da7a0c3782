#pragma once
#include <cstdint>

namespace codecs {

// What the side information says about one granule of one channel, followed by
// what decoding derives from it. Kept as 27 plain integers so that concealment can
// store and restore it whole.
struct MP3Granule {
    int32_t part2_3_length;
    int32_t big_values;
    int32_t global_gain;
    int32_t scalefac_compress;
    int32_t window_switching_flag;
    int32_t block_type;
    int32_t mixed_block_flag;
    int32_t table_select[3];
    int32_t subblock_gain[3];
    int32_t region0_count;
    int32_t region1_count;
    int32_t preflag;
    int32_t scalefac_scale;
    int32_t count1table_select;
    int32_t intensity_scale;
    int32_t nonzero;          // one past the last nonzero line
    int32_t long_part;        // the intensity bound lies in the long bands
    int32_t long_bound;       // first long band at or past the nonzero lines
    int32_t short_bound;      // first short band at or past the nonzero lines
    int32_t window_bound[3];  // per short window
    int32_t active_subbands;
};
static_assert(sizeof(MP3Granule) == 27 * sizeof(int32_t), "granule record is 27 integers");

// Per-frame values that the stages of Layer III decoding share.
struct MP3FrameParams {
    int32_t channels;
    int32_t rateIndex;      // 0..8: MPEG-1 44.1/48/32, MPEG-2 22.05/24/16, MPEG-2.5 11.025/12/8 kHz
    int32_t frameLengthBits;
    int32_t mode;
    int32_t modeExtension;
    int32_t headerBits;     // 48 with CRC, else 32
    int32_t tableSet;       // 1 MPEG-1, 0 MPEG-2, 2 MPEG-2.5
    int32_t mpeg1;          // two granules per frame
    int32_t crc;
};

// Scale-factor band boundaries by rateIndex: 23 long, 14 short.
extern const int16_t kMP3LongBands[9][23];
extern const int16_t kMP3ShortBands[9][14];

}  // namespace codecs
