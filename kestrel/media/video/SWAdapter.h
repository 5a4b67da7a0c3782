// The base of the pipeline's software video codecs (VP6, Sorenson Spark, Screen Video): each
// payload is decompressed on the video thread into one pending frame, which GetVideoFrame hands
// out; a second payload waits until the pending frame is taken.
#pragma once
#include <cstdint>

#include "kestrel/media/video/VideoCodec.h"

namespace KestrelVideo {

class SWAdapter : public VideoCodec {
public:
    explicit SWAdapter(void* owner) : owner_(owner) {}

    void AddRef() override { ++refCount_; }
    void Release() override;
    bool GetCapabilities(VideoHost* host, CodecCapabilities* caps) override;
    bool Configure(const StreamFormat* format, OutputFormat* out) override;
    bool Decode(Payload* payload, bool flag) override;
    void EndOfStream(uint32_t value) override;
    bool SetDeblocking(uint32_t setting) override;
    bool Seek(uint32_t timeMs) override;
    bool GetVideoFrame(TimeStamp now, VideoFrame& frame, bool force) override;
    void ReleaseVideoFrame(VideoFrame& frame) override;
    void GetVideoSize(int32_t*, int32_t*) override {}

    // Fills frame from the payload; false drops the payload without a picture.
    virtual bool DecompressVideo(Payload* payload, VideoFrame& frame) = 0;
    // Checks the configured format and prepares the decoder.
    virtual bool Init() = 0;

protected:
    ~SWAdapter() override;

    void* owner_;
    StreamFormat format_{};
    int32_t outputFrom_ = 0;
    int32_t refCount_ = 1;
    VideoFrame pending_{};
    bool pendingReady_ = false;
};

}  // namespace KestrelVideo
