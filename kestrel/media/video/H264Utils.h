// AVC (ISO/IEC 14496-15) configuration records and length-prefixed samples turned into the
// Annex B units the H.264 decoders take: the parameter sets of a record, then each NAL unit of
// a sample behind a start code, resumable after the receiver refused part of a sample.
#pragma once
#include <cstdint>

#include "kestrel/media/video/H264ParameterSets.h"

namespace KestrelVideo {

class H264NalSink;
class Payload;

class H264Utils {
public:
    enum ParseError { kDone = 1, kNotConfigured = 2, kNewSequence = 3, kRefused = 4 };

    void Init();
    void ReleaseConfig();
    bool ParseConfig(Payload* payload, bool keep, bool forHardware);
    ParseError ParseSample(Payload* payload, bool checkSPS);
    // The length-prefixed units of data[start, end), each sent to the sink behind a start code
    // with the time pts (resumable as ParseSample is).
    ParseError ParseUnits(const uint8_t* data, int32_t end, int32_t start, int32_t pts, bool checkSPS);
    bool SameConfig(const Payload* payload) const;
    static int32_t PresentationTime(const Payload* payload);

    void SetSink(H264NalSink* s) { sink = s; }
    Payload* Config() const { return config; }

    int32_t profile = 0;
    int32_t profileAgain = 0;
    int32_t level = 0;
    H264SequenceParameterSet sps{};
    H264PictureParameterSet pps{};
    H264NalSink* sink = nullptr;
    bool configured = false;
    int32_t nalLengthSize = 4;
    int32_t ppsOffset = 0;
    int32_t spsOffset = 0;
    int32_t spsLength = 0;
    int32_t hwWidth = 0;
    int32_t hwHeight = 0;
    Payload* config = nullptr;
    int32_t resumeOffset = 0;

private:
    bool HardwareCheck(const uint8_t* record, int32_t size);
};

// The Annex B start code every emitter puts before a unit.
extern const uint8_t kH264StartCode[4];

}  // namespace KestrelVideo
