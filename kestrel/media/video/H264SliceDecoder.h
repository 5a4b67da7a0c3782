// What a stream's video host gives the H.264 hardware adapter as its platform slice decoder
// (VideoHost::CreateHardwareDecoder for codec 7): the adapter parses the stream itself and hands
// the decoder Annex B units one frame at a time. Which component decodes is the host's
// business; a host without one answers null, and the codec table passes the row over.
#pragma once
#include <cstdint>

#include "kestrel/media/video/VideoCodec.h"

namespace KestrelVideo {

class H264SliceDecoder {
public:
    // The phases of SubmitData.
    enum Phase : int32_t { kData = 0, kOpenUnit = 1, kCloseUnit = 2 };

    virtual ~H264SliceDecoder() = default;
    virtual bool BeginFrame(int32_t time, uint32_t bytes) = 0;
    virtual bool SubmitData(int32_t time, const uint8_t* data, int32_t length, int32_t phase) = 0;
    // Negative: refused; 0: accepted, but the parameter sets must come as Annex B data;
    // positive: the record was taken whole.
    virtual int32_t SubmitConfig(const uint8_t* record, int32_t length) = 0;
    virtual bool EndFrame() = 0;
    virtual bool GetVideoFrame(TimeStamp now, VideoFrame& frame, VideoHost* host, bool force) = 0;
    virtual void ReleaseVideoFrame(VideoFrame& frame) = 0;
    virtual bool Seek(uint32_t time) = 0;
    virtual bool Stop(bool flag) = 0;
    virtual void EndOfStream(CodecEvents* events, uint32_t value) = 0;
    virtual void GetStatistics(CodecStatistics*) {}
    virtual void SetEvents(CodecEvents* events) = 0;
    virtual bool GetDescription(KestrelString& text) = 0;
    // A codec-change payload: taken, then applied by Commit.
    virtual void Accept(Payload* payload) = 0;
    virtual bool Commit() = 0;

    // Set by the adapter after creation, cleared at the first frame handed out.
    bool firstFrame = false;
};

}  // namespace KestrelVideo
