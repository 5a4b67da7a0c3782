// The software H.264 codec of the codec table: AVC payloads become Annex B units (H264Utils)
// for the installed H.264 decoder, whose pictures are copied into YUV buffers from the
// stream's host. Decoder state lives in sessions: a new configuration, an in-band SPS change
// or a decoder error ends one, and it lives on until every frame it handed out is back.
#pragma once
#include <cstdint>
#include <vector>

#include "core/PlatformCriticalSection.h"
#include "kestrel/media/video/H264Utils.h"
#include "kestrel/media/video/VideoCodec.h"

namespace KestrelVideo {

class H264KitDecoder;

class H264MainConceptAdapter final : public VideoCodec, public H264NalSink {
public:
    static constexpr int32_t kSlots = 64;
    enum State : uint32_t { kInitial = 0, kHardwareRefused = 1, kNoAccelerator = 2, kDecoderFailed = 3, kGpu = 4 };

    explicit H264MainConceptAdapter(void* platformPlayer);

    void AddRef() override { ++refs_; }
    void Release() override;
    bool GetCapabilities(VideoHost* host, CodecCapabilities* caps) override;
    bool Configure(const StreamFormat* format, OutputFormat* out) override;
    bool Decode(Payload* payload, bool flag) override;
    void EndOfStream(uint32_t value) override;
    bool Seek(uint32_t timeMs) override;
    bool Stop(bool keep) override;
    bool GetVideoFrame(TimeStamp now, VideoFrame& frame, bool force) override;
    void ReleaseVideoFrame(VideoFrame& frame) override;
    void GetVideoSize(int32_t* width, int32_t* height) override;
    bool GetDescription(KestrelString& text) override;

    bool OnParameterSet(const uint8_t* data, int32_t length, bool forHardware, bool first, bool isPPS) override;
    bool OnSliceData(int32_t time, const uint8_t* data, int32_t length, bool first) override;

    bool HandleH264Sample(Payload* payload);

    uint32_t State() const { return state_; }
    int32_t DpbSize() const { return dpbSize_; }
    int32_t FramesOut() const;
    int32_t FrameLimit() const;
    bool WaitingForKey() const { return waitForKey_; }
    int8_t threadSetting = -1, immediateSetting = -1, filterSetting = -1, noGpuSetting = -1;

private:
    struct Session;
    struct Slot {
        Session* session;
        int32_t index;
        int32_t time;
        bool decoderOwned;
    };

    ~H264MainConceptAdapter() override;
    bool SequenceHeader(Payload* payload);
    bool ReparseConfig();
    bool Drain();
    bool CollectPictures();
    bool FrameLimitReached();
    bool PushAll(const uint8_t* data, int32_t length);
    void CreateSession(bool useGpu);
    void EndSession();
    void DestroySession(Session* session);
    void GiveBackReady(Session* session);
    // Gives back the old sessions' pictures nobody has taken; ends those that have none out.
    void GiveBackOldReady();
    void ApplySettings(bool noBuffering, int32_t profile);
    bool Trim(Session* session);

    int32_t refs_ = 1;
    Session* session_ = nullptr;
    Session* oldSessions_ = nullptr;  // newest first
    Slot slots_[kSlots];
    int32_t nextSlot_ = 0;
    int32_t dpbSize_ = 0;
    bool endDrained_ = false;
    uint32_t state_ = kInitial;
    bool baselineMode_ = false;
    H264Utils utils_;
    mutable PlatformCriticalSection lock_;
    StreamFormat format_{};
    int32_t firstTime_ = 0;
    uint32_t colourMatrix_ = 0;
    uint8_t fullRange_ = 1;
    bool sessionReady_ = false;
    bool waitForKey_ = true;
    H264SequenceParameterSet activeSps_{};
    std::vector<uint8_t> spsBytes_;  // the active SPS as it came, for the parameter-set log
    bool haveSps_ = false;
};

}  // namespace KestrelVideo
