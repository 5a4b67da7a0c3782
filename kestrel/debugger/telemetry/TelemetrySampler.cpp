/*
 * Samples the script call stack at a timer's pace and sends the results in batches through the
 * session. Tick counts, notes the time and requests a sample; TakeSample later turns all ticks
 * gathered since into one record, and Flush writes the records out. Tick and TakeSample share the
 * pending count and the ring of tick times, which they use under the lock. Start has to supply a
 * session and a buffer before ticks have any effect. Stop frees that buffer, and a worker's poll
 * can lead to it, so the buffer is checked again after a poll that precedes more work.
 */
#include "kestrel/debugger/telemetry/TelemetrySampler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gc/DeferredFreeScope.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetrySamplerRecords.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"
#include "vm/builtins/Aggregate.h"
#include "vm/builtins/Isolate.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/exec/MethodInfo.h"


TelemetrySampler::TelemetrySampler(corvex::AvmCore* core) : core_(core) {
    std::memset(histogram_, 0, sizeof histogram_);
    std::memset(tickTimes_, 0, sizeof tickTimes_);
    if (core_) core_->setSampleHook(this);
}

TelemetrySampler::~TelemetrySampler() {
    // Not the virtual Stop: a subclass is gone by now and stopped its own part.
    TelemetrySampler::Stop();
    // The machine is still used here, so it has to outlive the sampler.
    if (core_) core_->setSampleHook(nullptr);
}

void TelemetrySampler::Start(Telemetry* session) {
    session_ = session;
    // The session is stored before this test, so an active sampler switches to the new one without
    // losing its buffer.
    if (!session || active_) return;
    auto* buffer = static_cast<SampleBuffer*>(std::malloc(sizeof(SampleBuffer)));
    if (!buffer) return;
    // malloc leaves the buffer uninitialised. These two counts bound what is read from it, so the
    // arrays need no clearing.
    buffer->recordCount = 0;
    buffer->tickTimesUsed = 0;
    {
        CriticalSectionLock hold(&lock_);
        samples_ = buffer;
        lastMedian_ = 0;
        if (core_) core_->clearSampleCheck();
        pendingTicks_ = 0;
        tickCount_ = 0;
        // The start time takes the first slot, giving the first tick something to measure its
        // interval from.
        tickTimes_[0] = session_->GetTime();
        tickIndex_ = 1;
        minInterval_ = std::numeric_limits<uint64_t>::max();
        maxInterval_ = 0;
        std::memset(histogram_, 0, sizeof histogram_);
    }
    // Created after the buffer and counters are ready, since a tick may arrive at once on the
    // timer's thread.
    if (timerThreadEnabled_) timer_ = corvex::PeriodicTimer::create(kTickPeriodMicros, this);
    if (timerThreadEnabled_ && !timer_) {
        std::free(samples_);
        samples_ = nullptr;
        return;
    }
    active_ = true;
}

void TelemetrySampler::Stop() {
    if (active_) {
        // Destroyed before the lock is taken: Tick needs the same lock, so waiting here for a
        // running tick while holding it would deadlock.
        if (timer_) corvex::PeriodicTimer::destroy(timer_);
        timer_ = nullptr;
        CriticalSectionLock hold(&lock_);
        std::free(samples_);
        samples_ = nullptr;
        active_ = false;
    }
    if (core_) core_->clearSampleCheck();
}

void TelemetrySampler::Tick() {
    CriticalSectionLock hold(&lock_);
    if (!samples_ || !session_) return;
    if (core_) core_->requestSample();
    pendingTicks_++;
    tickCount_++;
    const uint64_t t = session_->GetTime();
    // Between ticks the index runs from 1 to kMaxTickTimes, so the slot before it holds the latest
    // time. At 10000 this reads slot 9999; only then does the index wrap, and the new time goes to
    // slot 0.
    const uint64_t interval = t - tickTimes_[tickIndex_ - 1];
    if (tickIndex_ == kMaxTickTimes) tickIndex_ = 0;
    tickTimes_[tickIndex_++] = t;
    minInterval_ = std::min(minInterval_, interval);
    maxInterval_ = std::max(maxInterval_, interval);
    // The last bucket collects every interval of 4999 or more.
    histogram_[std::min<uint64_t>(interval, kHistogramSize - 1)]++;
}

void TelemetrySampler::TakeSample() {
    if (!core_) return;
    uint32_t ticks;
    uint32_t n;
    {
        // 1. Ticks while no script runs are dropped.
        CriticalSectionLock hold(&lock_);
        corvex::MethodInfo* innermost;
        if (!samples_ || ReadCallStack(&innermost, 1) == 0) {
            core_->clearSampleCheck();
            pendingTicks_ = 0;
            return;
        }
        ticks = pendingTicks_;
        core_->clearSampleCheck();
        pendingTicks_ = 0;
        n = std::min(ticks, kMaxTickTimes);
    }
    // 3. Make room in the pool first.
    if (samples_->tickTimesUsed + n > kMaxTickTimes) {
        Flush();
        WorkerPoll();
        if (!samples_) return;  // stopped by the poll
    }
    {
        CriticalSectionLock hold(&lock_);
        // Adds the ticks that arrived since the lock was released, so this record accounts for
        // them too.
        ticks += pendingTicks_;
        core_->clearSampleCheck();
        pendingTicks_ = 0;
        n = std::min(ticks, kMaxTickTimes);
        if (samples_->tickTimesUsed + n > kMaxTickTimes) n = kMaxTickTimes - samples_->tickTimesUsed;
        // 4. The n most recent tick times, oldest first.
        uint64_t* pool = samples_->tickTimes + samples_->tickTimesUsed;
        // With the index at 3 and n at 5, this starts at slot 9998 and copies slots 9998, 9999, 0,
        // 1 and 2.
        uint32_t from = (tickIndex_ + kMaxTickTimes - n) % kMaxTickTimes;
        for (uint32_t i = 0; i < n; i++) pool[i] = tickTimes_[(from + i) % kMaxTickTimes];
        samples_->tickTimesUsed += n;
    }
    // A slot is free here because the check at the end flushes as soon as the last record is used.
    Record* record = &samples_->records[samples_->recordCount++];
    CaptureStack(record);
    record->ticks = ticks;
    record->time = session_->GetTime();
    // 6., 7.
    if (samples_->recordCount == kMaxRecords || record->time - lastFlushTime_ > kFlushIntervalMicros) {
        Flush();
        WorkerPoll();
    }
}

void TelemetrySampler::WorkerPoll() {
    corvex::Isolate* isolate = core_ ? core_->isolate() : nullptr;
    // Applies only to background workers; the primordial isolate returns here.
    if (!isolate || !isolate->aggregate() || isolate->aggregate()->isPrimordial(isolate) || !session_) return;
    session_->WriteTime(".player.workerpoll");
    if (TelemetryTransport* transport = session_->Transport()) transport->Tick();
}

// Ids count up from 1 and names are queued in the same order, so a name's place in the sequence
// tells its id. The table is kept across a stop and restart, so known methods keep their ids.
uint32_t TelemetrySampler::MethodId(corvex::MethodInfo* method) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(method);
    if (const auto* e = methodIds_.Find(key)) return static_cast<uint32_t>(e->value);
    const uint32_t id = nextMethodId_++;
    methodIds_.Put(key, id);
    AppendMethodName(method);
    const uint8_t zero = 0;
    nameMap_.Write(&zero, 1);
    return id;
}

void TelemetrySampler::AppendMethodName(corvex::MethodInfo* method) {
    corvex::StringUTF8Buffer name(method->getMethodName());
    nameMap_.Write(reinterpret_cast<const uint8_t*>(name.c_str()), static_cast<uint32_t>(name.length()));
}

uint32_t TelemetrySampler::ReadCallStack(corvex::MethodInfo** out, uint32_t max) {
    uint32_t count = 0;
    for (corvex::MethodFrame* f = core_->currentMethodFrame; f; f = f->next()) {
        corvex::MethodEnv* env = f->env();
        if (!env) continue;
        // Reached only when a further frame with a method turns up, so a stack of exactly max
        // frames still answers max.
        if (count == max) return max + 1;
        out[count++] = env->method();
    }
    return count;
}

void TelemetrySampler::CaptureStack(Record* record) {
    const uint32_t count = ReadCallStack(stackScratch_, kMaxFrames);
    const uint32_t kept = std::min(count, kMaxFrames);
    record->frameCount = kept;
    for (uint32_t i = 0; i < kept; i++) record->methodIds[i] = MethodId(stackScratch_[i]);
    // A stack of 200 frames keeps its 127 innermost ids, with the marker in the last slot.
    if (count > kMaxFrames) record->methodIds[kMaxFrames - 1] = kTruncatedFrameId;
}

uint32_t TelemetrySampler::CallDepth() {
    return core_ ? ReadCallStack(stackScratch_, kMaxFrames) : 0;
}

void TelemetrySampler::SendNameMap() {
    if (nameMap_.Length() == 0) return;
    if (session_ && session_->IsSessionOpen())
        session_->WriteValue(".sampler.methodNameMap", nameMap_.Data(), nameMap_.Length());
    nameMap_.Reset();
}

// Walks the histogram up from the shortest interval until half the ticks are covered. With 200
// ticks, 60 of them at 990 and 80 at 1000, the sum passes 100 at 1000, which is the answer.
uint64_t TelemetrySampler::Median() const {
    const uint64_t total = tickCount_;
    if (total <= kMedianMinTicks) return kDefaultMedianMicros;
    const uint64_t half = total / 2;
    uint64_t sum = 0;
    uint64_t i = std::min<uint64_t>(minInterval_, kHistogramSize - 1);
    for (; i < kHistogramSize; i++) {
        sum += histogram_[i];
        if (sum >= half) break;
    }
    return std::min<uint64_t>(i, kHistogramSize - 1);
}

void TelemetrySampler::Flush() {
    if (!samples_ || !core_ || !session_) return;
    const uint64_t now = session_->GetTime();
    const uint64_t previousFlush = lastFlushTime_;
    lastFlushTime_ = now;
    if (samples_->recordCount == 0) return;
    // 4. Frees inside the flush are released at once.
    corvex::DeferredFreeList* deferred = corvex::DeferredFreeScope::suspend();
    // Without an open session the records are discarded, not kept for later: the buffer is emptied
    // either way.
    const bool open = session_->IsSessionOpen();
    uint32_t offset = 0;
    for (uint32_t r = 0; r < samples_->recordCount; r++) {
        const Record& record = samples_->records[r];
        // A record does not store how many times it owns; repeating the capture's limits recovers
        // it. Records of 3 and 2 ticks own pool entries 0 to 2 and 3 to 4.
        const uint32_t k = std::min(std::min(record.ticks, kMaxTickTimes), samples_->tickTimesUsed - offset);
        if (open) {
            TlmSamplerSample value(record.time, record.ticks, k ? samples_->tickTimes + offset : nullptr, k,
                                   record.methodIds, record.frameCount);
            session_->WriteValue(".sampler.sample", &value, false);
        }
        offset += k;
    }
    samples_->recordCount = 0;
    samples_->tickTimesUsed = 0;
    SendNameMap();
    const uint64_t total = tickCount_;
    const uint64_t median = Median();
    if (median != 0 && median != lastMedian_) {
        if (open) session_->WriteValue(".sampler.medianInterval", median);
        lastMedian_ = median;
    }
    // 9. After a restart the unsigned difference makes this 0 until the count catches up.
    const uint64_t average = total == lastFlushTicks_ ? 0 : (now - previousFlush) / (total - lastFlushTicks_);
    lastFlushTicks_ = total;
    if (open) session_->WriteValue(".sampler.averageInterval", average);
    if (open) session_->WriteValue(".sampler.maxInterval", maxInterval_);
    // The maximum covers one flush period, whereas the minimum and the histogram run on from the
    // start.
    maxInterval_ = 0;
    corvex::DeferredFreeScope::resume(deferred);
}

uint64_t TelemetrySampler::MemoryUse() {
    // The histogram and the tick ring are members and so part of sizeof; the sample buffer is
    // separate and counts only while it exists.
    uint64_t bytes = sizeof(*this) + nameMap_.Capacity();
    if (samples_) bytes += sizeof(SampleBuffer);
    return bytes + 16ull * methodIds_.Capacity();
}
