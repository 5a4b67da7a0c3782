#pragma once
// One player's use of a camera, behind one script Camera object: the video nodes that show it,
// whether the camera runs for it, the activity it measures and the events that tell of it, and
// each new frame drawn into the nodes. Everything runs on the player's thread, once a frame
// (Service) and from script calls; the camera's pictures arrive on its capture thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/video/FrameRateMeter.h"

class SObject;
class CameraDisplayDecompressor;
class RtmpMessage;
namespace KestrelVideo {
class SorensonVideoCompressor;
class VideoCompressor;
struct CameraFrame;
struct CameraSettings;
}

// Streams that publish the camera get each new frame through a compressor of their own: H.264
// for a stream whose settings ask for it, else Sorenson Spark.
class CameraInstance final : public CameraFrameListener, public StreamVideoSource {
public:
    struct Hooks {
        // Whether the movie is refused the camera; prompt: the user may be asked now.
        std::function<bool(bool prompt)> accessDenied;
        // Whether the script object listens for activity.
        std::function<bool()> wantsActivity;
        // Raises the activity event on the script object.
        std::function<void(bool on)> activity;
        // The player's millisecond clock.
        std::function<uint64_t()> clock;
        // Tells the player a picture arrived; called on the capture thread.
        std::function<void()> wake;
    };

    CameraInstance(CoreCamera* camera, Hooks hooks);
    ~CameraInstance();
    CameraInstance(const CameraInstance&) = delete;
    CameraInstance& operator=(const CameraInstance&) = delete;

    // The node shows the camera from its next frame on.
    void AddVideoSink(SObject* node);
    void RemoveVideoSink(SObject* node);
    bool Shows(const SObject* node) const;
    // The stream publishes the camera's pictures from the next frame on (it lets go of the
    // source it had).
    // snapshotMs -1: the stream publishes the camera's pictures for as long as it is attached;
    // 0 or more: one picture (followed, for a length above 0, by a one-byte marker that long
    // after it), then the stream lets go of the camera.
    void AddStream(NetStream* stream, int32_t snapshotMs = -1);
    void RemoveStream(NetStream* stream) override;
    bool Publishes(const NetStream* stream) const;

    // One pass of the frame service: true when a new frame was shown; activityChanged and
    // activityOn tell the caller what DispatchActivity should be told.
    bool Service(bool* activityChanged, bool* activityOn);
    void DispatchActivity(bool on);
    double GetCurrentFps() const;

    CoreCamera* Camera() const { return camera_; }
    // Another camera for a default-camera instance (it is deactivated first).
    void Retarget(CoreCamera* camera);
    // The user chose another default camera: the instance moves to it; a camera nobody uses
    // yet takes the old one's settings, and publishing streams start with a key frame of it.
    void FollowDefault(CoreCamera* camera);
    // Whether the movie is refused the camera (the user is not asked).
    bool Muted() const { return Denied(false); }
    bool Active() const { return active_; }
    bool ActivityOn() const { return activityOn_; }
    int32_t ActivityLevel() const { return activityLevel_; }
    bool isDefault = false;

private:
    struct Sink {
        SObject* node;
        CameraDisplayDecompressor* display;  // counted here; the node's producer while it shows
    };
    struct Publisher {
        NetStream* stream;
        std::unique_ptr<KestrelVideo::VideoCompressor> compressor;
        int32_t snapshotMs = -1;
        bool snapshotSent = false;
    };
    // The frame to each stream that can send it; the level the last compressor reported
    // (-1: none reported). tookPicture is set when some stream could take it.
    int32_t PublishFrame(const uint8_t* frame, bool* tookPicture);
    // The publisher's messages of this pass sent on its stream; the level the compressor
    // last reported (-1: none).
    int32_t SendPictures(Publisher& p, const KestrelVideo::CameraFrame& picture);
    KestrelVideo::CameraFrame Picture(const uint8_t* frame, KestrelVideo::CameraSettings* settings) const;
    void OnCameraPicture() override;
    void Activate();
    void Deactivate();
    bool Denied(bool prompt) const { return hooks_.accessDenied && hooks_.accessDenied(prompt); }
    uint64_t Now() const;
    // Drops the sinks whose nodes let go of their display.
    void Sweep();
    void SinksChanged();
    // Into every node: the frame as captured, or in loopback the compressed picture decoded
    // into the first node and copied into the others. False when no node was served.
    bool DeliverFrame(const uint8_t* frame, const RtmpMessage* loopback);
    // The frame uploaded into the presenter's plane the node is shown through, when it has
    // one and the upload succeeds.
    bool PresentOnPlane(Sink& sink, const uint8_t* frame);
    // The instance's own compression of the frame, which measures its activity (*level) and,
    // in loopback, is the picture shown.
    std::unique_ptr<RtmpMessage> EncodeOwn(const uint8_t* frame, int32_t* level);
    // The nodes' displays follow the camera's loopback setting.
    void UpdateLoopbackDisplay();

    CoreCamera* camera_;
    Hooks hooks_;
    bool active_ = false;
    bool activityOn_ = false;
    uint64_t activityTime_ = 0;
    uint64_t lastFrameTimeSeen_ = 0;
    int32_t activityLevel_ = -1;
    FrameRateMeter meter_;
    uint64_t generationSeen_ = 0;
    std::vector<Sink> sinks_;
    std::vector<Publisher> streams_;
    std::unique_ptr<KestrelVideo::SorensonVideoCompressor> activityEncoder_;
    bool loopbackSeen_ = false;
};
