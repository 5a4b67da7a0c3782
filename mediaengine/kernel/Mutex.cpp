/*
 * Keeps a recursive POSIX mutex in a heap block, so that a thread may lock it again if it unlocks
 * as often; Init has to come first, since Lock and Unlock use the block unchecked.
 */
#include "mediaengine/kernel/Mutex.h"

#include <cerrno>
#include <cstdlib>

#include "mediaengine/kernel/RecursiveMutex.h"

struct MutexImpl {
    pthread_mutex_t mutex;
};

int InitRecursiveMutex(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    int err = pthread_mutexattr_init(&attr);
    if (err != 0) return err;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return 0;
}

int Mutex::Init() {
    impl = static_cast<MutexImpl*>(calloc(1, sizeof(MutexImpl)));
    if (!impl) return ENOMEM;
    return InitRecursiveMutex(&impl->mutex);
}

void Mutex::Destroy() {
    if (!impl) return;
    pthread_mutex_destroy(&impl->mutex);
    free(impl);
    // Makes a second Destroy do nothing.
    impl = nullptr;
}

int Mutex::Lock() { return pthread_mutex_lock(&impl->mutex); }
int Mutex::Unlock() { return pthread_mutex_unlock(&impl->mutex); }
