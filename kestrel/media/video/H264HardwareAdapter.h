// The H.264 codec of the codec table's hardware row: the stream is parsed by the player's own
// H264Utils and decoded by the host's slice decoder. Whenever the slice decoder refuses the
// stream, the adapter reports the hardware failure, and the pipeline goes on with the software
// codec from the last sequence header.
#pragma once
#include <cstdint>

#include "kestrel/media/video/H264Utils.h"
#include "kestrel/media/video/VideoCodec.h"

namespace KestrelVideo {

class H264SliceDecoder;

class H264HardwareAdapter final : public VideoCodec, public H264NalSink {
public:
    explicit H264HardwareAdapter(void* platformPlayer);

    void AddRef() override { ++refs_; }
    void Release() override;
    bool GetCapabilities(VideoHost* host, CodecCapabilities* caps) override;
    bool Configure(const StreamFormat* format, OutputFormat* out) override;
    bool Decode(Payload* payload, bool flag) override;
    void GetStatistics(CodecStatistics* statistics) override;
    void EndOfStream(uint32_t value) override;
    bool Seek(uint32_t time) override;
    bool Stop(bool flag) override;
    bool GetVideoFrame(TimeStamp now, VideoFrame& frame, bool force) override;
    void ReleaseVideoFrame(VideoFrame& frame) override;
    bool GetDescription(KestrelString& text) override;

    bool OnParameterSet(const uint8_t* data, int32_t length, bool forHardware, bool first, bool isPPS) override;
    bool OnSliceData(int32_t time, const uint8_t* data, int32_t length, bool first) override;

    bool Failed() const { return failed_; }

private:
    ~H264HardwareAdapter() override;
    bool DecodeSample(Payload* payload);
    bool DecodeSequenceHeader(Payload* payload);
    void ReportFailure();

    int32_t refs_ = 1;
    void* platformPlayer_;
    StreamFormat format_{};
    H264SliceDecoder* slices_ = nullptr;
    H264Utils utils_;
    bool failed_ = false;
    bool parameterSetsThroughSink_ = false;
};

// The codec table's row 1.
VideoCodec* CreateH264HardwareAdapter(void* platformPlayer);

}  // namespace KestrelVideo
