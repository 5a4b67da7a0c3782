#include "kestrel/player/CameraInstance.h"

#include <algorithm>
#include <cmath>

#include "host/PlatformTime.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/media/camera/PlatformCamera.h"
#include "kestrel/media/video/H264VideoCompressor.h"
#include "kestrel/media/video/SorensonVideoCompressor.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/player/DecoderMessage.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/CameraDisplayDecompressor.h"
#include "kestrel/render/video/DrawnVideoSource.h"
#include "kestrel/render/video/VideoTextureTarget.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

// The one byte of a snapshot's end marker: the camera's codec (Sorenson Spark).
constexpr uint8_t kSnapshotMarkerCodec = 2;

// What publishing logs, at kPublishLogLevel, of every picture it sends.
const uint16_t kCameraLogCategory = CoreProfiler::RegisterLogCategory("CAMERA");
constexpr uint8_t kPublishLogLevel = 2;

}  // namespace

CameraInstance::CameraInstance(CoreCamera* camera, Hooks hooks)
    : camera_(camera), hooks_(std::move(hooks)), meter_(hooks_.clock ? FrameRateMeter::Clock(hooks_.clock) : nullptr)
{
    if (camera_)
        camera_->AddListener(this);
}

CameraInstance::~CameraInstance()
{
    for (Publisher& p : streams_)
        p.stream->ForgetVideoSource(this);
    streams_.clear();
    for (Sink& s : sinks_) {
        if (s.display->RefCount() > 1)
            s.node->SetAttachedProducer(nullptr);
        s.display->Release();
    }
    sinks_.clear();
    if (camera_) {
        std::lock_guard<std::recursive_mutex> hold(camera_->Lock());
        if (active_) {
            active_ = false;
            camera_->ChangeUse(-1);
        }
        camera_->RemoveListener(this);
    }
}

void CameraInstance::OnCameraPicture()
{
    if (hooks_.wake)
        hooks_.wake();
}

uint64_t CameraInstance::Now() const
{
    if (hooks_.clock)
        return hooks_.clock();
    return uint64_t(int64_t(PlatformGetMilliseconds()));
}

void CameraInstance::Sweep()
{
    for (Sink& s : sinks_)
        if (s.display && s.display->RefCount() <= 1) {
            s.display->Release();
            s.display = nullptr;
        }
    if (std::erase_if(sinks_, [](const Sink& s) { return !s.display; }) > 0)
        SinksChanged();
}

void CameraInstance::SinksChanged()
{
    // In loopback the first node's decoder may now be one that never saw a key frame: the
    // next picture is one.
    if (loopbackSeen_)
        activityEncoder_.reset();
}

void CameraInstance::AddVideoSink(SObject* node)
{
    if (!node)
        return;
    Sweep();
    // A node that feeds a video texture starts the camera over: the texture's first picture
    // comes from a fresh capture, which the next service pass starts.
    if (node->character && (node->character->video.flags & CharacterDef::Video::kTextureTarget) && camera_) {
        std::lock_guard<std::recursive_mutex> hold(camera_->Lock());
        camera_->StopCapture(false);
    }
    if (Shows(node))
        return;
    auto* display = new CameraDisplayDecompressor();
    display->AddRef();
    display->SetLoopback(loopbackSeen_);
    node->SetAttachedProducer(display);
    node->SetVideoSource(CameraVideoSource(), false);
    sinks_.push_back(Sink{node, display});
    SinksChanged();
    node->Modify();
}

void CameraInstance::RemoveVideoSink(SObject* node)
{
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const Sink& s) { return s.node == node; });
    if (it == sinks_.end())
        return;
    if (it->display->RefCount() > 1) {
        node->SetAttachedProducer(nullptr);
        node->ForgetVideoSource(CameraVideoSource().get());
    }
    // The node no longer shows through the presenter's plane.
    it->display->SetPlane(nullptr);
    it->display->Release();
    sinks_.erase(it);
    SinksChanged();
    node->Modify();
    bool changed = false, on = false;
    Service(&changed, &on);
    if (changed)
        DispatchActivity(on);
}

void CameraInstance::AddStream(NetStream* stream, int32_t snapshotMs)
{
    if (!stream)
        return;
    if (Publishes(stream)) {
        for (Publisher& p : streams_)
            if (p.stream == stream) {
                p.snapshotMs = snapshotMs;
                p.snapshotSent = false;
            }
        return;
    }
    stream->AttachVideoSource(this);
    streams_.push_back(Publisher{stream, nullptr, snapshotMs, false});
}

void CameraInstance::RemoveStream(NetStream* stream)
{
    auto it = std::find_if(streams_.begin(), streams_.end(), [&](const Publisher& p) { return p.stream == stream; });
    if (it == streams_.end())
        return;
    streams_.erase(it);
    stream->ForgetVideoSource(this);
    // The next pass stops the camera when nothing wants it: a stream may go while its script
    // object is collected, when no script may run.
}

bool CameraInstance::Publishes(const NetStream* stream) const
{
    return std::any_of(streams_.begin(), streams_.end(), [&](const Publisher& p) { return p.stream == stream; });
}

bool CameraInstance::Shows(const SObject* node) const
{
    return std::any_of(sinks_.begin(), sinks_.end(),
                       [&](const Sink& s) { return s.node == node && s.display->RefCount() > 1; });
}

void CameraInstance::Activate()
{
    if (!active_) {
        active_ = true;
        camera_->ChangeUse(1);
        meter_.Clear();
    } else {
        // Restarts a camera that a mode request stopped.
        camera_->ChangeUse(0);
    }
}

void CameraInstance::Deactivate()
{
    active_ = false;
    camera_->ChangeUse(-1);
    activityLevel_ = -1;
    activityTime_ = 0;
    DispatchActivity(false);
}

void CameraInstance::Retarget(CoreCamera* camera)
{
    if (!camera || camera == camera_)
        return;
    if (active_) {
        std::lock_guard<std::recursive_mutex> hold(camera_->Lock());
        Deactivate();
    }
    camera_->RemoveListener(this);
    camera_ = camera;
    camera_->AddListener(this);
    generationSeen_ = camera_->Generation();
}

void CameraInstance::FollowDefault(CoreCamera* camera)
{
    if (!camera || camera == camera_)
        return;
    CoreCamera* old = camera_;
    const bool takeSettings = camera->UseCount() == 0 && old->HasModes();
    Retarget(camera);
    if (takeSettings) {
        const VideoEncoderSettings& s = old->Settings();
        camera->SetMode(old->Width(), old->Height(), old->Fps(), old->FavorArea());
        camera->SetQuality(s.bandwidth, s.quality);
        camera->SetMotionLevel(s.motionLevel, s.motionTimeout);
        camera->SetKeyFrameInterval(s.keyFrameInterval);
        camera->SetLoopback(s.loopback);
    }
    for (Publisher& p : streams_)
        p.compressor.reset();
    activityEncoder_.reset();
}

KestrelVideo::CameraFrame CameraInstance::Picture(const uint8_t* frame, KestrelVideo::CameraSettings* settings) const
{
    const VideoEncoderSettings& s = camera_->Settings();
    settings->keyFrameInterval = s.keyFrameInterval;
    settings->bandwidth = s.bandwidth;
    settings->quality = s.quality;
    KestrelVideo::CameraFrame picture;
    picture.settings = settings;
    picture.width = camera_->Width();
    picture.height = camera_->Height();
    picture.frameRate = float(camera_->Fps());
    picture.pixels = frame;
    picture.pixelFormat = CoreCamera::kPixelSize;
    return picture;
}

std::unique_ptr<RtmpMessage> CameraInstance::EncodeOwn(const uint8_t* frame, int32_t* level)
{
    if (!activityEncoder_)
        activityEncoder_ = std::make_unique<KestrelVideo::SorensonVideoCompressor>(
            [this] { return int64_t(Now()); });
    KestrelVideo::CameraSettings settings;
    *level = -1;
    return std::unique_ptr<RtmpMessage>(activityEncoder_->Poll(Picture(frame, &settings), level));
}

void CameraInstance::UpdateLoopbackDisplay()
{
    const bool on = camera_->Settings().loopback;
    if (on == loopbackSeen_)
        return;
    for (Sink& s : sinks_)
        s.display->SetLoopback(on);
    // The pictures shown start again with a key frame.
    activityEncoder_.reset();
    loopbackSeen_ = on;
}

int32_t CameraInstance::SendPictures(Publisher& p, const KestrelVideo::CameraFrame& picture)
{
    int32_t level = -1;
    KestrelVideo::CameraFrame frame = picture;
    KestrelVideo::AppliedCameraSettings applied;
    frame.applied = &applied;
    do {
        int32_t status = -1;
        // A picture skipped for the bandwidth gives no message, but its level still counts.
        RtmpMessage* m = p.compressor->Poll(frame, &status);
        if (status != -1)
            level = status;
        // The picture is the encoder's once; what follows only collects its output.
        frame.pixels = nullptr;
        if (applied.width > 0) {
            p.stream->SetH264Settings(applied.settings.profile, applied.settings.level);
            applied.width = 0;
        }
        if (!m)
            break;
        // An H.264 sequence header is no picture: a snapshot waits for the one behind it.
        const bool header = m->DataSize() > 1 && (m->Payload()[0] & 0x0F) == 7 && m->Payload()[1] == 0;
        uint32_t sentAt = 0;
        // What the log tells of the message, taken before the stream owns it.
        const void* sentMessage = m;
        const uint8_t first = m->DataSize() > 0 ? m->Payload()[0] : 0;
        const uint32_t length = m->DataSize();
        const bool sent = p.stream->SendMediaMessage(std::unique_ptr<RtmpMessage>(m), &sentAt);
        if (sent)
            CoreProfiler::LogMessage(kCameraLogCategory, kPublishLogLevel,
                                     "Publishing Msg %p time %d, codec %x, frame %x, len %d", sentMessage,
                                     int32_t(sentAt), unsigned(first & 0x0F), unsigned(first >> 4), int32_t(length));
        if (p.snapshotMs >= 0 && !p.snapshotSent && !header) {
            // A snapshot of a length: the marker that ends its showing, that long after the
            // picture as it left (restamping it as a picture of its own would pull a long
            // showing back to the clock).
            if (p.snapshotMs > 0 && sent) {
                std::unique_ptr<RtmpMessage> marker(RtmpMessage::Create(1));
                marker->SetDataSize(1);
                marker->SetType(kRtmpVideo);
                marker->SetTimestamp(sentAt + uint32_t(p.snapshotMs));
                marker->Payload()[0] = kSnapshotMarkerCodec;
                p.stream->SendStampedMediaMessage(std::move(marker));
            }
            p.snapshotSent = true;
        }
    } while (p.compressor->HasOutput());
    return level;
}

int32_t CameraInstance::PublishFrame(const uint8_t* frame, bool* tookPicture)
{
    int32_t level = -1;
    KestrelVideo::CameraSettings settings;
    const KestrelVideo::CameraFrame picture = Picture(frame, &settings);
    for (Publisher& p : streams_) {
        // A stream that publishes again starts its pictures with a key frame.
        if (p.stream->mode != NetStream::kPublishing) {
            p.compressor.reset();
            continue;
        }
        if (!p.stream->CanSendMedia()) {
            p.compressor.reset();
            // Only a stream the server has taken counts what its fallen connection lost; one
            // still waiting for its id has lost nothing yet.
            NetConnection* connection = p.stream->Connection();
            if (p.stream->streamId != 0 && !(connection && connection->IsConnected()))
                p.stream->NoteUnsentVideoFrame();
            continue;
        }
        const bool nobody = p.stream->directPublisher ? p.stream->CountPeerSubscribers() == 0
                            : p.stream->IsGroupStream() ? p.stream->CountGroupSubscribers() == 0
                                                        : false;
        if (nobody) {
            // Nobody to send to (no subscriber of its own, or no neighbor in its group): the
            // stream's clock goes on, and the first subscriber's first picture is a key frame
            // of a compressor started for it.
            p.compressor.reset();
            p.stream->UpdatePublishTime(true);
            continue;
        }
        // The stream's settings choose the codec; a compressor of another one goes.
        const bool h264 = p.stream->VideoCodecSetting() == 7;
        if (p.compressor && (p.compressor->CodecId() == 7) != h264)
            p.compressor.reset();
        if (!p.compressor) {
            auto clock = [this] { return int64_t(Now()); };
            if (h264)
                p.compressor = std::make_unique<KestrelVideo::H264VideoCompressor>(clock);
            else
                p.compressor = std::make_unique<KestrelVideo::SorensonVideoCompressor>(clock);
        }
        settings.profile = p.stream->H264Profile();
        settings.level = p.stream->H264Level();
        *tookPicture = true;
        const int32_t status = SendPictures(p, picture);
        if (status != -1)
            level = status;
    }
    // Streams that took their snapshot let go of the camera.
    std::vector<NetStream*> done;
    for (const Publisher& p : streams_)
        if (p.snapshotSent)
            done.push_back(p.stream);
    for (NetStream* stream : done)
        RemoveStream(stream);
    return level;
}

bool CameraInstance::PresentOnPlane(Sink& sink, const uint8_t* frame)
{
    PlatformCamera* platform = camera_->Platform();
    if (!sink.display->Plane() || !platform)
        return false;
    return sink.display->PresentFrame(sink.node, camera_->Width(), camera_->Height(),
                                      [&](coreplayer::VideoPlaneBuffer* buffer) {
                                          return platform->UploadToPlane(frame, buffer);
                                      });
}

bool CameraInstance::DeliverFrame(const uint8_t* frame, const RtmpMessage* loopback)
{
    std::vector<uint8_t> message;
    if (loopback)
        message = DecoderMessage(*loopback);
    const SObject* first = nullptr;
    bool served = false;
    std::vector<SObject*> textures;
    for (Sink& s : sinks_) {
        if (s.display->RefCount() <= 1)
            continue;  // the node let go; swept on the next attach
        bool drawn = false;
        if (!loopback && PresentOnPlane(s, frame)) {
            // The plane shows it; the node's bitmap is left as it was. The presenter draws its
            // planes only in a render pass, which the changed node asks for.
            s.node->Modify();
            served = true;
            continue;
        }
        if (!loopback)
            drawn = s.display->DrawFrame(s.node, frame, camera_->Width(), camera_->Height());
        else if (!first) {
            // A picture that does not decode ends this frame's showing.
            if (!s.display->DrawMessage(s.node, message.data(), int32_t(message.size())))
                return false;
            drawn = true;
        } else
            drawn = s.display->DrawCopy(s.node, first->Aux().videoFrame);
        if (drawn) {
            if (!first)
                first = s.node;
            s.node->Modify();
            served = true;
            if (s.node->Aux().videoTexture)
                textures.push_back(s.node);
        }
    }
    // The textures' events run script, which may change the sinks: each is told once the walk
    // is done, while it still shows the camera.
    for (SObject* node : textures)
        if (VideoTextureTarget* target = Shows(node) ? node->Aux().videoTexture : nullptr)
            target->FrameShown(node, VideoTextureTarget::kStateSoftware, VideoTextureTarget::kColorSpaceRGB);
    return served;
}

bool CameraInstance::Service(bool* activityChanged, bool* activityOn)
{
    *activityChanged = false;
    *activityOn = false;
    if (!camera_)
        return false;
    // 1. Wanted while a node shows it and the movie may use the camera (the user may be asked).
    Sweep();
    const bool wanted = (!sinks_.empty() || !streams_.empty()) && !Denied(true);
    if (PlatformCamera* platform = camera_->Platform())
        platform->Yield();
    std::lock_guard<std::recursive_mutex> hold(camera_->Lock());
    // A mode request since the last pass: start over with the new mode.
    if (camera_->Generation() != generationSeen_) {
        if (active_)
            Deactivate();
        generationSeen_ = camera_->Generation();
    }
    if (!wanted) {
        if (active_)
            Deactivate();
        return false;
    }
    Activate();

    const int32_t i = camera_->CurrentBuffer();
    CoreCamera::BufferLock lock;
    if (!camera_->TryLockBuffer(lock, false, i) || camera_->LastFrameTime() <= lastFrameTimeSeen_ ||
        !camera_->Buffer(i)) {
        camera_->UnlockBuffer(lock);
        return false;
    }
    lastFrameTimeSeen_ = camera_->LastFrameTime();
    const uint8_t* frame = camera_->Buffer(i);

    const VideoEncoderSettings& settings = camera_->Settings();
    const bool wantActivity = settings.motionLevel != 100 && hooks_.wantsActivity && hooks_.wantsActivity();
    UpdateLoopbackDisplay();
    const bool showsLoopback = loopbackSeen_ && !sinks_.empty();
    // Whatever encodes the picture measures its activity, whether anyone listens for it or not.
    bool needEncode = showsLoopback;
    int32_t level = PublishFrame(frame, &needEncode);
    const bool encoded = level != -1;
    std::unique_ptr<RtmpMessage> loopback;
    if (wantActivity || needEncode) {
        if (!encoded || showsLoopback) {
            int32_t own = -1;
            loopback = EncodeOwn(frame, &own);
            if (!encoded)
                level = own;
            if (!showsLoopback)
                loopback.reset();
        }
        // A level of -1 (nothing measured) reads as full activity.
        activityLevel_ = std::clamp((100 - level) * 100 / 60, 0, 100);
        if (settings.motionLevel != 100) {
            *activityChanged = true;
            *activityOn = settings.motionLevel <= activityLevel_;
        }
    }
    // A picture the compressor skipped (for the bandwidth) leaves the loopback showing the last.
    if (showsLoopback && !loopback) {
        camera_->UnlockBuffer(lock);
        return true;
    }
    meter_.Record(loopback ? loopback->DataSize() : 1, camera_->Fps());
    const bool delivered = DeliverFrame(frame, loopback.get());
    camera_->UnlockBuffer(lock);
    return delivered;
}

void CameraInstance::DispatchActivity(bool on)
{
    const uint64_t now = Now();
    if (on) {
        const bool was = activityOn_;
        activityOn_ = true;
        activityTime_ = now;
        if (was)
            return;
    } else {
        if (!activityOn_ || int64_t(now - activityTime_) < int64_t(camera_->Settings().motionTimeout))
            return;
        activityOn_ = false;
    }
    if (Denied(false))
        return;
    if (hooks_.activity)
        hooks_.activity(on);
}

double CameraInstance::GetCurrentFps() const
{
    double rate = 0;
    meter_.Stats(&rate, nullptr);
    return std::trunc(rate * 10) / 10;
}
