/*
 * Adapts the interpreter's element reads and writes to the value forms compiled code holds, and
 * hands out a call descriptor for each combination. The templates funnel into the overloaded
 * elementAt and setElementAt, and the raw forms only add a conversion to or from an atom around
 * them. The descriptors of the indexed families are built once, in a static Families object that
 * also owns the strings their names point to. The public selectors pick from it by receiver, value
 * form and index kind, while the less regular helpers keep their own function-local statics.
 */
#include "vm/jit/codegen/ElementHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Traits.h"
#include "vm/exec/Multiname.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/RoutineCall.h"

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

// Whether no atom of the value, an integer or a boxed double, is an element index: NaN,
// below 0 (-0 is not), fractional or from 2^32 - 1 up. An integral value below 2^32 - 1 is
// one as an integer atom (the sum of two ints, say) and by the name of a double (a
// constant); 2^32 - 1 stays a boxed double here, and its name is no index.
int32_t namesNoElement(double d) noexcept {
    // Written as !(d >= 0) rather than d < 0 so that NaN, which fails every comparison, is caught
    // too, while -0 passes. The last test also catches +infinity, which equals its own truncation.
    // So 3.5 and 4294967295.0 give 1, and 7.0 and 4294967294.0 give 0.
    return !(d >= 0) || d != std::trunc(d) || d >= 4294967295.0 ? 1 : 0;
}

// Raw elements of the typed vectors, to and from atoms.
int32_t rawOf(Atom a, int32_t*) noexcept { return unboxInteger(a); }
// The unnamed pointer carries no data: callers pass a typed null just to choose the overload,
// because overloads cannot differ by return type alone. The cast keeps the low 32 bits, so an
// integer of -1 would become 4294967295.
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
// A typed vector's element by an int index, left at into + offset: the answer of a negative
// index, which the code reads there after its path joins the element's load again.
template <class Element>
void getNativeInto(MethodEnv* env, Atom obj, const Multiname* name, int32_t index, uint8_t* into,
                   int32_t offset) noexcept {
    const Element v = rawOf(elementAt(env, obj, name, index), static_cast<Element*>(nullptr));
    // The copy writes exactly the element's size, 4 bytes for int and uint and 8 for double, and
    // it needs no alignment of the destination. The offset counts bytes, not elements.
    std::memcpy(into + offset, &v, sizeof v);
}
template <class Element>
CallDescriptor intoGetter(const char* name) {
    using namespace call_codes;
    // The codes follow getNativeInto's parameters one for one: four up to the index, then the
    // address and the 32-bit offset. A changed parameter list must be mirrored here by hand, since
    // nothing is derived from the types.
    return routineCall(&getNativeInto<Element>, V, {Q, Q, Q, I, Q, I}, false, name);
}
template <class Index>
void setAtom(MethodEnv* env, Atom obj, const Multiname* name, Index index, Atom value) noexcept {
    setElementAt(env, obj, name, index, value);
}
template <class Element, class Index>
void setNative(MethodEnv* env, Atom obj, const Multiname* name, Index index, Element value) noexcept {
    setElementAt(env, obj, name, index, atomOf(env, value));
}

// The general template has no body, so only the four types specialized below can appear in a
// helper's signature. A new element or index type needs its own specialization.
template <class T> constexpr uint32_t codeOf();
template <> constexpr uint32_t codeOf<int32_t>() { return kCallInt32; }
template <> constexpr uint32_t codeOf<uint32_t>() { return kCallUint32; }
template <> constexpr uint32_t codeOf<double>() { return kCallDouble; }
template <> constexpr uint32_t codeOf<Atom>() { return kCallQuad; }

// The result and index codes are deduced from the function pointer itself, so a descriptor cannot
// disagree with the routine it calls about those two types.
template <class Result, class Index>
CallDescriptor getter(Result (*fn)(MethodEnv*, Atom, const Multiname*, Index) noexcept, const char* name) {
    return routineCall(fn, codeOf<Result>(), {kCallQuad, kCallQuad, kCallQuad, codeOf<Index>()}, false, name);
}
template <class Value, class Index>
CallDescriptor setter(void (*fn)(MethodEnv*, Atom, const Multiname*, Index, Value) noexcept, const char* name) {
    return routineCall(fn, kCallNone, {kCallQuad, kCallQuad, kCallQuad, codeOf<Index>(), codeOf<Value>()}, false,
                       name);
}

// One family: its members for the uint, int and Number index, in that order, named
// prefix + "Uint" / "Int" / "Double" + "Property" (the late ones prefix + "u" / "i" / "d").
struct Family {
    // Each descriptor's name points into the string beside it, and a short string keeps its
    // characters inside the object. A Family must therefore stay where it is once named: a copy's
    // descriptors would still point into the original.
    std::string names[3];
    CallDescriptor member[3];
};

void nameFamily(Family& f, const std::string& prefix, const char* suffix) {
    // A trailing underscore selects the short form: "getpropertylate_" gives "getpropertylate_u",
    // while "ArrayObject_get" gives "ArrayObject_getUintProperty". The suffix is used in the long
    // form alone, and the prefix must not be empty because its last character is read.
    const bool late = prefix.back() == '_';
    const char* const kinds[3][2] = {{"Uint", "u"}, {"Int", "i"}, {"Double", "d"}};
    for (int k = 0; k < 3; k++) {
        f.names[k] = late ? prefix + kinds[k][1] : prefix + kinds[k][0] + "Property" + suffix;
        f.member[k].name = f.names[k].c_str();
    }
}

// Element is Atom for the families of atoms.
template <class Element>
void makeGetters(Family& f, const std::string& prefix) {
    if constexpr (std::is_same_v<Element, Atom>) {
        // The slots follow the numeric values of IndexKind (Uint 0, Int 1, Double 2), because the
        // selectors index member with the enumerator directly.
        f.member[0] = getter(&getAtom<uint32_t>, "");
        f.member[1] = getter(&getAtom<int32_t>, "");
        f.member[2] = getter(&getAtom<double>, "");
    } else {
        f.member[0] = getter(&getNative<Element, uint32_t>, "");
        f.member[1] = getter(&getNative<Element, int32_t>, "");
        f.member[2] = getter(&getNative<Element, double>, "");
    }
    // Naming has to come last: assigning a member replaces the whole descriptor, including its
    // name.
    nameFamily(f, prefix, "");
}
template <class Element>
void makeSetters(Family& f, const std::string& prefix, const char* suffix = "") {
    if constexpr (std::is_same_v<Element, Atom>) {
        f.member[0] = setter(&setAtom<uint32_t>, "");
        f.member[1] = setter(&setAtom<int32_t>, "");
        f.member[2] = setter(&setAtom<double>, "");
    } else {
        f.member[0] = setter(&setNative<Element, uint32_t>, "");
        f.member[1] = setter(&setNative<Element, int32_t>, "");
        f.member[2] = setter(&setNative<Element, double>, "");
    }
    nameFamily(f, prefix, suffix);
}

// Rows by receiver: reads of atoms and of raw elements, writes of checked, known and raw
// values.
struct Families {
    // The arrays are indexed by ElementReceiver. In getNative and setNative just the three
    // typed-vector rows are filled, so a selector must check the receiver before it reads them.
    // The set, setKnown and setKnownPointer families call the same setAtom routines and differ in
    // name alone.
    Family get[6], getNative[6], set[6], setKnown, setKnownPointer, setNative[6];
    Families() {
        // The order must match the first five enumerators of ElementReceiver, since r serves as
        // the row number. Other, the sixth, is filled after the loop under its late-bound names.
        const char* const kClasses[5] = {"ArrayObject_", "ObjectVectorObject_", "IntVectorObject_", "UIntVectorObject_",
                                         "DoubleVectorObject_"};
        for (int r = 0; r < 5; r++) {
            makeGetters<Atom>(get[r], std::string(kClasses[r]) + "get");
            makeSetters<Atom>(set[r], std::string(kClasses[r]) + "set");
        }
        makeGetters<Atom>(get[int(ElementReceiver::Other)], "getpropertylate_");
        makeSetters<Atom>(set[int(ElementReceiver::Other)], "setpropertylate_");
        makeSetters<Atom>(setKnown, "ObjectVectorObject_setKnown");
        makeSetters<Atom>(setKnownPointer, "ObjectVectorObject_setKnown", "WithPointer");
        makeGetters<int32_t>(getNative[int(ElementReceiver::IntVector)], "IntVectorObject_getNative");
        makeGetters<uint32_t>(getNative[int(ElementReceiver::UintVector)], "UIntVectorObject_getNative");
        makeGetters<double>(getNative[int(ElementReceiver::DoubleVector)], "DoubleVectorObject_getNative");
        makeSetters<int32_t>(setNative[int(ElementReceiver::IntVector)], "IntVectorObject_setNative");
        makeSetters<uint32_t>(setNative[int(ElementReceiver::UintVector)], "UIntVectorObject_setNative");
        makeSetters<double>(setNative[int(ElementReceiver::DoubleVector)], "DoubleVectorObject_setNative");
    }
};

// Built on first use and handed out by reference, which keeps the name pointers inside it valid
// for the life of the program.
const Families& families() {
    static const Families f;
    return f;
}

template <bool Subtract>
Atom indexSum(int32_t a, int32_t b) {
    // One operand is widened before the arithmetic, so the sum cannot wrap: 2147483647 + 1 gives
    // 2147483648, and -2147483648 - 1 gives -2147483649.
    return atomFromIntptr(Subtract ? int64_t(a) - b : int64_t(a) + b);
}
template <bool Subtract>
Atom getIndexSum(MethodEnv* env, Atom obj, const Multiname* name, int32_t a, int32_t b) noexcept {
    return getIndexed(env, obj, name, indexSum<Subtract>(a, b));
}
// The value comes before the two operands here, unlike in setElementAt, and indexSumWriter lists
// its codes in this order.
template <bool Subtract>
void setIndexSum(MethodEnv* env, Atom obj, const Multiname* name, Atom value, int32_t a, int32_t b) noexcept {
    setIndexed(env, obj, name, indexSum<Subtract>(a, b), value);
}
// As the run-time name is completed for any other initialization of an indexed name.
template <bool Subtract>
void initIndexSum(MethodEnv* env, Atom obj, const Multiname* name, Atom value, int32_t a, int32_t b) noexcept {
    // Raw, aligned stack room for the completed name, with no constructor or destructor run on it.
    // It has to last until initProperty returns, because the name passed there may lie in it.
    alignas(Multiname) unsigned char room[sizeof(Multiname)];
    Multiname* complete = reinterpret_cast<Multiname*>(room);
    initProperty(env, obj, runtimeName(env, name, 0, indexSum<Subtract>(a, b), complete), value);
}
CallDescriptor indexSumWriter(void (*fn)(MethodEnv*, Atom, const Multiname*, Atom, int32_t, int32_t) noexcept,
                              const char* name) {
    return routineCall(fn, kCallNone, {kCallQuad, kCallQuad, kCallQuad, kCallQuad, kCallInt32, kCallInt32}, false,
                       name);
}

template <class Index>
int32_t hasIndex(MethodEnv* env, Atom obj, Index name) noexcept {
    AvmCore* core = env->core();
    // The signedness of Index decides how the bits are read: 4294967295 stays that number as a
    // uint but would be looked up as -1 as an int.
    const Atom n = std::is_signed_v<Index> ? core->intToAtom(int32_t(name)) : core->uintToAtom(uint32_t(name));
    // hasProperty takes the name before the object and answers with an atom, so the result is
    // compared with trueAtom to get a plain 1 or 0.
    return hasProperty(env, n, obj) == trueAtom ? 1 : 0;
}

bool isTypedVector(ElementReceiver r) {
    return r == ElementReceiver::IntVector || r == ElementReceiver::UintVector || r == ElementReceiver::DoubleVector;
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
    // Object vectors are recognized by a subtype test, not by their own builtin code, so types
    // derived from the builtin one land in this row too. When the core gives no such traits, the
    // answer is Other.
    const Traits* objectVector = core->builtinTraits(BUILTIN_vectorObject);
    return objectVector && t->isSubtypeOf(objectVector) ? ElementReceiver::ObjectVector : ElementReceiver::Other;
}

const CallDescriptor& elementGetHelper(ElementReceiver r, bool native, IndexKind k) {
    const Families& f = families();
    // Asking for native on a receiver that is not a typed vector yields the atom helper, so the
    // caller must expect an atom there whatever it asked for.
    return (native && isTypedVector(r) ? f.getNative : f.get)[int(r)].member[int(k)];
}

const CallDescriptor& elementGetIntoHelper(ElementReceiver r) {
    static const CallDescriptor ints = intoGetter<int32_t>("IntVectorObject_getNativeIntPropertyInto");
    static const CallDescriptor uints = intoGetter<uint32_t>("UIntVectorObject_getNativeIntPropertyInto");
    static const CallDescriptor doubles = intoGetter<double>("DoubleVectorObject_getNativeIntPropertyInto");
    // Int is the fall-through case, so the caller must already know that r is a typed vector.
    return r == ElementReceiver::DoubleVector ? doubles : r == ElementReceiver::UintVector ? uints : ints;
}

const CallDescriptor& elementSetHelper(ElementReceiver r, ElementValue v, IndexKind k) {
    const Families& f = families();
    // A value form that does not fit the receiver falls through to the last line, whose helper
    // takes an atom. Native with Array, for instance, gets the Array row of set, so the caller
    // must pass a boxed value there.
    if (v == ElementValue::Native && isTypedVector(r)) return f.setNative[int(r)].member[int(k)];
    if (v == ElementValue::Known && r == ElementReceiver::ObjectVector) return f.setKnown.member[int(k)];
    if (v == ElementValue::KnownPointer && r == ElementReceiver::ObjectVector) return f.setKnownPointer.member[int(k)];
    return f.set[int(r)].member[int(k)];
}

const CallDescriptor& indexSumGetHelper(bool subtract) {
    static const CallDescriptor add =
        routineCall(&getIndexSum<false>, kCallQuad, {kCallQuad, kCallQuad, kCallQuad, kCallInt32, kCallInt32}, false,
                    "getprop_index_add");
    static const CallDescriptor sub =
        routineCall(&getIndexSum<true>, kCallQuad, {kCallQuad, kCallQuad, kCallQuad, kCallInt32, kCallInt32}, false,
                    "getprop_index_subtract");
    return subtract ? sub : add;
}

const CallDescriptor& indexSumSetHelper(bool init, bool subtract) {
    static const CallDescriptor table[2][2] = {
        {indexSumWriter(&setIndexSum<false>, "setprop_index_add"),
         indexSumWriter(&setIndexSum<true>, "setprop_index_subtract")},
        {indexSumWriter(&initIndexSum<false>, "initprop_index_add"),
         indexSumWriter(&initIndexSum<true>, "initprop_index_subtract")},
    };
    // The two flags index the table as 0 or 1, so an initialization at a difference is
    // table[1][1].
    return table[init][subtract];
}

const CallDescriptor& hasIndexHelper(bool isUnsigned) {
    static const CallDescriptor ints =
        routineCall(&hasIndex<int32_t>, kCallInt32, {kCallQuad, kCallQuad, kCallInt32}, false, "haspropertylate_i");
    static const CallDescriptor uints =
        routineCall(&hasIndex<uint32_t>, kCallInt32, {kCallQuad, kCallQuad, kCallUint32}, false, "haspropertylate_u");
    return isUnsigned ? uints : ints;
}

const CallDescriptor& namesNoElementHelper() {
    static const CallDescriptor d = routineCall(&namesNoElement, kCallInt32, {kCallDouble}, true, "namesNoElement");
    return d;
}

}  // namespace corvex::jit
