#pragma once
// The process-wide state of one capture device, shared by every player that uses it: the
// settings the scripts set, the choice of the capture mode that best fits a request, starting
// and stopping the device as users come and go, and two frame buffers that the capture thread
// fills while readers take the newest frame without ever blocking it.
#include <atomic>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/TThreadWait.h"
#include "kestrel/media/camera/CaptureMode.h"
#include "kestrel/media/camera/VideoEncoderSettings.h"
#include "kestrel/media/video/FrameRateMeter.h"

class PlatformCamera;

// Told on the capture thread whenever a picture arrived, taken or not: a player's camera user
// wakes its player's frame loop.
class CameraFrameListener {
public:
    virtual void OnCameraPicture() = 0;

protected:
    ~CameraFrameListener() = default;
};

class CoreCamera {
public:
    static constexpr int32_t kPixelSize = 3;
    static constexpr int32_t kMaxSide = 1920;
    static constexpr double kMaxFps = 60.0;

    // A frame buffer lock, held on the caller's stack.
    struct BufferLock {
        bool acquired = false;
        bool writer = false;
        int32_t index = 0;
        CoreCamera* camera = nullptr;
    };

    explicit CoreCamera(std::string index);
    ~CoreCamera();
    CoreCamera(const CoreCamera&) = delete;
    CoreCamera& operator=(const CoreCamera&) = delete;

    void InitDefaults(PlatformCamera* platform);

    void SetMode(int32_t width, int32_t height, double fps, bool favorArea);
    void SetQuality(int32_t bandwidth, int32_t quality);
    void SetMotionLevel(int32_t level, int32_t timeout);
    void SetKeyFrameInterval(int32_t interval);
    void SetLoopback(bool on);

    // Adds delta to the users; capture runs while there is one (a delta of 0 restarts a camera
    // that a mode request stopped).
    void ChangeUse(int32_t delta);
    void StartCapture();
    void StopCapture(bool modeChange);

    bool TryLockBuffer(BufferLock& lock, bool writer, int32_t index);
    void UnlockBuffer(BufferLock& lock);

    // The capture thread's picture: true when it went into a buffer.
    bool OnFrameArrived();

    // Modes the platform offers for a request, newest first.
    void AddMode(const CaptureMode& mode) { modes_.push_front(mode); }
    const std::forward_list<CaptureMode>& Modes() const { return modes_; }
    bool HasModes() const { return !modes_.empty(); }

    void AddListener(CameraFrameListener* listener);
    void RemoveListener(CameraFrameListener* listener);

    // Settings and the delivered frame, read by the script classes and the instances.
    std::recursive_mutex& Lock() { return lock_; }
    const std::string& Index() const { return index_; }
    VideoEncoderSettings& Settings() { return settings_; }
    const VideoEncoderSettings& Settings() const { return settings_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    double Fps() const { return fps_; }
    bool FavorArea() const { return favorArea_; }
    bool Capturing() const { return capturing_; }
    int32_t UseCount() const { return useCount_; }
    uint64_t Generation() const { return generation_; }
    uint64_t LastFrameTime() const { return lastFrameTime_.load(std::memory_order_acquire); }
    int32_t CurrentBuffer() const { return currentBuffer_.load(std::memory_order_acquire); }
    // The buffer's pixels; only to be read under its reader lock.
    const uint8_t* Buffer(int32_t i) const { return buffers_[i].get(); }
    const CaptureMode* CaptureFormat() const { return captureFormat_.get(); }
    PlatformCamera* Platform() const { return platform_; }

    // The clock of the frame gate; the platform's millisecond clock unless a test sets one.
    void SetClock(FrameRateMeter::Clock clock) { meter_ = FrameRateMeter(std::move(clock)); }

    // How well a candidate mode fits a request; lower is better.
    static float ScoreMode(const CaptureMode& candidate, const CaptureMode& request, bool sizePass);

private:
    void AllocateBuffers(size_t length);
    void FreeBuffers();
    const CaptureMode* ChooseMode(const CaptureMode& request) const;
    // The picture into the back buffer when its writer lock is free and a frame is due.
    bool TakePicture();

    TThreadWait wait_{nullptr};
    std::recursive_mutex lock_;
    std::string index_;
    bool capturing_ = false;
    VideoEncoderSettings settings_;
    int32_t useCount_ = 0;
    uint64_t generation_ = 0;
    std::forward_list<CaptureMode> modes_;
    std::unique_ptr<CaptureMode> captureFormat_;
    int32_t width_ = -1;
    int32_t height_ = -1;
    double fps_ = -1.0;
    bool favorArea_ = false;
    FrameRateMeter meter_;
    std::atomic<uint64_t> lastFrameTime_{0};
    std::unique_ptr<uint8_t[]> buffers_[2];
    bool buffersOwned_ = true;
    std::mutex bufferLocks_[2];
    int32_t bufferStates_[2] = {0, 0};  // 0 free, -1 the writer, n > 0 readers
    std::atomic<int32_t> currentBuffer_{0};
    PlatformCamera* platform_ = nullptr;
    // The capture thread walks the listeners while players come and go on the main thread.
    std::mutex listenersLock_;
    std::vector<CameraFrameListener*> listeners_;
};
