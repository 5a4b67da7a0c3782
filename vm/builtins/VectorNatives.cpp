/*
 * Connects script-visible vector methods to the C++ vector objects by two routes. The typed
 * natives receive a receiver of known type and mostly forward to it, while prototypeCall receives
 * a method name and untyped arguments, checks the receiver, fills in missing arguments and picks
 * the operation by comparing names. The iterators every, some and forEach, and sorting, go through
 * the vector's class rather than the instance. installPrototype stores the prototype functions
 * under names from a table whose spellings match the comparisons in prototypeCall.
 */
#include "vm/builtins/VectorNatives.h"

#include <limits>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/ErrorIds.h"

namespace corvex {
namespace VectorNatives {

uint32_t getLength(MethodEnv*, TypedVectorObject* self) { return self->getLength(); }
void setLength(MethodEnv*, TypedVectorObject* self, uint32_t n) { self->setLength(n); }
bool getFixed(MethodEnv*, TypedVectorObject* self) { return self->isFixed(); }
void setFixed(MethodEnv*, TypedVectorObject* self, bool fixed) { self->setFixed(fixed); }

uint32_t push(MethodEnv*, TypedVectorObject* self, int32_t argc, const Atom* argv) {
    return self->push(VectorItems(argv, argc));
}

uint32_t unshift(MethodEnv*, TypedVectorObject* self, int32_t argc, const Atom* argv) {
    return self->unshift(VectorItems(argv, argc));
}

String* toString(MethodEnv*, TypedVectorObject* self) {
    return self->join(self->core()->newConstantStringLatin1(","));
}

String* toLocaleString(MethodEnv*, TypedVectorObject* self) { return self->toLocaleStringOf(); }

String* join(MethodEnv*, TypedVectorObject* self, String* sep) { return self->join(sep); }

namespace {

// A null function pointer becomes the null atom instead of being dereferenced.
Atom atomOf(ScriptObject* o) { return o ? o->toAtom() : nullObjectAtom; }

}  // namespace

bool every(MethodEnv*, TypedVectorObject* self, ScriptObject* callback, Atom thisObject) {
    return self->vectorClass()->_every(self->toAtom(), atomOf(callback), thisObject);
}

void forEach(MethodEnv*, TypedVectorObject* self, ScriptObject* callback, Atom thisObject) {
    self->vectorClass()->_forEach(self->toAtom(), atomOf(callback), thisObject);
}

bool some(MethodEnv*, TypedVectorObject* self, Atom callback, Atom thisObject) {
    return self->vectorClass()->_some(self->toAtom(), callback, thisObject);
}

// The callbacks run in either case; the compatibility flag decides just whether the caller sees
// the mapped vector. The prototype form of map returns the vector without asking the flag.
Atom map(MethodEnv*, TypedVectorObject* self, ScriptObject* callback, Atom thisObject) {
    TypedVectorObject* r = self->_map(atomOf(callback), thisObject);
    return self->core()->currentBugCompatibility()->isSet(BugCompatibility::kVectorMapResult) ? r->toAtom()
                                                                                               : undefinedAtom;
}

namespace {

ArrayClass* arrays(Toplevel* t) { return static_cast<ArrayClass*>(t->builtinClass(Toplevel::kArrayClass)); }

}  // namespace

// The sort argument is wrapped in a one-element array because _sort takes its arguments that way.
// env is not used, which is why prototypeCall can pass null for it.
Atom sortVector(MethodEnv*, TypedVectorObject* self, Atom sortBehavior) {
    return self->vectorClass()->_sort(self->toAtom(), arrays(self->toplevel())->newArrayFromAtoms(&sortBehavior, 1));
}

namespace {

// A callback argument of the prototype functions: a function object, or null for
// undefined and null; anything else, objects too, cannot be converted to Function.
Atom callbackOf(Toplevel* t, Atom a) {
    if (isNullOrUndefined(a)) return nullObjectAtom;
    // The object test has to come first, as objectOf needs an atom that holds an object. Null has
    // been answered above.
    if (!isObjectAtom(a) || !isFunction(objectOf(a))) {
        AvmCore* c = t->core();
        t->throwTypeError2(ErrorId::kTypeCoercionFailed, c->formatAtom(a), c->internConstantStringLatin1("Function"));
    }
    return a;
}

Atom nullForMissing(Atom a) { return isNullOrUndefined(a) ? nullObjectAtom : a; }

// An explicit null counts as missing here, whereas AvmCore::number would turn it into 0.
double numberOr(Atom a, double missing) { return isNullOrUndefined(a) ? missing : AvmCore::number(a); }

}  // namespace

// Casts the receiver to cls's vector type and then walks the names until one matches, each match
// returning at once. A receiver that ends up null also fails the dynamic_cast and raises the
// coercion error. A null name matches nothing and reaches the error at the end.
Atom prototypeCall(MethodEnv*, TypedVectorClass* cls, String* name, Atom self, ArrayObject* args) {
    Toplevel* t = cls->toplevel();
    AvmCore* c = cls->core();
    const Atom x = cls->castToThisType(self);
    auto* v = isObjectAtom(x) ? dynamic_cast<TypedVectorObject*>(static_cast<ScriptObject*>(atomPtr(x))) : nullptr;
    if (!v) t->throwTypeError2(ErrorId::kTypeCoercionFailed, c->formatAtom(self), c->traitsToString(cls->ivtable()->traits));
    const uint32_t argc = args ? args->getLength() : 0;
    // Arguments past the end read as undefined, so the branches below need no count checks of
    // their own. A null args gives argc 0 and is not touched.
    auto arg = [&](uint32_t k) { return k < argc ? args->getUintProperty(k) : undefinedAtom; };
    const VectorItems rest(args, argc);
    auto is = [name](const char* n) { return name && name->equalsLatin1(n); };

    if (is("push")) {
        // One store per argument, each growing the vector by one: a conversion that
        // throws leaves the vector as long as the values stored before it.
        v->checkNotFixed();
        uint32_t n = v->getLength();
        // n is both the next index and the count so far: on a vector of length 3, two arguments go
        // to 3 and 4 and n ends at 5.
        for (uint32_t k = 0; k < argc; k++) v->setUintProperty(n++, args->getUintProperty(k));
        v->setLength(n);
        return c->uintToAtom(n);
    }
    if (is("unshift")) return c->uintToAtom(v->unshift(rest));
    if (is("pop")) return v->popAtom();
    if (is("shift")) return v->shiftAtom();
    if (is("reverse")) {
        v->reverseList();
        return v->toAtom();
    }
    if (is("toString")) return v->join(c->newConstantStringLatin1(","))->toAtom();
    if (is("toLocaleString")) return v->toLocaleStringOf()->toAtom();
    if (is("join")) {
        const Atom sep = arg(0);
        return v->join(isNullOrUndefined(sep) ? c->newConstantStringLatin1(",") : c->string(sep))->toAtom();
    }
    if (is("concat")) return v->concat(rest)->toAtom();
    if (is("every")) return cls->_every(x, callbackOf(t, arg(0)), nullForMissing(arg(1))) ? trueAtom : falseAtom;
    // some's callback is untyped, so it is passed on as it comes.
    if (is("some")) return cls->_some(x, arg(0), nullForMissing(arg(1))) ? trueAtom : falseAtom;
    if (is("forEach")) {
        cls->_forEach(x, callbackOf(t, arg(0)), nullForMissing(arg(1)));
        return undefinedAtom;
    }
    if (is("filter")) return v->_filter(callbackOf(t, arg(0)), nullForMissing(arg(1)))->toAtom();
    if (is("map")) return v->_map(callbackOf(t, arg(0)), nullForMissing(arg(1)))->toAtom();
    if (is("indexOf")) {
        // A missing start is undefined, which converts to NaN, and clamp turns that into 0, so the
        // search begins at the first entry.
        const double from = AvmCore::number(arg(1));
        return c->doubleToAtom(v->indexOf(v->convertedAtom(arg(0)), from));
    }
    if (is("lastIndexOf")) {
        // Here NaN would wrongly start the backward search at entry 0. Infinity is clamped to the
        // length instead, and lastIndexOf steps back to the last entry.
        const double from = numberOr(arg(1), std::numeric_limits<double>::infinity());
        return c->doubleToAtom(v->lastIndexOf(v->convertedAtom(arg(0)), from));
    }
    // The default end is simply large: slice clamps it to the length.
    if (is("slice")) return v->slice(numberOr(arg(0), 0), numberOr(arg(1), 0x7FFFFFFF))->toAtom();
    if (is("sort")) return sortVector(nullptr, v, arg(0));
    if (is("splice")) {
        // The items follow start and deleteCount: a view of the arguments from 2 on.
        ArrayObject* items = arrays(t)->newArray(argc > 2 ? argc - 2 : 0);
        for (uint32_t k = 2; k < argc; k++) items->setUintProperty(k - 2, args->getUintProperty(k));
        // A missing start or deleteCount becomes NaN and then 0, so splice called with a start
        // alone removes nothing.
        return v->splice(AvmCore::number(arg(0)), AvmCore::number(arg(1)), VectorItems(items, items->getLength()))
            ->toAtom();
    }
    t->throwTypeError1(ErrorId::kNotAFunction, name ? name : c->emptyString());
}

// The order is a contract with the class initializer: argv[3] is stored as "shift". A name added
// here also needs its branch in prototypeCall and new counts in the array and in installPrototype.
const char* const kPrototypeFunctionNames[19] = {
    "push", "unshift", "pop", "shift", "reverse", "toString", "toLocaleString", "join", "concat", "every",
    "some", "forEach", "filter", "map", "indexOf", "lastIndexOf", "slice", "sort", "splice"};

void installPrototype(MethodEnv*, TypedVectorClass* cls, int32_t argc, const Atom* argv) {
    ScriptObject* proto = cls->prototypePtr();
    if (!proto) return;
    AvmCore* c = cls->core();
    // Stops at the shorter of the two lists, so fewer functions than names leave the remaining
    // names unset and extra ones are ignored.
    for (int32_t i = 0; i < argc && i < 19; i++)
        proto->setAtomProperty(c->internConstantStringLatin1(kPrototypeFunctionNames[i])->toAtom(), argv[i]);
    // The flag changes no key, so the enumeration stays valid.
    for (int32_t i = proto->nextNameIndex(0); i > 0; i = proto->nextNameIndex(i))
        proto->setAtomPropertyIsEnumerable(proto->nextName(i), false);
}

}  // namespace VectorNatives
}  // namespace corvex
