/*
 * Registers a thread's entry into the heap and carries an out-of-memory abort back to it. The
 * outermost frame, or the first one inside a suspension, becomes current; abortOutOfMemory()
 * unwinds that frame's objects and jumps to its jmpbuf. As frames leave after an abort, the first
 * one sends the notification, and the last one destroys the heap if it has no owners left.
 */
#include "gc/EnterFrame.h"

#include "gc/GCHeap.h"

#include <cstdlib>

namespace corvex {

AbortUnwindObject::~AbortUnwindObject() {
    if (frame) frame->removeAbortUnwindObject(this);
}

EnterFrame::EnterFrame() {
    GCHeap* h = GCHeap::instance();
    if (!h) return;
    EnterFrame* cur = h->getEnterFrame();
    previous = cur;
    // heap stays null in a nested frame, which makes its destructor do nothing.
    if (cur && !cur->suspended) return;  // nested: the outer frame stays current
    if (cur) gc = cur->gc;
    heap = h;
    h->incEnterCount();
    h->setEnterFrame(this);
}

EnterFrame::~EnterFrame() {
    if (!heap) return;
    GCHeap* h = heap;
    // Cleared before leaveFrame(), where this frame is still current during the abort
    // notification: an abort raised there finds no heap in it and does not jump into a frame being
    // torn down.
    heap = nullptr;
    abortUnwindList = nullptr;
    h->leaveFrame();
}

EnterFrame* EnterFrame::current() {
    GCHeap* h = GCHeap::instance();
    return h ? h->getEnterFrame() : nullptr;
}

void EnterFrame::addAbortUnwindObject(AbortUnwindObject* object) {
    if (!object || object->frame) return;
    object->prev = nullptr;
    // New objects go to the head, so an abort unwinds the most recently added first.
    object->next = abortUnwindList;
    if (abortUnwindList) abortUnwindList->prev = object;
    abortUnwindList = object;
    object->frame = this;
}

void EnterFrame::removeAbortUnwindObject(AbortUnwindObject* object) {
    if (!object || object->frame != this) return;
    if (object->prev)
        object->prev->next = object->next;
    else
        abortUnwindList = object->next;
    if (object->next) object->next->prev = object->prev;
    object->next = object->prev = nullptr;
    object->frame = nullptr;
}

void EnterFrame::unwindAbortObjects() {
    AbortUnwindObject* o = abortUnwindList;
    while (o) {
        o->unwind();
        // An object that stayed on the list is unlinked, so that no stale link to this
        // frame outlives the abort.
        if (abortUnwindList == o) removeAbortUnwindObject(o);
        o = abortUnwindList;
    }
}

EnterFrameSuspension::EnterFrameSuspension() {
    GCHeap* h = GCHeap::instance();
    if (!h) return;
    if (EnterFrame* f = h->getEnterFrame()) {
        f->suspended = true;
        frame_ = f;
    }
}

EnterFrameSuspension::~EnterFrameSuspension() {
    if (frame_) frame_->suspended = false;
    GCHeap* h = GCHeap::instance();
    // An abort inside the suspended call jumped only to the inner frame. It is raised again here
    // so that the outer frame unwinds as well.
    if (h && h->getStatus() == kMemoryAbort) h->abortOutOfMemory();
}

// ---- the heap's side ----

void GCHeap::leaveFrame() {
    lockHeap();
    if (status_ == kMemoryAbort && !abortNotified_) {
        // Set before the call so that the notification is sent once, however many frames leave
        // afterwards.
        abortNotified_ = true;
        statusNotify(kMemoryAbort);
    }
    unlockHeap();
    enterLockAcquire();
    EnterFrame* f = getEnterFrame();
    setEnterFrame(f ? f->previous : nullptr);
    // The enter lock is held from popping the frame to the destruction, so a thread following the
    // entry protocol cannot register in between.
    if (--enterCount_ == 0 && status_ == kMemoryAbort && abortNotified_ && ownerCount_ == 0) {
        destroyAndCountLeaks();
        this->~GCHeap();
        sLostToAbort = true;
    }
    enterLockRelease();
}

bool GCHeap::mustNotEnter() {
    if (status_ != kMemoryAbort) return false;
    // During an abort, a thread inside an active frame may still nest; one without a frame, or
    // with a suspended one, is turned away.
    EnterFrame* f = getEnterFrame();
    return !f || f->suspended;
}

bool GCHeap::mustNotEnterInstance() {
    GCHeap* h = instance();
    return !h || h->mustNotEnter();
}

void GCHeap::abortOutOfMemory() {
    status_ = kMemoryAbort;
    EnterFrame* frame = getEnterFrame();
    callbacksAllowed_ = true;
    inStatusNotify_ = false;
    log("error: out of memory\n");
    // longjmp runs no destructors, so the heap lock is released by hand here and other held
    // resources through the frame's unwind objects.
    if (heapLockHeldByMe()) unlockHeap();
    if (settings_.outOfMemoryExitCode != 0) std::exit(settings_.outOfMemoryExitCode);
    if (!frame || !frame->heap) std::abort();
    frame->unwindAbortObjects();
    longjmp(frame->jmpbuf, 1);
}

void GCHeap::abortObjectTooLarge() {
    log("Implementation limit exceeded: attempting to allocate too-large object\n");
    if (GCHeap* h = instance()) h->abortOutOfMemory();
    std::abort();
}

void GCHeap::abortInconsistentState(const char* reason) {
    log("Inconsistent heap state: %s\n", reason);
    if (GCHeap* h = instance()) h->abortOutOfMemory();
    std::abort();
}

}  // namespace corvex
