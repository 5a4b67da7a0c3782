// The instance type of Array and of every class that extends it. Elements live in a
// dense list of atoms covering one run of indices while the array is compact enough,
// and in the dynamic-property table (the sparse form) once it has become too holey;
// the switch is one way. Index names of the property operations go to the element
// storage; everything else behaves as on a plain object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/core/ListImpl.h"
#include "vm/core/ScriptObject.h"

namespace corvex {

class ArrayObject : public ScriptObject {
public:
    // denseStart values below 0.
    static constexpr int32_t kSparse = -1;
    // An instance of a non-dynamic class whose element storage may not grow.
    static constexpr int32_t kSealedStorage = -2;
    // Highest index keyed by its integer atom in the sparse form; higher ones are keyed
    // by their interned decimal text.
    static constexpr uint32_t kMaxIntKey = 0x0FFFFFFF;

    // An empty array with room for capacity elements.
    ArrayObject(VTable* vtable, ScriptObject* prototype, uint32_t capacity, bool simple);
    // An array holding count values at indices 0 .. count - 1.
    ArrayObject(VTable* vtable, ScriptObject* prototype, const Atom* values, uint32_t count, bool simple);
    ~ArrayObject() override;

    // Allocates an instance for vtable's traits (their slot and table area included).
    static ArrayObject* create(VTable* vtable, ScriptObject* prototype, uint32_t capacity, bool simple);
    static ArrayObject* createFromAtoms(VTable* vtable, ScriptObject* prototype, const Atom* values, uint32_t count,
                                        bool simple);

    // ---- virtual operations of the base
    bool gcTrace(GC* gc, size_t cursor) override;
    size_t bytesUsed() const override;
    const ScriptObject* visitOwnedBlocks(OwnedBlockVisitor& visitor) const override;
    Atom getAtomProperty(Atom name) const override;
    void setAtomProperty(Atom name, Atom value) override;
    bool deleteAtomProperty(Atom name) override;
    bool hasAtomProperty(Atom name) const override;
    bool getAtomPropertyIsEnumerable(Atom name) const override;
    Atom getUintProperty(uint32_t i) const override;
    void setUintProperty(uint32_t i, Atom value) override;
    bool delUintProperty(uint32_t i) override;
    bool hasUintProperty(uint32_t i) const override;
    Atom nextName(int32_t index) override;
    Atom nextValue(int32_t index) override;
    int32_t nextNameIndex(int32_t index) override;
    ArrayObject* asArrayObject() override { return this; }
    uint32_t getLengthProperty() override;
    void setLengthProperty(uint32_t length) override;
    void print(TextWriter& writer) const override;
    bool getOwnDynamicProperty(Atom name, Atom* out) const override;

    // ---- operations added by arrays
    virtual uint32_t getLength() const { return length; }
    virtual void setLength(uint32_t newLength);
    // Moves the dense run as a whole for splice: the deleteCount entries at insertPoint
    // go to a new Array (the result) and are replaced by up to insertCount entries of
    // from, starting at fromOffset. Null when the arrays are not in a shape it serves;
    // nothing has changed then.
    virtual ArrayObject* trySplice(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, ArrayObject* from,
                                   uint32_t fromOffset);

    // ---- script-visible natives
    uint32_t get_length() const { return getLength(); }
    void set_length(uint32_t newLength) { setLength(newLength); }
    uint32_t push(const Atom* values, int32_t argc);
    Atom pop();
    uint32_t unshift(const Atom* values, int32_t argc);
    void insertAt(int32_t index, Atom element);
    Atom removeAt(int32_t index);

    // ---- fast paths of the class methods. False (or null) means nothing was done,
    // except that tryConcat and tryUnshift may have made the array sparse.
    bool tryConcat(ArrayObject* other);
    bool tryReverse();
    bool tryShift(Atom* out);
    bool tryUnshift(ArrayObject* from);

    // ---- element storage
    // Stores v at index i, growing the run, or going sparse when the run would become
    // too holey. ReferenceError 1056 when the storage may not grow.
    void storeElement(uint32_t i, Atom v);
    // The element reads and stores of getUintProperty and storeElement that need no call:
    // a used entry of the list read, or stored over with v that holds no reference where
    // the entry holds no count to release. False, with nothing read or stored, for every
    // other index or value.
    bool loadUsedWithin(uint32_t i, Atom* out) const {
        if (!inDenseList(i)) return false;
        const Atom v = entryAt(i - uint32_t(denseStart));
        *out = v;
        return v != 0;
    }
    bool storeUnreferencedWithin(uint32_t i, Atom v) {
        if (!inDenseList(i)) return false;
        uintptr_t* slot = &denseList.storage()->entries()[i - uint32_t(denseStart)];
        if (*slot == 0 || atomIsCounted(*slot) || !atomHoldsNoReference(v)) return false;
        *slot = v;
        return true;
    }
    void convertToSparse();
    // Deletes an element inside the list.
    bool deleteDenseElement(uint32_t i);
    // The element or length a name reads without a lookup in the table.
    bool getDenseValue(Atom name, Atom* out) const;

    // Whether name is an array index (a non-negative integer atom within 32 bits, or a
    // string of canonical decimal digits below 2^32 - 1), and which.
    static bool isIndexName(Atom name, uint32_t* index);
    // A dense list of listLength entries holding used elements is acceptable.
    static bool densityAllows(uint32_t listLength, uint32_t used) {
        return int32_t(listLength) >= 0 && (listLength <= 32 || uint64_t(listLength) <= 4 * uint64_t(used) + 4);
    }

    // ---- state, for tests and compiled code
    int32_t getDenseStart() const { return denseStart; }
    uint32_t getDenseUsed() const { return denseUsed; }
    uint32_t getSimpleLength() const { return simpleLength; }
    bool isSimpleArray() const { return isSimple; }
    uint32_t denseLength() const { return denseList.length(); }
    // The entry at list position p: 0 for a hole.
    Atom denseEntry(uint32_t p) const { return denseList.get(p); }
    bool isDense() const { return denseStart >= 0; }
    static size_t offsetOfSimpleLength();
    static size_t offsetOfDenseList();

protected:
    // An instance block for vtable's traits: the native record plus the slot and table
    // area the traits lay out after it.
    static void* allocateInstance(VTable* vtable, size_t recordSize);
    // Sets the completion mark; a size asked for before it reaches the observer now.
    void completeConstruction(bool inArrayFrame);
    // Clears the simple mark for good.
    void clearSimple() {
        isSimple = false;
        simpleLength = 0;
    }
    // The table key of index i in the sparse form.
    Atom indexKey(uint32_t i) const;
    // Whether index i falls on a list entry.
    bool inDenseList(uint32_t i) const {
        return denseStart >= 0 && i - uint32_t(denseStart) < denseList.length();
    }
    // Entry p of the list (0 for a hole) and its store with the write barrier.
    Atom entryAt(uint32_t p) const { return denseList.get(p); }
    void setEntry(uint32_t p, Atom v);
    // Appends count holes at the list's end.
    void appendHoles(uint32_t count);
    // The non-hole entries of the whole list.
    uint32_t countUsed() const;
    // Removes every sparse-form index key at or above n.
    void removeSparseIndicesFrom(uint32_t n);
    [[noreturn]] void throwCannotCreate(uint32_t i) const;
    bool isExactlyArray() const;

    friend class SealedArrayObject;

    bool constructed;
    mutable bool sizeQueryPending;
    AtomList denseList;
    int32_t denseStart;
    uint32_t denseUsed;
    uint32_t length;
    uint32_t simpleLength;
    bool isSimple;
};

// An instance of a non-dynamic subclass of Array in content of older versions: its
// elements are reachable through its own methods only; the property operations see
// a sealed object.
class SealedArrayObject : public ArrayObject {
public:
    SealedArrayObject(VTable* vtable, ScriptObject* prototype);
    static SealedArrayObject* create(VTable* vtable, ScriptObject* prototype);

    Atom getAtomProperty(Atom name) const override;
    void setAtomProperty(Atom name, Atom value) override;
    bool deleteAtomProperty(Atom name) override;
    bool hasAtomProperty(Atom name) const override;
    bool getAtomPropertyIsEnumerable(Atom name) const override;
    void setAtomPropertyIsEnumerable(Atom name, bool enumerable) override;
    Atom getUintProperty(uint32_t i) const override;
    void setUintProperty(uint32_t i, Atom value) override;
    bool delUintProperty(uint32_t i) override;
    bool hasUintProperty(uint32_t i) const override;
    void setLength(uint32_t newLength) override;
    ArrayObject* trySplice(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, ArrayObject* from,
                           uint32_t fromOffset) override;
};

// ---- entry points that compiled code calls
Atom ArrayObject_getIntProperty(ArrayObject* a, int32_t index);
Atom ArrayObject_getUintProperty(ArrayObject* a, uint32_t index);
Atom ArrayObject_getDoubleProperty(ArrayObject* a, double index);
void ArrayObject_setIntProperty(ArrayObject* a, int32_t index, Atom value);
void ArrayObject_setUintProperty(ArrayObject* a, uint32_t index, Atom value);
void ArrayObject_setDoubleProperty(ArrayObject* a, double index, Atom value);

}  // namespace corvex
