// One access unit for the platform's hardware decoder, assembled from the NAL units a parser
// hands over: only slices go in (the parameter sets came with the configuration), each behind
// a big-endian length prefix of the configuration's size.
#pragma once
#include <cstdint>

namespace KestrelVideo {

class H264AccessUnit {
public:
    static constexpr int32_t kStep = 4096;

    H264AccessUnit() = default;
    ~H264AccessUnit();
    H264AccessUnit(const H264AccessUnit&) = delete;
    H264AccessUnit& operator=(const H264AccessUnit&) = delete;

    // The first block; false when there is no memory.
    bool Reserve();
    // False when the unit cannot go in (no memory, longer than the prefix can state); bare
    // start codes and units other than slices are taken and left out.
    bool Append(const uint8_t* data, int32_t length);
    void Clear() { write_ = start_; }
    bool Empty() const { return write_ == start_; }
    const uint8_t* Data() const { return start_; }
    int32_t Size() const { return static_cast<int32_t>(write_ - start_); }
    // From the configuration record's fifth byte.
    void SetLengthSize(int32_t bytes) { lengthSize_ = bytes; }

private:
    uint8_t* start_ = nullptr;
    uint8_t* write_ = nullptr;
    uint8_t* end_ = nullptr;
    int32_t lengthSize_ = 4;
};

}  // namespace KestrelVideo
