// The natives that the builtin block binds to the script members of Array. The class's
// natives take the receiver as an atom of any kind; these adapt the glue's calling form
// (environment, receiver, declared parameters, rest arguments) to them: instance
// methods receive the array itself, prototype functions whatever this is.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class ArrayClass;
class ArrayObject;
class MethodEnv;
class ScriptObject;
class String;

class ArrayNatives {
public:
    // new Array(...) and Array(...): one number argument gives the length (RangeError
    // 1005 unless it is a uint), anything else the elements.
    static void construct(MethodEnv* env, ArrayObject* self, int32_t argc, const Atom* argv);

    // ---- members of instances
    static uint32_t get_length(MethodEnv* env, ArrayObject* self);
    static void set_length(MethodEnv* env, ArrayObject* self, uint32_t length);
    static uint32_t push(MethodEnv* env, ArrayObject* self, int32_t argc, const Atom* argv);
    static Atom pop(MethodEnv* env, ArrayObject* self);
    static uint32_t unshift(MethodEnv* env, ArrayObject* self, int32_t argc, const Atom* argv);
    static void insertAt(MethodEnv* env, ArrayObject* self, int32_t index, Atom element);
    static Atom removeAt(MethodEnv* env, ArrayObject* self, int32_t index);
    static String* join(MethodEnv* env, ArrayObject* self, Atom sep);
    static ArrayObject* reverse(MethodEnv* env, ArrayObject* self);
    static ArrayObject* concat(MethodEnv* env, ArrayObject* self, int32_t argc, const Atom* argv);
    static Atom shift(MethodEnv* env, ArrayObject* self);
    static ArrayObject* slice(MethodEnv* env, ArrayObject* self, double start, double end);
    static Atom splice(MethodEnv* env, ArrayObject* self, int32_t argc, const Atom* argv);
    static Atom sort(MethodEnv* env, ArrayObject* self, int32_t argc, const Atom* argv);
    static Atom sortOn(MethodEnv* env, ArrayObject* self, Atom names, Atom options);
    static int32_t indexOf(MethodEnv* env, ArrayObject* self, Atom searchElement, int32_t fromIndex);
    static int32_t lastIndexOf(MethodEnv* env, ArrayObject* self, Atom searchElement, int32_t fromIndex);
    static bool every(MethodEnv* env, ArrayObject* self, ScriptObject* callback, Atom thisObject);
    static ArrayObject* filter(MethodEnv* env, ArrayObject* self, ScriptObject* callback, Atom thisObject);
    static void forEach(MethodEnv* env, ArrayObject* self, ScriptObject* callback, Atom thisObject);
    static ArrayObject* map(MethodEnv* env, ArrayObject* self, ScriptObject* callback, Atom thisObject);
    static bool some(MethodEnv* env, ArrayObject* self, ScriptObject* callback, Atom thisObject);

    // ---- prototype functions: this may be any value
    static String* protoJoin(MethodEnv* env, Atom self, Atom sep);
    static Atom protoPop(MethodEnv* env, Atom self);
    static Atom protoReverse(MethodEnv* env, Atom self);
    static ArrayObject* protoConcat(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static Atom protoShift(MethodEnv* env, Atom self);
    static ArrayObject* protoSlice(MethodEnv* env, Atom self, double start, double end);
    static Atom protoSplice(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static Atom protoSort(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static Atom protoSortOn(MethodEnv* env, Atom self, Atom names, Atom options);
    static int32_t protoIndexOf(MethodEnv* env, Atom self, Atom searchElement, int32_t fromIndex);
    static int32_t protoLastIndexOf(MethodEnv* env, Atom self, Atom searchElement, int32_t fromIndex);
    static bool protoEvery(MethodEnv* env, Atom self, ScriptObject* callback, Atom thisObject);
    static ArrayObject* protoFilter(MethodEnv* env, Atom self, ScriptObject* callback, Atom thisObject);
    static void protoForEach(MethodEnv* env, Atom self, ScriptObject* callback, Atom thisObject);
    static ArrayObject* protoMap(MethodEnv* env, Atom self, ScriptObject* callback, Atom thisObject);
    static bool protoSome(MethodEnv* env, Atom self, ScriptObject* callback, Atom thisObject);
    // this must be an Array (TypeError 1034 otherwise).
    static String* protoToString(MethodEnv* env, Atom self);
    static String* protoToLocaleString(MethodEnv* env, Atom self);
    // Work on any object through its properties.
    static uint32_t protoPush(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static uint32_t protoUnshift(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);

private:
    static ArrayClass* arrayClass(MethodEnv* env);
    static ArrayObject* argsArray(MethodEnv* env, int32_t argc, const Atom* argv);
};

}  // namespace corvex
