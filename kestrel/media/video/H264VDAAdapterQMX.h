// The media engine's H.264 decoder on the platform's hardware decoder: the engine's samples
// (avcC configurations, length-prefixed access units) go to a decoder session as the player's
// hardware codec sends them, each access unit with a frame record numbered in order; the
// decoder's thread hands every picture back with its record's number, and the engine takes the
// records out by time. A picture handed out is shown on the adapter's own video plane.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/PlatformCriticalSection.h"
#include "kestrel/media/video/H264AccessUnit.h"
#include "kestrel/media/video/H264Utils.h"
#include "kestrel/media/video/VDAFramework.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/VideoPlane.h"
#include "mediaengine/engine/IDecoder.h"

class IEngine;

namespace KestrelVideo {

class H264VDAAdapterQMX;

struct H264VDAFrameRecord {
    H264VDAAdapterQMX* owner;
    int32_t cropLeft, cropRight, cropTop, cropBottom;
    int32_t colourIndex;
    uint8_t fullRange;
    media::TimeStamp time;
    VDAImage* image;  // retained
    uint8_t locked;
    uint8_t decoded;
    int32_t displayWidth, displayHeight;
    int64_t frameId;
};

// The display's side of the adapter's plane: the lock its GL context is used under (the display
// draws the plane's picture only while holding it) and the texture it made from the picture.
class EngineTextureDisplay {
public:
    virtual ~EngineTextureDisplay() = default;
    virtual bool LockContext() = 0;
    virtual void UnlockContext() = 0;
    // The texture goes (the next picture drawn makes it again); false when the context could
    // not be made current, and the texture is left to the context's own end.
    virtual bool ReleaseTexture() = 0;
};

class H264VDAAdapterQMX final : public IDecoder, public H264NalSink {
public:
    // Records pending before Submit looks for a stuck one.
    static constexpr size_t kMaxRecords = 24;
    // Of the six records after a stuck oldest one, at least this many must be decoded.
    static constexpr int32_t kDecodedBehindStuck = 3;

    H264VDAAdapterQMX(coreplayer::VideoPlaneOwner* planeOwner, IEngine* engine);

    // False: the platform has no hardware decoder; the creator destroys the adapter.
    bool Init();

    bool GetCapabilities(void* ownerSink, DecoderCapabilities& caps) override;
    bool Configure(const EngineStreamFormat& format, StreamOutputInfo& out) override;
    bool Submit(MediaSample* sample, bool flag) override;
    void SignalEndOfStream() override;
    // The engine's seek: pictures before the position are dropped as they arrive.
    void Flush(media::TimeStamp position) override;
    bool Stop(bool keep) override;
    bool GetVideoFrame(media::TimeStamp time, media::VideoFrame& frame, bool force) override;
    void ReleaseVideoFrame(media::VideoFrame& frame) override;

    void AddRef();
    void Release();
    int32_t RefCount() const { return refs_; }
    // The display that draws the plane, owned from now on (the one before goes).
    void SetDisplay(std::unique_ptr<EngineTextureDisplay> display);
    EngineTextureDisplay* Display() const { return display_.get(); }
    // Shows a handed-out frame's picture on the plane, which goes into *imageSlot; the plane
    // changes under the display's lock, so that a picture is never drawn half replaced.
    bool FillFrame(H264VDAFrameRecord* record, coreplayer::VideoPlane** imageSlot);
    // Under the display's lock: the display's texture goes and the picture is uploaded again.
    void ReleaseGLResources();
    bool OnParameterSet(const uint8_t*, int32_t, bool, bool, bool) override { return true; }
    bool OnSliceData(int32_t, const uint8_t* data, int32_t length, bool) override { return AppendNalUnit(data, length); }
    bool AppendNalUnit(const uint8_t* data, int32_t length);
    // Re-places the plane when the picture size changed; false when it did not.
    bool OnVideoSize(int32_t width, int32_t height);
    void FlushDecoder();
    void SendEndOfStream();
    bool CreateSession(const uint8_t* avcC, int32_t length);
    bool FlushCurrentFrame();

    static void OnDecodedFrame(void* context, const VDAFrameInfo* info, int32_t status, uint32_t flags,
                               VDAImage* image);

    coreplayer::VideoPlane& Plane() { return plane_; }
    H264VDAFrameRecord* CurrentTextureRecord() const { return currentTextureRecord_; }
    bool Uploaded() const { return uploaded_; }
    // The presenter filled its texture from the current picture (or must do so again).
    void SetUploaded(bool uploaded) { uploaded_ = uploaded; }
    bool Failed() const { return failed_; }
    size_t RecordCount();

private:
    // The texture plane: clipped to the screen, drawn by the presenter.
    class TexturePlane final : public coreplayer::VideoPlane {
    public:
        using VideoPlane::VideoPlane;
        uint32_t GetPlacementFlags() const override { return kClipToScreen; }
        bool OnPositionChanged() override { return placed; }
    };

    ~H264VDAAdapterQMX() override;
    bool DecodePicture(MediaSample* sample);
    bool DecodeConfiguration(MediaSample* sample);
    // A new record for the access unit at time, in time order; the lock is held.
    H264VDAFrameRecord* AddFrameRecord(media::TimeStamp time);
    // Takes a record out of the list; the lock is held.
    void Remove(H264VDAFrameRecord* record);
    static void FreeRecord(H264VDAFrameRecord* record);
    void Report(int32_t code);

    IEngine* engine_;
    std::vector<H264VDAFrameRecord*> records_;
    H264VDAFrameRecord* currentTextureRecord_ = nullptr;
    int32_t refs_ = 1;
    EngineStreamFormat format_{};
    H264Utils utils_;
    bool failed_ = false;
    int64_t nextFrameId_ = 0;
    int64_t pendingFrameId_ = 0;  // the record of the access unit being assembled
    H264AccessUnit input_;
    media::TimeStamp inputTime_ = 0;
    VDADecoderConfiguration configuration_;
    VDASession session_;
    media::TimeStamp seekTime_ = 0;
    VDAImageAttributes attributes_;
    PlatformCriticalSection lock_;
    TexturePlane plane_;
    bool uploaded_ = false;
    std::unique_ptr<EngineTextureDisplay> display_;
};

}  // namespace KestrelVideo
