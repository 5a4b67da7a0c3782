#pragma once
// A player's background work thread: it runs queued jobs (image decodes and the like) one after
// another away from the main thread and hands each finished job back to the main thread as a
// message of the player's queue. It offers to stop after 10 s without work and is made again by
// the next job.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/IdentifiedObject.h"
#include "core/PlatformCriticalSection.h"
#include "host/TSafeThread.h"

class CorePlayer;
class MacFileManager;

// What a job may use on the work thread; one per run of the thread.
class BackgroundJobContext {
public:
    BackgroundJobContext();
    virtual ~BackgroundJobContext();
    // Made on first request and kept for the rest of the thread.
    virtual MacFileManager* GetFileManager();

private:
    std::unique_ptr<MacFileManager> files_;
};

class BackgroundJob {
public:
    virtual ~BackgroundJob() = default;
    // On the work thread.
    virtual void Run(BackgroundJobContext& context) = 0;
    // On the main thread, once Run has finished.
    virtual void Complete(CorePlayer* player) = 0;
    // Instead of running or completing: the player closed the thread first.
    virtual void Abandon() = 0;

    BackgroundJob* link = nullptr;
};

class BackgroundWorkManager : public IdentifiedObject {
public:
    static constexpr uint32_t kIdleTimeoutMs = 10000;
    static constexpr int32_t kThreadKind = 0x62;

    explicit BackgroundWorkManager(CorePlayer* player);
    ~BackgroundWorkManager() override;

    bool Start();
    // Main thread: queues a job; a waiting thread wakes at once.
    void Enqueue(BackgroundJob* job);
    // Main thread (also when the core closes the player's objects): abandons every job not yet
    // completed and ends the thread. The next job makes a new manager.
    void Close();
    void Stop() override { Close(); }

    // The messages the thread posts, handled on the main thread.
    void HandleIdleNotice();
    void HandleCompletion(BackgroundJob* job);

    std::atomic<uint32_t> idleTimeout{kIdleTimeoutMs};

protected:
    virtual void BeforeWait() {}
    // Still idle when the notice arrived: the thread goes.
    virtual void OnIdle();
    virtual void LoopEnded() {}

private:
    static void ThreadBody(void* self);
    void Loop();
    void Post(class NetworkAsyncMessage* message);

    // Registered with the holder's entry frame, so that an out-of-memory abort while the main
    // thread holds it (a job's Abandon, say) does not leave the work thread locked out.
    PlatformCriticalSection lock_;
    pthread_cond_t condition_ = PTHREAD_COND_INITIALIZER;
    BackgroundJob* head_ = nullptr;
    BackgroundJob* tail_ = nullptr;
    BackgroundJob* current_ = nullptr;
    bool stopRequested_ = false;
    bool timedOut_ = false;
    int32_t completed_ = 0;
    TSafeThread thread_{kThreadKind};
};

// Main thread: queues a job on the player's work thread, making and starting it on first use.
// A job that cannot be queued (no thread could be started) is abandoned and destroyed.
void EnqueueBackgroundJob(BackgroundJob* job, CorePlayer* player);
