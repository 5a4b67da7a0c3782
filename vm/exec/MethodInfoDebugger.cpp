// The parts of a method record that serve a debugger: its debugger record in the pool,
// and the locals of a running frame as atoms.
#include <cstring>

#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/exec/MethodDebugInfo.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

// ---- the debugger record

MethodDebugInfo* MethodInfo::debugInfo() const {
    if (m_methodId < 0) return nullptr;
    const GCList<MethodDebugInfo*>& list = m_pool->methodDebugInfos;
    if (uint32_t(m_methodId) >= list.length()) return nullptr;
    return list.get(uint32_t(m_methodId));
}

DebugAbcRecord* MethodInfo::sourceFile() const {
    MethodDebugInfo* d = debugInfo();
    return d ? d->file() : nullptr;
}

void MethodInfo::setSourceFile(DebugAbcRecord* file) {
    if (MethodDebugInfo* d = debugInfo()) d->setFile(file);
}

int32_t MethodInfo::firstSourceLine() const {
    MethodDebugInfo* d = debugInfo();
    return d ? d->firstSourceLine() : 0;
}

int32_t MethodInfo::lastSourceLine() const {
    MethodDebugInfo* d = debugInfo();
    return d ? d->lastSourceLine() : 0;
}

int32_t MethodInfo::firstLinePosition() const {
    MethodDebugInfo* d = debugInfo();
    return d ? d->firstPosition() : 0;
}

void MethodInfo::widenLineRange(int32_t line, int32_t position) {
    if (MethodDebugInfo* d = debugInfo()) d->widenLineRange(line, position);
}

String* MethodInfo::localName(int32_t i) const {
    AvmCore* core = m_pool->core;
    MethodDebugInfo* d = debugInfo();
    return d ? d->localName(core, i) : core->constantString(AvmCore::kUndefinedString);
}

String* MethodInfo::registerName(int32_t i) {
    AvmCore* core = m_pool->core;
    MethodDebugInfo* d = debugInfo();
    if (!d) return core->constantString(AvmCore::kUndefinedString);
    const int64_t slot = int64_t(i) + getMethodSignature()->paramCount;
    if (slot < 0 || slot >= d->localCount) return core->constantString(AvmCore::kUndefinedString);
    return d->localName(core, int32_t(slot));
}

void MethodInfo::setLocalName(int32_t i, String* name) {
    if (MethodDebugInfo* d = debugInfo()) d->setLocalName(m_pool->core, i, name);
}

// ---- frame locals

namespace {

constexpr size_t kFrameSlotSize = 8;

template <class T>
T readSlot(const void* frame, int32_t i) {
    T v;
    std::memcpy(&v, static_cast<const char*>(frame) + size_t(i) * kFrameSlotSize, sizeof v);
    return v;
}

// The whole slot is written, narrow values zero-extended, so no stale bits remain.
template <class T>
void writeSlot(void* frame, int32_t i, T v) {
    uint64_t word = 0;
    std::memcpy(&word, &v, sizeof v);
    std::memcpy(static_cast<char*>(frame) + size_t(i) * kFrameSlotSize, &word, sizeof word);
}

bool isBoxedNumber(Atom a) { return atomIsIntptr(a) || (atomIsDouble(a) && atomPtr(a)); }

// A pointer slot takes only an atom of its own kind: any other atom would become a
// pointer to something that is not of the slot's type. Such a value stores null.
uintptr_t pointerOfKind(Atom a, uintptr_t kind) {
    return atomKind(a) == kind ? reinterpret_cast<uintptr_t>(atomPtr(a)) : 0;
}

}  // namespace

Atom MethodInfo::boxOneLocal(const void* frame, int32_t index, const uint8_t* slotTypes) const {
    const uint64_t word = readSlot<uint64_t>(frame, index);
    if (!(flags & JIT_IMPL)) return Atom(word);
    AvmCore* core = m_pool->core;
    const uintptr_t pointer = uintptr_t(word) & ~kAtomTagMask;
    switch (slotTypes[index]) {
        case SLOT_atom:
            return Atom(word);
        case SLOT_string:
            return pointer | kStringType;
        case SLOT_namespace:
            return pointer | kNamespaceType;
        case SLOT_object:
            return pointer | kObjectType;
        case SLOT_int:
            return core->intToAtom(readSlot<int32_t>(frame, index));
        case SLOT_uint:
            return core->uintToAtom(readSlot<uint32_t>(frame, index));
        case SLOT_boolean:
            return readSlot<uint32_t>(frame, index) ? trueAtom : falseAtom;
        case SLOT_number:
            return core->doubleToAtom(readSlot<double>(frame, index));
        default:
            return undefinedAtom;
    }
}

void MethodInfo::boxLocals(const void* frame, int32_t first, const uint8_t* slotTypes, Atom* out, int32_t outIndex,
                           int32_t count) const {
    for (int32_t i = 0; i < count; i++) out[outIndex + i] = boxOneLocal(frame, first + i, slotTypes);
}

void MethodInfo::unboxLocals(const Atom* in, int32_t inIndex, const uint8_t* slotTypes, void* frame, int32_t first,
                             int32_t count) const {
    for (int32_t i = 0; i < count; i++) {
        const Atom a = in[inIndex + i];
        const int32_t slot = first + i;
        if (!(flags & JIT_IMPL)) {
            writeSlot<uint64_t>(frame, slot, a);
            continue;
        }
        switch (slotTypes[slot]) {
            case SLOT_atom:
                writeSlot<uint64_t>(frame, slot, a);
                break;
            case SLOT_string:
                writeSlot<uint64_t>(frame, slot, pointerOfKind(a, kStringType));
                break;
            case SLOT_namespace:
                writeSlot<uint64_t>(frame, slot, pointerOfKind(a, kNamespaceType));
                break;
            case SLOT_object:
                writeSlot<uint64_t>(frame, slot, pointerOfKind(a, kObjectType));
                break;
            // Numbers are truncated the way compiled code truncates; other values go
            // through the script conversions instead of being read as doubles.
            case SLOT_int:
                writeSlot<int32_t>(frame, slot, isBoxedNumber(a) ? AvmCore::integer_i(a) : AvmCore::integer(a));
                break;
            case SLOT_uint:
                writeSlot<uint32_t>(frame, slot, isBoxedNumber(a) ? AvmCore::integer_u(a) : AvmCore::toUInt32(a));
                break;
            case SLOT_boolean:
                // true, any pointer and any integer but 0 are above the false atom's word.
                writeSlot<uint32_t>(frame, slot, a > 7 ? 1u : 0u);
                break;
            case SLOT_number:
                writeSlot<double>(frame, slot,
                                  atomIsIntptr(a)       ? double(atomGetIntptr(a))
                                  : isBoxedNumber(a)    ? atomGetDouble(a)
                                                        : AvmCore::number(a));
                break;
            default:
                break;
        }
    }
}

}  // namespace corvex
