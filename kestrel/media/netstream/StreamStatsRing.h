#pragma once
// A stream's byte meters: 512 samples of {time, bytes, kind} in a ring, with the running total,
// from which the byte rates of the stream's info are computed (the rate over the last two
// seconds, stretched to at least one; the largest rate, leaving out the time the server spent
// between its buffer-empty and buffer-ready events; the rate over a window of the first 256
// slots). Samples are timed by the connection clock in milliseconds; a time of 0 marks an
// empty slot.
#include <cstdint>

class StreamStatsRing {
public:
    static constexpr uint32_t kSlots = 512;
    static constexpr uint32_t kWindowSlots = 256;
    // Server events a marker records: buffer empty, buffer ready.
    static constexpr int16_t kBufferEmpty = 31;
    static constexpr int16_t kBufferReady = 32;

    StreamStatsRing() { Reset(); }
    void Reset();

    // A sample of `bytes` at `now`; kind is the message type it stands for.
    void Add(uint32_t now, uint64_t bytes, uint8_t kind);
    // A 0-byte marker of a server buffer event (kBufferEmpty, kBufferReady).
    void AddMarker(uint32_t now, int16_t event);
    // A sample into the first 256 slots, timed by `time` (a media time or the clock), which also
    // keeps the smallest and largest time and the time of the first sample (`firstClock`).
    void AddWindowSample(uint32_t time, uint64_t bytes, uint8_t kind, uint32_t firstClock);
    // One sample of what the process used (CPU seconds, heap bytes) into the running sums.
    void AddResourceSample(double cpuSeconds, double memoryBytes);

    // Bytes a second over the last two seconds, at least one second long.
    double Rate(uint32_t now) const;
    // The largest rate over the ring, without the server's idle time.
    double MaxRate(uint32_t now) const;
    // Bytes a second over the window slots.
    double WindowRate() const;

    double ByteCount() const { return byteCount_; }
    uint32_t SampleCount() const { return sampleCount_; }
    uint32_t FirstTime() const { return firstTime_; }
    uint32_t LastTime() const { return lastTime_; }
    int32_t StartTime() const { return startTime_; }
    uint8_t LastKind() const { return lastKind_; }
    double CpuSeconds() const { return cpuSeconds_; }
    double MemoryBytes() const { return memoryBytes_; }
    uint32_t ResourceSamples() const { return resourceSamples_; }

private:
    struct Sample {
        int32_t timeMs;
        uint64_t bytes;
        int16_t kind;
    };
    uint32_t sampleCount_ = 0;
    double byteCount_ = 0;
    uint32_t firstTime_ = 0xFFFFFFFFu;
    uint32_t lastTime_ = 0;
    int32_t startTime_ = -1;
    double cpuSeconds_ = 0;
    double memoryBytes_ = 0;
    uint32_t resourceSamples_ = 0;
    Sample samples_[kSlots];
    uint8_t lastKind_ = 0;
};
