// The natives behind the Array class methods that read and move elements: join,
// concat, pop, reverse, shift, slice, unshift, splice and the index searches. Each
// tries the array's own fast operation first and otherwise works through the generic
// property operations, so that they apply to any object with a length.
#include <algorithm>
#include <cmath>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ArraySortJob.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ListImpl.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/OperationHelpers.h"

namespace corvex {

namespace {

ScriptObject* asObject(Atom a) { return isObjectAtom(a) ? static_cast<ScriptObject*>(atomPtr(a)) : nullptr; }

ArrayObject* asArray(Atom a) {
    ScriptObject* obj = asObject(a);
    return obj ? obj->asArrayObject() : nullptr;
}

// A slice or splice bound within 0 .. len: negative values count from the end, NaN is 0.
uint32_t clampBound(double b, uint32_t len) {
    if (b < 0) return uint32_t(std::max(b + double(len), 0.0));
    if (std::isnan(b)) return 0;
    if (b > double(len)) return len;
    return uint32_t(b);
}

// A loop that a length drives serves a pending time limit every 4096 elements: a length
// of 2^32 - 1 over a few elements would otherwise hold the script past it for minutes.
void pollEvery4096(Toplevel* t, uint64_t i) {
    if ((i & 0xFFF) == 0) t->core()->pollInNativeLoop(t);
}

// An argument read as an integer: an integer atom as it is, anything else by ToNumber
// truncated toward zero (NaN stays NaN).
double integerArgument(Atom a) { return atomIsIntptr(a) ? double(atomGetIntptr(a)) : std::trunc(AvmCore::number(a)); }

}  // namespace

ArrayObject* ArrayClass::newResultArray(uint64_t capacity) {
    return newArray(uint32_t(std::min<uint64_t>(capacity, kListMaxLength)));
}

void ArrayClass::appendElements(ArrayObject* result, ArrayObject* a) {
    if (result->tryConcat(a)) return;
    const uint32_t len = a->getLengthProperty();
    Toplevel* t = a->toplevel();
    for (uint32_t i = 0; i < len; i++) {
        pollEvery4096(t, i);
        Atom v = a->getUintProperty(i);
        result->push(&v, 1);
    }
}

String* ArrayClass::_join(Atom o, Atom sep) {
    AvmCore* c = core();
    Toplevel* t = toplevel();
    String* separator = sep == undefinedAtom ? c->internConstantStringLatin1(",") : c->string(sep);
    Atom text = c->emptyString()->toAtom();
    // Any value is read as the script reads o.length and o[i]: null and undefined fail.
    ScriptObject* obj = asObject(o);
    const uint32_t len = obj ? obj->getLengthProperty()
                             : AvmCore::toUInt32(t->getpublicproperty(o, c->internConstantStringLatin1("length")));
    for (uint32_t i = 0; i < len; i++) {
        pollEvery4096(t, i);
        const Atom v = obj ? obj->getUintProperty(i) : t->getpublicproperty(o, c->internUint32(i));
        if (!isNullOrUndefined(v)) text = op_add(c, text, v);
        if (i + 1 < len) text = String::concat(c, static_cast<String*>(atomPtr(text)), separator)->toAtom();
    }
    return static_cast<String*>(atomPtr(text));
}

ArrayObject* ArrayClass::_concat(Atom o, ArrayObject* args) {
    ScriptObject* obj = asObject(o);
    const uint32_t argc = args ? args->getLength() : 0;
    uint64_t capacity = obj ? obj->getLengthProperty() : 0;
    for (uint32_t k = 0; k < argc; k++) {
        ArrayObject* a = asArray(args->getUintProperty(k));
        capacity += a ? a->getLengthProperty() : 1;
    }
    ArrayObject* result = newResultArray(capacity);
    if (ArrayObject* self = obj ? obj->asArrayObject() : nullptr) appendElements(result, self);
    for (uint32_t k = 0; k < argc; k++) {
        Atom v = args->getUintProperty(k);
        if (ArrayObject* a = asArray(v)) appendElements(result, a);
        else result->push(&v, 1);
    }
    return result;
}

Atom ArrayClass::_pop(Atom o) {
    ScriptObject* obj = asObject(o);
    if (!obj) return undefinedAtom;
    if (ArrayObject* a = obj->asArrayObject()) return a->pop();
    const uint32_t len = obj->getLengthProperty();
    if (len == 0) {
        obj->setLengthProperty(0);
        return undefinedAtom;
    }
    const Atom v = obj->getUintProperty(len - 1);
    obj->delUintProperty(len - 1);
    obj->setLengthProperty(len - 1);
    return v;
}

Atom ArrayClass::_reverse(Atom o) {
    ScriptObject* obj = asObject(o);
    if (!obj) return o;
    if (ArrayObject* a = obj->asArrayObject(); a && a->tryReverse()) return o;
    const uint32_t len = obj->getLengthProperty();
    for (uint32_t i = 0; len > 0 && i < len - i - 1; i++) {
        pollEvery4096(toplevel(), i);
        const Atom low = obj->getUintProperty(i);
        const Atom high = obj->getUintProperty(len - i - 1);
        obj->setUintProperty(i, high);
        obj->setUintProperty(len - i - 1, low);
    }
    return o;
}

Atom ArrayClass::_shift(Atom o) {
    ScriptObject* obj = asObject(o);
    if (!obj) return undefinedAtom;
    Atom out;
    if (ArrayObject* a = obj->asArrayObject(); a && a->tryShift(&out)) return out;
    const uint32_t len = obj->getLengthProperty();
    if (len == 0) {
        obj->setLengthProperty(0);
        return undefinedAtom;
    }
    const Atom v = obj->getUintProperty(0);
    for (uint32_t i = 1; i < len; i++) {
        pollEvery4096(toplevel(), i);
        obj->setUintProperty(i - 1, obj->getUintProperty(i));
    }
    obj->delUintProperty(len - 1);
    obj->setLengthProperty(len - 1);
    return v;
}

ArrayObject* ArrayClass::_slice(Atom o, double start, double end) {
    ScriptObject* obj = asObject(o);
    if (!obj) return nullptr;
    const uint32_t len = obj->getLengthProperty();
    const uint32_t from = clampBound(start, len);
    const uint32_t to = std::max(clampBound(end, len), from);
    ArrayObject* result = newResultArray(to - from);
    for (uint32_t k = 0; k < to - from; k++) {
        pollEvery4096(toplevel(), k);
        result->setUintProperty(k, obj->getUintProperty(from + k));
    }
    return result;
}

uint32_t ArrayClass::_unshift(Atom o, ArrayObject* args) {
    ArrayObject* a = asArray(o);
    if (!a) return 0;
    if (!args || !a->tryUnshift(args)) {
        for (uint32_t k = args ? args->getLength() : 0; k-- > 0;) {
            const Atom v = args->getUintProperty(k);
            a->unshift(&v, 1);
        }
    }
    return a->getLengthProperty();
}

ArrayObject* ArrayClass::_splice(Atom o, ArrayObject* args) {
    ScriptObject* obj = asObject(o);
    const uint32_t argc = args ? args->getLength() : 0;
    if (!obj || argc == 0) return nullptr;
    const uint32_t len = obj->getLengthProperty();
    const uint32_t start = clampBound(integerArgument(args->getUintProperty(0)), len);
    uint32_t deleteCount = len - start;
    if (argc >= 2) {
        const double d = integerArgument(args->getUintProperty(1));
        deleteCount = std::min(d < 0 ? 0u : uint32_t(AvmCore::doubleToInt32(d)), len - start);
    }
    const uint32_t insertCount = argc >= 3 ? argc - 2 : 0;
    if (ArrayObject* a = obj->asArrayObject())
        if (ArrayObject* moved = a->trySplice(start, insertCount, deleteCount, args, 2)) return moved;

    Toplevel* t = toplevel();
    ArrayObject* result = newResultArray(deleteCount);
    for (uint32_t k = 0; k < deleteCount; k++) {
        pollEvery4096(t, k);
        result->setUintProperty(k, obj->getUintProperty(start + k));
    }
    const uint32_t tail = start + deleteCount;
    if (insertCount >= deleteCount) {
        const uint32_t d = insertCount - deleteCount;
        for (uint32_t i = len; d && i-- > tail;) {
            pollEvery4096(t, i);
            obj->setUintProperty(i + d, obj->getUintProperty(i));
        }
    } else {
        const uint32_t d = deleteCount - insertCount;
        for (uint32_t i = tail; i < len; i++) {
            pollEvery4096(t, i);
            obj->setUintProperty(i - d, obj->getUintProperty(i));
        }
        for (uint32_t i = len; i-- > len - d;) {
            pollEvery4096(t, i);
            obj->delUintProperty(i);
        }
    }
    for (uint32_t k = 0; k < insertCount; k++) obj->setUintProperty(start + k, args->getUintProperty(k + 2));
    obj->setLengthProperty(len - deleteCount + insertCount);
    return result;
}

Atom ArrayClass::_sort(Atom o, ArrayObject* args) { return ArraySortJob::sort(toplevel(), o, args); }

Atom ArrayClass::_sortOn(Atom o, Atom names, Atom options) {
    return ArraySortJob::sortOn(toplevel(), o, names, options);
}

int32_t ArrayClass::_indexOf(Atom o, Atom searchElement, int32_t fromIndex) {
    ScriptObject* obj = asObject(o);
    if (!obj) return -1;
    const uint32_t len = obj->getLengthProperty();
    const uint32_t from = fromIndex < 0 ? clampBound(double(fromIndex), len) : std::min(uint32_t(fromIndex), len);
    for (uint32_t i = from; i < len; i++) {
        pollEvery4096(toplevel(), i);
        if (AvmCore::stricteq(obj->getUintProperty(i), searchElement) == trueAtom) return int32_t(i);
    }
    return -1;
}

int32_t ArrayClass::_lastIndexOf(Atom o, Atom searchElement, int32_t fromIndex) {
    ScriptObject* obj = asObject(o);
    if (!obj) return -1;
    const uint32_t len = obj->getLengthProperty();
    uint32_t n = fromIndex < 0 ? clampBound(double(fromIndex), len) : std::min(uint32_t(fromIndex), len);
    if (n == len) n = len - 1;
    for (uint32_t i = n + 1; i-- > 0 && len > 0;) {
        pollEvery4096(toplevel(), i);
        if (AvmCore::stricteq(obj->getUintProperty(i), searchElement) == trueAtom) return int32_t(i);
    }
    return -1;
}

}  // namespace corvex
