/*
 * Starts detached POSIX threads and tracks their state under one global registry lock. Start
 * records the entry and argument and creates the thread; ThreadMain picks them up, runs them,
 * clears the state and signals the end event that Join waits for. ThreadRegistry::Init must come
 * before any start, because it creates the lock and the thread-specific key behind Current. A
 * non-zero handle marks a thread as running, and once it is cleared the same object can be started
 * again.
 */
#include "mediaengine/kernel/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/KernelUtilities.h"
#include "mediaengine/kernel/Mutex.h"

struct ThreadImpl {
    pthread_t handle;
    int32_t stackLimit;
    int32_t stackSize;
    ThreadEntry entry;
    void* argument;
    int32_t lastError;
    Event* endEvent;
    char name[24];
    uint8_t priority;
};

namespace {

// Guards the fields of every ThreadImpl, not just a list of threads.
Mutex gRegistry;
bool gRegistryReady = false;
pthread_key_t gCurrentKey;
ThreadEntryHook gHook = nullptr;

// Without a kernel the registry lock is gone, but then no thread runs either
// (Start refuses), so a thread's fields are read and recorded without it.
class RegistryLock {
public:
    // The state is remembered so that the destructor unlocks exactly when the constructor locked.
    RegistryLock() : locked_(gRegistryReady) {
        if (locked_) gRegistry.Lock();
    }
    ~RegistryLock() {
        if (locked_) gRegistry.Unlock();
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    bool locked_;
};

void SetCallerLastError(int32_t code) {
    if (IKernel* k = GetKernel()) k->SetLastError(code);
}

void* ThreadMain(void* arg) {
    sigset_t all;
    sigfillset(&all);
    // With the signals blocked here, those sent to the process are delivered to other threads.
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    Thread* thread = static_cast<Thread*>(arg);
    // Lets Current find this object; on threads not begun through Start it returns null.
    pthread_setspecific(gCurrentKey, thread);
    // Start holds this lock across pthread_create, so the new thread waits here until the handle
    // is stored and Start is done with the fields.
    gRegistry.Lock();
    void* argument = thread->impl->argument;
    ThreadEntry entry = thread->impl->entry;
    gRegistry.Unlock();
    ThreadEntryHook hook = __atomic_load_n(&gHook, __ATOMIC_ACQUIRE);
    // The hook replaces the entry function. It can fetch the original with GetEntry and call it,
    // as the entry is not cleared until the hook returns.
    if (hook) hook(thread, argument);
    else entry(thread, argument);
    gRegistry.Lock();
    ThreadImpl* t = thread->impl;
    // Zero means not running, which permits another Start.
    t->handle = 0;
    t->entry = nullptr;
    t->lastError = 0;
    t->name[0] = 0;
    // Signal under the registry lock: a joiner may destroy the thread as soon
    // as the wait returns, and it needs the registry lock to do so.
    t->endEvent->Signal();
    gRegistry.Unlock();
    return nullptr;
}

size_t DefaultStackSize() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

}  // namespace

bool ThreadRegistry::Init() {
    // A repeated call succeeds without creating a second key.
    if (gRegistryReady) return true;
    if (pthread_key_create(&gCurrentKey, nullptr) != 0) return false;
    gRegistry.Init();
    gRegistryReady = true;
    return true;
}

void ThreadRegistry::Shutdown() {
    if (!gRegistryReady) return;
    // A finishing thread holds the lock until it has signalled its end; taking
    // it once makes sure none is still inside.
    gRegistry.Lock();
    gRegistry.Unlock();
    pthread_key_delete(gCurrentKey);
    gRegistry.Destroy();
    gRegistryReady = false;
}

void Thread::Create() {
    // The zeroed block means no handle, no end event and an empty name.
    impl = static_cast<ThreadImpl*>(calloc(1, sizeof(ThreadImpl)));
    impl->stackLimit = 0x100000;
    impl->priority = 128;
}

void Thread::Destroy() {
    if (!impl) return;
    // A thread that has just ended may still be inside its last registry
    // section, signalling the end event; wait for it to leave.
    if (gRegistryReady) {
        gRegistry.Lock();
        gRegistry.Unlock();
    }
    // The event exists only once Start has got far enough to create it.
    if (impl->endEvent) {
        impl->endEvent->Destroy();
        delete impl->endEvent;
    }
    free(impl);
    impl = nullptr;
}

bool Thread::Start(const char* name, ThreadEntry entry, void* argument) {
    if (!gRegistryReady) {  // no kernel: nothing can be started
        SetCallerLastError(3);
        return false;
    }
    MutexLocker lock(&gRegistry);
    // One object runs one thread at a time.
    if (impl->handle) {
        SetCallerLastError(6);
        return false;
    }
    if (!impl->endEvent) {
        impl->endEvent = new Event;
        impl->endEvent->Init(false);
    }
    // Clears the end signal of an earlier run, which would otherwise make Join return at once.
    impl->endEvent->Reset();
    pthread_attr_t attr;
    bool ok = pthread_attr_init(&attr) == 0;
    if (ok) {
        // Nothing calls pthread_join, so the system reclaims the thread by itself when it ends;
        // Join relies on the event instead.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        size_t def = DefaultStackSize();
        size_t limit = static_cast<uint32_t>(impl->stackLimit);
        // Takes the smaller value: a default of 8 MiB under the limit of 0x100000 gives 1048576
        // bytes.
        impl->stackSize = static_cast<int32_t>(def < limit ? def : limit);
        ok = pthread_attr_setstacksize(&attr, static_cast<size_t>(impl->stackSize)) == 0;
        KernelStrCopy(impl->name, sizeof impl->name, name ? name : "");
        impl->entry = entry;
        impl->argument = argument;
        if (ok) ok = pthread_create(&impl->handle, &attr, ThreadMain, this) == 0;
        pthread_attr_destroy(&attr);
    }
    if (ok) return true;
    // Undoes the partial start so that the object counts as not running and can be tried again.
    impl->handle = 0;
    impl->entry = nullptr;
    impl->argument = nullptr;
    impl->name[0] = 0;
    SetCallerLastError(3);
    return false;
}

bool Thread::Join(const int64_t* timeoutNs) {
    // Without a kernel nothing can have started (Start refuses), and the registry lock is gone.
    if (!gRegistryReady) return !impl->handle;
    // Handle and event are read under the lock, but the wait happens outside it, because the
    // ending thread needs the lock to signal.
    gRegistry.Lock();
    pthread_t handle = impl->handle;
    Event* end = impl->endEvent;
    gRegistry.Unlock();
    if (handle) {
        // A thread waiting for its own end could never be signalled.
        if (pthread_equal(handle, pthread_self())) {
            SetCallerLastError(4);
            return false;
        }
        bool done = end->Wait(timeoutNs);
        // The pause follows a timed-out wait as well, so a join that waits takes at least 10 ms.
        usleep(10000);
        return done;
    }
    // A thread that was never started has no event and counts as ended.
    return !end || end->IsSignalled();
}

bool Thread::SetPriority(uint8_t p) {
    RegistryLock lock;
    // A thread that is not running only has the value recorded. For a running one the system is
    // asked first, and a refusal leaves the recorded priority as it was.
    if (impl->handle) {
        sched_param param{};
        param.sched_priority = PlatformPriority(p);
        if (pthread_setschedparam(impl->handle, SCHED_RR, &param) != 0) {
            SetCallerLastError(5);
            return false;
        }
    }
    impl->priority = p;
    return true;
}

// Reverses the scale: 0 is the most urgent and 255 the least. On Linux, where SCHED_RR spans 1 to
// 99, hi is 94, so 0 gives 94, 128 gives 1 + 46 = 47 and 255 gives 1.
int Thread::PlatformPriority(uint8_t p) {
    int lo = sched_get_priority_min(SCHED_RR);
    int hi = sched_get_priority_max(SCHED_RR) - 5;
    float factor = static_cast<float>(p) * -0.003921569f + 1.0f;
    int level = lo + static_cast<int>(static_cast<float>(hi - lo) * factor);
    level = static_cast<uint8_t>(level);
    if (level < lo) level = lo;
    if (level > hi) level = hi;
    return level;
}

int32_t Thread::GetLastError() {
    RegistryLock lock;
    return impl->lastError;
}

void Thread::SetLastError(int32_t code) {
    RegistryLock lock;
    impl->lastError = code;
}

void Thread::GetName(char* buffer, uint32_t size) {
    RegistryLock lock;
    KernelStrCopy(buffer, size, impl->name);
}

uint8_t Thread::GetPriority() {
    RegistryLock lock;
    return impl->priority;
}

uint32_t Thread::GetStackSize() {
    RegistryLock lock;
    // Zero before the first Start; afterwards the size requested for the latest one.
    return static_cast<uint32_t>(impl->stackSize);
}

Thread* Thread::Current() {
    if (!gRegistryReady) return nullptr;
    return static_cast<Thread*>(pthread_getspecific(gCurrentKey));
}

ThreadEntry Thread::GetEntry(Thread* thread) {
    RegistryLock lock;
    // Null once the thread has ended.
    return thread->impl->entry;
}

// The release store pairs with the acquire load in ThreadMain, so data written before setting the
// hook is visible to it. Threads already past that load keep their course, and null restores
// direct entry calls.
void Thread::SetEntryHook(ThreadEntryHook hook) { __atomic_store_n(&gHook, hook, __ATOMIC_RELEASE); }
