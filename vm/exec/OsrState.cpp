/*
 * Frees the held frame state, then nulls the stale pointer.
 */
#include "vm/exec/OsrState.h"

#include "vm/exec/FrameState.h"

namespace corvex {

void OsrState::releaseFrameState() {
    FrameState::destroy(m_frameState);
    m_frameState = nullptr;
}

}  // namespace corvex
