/*
 * Picks a capture mode for a requested size and rate, runs capture while the camera is in use, and
 * hands pictures from the capture thread to readers through two buffers. A mode request stops
 * capture and settles the picture size, from which the buffers are allocated when capture starts.
 * An arriving picture goes into the buffer that is not current, which becomes current only once
 * filled. The setters and the start and stop of capture hold lock_, each buffer has its own reader
 * and writer state, and listeners have listenersLock_.
 */
#include "kestrel/media/camera/CoreCamera.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "host/RunInEntryFrame.h"
#include "kestrel/media/camera/PlatformCamera.h"

namespace {

// A conversion toward zero as the processor makes it: what does not fit (NaN among them)
// becomes INT32_MIN rather than undefined behaviour.
int32_t TruncToInt32(double v)
{
    // Both bounds are exclusive and one beyond the range, so -2147483648.5 still converts, to
    // INT32_MIN. NaN fails both comparisons and is caught by the negation.
    if (!(v > double(INT32_MIN) - 1.0 && v < double(INT32_MAX) + 1.0))
        return INT32_MIN;
    return int32_t(v);
}

// The picture of a mode cut to the request's aspect ratio.
void CropToAspect(const CaptureMode& mode, const CaptureMode& request, int32_t* w, int32_t* h)
{
    const float r = float(request.width) / float(request.height);
    const float m = float(mode.width) / float(mode.height);
    *w = mode.width;
    *h = mode.height;
    // Only one side shrinks. A 640x480 mode for a 160x90 request keeps its width and gets height
    // 360; for a 100x100 request it keeps its height and gets width 480.
    if (r > m)
        *h = TruncToInt32(float(mode.width) / r + 0.5f);
    else if (r < m)
        *w = TruncToInt32(r * float(mode.height) + 0.5f);
}

}  // namespace

// These zeros are placeholders until InitDefaults runs: a key frame interval of 0, for one, lies
// outside the 1 to 300 that its setter allows.
CoreCamera::CoreCamera(std::string index) : index_(std::move(index))
{
    settings_.keyFrameInterval = 0;
    settings_.bandwidth = 0;
    settings_.motionLevel = 0;
    settings_.motionTimeout = 0;
    settings_.quality = 0;
    settings_.loopback = false;
    settings_.codec = VideoEncoderSettings::kSparkCodec;
    settings_.displayCodec = 0;
}

CoreCamera::~CoreCamera()
{
    captureFormat_.reset();
    modes_.clear();
    FreeBuffers();
    meter_.Clear();
}

void CoreCamera::InitDefaults(PlatformCamera* platform)
{
    platform_ = platform;
    SetMode(160, 120, 15.0, true);
    SetQuality(16384, 0);
    SetMotionLevel(50, -1);
    SetKeyFrameInterval(15);
    SetLoopback(false);
    if (platform_)
        platform_->CaptureStopped();
}

void CoreCamera::SetQuality(int32_t bandwidth, int32_t quality)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    bandwidth = std::max(bandwidth, 0);
    quality = std::clamp(quality, 0, 100);
    // Both zero changes nothing, so the earlier pair stays in force.
    if (bandwidth == 0 && quality == 0)
        return;
    settings_.bandwidth = bandwidth;
    settings_.quality = quality;
}

void CoreCamera::SetMotionLevel(int32_t level, int32_t timeout)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    settings_.motionLevel = std::clamp(level, 0, 100);
    // -1 asks for the default of 2000; other negative values and INT32_MAX become 0.
    if (timeout == -1)
        timeout = 2000;
    else if (timeout < 0 || timeout == INT32_MAX)
        timeout = 0;
    settings_.motionTimeout = timeout;
}

void CoreCamera::SetKeyFrameInterval(int32_t interval)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    settings_.keyFrameInterval = std::clamp(interval, 1, 300);
}

void CoreCamera::SetLoopback(bool on)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    settings_.loopback = on;
}

// Lower is better. The rate pass scores only a shortfall: 15 pictures a second for a requested 30
// score 50, while 30 or more score 0. The size pass scores the area left after cropping, as a
// percentage of the requested area: 120 percent scores 20 and 50 percent scores 83.
float CoreCamera::ScoreMode(const CaptureMode& candidate, const CaptureMode& request, bool sizePass)
{
    if (!sizePass) {
        const float requested = request.fps <= 1 ? 1.0f : float(request.fps);
        const float q = 100.0f * float(candidate.fps) / requested;
        return q < 100.0f ? 100.0f - q : 0.0f;
    }
    int32_t w = 0, h = 0;
    CropToAspect(candidate, request, &w, &h);
    float area = float(request.width) * float(request.height);
    if (area < 1.0f)
        area = 1.0f;
    const float a = float(w) * float(h) * 100.0f / area;
    // A slightly larger picture first, then a smaller one down to three quarters, then the rest.
    if (a >= 100.0f && a <= 133.0f)
        return a - 100.0f;
    if (a >= 75.0f && a < 100.0f)
        return a - 41.0f;
    if (a < 75.0f)
        return 133.0f - a;
    return a - 75.0f;
}

// Narrows the list in four passes that alternate between size and rate, beginning with size when
// the request favours area. The list must not be empty.
const CaptureMode* CoreCamera::ChooseMode(const CaptureMode& request) const
{
    auto& modes = const_cast<std::forward_list<CaptureMode>&>(modes_);
    // The marks live in the shared list and would otherwise carry over from the previous choice.
    for (CaptureMode& m : modes)
        m.excluded = false;
    const CaptureMode* best = nullptr;
    for (int pass = 0; pass < 4; ++pass) {
        const bool sizePass = request.favorArea == (pass % 2 == 0);
        best = nullptr;
        float bestScore = 0;
        for (const CaptureMode& m : modes) {
            if (m.excluded)
                continue;
            const float s = ScoreMode(m, request, sizePass);
            // Equal scores go to the mode with the smaller area, computed in 64 bits so that the
            // product cannot overflow.
            if (!best || s < bestScore ||
                (s == bestScore && int64_t(m.width) * m.height < int64_t(best->width) * best->height)) {
                best = &m;
                bestScore = s;
            }
        }
        // The first two passes are lenient, so that the other criterion still has modes to choose
        // from: for a requested 15 pictures a second, a mode with 12 scores 20 and stays. The
        // later passes keep only the best score, within a rounding margin.
        if (pass < 2)
            bestScore = std::max(bestScore, sizePass ? 58.0f : 20.0f);
        if (pass < 3)
            for (CaptureMode& m : modes)
                if (!m.excluded && ScoreMode(m, request, sizePass) > bestScore + 0.001f)
                    m.excluded = true;
    }
    return best ? best : &modes_.front();
}

void CoreCamera::SetMode(int32_t width, int32_t height, double fps, bool favorArea)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Capture stops before the size changes, because the running buffers were allocated for the
    // old width_ and height_.
    StopCapture(true);
    ++generation_;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (fps < 0)
        fps = 0;
    if (width > kMaxSide) {
        height = TruncToInt32(float(height) * float(kMaxSide) / float(width));
        width = kMaxSide;
    }
    if (height > kMaxSide) {
        width = TruncToInt32(float(width) * float(kMaxSide) / float(height));
        height = kMaxSide;
    }
    if (fps > kMaxFps)
        fps = kMaxFps;
    CaptureMode request;
    request.width = width;
    request.height = height;
    // A NaN rate passes both range tests above and becomes INT32_MIN here, which ScoreMode counts
    // as a request for 1.
    request.fps = TruncToInt32(fps + 0.5);
    request.favorArea = favorArea;
    if (platform_)
        platform_->RegisterMode(request);
    if (modes_.empty())
        return;

    const CaptureMode* chosen = ChooseMode(request);
    int32_t cropW = 0, cropH = 0;
    CropToAspect(*chosen, request, &cropW, &cropH);
    // The crop is never delivered wider than requested: a 640x480 mode for a 160x120 request gives
    // 160x120. A smaller crop keeps its own size.
    if (cropW > request.width) {
        cropW = request.width;
        cropH = request.height;
    }
    favorArea_ = favorArea;
    // std::min keeps the mode's rate when the request's is not a number.
    fps_ = std::min(double(chosen->fps), fps);
    if (platform_)
        captureFormat_ = std::make_unique<CaptureMode>(platform_->SetCaptureFormat(*chosen, cropW, cropH));
    else
        captureFormat_ = std::make_unique<CaptureMode>(*chosen);
    width_ = cropW;
    height_ = cropH;
    meter_.Clear();
}

void CoreCamera::ChangeUse(int32_t delta)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Counted even when there are no modes, so the count stays balanced with its users.
    useCount_ += delta;
    if (modes_.empty())
        return;
    // Each change may repeat the call, since starting a running capture or stopping a stopped one
    // does nothing.
    if (useCount_ < 1)
        StopCapture(false);
    else
        StartCapture();
}

void CoreCamera::StartCapture()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (capturing_ || !platform_)
        return;
    platform_->PrepareCapture();
    meter_.Clear();
    // Four bytes a pixel, so 160x120 takes 76800 bytes. The buffers must exist before the platform
    // starts, as TakePicture drops a picture that has no buffer to go into.
    AllocateBuffers(size_t(4) * size_t(std::max(width_, 0)) * size_t(std::max(height_, 0)));
    platform_->StartCapture();
    capturing_ = true;
}

void CoreCamera::StopCapture(bool modeChange)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!capturing_)
        return;
    capturing_ = false;
    // platform_ is not null here, because capturing_ is set only after StartCapture has tested it.
    // The platform stops before the buffers are freed.
    platform_->StopCapture(modeChange);
    FreeBuffers();
    platform_->CaptureStopped();
}

// Never waits for a buffer in use. The state is 0 when free, -1 with a writer and otherwise the
// number of readers; the mutex guards only this state, not the time the buffer is held.
bool CoreCamera::TryLockBuffer(BufferLock& lock, bool writer, int32_t index)
{
    lock.writer = writer;
    lock.index = index;
    lock.camera = this;
    lock.acquired = false;
    std::lock_guard<std::mutex> hold(bufferLocks_[index]);
    int32_t& state = bufferStates_[index];
    if (state == 0) {
        state = writer ? -1 : 1;
        lock.acquired = true;
    } else if (state > 0 && !writer) {
        ++state;
        lock.acquired = true;
    }
    return lock.acquired;
}

void CoreCamera::UnlockBuffer(BufferLock& lock)
{
    if (!lock.acquired)
        return;
    {
        std::lock_guard<std::mutex> hold(bufferLocks_[lock.index]);
        int32_t& state = bufferStates_[lock.index];
        if (lock.writer)
            state = 0;
        else
            --state;
    }
    // Cleared so that a second unlock of the same lock does nothing.
    lock.acquired = false;
    wait_.Signal();
}

void CoreCamera::AllocateBuffers(size_t length)
{
    for (int32_t i = 0; i < 2; ++i) {
        // A buffer that is still there is kept at its old length, so a new size needs FreeBuffers
        // first.
        if (buffers_[i])
            continue;
        BufferLock lock;
        if (TryLockBuffer(lock, true, i)) {
            buffers_[i].reset(new uint8_t[std::max<size_t>(length, 1)]);
            UnlockBuffer(lock);
        }
    }
    buffersOwned_ = true;
}

// Waits without limit for readers, so a thread that holds a read lock must not call this or
// StopCapture.
void CoreCamera::FreeBuffers()
{
    for (int32_t i = 0; i < 2; ++i) {
        BufferLock lock;
        // Every unlock signals, so this ends when the last reader lets go.
        while (!TryLockBuffer(lock, true, i))
            wait_.Wait(TThreadWait::kForever);
        if (buffersOwned_)
            buffers_[i].reset();
        UnlockBuffer(lock);
    }
    lastFrameTime_.store(0, std::memory_order_release);
    buffersOwned_ = false;
}

bool CoreCamera::OnFrameArrived()
{
    // Stays false when the picture is not taken because the heap was not entered.
    bool accepted = false;
    // The capture thread is a stranger to the heap: a heap that is aborting (or went with an
    // abort) is not entered, and its pictures are dropped.
    RunInEntryFrame([&] { accepted = TakePicture(); });
    return accepted;
}

bool CoreCamera::TakePicture()
{
    const int32_t back = 1 - currentBuffer_.load(std::memory_order_acquire);
    bool accepted = false;
    BufferLock lock;
    // When a reader still holds the back buffer the picture is dropped, so the capture thread does
    // not wait for readers.
    if (TryLockBuffer(lock, true, back)) {
        if (buffers_[back] && fps_ > 0) {
            uint64_t when = 0;
            if (meter_.AcceptFrame(&when, fps_)) {
                platform_->CopyFrame(buffers_[back].get());
                settings_.framesCaptured.fetch_add(1, std::memory_order_relaxed);
                accepted = true;
            }
            {
                // Listeners are told even when the meter refused the picture, and before the
                // buffers swap. The lock is held and not recursive, so a listener must not add or
                // remove listeners from the callback.
                std::lock_guard<std::mutex> hold(listenersLock_);
                for (CameraFrameListener* l : listeners_)
                    l->OnCameraPicture();
            }
            if (accepted) {
                // The time is stored before the index, so a reader that acquires the new index
                // also sees a time at least as new.
                lastFrameTime_.store(when, std::memory_order_release);
                currentBuffer_.store(back, std::memory_order_release);
            }
        }
        UnlockBuffer(lock);
    }
    return accepted;
}

void CoreCamera::AddListener(CameraFrameListener* listener)
{
    std::lock_guard<std::mutex> hold(listenersLock_);
    // The newest listener is told first.
    listeners_.insert(listeners_.begin(), listener);
}

// Waits for callbacks in progress, so once this returns on another thread the listener is no
// longer called. Duplicate entries all go.
void CoreCamera::RemoveListener(CameraFrameListener* listener)
{
    std::lock_guard<std::mutex> hold(listenersLock_);
    std::erase(listeners_, listener);
}
