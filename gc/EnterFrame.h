// The per-thread entry record into code that allocates from the page heap: the point an
// out-of-memory abort jumps back to, the collector the thread works in, and the objects
// (held locks and the like) that must be released if the abort happens.
#pragma once

#include <csetjmp>

namespace corvex {

class GC;
class GCHeap;
class EnterFrame;

// Something that must be undone when an out-of-memory abort unwinds its frame.
class AbortUnwindObject {
public:
    AbortUnwindObject() = default;
    virtual ~AbortUnwindObject();
    virtual void unwind() = 0;

    AbortUnwindObject* next = nullptr;
    AbortUnwindObject* prev = nullptr;
    EnterFrame* frame = nullptr;  // the frame whose list holds it; null when unlinked

    AbortUnwindObject(const AbortUnwindObject&) = delete;
    AbortUnwindObject& operator=(const AbortUnwindObject&) = delete;
};

// Entry protocol:
//   GCHeap::enterLockAcquire();
//   if (GCHeap::mustNotEnterInstance()) { GCHeap::enterLockRelease(); return; }
//   EnterFrame frame;
//   GCHeap::enterLockRelease();
//   if (setjmp(frame.jmpbuf) == 0) { ...work... }
class EnterFrame {
public:
    EnterFrame();
    ~EnterFrame();
    EnterFrame(const EnterFrame&) = delete;
    EnterFrame& operator=(const EnterFrame&) = delete;

    // The calling thread's current frame, or null.
    static EnterFrame* current();

    void addAbortUnwindObject(AbortUnwindObject* object);
    void removeAbortUnwindObject(AbortUnwindObject* object);
    void unwindAbortObjects();

    GC* getActiveGC() const { return gc; }
    void setActiveGC(GC* collector) { gc = collector; }

    jmp_buf jmpbuf;  // first: the frame's address is the jump buffer
    GCHeap* heap = nullptr;  // non-null exactly while registered
    GC* gc = nullptr;
    AbortUnwindObject* abortUnwindList = nullptr;
    EnterFrame* previous = nullptr;
    bool suspended = false;
};

// Around a platform call that may re-enter the player: the current frame is suspended so
// that an entry inside registers a frame of its own.
class EnterFrameSuspension {
public:
    EnterFrameSuspension();
    ~EnterFrameSuspension();
    EnterFrameSuspension(const EnterFrameSuspension&) = delete;
    EnterFrameSuspension& operator=(const EnterFrameSuspension&) = delete;

private:
    EnterFrame* frame_ = nullptr;
};

}  // namespace corvex
