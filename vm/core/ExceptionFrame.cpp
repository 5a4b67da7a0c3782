#include "vm/core/ExceptionFrame.h"

#include <new>

#include "vm/builtins/ErrorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/StackTrace.h"

namespace corvex {

// An Error carries the stack it was made on, which is where it went wrong; any other
// value gets the stack at the throw.
Exception::Exception(AvmCore* core, Atom value) : atom(nullObjectAtom), stackTrace(nullptr), flags(0) {
    GC* gc = GC::getGC(this);
    if (value != atom) AvmCore::atomWriteBarrier(gc, this, &atom, value);
    StackTrace* trace = nullptr;
    if (atomKind(value) == kObjectType && !isNull(value))
        if (auto* error = dynamic_cast<ErrorObject*>(static_cast<ScriptObject*>(atomPtr(value))))
            trace = error->stackTrace();
    if (!trace) trace = core->newStackTrace();
    if (trace) GC::writeBarrier(gc, this, &stackTrace, trace);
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

void ExceptionFrame::abandon() {
    core->exceptionFrame = prevFrame;
    core->callStack = savedCallStack;
    core->currentMethodFrame = savedMethodFrame;
    GC::allocaRestore(core->getGC(), savedAllocaTop);
}

void ExceptionFrame::beginCatch() {
    abandon();
    core->checkStackRecovery(catchAction);
}

void ExceptionFrame::throwException(Exception* e) {
    core->exceptionInFlight = e;
    _longjmp(jmpbuf, 1);
}

}  // namespace corvex
