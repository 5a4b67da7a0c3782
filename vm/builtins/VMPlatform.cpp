/*
 * Wraps C library and POSIX calls for memory, environment, logging, thread-local keys, stack
 * capture and clocks. The one piece of shared state is the log handler, held in an atomic so that
 * it can be replaced while other threads write messages.
 */
#include "vm/builtins/VMPlatform.h"

#include <atomic>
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

// The release store pairs with the acquire load in writeLogMessage, so a thread that sees the
// handler also sees what was written before it was installed. Null brings back output to stdout.
void setLogHandler(LogHandler handler) { gLogHandler.store(handler, std::memory_order_release); }

void writeLogMessage(const char* text) {
    // Loaded once, so the test and the call use the same handler even if it is replaced in
    // between.
    LogHandler h = gLogHandler.load(std::memory_order_acquire);
    if (h) {
        h(text);
    } else {
        std::printf("%s", text);
        std::fflush(stdout);
    }
}

bool platformTlsCreate(TlsKey* out) {
    TlsKey key;
    // On failure *out is left untouched.
    if (pthread_key_create(&key, nullptr) != 0) return false;
    *out = key;
    return true;
}

void platformTlsDestroy(TlsKey key) { pthread_key_delete(key); }

// Kept out of line so that the jump buffer really lives in this frame, above the frame of fn.
__attribute__((noinline)) void* callWithRegistersSaved(RegistersSavedFunction fn, void* arg) {
    jmp_buf regs;
    // Used only to copy registers into regs, where fn can read them from memory; the return value
    // is ignored.
    setjmp(regs);
    volatile uintptr_t marker = 0;
    void* stackPosition = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&marker) & ~uintptr_t(7));
    // The lower of the two addresses is taken, so a scan going up from stackPosition also covers
    // regs.
    if (stackPosition > static_cast<void*>(&regs))
        stackPosition = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&regs) & ~uintptr_t(7));
    void* result = fn(stackPosition, arg, &regs);
    // Keep the saved registers live across the call.
    asm volatile("" : : "r"(&regs) : "memory");
    return result;
}

size_t getVMPageSize() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

uint64_t getPerformanceCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t getPerformanceFrequency() { return 1000000000u; }

// Wall-clock time, which can jump when the system clock is set; the monotonic counter above suits
// measuring intervals.
int64_t getCurrentTimeMillis() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace corvex
