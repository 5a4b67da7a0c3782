#pragma once
// Copies the SEI units of an H.264 or HEVC stream into caption-data samples for the
// caption engine; the SEI payload itself is not looked into here.
#include <cstdint>

class IEngine;
class ISampleSink;
class MediaSample;

class SeiExtractor {
public:
    // The owner sets nalLengthSize to 0 itself.
    void Init(IEngine* engine);
    // One NAL unit (header byte first) at timeNs.
    void ExtractNal(int64_t timeNs, const uint8_t* nal, int32_t length);
    // A decoder configuration sets the unit length size; any other sample is walked
    // unit by unit.
    void ExtractFromSample(MediaSample* sample);

    ISampleSink* sink = nullptr;  // null: forwarding off
    IEngine* engine = nullptr;
    int32_t nalLengthSize = 0;    // 0 until a configuration was seen
};
