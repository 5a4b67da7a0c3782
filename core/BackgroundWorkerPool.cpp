/*
 * Runs jobs on a fixed set of threads, each with its own record, events and flags. A caller
 * reserves workers with AcquireIdleWorkers, hands each a job with PostJob and collects it with
 * WaitForJob, which makes the worker available again. The worker's thread takes the posted job,
 * looks its routine up by type in a table shared by all pools, and signals when done. Two holds,
 * the pool's and the thread's, decide who frees a worker.
 */
#include "core/BackgroundWorkerPool.h"

#include <new>

#include "gc/FixedMalloc.h"
#include "host/PlatformTime.h"
#include "host/TThreadWait.h"

namespace {

const int32_t kWorkerThreadKind = 98;

// Static storage, so entries start out null; RunJob skips a type whose routine has not been
// installed.
std::atomic<BackgroundJobRoutine> gJobRoutines[kJobTypeCount];

TThreadWait* NewEvent(TSafeThread* owner) {
    void* mem = corvex::FixedMalloc::allocInPartition(sizeof(TThreadWait), corvex::FixedMalloc::kZero, corvex::FixedMalloc::kDefault);
    return new (mem) TThreadWait(owner);
}

void DeleteEvent(TThreadWait* e) {
    if (!e) return;
    e->~TThreadWait();
    corvex::FixedMalloc::freeInPartition(e, corvex::FixedMalloc::kDefault);
}

}  // namespace

BackgroundWorker::BackgroundWorker() : thread(kWorkerThreadKind) {
    // Both events must exist before Start, because the new thread may use them before this
    // constructor returns.
    start = NewEvent(&thread);
    done = NewEvent(&thread);
    if (!thread.Start(ThreadBody, this, 0, "BackgroundThread")) {
        // No thread: the worker is never handed out, and the pool's release
        // is the only one.
        holds_ = 1;
        idle = false;
    }
}

BackgroundWorker::~BackgroundWorker() {
    // The events were built with a pointer to thread; they go here, before the member itself is
    // destroyed.
    DeleteEvent(start);
    DeleteEvent(done);
    start = done = nullptr;
}

void BackgroundWorker::Release() {
    // Acquire-release ordering lets whichever side drops the last hold see all the other side's
    // writes before it destroys the worker.
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    this->~BackgroundWorker();
    corvex::FixedMalloc::freeInPartition(this, corvex::FixedMalloc::kDefault);
}

void BackgroundWorker::ThreadBody(void* arg) {
    BackgroundWorker* w = static_cast<BackgroundWorker*>(arg);
    for (;;) {
        // A job posted before a shutdown still runs: its poster counts on
        // it, and the wake-ups of the post and of the shutdown may have
        // merged into one.
        if (w->pending_.exchange(false)) {
            // Acquisition has already set this, so a waiter sees no gap between pending_ falling
            // and the job starting.
            w->running = true;
            BackgroundWorkerPool::RunJob(w->jobType, w->jobData);
            w->running = false;
            w->done->Signal();
            continue;
        }
        if (w->quit.load() || w->thread.IsStopRequested()) {
            // A post comes before the quit that follows it: one that landed
            // since the test above is still taken.
            if (w->pending_.load()) continue;
            break;
        }
        w->start->Wait(TThreadWait::kForever);
    }
    // Gives up the thread's hold; the worker may be gone afterwards, so nothing may touch it.
    w->Release();
}

void BackgroundWorker::PostJob(int32_t type, void* data) {
    jobType = type;
    jobData = data;
    // Clears an earlier completion before the job is visible; done later, it could wipe out this
    // job's own signal. The job fields are likewise written before pending_, which publishes them
    // to the thread.
    done->Reset();
    pending_ = true;
    start->Signal();
}

void BackgroundWorker::WaitForJob() {
    while (thread.IsRunning() && (running.load() || pending_.load())) done->Wait(100);
    // Set by the waiter, not the thread, so a finished worker is not handed out again until its
    // user has collected it.
    idle = true;
}

void BackgroundWorker::RequestQuit() {
    quit = true;
    start->Signal();
}

void BackgroundWorker::Shutdown() {
    RequestQuit();
    thread.StopAndWait(2000);
    Release();
}

BackgroundWorkerPool::BackgroundWorkerPool(void* ownerObject) : owner(ownerObject) { Init(PlatformGetCoreCount()); }

BackgroundWorkerPool::BackgroundWorkerPool(void* ownerObject, int32_t processorCount) : owner(ownerObject) {
    Init(processorCount);
}

void BackgroundWorkerPool::Init(int32_t processorCount) {
    count = processorCount;
    if (count < 2) {
        count = 0;
        disabled = true;
        return;
    }
    // One processor disables the pool, 4 give 4 workers, and 64 give 16.
    if (count > kMaxWorkers) count = kMaxWorkers;
    for (int32_t i = 0; i < count; ++i) {
        void* mem = corvex::FixedMalloc::allocInPartition(sizeof(BackgroundWorker), corvex::FixedMalloc::kZero, corvex::FixedMalloc::kDefault);
        workers[i] = new (mem) BackgroundWorker();
    }
    disabled = false;
}

BackgroundWorkerPool::~BackgroundWorkerPool() {
    // Every worker is told first, so that they wind down together.
    for (int32_t i = 0; i < count; ++i)
        if (workers[i]) workers[i]->RequestQuit();
    for (int32_t i = 0; i < count; ++i) {
        if (workers[i]) workers[i]->Shutdown();
        workers[i] = nullptr;
    }
    count = 0;
}

int32_t BackgroundWorkerPool::AcquireIdleWorkers(int32_t wanted, BackgroundWorker** out, bool useAll) {
    if (disabled) return 0;
    // Keeps two callers from both finding the same worker idle before either marks it.
    corvex::SpinLockHolder hold(acquireLock_);
    if (wanted > count) wanted = count;
    int32_t candidates = useAll ? count : count - 1;
    int32_t taken = 0;
    for (int32_t i = 0; i < candidates && taken < wanted; ++i) {
        BackgroundWorker* w = workers[i];
        if (w->running.load() || !w->idle.load()) continue;
        // A count reserves nothing, so a later call may obtain fewer workers than it reported.
        if (out) {
            w->idle = false;
            // Marked running before any job is posted, so whoever takes a worker must post to it
            // before calling WaitForJob.
            w->running = true;
            out[taken] = w;
        }
        ++taken;
    }
    return taken;
}

void BackgroundWorkerPool::SetJobRoutine(int32_t type, BackgroundJobRoutine routine) {
    // Index 0 is no job type; out-of-range types are ignored here and in RunJob.
    if (type > 0 && type < kJobTypeCount) gJobRoutines[type].store(routine);
}

void BackgroundWorkerPool::RunJob(int32_t type, void* data) {
    if (type <= 0 || type >= kJobTypeCount || type == kJobNothing) return;
    if (BackgroundJobRoutine routine = gJobRoutines[type].load()) routine(data);
}
