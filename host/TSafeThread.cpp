#include "host/TSafeThread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "host/RunInEntryFrame.h"
#include "host/PlatformTime.h"

struct TSafeThread::Control {
    std::mutex lock;
    bool running = false;
    bool stopRequested = false;
    pthread_t thread{};
    Proc proc = nullptr;
    void* arg = nullptr;
    char name[TSafeThread::kNameCapacity] = {};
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


void* TSafeThread::Trampoline(void* p) {
    Control* c = static_cast<Control*>(p);
    // Destroyed on return and on the unwind of a cancellation alike.
    struct BodyEnd {
        Control* control;
        ~BodyEnd() {
            {
                std::lock_guard<std::mutex> hold(control->lock);
                control->running = false;
                control->stopRequested = false;
            }
            control->Release();
        }
    } end{c};
    // The system takes at most 15 characters of a thread name.
    char shown[16];
    std::strncpy(shown, c->name, sizeof(shown) - 1);
    shown[sizeof(shown) - 1] = 0;
    pthread_setname_np(pthread_self(), shown);
    // The entry frame's deferred-free scope holds what the body frees until it returns.
    RunInEntryFrame([c] { c->proc(c->arg); });
    return nullptr;
}

bool TSafeThread::Start(Proc proc, void* arg, int32_t, const char* name) {
    Control* c = control_;
    std::lock_guard<std::mutex> hold(c->lock);
    if (StartLog log = startLog.load(std::memory_order_acquire)) log(uint32_t(gettid()), this);
    if (c->running) return false;
    c->proc = proc;
    c->arg = arg;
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
        if (!c->running) return true;
        c->stopRequested = true;
        if (pthread_equal(c->thread, pthread_self())) return false;
    }
    int32_t start = PlatformGetMilliseconds();
    // Even a limit of 0 gives the body one poll period to see the request; the last look
    // comes after the last sleep, so a body that ended in it is not reported as running.
    for (;;) {
        if (!IsRunning()) return true;
        PlatformSleepMs(20);
        if (static_cast<uint32_t>(PlatformGetMilliseconds() - start) >= timeoutMs) return !IsRunning();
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

void TSafeThread::Cancel() {
    std::lock_guard<std::mutex> hold(control_->lock);
    // Only a thread that has not passed its end may be named: a detached thread's handle
    // means nothing once it is gone.
    if (control_->running && !pthread_equal(control_->thread, pthread_self())) pthread_cancel(control_->thread);
}

const char* TSafeThread::Name() const { return control_->name; }

bool TSafeThread::IsCurrentThread() const {
    std::lock_guard<std::mutex> hold(control_->lock);
    return control_->running && pthread_equal(control_->thread, pthread_self());
}
