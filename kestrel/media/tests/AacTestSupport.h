#pragma once
// Helpers for the AAC decoder tests: fixtures made at test time with sox and
// ffmpeg, our decode of ADTS streams and raw access units, and comparison.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/media/codecs/AacDecoder.h"

namespace aactest {

std::string WorkDir();
bool Run(const std::string& command);
std::vector<uint8_t> ReadFile(const std::string& path);

struct Pcm {
    std::vector<float> samples;  // interleaved, 16-bit full scale at 32768
    int channels = 0;
    int rate = 0;
    int frames = 0;       // access units decoded to output
    int failures = 0;     // units that failed to parse or decode
    unsigned tools = 0;   // AacTool bits seen in the parsed blocks
    int calls = 0;        // ParseFrame calls made
    int leftover = 0;     // bytes of the input not taken when decoding stopped
    int formatChanges = 0;  // output frames whose rate or channel count differ from the frame before
};

enum AacTool : unsigned {
    kToolShortWindows = 1,
    kToolMidSide = 2,
    kToolIntensity = 4,
    kToolNoise = 8,
    kToolTns = 16,
    kToolPrediction = 32,
};

// The tools the block just parsed by the decoder uses.
unsigned ToolsOfLastBlock(const codecs::AacDecoder& decoder);

// Decodes an ADTS stream fed as a player feeds it: `chunk` bytes at a time
// appended to what the decoder has not taken yet (0: the whole stream at once).
Pcm DecodeAdts(const std::vector<uint8_t>& stream, int outputChannels = 6, bool conceal = false, size_t chunk = 0);

struct RawStream {
    std::vector<uint8_t> config;                  // AudioSpecificConfig
    std::vector<std::vector<uint8_t>> units;      // raw access units
};

// Raw access units and configuration of the audio track of an MP4 file.
bool ExtractRaw(const std::string& mp4, RawStream* out);
Pcm DecodeRaw(const RawStream& raw, int outputChannels = 6);

std::vector<int16_t> ToS16(const std::vector<float>& samples);
std::vector<int16_t> ReadS16(const std::string& path);
// Signal-to-noise ratio of test against reference in dB (infinity when equal).
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test);

}  // namespace aactest
