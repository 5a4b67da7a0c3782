/*
 * Allocates, frees and copies the verifier's frame states. Each state is two FixedMalloc blocks,
 * the object and its value array, so one made by create must be released by destroy and not by
 * delete.
 */
#include "vm/exec/FrameState.h"

#include <cstring>
#include <new>

#include "gc/FixedMalloc.h"

namespace corvex {

FrameState* FrameState::create(MethodInfo* info, int32_t frameSize, int32_t scopeBase, int32_t stackBase) {
    // At least one value, so that saving the first stack value is always possible.
    const size_t count = frameSize > 0 ? size_t(frameSize) : 1;
    auto* values = static_cast<FrameValue*>(FixedMalloc::allocDefaultFlags(count * sizeof(FrameValue), FixedMalloc::kZero));
    void* mem = FixedMalloc::allocDefault(sizeof(FrameState));
    return ::new (mem) FrameState(info, frameSize, scopeBase, stackBase, values);
}

void FrameState::destroy(FrameState* state) {
    if (!state) return;
    FixedMalloc::freeDefaultPlain(state->values);
    state->~FrameState();
    FixedMalloc::freeDefaultPlain(state);
}

// Both states must have the same frame layout: this state's frameSize decides how many values are
// read from other, and nothing compares the two.
void FrameState::copyFrom(const FrameState* other) {
    scopeDepth = other->scopeDepth;
    stackDepth = other->stackDepth;
    withBase = other->withBase;
    targetOfBackwardsBranch = other->targetOfBackwardsBranch;
    targetOfExceptionBranch = other->targetOfExceptionBranch;
    if (frameSize > 0) std::memcpy(values, other->values, size_t(frameSize) * sizeof(FrameValue));
}

}  // namespace corvex
