#pragma once
// The intervals between the last frames of a video path, about a second's worth: whether a
// new frame is due at a target rate (a camera's frame gate), and how many frames and how many
// bytes a second went through (a camera's current rate, an encoder's bit-rate control).
#include <cstdint>
#include <functional>
#include <list>

class FrameRateMeter {
public:
    // The millisecond clock; the process's own (PlatformGetMilliseconds) by default.
    using Clock = std::function<uint64_t()>;
    explicit FrameRateMeter(Clock clock = nullptr);

    void Init();
    void Clear();
    // Whether a frame is due now at fps: when the time since the last one reaches the period,
    // or when it and the recorded intervals average at least the period (a late frame makes up
    // for an early one). A due frame is recorded, and *outTime (when given) gets its time.
    bool AcceptFrame(uint64_t* outTime, double fps);
    // A frame that went through now: value is its byte count or 1, or 0 for one to count as absent.
    void Record(uint64_t value, double fps);
    // Frames a second over the kept intervals, and values a second; 0 when nothing was kept.
    void Stats(double* rate, double* perSecond) const;

    size_t NodeCount() const { return nodes_.size(); }

private:
    struct Node {
        uint64_t interval;
        uint64_t value;
    };
    uint64_t Now() const;
    void Push(uint64_t now, uint64_t value);
    void Trim(double fps);

    Clock clock_;
    std::list<Node> nodes_;  // newest first
    uint64_t lastTime_ = 0;
};
