#include "vm/core/ExceptionFrame.h"

#include <new>

#include "vm/core/AvmCore.h"
#include "vm/core/StackTrace.h"

namespace corvex {

// An Error instance will hand over the trace it captured when it was made; no value
// is one yet, so every thrown value gets the stack at the throw.
Exception::Exception(AvmCore* core, Atom value) : atom(nullObjectAtom), stackTrace(nullptr), flags(0) {
    GC* gc = GC::getGC(this);
    if (value != atom) AvmCore::atomWriteBarrier(gc, this, &atom, value);
    if (StackTrace* trace = core->newStackTrace()) GC::writeBarrier(gc, this, &stackTrace, trace);
}

Exception* Exception::create(AvmCore* core, Atom value) {
    return ::new (core->getGC()->alloc(sizeof(Exception), kAllocFlags)) Exception(core, value);
}

void ExceptionFrame::beginTry(AvmCore* c) {
    core = c;
    prevFrame = c->exceptionFrame;
    if (!prevFrame) c->initStackBase();
    c->exceptionFrame = this;
    savedCallStack = c->callStack;
    catchAction = 4;
    savedAllocaTop = c->getGC()->allocaTop();
    savedMethodFrame = c->currentMethodFrame;
}

void ExceptionFrame::endTry() {
    if (!core) return;
    core->exceptionFrame = prevFrame;
    GC::allocaRestore(core->getGC(), savedAllocaTop);
    core->currentMethodFrame = savedMethodFrame;
}

void ExceptionFrame::beginCatch() {
    core->exceptionFrame = prevFrame;
    core->callStack = savedCallStack;
    core->currentMethodFrame = savedMethodFrame;
    GC::allocaRestore(core->getGC(), savedAllocaTop);
    core->checkStackRecovery(catchAction);
}

void ExceptionFrame::throwException(Exception* e) {
    core->exceptionInFlight = e;
    _longjmp(jmpbuf, 1);
}

}  // namespace corvex
