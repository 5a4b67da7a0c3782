// The instance type of ByteArray: a script object that embeds the native byte array
// and holds the natives of the class's members. Byte indexes (bytes[i]) read and store
// single bytes; every other name is an ordinary fixed member.
//
// The natives take the method environment and the receiver, as the generated glue of
// the builtin block calls them; errors are script exceptions through the toplevel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/builtins/ByteArray.h"
#include "vm/core/ScriptObject.h"

namespace corvex {

class MethodEnv;
class String;

class ByteArrayObject : public ScriptObject {
public:
    // An empty array whose object encoding is the class's default.
    ByteArrayObject(VTable* vtable, ScriptObject* delegate);
    // Over an existing record, as a worker receiving a byte array builds it; the object
    // encoding stays 3.
    ByteArrayObject(VTable* vtable, ScriptObject* delegate, ByteArray::Storage* storage, bool shareable);
    ~ByteArrayObject() override;

    // The instance creator of the ByteArray class and its subclasses.
    static ScriptObject* createInstanceProc(ClassClosure* cls);
    // A ByteArray of t over storage, as a worker receiving a byte array makes it.
    static ByteArrayObject* createOver(Toplevel* t, ByteArray::Storage* storage, bool shareable);
    // Registers this object in its toplevel as the one of its record, unless one is
    // registered already; it takes itself out when it dies.
    void registerAsWrapper();
    // Registers the object in its toplevel as the array of the copy with this id.
    void registerAsCopy(uint64_t id);

    ByteArray& byteArray() { return *array(); }

    bool gcTrace(GC* gc, size_t cursor) override;
    size_t bytesUsed() const override;
    const ScriptObject* visitOwnedBlocks(OwnedBlockVisitor& visitor) const override;
    Atom getAtomProperty(Atom name) const override;
    void setAtomProperty(Atom name, Atom value) override;
    bool hasAtomProperty(Atom name) const override;
    Atom getMultinameProperty(const Multiname* name) const override;
    void setMultinameProperty(const Multiname* name, Atom value) override;
    bool hasMultinameProperty(const Multiname* name) const override;
    Atom getUintProperty(uint32_t i) const override;
    void setUintProperty(uint32_t i, Atom value) override;
    bool hasUintProperty(uint32_t i) const override;

    // ---- natives of the script members
    static uint32_t get_length(MethodEnv* env, ByteArrayObject* self);
    static void set_length(MethodEnv* env, ByteArrayObject* self, uint32_t value);
    static uint32_t get_position(MethodEnv* env, ByteArrayObject* self);
    static void set_position(MethodEnv* env, ByteArrayObject* self, uint32_t value);
    static uint32_t get_bytesAvailable(MethodEnv* env, ByteArrayObject* self);
    static uint32_t get_objectEncoding(MethodEnv* env, ByteArrayObject* self);
    // 0 or 3; ArgumentError 2008 otherwise.
    static void set_objectEncoding(MethodEnv* env, ByteArrayObject* self, uint32_t value);
    static String* get_endian(MethodEnv* env, ByteArrayObject* self);
    // "bigEndian" or "littleEndian": TypeError 2007 for null, ArgumentError 2008 else.
    static void set_endian(MethodEnv* env, ByteArrayObject* self, String* value);

    static bool readBoolean(MethodEnv* env, ByteArrayObject* self);
    static int32_t readByte(MethodEnv* env, ByteArrayObject* self);
    static uint32_t readUnsignedByte(MethodEnv* env, ByteArrayObject* self);
    static int32_t readShort(MethodEnv* env, ByteArrayObject* self);
    static uint32_t readUnsignedShort(MethodEnv* env, ByteArrayObject* self);
    static int32_t readInt(MethodEnv* env, ByteArrayObject* self);
    static uint32_t readUnsignedInt(MethodEnv* env, ByteArrayObject* self);
    static double readFloat(MethodEnv* env, ByteArrayObject* self);
    static double readDouble(MethodEnv* env, ByteArrayObject* self);
    static void writeBoolean(MethodEnv* env, ByteArrayObject* self, bool value);
    static void writeByte(MethodEnv* env, ByteArrayObject* self, int32_t value);
    static void writeShort(MethodEnv* env, ByteArrayObject* self, int32_t value);
    static void writeInt(MethodEnv* env, ByteArrayObject* self, int32_t value);
    static void writeUnsignedInt(MethodEnv* env, ByteArrayObject* self, uint32_t value);
    static void writeFloat(MethodEnv* env, ByteArrayObject* self, double value);
    static void writeDouble(MethodEnv* env, ByteArrayObject* self, double value);

    static String* readUTF(MethodEnv* env, ByteArrayObject* self);
    static String* readUTFBytes(MethodEnv* env, ByteArrayObject* self, uint32_t length);
    static void writeUTF(MethodEnv* env, ByteArrayObject* self, String* value);
    static void writeUTFBytes(MethodEnv* env, ByteArrayObject* self, String* value);
    static String* readMultiByte(MethodEnv* env, ByteArrayObject* self, uint32_t length, String* charSet);
    static void writeMultiByte(MethodEnv* env, ByteArrayObject* self, String* value, String* charSet);
    static void readBytes(MethodEnv* env, ByteArrayObject* self, ByteArrayObject* bytes, uint32_t offset,
                          uint32_t length);
    static void writeBytes(MethodEnv* env, ByteArrayObject* self, ByteArrayObject* bytes, uint32_t offset,
                           uint32_t length);

    // "zlib", "deflate" or "lzma"; IOError 2058 for any other name.
    static void _compress(MethodEnv* env, ByteArrayObject* self, String* algorithm);
    static void _uncompress(MethodEnv* env, ByteArrayObject* self, String* algorithm);
    // The whole content as text: a byte-order mark chooses UTF-16 or UTF-8, else the
    // toplevel's system code page when it takes the text, else lenient UTF-8.
    static String* _toString(MethodEnv* env, ByteArrayObject* self);
    static void clear(MethodEnv* env, ByteArrayObject* self);
    // One value in the array's object encoding, from or at position.
    static Atom readObject(MethodEnv* env, ByteArrayObject* self);
    static void writeObject(MethodEnv* env, ByteArrayObject* self, Atom value);

    static int32_t atomicCompareAndSwapIntAt(MethodEnv* env, ByteArrayObject* self, int32_t byteIndex,
                                             int32_t expectedValue, int32_t newValue);
    static int32_t atomicCompareAndSwapLength(MethodEnv* env, ByteArrayObject* self, int32_t expectedLength,
                                              int32_t newLength);
    static bool get_shareable(MethodEnv* env, ByteArrayObject* self);
    static void set_shareable(MethodEnv* env, ByteArrayObject* self, bool value);

private:
    ByteArray* array() const { return reinterpret_cast<ByteArray*>(const_cast<unsigned char*>(m_arrayStorage)); }
    // Whether name is a byte index, and which.
    static bool byteIndexOf(Atom name, uint32_t* index);
    static bool byteIndexOf(const Multiname* name, uint32_t* index);
    Atom getByte(uint32_t index) const;
    void setByte(uint32_t index, Atom value);
    // Whether the running content reads `in` on byte indexes by the length.
    bool hasIndexFix() const;
    bool readsAsDefined(Atom name) const;
    void finishConstruction();
    // TypeError 2007 naming the parameter when value is null.
    void checkNonNull(const void* value, const char* name) const;

    // Set when the allocation observer asked for the owned blocks before construction
    // finished; they are reported once it has.
    mutable bool m_sizeQueryPending = false;
    // The embedded array and its size once it is constructed; null and 0 before and
    // after its life.
    void* m_nativeBlock = nullptr;
    size_t m_nativeBlockSize = 0;
    // Where the object is registered as its record's object, and under which record.
    Toplevel* m_registeredIn = nullptr;
    const void* m_registeredFor = nullptr;
    // Where the object is registered under the ids of copies sent or received.
    Toplevel* m_copiesRegisteredIn = nullptr;
    alignas(ByteArray) unsigned char m_arrayStorage[sizeof(ByteArray)];
};

}  // namespace corvex
