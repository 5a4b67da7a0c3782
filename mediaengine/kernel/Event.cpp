#include "mediaengine/kernel/Event.h"

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/RecursiveMutex.h"

struct EventImpl {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool signalled;
};

void Event::Init(bool autoResetFlag) {
    impl = static_cast<EventImpl*>(calloc(1, sizeof(EventImpl)));
    if (!impl) return;
    // Timed waits run on the monotonic clock, so that setting the system
    // clock neither cuts them short nor stretches them.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (InitRecursiveMutex(&impl->mutex) != 0 || pthread_cond_init(&impl->cond, &attr) != 0) {
        pthread_mutex_destroy(&impl->mutex);
    }
    pthread_condattr_destroy(&attr);
    impl->signalled = false;
    autoReset = autoResetFlag;
}

void Event::Destroy() {
    if (!impl) return;
    pthread_cond_destroy(&impl->cond);
    pthread_mutex_destroy(&impl->mutex);
    free(impl);
    impl = nullptr;
}

void Event::Signal() {
    pthread_mutex_lock(&impl->mutex);
    if (!impl->signalled) {
        impl->signalled = true;
        pthread_cond_broadcast(&impl->cond);
    }
    pthread_mutex_unlock(&impl->mutex);
}

void Event::Reset() {
    pthread_mutex_lock(&impl->mutex);
    impl->signalled = false;
    pthread_mutex_unlock(&impl->mutex);
}

bool Event::IsSignalled() {
    pthread_mutex_lock(&impl->mutex);
    bool s = impl->signalled;
    pthread_mutex_unlock(&impl->mutex);
    return s;
}

bool Event::Wait(const int64_t* timeoutNs) {
    pthread_mutex_lock(&impl->mutex);
    bool result = impl->signalled;
    if (!result) {
        if (*timeoutNs == kWaitForever) {
            while (!impl->signalled) pthread_cond_wait(&impl->cond, &impl->mutex);
            result = true;
        } else {
            timespec deadline{0, 0};
            if (*timeoutNs != 0) {
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                int64_t ns = static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
                int64_t t = *timeoutNs < 0 ? 0 : *timeoutNs;
                // Saturate rather than wrap for absurdly long timeouts.
                ns = (t > INT64_MAX - ns) ? INT64_MAX : ns + t;
                deadline.tv_sec = ns / 1000000000LL;
                deadline.tv_nsec = ns % 1000000000LL;
            }
            while (!impl->signalled) {
                if (pthread_cond_timedwait(&impl->cond, &impl->mutex, &deadline) != 0) break;
            }
            result = impl->signalled;
        }
    }
    if (result && autoReset) impl->signalled = false;
    pthread_mutex_unlock(&impl->mutex);
    if (!result) {
        if (IKernel* k = GetKernel()) k->SetLastError(2);
    }
    return result;
}
