#pragma once
// A NAL unit made of its header byte and payload, with emulation prevention bytes inserted.
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> EscapedNalUnit(uint8_t header, const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> nal = {header};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
}
