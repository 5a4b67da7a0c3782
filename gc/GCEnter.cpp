/*
 * Lets one thread at a time hold a collector and enter it again at deeper levels. The lock is
 * taken at the first level and given back when nesting returns to zero; in between, the owner, the
 * scope and the saved stack base belong to the holder. Pending collection or reaping runs at the
 * outermost enter and leave. Blocking calls can give up the lock with the stack registered as a
 * root, and an abort collapses all levels at once. The side stack hands out scanned temporary
 * memory, released in reverse order.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "gc/FixedMalloc.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCRoot.h"
#include "gc/OSPages.h"
#include "base/VMPlatform.h"

namespace corvex {

namespace {
thread_local GC* tCurrentGC = nullptr;
}

GC* GC::getCurrentGC() { return tCurrentGC; }

namespace {
void setCurrent(GC* gc) {
    tCurrentGC = gc;
    if (EnterFrame* f = EnterFrame::current()) f->setActiveGC(gc);
}
}

// A taken lock is no obstacle if the owner is this thread, since no other thread stores this id.
// With tryOnly, false means another thread holds the collector, and neither the current collector
// nor the nesting has changed.
bool GC::enter(GC* gc, GCEnterScope* scope, bool runPending, bool tryOnly) {
    std::thread::id me = std::this_thread::get_id();
    if (gc->gcLock.exchange(true, std::memory_order_acquire)) {
        if (gc->owner.load(std::memory_order_relaxed) != me) {
            if (tryOnly) return false;
            while (gc->gcLock.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
            gc->owner.store(me, std::memory_order_relaxed);
        }
    } else {
        gc->owner.store(me, std::memory_order_relaxed);
    }
    setCurrent(gc);
    // Deeper levels stop here; the core's stack limits, the abort scope and pending work are
    // handled by the first level only.
    if (gc->nesting++ != 0) return true;
    gc->fitCoreStackToThread();
    gc->enterScope = scope;
    if (scope)
        if (EnterFrame* f = EnterFrame::current()) f->addAbortUnwindObject(scope);
    if (runPending && !gc->destroying) gc->runOutermostWork();
    return true;
}

void GC::leave(GC* gc, bool runPending, GC* previous) {
    if (gc->nesting == 1) {
        // Has to come before the level is dropped, while this thread still holds the lock.
        if (runPending && !gc->destroying) gc->runOutermostWork();
        if (gc->enterScope && gc->enterScope->frame) gc->enterScope->frame->removeAbortUnwindObject(gc->enterScope);
    }
    setCurrent(previous);
    gc->dropNestingLevel();
}

void GC::runOutermostWork() {
    // Nothing of the caller's is on the stack at this level: no stack scan is needed.
    if (policy.collectionRequested) collect(false, true);
    else zct.reap(false);
    if (stackCleaned || !lowestStack) return;
    stackCleaned = true;
    corvex::callWithRegistersSaved(
        [](void* stackPosition, void* arg, void*) -> void* {
            // The stretch between the deepest scan and here is dead and may still hold
            // pointers that a later conservative scan would take for live ones.
            const uintptr_t here = reinterpret_cast<uintptr_t>(stackPosition);
            const uintptr_t lowest = static_cast<GC*>(arg)->lowestStack;
            if (here > lowest) stackHook(here - lowest);
            return nullptr;
        },
        this);
}

void GC::fitCoreStackToThread() {
    if (!attachedCore) return;
    savedStackBase = attachedCore->getStackBase();
    stackBaseSavedFor = attachedCore;
    attachedCore->initStackBase();
}

void GC::dropNestingLevel() {
    if (--nesting != 0) return;
    // The base goes back only to the core it was read from; one attached in the meantime has no
    // saved value here.
    if (attachedCore && stackBaseSavedFor == attachedCore) attachedCore->setStackBase(savedStackBase);
    stackBaseSavedFor = nullptr;
    owner.store(std::thread::id(), std::memory_order_relaxed);
    enterScope = nullptr;
    lowestStack = 0;
    // Must stay last: once the lock is free, another thread may enter and write the fields reset
    // above. The release pairs with the acquire in enter, which makes these resets visible there.
    gcLock.store(false, std::memory_order_release);
}

void GC::abortUnwind(GC* gc) {
    gc->policy.clearEventInProgress();
    gc->zct.resetAfterAbort();
    // A collection cut off midway can't be resumed, so its queues, candidates and marks are all
    // discarded.
    if (gc->marking || gc->sweeping) {
        gc->clearRootProtectors();
        gc->markStack.clear();
        gc->barrierStack.clear();
        gc->candidateCount = gc->scanCount = 0;
        gc->clearMarks();
        gc->overflow = gc->sweeping = gc->marking = false;
        gc->markDrainDepth = 0;
    }
    GCEnterScope* scope = gc->enterScope;
    if (!scope || !gc->nesting) return;
    // Drops all levels together: nesting 4 is set to 1 and leave brings it to 0. The scope was
    // fetched beforehand because leave clears enterScope; its gc is then nulled so that its
    // destructor doesn't leave a second time.
    gc->nesting = 1;
    leave(gc, false, scope->previous);
    scope->gc = nullptr;
}

GCEnterScope::GCEnterScope(GC* g, int mode) {
    // A collector already current on this thread is not entered again, so an inner scope adds no
    // nesting level. Mode 1 gives up instead of waiting for another thread.
    if (!g || GC::getCurrentGC() == g) return;
    GC* before = GC::getCurrentGC();
    if (GC::enter(g, this, true, mode == 1)) {
        gc = g;
        previous = before;
    }
}

GCEnterScope::~GCEnterScope() {
    if (gc) GC::leave(gc, true, previous);
}

void GCEnterScope::unwind() {
    if (gc) GC::abortUnwind(gc);
    if (frame) frame->removeAbortUnwindObject(this);
}

void GC::memoryStatusChange(int32_t, int32_t newStatus) {
    if (newStatus != kMemoryFreeRequest) return;
    if (nesting > 0 && owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        collect(true, true);
    } else if (getCurrentGC() != this) {
        // Tries without waiting, so the request is dropped if another thread holds the collector.
        // Nothing happens either when the collector is current but not held, as during the
        // outermost callWithStackRoot.
        GC* before = getCurrentGC();
        if (enter(this, nullptr, true, true)) {
            collect(false, true);
            leave(this, true, before);
        }
    }
}

// ---- blocking with the stack registered

namespace {
struct StackRootCall {
    GC* gc;
    GC::StackRootFunction fn;
    void* data;
    // What runs with the stack registered: the hand-over around fn.
    void (*body)(StackRootCall* call);
};

// Runs call.body with the registers saved and the stack from here to its base a root.
void withStackRooted(StackRootCall& call) {
    corvex::callWithRegistersSaved(
        [](void* stackPosition, void* arg, void*) -> void* {
            StackRootCall* c = static_cast<StackRootCall*>(arg);
            uintptr_t s = reinterpret_cast<uintptr_t>(stackPosition) & ~uintptr_t(7);
            uintptr_t top = reinterpret_cast<uintptr_t>(getThreadStackBase());
            // The root lives on this frame, so it is registered before body gives up the lock and
            // removed only after body has taken it back. Rounding the start down to 8 bytes widens
            // the range and cuts off no live word.
            GCMemoryRoot root(c->gc, reinterpret_cast<void*>(s), top - s);
            c->body(c);
            return nullptr;
        },
        &call);
}
}  // namespace

void GC::callWithStackRoot(StackRootFunction fn, void* data) {
    StackRootCall call{this, fn, data, [](StackRootCall* c) {
                           GC* gc = c->gc;
                           GCEnterScope* scope = gc->enterScope;
                           // Leave one level; the collector stays current on this thread.
                           if (gc->nesting == 1 && scope && scope->frame) scope->frame->removeAbortUnwindObject(scope);
                           // From nesting 1 this frees the lock, and other threads may collect
                           // while fn runs; from a deeper level the lock stays held.
                           gc->dropNestingLevel();
                           c->fn(c->data);
                           // Skips pending work, which counts on having none of the caller's
                           // pointers on the stack.
                           GC::enter(gc, scope, false, false);
                       }};
    withStackRooted(call);
}

void GC::leaveDuring(GC* gc, StackRootFunction fn, void* data) {
    StackRootCall call{gc, fn, data, [](StackRootCall* c) {
                           GC* gc = c->gc;
                           GC* const current = getCurrentGC();
                           const bool held = gc->nesting > 0 &&
                                             gc->owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
                           // Saves the full depth so it can be rebuilt: 3 is forced to 1, dropped
                           // to 0 for fn, raised to 1 by enter and set back to 3. If this thread
                           // doesn't hold the collector, fn runs with no level dropped.
                           const int32_t depth = held ? gc->nesting : 0;
                           GCEnterScope* const scope = held ? gc->enterScope : nullptr;
                           if (held) {
                               if (scope && scope->frame) scope->frame->removeAbortUnwindObject(scope);
                               gc->nesting = 1;
                               gc->dropNestingLevel();
                           }
                           // Outside, a scope of the procedure's enters for real rather than
                           // finding the collector current already.
                           if (current == gc) setCurrent(nullptr);
                           c->fn(c->data);
                           if (held) {
                               GC::enter(gc, scope, false, false);
                               gc->nesting = depth;
                           }
                           setCurrent(current);
                       }};
    withStackRooted(call);
}

// ---- rooted memory and the side stack

namespace {
// Rooted memory starts with a pointer to the root record that scans it.
constexpr size_t kRootedHeaderBytes = sizeof(GCMemoryRoot*);
}  // namespace

void* GC::allocRootedMemory(size_t size) {
    // The first test keeps the addition in the second from wrapping; header and payload together
    // must stay below 4 GB.
    if (size > ~size_t(0) - (kRootedHeaderBytes + 1) || size + kRootedHeaderBytes >= (uint64_t(1) << 32))
        GCHeap::abortObjectTooLarge();
    char* block = static_cast<char*>(
        FixedMalloc::allocInPartition(size + kRootedHeaderBytes, FixedMalloc::kZero, FixedMalloc::kData));
    GCMemoryRoot* root = new GCMemoryRoot(this, block + kRootedHeaderBytes, size);
    *reinterpret_cast<GCMemoryRoot**>(block) = root;
    return block + kRootedHeaderBytes;
}

void GC::freeRootedMemory(void* memory) {
    char* block = static_cast<char*>(memory) - kRootedHeaderBytes;
    // The root goes first, so that it never covers freed memory. The pointer must come from
    // allocRootedMemory, as the record is read from just in front of it.
    delete *reinterpret_cast<GCMemoryRoot**>(block);
    FixedMalloc::freeInPartition(block, FixedMalloc::kData);
}

void GC::pushSideStackSegment(size_t bytes) {
    char* mem = static_cast<char*>(allocRootedMemory(bytes));
    // The record too comes from the heap, within its limits.
    void* record = FixedMalloc::allocInPartition(sizeof(SideStackSegment), 0, FixedMalloc::kDefault);
    SideStackSegment* s = new (record) SideStackSegment{mem, mem + bytes, sideStackTop, sideStack};
    sideStack = s;
    sideStackTop = mem;
}

void* GC::allocaPush(GC* gc, size_t size, AllocaMark& mark) {
    mark.gc = gc;
    // Taken before any new segment is pushed, so popping to this mark also frees segments added
    // for this request.
    mark.top = gc->sideStackTop;
    // Compared before rounding: size + 7 would wrap for sizes near the top of the range.
    if (size >= (uint64_t(1) << 32) - 7) GCHeap::abortObjectTooLarge();
    size = (size + 7) & ~size_t(7);
    // The rest of the old segment stays unused when the request doesn't fit, and a request above
    // the usual segment size gets a segment of its own size.
    if (size_t(gc->sideStack->limit - gc->sideStackTop) < size) gc->pushSideStackSegment(size > kSideStackSegmentBytes ? size : kSideStackSegmentBytes);
    char* p = gc->sideStackTop;
    gc->sideStackTop += size;
    return p;
}

void GC::allocaPopTo(GC* gc, char* top) {
    // Frees newer segments until one contains top. The limit counts as inside, because a mark
    // taken when a segment was exactly full equals it.
    while (gc->sideStack && !(top >= gc->sideStack->start && top <= gc->sideStack->limit)) {
        SideStackSegment* s = gc->sideStack;
        gc->sideStack = s->older;
        gc->sideStackTop = s->savedTop;
        gc->freeRootedMemory(s->start);
        FixedMalloc::freeInPartition(s, FixedMalloc::kDefault);
    }
    gc->sideStackTop = top;
}

}  // namespace corvex
