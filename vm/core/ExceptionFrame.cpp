#include "vm/core/ExceptionFrame.h"

#include <new>

#include "vm/core/AvmCore.h"

namespace corvex {

Exception::Exception(AvmCore* core, Atom value) : atom(nullObjectAtom), stackTrace(nullptr), flags(0) {
    (void)core;
    if (value != atom) AvmCore::atomWriteBarrier(GC::getGC(this), this, &atom, value);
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
