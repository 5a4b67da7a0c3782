// The class object of ByteArray: it holds the object encoding new arrays start with and
// makes the empty arrays that player code needs.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class ByteArrayObject;
class MethodEnv;

class ByteArrayClass : public ClassClosure {
public:
    // Its prototype is a plain Object; the default encoding is 3 (AMF3).
    explicit ByteArrayClass(VTable* cvtable);
    // The class-object creator the builtin block names.
    static ClassClosure* create(VTable* cvtable);
    // A new empty ByteArray, made through cls's construct.
    static ByteArrayObject* constructEmpty(ClassClosure* cls);

    // ---- natives
    static uint32_t get_defaultObjectEncoding(MethodEnv* env, ByteArrayClass* self);
    // Any value is stored; new arrays start with it.
    static void set_defaultObjectEncoding(MethodEnv* env, ByteArrayClass* self, uint32_t value);

    uint32_t defaultObjectEncoding = 3;
};

}  // namespace corvex
