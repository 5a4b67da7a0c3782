// Script exceptions travel by a long jump of the C stack to the innermost exception
// frame. Code that must catch them declares a frame in its own stack frame:
//
//     ExceptionFrame ef;
//     ef.beginTry(core);
//     if (fsetjmp(ef.jmpbuf) == 0) {
//         ...guarded code...
//         ef.endTry();
//     } else {
//         ef.beginCatch();
//         Exception* e = core->exceptionInFlight;
//         ...handle it, or core->throwException(e) to pass it outwards...
//     }
//
// Rules, because the jump runs no destructors:
// - No object with a non-trivial destructor may live in a C++ frame between the throw
//   and the catching frame: it is abandoned without its destructor (leaks, locks never
//   released, and undefined behaviour by the language rules). Hold such objects outside
//   the guarded region, or give the region a frame of its own.
// - Locals of the function holding the frame that are changed inside the guarded code
//   and read in the catch branch must be volatile.
// - endTry is mandatory on every normal way out of the guarded code (also early
//   returns): a linked frame left behind is a jump target into a dead stack frame. The
//   frame deliberately has no destructor, so that frames which have ended their region
//   may themselves be skipped by a later jump.
// - The frame saves the core's method-frame head, call-stack head and the collector's
//   side-stack top; beginCatch puts them back, so pushes skipped by the jump need no
//   clean-up of their own.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"

// setjmp without saving the signal mask: the jump never crosses a signal handler, and
// saving the mask would cost a system call on every try region.
#define fsetjmp(buf) _setjmp(buf)

namespace corvex {

class AvmCore;
class MethodFrame;
class CallStackEntry;
class StackTrace;

// The record of a thrown value.
class Exception : public GCFinalizedObject {
public:
    enum : int32_t {
        kUncatchable = 1,       // no handler record matches it
        kSeenByDebugger = 2,    // the debugger has been told
        kSuppressTelemetry = 4, // not reported to a telemetry session
    };
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers;

    // Constructed in place in collected memory that the thrower allocated.
    Exception(AvmCore* core, Atom value);
    ~Exception() override {}
    static Exception* create(AvmCore* core, Atom value);

    Atom atom;
    // The stack at the throw; null when no call stack was kept.
    StackTrace* stackTrace;
    int32_t flags;
};

// Where a throw goes on in compiled code whose own frame holds the exception frame: at entry,
// with the code's frame base `base` bytes above the exception frame and its stack pointer
// `frameBytes` below that base. Compiled code links such a frame with a few stores at its
// entry instead of a setjmp; the code at entry expects no register but those two.
struct CompiledCatch {
    const uint8_t* entry = nullptr;
    int32_t base = 0;
    uint32_t frameBytes = 0;
};

class ExceptionFrame {
public:
    ExceptionFrame() = default;
    ExceptionFrame(const ExceptionFrame&) = delete;
    ExceptionFrame& operator=(const ExceptionFrame&) = delete;

    // Links the frame as the core's innermost one and saves the per-call state.
    void beginTry(AvmCore* core);
    // Unlinks the frame on the normal way out of the guarded code.
    void endTry();
    // First call on the catching path: unlinks the frame and puts the saved state back.
    void beginCatch();
    // A C++ exception leaves the region: the frame goes, and what its try changed is put back.
    void abandon();
    // Records e in the core and jumps to this frame: to its jump buffer, or for compiled
    // code that set compiledCatch, to its catch entry.
    [[noreturn]] void throwException(Exception* e);

    jmp_buf jmpbuf;  // first: the frame's address is the jump buffer (unused with compiledCatch)
    AvmCore* core = nullptr;
    ExceptionFrame* prevFrame = nullptr;
    MethodFrame* savedMethodFrame = nullptr;
    char* savedAllocaTop = nullptr;
    CallStackEntry* savedCallStack = nullptr;
    // What the frame guards: 0 fresh, 4 after beginTry; the linking code may then set
    // 1, 2 or 3 (3: lazy script initialization).
    int32_t catchAction = 0;
    // Set by compiled code for its own frames, which it links itself (beginTry leaves it).
    const CompiledCatch* compiledCatch = nullptr;
    // For a catcher whose frames lie at or above frameFloor: the innermost method frame there
    // at the throw, found before the jump. The frames below are dead once it lands, and the
    // catcher's own calls write over them.
    const uint8_t* frameFloor = nullptr;
    MethodFrame* frameAtFloor = nullptr;
};

}  // namespace corvex
