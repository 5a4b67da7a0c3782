/*
 * Turns a compiled element load or store on a typed vector into an index check followed by a raw
 * list access. The C++ type of the index picks the overload of checkedIndex, which validates it
 * and hands back a uint32 position. The templates then read with entry or write with storeValue,
 * and the atom forms wrap that in box or convert. The macros stamp the templates out as plain
 * functions named after the vector type, so a change in a template reaches the functions of all
 * the types that use it.
 */
#include "vm/builtins/VectorEntryPoints.h"

namespace corvex {

namespace {

// Where each index form reads or writes; the checks raise the index errors.
template <class V>
uint32_t checkedIndex(V* v, uint32_t i, bool write) {
    write ? v->checkWriteIndex(i) : v->checkReadIndex(i);
    return i;
}
template <class V>
uint32_t checkedIndex(V* v, int32_t i, bool write) {
    // A negative index becomes a huge unsigned one and fails the ordinary range check: -1 turns
    // into 4294967295. The extra true makes the error text show -1 again.
    write ? v->checkWriteIndex(uint32_t(i), true) : v->checkReadIndex(uint32_t(i), true);
    return uint32_t(i);
}
template <class V>
uint32_t checkedIndex(V* v, double d, bool write) {
    return v->checkedDoubleIndex(d, write);
}

template <class V, class I>
Atom getAtom(V* v, I index) {
    return v->box(v->entry(checkedIndex(v, index, false)));
}
// The value is converted before the check: the conversion may run script code.
template <class V, class I>
void setAtom(V* v, I index, Atom value) {
    const typename V::Value converted = v->convert(value);
    v->storeValue(checkedIndex(v, index, true), converted);
}
template <class V, class I>
typename V::Value getNative(V* v, I index) {
    return v->entry(checkedIndex(v, index, false));
}
template <class V, class I>
void setNative(V* v, I index, typename V::Value value) {
    // The check is an argument of the store, so it has passed or thrown before the list is
    // touched. An index equal to the length passes on a growable vector, and the store then
    // appends.
    v->storeValue(checkedIndex(v, index, true), value);
}

}  // namespace

// The header undefines its declaration macros of the same names, which is what allows the
// definitions here to reuse them.
#define KESTREL_VECTOR_ATOM_ENTRY_POINTS(Type)                                                                  \
    Atom Type##_getUintProperty(Type* v, uint32_t index) { return getAtom(v, index); }                         \
    Atom Type##_getIntProperty(Type* v, int32_t index) { return getAtom(v, index); }                           \
    Atom Type##_getDoubleProperty(Type* v, double index) { return getAtom(v, index); }                         \
    void Type##_setUintProperty(Type* v, uint32_t index, Atom value) { setAtom(v, index, value); }             \
    void Type##_setIntProperty(Type* v, int32_t index, Atom value) { setAtom(v, index, value); }               \
    void Type##_setDoubleProperty(Type* v, double index, Atom value) { setAtom(v, index, value); }

#define KESTREL_VECTOR_NATIVE_ENTRY_POINTS(Type, Value)                                                         \
    Value Type##_getNativeUintProperty(Type* v, uint32_t index) { return getNative(v, index); }                \
    Value Type##_getNativeIntProperty(Type* v, int32_t index) { return getNative(v, index); }                  \
    Value Type##_getNativeDoubleProperty(Type* v, double index) { return getNative(v, index); }                \
    void Type##_setNativeUintProperty(Type* v, uint32_t index, Value value) { setNative(v, index, value); }     \
    void Type##_setNativeIntProperty(Type* v, int32_t index, Value value) { setNative(v, index, value); }      \
    void Type##_setNativeDoubleProperty(Type* v, double index, Value value) { setNative(v, index, value); }

KESTREL_VECTOR_ATOM_ENTRY_POINTS(IntVectorObject)
KESTREL_VECTOR_NATIVE_ENTRY_POINTS(IntVectorObject, int32_t)
KESTREL_VECTOR_ATOM_ENTRY_POINTS(UIntVectorObject)
KESTREL_VECTOR_NATIVE_ENTRY_POINTS(UIntVectorObject, uint32_t)
KESTREL_VECTOR_ATOM_ENTRY_POINTS(DoubleVectorObject)
KESTREL_VECTOR_NATIVE_ENTRY_POINTS(DoubleVectorObject, double)
KESTREL_VECTOR_ATOM_ENTRY_POINTS(ObjectVectorObject)

void ObjectVectorObject_setKnownUintProperty(ObjectVectorObject* v, uint32_t index, Atom value) {
    // Atom is the raw element type here, so the value is stored as it comes and a wrongly typed
    // atom would stay in the list. The index is still checked.
    setNative(v, index, value);
}
void ObjectVectorObject_setKnownIntProperty(ObjectVectorObject* v, int32_t index, Atom value) {
    setNative(v, index, value);
}
void ObjectVectorObject_setKnownDoubleProperty(ObjectVectorObject* v, double index, Atom value) {
    setNative(v, index, value);
}

}  // namespace corvex
