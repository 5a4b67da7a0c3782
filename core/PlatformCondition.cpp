#include "core/PlatformCondition.h"

#include <time.h>

#include <cerrno>

#include "core/PlatformCriticalSection.h"
#include "gc/EnterFrame.h"

namespace {

bool WaitOnMutex(pthread_cond_t* condition, PlatformCriticalSection* section, uint32_t ms) {
    if (ms == kConditionWaitForever) {
        pthread_cond_wait(condition, section->nativeMutex());
        return true;
    }
    // Condition variables made with default attributes measure against the wall clock.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return pthread_cond_timedwait(condition, section->nativeMutex(), &deadline) != ETIMEDOUT;
}

}  // namespace

bool PlatformConditionWait(pthread_cond_t* condition, PlatformCriticalSection* section, uint32_t ms) {
    // While this thread sleeps the hold is not its own: a thread that takes the section
    // meanwhile records the hold in its entry frame, so that an abort there releases it.
    const bool registered = section->getHoldCount() > 0 && section->frame == corvex::EnterFrame::current();
    if (registered) section->unregisterHold();
    const bool woken = WaitOnMutex(condition, section, ms);
    if (registered) section->registerHold();
    return woken;
}

void PlatformConditionBroadcast(pthread_cond_t* condition) { pthread_cond_broadcast(condition); }
