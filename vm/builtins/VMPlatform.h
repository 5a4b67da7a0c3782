// The virtual machine's thin layer over the operating system: raw memory, environment,
// log output, thread-local keys, register spilling for stack scans and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace corvex {

void* platformAlloc(size_t bytes);  // null on failure
void platformFree(void* p);
const char* platformGetEnv(const char* name);  // null when unset

// Log output goes to the installed handler, else to standard output unchanged.
typedef void (*LogHandler)(const char* text);
void setLogHandler(LogHandler handler);  // null restores standard output
void writeLogMessage(const char* text);

typedef pthread_key_t TlsKey;
bool platformTlsCreate(TlsKey* out);
void platformTlsDestroy(TlsKey key);
inline void* platformTlsGet(TlsKey key) { return pthread_getspecific(key); }
inline void platformTlsSet(TlsKey key, void* value) { pthread_setspecific(key, value); }

// Spills the callee-saved registers into a buffer on the current stack, then calls
// fn(stackPosition, arg, buffer); a scan from stackPosition to the top of the thread's
// stack covers the saved registers.
typedef void* (*RegistersSavedFunction)(void* stackPosition, void* arg, void* buffer);
void* callWithRegistersSaved(RegistersSavedFunction fn, void* arg);

size_t getVMPageSize();
uint64_t getPerformanceCounter();
uint64_t getPerformanceFrequency();
int64_t getCurrentTimeMillis();

}  // namespace corvex
