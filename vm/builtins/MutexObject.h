// The script object of a worker mutex. Every worker that shares the mutex has its own
// object; all of them hold a counted reference to the one shared state.
#pragma once

#include "vm/core/ScriptObject.h"

namespace corvex {

class MutexState;

class MutexObject : public ScriptObject {
public:
    // No state yet: the class's native constructor creates or adopts one.
    MutexObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~MutexObject() override;

    MutexState* state() const { return m_state; }
    // Holds state (which may be null) in place of the state held before.
    void setState(MutexState* state);

private:
    MutexState* m_state = nullptr;
};

}  // namespace corvex
