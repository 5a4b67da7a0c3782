// The script side of the object serializer: the stream objects handed to
// writeExternal, readExternal and writeDynamicProperties, each bound to the live
// writer or reader only for the length of that call, the class-alias functions, and the
// kinds of script object the format tells apart.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"

namespace corvex {

class ByteArrayObject;
class MethodEnv;
class ObjectInput;
class ObjectOutput;
class String;
class Traits;

class ObjectEncodingClasses {
public:
    // Class numbers of the builtin block that the serializer makes or tests for.
    enum : int32_t {
        kVectorClass = 10,
        kObjectVectorClass = 11,
        kIntVectorClass = 12,
        kUIntVectorClass = 13,
        kDoubleVectorClass = 14,
        kDateClass = 33,
        kDictionaryClass = 43,
        kIExternalizableClass = 44,
        kObjectEncodingClass = 47,
        kObjectInputClass = 50,
        kObjectOutputClass = 55,
        kDynamicPropertyOutputClass = 56,
    };

    // What the writer makes of an object; its table of forms follows this order.
    enum Kind : int32_t {
        kPlainObject,
        kFunction,
        kXML,
        kDate,
        kArray,
        kByteArray,
        kDictionary,
        kVectorInt,
        kVectorUint,
        kVectorDouble,
        kVectorObject,
    };
    static Kind kindOf(Toplevel* t, ScriptObject* obj);
    // Whether instances of t implement IExternalizable.
    static bool isExternalizable(Toplevel* t, Traits* traits);

    // obj's writeExternal with a stream object bound to out for the call.
    static void callWriteExternal(Toplevel* t, ScriptObject* obj, ObjectOutput* out);
    static void callReadExternal(Toplevel* t, ScriptObject* obj, ObjectInput* in);
    // The dynamic-property writer registered with ObjectEncoding, called for obj with a
    // bound output; false when none is registered.
    static bool callDynamicPropertyWriter(Toplevel* t, ScriptObject* obj, ObjectOutput* out);

    // ---- the global functions of the class-alias registry
    static void registerClassAlias(MethodEnv* env, ScriptObject* global, String* aliasName, ClassClosure* classObject);
    static ClassClosure* getClassByAlias(MethodEnv* env, ScriptObject* global, String* aliasName);
};

// The writer's stream object.
class ObjectOutputObject : public ScriptObject {
public:
    ObjectOutputObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    static ScriptObject* createInstanceProc(ClassClosure* cls);

    ObjectOutput* out = nullptr;

    static void writeBytes(MethodEnv* env, ObjectOutputObject* self, ByteArrayObject* bytes, uint32_t offset,
                           uint32_t length);
    static void writeBoolean(MethodEnv* env, ObjectOutputObject* self, bool value);
    static void writeByte(MethodEnv* env, ObjectOutputObject* self, int32_t value);
    static void writeShort(MethodEnv* env, ObjectOutputObject* self, int32_t value);
    static void writeInt(MethodEnv* env, ObjectOutputObject* self, int32_t value);
    static void writeUnsignedInt(MethodEnv* env, ObjectOutputObject* self, uint32_t value);
    static void writeFloat(MethodEnv* env, ObjectOutputObject* self, double value);
    static void writeDouble(MethodEnv* env, ObjectOutputObject* self, double value);
    static void writeMultiByte(MethodEnv* env, ObjectOutputObject* self, String* value, String* charSet);
    static void writeUTF(MethodEnv* env, ObjectOutputObject* self, String* value);
    static void writeUTFBytes(MethodEnv* env, ObjectOutputObject* self, String* value);
    static void writeObject(MethodEnv* env, ObjectOutputObject* self, Atom value);
    static uint32_t get_objectEncoding(MethodEnv* env, ObjectOutputObject* self);
    static void set_objectEncoding(MethodEnv* env, ObjectOutputObject* self, uint32_t value);
    static String* get_endian(MethodEnv* env, ObjectOutputObject* self);
    static void set_endian(MethodEnv* env, ObjectOutputObject* self, String* value);

private:
    // The bound writer; TypeError 2007 when unbound.
    static ObjectOutput* bound(MethodEnv* env, ObjectOutputObject* self);
};

// The reader's stream object.
class ObjectInputObject : public ScriptObject {
public:
    ObjectInputObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    static ScriptObject* createInstanceProc(ClassClosure* cls);

    ObjectInput* in = nullptr;

    static void readBytes(MethodEnv* env, ObjectInputObject* self, ByteArrayObject* bytes, uint32_t offset,
                          uint32_t length);
    static bool readBoolean(MethodEnv* env, ObjectInputObject* self);
    static int32_t readByte(MethodEnv* env, ObjectInputObject* self);
    static uint32_t readUnsignedByte(MethodEnv* env, ObjectInputObject* self);
    static int32_t readShort(MethodEnv* env, ObjectInputObject* self);
    static uint32_t readUnsignedShort(MethodEnv* env, ObjectInputObject* self);
    static int32_t readInt(MethodEnv* env, ObjectInputObject* self);
    static uint32_t readUnsignedInt(MethodEnv* env, ObjectInputObject* self);
    static double readFloat(MethodEnv* env, ObjectInputObject* self);
    static double readDouble(MethodEnv* env, ObjectInputObject* self);
    static String* readMultiByte(MethodEnv* env, ObjectInputObject* self, uint32_t length, String* charSet);
    static String* readUTF(MethodEnv* env, ObjectInputObject* self);
    static String* readUTFBytes(MethodEnv* env, ObjectInputObject* self, uint32_t length);
    static uint32_t get_bytesAvailable(MethodEnv* env, ObjectInputObject* self);
    static Atom readObject(MethodEnv* env, ObjectInputObject* self);
    static uint32_t get_objectEncoding(MethodEnv* env, ObjectInputObject* self);
    static void set_objectEncoding(MethodEnv* env, ObjectInputObject* self, uint32_t value);
    static String* get_endian(MethodEnv* env, ObjectInputObject* self);
    static void set_endian(MethodEnv* env, ObjectInputObject* self, String* value);

private:
    static ObjectInput* bound(MethodEnv* env, ObjectInputObject* self);
};

// The stream object of a dynamic-property writer; unbound it writes nothing.
class DynamicPropertyOutputObject : public ScriptObject {
public:
    DynamicPropertyOutputObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    static ScriptObject* createInstanceProc(ClassClosure* cls);

    ObjectOutput* out = nullptr;

    static void writeDynamicProperty(MethodEnv* env, DynamicPropertyOutputObject* self, String* name, Atom value);
};

// The class objects of the three: plain classes whose instances are their own type.
template <class Instance>
class StreamWrapperClass : public ClassClosure {
public:
    explicit StreamWrapperClass(VTable* cvtable) : ClassClosure(cvtable, Instance::createInstanceProc) {
        createDefaultPrototype();
    }
    static ClassClosure* create(VTable* cvtable) {
        return ::new (allocClassObject(cvtable, sizeof(StreamWrapperClass))) StreamWrapperClass(cvtable);
    }
};
// The class object of ObjectEncoding: it keeps the process-wide dynamic-property writer
// that the object writer asks about every dynamic object, as a counted reference.
class ObjectEncodingClass : public ClassClosure {
public:
    explicit ObjectEncodingClass(VTable* cvtable);
    ~ObjectEncodingClass() override;
    static ClassClosure* create(VTable* cvtable);
    bool gcTrace(GC* gc, size_t cursor) override;

    // Null when none is registered.
    ScriptObject* dynamicPropertyWriter() const { return m_dynamicPropertyWriter; }
    void setDynamicPropertyWriter(ScriptObject* writer);

    // ---- natives
    static ScriptObject* get_dynamicPropertyWriter(MethodEnv* env, ObjectEncodingClass* self);
    // Null removes the writer.
    static void set_dynamicPropertyWriter(MethodEnv* env, ObjectEncodingClass* self, ScriptObject* writer);

private:
    ScriptObject* m_dynamicPropertyWriter = nullptr;
};

using ObjectOutputClass = StreamWrapperClass<ObjectOutputObject>;
using ObjectInputClass = StreamWrapperClass<ObjectInputObject>;
using DynamicPropertyOutputClass = StreamWrapperClass<DynamicPropertyOutputObject>;

}  // namespace corvex
