#pragma once
// A parser that stands in for the one a segment needs: it sniffs the first bytes,
// picks one of its four children, rewinds the source and forwards everything.
#include <cstdint>

#include "mediaengine/parsers/ParserComponent.h"

// Which child the first bytes of a segment call for.
enum class SniffedFormat { kTransportStream, kMP4, kPackedAudio, kWebVTT };
SniffedFormat SniffContainer(const uint8_t* bytes, int32_t n);

// The audio sync scan: AC-3, E-AC-3 or ADTS AAC at the first sync word found in
// the bytes, or kCodecUnknown when the scan finds none or meets an unknown
// bit stream id.
int32_t ScanAudioSync(const uint8_t* bytes, int32_t n);

class DemuxDispatcher : public ParserComponent {
public:
    explicit DemuxDispatcher(IEngine* engine);
    ~DemuxDispatcher() override;

    EngineStatus Open(IOpenListener* listener) override;
    int32_t GetState() override { return state_; }
    void SetTrackListener(ITrackListener* listener) override;
    void SetDecryptionContext(ParserContext* context, int32_t index) override;
    void Reset() override;
    void Flush(bool discard) override;
    void Abort() override;
    EngineStatus ParseAll(bool resetAtEnd) override;
    EngineStatus ParseFor(bool resetAtEnd, int64_t durationNs) override;
    bool HasPendingData() override;
    bool IsWaitingForFormat() override;
    bool NeedsInitSegment() override;
    bool SetOutput(ISampleSink* sink) override;
    void SetSource(IByteSource* source) override;
    bool OnData(MediaBuffer* buffer) override;
    void SetRunMode(int32_t mode) override;
    EngineStatus GetMediaFormat(MediaFormat& out) override;
    EngineStatus ReleaseManifest(int32_t manifestId) override;

    ParserComponent* Selected() const { return selected_; }
    ParserComponent* Child(int32_t i) const { return children_[i]; }

    static constexpr int32_t kSniffBytes = 10;

private:
    // RequestData(10), whose delivery runs the sniffing, then the rewind of the
    // source to the sniffed bytes; failures are recorded in the state and told
    // to the output as the contract says.
    EngineStatus FirstRequest(bool tellOutput);

    ParserComponent* children_[4] = {};  // transport stream, MP4, packed audio, WebVTT
    ParserComponent* selected_ = nullptr;
    int32_t state_ = kParserIdle;
    int32_t sniffedBytes_ = 0;  // bytes to seek back once the request has returned
};
