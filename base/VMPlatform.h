// The virtual machine's thin layer over the operating system: raw memory, environment,
// log output, thread-local keys, register spilling for stack scans and the clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>

namespace corvex {

void* platformAlloc(size_t bytes);  // null on failure
void platformFree(void* p);
const char* platformGetEnv(const char* name);  // null when unset

// Log output goes to the installed handler, else to standard output unchanged.
typedef void (*LogHandler)(const char* text);
void setLogHandler(LogHandler handler);  // null restores standard output
LogHandler getLogOutputHook();            // the installed handler, or null
void writeLogMessage(const char* text);

typedef pthread_key_t TlsKey;
bool platformTlsCreate(TlsKey* out);
void platformTlsDestroy(TlsKey key);
inline void* platformTlsGet(TlsKey key) { return pthread_getspecific(key); }
inline void platformTlsSet(TlsKey key, void* value) { pthread_setspecific(key, value); }

// A process-wide thread-local pointer, null on every thread until set there. Made as a
// static, so it exists before any thread can use it; the key goes at process exit.
class ThreadSlot {
public:
    ThreadSlot() : m_created(platformTlsCreate(&m_key)) {}
    ~ThreadSlot() {
        if (m_created) platformTlsDestroy(m_key);
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    void* get() const { return platformTlsGet(m_key); }
    void set(void* value) { platformTlsSet(m_key, value); }

private:
    TlsKey m_key;
    bool m_created;
};

// A mutex that its owner may lock again; false when it cannot be made.
bool platformRecursiveMutexInit(pthread_mutex_t* mutex);

// Spills the callee-saved registers into a buffer on the current stack, then calls
// fn(stackPosition, arg, buffer); a scan from stackPosition to the top of the thread's
// stack covers the saved registers.
typedef void* (*RegistersSavedFunction)(void* stackPosition, void* arg, void* buffer);
void* callWithRegistersSaved(RegistersSavedFunction fn, void* arg);
// Calls fn with the address of a zeroed, 8-byte aligned word in its own frame, arg and
// the caller's buffer: everything of the caller's lies above that address.
void* callWithStackTop(RegistersSavedFunction fn, void* arg, void* buffer);
// Does nothing; called after callWithStackTop so that the caller's frame, with the
// buffer in it, stays live across the call.
void keepStackFrame(void* buffer);

// Time: the wall clock in milliseconds (fraction dropped), the standard-time offset of
// the local time zone and the daylight-saving offset at an instant, in milliseconds.
double platformGetDate();
double localTZA();
double localTZAAt(time_t now);  // the standard offset as it was at now
double daylightSavingTA(double t);

// Reads exactly length bytes from the system random device; false when it cannot.
bool readRandomDevice(void* buffer, size_t length);

// Log output straight to standard output; the formatted form cuts at 2048 bytes.
void platformLog(const char* text);
void platformLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A thread that calls its callback's tick every period microseconds until destroyed.
class PeriodicTimer {
public:
    class Callback {
    public:
        virtual void tick() = 0;
        virtual ~Callback() {}
    };
    static PeriodicTimer* create(int32_t periodMicros, Callback* callback);
    // Stops the thread (a tick in progress finishes first), joins it and frees the timer.
    static void destroy(PeriodicTimer* timer);

private:
    static void* loop(void* self);
    std::atomic<int32_t> period;
    Callback* callback;
    pthread_t thread;
    bool started;
};

bool platformThreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* arg);
bool platformThreadDetach(pthread_t thread);
bool platformThreadAttrInit(pthread_attr_t* attributes);
bool platformThreadAttrSetStackSize(pthread_attr_t* attributes, size_t size);

int platformCondWait(pthread_cond_t* condition, pthread_mutex_t* mutex);
// Waits at most milliseconds (relative); true exactly when the wait timed out.
bool platformCondTimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, int32_t milliseconds);
int platformCondSignal(pthread_cond_t* condition);
int platformCondBroadcast(pthread_cond_t* condition);

// Reads the clock rate and the page size once, at start-up; the queries below do it
// on first use when nothing called it.
void platformInit();
size_t getVMPageSize();  // 4096 when the system reports none
uint64_t getPerformanceCounter();
uint64_t getPerformanceFrequency();
int64_t getCurrentTimeMillis();

}  // namespace corvex
