/*
 * Serves an array's property operations, length changes and enumeration from a dense list and,
 * once that grows too holey, from the dynamic-property table. Index names are tried against the
 * list first; what it does not answer goes to the ScriptObject base. The list covers the indices
 * from denseStart on, an entry of 0 is a hole, denseUsed counts the other entries, and length may
 * reach past the list's end. storeElement, setLength and deleteDenseElement keep these fields in
 * step and call convertToSparse when the holes pass the density limit.
 */
#include "vm/builtins/ArrayObject.h"

#include <algorithm>
#include <new>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/AtomHashtable.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/Sampler.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// An integer name beyond the integer keys: its key is its decimal text, which the base
// object's index operations find.
bool isHighIntIndex(Atom name, uint32_t* index) {
    if (!atomIsIntptr(name)) return false;
    const int64_t v = atomGetIntptr(name);
    // Index 0x0FFFFFFF still has an integer key and fails here; 0x10000000 is the first to pass
    // and 0xFFFFFFFF the last.
    if (v <= int64_t(ArrayObject::kMaxIntKey) || v > int64_t(0xFFFFFFFF)) return false;
    *index = uint32_t(v);
    return true;
}

// Compares pointers, not text: a string object other than the core's own constant is not
// recognised, even if it spells the same word.
bool isLengthName(const AvmCore* core, Atom name) {
    return atomKind(name) == kStringType && reinterpret_cast<String*>(atomPtr(name)) == core->constantString(AvmCore::kLengthString);
}

}  // namespace

// ---- construction

ArrayObject::ArrayObject(VTable* vtable, ScriptObject* prototype, uint32_t capacity, bool simple)
    : ScriptObject(vtable, prototype),
      constructed(false),
      sizeQueryPending(false),
      denseList(GC::getGC(this), capacity),
      denseStart(isDynamic() ? 0 : kSealedStorage),
      denseUsed(0),
      length(0),
      simpleLength(0),
      isSimple(simple) {
    completeConstruction(true);
}

// Counts every value as used, so denseUsed is right only if no value is 0, the mark of a hole.
ArrayObject::ArrayObject(VTable* vtable, ScriptObject* prototype, const Atom* values, uint32_t count, bool simple)
    : ScriptObject(vtable, prototype),
      constructed(false),
      sizeQueryPending(false),
      denseList(GC::getGC(this), count, values),
      denseStart(isDynamic() ? 0 : kSealedStorage),
      denseUsed(count),
      length(count),
      simpleLength(simple ? count : 0),
      isSimple(simple) {
    completeConstruction(false);
}

ArrayObject::~ArrayObject() {
    denseList.destroy();
    denseStart = 0;
    length = 0;
}

// The guard keeps the unsigned subtraction from wrapping: a totalSize of 120 with a sizeofInstance
// of 96 asks for 24 extra bytes, while a totalSize not above the record asks for none.
void* ArrayObject::allocateInstance(VTable* vtable, size_t recordSize) {
    const Traits* t = vtable->traits;
    const size_t extra = t->totalSize > t->sizeofInstance ? t->totalSize - t->sizeofInstance : 0;
    return GC::getGC(vtable)->allocExtra(recordSize, extra, kAllocFlags);
}

ArrayObject* ArrayObject::create(VTable* vtable, ScriptObject* prototype, uint32_t capacity, bool simple) {
    return ::new (allocateInstance(vtable, sizeof(ArrayObject))) ArrayObject(vtable, prototype, capacity, simple);
}

ArrayObject* ArrayObject::createFromAtoms(VTable* vtable, ScriptObject* prototype, const Atom* values, uint32_t count,
                                          bool simple) {
    return ::new (allocateInstance(vtable, sizeof(ArrayObject)))
        ArrayObject(vtable, prototype, values, count, simple);
}

void ArrayObject::completeConstruction(bool inArrayFrame) {
    AvmCore* c = core();
    // The profiler attributes what happens here to "Array"; without one the entry stays
    // unlinked and costs nothing.
    CallStackEntry frame(c, inArrayFrame && c->sampler ? c->sampler->lookupPseudoFrameName("Array") : nullptr);
    // Set before the report, because bytesUsed and visitOwnedBlocks answer with real data only
    // once this mark is up.
    constructed = true;
    if (sizeQueryPending) reportSizeAfterConstruction();
}

// The layout is fixed by this compiler; compiled code reads these two fields directly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t ArrayObject::offsetOfSimpleLength() { return offsetof(ArrayObject, simpleLength); }
size_t ArrayObject::offsetOfDenseList() { return offsetof(ArrayObject, denseList); }
#pragma GCC diagnostic pop

// ---- memory accounting and tracing

bool ArrayObject::gcTrace(GC* gc, size_t cursor) {
    ScriptObject::gcTrace(gc, cursor);
    // The destructor may already have released the list, and its storage must not be traced after
    // that.
    if (!denseList.isDestroyed()) denseList.gcTrace(gc);
    return false;
}

size_t ArrayObject::bytesUsed() const {
    // The base constructor runs before denseList exists, so a size asked for then cannot look at
    // the list. The request is noted, and completeConstruction answers it.
    if (!constructed) {
        sizeQueryPending = true;
        return 0;
    }
    return ScriptObject::bytesUsed() + gcSizeOf(denseList.storage());
}

const ScriptObject* ArrayObject::visitOwnedBlocks(OwnedBlockVisitor& visitor) const {
    if (!constructed) {
        sizeQueryPending = true;
        return this;
    }
    visitor.block(this, denseList.storage());
    return ScriptObject::visitOwnedBlocks(visitor);
}

// ---- names

bool ArrayObject::isIndexName(Atom name, uint32_t* index) {
    switch (atomKind(name)) {
        case kIntptrType: {
            const int64_t v = atomGetIntptr(name);
            if (v < 0 || v > int64_t(0xFFFFFFFF)) return false;
            *index = uint32_t(v);
            return true;
        }
        case kStringType:
            // The pointer is used only after the null test, since a null string also carries the
            // string kind.
            return !isNull(name) && static_cast<String*>(atomPtr(name))->parseIndex(*index);
        default:
            return false;
    }
}

Atom ArrayObject::indexKey(uint32_t i) const {
    return i <= kMaxIntKey ? core()->uintToAtom(i) : core()->internUint32(i)->toAtom();
}

void ArrayObject::throwCannotCreate(uint32_t i) const {
    toplevel()->throwReferenceErrorName(ErrorId::kCannotCreateProperty, core()->internUint32(i), traits());
}

bool ArrayObject::isExactlyArray() const { return traits() == core()->builtinTraits(BUILTIN_array); }

// ---- the list

void ArrayObject::setEntry(uint32_t p, Atom v) {
    TracedListData* d = denseList.storage();
    // Entries are traced references, so a plain assignment would bypass the collector's
    // bookkeeping. The caller guarantees that p lies inside the list.
    AvmCore::atomWriteBarrier(GC::getGC(d), d, &d->entries()[p], v);
}

void ArrayObject::appendHoles(uint32_t count) {
    if (count) denseList.insert(denseList.length(), 0, count);
}

// Scans the whole list. It serves the operations that drop or copy a stretch whose number of holes
// is not known.
uint32_t ArrayObject::countUsed() const {
    const uint32_t n = denseList.length();
    uint32_t used = 0;
    for (uint32_t p = 0; p < n; p++) used += denseList.get(p) != 0;
    return used;
}

bool ArrayObject::getDenseValue(Atom name, Atom* out) const {
    uint32_t i;
    if (isIndexName(name, &i)) {
        // Both an index outside the list and a hole give false with out untouched, so that the
        // caller goes on to the base lookup.
        if (!inDenseList(i)) return false;
        const Atom v = entryAt(i - uint32_t(denseStart));
        if (!v) return false;
        *out = v;
        return true;
    }
    // Holds for the dense and the sparse form; sealed storage leaves the name length to the base.
    if (denseStart >= kSparse && isLengthName(core(), name)) {
        *out = core()->uintToAtom(length);
        return true;
    }
    return false;
}

// Tries the cheapest case first: overwrite inside the list, append at its end, start a new run,
// widen the run upwards or downwards, and last the table. Each path that extends the array also
// updates length, denseUsed and the simple mark.
void ArrayObject::storeElement(uint32_t i, Atom v) {
    const uint32_t listLength = denseList.length();
    if (inDenseList(i)) {
        const uint32_t p = i - uint32_t(denseStart);
        // If denseUsed equals the list's length there are no holes, and the entry need not be
        // read. Otherwise filling a hole raises the count, while overwriting a value does not.
        if (denseUsed < listLength && !entryAt(p)) denseUsed++;
        setEntry(p, v);
        return;
    }
    // denseStart is a signed 32-bit number, so a run cannot begin at or above 0x80000000; such
    // indices go to the table.
    if (i < 0x80000000u && denseStart >= 0) {
        if (i >= length) length = i + 1;
        const uint32_t start = uint32_t(denseStart);
        if (i == start + listLength) {
            if (isSimple) simpleLength = listLength + 1;
            denseUsed++;
            denseList.add(v);
            return;
        }
        // An empty list can begin anywhere without holes: storing at 100 sets denseStart to 100
        // and length to 101 with a single entry. Only a run that begins at 0 can stay simple.
        if (listLength == 0) {
            denseStart = int32_t(i);
            if (i != 0) clearSimple();
            else if (isSimple) simpleLength = 1;
            denseUsed++;
            denseList.add(v);
            return;
        }
        clearSimple();
        if (i > start + listLength) {
            const uint32_t newLength = i - start + 1;
            // With ten used entries from index 0, a store at 47 needs a list of 48, which is
            // exactly 4 * 11 + 4, and appends 37 holes. A store at 48 would need 49 and goes to
            // the table.
            if (densityAllows(newLength, denseUsed + 1)) {
                denseUsed++;
                appendHoles(newLength - listLength - 1);
                denseList.add(v);
                return;
            }
        } else {
            const uint32_t newLength = (start - i) + listLength;
            if (densityAllows(newLength, denseUsed + 1)) {
                // Room for newLength entries makes the free part at least start - i, so the shift
                // below always brings index i inside the list.
                denseList.ensureCapacity(newLength);
                // Reach as far down as the free room allows, so that stores running
                // downwards do not move the list each time.
                const uint32_t free = denseList.capacity() - listLength;
                // For a run of one entry at 100 and a capacity of 8, a store at 99 shifts by 7.
                // denseStart becomes 93, and index 99 lands at position 6.
                const uint32_t shift = std::min(start, free);
                denseList.insert(0, 0, shift);
                denseStart -= int32_t(shift);
                denseUsed++;
                setEntry(i - uint32_t(denseStart), v);
                return;
            }
        }
    } else {
        if (denseStart == kSealedStorage) throwCannotCreate(i);
        // 0xFFFFFFFF is an ordinary property rather than an element: i + 1 would wrap to 0, so
        // length is left alone.
        if (i != 0xFFFFFFFFu && i >= length) length = i + 1;
        if (denseStart >= 0) clearSimple();
    }
    if (denseStart >= 0) {
        // Storage of a non-dynamic class has no table to go sparse into.
        if (!isDynamic()) throwCannotCreate(i);
        // The existing entries move before the new one is added, so that elements are never split
        // between list and table.
        convertToSparse();
    }
    getTable()->add(indexKey(i), v, toplevel());
}

// Copies the used entries under their index keys and drops the holes, which then are simply absent
// from the table. length does not change.
void ArrayObject::convertToSparse() {
    const uint32_t n = denseList.length();
    const uint32_t start = uint32_t(denseStart);
    if (n) {
        AtomHashtable* table = getTable();
        Toplevel* t = toplevel();
        for (uint32_t p = 0; p < n; p++) {
            const Atom v = entryAt(p);
            if (v) table->add(indexKey(start + p), v, t);
        }
    }
    // Only after the copy may the list go: entryAt reads from it, and the keys above are computed
    // from the old denseStart.
    denseList.clear();
    denseStart = kSparse;
    denseUsed = 0;
}

// The caller has checked that i is inside the list, since the subtraction is not tested here.
// Deleting a hole succeeds as well.
bool ArrayObject::deleteDenseElement(uint32_t i) {
    const uint32_t p = i - uint32_t(denseStart);
    if (entryAt(p)) {
        setEntry(p, 0);
        denseUsed--;
        clearSimple();
        // With the last value gone the run is dropped, and a later store may begin a new one
        // anywhere. length stays, as a delete never shortens an array.
        if (denseUsed == 0) {
            denseList.setLength(0);
            denseStart = 0;
        }
    }
    const uint32_t n = denseList.length();
    // The limit of densityAllows, applied to shrinking use: a list of 100 entries stays while 24
    // are used (4 * 24 + 4 = 100) and goes to the table at 23.
    if (n > 32 && (int32_t(n) < 0 || uint64_t(n) > 4 * uint64_t(denseUsed) + 4) && isDynamic()) convertToSparse();
    return true;
}

void ArrayObject::removeSparseIndicesFrom(uint32_t n) {
    AtomHashtable* table = existingTable();
    if (!table) return;
    Atom* atoms = table->atoms();
    // A table with DontEnum support keeps that flag in the lowest bit of the key, which must be
    // cleared before the key is compared or decoded.
    const Atom mask = table->hasDontEnumSupport() ? ~Atom(1) : ~Atom(0);
    const uint32_t cap = table->capacity();
    // Removing leaves a deleted mark in place, so the walk over the slots stays valid.
    for (uint32_t s = 0; s < cap; s += 2) {
        const Atom key = atoms[s] & mask;
        if (key == AtomHashtable::kEmpty || key == AtomHashtable::kDeleted) continue;
        uint32_t index;
        if (isIndexName(key, &index) && index >= n) table->remove(key);
    }
}

void ArrayObject::setLength(uint32_t newLength) {
    // Sealed storage ignores the request without an error.
    if (denseStart < kSparse) return;
    const uint32_t oldLength = getLength();
    length = newLength;
    if (denseStart == kSparse) {
        removeSparseIndicesFrom(newLength);
        return;
    }
    const uint32_t listLength = denseList.length();
    // Nothing is stored, so only the number changes: growing an empty array to 1000 allocates no
    // entries and does not make it sparse.
    if (listLength == 0 && oldLength == 0) {
        // Growth clears the simple mark here too: a simple array's list covers its length.
        if (newLength) clearSimple();
        return;
    }
    const uint32_t start = uint32_t(denseStart);
    if (newLength < oldLength) {
        // The new end lies at or before the first entry, so the whole run goes and denseStart
        // returns to 0.
        if (newLength <= start) {
            denseList.setLength(0);
            simpleLength = 0;
            denseStart = 0;
            denseUsed = 0;
        } else {
            // With a run at 5 to 14 and a new length of 8, three entries remain. The cut part may
            // contain holes, hence the recount.
            if (newLength - start < listLength) {
                denseList.setLength(newLength - start);
                denseUsed = countUsed();
            }
            if (isSimple) simpleLength = newLength;
        }
    } else if (newLength > oldLength) {
        clearSimple();
        // The list length that would cover the array up to its new end. Ten used entries from
        // index 0 allow 44: growing to 40 appends 30 holes, growing to 1000 goes to the table.
        const uint32_t target = newLength - start;
        if (target > 32 && (int32_t(target) < 0 || uint64_t(target) > 4 * uint64_t(denseUsed) + 4)) {
            // The run may end before the length; storage without a table stays as it is.
            if (isDynamic()) convertToSparse();
            return;
        }
        if (target > listLength) appendHoles(target - listLength);
    }
}

// ---- property operations

Atom ArrayObject::getAtomProperty(Atom name) const {
    Atom v;
    if (getDenseValue(name, &v)) return v;
    uint32_t i;
    // Reached only when the list had no value. The base would look for an integer key, but these
    // elements are stored under decimal text, which its index operation finds.
    if (isHighIntIndex(name, &i)) return ScriptObject::getUintProperty(i);
    return ScriptObject::getAtomProperty(name);
}

void ArrayObject::setAtomProperty(Atom name, Atom value) {
    if (denseStart >= kSparse) {
        uint32_t i;
        if (isIndexName(name, &i)) {
            storeElement(i, value);
            return;
        }
        if (isLengthName(core(), name)) {
            setLength(uint32_t(AvmCore::integer(value)));
            return;
        }
    }
    // Other names end here, as does every name when the storage is sealed.
    ScriptObject::setAtomProperty(name, value);
}

bool ArrayObject::deleteAtomProperty(Atom name) {
    uint32_t i;
    // The list is asked before the high-index test, because a dense run may itself cover indices
    // beyond the integer keys.
    if (isIndexName(name, &i) && inDenseList(i)) return deleteDenseElement(i);
    if (isHighIntIndex(name, &i)) return ScriptObject::delUintProperty(i);
    return ScriptObject::deleteAtomProperty(name);
}

bool ArrayObject::hasAtomProperty(Atom name) const {
    uint32_t i;
    // A hole answers false at once, while the getters pass a hole on to the base.
    if (isIndexName(name, &i) && inDenseList(i)) return entryAt(i - uint32_t(denseStart)) != 0;
    if (isHighIntIndex(name, &i)) return ScriptObject::hasUintProperty(i);
    return ScriptObject::hasAtomProperty(name);
}

bool ArrayObject::getAtomPropertyIsEnumerable(Atom name) const {
    uint32_t i;
    // Elements carry no enumerable flag of their own, so an index is enumerable exactly when it
    // exists.
    if (isIndexName(name, &i)) return hasUintProperty(i);
    return ScriptObject::getAtomPropertyIsEnumerable(name);
}

Atom ArrayObject::getUintProperty(uint32_t i) const {
    if (inDenseList(i)) {
        const Atom v = entryAt(i - uint32_t(denseStart));
        if (v) return v;
    }
    return ScriptObject::getUintProperty(i);
}

void ArrayObject::setUintProperty(uint32_t i, Atom value) { storeElement(i, value); }

bool ArrayObject::delUintProperty(uint32_t i) {
    if (inDenseList(i)) return deleteDenseElement(i);
    return ScriptObject::delUintProperty(i);
}

bool ArrayObject::hasUintProperty(uint32_t i) const {
    if (inDenseList(i)) return entryAt(i - uint32_t(denseStart)) != 0;
    return ScriptObject::hasUintProperty(i);
}

bool ArrayObject::getOwnDynamicProperty(Atom name, Atom* out) const {
    if (getDenseValue(name, out)) return true;
    return ScriptObject::getOwnDynamicProperty(name, out);
}

uint32_t ArrayObject::getLengthProperty() {
    // Only the exact Array type reads its field directly; a subclass goes through the base's
    // property operation.
    return isExactlyArray() ? getLength() : ScriptObject::getLengthProperty();
}

void ArrayObject::setLengthProperty(uint32_t newLength) {
    if (isExactlyArray()) setLength(newLength);
    else ScriptObject::setLengthProperty(newLength);
}

void ArrayObject::print(TextWriter& writer) const {
    writer.write("[]@").writeHex(reinterpret_cast<uintptr_t>(this));
}

// ---- enumeration: the list's positions first, then the table's, offset by the
// list's length

int32_t ArrayObject::nextNameIndex(int32_t index) {
    // Indices handed out are one above the position, as 0 means the end. For a list with a value,
    // a hole and a value, the calls yield 1, then 3, and from there the table's indices plus 3.
    const uint32_t n = denseList.length();
    uint32_t p = index > 0 ? uint32_t(index) : 0;
    for (; p < n; p++)
        if (entryAt(p)) return int32_t(p + 1);
    // The loop leaves p at or above n, so the base receives its own index; 0 makes it start from
    // the beginning.
    const int32_t t = ScriptObject::nextNameIndex(int32_t(p - n));
    return t ? t + int32_t(n) : 0;
}

Atom ArrayObject::nextName(int32_t index) {
    const uint32_t n = denseList.length();
    // Turns the one-based position back into an array index: with denseStart 5, index 1 names
    // element 5.
    if (index > 0 && uint32_t(index) <= n) return core()->uintToAtom(uint32_t(denseStart) + uint32_t(index) - 1);
    return ScriptObject::nextName(index - int32_t(n));
}

Atom ArrayObject::nextValue(int32_t index) {
    const uint32_t n = denseList.length();
    if (index > 0 && uint32_t(index) <= n) {
        const Atom v = entryAt(uint32_t(index) - 1);
        // The entry may have become a hole since nextNameIndex returned it, and a raw 0 must not
        // escape as a value.
        return v ? v : undefinedAtom;
    }
    return ScriptObject::nextValue(index - int32_t(n));
}

// ---- entry points of compiled code

Atom ArrayObject_getIntProperty(ArrayObject* a, int32_t index) {
    if (index >= 0) return a->getUintProperty(uint32_t(index));
    // A negative number is not an element index; it names an ordinary property by its decimal
    // text, such as "-1".
    return a->getAtomProperty(a->core()->internInt(index)->toAtom());
}

Atom ArrayObject_getUintProperty(ArrayObject* a, uint32_t index) { return a->getUintProperty(index); }

namespace {

// Whether d is exactly a uint32 value (negative zero counts as 0).
bool exactUint32(double d, uint32_t* out) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused before
    // the cast.
    if (!(d >= 0 && d < 4294967296.0)) return false;
    const uint32_t u = uint32_t(d);
    // A fraction is lost in the cast and shows here: 3.0 gives 3, while 3.5 is refused and becomes
    // a property name.
    if (double(u) != d) return false;
    *out = u;
    return true;
}

}  // namespace

Atom ArrayObject_getDoubleProperty(ArrayObject* a, double index) {
    uint32_t u;
    if (exactUint32(index, &u)) return a->getUintProperty(u);
    return a->getAtomProperty(a->core()->internDouble(index)->toAtom());
}

void ArrayObject_setIntProperty(ArrayObject* a, int32_t index, Atom value) {
    // The value follows the same split as the read, so a negative index is found again under the
    // same text name.
    if (index >= 0) a->setUintProperty(uint32_t(index), value);
    else a->setAtomProperty(a->core()->internInt(index)->toAtom(), value);
}

void ArrayObject_setUintProperty(ArrayObject* a, uint32_t index, Atom value) { a->storeElement(index, value); }

void ArrayObject_setDoubleProperty(ArrayObject* a, double index, Atom value) {
    uint32_t u;
    if (exactUint32(index, &u)) a->setUintProperty(u, value);
    else a->setAtomProperty(a->core()->internDouble(index)->toAtom(), value);
}

}  // namespace corvex
