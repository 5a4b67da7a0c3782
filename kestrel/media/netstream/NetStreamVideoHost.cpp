/*
 * Lends picture buffers to a stream's codecs and passes finished pictures to one output plane,
 * either a video texture's or the stage video's own. A picture's surface comes from CreateSurface,
 * is shown by PresentSurface, and is freed when another replaces it; a dropped frame gives its
 * parts back through RecycleFrame. hostLock_ guards the pool, the plane and the record of the
 * buffer on show. It is not recursive, so methods that take it must not be called while it is
 * held. Hardware decoders come from makers set from outside, and a refused one is not made again
 * until its flag is cleared.
 */
#include "kestrel/media/netstream/NetStreamVideoHost.h"

#include <new>

#include "kestrel/media/video/VideoCanvas.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/media/video/VideoTexture.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

using KestrelVideo::VideoFrame;
using KestrelVideo::YUVFrameBuffer;

NetStreamVideoHost::NetStreamVideoHost() = default;

// The plane goes first, while the callback that announces its going still exists.
NetStreamVideoHost::~NetStreamVideoHost() {
    DestroyVideoPlane();
    DrainFramePool();
}

void NetStreamVideoHost::ReleaseSurface(KestrelVideo::VideoCanvas* surface) { delete surface; }

// The lock is let go before a new buffer is allocated. A pooled buffer is handed out as it was
// returned, since nothing here clears it.
YUVFrameBuffer* NetStreamVideoHost::AcquirePictureBuffer() {
    {
        std::lock_guard<std::mutex> hold(hostLock_);
        if (!framePool_.empty()) {
            YUVFrameBuffer* b = framePool_.back();
            framePool_.pop_back();
            return b;
        }
    }
    return new (std::nothrow) YUVFrameBuffer;
}

// Ownership passes to the pool. Returning one buffer twice would let two pictures share it and
// have it deleted twice, so a caller must forget the pointer afterwards.
void NetStreamVideoHost::ReturnPictureBuffer(YUVFrameBuffer* buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> hold(hostLock_);
    framePool_.push_back(buffer);
}

// Any of the three parts may be null. Clearing the frame at the end means that recycling it again
// returns nothing twice.
void NetStreamVideoHost::RecycleFrame(VideoFrame& frame) {
    ReturnPictureBuffer(frame.cpuBuffer);
    ReleaseSurface(static_cast<KestrelVideo::VideoCanvas*>(frame.gpuSurface));
    // Else the plane runs out of buffers once every one went into a frame that was dropped.
    ReleaseUploadSurface(static_cast<coreplayer::VideoPlaneBuffer*>(frame.uploadSurface));
    frame = VideoFrame{};
}

void NetStreamVideoHost::DrainFramePool() {
    std::vector<YUVFrameBuffer*> pool;
    {
        std::lock_guard<std::mutex> hold(hostLock_);
        // Swapped out under the lock and deleted outside it, so codecs asking for a buffer do not
        // wait for the frees.
        pool.swap(framePool_);
    }
    for (YUVFrameBuffer* b : pool) delete b;
    std::lock_guard<std::mutex> hold(hostLock_);
    if (videoPlane_) videoPlane_->DestroyIdleBuffers();
}

size_t NetStreamVideoHost::PooledBuffers() {
    std::lock_guard<std::mutex> hold(hostLock_);
    return framePool_.size();
}

void NetStreamVideoHost::ResetOutput() {
    // This also forgets the shown buffer if it belonged to the stage video's plane, so what is
    // left below can only be of another plane.
    DestroyVideoPlane();
    {
        // The texture keeps its plane; the buffer on show there is free again.
        std::lock_guard<std::mutex> hold(hostLock_);
        coreplayer::BufferedVideoPlane* plane = OutputPlaneLocked();
        if (shownSurface_ && plane && shownPlane_ == plane) plane->ReleaseBuffer(shownSurface_);
        shownSurface_ = nullptr;
        shownPlane_ = nullptr;
    }
    DrainFramePool();
    resyncRequested_ = false;
    // Another display may make a decoder that works.
    stageDecoderRefused_ = false;
    textureDecoderRefused_ = false;
}

// The two outputs have separate makers and separate refusals. A maker that returns null leaves the
// earlier decoder's pointer in place, so frames still coming from that decoder are recognised.
KestrelVideo::VideoCodec* NetStreamVideoHost::CreatePlatformDecoder(uint32_t codec, uint32_t secondCodec) {
    (void)secondCodec;
    if (!onStageVideo_) {
        if (textureDecoderRefused_ || !makeTextureDecoder_) return nullptr;
        KestrelVideo::VideoCodec* made = makeTextureDecoder_(codec);
        if (made) textureDecoder_ = made;
        return made;
    }
    if (stageDecoderRefused_ || !makeDecoder_) return nullptr;
    KestrelVideo::VideoCodec* made = makeDecoder_(codec);
    if (made) stageDecoder_ = made;
    return made;
}

bool NetStreamVideoHost::IsTextureDecoderFrame(const KestrelVideo::VideoFrame& frame) const {
    // The image must be the decoder itself here, while a stage decoder's frame may carry any image
    // that is not null. The first test keeps a frame without a producer from matching when no
    // decoder was made.
    return textureDecoder_ && frame.producer == textureDecoder_ && !frame.cpuBuffer && frame.image == textureDecoder_;
}

void NetStreamVideoHost::RefuseTextureDecoder() {
    textureDecoderRefused_ = true;
    // Frames of this decoder that are still on their way no longer count as texture decoder
    // frames.
    textureDecoder_ = nullptr;
}

bool NetStreamVideoHost::IsStageDecoderFrame(const KestrelVideo::VideoFrame& frame) const {
    return stageDecoder_ && frame.producer == stageDecoder_ && !frame.cpuBuffer && frame.image;
}

void NetStreamVideoHost::RefuseStageDecoder() {
    stageDecoderRefused_ = true;
    stageDecoder_ = nullptr;
}

void NetStreamVideoHost::SetPlaneServices(PlaneMaker make, PlaneGoing going) {
    // A plane of the old outputs is theirs to forget before the new ones serve.
    DestroyVideoPlane();
    makePlane_ = std::move(make);
    planeGoing_ = std::move(going);
}

// Only a change has an effect: setting true again neither drops the plane nor lifts a refusal.
void NetStreamVideoHost::SetOnStageVideo(bool onStageVideo) {
    if (onStageVideo_ && !onStageVideo) DestroyVideoPlane();
    if (!onStageVideo_ && onStageVideo) stageDecoderRefused_ = false;
    onStageVideo_ = onStageVideo;
}

void NetStreamVideoHost::SetUsesVideoTexture(bool uses) {
    std::lock_guard<std::mutex> hold(hostLock_);
    usesVideoTexture_ = uses;
}

VideoTexture* NetStreamVideoHost::GetVideoTexture() {
    return usesVideoTexture_ && findTexture_ ? findTexture_() : nullptr;
}

void* NetStreamVideoHost::CreateSliceAccelerator() {
    VideoTexture* texture = GetVideoTexture();
    if (!texture) return nullptr;
    void* made = texture->CreateSliceAccelerator();
    // The display's maker is asked only after a texture has declined; without a texture the method
    // has already returned null.
    if (!made && makeAccelerator_) made = makeAccelerator_();
    if (made) resyncRequested_ = true;
    return made;
}

// The caller must hold hostLock_. The texture finder runs under it too, so the finder must not
// call a host method that locks.
coreplayer::BufferedVideoPlane* NetStreamVideoHost::OutputPlaneLocked() {
    if (usesVideoTexture_) {
        VideoTexture* texture = findTexture_ ? findTexture_() : nullptr;
        return texture ? texture->GetPlane() : nullptr;
    }
    return videoPlane_.get();
}

coreplayer::BufferedVideoPlane* NetStreamVideoHost::OutputPlane() {
    std::lock_guard<std::mutex> hold(hostLock_);
    return OutputPlaneLocked();
}

coreplayer::VideoPlaneBuffer* NetStreamVideoHost::CreateSurface(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    std::lock_guard<std::mutex> hold(hostLock_);
    // The texture takes precedence even when the stream is also on a stage video.
    if (usesVideoTexture_) {
        VideoTexture* texture = findTexture_ ? findTexture_() : nullptr;
        if (!texture) return nullptr;
        coreplayer::BufferedVideoPlane* plane = texture->GetPlane();
        if (!plane && texture->CreatePlane(width, height)) plane = texture->GetPlane();
        if (!plane) return nullptr;
        resyncRequested_ = true;
        return plane->AcquireBuffer(width, height);
    }
    if (!onStageVideo_) return nullptr;
    if (!videoPlane_) {
        if (!makePlane_) return nullptr;
        videoPlane_.reset(makePlane_());
        if (!videoPlane_) return nullptr;
    }
    // Set before the buffer is asked for, so the request stands even if every buffer is in use and
    // the result is null.
    resyncRequested_ = true;
    return videoPlane_->AcquireBuffer(width, height);
}

void NetStreamVideoHost::ReleaseUploadSurface(coreplayer::VideoPlaneBuffer* buffer) {
    std::lock_guard<std::mutex> hold(hostLock_);
    coreplayer::BufferedVideoPlane* plane = OutputPlaneLocked();
    // The picture on show stays taken until the next one replaces it.
    if (buffer && plane && buffer != shownSurface_) plane->ReleaseBuffer(buffer);
}

bool NetStreamVideoHost::PresentSurface(coreplayer::VideoPlaneBuffer* buffer) {
    std::lock_guard<std::mutex> hold(hostLock_);
    coreplayer::BufferedVideoPlane* plane = OutputPlaneLocked();
    // On failure nothing changes, and the earlier picture stays on show.
    if (!buffer || !plane || !plane->FrameReady(buffer)) return false;
    // A buffer of a plane that went (or of the other output) is not this plane's to free.
    if (shownSurface_ && shownSurface_ != buffer && shownPlane_ == plane) plane->ReleaseBuffer(shownSurface_);
    shownSurface_ = buffer;
    shownPlane_ = plane;
    return true;
}

coreplayer::BufferedVideoPlane* NetStreamVideoHost::GetVideoPlane() {
    std::lock_guard<std::mutex> hold(hostLock_);
    return videoPlane_.get();
}

void NetStreamVideoHost::DestroyVideoPlane() {
    std::unique_ptr<coreplayer::BufferedVideoPlane> gone;
    {
        std::lock_guard<std::mutex> hold(hostLock_);
        gone.swap(videoPlane_);
        // The shown buffer belongs to the plane that is going, so it is forgotten rather than
        // released. A picture on a texture's plane stays recorded.
        if (shownPlane_ == gone.get()) {
            shownSurface_ = nullptr;
            shownPlane_ = nullptr;
        }
    }
    // Told outside the lock: the outputs may ask the host again.
    if (gone && planeGoing_) planeGoing_(gone.get());
}
