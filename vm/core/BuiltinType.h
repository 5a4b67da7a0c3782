// The codes of the builtin types (alphabetical; the core's builtin traits record keeps
// one traits per code in this order) and the storage kinds of slots.
#pragma once

#include <cstdint>

namespace corvex {

enum BuiltinType : int32_t {
    BUILTIN_any = 0,  // the untyped "*": no traits at all
    BUILTIN_array = 1,
    BUILTIN_boolean = 2,
    BUILTIN_class = 3,
    BUILTIN_date = 4,
    BUILTIN_error = 5,
    BUILTIN_function = 6,
    BUILTIN_int = 7,
    BUILTIN_math = 8,
    BUILTIN_methodClosure = 9,
    BUILTIN_namespace = 10,
    BUILTIN_null = 11,
    BUILTIN_number = 12,
    BUILTIN_object = 13,
    BUILTIN_qName = 14,
    BUILTIN_regExp = 15,
    BUILTIN_string = 16,
    BUILTIN_uint = 17,
    BUILTIN_vector = 18,
    BUILTIN_vectorDouble = 19,
    BUILTIN_vectorInt = 20,
    BUILTIN_vectorObject = 21,
    BUILTIN_vectorUint = 22,
    BUILTIN_void = 23,
    BUILTIN_xmlList = 24,
    BUILTIN_xml = 25,
    BUILTIN_none = 26,  // a type that is not builtin
};

// How a slot stores its value. Kinds up to SLOT_object hold references.
enum SlotKind : int32_t {
    SLOT_atom = 0,
    SLOT_string = 1,
    SLOT_namespace = 2,
    SLOT_object = 3,
    SLOT_int = 4,
    SLOT_uint = 5,
    SLOT_boolean = 6,
    SLOT_number = 7,
};

inline bool slotKindHoldsReference(int32_t kind) { return kind >= SLOT_atom && kind <= SLOT_object; }
// The bytes a slot of the kind takes: 4 for the 32-bit kinds, 8 for numbers and references.
inline uint32_t slotKindSize(int32_t kind) { return kind == SLOT_int || kind == SLOT_uint || kind == SLOT_boolean ? 4 : 8; }

}  // namespace corvex
