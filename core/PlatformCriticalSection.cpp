#include "core/PlatformCriticalSection.h"

#include "gc/GCHeap.h"

PlatformCriticalSection::PlatformCriticalSection() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return;
    bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 && pthread_mutex_init(&mutex_, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    valid_ = ok;
}

PlatformCriticalSection::~PlatformCriticalSection() {
    if (valid_) {
        // A section another thread still holds is left as it is.
        if (pthread_mutex_trylock(&mutex_) == 0) {
            pthread_mutex_unlock(&mutex_);
            pthread_mutex_destroy(&mutex_);
        }
        valid_ = false;
    }
    // Drop the recorded holds without unlocking, so the section never stays on a frame's list.
    holdCount_ = 0;
    if (frame) frame->removeAbortUnwindObject(this);
}

void PlatformCriticalSection::lock() {
    if (valid_) pthread_mutex_lock(&mutex_);
}

void PlatformCriticalSection::unlock() {
    if (valid_) pthread_mutex_unlock(&mutex_);
}

void PlatformCriticalSection::registerHold() {
    if (!corvex::GCHeap::instance()) return;
    corvex::EnterFrame* f = corvex::EnterFrame::current();
    if (!f) return;
    if (holdCount_++ == 0) f->addAbortUnwindObject(this);
}

void PlatformCriticalSection::unregisterHold() {
    if (holdCount_ == 0) return;
    corvex::EnterFrame* f = corvex::EnterFrame::current();
    if (!f) return;
    if (--holdCount_ == 0) f->removeAbortUnwindObject(this);
}

void PlatformCriticalSection::unwind() {
    // Every hold taken inside the frame is released: a section locked n times is unlocked n times.
    while (holdCount_ != 0) {
        if (--holdCount_ == 0 && frame) frame->removeAbortUnwindObject(this);
        unlock();
    }
}
