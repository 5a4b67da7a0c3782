// The instances of the typed vector classes: dense lists without holes of 32-bit
// integers, doubles or atoms of one element type. Index names reach the list under the
// vector index rules; every other name behaves as on a sealed object. Reads and writes
// check the index against the length (and the fixed mark for growth) before anything
// changes.
#pragma once

#include <cstdint>

#include "vm/core/ListImpl.h"
#include "vm/core/ScriptObject.h"

namespace corvex {

class ArrayObject;
class TypedVectorClass;

// The values a method inserts: an argument array of the native call, or the elements
// of an object (the prototype functions' argument arrays). Script errors unwind past
// native frames without destructors, so methods read their items through this view
// instead of copying them into owned memory.
struct VectorItems {
    VectorItems(const Atom* a, int32_t n) : atoms(a), object(nullptr), count(n > 0 ? uint32_t(n) : 0) {}
    VectorItems(ScriptObject* o, uint32_t n) : atoms(nullptr), object(o), count(n) {}
    Atom at(uint32_t k) const;
    const Atom* atoms;
    ScriptObject* object;
    uint32_t count;
};

class TypedVectorObject : public ScriptObject {
public:
    // How a property name reads as an index.
    enum NameClass : int32_t { kIndexName, kNumericName, kOtherName };

    TypedVectorObject(VTable* vtable, ScriptObject* prototype);
    ~TypedVectorObject() override;

    // ---- virtual operations of the base
    bool gcTrace(GC* gc, size_t cursor) override;
    Atom getAtomProperty(Atom name) const override;
    void setAtomProperty(Atom name, Atom value) override;
    bool hasAtomProperty(Atom name) const override;
    // A public name written or looked for by its text keeps to the vector's name rules, as
    // a read does, though vectors are no dynamic objects.
    void setMultinameProperty(const Multiname* name, Atom value) override;
    bool hasMultinameProperty(const Multiname* name) const override;
    bool hasUintProperty(uint32_t i) const override { return i < getLength(); }
    Atom nextName(int32_t index) override;
    Atom nextValue(int32_t index) override;
    int32_t nextNameIndex(int32_t index) override;
    uint32_t getLengthProperty() override { return getLength(); }
    void setLengthProperty(uint32_t length) override { setLength(length); }

    // ---- operations added by vectors
    virtual uint32_t getLength() const = 0;
    // The length setter: RangeError 1126 on a fixed vector.
    virtual void setLength(uint32_t n);
    // Sets the list's length regardless of the fixed mark (growth zero-filled).
    virtual void setListLength(uint32_t n) = 0;

    // ---- the element list, by kind
    // The element at i as an atom; i must be below the length.
    virtual Atom elementAtom(uint32_t i) const = 0;
    // value converted to the element type, then stored at i (i <= length).
    virtual void storeConverted(uint32_t i, Atom value) = 0;
    virtual void reverseList() = 0;
    // deleteCount entries at insertPoint replaced by insertCount entries of source's list
    // from offset, unconverted; source is a vector of this kind.
    virtual void spliceFromSameKind(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount,
                                    TypedVectorObject* source, uint32_t offset) = 0;
    // deleteCount entries at insertPoint replaced by count zero entries.
    virtual void spliceZeros(uint32_t insertPoint, uint32_t count, uint32_t deleteCount) = 0;
    // Removes and answers entry i (i < length).
    virtual Atom removeEntry(uint32_t i) = 0;
    // Whether source's list holds the same kind of entries with this element type.
    virtual bool isSameKind(const TypedVectorObject* source) const = 0;
    // The atom for a vector without entries (pop and shift of an empty vector).
    virtual Atom emptyResult() const = 0;
    // value converted to the element type, as an atom.
    virtual Atom convertedAtom(Atom value) const = 0;

    // ---- common state
    TypedVectorClass* vectorClass() const { return m_vectorClass; }
    bool isFixed() const { return m_fixed; }
    void setFixed(bool fixed) { m_fixed = fixed; }
    // The last step of creation: the class, length zero entries, then the fixed mark.
    void completeConstruction(TypedVectorClass* cls, uint32_t length, bool fixed);

    // ---- index rules
    // Sorts a property name; index receives the index of an index name.
    static NameClass classifyName(Atom name, uint32_t* index);
    // Read check; RangeError 1125 with the index (printed signed when asInt) and length.
    void checkReadIndex(uint32_t i, bool asInt = false) const;
    // Write check: below the length, or equal to it when not fixed.
    void checkWriteIndex(uint32_t i, bool asInt = false) const;
    // A double index as it reads or writes; the failure paths raise the errors of
    // double indices.
    uint32_t checkedDoubleIndex(double d, bool write) const;
    // Growth to n entries: MemoryError 1000 beyond what a list can hold.
    void checkGrowth(uint64_t n) const;
    // RangeError 1126 on a fixed vector.
    void checkNotFixed() const;
    // Whether vector index names are strict for the running code.
    bool strictIndices() const;

    // ---- natives common to every kind (VectorMethods.cpp)
    uint32_t push(const VectorItems& items);
    uint32_t unshift(const VectorItems& items);
    Atom popAtom();
    Atom shiftAtom();
    void _spliceHelper(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, Atom source,
                       uint32_t offset);
    TypedVectorObject* _filter(Atom callback, Atom thisObject);
    TypedVectorObject* _map(Atom callback, Atom thisObject);
    TypedVectorObject* newThisType();
    // The script-level methods written natively.
    String* join(String* sep);
    String* toLocaleStringOf();
    TypedVectorObject* concat(const VectorItems& items);
    TypedVectorObject* slice(double start, double end);
    TypedVectorObject* splice(double start, double deleteCount, const VectorItems& items);
    double indexOf(Atom searchElement, double fromIndex);
    double lastIndexOf(Atom searchElement, double fromIndex);
    // a negative value counts from len, clamped to 0; above len gives len; NaN gives 0.
    static uint32_t clamp(double value, uint32_t len);

protected:
    [[noreturn]] void throwIndexError(String* index, uint32_t bound) const;
    // Whether the size was asked before construction finished; answers 0 then.
    bool sizeBeforeConstruction() const;

    TypedVectorClass* m_vectorClass = nullptr;  // counted
    bool m_fixed = false;
    bool m_constructed = false;
    mutable bool m_sizeQueryPending = false;
};

// One instance type per element kind: Kind gives the stored value, its list and the
// element conversion.
template <class Kind>
class VectorObjectOf : public TypedVectorObject {
public:
    using Value = typename Kind::Value;
    using List = typename Kind::List;

    VectorObjectOf(VTable* vtable, ScriptObject* prototype);
    ~VectorObjectOf() override;

    bool gcTrace(GC* gc, size_t cursor) override;
    size_t bytesUsed() const override;
    const ScriptObject* visitOwnedBlocks(OwnedBlockVisitor& visitor) const override;
    Atom getUintProperty(uint32_t i) const override;
    void setUintProperty(uint32_t i, Atom value) override;

    uint32_t getLength() const override { return m_list.length(); }
    void setListLength(uint32_t n) override;
    Atom elementAtom(uint32_t i) const override { return box(m_list.get(i)); }
    void storeConverted(uint32_t i, Atom value) override;
    void reverseList() override { m_list.reverse(); }
    void spliceFromSameKind(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount,
                            TypedVectorObject* source, uint32_t offset) override;
    void spliceZeros(uint32_t insertPoint, uint32_t count, uint32_t deleteCount) override;
    Atom removeEntry(uint32_t i) override { return box(entryRemoved(i)); }
    bool isSameKind(const TypedVectorObject* source) const override;
    Atom emptyResult() const override;
    Atom convertedAtom(Atom value) const override { return box(convert(value)); }

    // The value in the element type, and back.
    Value convert(Atom value) const;
    Atom box(Value v) const;
    Value entry(uint32_t i) const { return Value(m_list.get(i)); }
    // Stores an already converted value at i (i <= length, checked by the caller).
    void storeValue(uint32_t i, Value v);
    // Inline reads and writes within the length, for fast paths that convert and box
    // themselves: false past the end, where getUintProperty and setUintProperty throw or
    // grow the vector. Not for vectors of atoms, whose stores take write barriers.
    // Member templates, so that the class's explicit instantiations leave them out.
    template <class V = Value>
    [[gnu::always_inline]] bool entryWithin(uint32_t i, V* v) const {
        return m_list.getWithin(i, v);
    }
    template <class V = Value>
    [[gnu::always_inline]] bool storeWithin(uint32_t i, V v) {
        return m_list.setWithin(i, v);
    }

    // Where compiled code finds the element list in an instance.
    static size_t offsetOfList();

    // ---- typed natives
    Value pop();
    Value shift();
    void insertAt(int32_t index, Value element);
    Value removeAt(int32_t index);

private:
    // Removes entry i; a zero atom entry answers null.
    Value entryRemoved(uint32_t i);

    List m_list;
};

struct IntVectorKind {
    using Value = int32_t;
    using List = DataList<int32_t>;
};
struct UIntVectorKind {
    using Value = uint32_t;
    using List = DataList<uint32_t>;
};
struct DoubleVectorKind {
    using Value = double;
    using List = DataList<double>;
};
struct ObjectVectorKind {
    using Value = Atom;
    using List = AtomList;
};

// The conversions of each kind (VectorObject.cpp).
template <>
int32_t VectorObjectOf<IntVectorKind>::convert(Atom value) const;
template <>
uint32_t VectorObjectOf<UIntVectorKind>::convert(Atom value) const;
template <>
double VectorObjectOf<DoubleVectorKind>::convert(Atom value) const;
template <>
Atom VectorObjectOf<ObjectVectorKind>::convert(Atom value) const;
template <>
Atom VectorObjectOf<IntVectorKind>::box(int32_t v) const;
template <>
Atom VectorObjectOf<UIntVectorKind>::box(uint32_t v) const;
template <>
Atom VectorObjectOf<DoubleVectorKind>::box(double v) const;
template <>
Atom VectorObjectOf<ObjectVectorKind>::box(Atom v) const;

extern template class VectorObjectOf<IntVectorKind>;
extern template class VectorObjectOf<UIntVectorKind>;
extern template class VectorObjectOf<DoubleVectorKind>;
extern template class VectorObjectOf<ObjectVectorKind>;

class IntVectorObject final : public VectorObjectOf<IntVectorKind> {
public:
    using VectorObjectOf::VectorObjectOf;
};
class UIntVectorObject final : public VectorObjectOf<UIntVectorKind> {
public:
    using VectorObjectOf::VectorObjectOf;
};
class DoubleVectorObject final : public VectorObjectOf<DoubleVectorKind> {
public:
    using VectorObjectOf::VectorObjectOf;
};
class ObjectVectorObject final : public VectorObjectOf<ObjectVectorKind> {
public:
    using VectorObjectOf::VectorObjectOf;
};

}  // namespace corvex
