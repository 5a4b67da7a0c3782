#pragma once
#include <atomic>
#include <cstdint>

#include "mediaengine/kernel/Array.h"
#include "mediaengine/kernel/DispatchTimer.h"
#include "mediaengine/kernel/Mutex.h"

// One download as the meter sees it. Made and freed by the meter; a loader
// must not touch it after EndDownload or AbortDownload.
struct DownloadRecord {
    enum State : int32_t { kStarted = 0, kFinished = 1, kAborted = 2, kReceiving = 3 };
    int64_t startNs = 0;
    int32_t latencyMs = 0;
    int64_t endNs = 0;
    int64_t totalBytes = 0;
    int64_t countedBytes = 0;
    int64_t lastSampleNs = 0;
    int32_t state = kStarted;
};

// How fast downloads arrive. Loaders report their bytes; every 500 ms the
// bytes received in the window become a bit rate. The last 16 rates and the
// first-byte latency of the last 8 finished downloads give the estimate.
class ThroughputMeter {
public:
    using Clock = int64_t (*)(void* context);  // monotonic nanoseconds
    static constexpr int64_t kSamplePeriodNs = 500000000;
    static constexpr int kRateSlots = 16;
    static constexpr int kFinishedSlots = 8;

    // The kernel's monotonic clock and a sampling timer by default; a test
    // gives its own clock and calls Sample itself.
    explicit ThroughputMeter(Clock clock = nullptr, void* clockContext = nullptr, bool sampleOnTimer = true);
    virtual ~ThroughputMeter();
    ThroughputMeter(const ThroughputMeter&) = delete;
    ThroughputMeter& operator=(const ThroughputMeter&) = delete;

    virtual DownloadRecord* BeginDownload();
    virtual void AddBytes(DownloadRecord* record, uint32_t n);
    virtual void EndDownload(DownloadRecord* record);
    virtual void AbortDownload(DownloadRecord* record);

    void SetFixedBandwidth(int32_t bps);
    // Bits per second at which a segment of durationMs at bitrate arrives,
    // counting the average latency; the mean rate when either is unknown.
    int32_t Estimate(int32_t durationMs, uint32_t bitrate);
    void Reset();
    void Sample();

    int32_t FixedBps() const { return fixedBps_; }
    bool IsFixed() const { return fixed_.load(); }
    int32_t LastBps();
    int32_t LastLatencyMs();
    uint32_t HistoryCount();
    uint32_t ActiveCount();

private:
    int64_t Now() const;
    static void OnTimer(void* self);

    Clock clock_;
    void* clockContext_;
    Array<int32_t> history_;
    std::atomic<bool> fixed_{false};
    int32_t fixedBps_ = 0;
    int32_t lastBps_ = 0;
    int32_t lastLatencyMs_ = 0;
    Mutex lock_;
    DispatchTimer timer_;
    bool timerArmed_ = false;
    Array<DownloadRecord*> active_;
    DownloadRecord* finished_[kFinishedSlots] = {};
    int32_t finishedPos_ = 0;
    int32_t rates_[kRateSlots] = {};
    int32_t ratePos_ = 0;
    std::atomic<bool> dirty_{true};
    int32_t meanBps_ = 0;
    int32_t meanLatencyMs_ = 0;
    int64_t lastSampleMs_ = 0;
};
