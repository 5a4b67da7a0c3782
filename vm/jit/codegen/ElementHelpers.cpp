#include "vm/jit/codegen/ElementHelpers.h"

#include <cstdint>

#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Traits.h"
#include "vm/jit/codegen/JitHelpers.h"

namespace corvex::jit {
namespace {

// The element as the interpreter reads it, for each index kind; a Number index goes by
// its boxed value, as the interpreter's own instruction takes it.
Atom elementAt(MethodEnv* env, Atom obj, const Multiname* name, uint32_t index) noexcept {
    return getElementUint(env, obj, name, index);
}
Atom elementAt(MethodEnv* env, Atom obj, const Multiname* name, int32_t index) noexcept {
    return getElementInt(env, obj, name, index);
}
Atom elementAt(MethodEnv* env, Atom obj, const Multiname* name, double index) noexcept {
    return getIndexed(env, obj, name, env->core()->doubleToAtom(index));
}
void setElementAt(MethodEnv* env, Atom obj, const Multiname* name, uint32_t index, Atom value) noexcept {
    setElementUint(env, obj, name, index, value);
}
void setElementAt(MethodEnv* env, Atom obj, const Multiname* name, int32_t index, Atom value) noexcept {
    setElementInt(env, obj, name, index, value);
}
void setElementAt(MethodEnv* env, Atom obj, const Multiname* name, double index, Atom value) noexcept {
    setIndexed(env, obj, name, env->core()->doubleToAtom(index), value);
}

// Raw elements of the typed vectors, to and from atoms.
int32_t rawOf(Atom a, int32_t*) noexcept { return unboxInteger(a); }
uint32_t rawOf(Atom a, uint32_t*) noexcept { return uint32_t(unboxInteger(a)); }
double rawOf(Atom a, double*) noexcept { return unboxNumber(a); }
Atom atomOf(MethodEnv* env, int32_t v) noexcept { return env->core()->intToAtom(v); }
Atom atomOf(MethodEnv* env, uint32_t v) noexcept { return env->core()->uintToAtom(v); }
Atom atomOf(MethodEnv* env, double v) noexcept { return env->core()->doubleToAtom(v); }

template <class Index>
Atom getAtom(MethodEnv* env, Atom obj, const Multiname* name, Index index) noexcept {
    return elementAt(env, obj, name, index);
}
template <class Element, class Index>
Element getNative(MethodEnv* env, Atom obj, const Multiname* name, Index index) noexcept {
    return rawOf(elementAt(env, obj, name, index), static_cast<Element*>(nullptr));
}
template <class Index>
void setAtom(MethodEnv* env, Atom obj, const Multiname* name, Index index, Atom value) noexcept {
    setElementAt(env, obj, name, index, value);
}
template <class Element, class Index>
void setNative(MethodEnv* env, Atom obj, const Multiname* name, Index index, Element value) noexcept {
    setElementAt(env, obj, name, index, atomOf(env, value));
}

template <class T> constexpr uint32_t codeOf();
template <> constexpr uint32_t codeOf<int32_t>() { return kCallInt32; }
template <> constexpr uint32_t codeOf<uint32_t>() { return kCallUint32; }
template <> constexpr uint32_t codeOf<double>() { return kCallDouble; }
template <> constexpr uint32_t codeOf<Atom>() { return kCallQuad; }

// Argument codes in array order: the last argument first.
template <class Result, class Index>
CallDescriptor getter(Result (*fn)(MethodEnv*, Atom, const Multiname*, Index) noexcept, const char* name) {
    return CallDescriptor{reinterpret_cast<uint64_t>(fn),
                          callSignature(codeOf<Result>(), {codeOf<Index>(), kCallQuad, kCallQuad, kCallQuad}, false),
                          kAccessAll, name};
}
template <class Value, class Index>
CallDescriptor setter(void (*fn)(MethodEnv*, Atom, const Multiname*, Index, Value) noexcept, const char* name) {
    return CallDescriptor{
        reinterpret_cast<uint64_t>(fn),
        callSignature(kCallNone, {codeOf<Value>(), codeOf<Index>(), kCallQuad, kCallQuad, kCallQuad}, false),
        kAccessAll, name};
}

// One family: its members for the uint, int and Number index, in that order.
struct Family {
    CallDescriptor member[3];
};

Family atomGetters(const char* u, const char* i, const char* d) {
    return {{getter(&getAtom<uint32_t>, u), getter(&getAtom<int32_t>, i), getter(&getAtom<double>, d)}};
}
template <class Element>
Family nativeGetters(const char* u, const char* i, const char* d) {
    return {{getter(&getNative<Element, uint32_t>, u), getter(&getNative<Element, int32_t>, i),
             getter(&getNative<Element, double>, d)}};
}
Family atomSetters(const char* u, const char* i, const char* d) {
    return {{setter(&setAtom<uint32_t>, u), setter(&setAtom<int32_t>, i), setter(&setAtom<double>, d)}};
}
template <class Element>
Family nativeSetters(const char* u, const char* i, const char* d) {
    return {{setter(&setNative<Element, uint32_t>, u), setter(&setNative<Element, int32_t>, i),
             setter(&setNative<Element, double>, d)}};
}

struct Families {
    Family arrayGet = atomGetters("ArrayObject_getUintProperty", "ArrayObject_getIntProperty",
                                        "ArrayObject_getDoubleProperty");
    Family objectVectorGet = atomGetters("ObjectVectorObject_getUintProperty",
                                               "ObjectVectorObject_getIntProperty",
                                               "ObjectVectorObject_getDoubleProperty");
    Family intVectorGet = atomGetters("IntVectorObject_getUintProperty", "IntVectorObject_getIntProperty",
                                            "IntVectorObject_getDoubleProperty");
    Family intVectorGetNative = nativeGetters<int32_t>("IntVectorObject_getNativeUintProperty",
                                                       "IntVectorObject_getNativeIntProperty",
                                                       "IntVectorObject_getNativeDoubleProperty");
    Family uintVectorGet = atomGetters("UIntVectorObject_getUintProperty", "UIntVectorObject_getIntProperty",
                                             "UIntVectorObject_getDoubleProperty");
    Family uintVectorGetNative = nativeGetters<uint32_t>("UIntVectorObject_getNativeUintProperty",
                                                         "UIntVectorObject_getNativeIntProperty",
                                                         "UIntVectorObject_getNativeDoubleProperty");
    Family doubleVectorGet = atomGetters("DoubleVectorObject_getUintProperty",
                                               "DoubleVectorObject_getIntProperty",
                                               "DoubleVectorObject_getDoubleProperty");
    Family doubleVectorGetNative = nativeGetters<double>("DoubleVectorObject_getNativeUintProperty",
                                                         "DoubleVectorObject_getNativeIntProperty",
                                                         "DoubleVectorObject_getNativeDoubleProperty");
    Family otherGet = atomGetters("getpropertylate_u", "getpropertylate_i", "getpropertylate_d");

    Family arraySet = atomSetters("ArrayObject_setUintProperty", "ArrayObject_setIntProperty",
                                  "ArrayObject_setDoubleProperty");
    Family objectVectorSetKnown = atomSetters("ObjectVectorObject_setKnownUintProperty",
                                              "ObjectVectorObject_setKnownIntProperty",
                                              "ObjectVectorObject_setKnownDoubleProperty");
    Family objectVectorSet = atomSetters("ObjectVectorObject_setUintProperty", "ObjectVectorObject_setIntProperty",
                                         "ObjectVectorObject_setDoubleProperty");
    Family intVectorSet = atomSetters("IntVectorObject_setUintProperty", "IntVectorObject_setIntProperty",
                                      "IntVectorObject_setDoubleProperty");
    Family intVectorSetNative = nativeSetters<int32_t>("IntVectorObject_setNativeUintProperty",
                                                       "IntVectorObject_setNativeIntProperty",
                                                       "IntVectorObject_setNativeDoubleProperty");
    Family uintVectorSet = atomSetters("UIntVectorObject_setUintProperty", "UIntVectorObject_setIntProperty",
                                       "UIntVectorObject_setDoubleProperty");
    Family uintVectorSetNative = nativeSetters<uint32_t>("UIntVectorObject_setNativeUintProperty",
                                                         "UIntVectorObject_setNativeIntProperty",
                                                         "UIntVectorObject_setNativeDoubleProperty");
    Family doubleVectorSet = atomSetters("DoubleVectorObject_setUintProperty", "DoubleVectorObject_setIntProperty",
                                         "DoubleVectorObject_setDoubleProperty");
    Family doubleVectorSetNative = nativeSetters<double>("DoubleVectorObject_setNativeUintProperty",
                                                         "DoubleVectorObject_setNativeIntProperty",
                                                         "DoubleVectorObject_setNativeDoubleProperty");
    Family otherSet = atomSetters("setpropertylate_u", "setpropertylate_i", "setpropertylate_d");
};

const Families& families() {
    static const Families f;
    return f;
}

}  // namespace

ElementReceiver elementReceiverOf(AvmCore* core, const Traits* t) {
    if (!t) return ElementReceiver::Other;
    switch (t->builtinType) {
        case BUILTIN_array: return ElementReceiver::Array;
        case BUILTIN_vectorInt: return ElementReceiver::IntVector;
        case BUILTIN_vectorUint: return ElementReceiver::UintVector;
        case BUILTIN_vectorDouble: return ElementReceiver::DoubleVector;
        default: break;
    }
    const Traits* objectVector = core->builtinTraits(BUILTIN_vectorObject);
    return objectVector && t->isSubtypeOf(objectVector) ? ElementReceiver::ObjectVector : ElementReceiver::Other;
}

const CallDescriptor& elementGetHelper(ElementReceiver r, bool native, IndexKind k) {
    const Families& f = families();
    const Family* row = &f.otherGet;
    switch (r) {
        case ElementReceiver::Array: row = &f.arrayGet; break;
        case ElementReceiver::ObjectVector: row = &f.objectVectorGet; break;
        case ElementReceiver::IntVector: row = native ? &f.intVectorGetNative : &f.intVectorGet; break;
        case ElementReceiver::UintVector: row = native ? &f.uintVectorGetNative : &f.uintVectorGet; break;
        case ElementReceiver::DoubleVector: row = native ? &f.doubleVectorGetNative : &f.doubleVectorGet; break;
        case ElementReceiver::Other: break;
    }
    return row->member[int(k)];
}

const CallDescriptor& elementSetHelper(ElementReceiver r, ElementValue v, IndexKind k) {
    const Families& f = families();
    const Family* row = &f.otherSet;
    const bool native = v == ElementValue::Native;
    switch (r) {
        case ElementReceiver::Array: row = &f.arraySet; break;
        case ElementReceiver::ObjectVector:
            row = v == ElementValue::Known ? &f.objectVectorSetKnown : &f.objectVectorSet;
            break;
        case ElementReceiver::IntVector: row = native ? &f.intVectorSetNative : &f.intVectorSet; break;
        case ElementReceiver::UintVector: row = native ? &f.uintVectorSetNative : &f.uintVectorSet; break;
        case ElementReceiver::DoubleVector: row = native ? &f.doubleVectorSetNative : &f.doubleVectorSet; break;
        case ElementReceiver::Other: break;
    }
    return row->member[int(k)];
}

}  // namespace corvex::jit
