#pragma once
// Work that may run into an out-of-memory abort runs inside an entry frame of the page heap,
// so that the abort comes back here rather than ending the thread: worker bodies and the
// desktop's callbacks into a player alike.
#include <csetjmp>

#include "gc/DeferredFreeScope.h"
#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"

// Runs body() in an entry frame and a deferred-free scope. Without a heap it simply runs, unless the heap destroyed
// itself after an abort; with one that must not be entered (it is aborting) it does not run. True when the body ran to its end; false when it
// did not run or an abort cut it short (its locals were then not destroyed). Work nested in
// another frame shares it: an abort comes back to the outermost one.
template <class Body> bool RunInEntryFrame(Body&& body) {
    corvex::GCHeap::enterLockAcquire();
    if (!corvex::GCHeap::instance()) {
        // A process without a heap runs its work as it is; one whose heap went with an abort
        // runs nothing more in it.
        const bool lost = corvex::GCHeap::lostToAbort();
        corvex::GCHeap::enterLockRelease();
        if (lost) return false;
        body();
        return true;
    }
    if (corvex::GCHeap::mustNotEnterInstance()) {
        corvex::GCHeap::enterLockRelease();
        return false;
    }
    corvex::EnterFrame frame;
    corvex::GCHeap::enterLockRelease();
    // What the work frees through the fixed allocator is released when it returns, so that a
    // pointer still on its stack never sees a block reused.
    const corvex::DeferredFreeList* outer = corvex::DeferredFreeScope::currentList();
    // Read again after a long jump: kept in memory, not a register the jump may have lost.
    volatile int32_t outerNesting = outer ? outer->nesting : 0;
    corvex::DeferredFreeScope deferred(&frame);
    if (setjmp(frame.jmpbuf) != 0) {
        // The abort skipped the ends of the scopes the work opened: they end here, ours last.
        while (const corvex::DeferredFreeList* list = corvex::DeferredFreeScope::currentList()) {
            if (list->nesting <= outerNesting + 1) break;
            corvex::DeferredFreeScope::leave();
        }
        return false;
    }
    body();
    return true;
}
