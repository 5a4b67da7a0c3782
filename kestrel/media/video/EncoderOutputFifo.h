// A byte ring through which an encoder hands its output to the packetizer: areas to write into
// and read from are always contiguous, because a write or a read that would wrap is made in a
// mirror zone placed before the ring's start.
#pragma once
#include <cstdint>

namespace KestrelVideo {

class EncoderOutputFifo {
public:
    // Null when the ring is smaller than its mirror zone or memory is short; the zone is one
    // byte less than reserve.
    static EncoderOutputFifo* Create(uint32_t ringSize, uint32_t reserve, uint32_t elementSize);
    void Destroy();

    // What the encoder writes through.
    uint32_t FreeSpace() const;
    uint8_t* RequestWrite(uint32_t n);
    uint32_t ConfirmWrite(uint32_t n);
    uint32_t Write(const uint8_t* data, uint32_t n);
    uint32_t ChunkSize() const { return reserve_; }

    // What the packetizer reads through.
    uint32_t Readable() const;
    const uint8_t* RequestRead(uint32_t n);
    uint32_t Consume(uint32_t n);
    uint32_t Read(uint8_t* data, uint32_t n);

    uint32_t ReadPosition() const { return readPos_; }
    uint32_t WritePosition() const { return writePos_; }

private:
    EncoderOutputFifo() = default;
    ~EncoderOutputFifo();

    uint8_t* buffer_ = nullptr;
    uint32_t total_ = 0;
    uint32_t elementSize_ = 1;
    uint32_t reserve_ = 0;
    uint32_t readPos_ = 0;
    uint32_t writePos_ = 0;
    uint32_t end_ = 0;
    uint32_t pendingWrite_ = 0;
};

}  // namespace KestrelVideo
