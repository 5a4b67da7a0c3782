#include "vm/exec/MethodSignature.h"

#include <cstring>
#include <new>

#include "gc/GCHeap.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Traits.h"

namespace corvex {

MethodSignature* MethodSignature::create(GC* gc, int32_t paramCount, int32_t defaultRoom) {
    // A method_info's count is below 2^30; the words must still fit an allocation.
    const uint64_t words = uint64_t(paramCount) + uint64_t(defaultRoom) + 1;
    if (words >= 0x20000000) GCHeap::abortObjectTooLarge();
    void* mem = gc->allocExtra(sizeof(MethodSignature), size_t(words - 1) * sizeof(uintptr_t), kAllocFlags);
    return ::new (mem) MethodSignature(paramCount, defaultRoom);
}

bool MethodSignature::gcTrace(GC* gc, size_t) {
    gc->markItem(cacheLink());
    gc->markItem(returnType);
    for (int32_t i = 0; i <= paramCount; i++) gc->markItem(reinterpret_cast<void*>(m_words[i]));
    for (int32_t j = 0; j < optionalCount; j++) gc->markAtom(m_words[paramCount + 1 + j]);
    return false;
}

void MethodSignature::setParamTraits(GC* gc, int32_t i, Traits* t) { GC::writeBarrier(gc, this, &m_words[i], t); }

void MethodSignature::setDefaultValue(GC* gc, int32_t j, Atom value) {
    uintptr_t* slot = &m_words[paramCount + 1 + j];
    const uintptr_t kind = value & 7;
    // Only the pointer kinds refer to collected memory.
    if (value >= 8 && (kind == kObjectType || kind == kStringType || kind == kNamespaceType || kind == kDoubleType))
        GC::writeBarrier(gc, this, slot, reinterpret_cast<void*>(value & ~uintptr_t(7)));
    *slot = value;
}

void MethodSignature::boxArgs(AvmCore* core, int32_t argc, const uintptr_t* args, Atom* out) const {
    for (int32_t i = 0; i <= argc; i++) {
        const uintptr_t word = args[i];
        if (i > paramCount) {
            out[i] = word;
            continue;
        }
        Traits* t = paramTraits(i);
        switch (t ? t->builtinType : uint8_t(BUILTIN_any)) {
            case BUILTIN_any:
            case BUILTIN_object:
            case BUILTIN_void:
                out[i] = word;
                break;
            case BUILTIN_boolean:
                out[i] = word ? trueAtom : falseAtom;
                break;
            case BUILTIN_int:
                out[i] = core->intToAtom(int32_t(word));
                break;
            case BUILTIN_uint:
                out[i] = core->uintToAtom(uint32_t(word));
                break;
            case BUILTIN_number: {
                double d;
                std::memcpy(&d, &word, sizeof d);
                out[i] = core->doubleToAtom(d);
                break;
            }
            case BUILTIN_string:
                out[i] = word | kStringType;
                break;
            case BUILTIN_namespace:
                out[i] = word | kNamespaceType;
                break;
            default:
                out[i] = word | kObjectType;
                break;
        }
    }
}

}  // namespace corvex
