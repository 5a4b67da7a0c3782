// The record of one on-stack replacement, on the stack of the hot-loop trigger for one
// compile and entry: where compiled code takes over, the running interpreter frame, and
// the verifier's state at that place, which the code writer copies in while it compiles.
// The frame state is freed once: by the frame adjustment that moves the interpreter's
// values into the compiled frame, or by the trigger when the compile came to nothing.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class FrameState;

class OsrDescriptor {
public:
    OsrDescriptor(const uint8_t* entryPc, Atom* interpFrame) : m_pc(entryPc), m_interpFrame(interpFrame) {}
    OsrDescriptor(const OsrDescriptor&) = delete;
    OsrDescriptor& operator=(const OsrDescriptor&) = delete;

    // The loop header in the method's bytecode.
    const uint8_t* pc() const { return m_pc; }
    // Locals, scope entries and operand stack of the running interpreter frame.
    Atom* interpFrame() const { return m_interpFrame; }
    // The verifier's state at pc; null until the code writer stores its copy.
    FrameState* frameState() const { return m_frameState; }
    // Stores the copy; the previous value is not freed.
    void setFrameState(FrameState* state) { m_frameState = state; }
    // Frees the stored state, if any (its owner's last step).
    void releaseFrameState();

private:
    const uint8_t* m_pc;
    Atom* m_interpFrame;
    FrameState* m_frameState = nullptr;
};

}  // namespace corvex
