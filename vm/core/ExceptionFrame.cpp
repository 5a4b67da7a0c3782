#include "vm/core/ExceptionFrame.h"

#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_ASAN 1
#endif
#ifdef KESTREL_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "vm/builtins/ErrorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/StackTrace.h"

#if defined(__x86_64__)
// Takes the frame base (rdi) and stack pointer (rsi) of compiled code and goes on at entry
// (rdx): what a long jump does for a frame whose code keeps nothing in registers there.
extern "C" [[noreturn]] void corvexResumeCompiledCatch(void* base, void* stack, const void* entry);
asm(".text\n"
    ".p2align 4\n"
    ".hidden corvexResumeCompiledCatch\n"
    ".globl corvexResumeCompiledCatch\n"
    ".type corvexResumeCompiledCatch, @function\n"
    "corvexResumeCompiledCatch:\n"
    "    movq %rdi, %rbp\n"
    "    movq %rsi, %rsp\n"
    "    jmp *%rdx\n"
    ".size corvexResumeCompiledCatch, .-corvexResumeCompiledCatch\n");
#endif

namespace corvex {

// An Error carries the stack it was made on, which is where it went wrong; any other
// value gets the stack at the throw. An Error made while nobody asked for traces has
// none, and the throw gives it none either: the report of the throw must not show a
// stack that the error's own getStackTrace denies.
Exception::Exception(AvmCore* core, Atom value) : atom(nullObjectAtom), stackTrace(nullptr), flags(0) {
    GC* gc = GC::getGC(this);
    if (value != atom) AvmCore::atomWriteBarrier(gc, this, &atom, value);
    const ErrorObject* error = atomKind(value) == kObjectType && !isNull(value)
                                   ? dynamic_cast<ErrorObject*>(static_cast<ScriptObject*>(atomPtr(value)))
                                   : nullptr;
    StackTrace* trace = error ? error->stackTrace() : core->newStackTrace();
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
    if (frameFloor) {
        MethodFrame* f = core->currentMethodFrame;
        while (f && reinterpret_cast<const uint8_t*>(f) < frameFloor) f = f->next();
        frameAtFloor = f;
    }
#if defined(__x86_64__)
    if (const CompiledCatch* c = compiledCatch) {
        char* base = reinterpret_cast<char*>(this) + c->base;
#ifdef KESTREL_ASAN
        // The frames jumped over keep no poisoned stack behind, as for a long jump.
        __asan_handle_no_return();
#endif
        corvexResumeCompiledCatch(base, base - c->frameBytes, c->entry);
    }
#endif
    _longjmp(jmpbuf, 1);
}

}  // namespace corvex
