#include "vm/core/NativeBoundary.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

namespace corvex {

void NativeBoundary::take() noexcept {
    const char* what = "a native method failed";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        m_message = nullptr;
        return;
    } catch (const std::length_error&) {
        // Containers refuse sizes they could never allocate.
        m_message = nullptr;
        return;
    } catch (const std::exception& e) {
        if (e.what() && *e.what()) what = e.what();
    } catch (...) {
    }
    // Made while the exception still lives; nothing here jumps.
    m_message = m_env->core()->newStringUTF8z(what);
}

void NativeBoundary::raise() {
    AvmCore* core = m_env->core();
    // The catching frame puts back the rest of the state (the collector's side stack).
    core->exceptionFrame = m_exceptionFrame;
    core->currentMethodFrame = m_methodFrame;
    Toplevel* toplevel = m_env->toplevel();
    if (!m_message) toplevel->throwMemoryError(ErrorId::kOutOfMemory);
    ClassClosure* errorClass = toplevel->builtinClass(Toplevel::kErrorClass);
    Atom argv[2] = {errorClass->toAtom(), m_message->toAtom()};
    core->throwAtom(errorClass->construct(1, argv));
}

}  // namespace corvex
