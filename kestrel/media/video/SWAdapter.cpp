/*
 * Holds one decoded frame between a subclass's DecompressVideo and the caller of GetVideoFrame.
 * Configure stores the format and then runs Init, Decode fills pending_, GetVideoFrame hands it
 * over, and ReleaseVideoFrame passes it to the host for recycling. Seek and the destructor recycle
 * a frame that is still pending.
 */
#include "kestrel/media/video/SWAdapter.h"

namespace KestrelVideo {

SWAdapter::~SWAdapter() {
    if (!pending_.Empty() && format_.host) format_.host->RecycleFrame(pending_);
}

void SWAdapter::Release() {
    if (--refCount_ == 0) delete this;
}

bool SWAdapter::GetCapabilities(VideoHost*, CodecCapabilities* caps) {
    if (!caps) return false;
    caps->flags = kCapsCodec;
    caps->flags2 = 2;
    return true;
}

bool SWAdapter::Configure(const StreamFormat* format, OutputFormat*) {
    pendingReady_ = false;
    if (!format || format->mode != kModeFrameQueue || format->audioFormat != kNoCodec) return false;
    format_ = *format;
    return Init();
}

// True means the payload was taken and released; false leaves it with the caller, to be offered
// again once the pending frame is fetched.
bool SWAdapter::Decode(Payload* payload, bool) {
    if (payload->type == Payload::kVideoCodec) {
        payload->Release();
        return true;
    }
    if (pendingReady_) return false;
    pending_.cpuBuffer = nullptr;
    pending_.gpuSurface = nullptr;
    DecompressVideo(payload, pending_);
    payload->Release();
    // The frame itself decides, not the bool DecompressVideo returns.
    pendingReady_ = !pending_.Empty();
    return true;
}

void SWAdapter::EndOfStream(uint32_t value) {
    if (format_.events) format_.events->EndOfStream(9, value);
}

bool SWAdapter::SetDeblocking(uint32_t setting) {
    format_.deblocking = setting;
    return true;
}

bool SWAdapter::Seek(uint32_t timeMs) {
    if (!pending_.Empty() && format_.host) format_.host->RecycleFrame(pending_);
    pending_ = VideoFrame{};
    pendingReady_ = false;
    outputFrom_ = static_cast<int32_t>(timeMs);
    return false;
}

bool SWAdapter::GetVideoFrame(TimeStamp, VideoFrame& frame, bool) {
    if (!pendingReady_) return false;
    frame = pending_;
    pending_ = VideoFrame{};
    pendingReady_ = false;
    return true;
}

void SWAdapter::ReleaseVideoFrame(VideoFrame& frame) {
    if (format_.host) format_.host->RecycleFrame(frame);
}

}  // namespace KestrelVideo
