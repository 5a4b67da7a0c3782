#pragma once
#include <cstdint>

namespace codecs {

// A byte ring read bit by bit, most significant bit first. The input side of the
// MP3 decoder keeps its compressed bytes here and searches frames in place.
class MP3BitRing {
public:
    // Takes the smallest power of two at or above the requested size; false when
    // the buffer could not be had.
    bool Init(int32_t requestedBytes);
    void Release();
    void Clear();

    int32_t CapacityBytes() const { return capacityBytes_; }
    int32_t AvailableBits() const { return availableBits_; }
    int32_t UnreadBytes() const { return (availableBits_ + 7) >> 3; }
    bool EndOfInput() const { return endOfInput_; }
    void SetEndOfInput() { endOfInput_ = true; }

    // Copies up to n bytes at the write position; returns how many fitted.
    int32_t Write(const uint8_t* src, int32_t n);

    void Mark() { sinceMark_ = 0; }
    int32_t BitsSinceMark() const { return sinceMark_; }
    uint32_t ReadBits(int32_t n);  // 1 to 32 bits
    void Skip(int32_t n);
    void Rewind(int32_t n);
    void RewindToMark() { Rewind(sinceMark_); }
    // Reads n whole bytes (from any bit position) into dst.
    void ReadBytes(uint8_t* dst, int32_t n);

private:
    uint8_t* buffer_ = nullptr;
    int32_t capacityBytes_ = 0;
    int32_t capacityBits_ = 0;
    int32_t availableBits_ = 0;
    int32_t writePos_ = 0;  // bytes
    int32_t readPos_ = 0;   // bits
    int32_t sinceMark_ = 0;
    bool endOfInput_ = false;
};

}  // namespace codecs
