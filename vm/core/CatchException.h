// Catching a script exception in native code that must clean up before passing it on,
// or hand it to another place to be thrown later.
#pragma once

#include <cstdint>

#include "vm/core/AvmCore.h"
#include "vm/core/ExceptionFrame.h"

namespace corvex {

// Runs f inside an exception frame guarding the given kind of handler (the frame's
// catch action) and answers what f threw, or null. f itself must follow the frame's
// rules: no object with a destructor between f and its throw.
template <class F>
Exception* catchException(AvmCore* core, F f, int32_t catchAction = 4) {
    ExceptionFrame frame;
    frame.beginTry(core);
    frame.catchAction = catchAction;
    if (fsetjmp(frame.jmpbuf) == 0) {
        try {
            f();
        } catch (...) {
            // Not a script exception (an allocation that failed, say): it goes on to the
            // caller, and the frame must not stay linked behind it.
            frame.abandon();
            throw;
        }
        frame.endTry();
        return nullptr;
    }
    frame.beginCatch();
    return core->exceptionInFlight;
}

}  // namespace corvex
