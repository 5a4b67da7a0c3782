// The decoder a stream holds when no real one may be chosen: it lists nothing, refuses its
// configuration and takes nothing, so the play that set it up fails cleanly.
#pragma once
#include <atomic>

#include "kestrel/media/video/VideoCodec.h"

class NullVideoCodec final : public KestrelVideo::VideoCodec {
public:
    void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    bool GetCapabilities(KestrelVideo::VideoHost*, KestrelVideo::CodecCapabilities* caps) override {
        if (caps) caps->videoCount = caps->audioCount = 0;
        return true;
    }
    bool Configure(const KestrelVideo::StreamFormat*, KestrelVideo::OutputFormat*) override { return false; }
    bool Decode(KestrelVideo::Payload*, bool) override { return false; }
    bool Seek(uint32_t) override { return false; }
    bool Stop(bool) override { return false; }
    bool GetVideoFrame(KestrelVideo::TimeStamp, KestrelVideo::VideoFrame&, bool) override { return false; }
    void ReleaseVideoFrame(KestrelVideo::VideoFrame&) override {}
    bool GetDescription(KestrelString&) override { return false; }

private:
    ~NullVideoCodec() override = default;
    std::atomic<int32_t> refs_{1};
};
