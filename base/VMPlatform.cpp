#include "base/VMPlatform.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <new>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace corvex {

void* platformAlloc(size_t bytes) { return std::malloc(bytes); }
void platformFree(void* p) { std::free(p); }
const char* platformGetEnv(const char* name) { return std::getenv(name); }

static std::atomic<LogHandler> gLogHandler{nullptr};

void setLogHandler(LogHandler handler) { gLogHandler.store(handler, std::memory_order_release); }

LogHandler getLogOutputHook() { return gLogHandler.load(std::memory_order_acquire); }

void writeLogMessage(const char* text) {
    LogHandler h = getLogOutputHook();
    if (h) {
        h(text);
    } else {
        std::printf("%s", text);
        std::fflush(stdout);
    }
}

bool platformTlsCreate(TlsKey* out) {
    TlsKey key;
    if (pthread_key_create(&key, nullptr) != 0) return false;
    *out = key;
    return true;
}

void platformTlsDestroy(TlsKey key) { pthread_key_delete(key); }

bool platformRecursiveMutexInit(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    bool made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return made;
}

__attribute__((noinline)) void* callWithStackTop(RegistersSavedFunction fn, void* arg, void* buffer) {
    alignas(8) volatile uintptr_t top = 0;
    return fn(const_cast<uintptr_t*>(&top), arg, buffer);
}

__attribute__((noinline)) void keepStackFrame(void* buffer) { asm volatile("" : : "r"(buffer) : "memory"); }

// Kept out of line so that the jump buffer really lives in this frame, above the frame of fn.
__attribute__((noinline)) void* callWithRegistersSaved(RegistersSavedFunction fn, void* arg) {
    // The C library stores some registers in the jump buffer scrambled (the frame
    // pointer among them, which optimized code uses for any value), so a scan of the
    // buffer alone can miss a pointer: every callee-saved register is also pushed,
    // plainly, in this frame's prologue.
    __builtin_unwind_init();
    jmp_buf regs;
    setjmp(regs);
    void* result = callWithStackTop(fn, arg, &regs);
    keepStackFrame(&regs);
    return result;
}

double platformGetDate() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return std::trunc((double(tv.tv_sec) + double(tv.tv_usec) / 1e6) * 1000.0);
}

double localTZA() { return localTZAAt(time(nullptr)); }

double localTZAAt(time_t now) {
    tm local, utc;
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    // The local fields keep their daylight flag and give back now; the UTC fields carry
    // no daylight flag and read as local standard time, so the difference is the
    // standard offset in summer as in winter.
    utc.tm_isdst = 0;
    return double(mktime(&local) - mktime(&utc)) * 1000.0;
}

double daylightSavingTA(double t) {
    // Beyond what time_t holds (or NaN) there is no zone rule to ask.
    if (!(std::fabs(t) < 9.2e21)) return 0;
    time_t seconds = time_t(t / 1000.0);
    tm local;
    if (!localtime_r(&seconds, &local)) return 0;
    return local.tm_isdst > 0 ? 3600000.0 : 0.0;
}

bool readRandomDevice(void* buffer, size_t length) {
    FILE* f = std::fopen("/dev/random", "r");
    if (!f) return false;
    size_t n = std::fread(buffer, 1, length, f);
    std::fclose(f);
    return n == length;
}

void platformLog(const char* text) { std::printf("%s", text); }

void platformLogf(const char* format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    platformLog(buf);
}

PeriodicTimer* PeriodicTimer::create(int32_t periodMicros, Callback* callback) {
    PeriodicTimer* t = static_cast<PeriodicTimer*>(std::malloc(sizeof(PeriodicTimer)));
    if (!t) return nullptr;
    new (&t->period) std::atomic<int32_t>(periodMicros);
    t->callback = callback;
    t->started = pthread_create(&t->thread, nullptr, loop, t) == 0;
    return t;
}

void* PeriodicTimer::loop(void* self) {
    PeriodicTimer* t = static_cast<PeriodicTimer*>(self);
    int32_t micros = t->period.load();
    if (micros == 0) return nullptr;
    do {
        timespec ts{0, long(micros) * 1000};
        // Periods of a second or more are valid too: keep the nanoseconds in range.
        ts.tv_sec = ts.tv_nsec / 1000000000;
        ts.tv_nsec %= 1000000000;
        nanosleep(&ts, nullptr);
        t->callback->tick();
    } while (t->period.load() != 0);
    return nullptr;
}

void PeriodicTimer::destroy(PeriodicTimer* t) {
    if (!t) return;
    if (t->started) {
        t->period.store(0);
        pthread_join(t->thread, nullptr);
    }
    t->period.~atomic();
    std::free(t);
}

bool platformThreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* arg) {
    return pthread_create(thread, attributes, start, arg) == 0;
}
bool platformThreadDetach(pthread_t thread) { return pthread_detach(thread) == 0; }
bool platformThreadAttrInit(pthread_attr_t* attributes) { return pthread_attr_init(attributes) == 0; }
bool platformThreadAttrSetStackSize(pthread_attr_t* attributes, size_t size) {
    return pthread_attr_setstacksize(attributes, size) == 0;
}

int platformCondWait(pthread_cond_t* condition, pthread_mutex_t* mutex) { return pthread_cond_wait(condition, mutex); }

bool platformCondTimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, int32_t milliseconds) {
    // The timeout is relative: measured on the monotonic clock, a step of the wall clock
    // neither stretches nor cuts it.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += long(milliseconds % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    return pthread_cond_clockwait(condition, mutex, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT;
}

int platformCondSignal(pthread_cond_t* condition) { return pthread_cond_signal(condition); }
int platformCondBroadcast(pthread_cond_t* condition) { return pthread_cond_broadcast(condition); }

namespace {
// Set once and never changed: racing first callers store the same values.
std::atomic<size_t> gPageSize{0};
std::atomic<uint64_t> gTicksPerSecond{0};

size_t readPageSize() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

// The counter below counts nanoseconds of the monotonic clock.
uint64_t readTicksPerSecond() { return 1000000000u; }

// The cell's value, read by read the first time (0 means not read yet).
template <class T>
T readOnce(std::atomic<T>& cell, T (*read)()) {
    T value = cell.load(std::memory_order_relaxed);
    if (!value) {
        value = read();
        cell.store(value, std::memory_order_relaxed);
    }
    return value;
}
}  // namespace

void platformInit() {
    readOnce(gTicksPerSecond, readTicksPerSecond);
    gPageSize.store(readPageSize(), std::memory_order_relaxed);
}

size_t getVMPageSize() { return readOnce(gPageSize, readPageSize); }

uint64_t getPerformanceCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t getPerformanceFrequency() { return readOnce(gTicksPerSecond, readTicksPerSecond); }

int64_t getCurrentTimeMillis() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace corvex
