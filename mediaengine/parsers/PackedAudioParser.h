#pragma once
// HLS packed audio segments: ADTS AAC, AC-3 or E-AC-3 frames, normally led by an
// ID3 tag whose PRIV frame carries the MPEG-2 time stamp of the first frame.
#include <cstdint>

#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/parsers/ElementaryStreamParser.h"
#include "mediaengine/parsers/GrowableBuffer.h"

class PackedAudioParser : public ElementaryStreamParser {
public:
    explicit PackedAudioParser(IEngine* engine);

    EngineStatus Open(IOpenListener* listener) override;
    int32_t GetState() override { return state_; }
    void Reset() override;
    void Flush(bool discard) override;
    EngineStatus ParseAll(bool resetAtEnd) override { return ParseFor(resetAtEnd, INT64_MAX); }
    EngineStatus ParseFor(bool resetAtEnd, int64_t durationNs) override;
    bool IsWaitingForFormat() override { return audioCodec == kCodecUnknown; }
    EngineStatus GetMediaFormat(MediaFormat& out) override;
    bool OnData(MediaBuffer* buffer) override;
    void SetRunMode(int32_t) override {}

    bool Encrypted() const { return encrypted_; }
    int64_t RunningTime() const { return runningTime_; }

    static constexpr int32_t kParseRequest = 16384;

private:
    // Reads (part of) a leading tag; the bytes consumed, and the tag's time when
    // it is complete and has one (else INT64_MAX).
    int32_t ReadID3(const uint8_t* bytes, int32_t n, int64_t* time, bool* complete);
    void DropPartialTag();
    void ResetCommon();

    int32_t state_ = kParserOpening;
    bool inTag_ = false;
    bool encrypted_ = false;
    // The tag being read: its header (possibly still arriving), its size and body.
    uint8_t tagHeader_[10] = {};
    int32_t headerHave_ = 0;
    int32_t tagSize_ = 0;
    GrowableBuffer tagBody_{0};
    bool partial_ = false;
};
