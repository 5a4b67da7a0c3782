#include "vm/builtins/ArrayNatives.h"

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

Atom objectOrNull(ScriptObject* o) { return o ? o->toAtom() : nullObjectAtom; }

// The length, element and store operations of any value: an object's own, others
// through the public properties (which report null and undefined).
uint32_t lengthOf(Toplevel* t, Atom o) {
    if (isObjectAtom(o)) return static_cast<ScriptObject*>(atomPtr(o))->getLengthProperty();
    return AvmCore::toUInt32(t->getpublicproperty(o, t->core()->internConstantStringLatin1("length")));
}

void storeAt(Toplevel* t, Atom o, uint32_t i, Atom v) {
    if (isObjectAtom(o)) static_cast<ScriptObject*>(atomPtr(o))->setUintProperty(i, v);
    else t->setpublicproperty(o, t->core()->internUint32(i), v);
}

void storeLength(Toplevel* t, Atom o, uint32_t n) {
    if (isObjectAtom(o)) static_cast<ScriptObject*>(atomPtr(o))->setLengthProperty(n);
    else t->setpublicproperty(o, t->core()->internConstantStringLatin1("length"), t->core()->uintToAtom(n));
}

}  // namespace

ArrayClass* ArrayNatives::arrayClass(MethodEnv* env) {
    return static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
}

ArrayObject* ArrayNatives::argsArray(MethodEnv* env, int32_t argc, const Atom* argv) {
    return arrayClass(env)->newArrayFromAtoms(argv, argc);
}

void ArrayNatives::construct(MethodEnv* env, ArrayObject* self, int32_t argc, const Atom* argv) {
    if (argc == 1 && atomIsNumber(argv[0])) {
        const double d = AvmCore::number_d(argv[0]);
        const uint32_t n = AvmCore::toUInt32(argv[0]);
        if (double(n) != d) env->toplevel()->throwRangeError1(ErrorId::kArrayIndexNotPositiveInteger, env->core()->doubleToString(d));
        self->setLength(n);
        return;
    }
    // A fresh dense array keeps its simple mark when the elements are appended.
    if (self->isDense() && self->getLength() == 0) {
        self->push(argv, argc);
        return;
    }
    self->setLength(uint32_t(argc));
    for (int32_t i = 0; i < argc; i++) self->setUintProperty(uint32_t(i), argv[i]);
}

// ---- members of instances

uint32_t ArrayNatives::get_length(MethodEnv*, ArrayObject* self) { return self->get_length(); }
void ArrayNatives::set_length(MethodEnv*, ArrayObject* self, uint32_t length) { self->set_length(length); }
uint32_t ArrayNatives::push(MethodEnv*, ArrayObject* self, int32_t argc, const Atom* argv) {
    return self->push(argv, argc);
}
Atom ArrayNatives::pop(MethodEnv*, ArrayObject* self) { return self->pop(); }
uint32_t ArrayNatives::unshift(MethodEnv*, ArrayObject* self, int32_t argc, const Atom* argv) {
    return self->unshift(argv, argc);
}
void ArrayNatives::insertAt(MethodEnv*, ArrayObject* self, int32_t index, Atom element) {
    self->insertAt(index, element);
}
Atom ArrayNatives::removeAt(MethodEnv*, ArrayObject* self, int32_t index) { return self->removeAt(index); }
String* ArrayNatives::join(MethodEnv* env, ArrayObject* self, Atom sep) { return protoJoin(env, self->toAtom(), sep); }
ArrayObject* ArrayNatives::reverse(MethodEnv* env, ArrayObject* self) {
    arrayClass(env)->_reverse(self->toAtom());
    return self;
}
ArrayObject* ArrayNatives::concat(MethodEnv* env, ArrayObject* self, int32_t argc, const Atom* argv) {
    return protoConcat(env, self->toAtom(), argc, argv);
}
Atom ArrayNatives::shift(MethodEnv* env, ArrayObject* self) { return protoShift(env, self->toAtom()); }
ArrayObject* ArrayNatives::slice(MethodEnv* env, ArrayObject* self, double start, double end) {
    return protoSlice(env, self->toAtom(), start, end);
}
Atom ArrayNatives::splice(MethodEnv* env, ArrayObject* self, int32_t argc, const Atom* argv) {
    return protoSplice(env, self->toAtom(), argc, argv);
}
Atom ArrayNatives::sort(MethodEnv* env, ArrayObject* self, int32_t argc, const Atom* argv) {
    return protoSort(env, self->toAtom(), argc, argv);
}
Atom ArrayNatives::sortOn(MethodEnv* env, ArrayObject* self, Atom names, Atom options) {
    return protoSortOn(env, self->toAtom(), names, options);
}
int32_t ArrayNatives::indexOf(MethodEnv* env, ArrayObject* self, Atom searchElement, int32_t fromIndex) {
    return protoIndexOf(env, self->toAtom(), searchElement, fromIndex);
}
int32_t ArrayNatives::lastIndexOf(MethodEnv* env, ArrayObject* self, Atom searchElement, int32_t fromIndex) {
    return protoLastIndexOf(env, self->toAtom(), searchElement, fromIndex);
}
bool ArrayNatives::every(MethodEnv* env, ArrayObject* self, ScriptObject* callback, Atom thisObject) {
    return protoEvery(env, self->toAtom(), callback, thisObject);
}
ArrayObject* ArrayNatives::filter(MethodEnv* env, ArrayObject* self, ScriptObject* callback, Atom thisObject) {
    return protoFilter(env, self->toAtom(), callback, thisObject);
}
void ArrayNatives::forEach(MethodEnv* env, ArrayObject* self, ScriptObject* callback, Atom thisObject) {
    protoForEach(env, self->toAtom(), callback, thisObject);
}
ArrayObject* ArrayNatives::map(MethodEnv* env, ArrayObject* self, ScriptObject* callback, Atom thisObject) {
    return protoMap(env, self->toAtom(), callback, thisObject);
}
bool ArrayNatives::some(MethodEnv* env, ArrayObject* self, ScriptObject* callback, Atom thisObject) {
    return protoSome(env, self->toAtom(), callback, thisObject);
}

// ---- prototype functions

String* ArrayNatives::protoJoin(MethodEnv* env, Atom self, Atom sep) { return arrayClass(env)->_join(self, sep); }
Atom ArrayNatives::protoPop(MethodEnv* env, Atom self) { return arrayClass(env)->_pop(self); }
Atom ArrayNatives::protoReverse(MethodEnv* env, Atom self) { return arrayClass(env)->_reverse(self); }
ArrayObject* ArrayNatives::protoConcat(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return arrayClass(env)->_concat(self, argsArray(env, argc, argv));
}
Atom ArrayNatives::protoShift(MethodEnv* env, Atom self) { return arrayClass(env)->_shift(self); }
ArrayObject* ArrayNatives::protoSlice(MethodEnv* env, Atom self, double start, double end) {
    return arrayClass(env)->_slice(self, start, end);
}
Atom ArrayNatives::protoSplice(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    if (argc <= 0) return undefinedAtom;
    return objectOrNull(arrayClass(env)->_splice(self, argsArray(env, argc, argv)));
}
Atom ArrayNatives::protoSort(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return arrayClass(env)->_sort(self, argsArray(env, argc, argv));
}
Atom ArrayNatives::protoSortOn(MethodEnv* env, Atom self, Atom names, Atom options) {
    return arrayClass(env)->_sortOn(self, names, options);
}
int32_t ArrayNatives::protoIndexOf(MethodEnv* env, Atom self, Atom searchElement, int32_t fromIndex) {
    return arrayClass(env)->_indexOf(self, searchElement, fromIndex);
}
int32_t ArrayNatives::protoLastIndexOf(MethodEnv* env, Atom self, Atom searchElement, int32_t fromIndex) {
    return arrayClass(env)->_lastIndexOf(self, searchElement, fromIndex);
}
bool ArrayNatives::protoEvery(MethodEnv* env, Atom self, ScriptObject* callback, Atom thisObject) {
    return arrayClass(env)->_every(self, callback, thisObject);
}
ArrayObject* ArrayNatives::protoFilter(MethodEnv* env, Atom self, ScriptObject* callback, Atom thisObject) {
    return arrayClass(env)->_filter(self, callback, thisObject);
}
void ArrayNatives::protoForEach(MethodEnv* env, Atom self, ScriptObject* callback, Atom thisObject) {
    arrayClass(env)->_forEach(self, callback, thisObject);
}
ArrayObject* ArrayNatives::protoMap(MethodEnv* env, Atom self, ScriptObject* callback, Atom thisObject) {
    return arrayClass(env)->_map(self, callback, thisObject);
}
bool ArrayNatives::protoSome(MethodEnv* env, Atom self, ScriptObject* callback, Atom thisObject) {
    return arrayClass(env)->_some(self, callback, thisObject);
}

String* ArrayNatives::protoToString(MethodEnv* env, Atom self) {
    ArrayClass* cls = arrayClass(env);
    self = coerceAtom(env->toplevel(), self, cls->ivtable()->traits);
    return cls->_join(self, env->core()->internConstantStringLatin1(",")->toAtom());
}

String* ArrayNatives::protoToLocaleString(MethodEnv* env, Atom self) {
    ArrayClass* cls = arrayClass(env);
    Toplevel* t = env->toplevel();
    AvmCore* c = env->core();
    self = coerceAtom(t, self, cls->ivtable()->traits);
    String* separator = c->internConstantStringLatin1(",");
    String* method = c->internConstantStringLatin1("toLocaleString");
    String* text = c->emptyString();
    const uint32_t len = lengthOf(t, self);
    for (uint32_t i = 0; i < len; i++) {
        const Atom v = isObjectAtom(self) ? static_cast<ScriptObject*>(atomPtr(self))->getUintProperty(i)
                                          : t->getpublicproperty(self, c->internUint32(i));
        if (!isNullOrUndefined(v)) {
            const Atom f = t->getpublicproperty(v, method);
            if (!isObjectAtom(f)) t->throwNotAFunction();
            Atom argv[1] = {v};
            text = String::concat(c, text, c->string(static_cast<ScriptObject*>(atomPtr(f))->call(0, argv)));
        }
        if (i + 1 < len) text = String::concat(c, text, separator);
    }
    return text;
}

uint32_t ArrayNatives::protoPush(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    Toplevel* t = env->toplevel();
    uint32_t n = lengthOf(t, self);
    for (int32_t k = 0; k < argc; k++) storeAt(t, self, n++, argv[k]);
    storeLength(t, self, n);
    return n;
}

uint32_t ArrayNatives::protoUnshift(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    Toplevel* t = env->toplevel();
    if (isObjectAtom(self) && static_cast<ScriptObject*>(atomPtr(self))->asArrayObject())
        return arrayClass(env)->_unshift(self, argsArray(env, argc, argv));
    AvmCore* c = env->core();
    const uint32_t len = lengthOf(t, self);
    const uint32_t count = argc > 0 ? uint32_t(argc) : 0;
    ScriptObject* obj = isObjectAtom(self) ? static_cast<ScriptObject*>(atomPtr(self)) : nullptr;
    for (uint32_t k = len; k-- > 0;) {
        if (t->in(c->uintToAtom(k), self) == trueAtom) {
            const Atom v = obj ? obj->getUintProperty(k) : t->getpublicproperty(self, c->internUint32(k));
            storeAt(t, self, k + count, v);
        } else if (obj) {
            obj->delUintProperty(k + count);
        }
    }
    for (uint32_t i = 0; i < count; i++) storeAt(t, self, i, argv[i]);
    storeLength(t, self, len + count);
    return len + count;
}

}  // namespace corvex
