// The end of a C++ exception raised inside a native method. Script exceptions travel by
// long jumps, and the frames that call natives (the interpreter's, compiled code without
// unwind tables) must never see a C++ exception pass: every native entry catches it and
// turns it into a script error once the handler has finished. The generated thunks do
// this; hand-written native entries do the same:
//
//     NativeBoundary boundary(env);
//     try {
//         return ...the native's work...;
//     } catch (...) {
//         boundary.take();
//     }
//     boundary.raise();
//
// The record has no destructor, so a script exception may jump past it; on the normal
// path it only notes the heads of the core's frame chains.
#pragma once

#include <cstdint>

#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

class NativeBoundary {
public:
    // The chains as the native's caller left them (env may be null only for entries that
    // are called outside any core, which never raise).
    explicit NativeBoundary(MethodEnv* env) noexcept : m_env(env) {
        if (!env) return;
        AvmCore* core = env->method()->pool()->core;
        m_exceptionFrame = core->exceptionFrame;
        m_methodFrame = core->currentMethodFrame;
    }
    // Inside the catch handler: keeps what the exception was (an allocation failure, or
    // the text of any other as a string of the core's).
    void take() noexcept;
    // After the handler: the exception frames and method frames that the abandoned native
    // code left linked are dropped (their memory is no longer theirs), then the error is
    // thrown: MemoryError 1000 for a failed allocation, an Error carrying the exception's
    // text for any other.
    [[noreturn]] void raise();

private:
    // Small, and set only where read: every native call's frame holds one.
    MethodEnv* m_env;
    ExceptionFrame* m_exceptionFrame;
    MethodFrame* m_methodFrame;
    // Set by take: null for an allocation failure; found by the collector's scan of the stack.
    String* m_message;
};

}  // namespace corvex
