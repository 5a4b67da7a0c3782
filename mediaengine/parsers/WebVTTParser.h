#pragma once
// The container side of WebVTT subtitles: the whole document is collected from
// the byte source and handed on as one sample when the source ends. Cues in
// fragmented MP4 are handed on as the WebVTT document they make, timed by the
// movie header of their track's initialisation section.
#include <atomic>
#include <cstdint>

#include "mediaengine/parsers/GrowableBuffer.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/parsers/WebVTTBoxes.h"

class WebVTTParser : public ParserComponent {
public:
    explicit WebVTTParser(IEngine* engine);

    EngineStatus Open(IOpenListener* listener) override;
    void SetPeriodTag(const void* tag) override { tag_ = tag; }
    void SetDecryptionContext(ParserContext* context, int32_t) override { notify_ = context; }
    void Reset() override;
    // The movie header read from an initialisation section stays for the segments after it.
    void Flush(bool) override;
    bool NeedsInitSegment() override { return !header_.present; }
    void Abort() override;
    EngineStatus ParseAll(bool resetAtEnd) override;
    bool OnData(MediaBuffer* buffer) override;
    void SetRunMode(int32_t) override {}
    EngineStatus GetMediaFormat(MediaFormat&) override { return kSuccess; }

    static constexpr int32_t kRequestBytes = 0x80000;

private:
    // Reads the source to its end into document_; the status that ended the read.
    EngineStatus ReadToEnd();

    GrowableBuffer document_{4096};
    WebVTTTrackHeader header_;
    EngineStatus readStatus_ = kSuccess;
    std::atomic<bool> stop_{false};
    const void* tag_ = nullptr;
    ParserContext* notify_ = nullptr;
};
