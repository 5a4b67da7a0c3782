#pragma once
#include <cstdint>

#include "kestrel/media/codecs/MP3Concealer.h"
#include "kestrel/media/codecs/MP3Granule.h"
#include "kestrel/media/codecs/MP3Synthesis.h"

namespace codecs {

class MP3BitRing;

// The decoder's own reading of a 32-bit Layer III frame header.
struct MP3HeaderRecord {
    int32_t sync;
    int32_t versionBit20;
    int32_t versionBit19;
    int32_t layer;
    int32_t crcPresent;
    int32_t bitRateIndex;
    int32_t sampleRateIndex;
    int32_t padding;
    int32_t privateBit;
    int32_t mode;
    int32_t modeExtension;
    int32_t copyright;
    int32_t original;
    int32_t emphasis;
    int32_t valid;
    int32_t versionIndex;
    int32_t channels;
    int32_t sampleRate;
    int32_t bitRate;
    int32_t frameLengthBits;
    float duration;

    // Accepts Layer III headers only; on failure the derived fields are cleared.
    static bool Check(uint32_t header, MP3HeaderRecord* out);
};

// Result codes of the MP3 decoder's own operations.
enum : uint32_t {
    kMP3Ok = 0x00000000,
    kMP3Concealed = 0x41010001,
    kMP3NoMainData = 0x41010002,
    kMP3NotSynced = 0x81010001,
    kMP3SyncLost = 0x81010002,
    kMP3Incomplete = 0x81010003,
    kMP3EndOfStream = 0x81010004,
    kMP3InvalidArgument = 0xC0000001,
    kMP3OutOfMemory = 0xC0000002,
    kMP3InvalidHandle = 0xC0000003,
    kMP3OutputTooSmall = 0xC1010003,
};

struct MP3SideInfo {
    int32_t main_data_begin;
    int32_t private_bits;
    int32_t scfsi[2][4];
    MP3Granule granules[2][2];  // [granule][channel]
};

// Decodes one synchronised Layer III frame into interleaved 16-bit PCM, keeping
// the bit reservoir, filter-bank overlap and synthesis history between frames.
class MP3LayerIII {
public:
    // Builds the process-wide tables once, so that decoding never allocates.
    static void PrepareTables();
    void Reset();
    // The input ring's read position is at the frame header; on return (other
    // than kMP3OutputTooSmall) it is at the end of the frame.
    uint32_t DecodeFrame(MP3BitRing& input, const MP3HeaderRecord& header, int16_t* out, int32_t capacityBytes,
                         int32_t* bytesOut);

private:
    struct Scalefactors {
        int32_t l[23];
        int32_t s[13][3];
        int32_t illegalLong[23];
        int32_t illegalShort[13];
    };

    bool ReadSideInfo(const uint8_t* frame, const MP3FrameParams& p);
    void DecodeGranule(int32_t gr, const MP3FrameParams& p, const uint8_t* data, int32_t sizeBits, int32_t* pos);
    void Stereo(int32_t gr, const MP3FrameParams& p);

    MP3SideInfo side_;
    Scalefactors scalefactors_[2];
    alignas(16) float spectrum_[2][576];
    alignas(16) float overlap_[2][576];
    alignas(16) float time_[2][32 * MP3Synthesis::kRowStride];  // hybrid output, subband major
    MP3Synthesis synthesis_[2];
    int32_t reservoirBytes_ = 0;
    uint8_t reservoir_[2048 + 16];
    uint8_t frame_[1448 + 16];
    MP3Concealer concealer_;
};

}  // namespace codecs
