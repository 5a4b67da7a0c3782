// Threads that the virtual machine starts itself for its workers.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "vm/builtins/Monitor.h"

namespace corvex {

class ThreadBody {
public:
    virtual void run() = 0;
    virtual ~ThreadBody() = default;
};

// One named thread ("Thread-1", "Thread-2", ... in order of creation in the process)
// with a 2 MiB stack, started at most once.
class NativeThread {
public:
#if defined(KESTREL_SANITIZE)
    // The sanitizers' red zones make native frames larger: their builds give the thread twice
    // the stack, so that scripts nest as deeply as in a plain build.
    static constexpr size_t kStackSize = 0x400000;
#else
    static constexpr size_t kStackSize = 0x200000;
#endif
    enum State : int32_t { kNotStarted = 0, kRunning = 1, kFinished = 2 };

    explicit NativeThread(ThreadBody* body);
    // Blocks until a started thread's body has returned and every joiner has left.
    virtual ~NativeThread();
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;

    bool start();
    bool start(const pthread_attr_t* attributes);
    // Only for started threads.
    void join();
    // Called on the thread itself by an owner that goes away while the thread still
    // runs: the thread object deletes itself once its body has returned.
    void deleteWhenFinished();

    const char* name() const { return m_name; }
    int32_t state();
    pthread_t handle() const { return m_thread; }

    // The thread object of the calling thread; null for threads not started here.
    static NativeThread* current();

private:
    static void* entry(void* self);

    ThreadBody* m_body;
    char* m_name;
    pthread_t m_thread{};
    int32_t m_state = kNotStarted;
    Monitor m_monitor;
    int32_t m_joiners = 0;
    bool m_deleteWhenFinished = false;
};

}  // namespace corvex
