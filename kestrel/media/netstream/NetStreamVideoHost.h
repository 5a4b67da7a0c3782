#pragma once
// What a stream's decoder codecs are served by: the pool of picture buffers they decode into
// (recycled rather than freed, so that steady playback allocates none) and the platform
// objects a display would make. This host makes no canvases or platform decoders, and the
// codecs decode into buffers; a stream shown on a stage video gets the stage video's plane
// from its outputs, and a stream that feeds a Stage3D video texture the texture's own plane,
// whose buffers the pictures are uploaded into.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/media/video/VideoCodec.h"

class VideoTexture;

namespace coreplayer {
class BufferedVideoPlane;
class VideoPlaneBuffer;
}  // namespace coreplayer

class NetStreamVideoHost final : public KestrelVideo::VideoHost {
public:
    NetStreamVideoHost();
    ~NetStreamVideoHost() override;
    NetStreamVideoHost(const NetStreamVideoHost&) = delete;
    NetStreamVideoHost& operator=(const NetStreamVideoHost&) = delete;

    KestrelVideo::VideoCanvas* CreateCanvas(uint32_t, uint32_t, uint32_t, uint32_t) override { return nullptr; }
    void ReleaseSurface(KestrelVideo::VideoCanvas* surface) override;
    // On a stage video whose presenter makes hardware decoders, the decoder of its plane
    // (see SetStageDecoderMaker); else the decoder of a video texture (SetTextureDecoderMaker);
    // none otherwise.
    KestrelVideo::VideoCodec* CreatePlatformDecoder(uint32_t codec, uint32_t secondCodec) override;
    // The video texture's, while the stream feeds one; when the texture makes none, the
    // display's (SetDisplayAcceleratorMaker). Asked on the player's thread.
    void* CreateSliceAccelerator() override;
    void* CreateHardwareDecoder(uint32_t, KestrelVideo::OutputFormat*) override { return nullptr; }
    // The newest pooled buffer, or a new empty one; null when memory is short.
    KestrelVideo::YUVFrameBuffer* AcquirePictureBuffer() override;
    void ReturnPictureBuffer(KestrelVideo::YUVFrameBuffer* buffer);
    // The frame's buffer goes back to the pool, its surfaces are released; the frame is cleared.
    void RecycleFrame(KestrelVideo::VideoFrame& frame) override;
    // Frees every pooled buffer.
    void DrainFramePool();
    size_t PooledBuffers();
    // After a display change: the host lets go of the surfaces it keeps (its pooled picture
    // buffers; it makes no canvas, upload object or video texture) and of its own resync
    // request.
    void ResetOutput();
    // The host's surfaces no longer suit the display: the next display change makes the
    // decoder again.
    void RequestResync() { resyncRequested_ = true; }
    bool ResyncRequested() const { return resyncRequested_; }

    // ---- the stage video's plane
    // Makes a plane for the stream's first video target when it is a stage video (null when
    // its window makes none); told before a plane made by it goes.
    using PlaneMaker = std::function<coreplayer::BufferedVideoPlane*()>;
    using PlaneGoing = std::function<void(coreplayer::BufferedVideoPlane*)>;
    void SetPlaneServices(PlaneMaker make, PlaneGoing going);
    // Whether the stream's first video target is a stage video (taken at each decoder set-up
    // and whenever the target changes); going off it lets go of the plane.
    void SetOnStageVideo(bool onStageVideo);
    bool OnStageVideo() const { return onStageVideo_; }
    // A buffer for a picture of that size: while the stream feeds a video texture, of the
    // texture's plane (the texture makes it on first need); else of the stage video's plane,
    // made on first need. Null off both, without a plane, or when all its buffers are in use.
    coreplayer::VideoPlaneBuffer* CreateSurface(int32_t width, int32_t height);
    // A buffer from CreateSurface is no longer shown or filled.
    void ReleaseUploadSurface(coreplayer::VideoPlaneBuffer* buffer);
    // The filled buffer becomes the plane's picture; the one shown before is free again.
    // False for a buffer of no plane of this host.
    bool PresentSurface(coreplayer::VideoPlaneBuffer* buffer);
    // The stage video's plane made so far; null before one.
    coreplayer::BufferedVideoPlane* GetVideoPlane();
    // The plane CreateSurface serves from now: the texture's or the stage video's.
    coreplayer::BufferedVideoPlane* OutputPlane();
    // The plane goes (its outputs are told first).
    void DestroyVideoPlane();

    // ---- the video texture
    // Finds the video texture that the stream's first video target feeds (null: none).
    using TextureFinder = std::function<VideoTexture*()>;
    void SetTextureFinder(TextureFinder find) { findTexture_ = std::move(find); }
    // Whether the stream's first video target feeds a video texture (taken at each decoder
    // set-up and whenever the target changes).
    void SetUsesVideoTexture(bool uses);
    bool UsesVideoTexture() const { return usesVideoTexture_; }
    // The texture the first video target feeds while the host uses one; null otherwise.
    VideoTexture* GetVideoTexture();

    // Makes the display's accelerator for a software decoder's slices (null: none), asked for
    // when the video texture the stream feeds makes none.
    using AcceleratorMaker = std::function<void*()>;
    void SetDisplayAcceleratorMaker(AcceleratorMaker make) { makeAccelerator_ = std::move(make); }

    // ---- the stage video's hardware decoder
    // Makes a decoder whose pictures the stage video's presenter draws from its own plane
    // (null: none); asked for by the codec table while the stream is on a stage video.
    using DecoderMaker = std::function<KestrelVideo::VideoCodec*(uint32_t codec)>;
    void SetStageDecoderMaker(DecoderMaker make) { makeDecoder_ = std::move(make); }
    // Whether the frame is a picture of the decoder the maker made last (on its plane, not in
    // a buffer).
    bool IsStageDecoderFrame(const KestrelVideo::VideoFrame& frame) const;
    // The stage video could not show that decoder's picture: the maker is not asked again
    // until the stream goes onto a stage video anew or the display changes.
    void RefuseStageDecoder();
    bool StageDecoderRefused() const { return stageDecoderRefused_; }

    // ---- a video texture's hardware decoder
    // Makes a decoder whose pictures the texture the stream feeds converts on the GPU (null:
    // none); asked for by the codec table while the stream is not on a stage video.
    void SetTextureDecoderMaker(DecoderMaker make) { makeTextureDecoder_ = std::move(make); }
    bool IsTextureDecoderFrame(const KestrelVideo::VideoFrame& frame) const;
    // No texture took that decoder's picture: the maker is not asked again until the outputs
    // are reset.
    void RefuseTextureDecoder();

private:
    std::mutex hostLock_;
    bool onStageVideo_ = false;
    PlaneMaker makePlane_;
    DecoderMaker makeDecoder_;
    // Compared with frames' producers only, never called.
    const KestrelVideo::VideoCodec* stageDecoder_ = nullptr;
    bool stageDecoderRefused_ = false;
    DecoderMaker makeTextureDecoder_;
    // Compared with frames' producers only, never called.
    const KestrelVideo::VideoCodec* textureDecoder_ = nullptr;
    bool textureDecoderRefused_ = false;
    PlaneGoing planeGoing_;
    std::unique_ptr<coreplayer::BufferedVideoPlane> videoPlane_;
    TextureFinder findTexture_;
    AcceleratorMaker makeAccelerator_;
    bool usesVideoTexture_ = false;
    // The buffer on show and the plane it is of (the texture's plane is the texture's to free).
    coreplayer::VideoPlaneBuffer* shownSurface_ = nullptr;
    coreplayer::BufferedVideoPlane* shownPlane_ = nullptr;
    coreplayer::BufferedVideoPlane* OutputPlaneLocked();
    std::vector<KestrelVideo::YUVFrameBuffer*> framePool_;
    std::atomic<bool> resyncRequested_{false};
};
