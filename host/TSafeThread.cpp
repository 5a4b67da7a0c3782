#include "host/TSafeThread.h"

#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <mutex>

#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"
#include "host/PlatformTime.h"

struct TSafeThread::Control {
    std::mutex lock;
    bool running = false;
    bool stopRequested = false;
    pthread_t thread{};
    Proc proc = nullptr;
    void* arg = nullptr;
    char name[16] = {};
    std::atomic<int> refs{1};

    void Release() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
};

TSafeThread::TSafeThread(int32_t kindId) : kindId_(kindId), control_(new Control) {}

TSafeThread::~TSafeThread() {
    StopAndWait(2000);
    control_->Release();
}

namespace {

// Runs proc inside an entry frame of the page heap, so that an out-of-memory
// abort on this thread comes back here. Without a heap it simply runs; with
// one that must not be entered it does not run.
void RunInEntryFrame(TSafeThread::Proc proc, void* arg) {
    corvex::GCHeap::enterLockAcquire();
    if (!corvex::GCHeap::instance()) {
        corvex::GCHeap::enterLockRelease();
        proc(arg);
        return;
    }
    if (corvex::GCHeap::mustNotEnterInstance()) {
        corvex::GCHeap::enterLockRelease();
        return;
    }
    corvex::EnterFrame frame;
    corvex::GCHeap::enterLockRelease();
    if (setjmp(frame.jmpbuf) == 0) proc(arg);
}

}  // namespace

void* TSafeThread::Trampoline(void* p) {
    Control* c = static_cast<Control*>(p);
    // Thread names are limited to 15 characters here.
    pthread_setname_np(pthread_self(), c->name);
    RunInEntryFrame(c->proc, c->arg);
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->running = false;
    }
    c->Release();
    return nullptr;
}

bool TSafeThread::Start(Proc proc, void* arg, int32_t, const char* name) {
    Control* c = control_;
    std::lock_guard<std::mutex> hold(c->lock);
    if (c->running) return false;
    c->proc = proc;
    c->arg = arg;
    c->stopRequested = false;
    std::strncpy(c->name, name ? name : "", sizeof(c->name) - 1);
    c->running = true;
    c->refs.fetch_add(1, std::memory_order_relaxed);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&c->thread, &attr, Trampoline, c);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        c->running = false;
        c->refs.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

bool TSafeThread::StopAndWait(uint32_t timeoutMs) {
    Control* c = control_;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->stopRequested = true;
        if (!c->running) return true;
        if (pthread_equal(c->thread, pthread_self())) return false;
    }
    int32_t start = PlatformGetMilliseconds();
    for (;;) {
        if (!IsRunning()) return true;
        if (static_cast<uint32_t>(PlatformGetMilliseconds() - start) >= timeoutMs) return false;
        PlatformSleepMs(20);
    }
}

bool TSafeThread::IsRunning() const {
    std::lock_guard<std::mutex> hold(control_->lock);
    return control_->running;
}

bool TSafeThread::IsStopRequested() const {
    std::lock_guard<std::mutex> hold(control_->lock);
    return control_->stopRequested;
}

bool TSafeThread::IsCurrentThread() const {
    std::lock_guard<std::mutex> hold(control_->lock);
    return control_->running && pthread_equal(control_->thread, pthread_self());
}
