// The player's mutex: a recursive POSIX mutex that takes part in the out-of-memory abort.
// A hold taken while an entry frame is current puts the section on that frame's unwind
// list, so an abort in the middle of a locked region releases the lock.
#pragma once

#include "gc/EnterFrame.h"

#include <cstdint>
#include <pthread.h>

// Something that can be locked and unlocked and is released by an abort.
class LockableObject : public corvex::AbortUnwindObject {
public:
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

class PlatformCriticalSection : public LockableObject {
public:
    PlatformCriticalSection();
    ~PlatformCriticalSection() override;

    void unwind() override;
    void lock() override;
    void unlock() override;

    // Record and drop a hold against the calling thread's current entry frame.
    void registerHold();
    void unregisterHold();

    uint32_t getHoldCount() const { return holdCount_; }
    bool isValid() const { return valid_; }
    // The underlying mutex, for condition waits (PlatformCondition.h).
    pthread_mutex_t* nativeMutex() { return &mutex_; }

private:
    uint32_t holdCount_ = 0;
    pthread_mutex_t mutex_;
    bool valid_ = false;
};

// The scoped guard that nearly all code uses.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(PlatformCriticalSection* section) : section_(section) {
        section_->lock();
        section_->registerHold();
    }
    explicit CriticalSectionLock(PlatformCriticalSection& section) : CriticalSectionLock(&section) {}
    ~CriticalSectionLock() {
        section_->unregisterHold();
        section_->unlock();
    }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    PlatformCriticalSection* section_;
};

// A scoped hold that may be let go of and taken again inside its scope (around a call made
// without the lock, say).
class CriticalSectionHold {
public:
    explicit CriticalSectionHold(PlatformCriticalSection* section) : section_(section) { Reacquire(); }
    ~CriticalSectionHold() {
        if (held_) Release();
    }
    CriticalSectionHold(const CriticalSectionHold&) = delete;
    CriticalSectionHold& operator=(const CriticalSectionHold&) = delete;
    void Release() {
        held_ = false;
        section_->unregisterHold();
        section_->unlock();
    }
    void Reacquire() {
        section_->lock();
        section_->registerHold();
        held_ = true;
    }

private:
    PlatformCriticalSection* section_;
    bool held_ = false;
};

// A thin holder of one critical section.
class TMutex {
public:
    void lock() { section_.lock(); }
    void unlock() { section_.unlock(); }
    PlatformCriticalSection* section() { return &section_; }

private:
    PlatformCriticalSection section_;
};
