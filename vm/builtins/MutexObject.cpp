#include "vm/builtins/MutexObject.h"

#include "vm/builtins/MutexState.h"

namespace corvex {

MutexObject::~MutexObject() { setState(nullptr); }

void MutexObject::setState(MutexState* state) {
    if (state) state->incRef();
    MutexState* old = m_state;
    m_state = state;
    if (old) old->decRef();
}

}  // namespace corvex
