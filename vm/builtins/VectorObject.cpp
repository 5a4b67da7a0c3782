/*
 * Holds the index rules, the lookup by name and the element storage of typed vectors. The common
 * base keeps the class reference, the fixed flag and the decision which index or name is
 * acceptable; the template on top owns the list and varies by kind in how elements are converted,
 * boxed and stored. A store by index runs through convert, checkWriteIndex and storeValue, and a
 * load through checkReadIndex, entry and box. completeConstruction supplies the class, the length
 * and the fixed flag. List-level helpers such as setListLength do not look at that flag, so the
 * check belongs to their callers.
 */
#include "vm/builtins/VectorObject.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <new>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// A cheap filter before number parsing: ".5", "Infinity" or a leading space do not count as
// numeric, so such names are treated as ordinary ones.
bool startsNumeric(const String* s) {
    if (s->length() == 0) return false;
    const wchar16 c = s->charAt(0);
    return c == '-' || (c >= '0' && c <= '9');
}

}  // namespace

// ---- common part

TypedVectorObject::TypedVectorObject(VTable* vtable, ScriptObject* prototype) : ScriptObject(vtable, prototype) {}

// Gives back the counted reference that completeConstruction stored through the reference-counting
// barrier.
TypedVectorObject::~TypedVectorObject() {
    releaseCounted(m_vectorClass);
    m_vectorClass = nullptr;
}

bool TypedVectorObject::gcTrace(GC* gc, size_t cursor) {
    ScriptObject::gcTrace(gc, cursor);
    gc->markItem(m_vectorClass);
    return false;
}

// The constructed mark is set first, so a size query from here on gets a real answer. A query that
// came earlier was answered with nothing and is made good by the report.
void TypedVectorObject::completeConstruction(TypedVectorClass* cls, uint32_t length, bool fixed) {
    m_constructed = true;
    if (m_sizeQueryPending) reportSizeAfterConstruction();
    GC::writeBarrierRC(&m_vectorClass, cls);
    checkGrowth(length);
    setListLength(length);
    m_fixed = fixed;
}

// Returns true while the vector is unfinished and, although const, records that someone asked.
// bytesUsed and visitOwnedBlocks both begin with it.
bool TypedVectorObject::sizeBeforeConstruction() const {
    if (m_constructed) return false;
    m_sizeQueryPending = true;
    return true;
}

// A fixed vector raises even if n equals its current length.
void TypedVectorObject::setLength(uint32_t n) {
    checkNotFixed();
    checkGrowth(n);
    setListLength(n);
}

void TypedVectorObject::checkNotFixed() const {
    if (m_fixed) toplevel()->throwRangeError(ErrorId::kFixedVectorLength);
}

// Takes 64 bits so that callers can pass a sum of two 32-bit counts without it wrapping to a
// small, acceptable number.
void TypedVectorObject::checkGrowth(uint64_t n) const {
    // A list this long cannot be held: a catchable error instead of ending the process.
    if (n > kListMaxLength) toplevel()->throwMemoryError(ErrorId::kOutOfMemory);
}

bool TypedVectorObject::strictIndices() const {
    return core()->currentBugCompatibility()->isSet(BugCompatibility::kStrictVectorIndex);
}

// ---- names

TypedVectorObject::NameClass TypedVectorObject::classifyName(Atom name, uint32_t* index) {
    // Sorts a name into index, numeric but no index, or other. The integer 5 is an index, -1 is
    // numeric, and an integer above 4294967295 is other. For strings, "1.5" and "-1" are numeric,
    // while "12ab" parses to NaN and is other. *index is meaningful just for kIndexName.
    switch (atomKind(name)) {
        case kIntptrType: {
            const int64_t v = atomGetIntptr(name);
            if (v < 0) return kNumericName;
            if (v > int64_t(0xFFFFFFFF)) return kOtherName;
            *index = uint32_t(v);
            return kIndexName;
        }
        case kStringType: {
            if (isNull(name)) return kOtherName;
            String* s = static_cast<String*>(atomPtr(name));
            if (s->parseIndex(*index)) return kIndexName;
            if (!startsNumeric(s)) return kOtherName;
            const double d = s->toNumber();
            if (std::isnan(d)) return kOtherName;
            // Catches whole numbers in another spelling, such as "1e2" for index 100. The upper
            // bound also keeps the cast in range; "1e10" lies above it and counts as numeric.
            if (d >= 0 && d <= 2147483647.0 && d == std::trunc(d)) {
                *index = uint32_t(d);
                return kIndexName;
            }
            return kNumericName;
        }
        default:
            return kOtherName;
    }
}

void TypedVectorObject::throwIndexError(String* index, uint32_t bound) const {
    toplevel()->throwRangeError2(ErrorId::kIndexOutOfRange, index, core()->uintToString(bound));
}

// asInt changes the error text alone: 4294967295 is then printed as -1.
void TypedVectorObject::checkReadIndex(uint32_t i, bool asInt) const {
    const uint32_t n = getLength();
    if (i >= n) throwIndexError(asInt ? core()->intToString(int32_t(i)) : core()->uintToString(i), n);
}

// An index equal to the length is an append and passes unless the vector is fixed. With length 3,
// index 3 is accepted when growable and refused when fixed; index 4 is refused in both cases.
void TypedVectorObject::checkWriteIndex(uint32_t i, bool asInt) const {
    const uint32_t n = getLength();
    if (i < n || (i == n && !m_fixed)) return;
    throwIndexError(asInt ? core()->intToString(int32_t(i)) : core()->uintToString(i), n);
}

uint32_t TypedVectorObject::checkedDoubleIndex(double d, bool write) const {
    const uint32_t n = getLength();
    if (d >= 0 && d <= 2147483647.0 && d == std::trunc(d)) {
        const uint32_t i = uint32_t(d);
        if (i < n || (write && i == n && !m_fixed)) return i;
    }
    AvmCore* c = core();
    // Chooses the error for a refused double. With length 3, reading 7.0 is a RangeError because 7
    // is a proper index. Reading 1.5 or NaN is a ReferenceError, or a RangeError too under strict
    // indices. 4294967295 counts as an index for writes but not for reads.
    const bool exactUint = d >= 0 && d <= 4294967295.0 && d == std::trunc(d);
    const bool notIndex = !exactUint || (!write && d == 4294967295.0);
    if (notIndex && !strictIndices())
        toplevel()->throwReferenceErrorName(write ? ErrorId::kCannotCreateProperty : ErrorId::kPropertyNotFound, c->internDouble(d), traits());
    // For a write to a growable vector the bound shown is one more than the length, since the
    // length itself is a valid position.
    throwIndexError(c->doubleToString(d), write && !m_fixed ? n + 1 : n);
}

Atom TypedVectorObject::getAtomProperty(Atom name) const {
    uint32_t index = 0;
    switch (classifyName(name, &index)) {
        case kIndexName:
            return getUintProperty(index);
        case kNumericName: {
            String* text = core()->intern(name);
            if (strictIndices()) throwIndexError(text, getLength());
            // Without strict indices, a name like "1.5" raises, but one that begins with a minus,
            // such as "-1", goes on to the ordinary property lookup. hasAtomProperty draws the
            // same line.
            if (text->charAt(0) != '-') toplevel()->throwReferenceErrorName(ErrorId::kPropertyNotFound, text, traits());
            return ScriptObject::getAtomProperty(name);
        }
        default:
            return ScriptObject::getAtomProperty(name);
    }
}

// A vector takes no new named properties: whatever is not an index raises. Strict indices turn the
// error for numeric names into the index error.
void TypedVectorObject::setAtomProperty(Atom name, Atom value) {
    uint32_t index = 0;
    switch (classifyName(name, &index)) {
        case kIndexName:
            return setUintProperty(index, value);
        case kNumericName: {
            String* text = core()->intern(name);
            if (strictIndices()) throwIndexError(text, getLength());
            toplevel()->throwReferenceErrorName(ErrorId::kCannotCreateProperty, text, traits());
        }
        default:
            toplevel()->throwReferenceErrorName(ErrorId::kCannotCreateProperty, core()->intern(name), traits());
    }
}

void TypedVectorObject::setMultinameProperty(const Multiname* name, Atom value) {
    if (isSimplePublic(name)) return setAtomProperty(name->name->toAtom(), value);
    ScriptObject::setMultinameProperty(name, value);
}

bool TypedVectorObject::hasMultinameProperty(const Multiname* name) const {
    return isSimplePublic(name) ? hasAtomProperty(name->name->toAtom()) : ScriptObject::hasMultinameProperty(name);
}

bool TypedVectorObject::hasAtomProperty(Atom name) const {
    uint32_t index = 0;
    switch (classifyName(name, &index)) {
        case kIndexName:
            return index < getLength();
        case kNumericName:
            if (strictIndices()) return false;
            return core()->intern(name)->charAt(0) == '-' && ScriptObject::hasAtomProperty(name);
        default:
            return ScriptObject::hasAtomProperty(name);
    }
}

// Enumeration positions are one-based because 0 means the end. With length 3 the calls give 1, 2,
// 3 and then 0, and nextName and nextValue subtract one again, so position 1 is entry 0.
int32_t TypedVectorObject::nextNameIndex(int32_t index) {
    return index >= 0 && uint32_t(index) < getLength() ? index + 1 : 0;
}

Atom TypedVectorObject::nextName(int32_t index) {
    if (index < 1 || uint32_t(index) > getLength()) return nullStringAtom;
    return core()->intToAtom(index - 1);
}

Atom TypedVectorObject::nextValue(int32_t index) {
    if (index < 1 || uint32_t(index) > getLength()) return undefinedAtom;
    return getUintProperty(uint32_t(index - 1));
}

// ---- the kinds

template <>
int32_t VectorObjectOf<IntVectorKind>::convert(Atom value) const {
    return AvmCore::integer(value);
}
template <>
uint32_t VectorObjectOf<UIntVectorKind>::convert(Atom value) const {
    // Wrapping to 32 bits and reinterpreting gives the unsigned result: -1 becomes 4294967295, and
    // 3000000000 passes through a negative int32 and comes back unchanged.
    return uint32_t(AvmCore::integer(value));
}
template <>
double VectorObjectOf<DoubleVectorKind>::convert(Atom value) const {
    return AvmCore::number(value);
}
template <>
Atom VectorObjectOf<ObjectVectorKind>::convert(Atom value) const {
    // Before completeConstruction there is no class to ask, and the value is kept as it is.
    return m_vectorClass ? m_vectorClass->coerceElement(value) : value;
}

template <>
Atom VectorObjectOf<IntVectorKind>::box(int32_t v) const {
    return core()->intToAtom(v);
}
template <>
Atom VectorObjectOf<UIntVectorKind>::box(uint32_t v) const {
    return core()->uintToAtom(v);
}
template <>
Atom VectorObjectOf<DoubleVectorKind>::box(double v) const {
    return core()->doubleToAtom(v);
}
template <>
Atom VectorObjectOf<ObjectVectorKind>::box(Atom v) const {
    // The zero entries of a grown list read as null.
    return v ? v : nullObjectAtom;
}

template <class Kind>
VectorObjectOf<Kind>::VectorObjectOf(VTable* vtable, ScriptObject* prototype)
    : TypedVectorObject(vtable, prototype), m_list(GC::getGC(this), 4) {}

// The layout is fixed by this compiler; compiled code reads the list directly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
template <class Kind>
size_t VectorObjectOf<Kind>::offsetOfList() {
    return offsetof(VectorObjectOf, m_list);
}
#pragma GCC diagnostic pop

template <class Kind>
VectorObjectOf<Kind>::~VectorObjectOf() {
    m_list.destroy();
}

// The list is skipped once destroyed, as its storage is gone by then.
template <class Kind>
bool VectorObjectOf<Kind>::gcTrace(GC* gc, size_t cursor) {
    TypedVectorObject::gcTrace(gc, cursor);
    if (!m_list.isDestroyed()) m_list.gcTrace(gc);
    return false;
}

// Counts the list's capacity, not its length, so spare room is included: a capacity of 8 int32
// entries adds 32 bytes.
template <class Kind>
size_t VectorObjectOf<Kind>::bytesUsed() const {
    if (sizeBeforeConstruction()) return 0;
    return ScriptObject::bytesUsed() + size_t(m_list.capacity()) * sizeof(typename Kind::Value);
}

template <class Kind>
const ScriptObject* VectorObjectOf<Kind>::visitOwnedBlocks(OwnedBlockVisitor& visitor) const {
    if (sizeBeforeConstruction()) return this;
    if constexpr (std::is_same_v<Kind, ObjectVectorKind>)
        visitor.block(this, m_list.storage());
    else
        visitor.block(this, m_list.guardWord());
    return ScriptObject::visitOwnedBlocks(visitor);
}

// Checks neither the fixed flag nor the size limit; callers do that before.
template <class Kind>
void VectorObjectOf<Kind>::setListLength(uint32_t n) {
    m_list.setLength(n);
}

// Expects a converted value and an index no greater than the length. At the length, an object
// vector appends, since there is no slot to overwrite yet. Inside the list, it stores through
// AtomListPolicy, which receives the collector and the owning block along with the slot, so a bare
// assignment is no substitute.
template <class Kind>
void VectorObjectOf<Kind>::storeValue(uint32_t i, Value v) {
    if constexpr (std::is_same_v<Kind, ObjectVectorKind>) {
        if (i == m_list.length()) {
            m_list.add(v);
            return;
        }
        TracedListData* d = m_list.storage();
        AtomListPolicy::store(GC::getGC(d), d, &d->entries()[i], v);
    } else {
        m_list.set(i, v);
    }
}

template <class Kind>
Atom VectorObjectOf<Kind>::getUintProperty(uint32_t i) const {
    checkReadIndex(i);
    return box(entry(i));
}

template <class Kind>
void VectorObjectOf<Kind>::setUintProperty(uint32_t i, Atom value) {
    // The conversion may run script code: the checks see the length it leaves.
    const Value v = convert(value);
    checkWriteIndex(i);
    storeValue(i, v);
}

// For bulk operations that have already made room, so i normally lies inside the list. A
// conversion can run script that shortens the vector; if 3 entries are left and i is 5, the write
// check raises instead of storing past the end.
template <class Kind>
void VectorObjectOf<Kind>::storeConverted(uint32_t i, Atom value) {
    const Value v = convert(value);
    if (i > m_list.length()) checkWriteIndex(i);
    storeValue(i, v);
}

// Tells whether source's raw entries can be copied without conversion. For objects this runs one
// way: a vector of a supertype fails, and _spliceHelper then coerces its entries singly.
template <class Kind>
bool VectorObjectOf<Kind>::isSameKind(const TypedVectorObject* source) const {
    if (!dynamic_cast<const VectorObjectOf*>(source)) return false;
    if constexpr (std::is_same_v<Kind, ObjectVectorKind>) {
        // Entries of source already have this vector's element type when source's type
        // is this vector's type or a subtype of it.
        return source->traits()->isSubtypeOf(traits());
    }
    return true;
}

// The caller has checked that offset and insertCount fit inside source and that deleteCount fits
// inside this vector, so the subtraction below cannot go negative.
template <class Kind>
void VectorObjectOf<Kind>::spliceFromSameKind(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount,
                                              TypedVectorObject* source, uint32_t offset) {
    const VectorObjectOf* from = static_cast<VectorObjectOf*>(source);
    checkGrowth(uint64_t(getLength()) + insertCount - deleteCount);
    // A copy first: source may be this vector. Nothing below raises a script error.
    std::vector<Value> values(insertCount);
    for (uint32_t k = 0; k < insertCount; k++) values[k] = from->entry(offset + k);
    if constexpr (std::is_same_v<Kind, ObjectVectorKind>)
        m_list.splice(insertPoint, insertCount, deleteCount, reinterpret_cast<const uintptr_t*>(values.data()));
    else
        m_list.splice(insertPoint, insertCount, deleteCount, values.data());
}

// Inserts zero entries by giving the list no source, and doubles as plain deletion when count is
// 0. In an object vector the new entries read as null through box.
template <class Kind>
void VectorObjectOf<Kind>::spliceZeros(uint32_t insertPoint, uint32_t count, uint32_t deleteCount) {
    checkGrowth(uint64_t(getLength()) + count - deleteCount);
    m_list.splice(insertPoint, count, deleteCount, nullptr);
}

// What removing from an empty vector gives: undefined for objects, zero for numbers. pop and shift
// return the same in raw form.
template <class Kind>
Atom VectorObjectOf<Kind>::emptyResult() const {
    if constexpr (std::is_same_v<Kind, ObjectVectorKind>)
        return undefinedAtom;
    else
        return box(Value());
}

template <class Kind>
typename VectorObjectOf<Kind>::Value VectorObjectOf<Kind>::pop() {
    checkNotFixed();
    const uint32_t n = getLength();
    if (n == 0) {
        if constexpr (std::is_same_v<Kind, ObjectVectorKind>)
            return undefinedAtom;
        else
            return Value();
    }
    return entryRemoved(n - 1);
}

template <class Kind>
typename VectorObjectOf<Kind>::Value VectorObjectOf<Kind>::shift() {
    checkNotFixed();
    if (getLength() == 0) {
        if constexpr (std::is_same_v<Kind, ObjectVectorKind>)
            return undefinedAtom;
        else
            return Value();
    }
    return entryRemoved(0);
}

// Removes one entry and returns it raw. As the value skips box, a zero object entry is turned into
// null here. The caller guarantees that i is below the length.
template <class Kind>
typename VectorObjectOf<Kind>::Value VectorObjectOf<Kind>::entryRemoved(uint32_t i) {
    const Value v = Value(m_list.removeAt(i));
    if constexpr (std::is_same_v<Kind, ObjectVectorKind>)
        return v ? v : nullObjectAtom;
    else
        return v;
}

// The element is coerced first because that may run script, and the flag and length must be those
// it leaves. Positions are clamped, not refused: with length 3, -1 inserts at 2, -5 at 0 and 10 at
// 3.
template <class Kind>
void VectorObjectOf<Kind>::insertAt(int32_t index, Value element) {
    if constexpr (std::is_same_v<Kind, ObjectVectorKind>) element = convert(element);
    checkNotFixed();
    const uint32_t n = getLength();
    checkGrowth(uint64_t(n) + 1);
    int64_t at = index < 0 ? std::max<int64_t>(int64_t(index) + n, 0) : int64_t(index);
    if (at > int64_t(n)) at = n;
    if constexpr (std::is_same_v<Kind, ObjectVectorKind>) {
        const uintptr_t raw = element;
        m_list.splice(uint32_t(at), 1, 0, &raw);
    } else {
        m_list.insert(uint32_t(at), element, 1);
    }
}

// A negative index counts from the end and stops at 0: with length 3, -1 removes entry 2 and -5
// removes entry 0. Past the end it raises, showing the index as given, and an empty vector raises
// for any index. The sum is 64-bit so that a negative index stays negative until it is clamped.
template <class Kind>
typename VectorObjectOf<Kind>::Value VectorObjectOf<Kind>::removeAt(int32_t index) {
    checkNotFixed();
    const uint32_t n = getLength();
    const int64_t at = index < 0 ? std::max<int64_t>(int64_t(index) + n, 0) : int64_t(index);
    if (at >= int64_t(n)) throwIndexError(core()->intToString(index), n);
    return entryRemoved(uint32_t(at));
}

// The member definitions live in this source file, so other files can link just against the kinds
// instantiated here. These lines must stay below the convert and box specializations, which have
// to be declared before they are first used.
template class VectorObjectOf<IntVectorKind>;
template class VectorObjectOf<UIntVectorKind>;
template class VectorObjectOf<DoubleVectorKind>;
template class VectorObjectOf<ObjectVectorKind>;

}  // namespace corvex
