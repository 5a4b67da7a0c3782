// The methods of the typed vectors that every element kind shares: growth at either
// end, splicing, the callback iterators and the script-level methods (join, concat,
// slice, splice, indexOf) written natively.
#include <cmath>

#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

// The items come either from a raw argument array or, when atoms is null, from an object read by
// index. k is not compared with count here, so callers keep their loops below it.
Atom VectorItems::at(uint32_t k) const { return atoms ? atoms[k] : object->getUintProperty(k); }

// Turns a script position into one from 0 to len. Negative values count from the end: with len 5,
// -2 gives 3 and -7 gives 0. NaN gives 0, and anything above len, infinity included, gives len
// before the cast to uint32 could go out of range. Fractions are cut off.
uint32_t TypedVectorObject::clamp(double value, uint32_t len) {
    if (std::isnan(value)) return 0;
    if (value < 0) {
        value += len;
        return value < 0 ? 0 : uint32_t(value);
    }
    if (value > len) return len;
    return uint32_t(value);
}

// The list grows to its final length first and the slots are then filled, so a conversion that
// throws leaves zero entries behind it. The sum is taken in 64 bits because a 32-bit one could
// wrap and pass checkGrowth. A fixed vector raises even when there is nothing to push.
uint32_t TypedVectorObject::push(const VectorItems& items) {
    checkNotFixed();
    const uint32_t n = getLength();
    if (items.count == 0) return n;
    checkGrowth(uint64_t(n) + items.count);
    setListLength(n + items.count);
    for (uint32_t k = 0; k < items.count; k++) storeConverted(n + k, items.at(k));
    return getLength();
}

uint32_t TypedVectorObject::unshift(const VectorItems& items) {
    checkNotFixed();
    if (items.count == 0) return getLength();
    checkGrowth(uint64_t(getLength()) + items.count);
    // Opens zeroed slots at the front in one move, so the old entries shift once rather than once
    // per item.
    spliceZeros(0, items.count, 0);
    for (uint32_t k = 0; k < items.count; k++) storeConverted(k, items.at(k));
    return getLength();
}

Atom TypedVectorObject::popAtom() {
    checkNotFixed();
    const uint32_t n = getLength();
    return n ? removeEntry(n - 1) : emptyResult();
}

Atom TypedVectorObject::shiftAtom() {
    checkNotFixed();
    return getLength() ? removeEntry(0) : emptyResult();
}

// Replaces deleteCount entries at insertPoint with insertCount entries of source, read from offset
// on. A source that is no object means deletion alone, and insertCount is then ignored. A vector
// of the same kind is copied raw; any other object is read by index and converted entry by entry.
// The fixed flag is not looked at here.
void TypedVectorObject::_spliceHelper(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount, Atom source,
                                      uint32_t offset) {
    const uint32_t n = getLength();
    // Callers clamp their arguments; anything else would reach outside the lists.
    if (insertPoint > n || deleteCount > n - insertPoint) throwIndexError(core()->uintToString(insertPoint), n);
    if (!isObjectAtom(source)) {
        spliceZeros(insertPoint, 0, deleteCount);
        return;
    }
    ScriptObject* src = static_cast<ScriptObject*>(atomPtr(source));
    auto* vector = dynamic_cast<TypedVectorObject*>(src);
    if (vector && isSameKind(vector)) {
        const uint32_t available = vector->getLength();
        // Comparing with available - offset, after offset itself has passed, avoids an unsigned
        // sum that could wrap.
        if (offset > available || insertCount > available - offset)
            throwIndexError(core()->uintToString(offset), available);
        spliceFromSameKind(insertPoint, insertCount, deleteCount, vector, offset);
        return;
    }
    checkGrowth(uint64_t(n) + insertCount - deleteCount);
    spliceZeros(insertPoint, insertCount, deleteCount);
    for (uint32_t k = 0; k < insertCount; k++) storeConverted(insertPoint + k, src->getUintProperty(offset + k));
}

TypedVectorObject* TypedVectorObject::newThisType() { return m_vectorClass->createVector(0, false); }

// The length is read once, before the first callback. Entries added by a callback are not visited,
// while a callback that shortens the vector makes getUintProperty raise an index error. A missing
// callback gives an empty result.
TypedVectorObject* TypedVectorObject::_filter(Atom callback, Atom thisObject) {
    TypedVectorObject* result = newThisType();
    const uint32_t n = getLength();
    if (!isObjectAtom(callback) || n == 0) return result;
    ScriptObject* f = static_cast<ScriptObject*>(atomPtr(callback));
    for (uint32_t i = 0; i < n; i++) {
        const Atom e = getUintProperty(i);
        Atom argv[4] = {thisObject, e, core()->uintToAtom(i), toAtom()};
        if (f->call(3, argv) == trueAtom) result->setUintProperty(result->getLength(), e);
    }
    return result;
}

TypedVectorObject* TypedVectorObject::_map(Atom callback, Atom thisObject) {
    TypedVectorObject* result = newThisType();
    const uint32_t n = getLength();
    // Sized up front, so without a callback the result still has n entries, all zero or null.
    result->setListLength(n);
    if (!isObjectAtom(callback)) return result;
    ScriptObject* f = static_cast<ScriptObject*>(atomPtr(callback));
    for (uint32_t i = 0; i < n; i++) {
        Atom argv[4] = {thisObject, getUintProperty(i), core()->uintToAtom(i), toAtom()};
        result->setUintProperty(i, f->call(3, argv));
    }
    return result;
}

// ---- the script-level methods

String* TypedVectorObject::join(String* sep) {
    AvmCore* c = core();
    String* out = c->emptyString();
    const uint32_t n = getLength();
    for (uint32_t i = 0; i < n; i++) {
        if (i) out = c->concatStrings(out, sep);
        out = c->concatStrings(out, c->string(elementAtom(i)));
    }
    return out;
}

String* TypedVectorObject::toLocaleStringOf() {
    AvmCore* c = core();
    Toplevel* t = toplevel();
    String* name = c->internConstantStringLatin1("toLocaleString");
    String* comma = c->newConstantStringLatin1(",");
    String* out = c->emptyString();
    const uint32_t n = getLength();
    for (uint32_t i = 0; i < n; i++) {
        if (i) out = c->concatStrings(out, comma);
        const Atom e = elementAtom(i);
        // A null or undefined entry adds no text but keeps its comma: a null between two entries
        // leaves two commas in a row.
        if (isNullOrUndefined(e)) continue;
        const Atom f = t->getpublicproperty(e, name);
        if (!isObjectAtom(f)) t->throwTypeError1(ErrorId::kNotAFunction, name);
        Atom argv[1] = {e};
        out = c->concatStrings(out, c->string(static_cast<ScriptObject*>(atomPtr(f))->call(0, argv)));
    }
    return out;
}

TypedVectorObject* TypedVectorObject::concat(const VectorItems& items) {
    TypedVectorObject* v = newThisType();
    const uint32_t ownLength = getLength();
    v->_spliceHelper(0, ownLength, 0, toAtom(), 0);
    const bool inOrder = core()->currentBugCompatibility()->isSet(BugCompatibility::kVectorConcatInOrder);
    for (uint32_t k = 0; k < items.count; k++) {
        const Atom x = m_vectorClass->castToThisType(items.at(k));
        auto* item = isObjectAtom(x) ? dynamic_cast<TypedVectorObject*>(static_cast<ScriptObject*>(atomPtr(x))) : nullptr;
        if (!item) toplevel()->throwTypeError(ErrorId::kNullObjectAccess);
        // Out of order, the insert position stays at the end of the receiver's own entries, so
        // later arguments land before earlier ones: [1] with [2] and [3] gives [1, 3, 2]. In
        // order, the position follows the growing result and gives [1, 2, 3].
        v->_spliceHelper(inOrder ? v->getLength() : ownLength, item->getLength(), 0, x, 0);
    }
    return v;
}

TypedVectorObject* TypedVectorObject::slice(double start, double end) {
    const uint32_t n = getLength();
    const uint32_t s = clamp(start, n);
    uint32_t e = clamp(end, n);
    // An end before the start yields an empty vector and keeps e - s from wrapping. With 5
    // entries, slice(-2, 5) copies positions 3 and 4.
    if (e < s) e = s;
    TypedVectorObject* v = newThisType();
    v->_spliceHelper(0, e - s, 0, toAtom(), s);
    return v;
}

// The removed entries are copied into the result before the list changes, since they are gone
// afterwards. With 5 entries, a start of -2 and a deleteCount of 9 become s = 3 and d = 2, because
// the count is clamped to what follows s. New items are converted after their slots exist.
TypedVectorObject* TypedVectorObject::splice(double start, double deleteCount, const VectorItems& items) {
    const uint32_t n = getLength();
    const uint32_t s = clamp(start, n);
    const uint32_t d = clamp(deleteCount, n - s);
    const uint32_t inserted = items.count;
    // A fixed vector keeps its length: only replacements of as many entries pass.
    if (inserted != d) checkNotFixed();
    TypedVectorObject* v = newThisType();
    v->_spliceHelper(0, d, 0, toAtom(), s);
    checkGrowth(uint64_t(n) + inserted - d);
    spliceZeros(s, inserted, d);
    for (uint32_t k = 0; k < inserted; k++) storeConverted(s + k, items.at(k));
    return v;
}

double TypedVectorObject::indexOf(Atom searchElement, double fromIndex) {
    const uint32_t n = getLength();
    for (uint32_t i = clamp(fromIndex, n); i < n; i++)
        if (AvmCore::stricteq(elementAtom(i), searchElement) == trueAtom) return i;
    return -1;
}

double TypedVectorObject::lastIndexOf(Atom searchElement, double fromIndex) {
    const uint32_t n = getLength();
    if (n == 0) return -1;
    uint32_t i = clamp(fromIndex, n);
    // A start at or past the end means the last entry. The empty case has returned already, so
    // this cannot wrap below zero; the loop counter is signed so that it can reach -1 and stop.
    if (i == n) i--;
    for (int64_t k = i; k >= 0; k--)
        if (AvmCore::stricteq(elementAtom(uint32_t(k)), searchElement) == trueAtom) return double(k);
    return -1;
}

}  // namespace corvex
