#pragma once
#include <cstdint>
#include <vector>

// Reads a NAL unit's payload bit by bit, emulation-prevention bytes removed.
// Reads past the end yield zeros and set overrun.
class NalBitReader {
public:
    NalBitReader(const uint8_t* nal, uint32_t size, uint32_t headerBytes);

    uint32_t Bits(uint32_t n);
    void Skip(uint64_t n);
    uint32_t UE();
    int32_t SE();
    // A flag bit, then (when set) four ue(v) offsets left, right, top, bottom.
    void OptionalWindow(uint32_t offsets[4]);
    bool overrun = false;

private:
    std::vector<uint8_t> rbsp_;
    uint64_t pos_ = 0;
};
