#pragma once
// A fixed pool of "BackgroundThread" workers for CPU-heavy work that splits
// into independent pieces. A caller acquires idle workers, posts a job to
// each, usually does a share itself, then waits for each worker it took.
#include <atomic>
#include <cstdint>

#include "gc/SpinLock.h"
#include "host/TSafeThread.h"

class TThreadWait;

// Job types; the work routine of each belongs to the subsystem that posts it
// and is installed with BackgroundWorkerPool::SetJobRoutine.
enum BackgroundJobType : int32_t {
    kJobRenderBand = 1,          // render the scanlines of one band
    kJobFilterPass = 2,          // one pass of a bitmap filter
    kJobSurfaceFilterA = 3,      // bitmap surface operation used by filters
    kJobSurfaceFilterB = 4,      // the second such operation
    kJobNothing = 5,             // only signals completion
    kJobConvertImageRows = 6,    // convert a range of image rows
    kJobTextureJXRBlock = 7,     // decode a JPEG XR block of a compressed texture
    kJobTextureBlock1 = 8,       // decompress a texture block, one byte per texel
    kJobTextureBlock4 = 9,       // decompress a texture block, four bytes per texel
    kJobElementRange = 10,       // an element callback over elements 16 bytes apart
    kJobTypeCount = 11,
};

using BackgroundJobRoutine = void (*)(void* jobData);

class BackgroundWorker {
public:
    BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // The job record must stay valid until WaitForJob returns.
    void PostJob(int32_t type, void* data);
    // Waits, 100 ms at a time, while the thread runs and the job is not
    // finished; then the worker is idle again.
    void WaitForJob();
    // Stops the thread, waiting at most 2000 ms; a job already posted still
    // runs. Ends the pool's hold on the worker: it is freed here, or by its
    // own thread when that thread outlives the wait.
    void Shutdown();
    void RequestQuit();

    int32_t jobType = 0;
    void* jobData = nullptr;
    TSafeThread thread;
    std::atomic<bool> quit{false};
    TThreadWait* start = nullptr;
    TThreadWait* done = nullptr;
    std::atomic<bool> running{false};
    std::atomic<bool> idle{true};

private:
    friend class BackgroundWorkerPool;
    ~BackgroundWorker();
    static void ThreadBody(void* worker);
    void Release();

    std::atomic<bool> pending_{false};  // posted and not yet taken by the thread
    std::atomic<int> holds_{2};         // the pool's and the thread's
};

class BackgroundWorkerPool {
public:
    static const int32_t kMaxWorkers = 16;

    // Sized by the processor count: fewer than two processors disable the
    // pool; otherwise one worker per processor, at most sixteen.
    explicit BackgroundWorkerPool(void* owner);
    BackgroundWorkerPool(void* owner, int32_t processorCount);
    ~BackgroundWorkerPool();
    BackgroundWorkerPool(const BackgroundWorkerPool&) = delete;
    BackgroundWorkerPool& operator=(const BackgroundWorkerPool&) = delete;

    // Takes up to `wanted` idle workers into out (or only counts them when
    // out is null). The last worker is held back unless useAll is set.
    int32_t AcquireIdleWorkers(int32_t wanted, BackgroundWorker** out, bool useAll);

    int32_t Count() const { return count; }
    bool Disabled() const { return disabled; }

    static void SetJobRoutine(int32_t type, BackgroundJobRoutine routine);
    static void RunJob(int32_t type, void* data);

    bool disabled = true;
    BackgroundWorker* workers[kMaxWorkers] = {};
    int32_t count = 0;
    void* owner;

private:
    void Init(int32_t processorCount);
    corvex::SpinLock acquireLock_;
};
