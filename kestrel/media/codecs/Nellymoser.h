#pragma once
#include <cstdint>

namespace codecs {

// The Nellymoser speech codec: frames of 256 mono 16-bit samples to 64-byte
// frames and back, behind tagged handles. The coding keeps a transform overlap
// from frame to frame, so one stream goes through one handle in order.
struct NellymoserHandle;

// The caller's buffers for one call. The byte buffer is a ring of `size`
// bytes; positions count bytes, bit offsets count from the least significant
// bit.
struct NellymoserBuffers {
    int16_t* samples;
    uint16_t sampleCount;
    uint8_t* bytes;
    uint16_t size;
    uint16_t readPosition;
    uint8_t readBitOffset;
    uint16_t writePosition;
    uint8_t writeBitOffset;
};

// Reads and writes fields least significant bit first over a byte ring.
class NellymoserBitRing {
public:
    NellymoserBitRing(uint8_t* bytes, uint16_t size, uint16_t position, uint8_t bitOffset)
        : bytes_(bytes)
        , size_(size)
        , position_(position)
        , bitOffset_(bitOffset)
    {
    }
    uint32_t Read(int32_t count);
    void Write(uint32_t value, int32_t count);
    void Skip(int32_t count);
    uint16_t Position() const { return position_; }
    uint8_t BitOffset() const { return bitOffset_; }

private:
    void Move(int32_t bits);
    int32_t Chunk(int32_t left) const;
    uint8_t* bytes_;
    uint16_t size_;
    uint16_t position_;
    uint8_t bitOffset_;
};

namespace Nellymoser {

constexpr int32_t kFrameSamples = 256;
constexpr int32_t kFrameBytes = 64;
constexpr int32_t kBlockSamples = 128;
constexpr int32_t kBins = 124;
constexpr int32_t kBands = 23;
constexpr int32_t kBitBudget = 198;  // bits for the lines of one block
constexpr int32_t kOverlap = 64;  // floats of transform state

// Result codes.
enum : uint16_t {
    kOk = 0,
    kCreateFailed = 6000,
    kBadHandle = 6100,
    kWrongKindForEncoder = 6110,
    kWrongKindForDecoder = 6115,
    kNoSamples = 6125,
    kNoBytes = 6130,
    kBadReadBitOffset = 6135,
    kBadWriteBitOffset = 6140,
    kBadReadPosition = 6145,
    kBadWritePosition = 6150,
    kNoBuffers = 6170,
};

uint16_t CreateEncoder(NellymoserHandle** slot);
uint16_t CreateDecoder(NellymoserHandle** slot);
uint16_t DestroyEncoder(NellymoserHandle** slot);
uint16_t DestroyDecoder(NellymoserHandle** slot);
uint16_t Encode(NellymoserHandle* handle, NellymoserBuffers* buffers);
uint16_t Decode(NellymoserHandle* handle, NellymoserBuffers* buffers);

// One frame each way over the transform state p[kOverlap]. The decoder's
// zero-bit lines take their sign from noiseSeed (a clock reading in Decode).
void EncodeFrame(float* state, const float* samples, NellymoserBitRing& writer);
void DecodeFrame(float* state, float* samples, NellymoserBitRing& reader, int32_t noiseSeed);

// Bits for each of `bins` lines from the envelope alone; returns the bits of
// `budget` left unused.
int32_t AllocateBits(const float* envelope, int32_t bins, int32_t budget, int32_t* bits);

}  // namespace Nellymoser

}  // namespace codecs
