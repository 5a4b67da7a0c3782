/*
 * Binds an observer to the calling thread's collector; a second one is ignored until a null attach
 * clears the first.
 */
#include "gc/MemoryObserver.h"

#include "gc/GC.h"

namespace corvex {

void MemoryObserver::attach(MemoryObserver* observer) {
    if (!GCHeap::instance()) return;
    EnterFrame* frame = EnterFrame::current();
    GC* gc = frame ? frame->gc : nullptr;
    if (!gc) return;
    if (!observer) gc->setMemoryObserver(nullptr);
    else if (!gc->getMemoryObserver()) gc->setMemoryObserver(observer);
}

}  // namespace corvex
