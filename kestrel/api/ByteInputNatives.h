// The reading natives of a class whose arrived bytes wait in a byte array (URLStream, Socket):
// each reads from the array that Input gives for the object (which may throw first, a socket
// that is not connected), with the byte array's own errors (EOFError 2030 past the end).
#pragma once

#include <cstdint>

#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/Atom.h"

namespace kestrel_api {

template <class Self, corvex::ByteArrayObject* (*Input)(corvex::MethodEnv*, Self*)>
struct ByteInputNatives {
    using ByteArrayObject = corvex::ByteArrayObject;
    using MethodEnv = corvex::MethodEnv;
    using String = corvex::String;

    static void readBytes(MethodEnv* env, Self* self, corvex::ScriptObject* bytes, uint32_t offset, uint32_t length) {
        ByteArrayObject::readBytes(env, Input(env, self), static_cast<ByteArrayObject*>(bytes), offset, length);
    }
    static bool readBoolean(MethodEnv* env, Self* self) { return ByteArrayObject::readBoolean(env, Input(env, self)); }
    static int32_t readByte(MethodEnv* env, Self* self) { return ByteArrayObject::readByte(env, Input(env, self)); }
    static uint32_t readUnsignedByte(MethodEnv* env, Self* self) {
        return ByteArrayObject::readUnsignedByte(env, Input(env, self));
    }
    static int32_t readShort(MethodEnv* env, Self* self) { return ByteArrayObject::readShort(env, Input(env, self)); }
    static uint32_t readUnsignedShort(MethodEnv* env, Self* self) {
        return ByteArrayObject::readUnsignedShort(env, Input(env, self));
    }
    static int32_t readInt(MethodEnv* env, Self* self) { return ByteArrayObject::readInt(env, Input(env, self)); }
    static uint32_t readUnsignedInt(MethodEnv* env, Self* self) {
        return ByteArrayObject::readUnsignedInt(env, Input(env, self));
    }
    static double readFloat(MethodEnv* env, Self* self) { return ByteArrayObject::readFloat(env, Input(env, self)); }
    static double readDouble(MethodEnv* env, Self* self) { return ByteArrayObject::readDouble(env, Input(env, self)); }
    static String* readMultiByte(MethodEnv* env, Self* self, uint32_t length, String* charSet) {
        return ByteArrayObject::readMultiByte(env, Input(env, self), length, charSet);
    }
    static String* readUTF(MethodEnv* env, Self* self) { return ByteArrayObject::readUTF(env, Input(env, self)); }
    static String* readUTFBytes(MethodEnv* env, Self* self, uint32_t length) {
        return ByteArrayObject::readUTFBytes(env, Input(env, self), length);
    }
    static corvex::Atom readObject(MethodEnv* env, Self* self) {
        return ByteArrayObject::readObject(env, Input(env, self));
    }
};

}  // namespace kestrel_api
