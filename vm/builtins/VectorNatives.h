// The native methods that the builtin block binds to the typed vector classes. Each
// class passes its own instance type, so the element-typed ones are templates whose
// receiver type gives the native value type.
#pragma once

#include <cstdint>

#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"

namespace corvex {

class ArrayObject;
class MethodEnv;

namespace VectorNatives {

uint32_t getLength(MethodEnv* env, TypedVectorObject* self);
void setLength(MethodEnv* env, TypedVectorObject* self, uint32_t n);
bool getFixed(MethodEnv* env, TypedVectorObject* self);
void setFixed(MethodEnv* env, TypedVectorObject* self, bool fixed);
uint32_t push(MethodEnv* env, TypedVectorObject* self, int32_t argc, const Atom* argv);
uint32_t unshift(MethodEnv* env, TypedVectorObject* self, int32_t argc, const Atom* argv);
String* toString(MethodEnv* env, TypedVectorObject* self);
String* toLocaleString(MethodEnv* env, TypedVectorObject* self);
String* join(MethodEnv* env, TypedVectorObject* self, String* sep);
bool every(MethodEnv* env, TypedVectorObject* self, ScriptObject* callback, Atom thisObject);
void forEach(MethodEnv* env, TypedVectorObject* self, ScriptObject* callback, Atom thisObject);
// The callback is untyped here, unlike every's: a value that is no object finds nothing.
bool some(MethodEnv* env, TypedVectorObject* self, Atom callback, Atom thisObject);
// The mapped vector from compatibility version 4 up, undefined before.
Atom map(MethodEnv* env, TypedVectorObject* self, ScriptObject* callback, Atom thisObject);

// The prototype functions: the method name, the receiver (TypeError 1034 unless it is a
// vector of cls's type) and the arguments.
Atom prototypeCall(MethodEnv* env, TypedVectorClass* cls, String* name, Atom self, ArrayObject* args);
// The class initializer's step: argv holds the prototype functions in the order of
// kPrototypeFunctionNames; they are stored on cls's prototype, and every property of the
// prototype is then made not enumerable.
void installPrototype(MethodEnv* env, TypedVectorClass* cls, int32_t argc, const Atom* argv);
extern const char* const kPrototypeFunctionNames[19];

template <class V>
typename V::Value pop(MethodEnv*, V* self) {
    return self->pop();
}
template <class V>
typename V::Value shift(MethodEnv*, V* self) {
    return self->shift();
}
template <class V>
void insertAt(MethodEnv*, V* self, int32_t index, typename V::Value element) {
    self->insertAt(index, element);
}
template <class V>
typename V::Value removeAt(MethodEnv*, V* self, int32_t index) {
    return self->removeAt(index);
}
template <class V>
V* reverse(MethodEnv*, V* self) {
    self->reverseList();
    return self;
}
template <class V>
V* concat(MethodEnv*, V* self, int32_t argc, const Atom* argv) {
    return static_cast<V*>(self->concat(VectorItems(argv, argc)));
}
template <class V>
V* filter(MethodEnv*, V* self, ScriptObject* callback, Atom thisObject) {
    return static_cast<V*>(self->_filter(callback ? callback->toAtom() : nullObjectAtom, thisObject));
}
template <class V>
V* slice(MethodEnv*, V* self, double start, double end) {
    return static_cast<V*>(self->slice(start, end));
}
template <class V>
V* splice(MethodEnv*, V* self, double start, double deleteCount, int32_t argc, const Atom* argv) {
    return static_cast<V*>(self->splice(start, deleteCount, VectorItems(argv, argc)));
}
template <class V>
double indexOf(MethodEnv*, V* self, typename V::Value searchElement, double fromIndex) {
    return self->indexOf(self->convertedAtom(self->box(searchElement)), fromIndex);
}
template <class V>
double lastIndexOf(MethodEnv*, V* self, typename V::Value searchElement, double fromIndex) {
    return self->lastIndexOf(self->convertedAtom(self->box(searchElement)), fromIndex);
}
// Sorts through Array's algorithm with the one sort argument: the sorted vector, an
// index array or 0.
Atom sortVector(MethodEnv* env, TypedVectorObject* self, Atom sortBehavior);
template <class V>
V* sort(MethodEnv* env, V* self, Atom sortBehavior) {
    sortVector(env, self, sortBehavior);
    return self;
}

}  // namespace VectorNatives
}  // namespace corvex
