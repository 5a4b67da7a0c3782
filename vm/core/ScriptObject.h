// The base of every value script code can hold as an object. It carries its class's
// vtable, its prototype (delegate) and the slots its traits lay out; dynamic classes add
// a table of dynamic properties. The virtual operations are the generic door through
// which the interpreter, compiled code and native classes reach any object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/RCObject.h"
#include "vm/core/Atom.h"
#include "vm/core/VTable.h"

namespace corvex {

class AtomHashtable;
class AvmCore;
class ClassClosure;
class CodeContext;
class MethodEnv;
class Multiname;
class String;
class TextWriter;
class Toplevel;
class Traits;
class VTable;
class ArrayObject;
class MethodClosure;

// Receives the storage blocks an object owns besides itself (the memory profiler's
// size queries).
class OwnedBlockVisitor {
public:
    virtual ~OwnedBlockVisitor() = default;
    virtual void block(const void* owner, const void* block) = 0;
};

class ScriptObject : public RCObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::RefCounted |
                                            GCAllocFlags::ExactlyTraced;

    ScriptObject(VTable* vtable, ScriptObject* delegate);
    // With a non-zero capacity, a dynamic object's table is made at once with that room.
    ScriptObject(VTable* vtable, ScriptObject* delegate, int32_t capacity);
    ~ScriptObject() override;

    // ---- the virtual operations, in slot order after the destructors
    bool gcTrace(GC* gc, size_t cursor) override;
    virtual Atom toAtom() const { return Atom(reinterpret_cast<uintptr_t>(this)) | kObjectType; }
    virtual size_t bytesUsed() const;
    // Hands the visitor the dynamic table's storage block (or its table object).
    virtual const ScriptObject* visitOwnedBlocks(OwnedBlockVisitor& visitor) const;
    virtual Atom getDescendants(const Multiname* name) const;
    // argv[0] is the receiver slot, argv[1..argc] the arguments.
    virtual Atom callProperty(const Multiname* name, int32_t argc, Atom* argv);
    virtual Atom getAtomProperty(Atom name) const;
    virtual void setAtomProperty(Atom name, Atom value);
    virtual bool deleteAtomProperty(Atom name);
    virtual bool hasAtomProperty(Atom name) const;
    virtual bool getAtomPropertyIsEnumerable(Atom name) const;
    virtual void setAtomPropertyIsEnumerable(Atom name, bool enumerable);
    virtual Atom getMultinameProperty(const Multiname* name) const;
    virtual void setMultinameProperty(const Multiname* name, Atom value);
    virtual bool deleteMultinameProperty(const Multiname* name);
    virtual bool hasMultinameProperty(const Multiname* name) const;
    virtual Atom getUintProperty(uint32_t i) const;
    virtual void setUintProperty(uint32_t i, Atom value);
    virtual bool delUintProperty(uint32_t i);
    virtual bool hasUintProperty(uint32_t i) const;
    // ToPrimitive without a hint: valueOf, then toString.
    virtual Atom defaultValue();
    virtual String* toString();
    virtual Atom call(int32_t argc, Atom* argv);
    virtual Atom construct(int32_t argc, Atom* argv);
    virtual Atom nextName(int32_t index);
    virtual Atom nextValue(int32_t index);
    virtual int32_t nextNameIndex(int32_t index);
    virtual Atom applyTypeArgs(int32_t argc, Atom* argv);
    virtual MethodClosure* asMethodClosure() { return nullptr; }
    virtual String* toStringTag() const;
    virtual CodeContext* getFunctionCodeContext() const { return nullptr; }
    virtual ArrayObject* asArrayObject() { return nullptr; }
    virtual uint32_t getLengthProperty();
    virtual void setLengthProperty(uint32_t length);
    virtual ClassClosure* asClassClosure() { return nullptr; }
    virtual void print(TextWriter& writer) const;
    virtual MethodEnv* getCallMethodEnv() const { return nullptr; }
    virtual bool getOwnDynamicProperty(Atom name, Atom* out) const;

    // The value of the first own dynamic property name (in its index form) along the
    // delegate chain from o (o included); found tells whether there was one.
    static Atom findOnChain(const ScriptObject* o, Atom name, bool* found);
    // Whether a run-time name goes to obj's atom operations unconverted: an object name
    // other than a QName, on an object whose traits take any atom as key (dictionaries).
    static bool isDictionaryLookup(Atom name, Atom obj);

    // ---- table and slots
    // The dynamic table, made on first use. Only for dynamic traits.
    AtomHashtable* getTable() const;
    Atom getSlotAtom(uint32_t index) const;
    Atom getSlotAtomCore(uint32_t index, AvmCore* core) const;
    ScriptObject* getSlotObject(uint32_t index) const;
    // Converts value to the slot's declared type and stores it (TypeError 1034).
    void coerceAndSetSlot(uint32_t index, Atom value);
    // The same at a place the bindings of the object's type gave: the slot's byte
    // offset in the object, its storage kind and declared type.
    Atom getSlotAtomAt(uint32_t offset, int32_t kind, AvmCore* core) const;
    void coerceAndSetSlotAt(uint32_t offset, int32_t kind, Traits* type, Atom value);

    // ---- what the vtable gives
    VTable* vtable() const { return m_vtable; }
    // Where compiled code finds the vtable pointer.
    static size_t vtableOffset();
    Traits* traits() const { return m_vtable->traits; }
    Toplevel* toplevel() const;
    AvmCore* core() const;
    GC* gc() const { return GC::getGC(this); }
    ScriptObject* getDelegate() const { return m_delegate; }
    void setDelegate(ScriptObject* delegate);
    // Dynamic traits that were laid out with a table.
    bool isDynamic() const;

    // ---- own properties of plain objects, for the property caches
    // Whether the object is plain: of this class itself, so that no operation is
    // overridden (no proxy, array, dictionary, XML or native class), dynamic, with its
    // table inside the object. Every object of its vtable is then plain.
    bool isPlainDynamic() const;
    // For a plain object whose type puts its table at tableOffset (the traits'
    // hashTableOffset, which a cache keeps with its guard): the address of the value of
    // its own property key (an interned name in its index form), or null when it has
    // none. Defined in PlainObjectAccess.h.
    inline Atom* plainOwnValue(uint32_t tableOffset, Atom key) const;
    // The same, trying first the pair *index where an object alike held key, in a table
    // whose capacity code was *code (-1 for none yet), and keeping in both where key is
    // found.
    inline Atom* plainOwnValue(uint32_t tableOffset, Atom key, int32_t* index, int32_t* code) const;
    // The value itself, 0 for none: a read takes it without the address.
    inline Atom plainOwnAtom(uint32_t tableOffset, Atom key, int32_t* index, int32_t* code) const;
    // The search of plainOwnValue when the kept index does not hold the key.
    Atom* plainOwnValueSearched(uint32_t tableOffset, Atom key, int32_t* index, int32_t* code) const;
    // Stores value at where, an address plainOwnValue gave, with the table's barrier.
    inline void setPlainOwnValue(uint32_t tableOffset, Atom* where, Atom value);
    // The key under which a plain object's table holds the property a fixed name reads
    // and writes: false for a name that is no simple public one, or names an index.
    static bool plainKeyOf(const Multiname* name, Atom* key);

protected:
    // Start of the slot area, as the traits lay it out.
    uint8_t* slotBase() const { return reinterpret_cast<uint8_t*>(const_cast<ScriptObject*>(this)); }
    // The dynamic table when it was made already; null otherwise (reads never make it).
    AtomHashtable* existingTable() const;
    // A name whose text alone names a dynamic property: public, no attribute, not run-time.
    static bool isSimplePublic(const Multiname* m);
    // For an object whose size the collector's observer asked for before it was complete:
    // the blocks it owns and the change of its size, told to the observer once it is.
    void reportSizeAfterConstruction() const;

private:
    // Where slot index lives, its kind and declared type; false for an index the full
    // bindings do not have.
    bool slotEntry(uint32_t index, uint8_t** where, int32_t* kind, Traits** type) const;
    // Calls the public method methodName of this object without arguments.
    Atom callPublicMethod(const char* methodName);
    // The first of the two methods' results that is not an object (TypeError 1050).
    Atom toPrimitive(const char* first, const char* second);

    VTable* m_vtable;
    ScriptObject* m_delegate;  // counted
};

// The object an object atom points at; the caller has checked that it is one.
inline ScriptObject* objectOf(Atom a) { return static_cast<ScriptObject*>(atomPtr(a)); }

}  // namespace corvex
