/*
 * Destroys the stored frame state and drops the dangling pointer.
 */
#include "vm/exec/OsrDescriptor.h"

#include "vm/exec/FrameState.h"

namespace corvex {

void OsrDescriptor::releaseFrameState() {
    FrameState::destroy(m_frameState);
    m_frameState = nullptr;
}

}  // namespace corvex
