#pragma once
// Builds the decoder configuration record (avcC, or hvcC when a VPS is set) of
// parameter-set NAL units found in an Annex B stream. The setters keep
// pointers: the units must outlive Write.
#include <cstdint>

class ConfigRecordBuilder {
public:
    void Init() { vps_ = sps_ = pps_ = {}; }
    void SetVPS(const uint8_t* bytes, uint16_t length) { vps_ = {bytes, length, true}; }
    void SetSPS(const uint8_t* bytes, uint16_t length) { sps_ = {bytes, length, true}; }
    void SetPPS(const uint8_t* bytes, uint16_t length) { pps_ = {bytes, length, true}; }
    // 0 unless an SPS and a PPS are set.
    int32_t RecordSize() const;
    // Bytes written, 0 when capacity is below the size.
    int32_t Write(uint8_t* out, int32_t capacity) const;

private:
    struct Unit {
        const uint8_t* bytes = nullptr;
        uint16_t length = 0;
        bool present = false;
    };
    Unit vps_, sps_, pps_;
};
