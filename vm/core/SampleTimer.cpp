/*
 * Builds a timer in allocator memory and has a periodic thread call its tick; a failed allocation
 * or thread start undoes the work and answers null.
 */
#include "vm/core/SampleTimer.h"

#include <new>

#include "gc/FixedMalloc.h"

namespace corvex {

SampleTimer* SampleTimer::start(int32_t periodMillis, std::atomic<int32_t>* flag) {
    void* mem = FixedMalloc::allocDefaultFlags(sizeof(SampleTimer), FixedMalloc::kCanFail);
    if (!mem) return nullptr;
    SampleTimer* t = ::new (mem) SampleTimer(periodMillis * 1000, flag);
    t->thread_ = PeriodicTimer::create(t->periodMicros_, t);
    if (!t->thread_) {
        t->~SampleTimer();
        FixedMalloc::freeDefaultPlain(mem);
        return nullptr;
    }
    return t;
}

void SampleTimer::stop(SampleTimer* t) {
    if (!t) return;
    // The thread must end first, since its tick still reads this object's flag pointer.
    PeriodicTimer::destroy(t->thread_);
    t->~SampleTimer();
    FixedMalloc::freeDefaultPlain(t);
}

void SampleTimer::tick() { flag_->store(1, std::memory_order_relaxed); }

}  // namespace corvex
