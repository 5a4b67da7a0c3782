// A method's resolved types, default values and frame sizes, parsed from the block's
// bytes on demand. Owners hold it weakly; the core's cache keeps the recent ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/exec/RecentObjectCache.h"

namespace corvex {

class AvmCore;
class Traits;

class MethodSignature : public CachedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    // A frame of this many slots or more is refused by the verifier: such a body never runs.
    static constexpr int32_t kFrameSizeLimit = 0x8000000;

    // Room for the receiver and paramCount types, and defaultRoom defaults (none set yet).
    static MethodSignature* create(GC* gc, int32_t paramCount, int32_t defaultRoom);
    ~MethodSignature() override {}
    bool gcTrace(GC* gc, size_t cursor) override;

    // Entry 0 the receiver, 1 to paramCount the parameters (null: any).
    Traits* paramTraits(int32_t i) const { return reinterpret_cast<Traits*>(m_words[i]); }
    void setParamTraits(GC* gc, int32_t i, Traits* t);
    // The default of parameter paramCount - optionalCount + 1 + j.
    Atom defaultValue(int32_t j) const { return m_words[paramCount + 1 + j]; }
    int32_t defaultRoom() const { return m_defaultRoom; }
    void setDefaultValue(GC* gc, int32_t j, Atom value);
    // Whether parameter i (from 1) may be left out.
    bool isOptional(int32_t i) const { return i > paramCount - optionalCount; }
    // Whether a call with argc arguments passes the count check: at least the required
    // parameters, and no more than the declared ones unless extra ones are taken.
    bool acceptsArgumentCount(int32_t argc) const {
        const uint32_t n = uint32_t(argc);
        const uint32_t required = uint32_t(paramCount - optionalCount);
        return required <= n && (n <= uint32_t(paramCount) || allowsExtraArgs);
    }

    // The native words of a call as atoms, by declared type; words past the declared
    // parameters are atoms already.
    void boxArgs(AvmCore* core, int32_t argc, const uintptr_t* args, Atom* out) const;

    Traits* returnType = nullptr;
    // The body's instructions, as the body record gives them; null without a body.
    const uint8_t* code = nullptr;
    uint32_t codeLength = 0;
    int32_t paramCount;
    int32_t optionalCount;
    int32_t argumentBytes = 0;
    int32_t maxStack = 0;
    int32_t localCount = 0;
    int32_t scopeDepth = 0;
    int32_t frameSize = 0;
    uint8_t isNative = 0;
    uint8_t allowsExtraArgs = 0;
    // Steps of a call that the interpreter's entry may take the short way, worked out
    // with the rest (none set: every step the long way): kPushesReceiver, the body starts
    // with getlocal0, pushscope; kPlainFill, no rest array or arguments object to fill;
    // kReturns*, a return type whose coercion keeps an untyped value, an int atom in the
    // int range or a number as they are.
    enum : uint8_t {
        kPushesReceiver = 0x01,
        kPlainFill = 0x02,
        kReturnsUntyped = 0x04,
        kReturnsInt = 0x08,
        kReturnsNumber = 0x10,
        // Every parameter untyped, the receiver untyped or Object, no rest array or
        // arguments object, an untyped result: a call with exactly paramCount atoms (no
        // default to supply) passes them as they are, their own native form, and takes
        // the result as it comes.
        kAtomArea = 0x20,
    };
    uint8_t entryShape = 0;

private:
    MethodSignature(int32_t paramCount, int32_t defaultRoom)
        : paramCount(paramCount), optionalCount(0), m_defaultRoom(defaultRoom) {}
    int32_t m_defaultRoom;
    uintptr_t m_words[1];
};

}  // namespace corvex
