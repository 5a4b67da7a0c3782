#include "mediaengine/engine/ThroughputMeter.h"

#include <cstdint>

#include "mediaengine/kernel/IKernel.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kMinSampleGapMs = 250;

// A rate too large for 32 bits (a burst inside a tiny window) is held at the
// largest one instead of overflowing the conversion.
int32_t ClampToInt32(double v) {
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int64_t KernelMonotonic(void*) {
    IKernel* k = GetKernel();
    return k ? k->GetMonotonicTime() : 0;
}

}  // namespace

ThroughputMeter::ThroughputMeter(Clock clock, void* clockContext, bool sampleOnTimer)
    : clock_(clock ? clock : KernelMonotonic), clockContext_(clockContext) {
    lock_.Init();
    if (sampleOnTimer) {
        int64_t period = kSamplePeriodNs;
        timerArmed_ = timer_.Arm(&period, &ThroughputMeter::OnTimer, true, this);
    }
}

ThroughputMeter::~ThroughputMeter() {
    if (timerArmed_) timer_.Cancel();
    Reset();
    for (uint32_t i = 0; i < active_.count; ++i) delete active_.GetAt(i);
    active_.Clear();
    lock_.Destroy();
}

int64_t ThroughputMeter::Now() const { return clock_(clockContext_); }

void ThroughputMeter::OnTimer(void* self) { static_cast<ThroughputMeter*>(self)->Sample(); }

DownloadRecord* ThroughputMeter::BeginDownload() {
    auto* r = new DownloadRecord();
    r->startNs = Now();
    MutexLocker lock(&lock_);
    if (!active_.Append(r)) {
        // The list is full: this download goes unmeasured (the operations
        // take a null record and do nothing).
        delete r;
        return nullptr;
    }
    return r;
}

void ThroughputMeter::AddBytes(DownloadRecord* r, uint32_t n) {
    if (!r) return;
    MutexLocker lock(&lock_);
    if (r->state == DownloadRecord::kStarted) {
        int64_t now = Now();
        r->lastSampleNs = now;
        r->latencyMs = static_cast<int32_t>((now - r->startNs) / kNsPerMs);
        lastLatencyMs_ = r->latencyMs;
        r->state = DownloadRecord::kReceiving;
    }
    r->totalBytes += n;
}

void ThroughputMeter::EndDownload(DownloadRecord* r) {
    if (!r) return;
    MutexLocker lock(&lock_);
    r->state = DownloadRecord::kFinished;
    r->endNs = Now();
}

void ThroughputMeter::AbortDownload(DownloadRecord* r) {
    if (!r) return;
    MutexLocker lock(&lock_);
    r->state = DownloadRecord::kAborted;
    r->endNs = Now();
}

void ThroughputMeter::SetFixedBandwidth(int32_t bps) {
    MutexLocker lock(&lock_);
    fixedBps_ = bps;
    fixed_.store(true);
}

void ThroughputMeter::Sample() {
    MutexLocker lock(&lock_);
    // 1. At most one sample per 250 ms; nothing to do without downloads.
    const int64_t nowNs = Now();
    const int64_t nowMs = nowNs / kNsPerMs;
    if (nowMs - lastSampleMs_ < kMinSampleGapMs) return;
    lastSampleMs_ = nowMs;
    if (active_.count == 0) return;
    // 2.-3. Gather the bytes not yet counted and the window they arrived in.
    int64_t windowStart = nowNs, windowEnd = 0, bytes = 0;
    for (uint32_t i = 0; i < active_.count;) {
        DownloadRecord* r = active_.GetAt(i);
        if (r->state == DownloadRecord::kAborted) {
            active_.RemoveAt(i);
            delete r;
            continue;
        }
        if (r->state == DownloadRecord::kStarted) {
            ++i;
            continue;
        }
        if (r->state == DownloadRecord::kReceiving || r->totalBytes != r->countedBytes) {
            if (r->lastSampleNs < windowStart) windowStart = r->lastSampleNs;
            bytes += r->totalBytes - r->countedBytes;
            r->countedBytes = r->totalBytes;
        }
        if (r->state == DownloadRecord::kFinished) {
            if (r->endNs > windowEnd) windowEnd = r->endNs;
            active_.RemoveAt(i);
            delete finished_[finishedPos_];
            finished_[finishedPos_] = r;
            finishedPos_ = (finishedPos_ + 1) % kFinishedSlots;
            continue;
        }
        r->lastSampleNs = nowNs;
        if (nowNs > windowEnd) windowEnd = nowNs;
        ++i;
    }
    // 4. Bits per second over the window.
    if (windowEnd > windowStart) {
        int32_t rate = ClampToInt32(static_cast<double>(bytes) * 8000.0 / (static_cast<double>(windowEnd - windowStart) * 0.000001));
        lastBps_ = rate;
        history_.Append(rate);  // refused past the array limit: the history stops growing
        rates_[ratePos_] = rate;
        ratePos_ = (ratePos_ + 1) % kRateSlots;
        dirty_.store(true);
    }
}

int32_t ThroughputMeter::Estimate(int32_t durationMs, uint32_t bitrate) {
    if (fixed_.load()) {
        MutexLocker lock(&lock_);
        return fixedBps_;
    }
    MutexLocker lock(&lock_);
    if (dirty_.load()) {
        dirty_.store(false);
        int64_t sum = 0, n = 0;
        for (int32_t r : rates_)
            if (r != 0) sum += r, ++n;
        meanBps_ = n ? static_cast<int32_t>(sum / n) : 0;
        int64_t latencySum = 0, m = 0;
        for (DownloadRecord* r : finished_)
            if (r) latencySum += r->latencyMs, ++m;
        meanLatencyMs_ = m ? static_cast<int32_t>(latencySum / m) : 0;
    }
    // A duration below 0 (a profile whose segment length came out wrong) is as unknown as 0:
    // the latency could cancel it to a division by zero.
    if (durationMs > 0 && meanBps_ != 0 && meanLatencyMs_ != 0) {
        if (bitrate != 0) {
            int64_t bits = static_cast<int64_t>(bitrate) * durationMs / 1000 * 1000;
            int64_t downloadMs = bits / meanBps_;
            int64_t total = downloadMs + meanLatencyMs_;
            if (total == 0) total = 1;
            return ClampToInt32(static_cast<double>(bits / total));
        }
        return ClampToInt32(static_cast<double>(static_cast<int64_t>(durationMs) * meanBps_ /
                                                (static_cast<int64_t>(durationMs) + meanLatencyMs_)));
    }
    return meanBps_;
}

void ThroughputMeter::Reset() {
    MutexLocker lock(&lock_);
    finishedPos_ = ratePos_ = 0;
    lastLatencyMs_ = meanLatencyMs_ = meanBps_ = lastBps_ = 0;
    history_.Clear();
    dirty_.store(true);
    for (DownloadRecord*& r : finished_) {
        delete r;
        r = nullptr;
    }
    for (int32_t& r : rates_) r = 0;
    lastSampleMs_ = 0;
}

int32_t ThroughputMeter::LastBps() {
    MutexLocker lock(&lock_);
    return lastBps_;
}

int32_t ThroughputMeter::LastLatencyMs() {
    MutexLocker lock(&lock_);
    return lastLatencyMs_;
}

uint32_t ThroughputMeter::HistoryCount() {
    MutexLocker lock(&lock_);
    return history_.count;
}

uint32_t ThroughputMeter::ActiveCount() {
    MutexLocker lock(&lock_);
    return active_.count;
}
