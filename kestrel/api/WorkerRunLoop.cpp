#include "kestrel/api/WorkerRunLoop.h"

#include <utility>

#include "base/VMPlatform.h"
#include "vm/builtins/SafepointManager.h"

namespace kestrel_api {

WorkerRunLoop::WorkerRunLoop(std::function<void()> wake)
    : wake_(std::move(wake)), mutexMade_(corvex::platformRecursiveMutexInit(&mutex_))
{
}

WorkerRunLoop::~WorkerRunLoop()
{
    Stop();
    if (mutexMade_)
        pthread_mutex_destroy(&mutex_);
}

bool WorkerRunLoop::Run(const Turns& turns)
{
    if (!mutexMade_)
        return false;
    Loop loop;
    pthread_mutex_lock(&mutex_);
    loop_ = &loop;
    pthread_mutex_unlock(&mutex_);
    Entered();
    if (!loop.stopped.load())
        turns(loop.stopped);
    pthread_mutex_lock(&mutex_);
    loop_ = nullptr;
    pthread_mutex_unlock(&mutex_);
    return true;
}

void WorkerRunLoop::Entered()
{
    // A stop that found no loop running only left the flag.
    pthread_mutex_lock(&mutex_);
    if (stopRequested_)
        Stop();
    pthread_mutex_unlock(&mutex_);
}

void WorkerRunLoop::Stop()
{
    if (!mutexMade_)
        return;
    // The parent's main thread may hold a collector record: it lets a collection go on while
    // it waits for the worker's thread to let go.
    corvex::gcSafeLock(&mutex_);
    stopRequested_.store(true);
    if (loop_) {
        loop_->stopped.store(true);
        if (wake_)
            wake_();
    }
    pthread_mutex_unlock(&mutex_);
}

}  // namespace kestrel_api
