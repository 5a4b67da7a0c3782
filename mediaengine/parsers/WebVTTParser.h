#pragma once
// The container side of WebVTT subtitles: the whole document is collected from
// the byte source and handed on as one sample when the source ends.
#include <atomic>
#include <cstdint>

#include "mediaengine/parsers/GrowableBuffer.h"
#include "mediaengine/parsers/ParserComponent.h"

class WebVTTParser : public ParserComponent {
public:
    explicit WebVTTParser(IEngine* engine);

    EngineStatus Open(IOpenListener* listener) override;
    void SetPeriodTag(const void* tag) override { tag_ = tag; }
    void SetDecryptionContext(ParserContext* context, int32_t) override { notify_ = context; }
    void Reset() override;
    void Flush(bool) override { Reset(); }
    void Abort() override;
    EngineStatus ParseAll(bool resetAtEnd) override;
    bool OnData(MediaBuffer* buffer) override;
    void SetRunMode(int32_t) override {}
    EngineStatus GetMediaFormat(MediaFormat&) override { return kSuccess; }

    static constexpr int32_t kRequestBytes = 0x80000;

private:
    GrowableBuffer document_{4096};
    std::atomic<bool> stop_{false};
    const void* tag_ = nullptr;
    ParserContext* notify_ = nullptr;
};
