// ShaderJob: a pixel shader run over a whole image in the background, its result delivered
// into a BitmapData, a ByteArray or a Vector.<Number>. Started jobs wait in the player's
// ShaderJobManager queue in start order; each of its worker threads renders its slice of
// the rows of every queued job, and finished jobs complete in start order on the main
// thread, polled once per frame (with a "complete" ShaderEvent) or at once when start is
// asked to wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/TSafeThread.h"
#include "host/TThreadWait.h"

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"

class PlayerAvmCore;

namespace kestrel_api {

class ShaderObject;
struct ShaderJobRun;

class ShaderJobObject : public EventDispatcherObject {
public:
    ShaderJobObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}
    ~ShaderJobObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    static void start(corvex::MethodEnv* env, ShaderJobObject* self, bool waitForCompletion);
    static void cancel(corvex::MethodEnv* env, ShaderJobObject* self);
    static ShaderObject* get_shader(corvex::MethodEnv* env, ShaderJobObject* self);
    static void set_shader(corvex::MethodEnv* env, ShaderJobObject* self, ShaderObject* value);
    static corvex::Atom get_target(corvex::MethodEnv* env, ShaderJobObject* self);
    static void set_target(corvex::MethodEnv* env, ShaderJobObject* self, corvex::Atom value);
    static int32_t get_width(corvex::MethodEnv* env, ShaderJobObject* self);
    static void set_width(corvex::MethodEnv* env, ShaderJobObject* self, int32_t value);
    static int32_t get_height(corvex::MethodEnv* env, ShaderJobObject* self);
    static void set_height(corvex::MethodEnv* env, ShaderJobObject* self, int32_t value);
    // NaN before start, 0 while running, 1 once completed.
    static double get_progress(corvex::MethodEnv* env, ShaderJobObject* self);

    // Delivers the rendered rows (unless cancelled) and, with `notify`, dispatches "complete".
    // Called by the manager once every worker has rendered its slice and the job is unlinked.
    void complete(bool notify);

private:
    friend class ShaderJobManager;
    ShaderObject* m_shader = nullptr;
    corvex::Atom m_target = corvex::nullObjectAtom;
    corvex::ScriptObject* m_output = nullptr;  // the target captured at start
    ShaderJobRun* m_run = nullptr;             // owned while started and not completed
    // The manager's queue. A queued job is kept alive by the core until it completes.
    ShaderJobObject* m_next = nullptr;
    // Bit i: worker i has rendered its slice; written by the workers.
    std::atomic<uint32_t> m_doneMask{0};
    int32_t m_width = 0, m_height = 0;
    int32_t m_jobHeight = 0, m_rowsDone = 0;
    bool m_cancelled = false, m_started = false;
};

using ShaderJobClass = NativeClassOf<ShaderJobObject>;

// The player's shader jobs: a queue in start order and up to 16 worker threads (one a core),
// each of which renders its slice of the rows of every queued job. Everything but the
// workers' rendering runs on the main thread.
class ShaderJobManager {
public:
    static constexpr int32_t kMaxWorkers = 16;
    ShaderJobManager();
    // Shuts down.
    ~ShaderJobManager();
    ShaderJobManager(const ShaderJobManager&) = delete;
    ShaderJobManager& operator=(const ShaderJobManager&) = delete;

    // Queues a started job at the tail and wakes the workers.
    void enqueue(ShaderJobObject* job);
    // The frame service: completes, with notification, the jobs finished ahead of the first
    // that is not, and wakes the workers for the rest.
    void poll();
    // Waits until every worker is done, then completes every queued job, unannounced.
    void waitForAll();
    // Empties the queue and ends the workers' threads, waiting for a slice being rendered.
    void shutdown();
    int32_t workerCount() const { return m_workerCount; }

private:
    struct Worker {
        Worker() : thread(kThreadKind), wake(&thread), done(&thread) {}
        static constexpr int32_t kThreadKind = 0x61;
        std::atomic<bool> stop{false};
        bool busy = false;  // under the lock
        int32_t index = 0;
        TSafeThread thread;
        TThreadWait wake;
        TThreadWait done;
        ShaderJobManager* manager = nullptr;
    };
    static void workerLoop(void* worker);
    // Under the lock.
    void wakeWorkers();
    ShaderJobObject* nextJob(int32_t worker);
    ShaderJobObject* unlinkHead();
    bool headFinished() const;

    // Guards the queue and the workers' busy flags; recursive, as a "complete" handler may
    // start further jobs.
    std::recursive_mutex m_lock;
    ShaderJobObject* m_head = nullptr;
    int32_t m_workerCount;
    uint32_t m_allWorkersMask;
    Worker m_workers[kMaxWorkers];
};

// The frame service's poll of the core's started jobs.
void PollShaderJobs(PlayerAvmCore* core);

}  // namespace kestrel_api
