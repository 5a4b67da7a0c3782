// The element operations that compiled code calls on typed vectors, one set per
// instance type: index as uint32, int32 or double; values as atoms (converted to the
// element type on stores) or, for the Native forms, as raw element values. The index
// checks and their errors are those of the vectors' own element access; an int32 index
// is printed signed in its error.
#pragma once

#include <cstdint>

#include "vm/builtins/VectorObject.h"

namespace corvex {

#define KESTREL_VECTOR_ATOM_ENTRY_POINTS(Type)                        \
    Atom Type##_getUintProperty(Type* v, uint32_t index);            \
    Atom Type##_getIntProperty(Type* v, int32_t index);              \
    Atom Type##_getDoubleProperty(Type* v, double index);            \
    void Type##_setUintProperty(Type* v, uint32_t index, Atom value); \
    void Type##_setIntProperty(Type* v, int32_t index, Atom value);   \
    void Type##_setDoubleProperty(Type* v, double index, Atom value);

#define KESTREL_VECTOR_NATIVE_ENTRY_POINTS(Type, Value)                       \
    Value Type##_getNativeUintProperty(Type* v, uint32_t index);             \
    Value Type##_getNativeIntProperty(Type* v, int32_t index);               \
    Value Type##_getNativeDoubleProperty(Type* v, double index);             \
    void Type##_setNativeUintProperty(Type* v, uint32_t index, Value value); \
    void Type##_setNativeIntProperty(Type* v, int32_t index, Value value);   \
    void Type##_setNativeDoubleProperty(Type* v, double index, Value value);

KESTREL_VECTOR_ATOM_ENTRY_POINTS(IntVectorObject)
KESTREL_VECTOR_NATIVE_ENTRY_POINTS(IntVectorObject, int32_t)
KESTREL_VECTOR_ATOM_ENTRY_POINTS(UIntVectorObject)
KESTREL_VECTOR_NATIVE_ENTRY_POINTS(UIntVectorObject, uint32_t)
KESTREL_VECTOR_ATOM_ENTRY_POINTS(DoubleVectorObject)
KESTREL_VECTOR_NATIVE_ENTRY_POINTS(DoubleVectorObject, double)
KESTREL_VECTOR_ATOM_ENTRY_POINTS(ObjectVectorObject)
// Stores of values known to have the element type already: no coercion.
void ObjectVectorObject_setKnownUintProperty(ObjectVectorObject* v, uint32_t index, Atom value);
void ObjectVectorObject_setKnownIntProperty(ObjectVectorObject* v, int32_t index, Atom value);
void ObjectVectorObject_setKnownDoubleProperty(ObjectVectorObject* v, double index, Atom value);

#undef KESTREL_VECTOR_ATOM_ENTRY_POINTS
#undef KESTREL_VECTOR_NATIVE_ENTRY_POINTS

}  // namespace corvex
