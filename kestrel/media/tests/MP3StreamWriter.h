#pragma once
#include <cstdint>
#include <vector>

#include "kestrel/media/codecs/MP3Granule.h"

// Writes small Layer III streams whose every field the test chooses: the header,
// the side information and, per granule and channel, the scale factors and the
// Huffman-coded lines (big values with table 1 (none with table 0), no count1 part). Each frame
// carries its own main data (main_data_begin 0).
class MP3StreamWriter {
public:
    struct Channel {
        codecs::MP3Granule granule{};       // side-information fields; part2_3_length is computed
        std::vector<int32_t> scalefactorBits;  // pairs {value, width}
        int32_t lines[576] = {};    // -1, 0 or 1, in the order they are coded
    };
    struct Frame {
        int32_t version = 0;        // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
        int32_t rateIndex = 0;
        int32_t bitRateIndex = 9;
        int32_t mode = 1;
        int32_t modeExtension = 1;
        Channel channels[2][2];     // [granule][channel]
    };

    void Add(const Frame& frame);
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};
