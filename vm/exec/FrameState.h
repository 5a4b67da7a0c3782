// The verifier's abstract machine state: for every local, scope entry and operand of a
// method's frame, the static type of the value held there and what else is known of it.
#pragma once

#include <cassert>
#include <cstdint>

#include "vm/core/BuiltinType.h"
#include "vm/core/Traits.h"

namespace corvex {

class MethodInfo;

struct FrameValue {
    // Null is the any type "*".
    Traits* traits;
    // Known to be neither null nor undefined.
    uint8_t notNull;
    // A scope object pushed by pushwith.
    uint8_t isWith;
    // The slot storage kinds the value may take: bit n is SlotKind n.
    uint16_t storageKinds;
};

// Boolean, int, Number and uint: values of these types are never null.
inline bool isNonNullableType(const Traits* t) {
    if (!t) return false;
    switch (t->builtinType) {
        case BUILTIN_boolean:
        case BUILTIN_int:
        case BUILTIN_number:
        case BUILTIN_uint:
            return true;
        default:
            return false;
    }
}

inline uint16_t storageKindBit(const Traits* t) {
    return uint16_t(1u << Traits::slotKindOfBuiltinType(t ? int32_t(t->builtinType) : int32_t(BUILTIN_any)));
}

class FrameState {
public:
    // Frame indices: locals [0, scopeBase), scope stack [scopeBase, stackBase), operand
    // stack [stackBase, frameSize). The values start zeroed.
    static FrameState* create(MethodInfo* info, int32_t frameSize, int32_t scopeBase, int32_t stackBase);
    static void destroy(FrameState* state);

    // Depths, with-base, the target flags and every value; pc, info and the work-list
    // fields stay.
    void copyFrom(const FrameState* other);

    FrameValue& value(int32_t i) { return values[i]; }
    const FrameValue& value(int32_t i) const { return values[i]; }
    FrameValue& scopeValue(int32_t i) { return values[scopeBase + i]; }
    const FrameValue& scopeValue(int32_t i) const { return values[scopeBase + i]; }
    FrameValue& stackValue(int32_t i) {
        assert(stackBase + i < frameSize);
        return values[stackBase + i];
    }
    const FrameValue& stackValue(int32_t i) const {
        assert(stackBase + i < frameSize);
        return values[stackBase + i];
    }
    // The frame index of the top of the operand stack.
    int32_t sp() const { return stackBase + stackDepth - 1; }
    // n = 0 is the top, 1 the value under it.
    FrameValue& peek(int32_t n = 0) { return values[sp() - n]; }

    // The value gets type t alone: its storage kind follows from t, isWith is cleared.
    void setType(int32_t i, Traits* t, bool notNull) {
        FrameValue& v = values[i];
        v.traits = t;
        v.notNull = notNull;
        v.isWith = 0;
        v.storageKinds = storageKindBit(t);
    }
    // A copy of another value, not a with-scope.
    void copyValue(int32_t to, const FrameValue& from) {
        values[to] = from;
        values[to].isWith = 0;
    }
    void push(Traits* t, bool notNull) { setType(stackBase + stackDepth++, t, notNull); }
    void push(const FrameValue& v) { copyValue(stackBase + stackDepth++, v); }
    void pop(int32_t n = 1) { stackDepth -= n; }

    FrameValue* values;
    MethodInfo* info;
    const uint8_t* pc = nullptr;
    int32_t scopeDepth = 0;
    int32_t stackDepth = 0;
    int32_t withBase = -1;
    const int32_t frameSize;
    const int32_t scopeBase;
    const int32_t stackBase;
    bool targetOfBackwardsBranch = false;
    bool targetOfExceptionBranch = false;
    bool inWorklist = false;

private:
    FrameState(MethodInfo* info, int32_t frameSize, int32_t scopeBase, int32_t stackBase, FrameValue* values)
        : values(values), info(info), frameSize(frameSize), scopeBase(scopeBase), stackBase(stackBase) {}
};

}  // namespace corvex
