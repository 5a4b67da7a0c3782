// The H.264 codec over the platform's hardware decoder: each FLV AVC payload becomes one access
// unit of length-prefixed slice units, sent to a decoder session with its frame information;
// pictures arrive on the decoder's thread into a list of frame slots ordered by display time,
// from which GetVideoFrame hands out the one due. What a handed-out picture becomes (a CPU
// picture buffer, a texture) is the business of the variants, through Fill.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/PlatformCriticalSection.h"
#include "kestrel/media/video/H264AccessUnit.h"
#include "kestrel/media/video/H264Utils.h"
#include "kestrel/media/video/VDAFramework.h"
#include "kestrel/media/video/VideoCodec.h"

namespace KestrelVideo {

struct VDAFrameSlot {
    int32_t cropLeft, cropRight, cropTop, cropBottom;
    int32_t sarNum, sarDen;
    uint8_t colourIndex;
    uint8_t fullRange;
    int32_t displayTime;
    VDAImage* image;
    uint8_t locked;  // the image's base address is locked until the slot is freed
    VDAFrameSlot* next;
    uint8_t decoded;
};

class VDAVideoCodecBase : public VideoCodec, public FrameSource, public H264NalSink {
public:
    // Slots a session may have outstanding before Decode refuses a new time.
    static constexpr int32_t kMaxSlots = 7;

    // False: the platform has no hardware decoder; the creator destroys the object.
    bool Init();

    void AddRef() override { ++refs_; }
    void Release() override;
    bool GetCapabilities(VideoHost* host, CodecCapabilities* caps) override;
    bool Configure(const StreamFormat* format, OutputFormat* out) override;
    bool Decode(Payload* payload, bool flag) override;
    bool Seek(uint32_t time) override;
    bool Stop(bool keep) override;
    bool GetVideoFrame(TimeStamp time, VideoFrame& frame, bool force) override;
    void ReleaseVideoFrame(VideoFrame& frame) override;
    bool GetDescription(KestrelString& text) override;

    // The frame source: makes a handed-out frame's picture available.
    bool Present(VideoFrame& frame) override { return Fill(frame); }
    virtual bool Fill(VideoFrame& frame) = 0;

    bool OnParameterSet(const uint8_t*, int32_t, bool, bool, bool) override { return true; }
    bool OnSliceData(int32_t time, const uint8_t* data, int32_t length, bool first) override {
        return AppendNalUnit(time, data, length, first);
    }

    virtual bool OnVideoSize(int32_t width, int32_t height);
    virtual void OnFrameQueued(VDAFrameSlot* slot);
    bool HasFrameFor(int32_t time);
    void Flush();
    void SendEndOfStream();
    bool CreateSession(const uint8_t* avcC, int32_t length);
    int32_t HeadFrameTime();
    bool FlushCurrentFrame();
    bool AppendNalUnit(int32_t time, const uint8_t* data, int32_t length, bool first);

    static void OnDecodedFrame(void* context, const VDAFrameInfo* info, int32_t status, uint32_t flags,
                               VDAImage* image);

    // For tests and the variants.
    int32_t SlotCount();
    bool HasSession() const { return session_.Open(); }
    bool Failed() const { return failed_; }
    int32_t SessionsCreated() const { return sessionsCreated_; }

protected:
    explicit VDAVideoCodecBase(uint32_t pixelFormat);
    ~VDAVideoCodecBase() override;
    // The variant's name, after "AppleVA,H264,,,".
    virtual const char* VariantName() const = 0;

    static VDAFrameSlot* SlotOf(const VideoFrame& frame) { return reinterpret_cast<VDAFrameSlot*>(frame.pictureIndex); }
    static void FreeSlot(VDAFrameSlot* slot);
    // Links a slot in after every slot whose time is not later; the lock is held.
    void InsertSlot(VDAFrameSlot* slot);
    VDAFrameSlot* NewSlot(int32_t time);
    void FreeAllSlots();

    // Held while a texture variant reads its current slot's picture from another thread than
    // the one that gives frames back (ReleaseVideoFrame clears the slot under it).
    PlatformCriticalSection* SlotLock() { return &lock_; }

    StreamFormat format_{};
    H264Utils utils_;
    VDAFrameSlot* currentTextureSlot_ = nullptr;

private:
    bool DecodeSample(Payload* payload);
    bool DecodeSequenceHeader(Payload* payload);

    H264AccessUnit input_;
    int32_t inputTime_ = 0;
    VDADecoderConfiguration configuration_;
    VDASession session_;
    VDAFrameSlot* slots_ = nullptr;
    VDAImageAttributes attributes_;
    PlatformCriticalSection lock_;
    int32_t seekTime_ = 0;
    // Counted from the pipeline's video thread and, for a stage video's decoder, by the
    // plane's maker on the player's thread.
    std::atomic<int32_t> refs_{1};
    bool failed_ = false;
    int32_t sessionsCreated_ = 0;
};

}  // namespace KestrelVideo
