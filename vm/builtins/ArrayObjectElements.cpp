// The operations that move an array's dense run as a whole: the push, pop, unshift,
// insertAt and removeAt natives and the fast paths the class methods try before their
// generic algorithms over the property operations.
#include <algorithm>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"

namespace corvex {

namespace {

// The position an index names in an array of length len: negative indices count from
// the end; both ends are clamped.
uint32_t clampedPosition(int32_t index, uint32_t len) {
    // The sum is formed in 64 bits, so no index can overflow it. For length 5, index -2 gives 3,
    // -9 gives 0 and 9 gives 5.
    if (index < 0) return uint32_t(std::max<int64_t>(int64_t(index) + len, 0));
    return std::min(uint32_t(index), len);
}

}  // namespace

// Appends in one block when the widened run passes the density limit, and otherwise stores value
// by value at the current end.
uint32_t ArrayObject::push(const Atom* values, int32_t argc) {
    if (argc <= 0) return getLength();
    if (denseStart >= 0) {
        const uint32_t n = uint32_t(argc);
        const uint32_t listLength = denseList.length();
        // The positions between the list's end and length: a list of 3 from index 0 in an array of
        // length 5 leaves a gap of 2.
        const uint32_t gap = length - (uint32_t(denseStart) + listLength);
        bool dense = true;
        if (gap != 0) clearSimple();
        // Checked without a gap too: a list whose holes were deleted elements may
        // become too holey by growing.
        const uint32_t newLength = length - uint32_t(denseStart) + n;
        // The first test catches a 32-bit wrap of the sum, which would make a huge list look
        // short.
        if (newLength < gap || !densityAllows(newLength, denseUsed + n)) {
            // Storage without a table refuses the stores below instead.
            clearSimple();
            if (isDynamic()) convertToSparse();
            dense = false;
        } else {
            // The gap must become real holes first, or the values would land before the array's
            // end.
            appendHoles(gap);
        }
        if (dense) {
            denseList.insertArray(denseList.length(), values, n);
            denseUsed += n;
            length += n;
            if (isSimple) simpleLength += n;
            return getLength();
        }
    }
    // getLength is asked again for each value, because every store moves the end by one.
    for (int32_t k = 0; k < argc; k++) storeElement(getLength(), values[k]);
    return getLength();
}

Atom ArrayObject::pop() {
    const uint32_t len = getLength();
    if (len == 0) return undefinedAtom;
    if (denseStart < 0) {
        // Read before the length is cut, since setLength removes the element from the table.
        const Atom v = getUintProperty(len - 1);
        setLength(len - 1);
        return v;
    }
    Atom result = undefinedAtom;
    const uint32_t listLength = denseList.length();
    // Only if the list reaches the array's end does its last entry belong to the last index.
    // Otherwise that index is an unfilled tail, and only length shrinks.
    if (listLength != 0 && uint32_t(denseStart) + listLength == len) {
        const Atom v = denseList.removeLast();
        if (denseList.length() == 0) denseStart = 0;
        if (v) {
            denseUsed--;
            result = v;
        }
    }
    length--;
    if (simpleLength) simpleLength--;
    return result;
}

uint32_t ArrayObject::unshift(const Atom* values, int32_t argc) {
    if (argc <= 0) return getLength();
    const uint32_t n = uint32_t(argc);
    bool dense = denseStart >= 0;
    // A run that starts later is first extended down to index 0 with holes, so that the new values
    // can go in front of it as one block.
    if (denseStart > 0) {
        const uint32_t start = uint32_t(denseStart);
        if (densityAllows(denseList.length() + n + start, denseUsed + n)) {
            denseList.insert(0, 0, start);
            denseStart = 0;
            clearSimple();
        } else {
            // Storage without a table refuses the stores below instead.
            if (isDynamic()) convertToSparse();
            dense = false;
        }
    }
    if (dense) {
        denseList.insertArray(0, values, n);
        denseUsed += n;
        length += n;
        if (isSimple) simpleLength += n;
        return getLength();
    }
    const uint32_t len = getLength();
    // Runs from the top down, so that no element is overwritten before it has moved up by n.
    for (uint32_t k = len; k-- > 0;) storeElement(k + n, getUintProperty(k));
    for (uint32_t k = 0; k < n; k++) storeElement(k, values[k]);
    setLength(len + n);
    return getLength();
}

void ArrayObject::insertAt(int32_t index, Atom element) {
    const uint32_t len = getLengthProperty();
    const uint32_t p = clampedPosition(index, len);
    // Position p may equal the list's end, which appends. Any other place outside the run takes
    // the element-wise path below.
    if (denseStart >= 0 && p >= uint32_t(denseStart) && p - uint32_t(denseStart) <= denseList.length()) {
        denseList.insert(p - uint32_t(denseStart), element, 1);
        denseUsed++;
        length++;
        if (isSimple) simpleLength++;
        return;
    }
    // Works downwards from the end to free position p without losing an element.
    for (uint32_t k = len; k > p; k--) setUintProperty(k, getUintProperty(k - 1));
    setUintProperty(p, element);
    setLengthProperty(len + 1);
}

Atom ArrayObject::removeAt(int32_t index) {
    const uint32_t len = getLengthProperty();
    if (len == 0) return undefinedAtom;
    const uint32_t p = clampedPosition(index, len);
    if (inDenseList(p)) {
        const Atom v = denseList.removeAt(p - uint32_t(denseStart));
        // A removed hole was never counted in denseUsed and reads as undefined.
        if (v) denseUsed--;
        length--;
        if (isSimple) simpleLength--;
        if (denseList.length() == 0) denseStart = 0;
        return v ? v : undefinedAtom;
    }
    // An index at or past the end was clamped to len and removes nothing, while a negative one
    // beyond the start removes the first element.
    if (p >= len) return undefinedAtom;
    const Atom v = getUintProperty(p);
    for (uint32_t k = p; k + 1 < len; k++) setUintProperty(k, getUintProperty(k + 1));
    // The loop has copied the last element one place down, so its old place is deleted before the
    // length shrinks.
    delUintProperty(len - 1);
    setLengthProperty(len - 1);
    return v;
}

// ---- fast paths

bool ArrayObject::tryShift(Atom* out) {
    // Refused when the length property disagrees with the field, since the list then does not
    // describe what the script sees.
    if (denseStart < 0 || length == 0 || length != getLengthProperty()) return false;
    *out = undefinedAtom;
    if (denseStart > 0) {
        // Index 0 is a hole in front of the run, so removing it only lowers the run's start, and
        // the list is not touched.
        denseStart--;
    } else if (denseList.length() != 0) {
        const Atom v = denseList.removeAt(0);
        if (v) {
            denseUsed--;
            *out = v;
        }
        if (simpleLength) simpleLength--;
    }
    length--;
    return true;
}

bool ArrayObject::tryReverse() {
    if (denseStart < 0) return false;
    const uint32_t listLength = denseList.length();
    denseList.reverse();
    // Mirrors the run within the array: in length 10, a run at 2 to 4 ends up at 5 to 7, so the
    // start becomes 10 - 5 = 5.
    denseStart = listLength ? int32_t(length - (uint32_t(denseStart) + listLength)) : 0;
    return true;
}

bool ArrayObject::tryConcat(ArrayObject* other) {
    if (denseStart < 0 || other->denseStart < 0) return false;
    if (length != getLengthProperty() || other->length != other->getLengthProperty()) return false;
    const uint64_t total = uint64_t(length) + other->length;
    // Judges the combined length by the density limit before anything is appended, with the used
    // entries of both arrays counted together.
    if (total > 0xFFFFFFFFull ||
        (total > 32 && (int32_t(total) < 0 || total > 4 * (uint64_t(denseUsed) + other->denseUsed) + 4))) {
        if (!isDynamic()) return false;
        clearSimple();
        convertToSparse();
        return false;
    }
    if (!other->isSimple) clearSimple();
    const uint32_t end = uint32_t(denseStart) + denseList.length();
    // Covers this array's unfilled tail and the other's leading holes. With length 5, a list
    // ending at 3 and the other's run starting at 2, four holes put its first entry at index 7.
    const uint32_t pad = (length > end ? length - end : 0) + uint32_t(other->denseStart);
    if (pad) {
        appendHoles(pad);
        clearSimple();
    }
    const uint32_t otherLength = other->denseList.length();
    denseList.addList(other->denseList);
    denseUsed += other->denseUsed;
    length += other->length;
    if (isSimple) simpleLength += otherLength;
    return true;
}

bool ArrayObject::tryUnshift(ArrayObject* from) {
    // The list is read while this one moves: the argument must be another array.
    if (from == this || denseStart < 0 || from->denseStart < 0) return false;
    if (length != getLengthProperty() || from->length != from->getLengthProperty()) return false;
    const uint32_t n = from->length;
    const uint32_t fromLength = from->denseList.length();
    // The distance from the first inserted entry to this array's own first entry once that has
    // moved up by n. What from's list does not fill of it is the gap of holes.
    const uint32_t shift = uint32_t(denseStart) + n - uint32_t(from->denseStart);
    const uint32_t gap = shift - fromLength;
    if (gap != 0 && !densityAllows(denseList.length() + gap, denseUsed + from->denseUsed)) {
        if (isDynamic()) convertToSparse();
        return false;
    }
    if (!from->isSimple) clearSimple();
    // Both insertions are made at position 0, so the holes must go in first to end up behind
    // from's entries.
    if (gap) denseList.insert(0, 0, gap);
    denseList.insertArray(0, from->denseList.storage()->entries(), fromLength);
    denseStart = from->denseStart;
    denseUsed += from->denseUsed;
    length += n;
    if (isSimple) simpleLength += n;
    return true;
}

ArrayObject* ArrayObject::trySplice(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount,
                                    ArrayObject* from, uint32_t fromOffset) {
    // The entries are read from from's list while this one moves: it must be another.
    if (!from || from == this || denseStart < 0 || from->denseStart != 0) return nullptr;
    const uint32_t start = uint32_t(denseStart);
    const uint32_t listLength = denseList.length();
    // The insertion point must lie on the run or directly at its end, and the deleted stretch must
    // lie wholly inside it.
    if (insertPoint < start || insertPoint - start > listLength) return nullptr;
    if (uint64_t(insertPoint) + deleteCount > uint64_t(start) + listLength) return nullptr;

    ArrayObject* result = static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass))->newArray(0);
    const uint32_t p = insertPoint - start;
    // The deleted entries are copied out, holes included, before the splice below overwrites them;
    // hence the count in the next step.
    result->denseList.insertArray(0, denseList.storage()->entries() + p, deleteCount);
    result->denseUsed = result->countUsed();
    result->length = deleteCount;
    result->isSimple = isSimple;
    result->simpleLength = isSimple ? deleteCount : 0;

    if (!from->isSimple) clearSimple();
    const uint32_t fromLength = from->denseList.length();
    // Takes no more than from's list holds: five entries, offset 2 and a wish for 10 give 3, and
    // an offset past the end gives 0.
    const uint32_t n = fromOffset < fromLength ? std::min(fromLength - fromOffset, insertCount) : 0;
    denseList.splice(p, n, deleteCount, from->denseList, n ? fromOffset : 0);
    denseUsed = countUsed();
    // Unsigned arithmetic wraps as needed: inserting 1 and deleting 3 adds 2^32 - 2, which lowers
    // length by 2.
    length += n - deleteCount;
    if (isSimple) simpleLength += n - deleteCount;
    if (denseList.length() == 0) denseStart = 0;
    return result;
}

}  // namespace corvex
