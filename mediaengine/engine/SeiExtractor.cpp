#include "mediaengine/engine/SeiExtractor.h"

#include <algorithm>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"

namespace {

constexpr int32_t kNalTypeSei = 6;

// Bytes of one field of an SEI message header starting at pos: every 255 continues it.
// The walk stops while fewer than two bytes are left.
int32_t FieldBytes(const uint8_t* nal, int32_t length, int32_t& pos) {
    int32_t count = 0;
    while (length - pos >= 2) {
        ++count;
        if (nal[pos++] != 255) break;
    }
    return count;
}

}  // namespace

void SeiExtractor::Init(IEngine* e) {
    engine = e;
    sink = nullptr;
}

void SeiExtractor::ExtractNal(int64_t timeNs, const uint8_t* nal, int32_t length) {
    if (!sink || !nal || length <= 0 || (nal[0] & 0x1F) != kNalTypeSei) return;
    int32_t pos = 1;
    int32_t typeBytes = FieldBytes(nal, length, pos);
    int32_t sizeBytes = FieldBytes(nal, length, pos);
    // Drops the trailing bits byte; a unit too short for a header cannot give more
    // than itself.
    int32_t keep = std::min(length, length - (typeBytes + sizeBytes - 1));
    if (keep <= 0) return;
    MediaSample* sample = CreateMediaSample(engine ? engine->GetBufferPool() : nullptr, kMediaData,
                                            kSampleCaptionData, timeNs, nal, keep);
    if (sample) sink->OnSample(sample, 0);
}

void SeiExtractor::ExtractFromSample(MediaSample* sample) {
    if (!sample) return;
    if (sample->sampleType == kSampleAVCConfig) {
        nalLengthSize = 0;
        if (sample->size > 6) nalLengthSize = (sample->data[4] & 3) + 1;
        return;
    }
    if (sample->sampleType == kSampleHEVCConfig) {
        nalLengthSize = 4;
        return;
    }
    const uint8_t* pos = sample->data;
    int64_t remaining = sample->data ? sample->size : 0;
    while (remaining > nalLengthSize) {
        int64_t unit = 0;
        for (int32_t i = 0; i < nalLengthSize; ++i) unit = (unit << 8) | pos[i];
        pos += nalLengthSize;
        remaining -= nalLengthSize;
        if (unit <= 0 || unit > remaining) break;
        ExtractNal(sample->time, pos, static_cast<int32_t>(unit));
        pos += unit;
        remaining -= unit;
    }
}
