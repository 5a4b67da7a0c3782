#pragma once
// Condition waits on a critical section's own mutex. The caller holds the section exactly
// once on this thread: the wait releases the mutex one level while it sleeps.
#include <pthread.h>

#include <cstdint>

class PlatformCriticalSection;

constexpr uint32_t kConditionWaitForever = 0xFFFFFFFF;

// Waits for a wake-up or ms milliseconds (kConditionWaitForever: no limit); false only when
// the time ran out.
bool PlatformConditionWait(pthread_cond_t* condition, PlatformCriticalSection* section, uint32_t ms);
// Wakes every waiter.
void PlatformConditionBroadcast(pthread_cond_t* condition);
