/*
 * Emits the LIR that turns tagged atoms into native words and back, with travelsAsPointer deciding
 * by declared type in both directions. Where an atom is visibly an or of a pointer tag, the
 * readers take the or's operand instead of emitting code to untag it.
 */
#include "vm/jit/codegen/NativeWords.h"

#include "vm/core/Atom.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/Traits.h"

namespace corvex {
namespace jit {

bool travelsAsPointer(const Traits* t) {
    // Null traits count as untyped and give false, which is why atomOfNativeWord may read
    // t->builtinType after this test.
    switch (t ? t->builtinType : uint8_t(BUILTIN_any)) {
        case BUILTIN_any: case BUILTIN_object: case BUILTIN_void: case BUILTIN_boolean: case BUILTIN_int:
        case BUILTIN_uint: case BUILTIN_number:
            return false;
        default:
            return true;
    }
}

namespace {

// The bare pointer this code tagged to make a, or null.
LirIns* taggedPointer(LirIns* a) {
    // Every such tag is put on a pointer (a parameter's word, a slot's, a result's), whose
    // low bits are clear.
    if (a->isop(LIR_orq) && a->oprnd2()->isop(LIR_immq)) {
        const uint64_t tag = a->oprnd2()->immQ();
        if (tag == kObjectType || tag == kStringType || tag == kNamespaceType) return a->oprnd1();
    }
    // An or with any other constant proves nothing about its operand, so callers fall back to the
    // atom's bits.
    return nullptr;
}

}  // namespace

LirIns* untaggedPointer(LirWriter* w, LirIns* a) {
    if (LirIns* p = taggedPointer(a)) return p;
    return w->emit2(LIR_andq, a, w->emitImmQuad(~uint64_t(kAtomTagMask), false));
}

LirIns* objectFieldBase(LirIns* a, int32_t offset, int32_t* disp) {
    if (LirIns* p = taggedPointer(a)) {
        *disp = offset;
        return p;
    }
    *disp = offset - int32_t(kObjectType);
    // The atom is pointer + kObjectType, so the smaller displacement lands on the same field;
    // nothing here tests for null.
    return a;
}

LirIns* isNullAtom(LirWriter* w, LirIns* a) {
    if (LirIns* p = taggedPointer(a)) return w->emit2(LIR_eqq, p, w->emitImmQuad(0, false));
    return w->emit2(LIR_ltuq, a, w->emitImmQuad(kAtomTagMask + 1, false));
}

LirIns* nativeWordOfAtom(LirWriter* w, LirIns* a, const Traits* t) {
    return travelsAsPointer(t) ? untaggedPointer(w, a) : a;
}

LirIns* atomOfNativeWord(LirWriter* w, LirIns* word, const Traits* t) {
    if (!travelsAsPointer(t)) return word;
    const int32_t bt = t->builtinType;
    const uint64_t tag = bt == BUILTIN_string ? kStringType : bt == BUILTIN_namespace ? kNamespaceType : kObjectType;
    // A null word becomes the bare tag, which isNullAtom still finds null.
    return w->emit2(LIR_orq, word, w->emitImmQuad(tag, false));
}

}  // namespace jit
}  // namespace corvex
