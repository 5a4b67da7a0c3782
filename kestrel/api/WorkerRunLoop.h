// The loop a worker's thread runs on, and the one way to end it: a stop from any thread ends
// the loop that runs, and a stop that comes before the loop began (the thread started, the
// movie still starting) ends it as soon as it is entered.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>

namespace kestrel_api {

class WorkerRunLoop {
public:
    // What the running loop does until the flag it is given is set: it returns then.
    using Turns = std::function<void(const std::atomic<bool>& stopped)>;

    // `wake` ends the running loop's wait at once; it may be called from any thread.
    explicit WorkerRunLoop(std::function<void()> wake);
    virtual ~WorkerRunLoop();
    WorkerRunLoop(const WorkerRunLoop&) = delete;
    WorkerRunLoop& operator=(const WorkerRunLoop&) = delete;

    // Runs `turns` on the calling thread until stopped; false when the loop could not be made.
    virtual bool Run(const Turns& turns);
    virtual void Stop();

    // Once asked, for good. Takes no lock: a wait that holds its own lock may ask.
    bool StopRequested() const { return stopRequested_.load(); }

private:
    // The loop of the thread in Run.
    struct Loop {
        std::atomic<bool> stopped{false};
    };
    void Entered();

    std::function<void()> wake_;
    // Guards loop_ and the setting of stopRequested_; a stop from the loop's own entry takes
    // it again.
    pthread_mutex_t mutex_;
    bool mutexMade_ = false;
    Loop* loop_ = nullptr;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace kestrel_api
