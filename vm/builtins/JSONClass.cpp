/*
 * Prepares the arguments of JSON parsing and stringifying, and leaves the text work to JSONParser
 * and JSONStringifier. Parsing can be followed by a walk that passes each property through a
 * reviver function, children before their holder. Stringifying first reduces the replacer to a
 * function or a list of names, and the space argument to a gap string.
 */
#include "vm/builtins/JSONClass.h"

#include <cmath>
#include <new>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/JSONParser.h"
#include "vm/builtins/JSONStringifier.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/ErrorIds.h"

namespace corvex {
namespace {


// Instances of subclasses count too. Primitives and null fail the first test, so objectOf is
// reached with a real object only.
bool isInstanceOfBuiltin(Toplevel* toplevel, Atom value, int32_t builtinType) {
    if (!isObjectAtom(value)) return false;
    Traits* t = toplevel->core()->builtinTraits(builtinType);
    return t && objectOf(value)->traits()->isSubtypeOf(t);
}

}  // namespace

ClassClosure* JSONClass::create(VTable* cvtable) {
    // A plain ClassClosure is enough here, as the class has no state of its own; its instance
    // creator is the one for classes that cannot be instantiated.
    auto* cls = ::new (ClassClosure::allocClassObject(cvtable, sizeof(ClassClosure)))
        ClassClosure(cvtable, ClassClosure::cantInstantiateCreateInstanceProc);
    cls->createDefaultPrototype();
    return cls;
}

bool JSONClass::isFunction(Toplevel* toplevel, Atom value) { return isInstanceOfBuiltin(toplevel, value, BUILTIN_function); }

bool JSONClass::isArray(Toplevel* toplevel, Atom value) { return isInstanceOfBuiltin(toplevel, value, BUILTIN_array); }

Atom JSONClass::parseCore(MethodEnv* env, ClassClosure*, String* text) { return JSONParser::parse(env->toplevel(), text); }

Atom JSONClass::parse(MethodEnv* env, ClassClosure* self, String* text, ScriptObject* reviver) {
    Toplevel* toplevel = env->toplevel();
    const Atom value = parseCore(env, self, text);
    if (!reviver) return value;
    // The parsed value is put under the empty name of a fresh object, so the walk can treat the
    // root like any other property. What the reviver returns for that name is the result of parse.
    ScriptObject* holder = toplevel->objectClass()->newPlainObject();
    String* empty = toplevel->core()->emptyString();
    holder->setAtomProperty(empty->toAtom(), value);
    return JSONWalker::walk(toplevel, reviver, holder->toAtom(), empty);
}

// A string is cut to its first kMaxGap characters, and a number becomes that many blanks. Any
// other value gives the empty string.
String* JSONClass::gapFor(Toplevel* toplevel, Atom space) {
    AvmCore* core = toplevel->core();
    if (atomKind(space) == kStringType && !isNull(space)) {
        auto* s = static_cast<String*>(atomPtr(space));
        return s->length() <= kMaxGap ? s : s->substring(core, 0, kMaxGap);
    }
    if (atomIsNumber(space)) {
        // Fractions are dropped: 3.7 gives three blanks, while 0.5 becomes 0 and gives none.
        const double count = std::floor(AvmCore::number_d(space));
        // NaN and negative counts give no gap.
        if (!(count >= 1)) return core->emptyString();
        // Must hold at least kMaxGap blanks, since up to that many are read. The limit is applied
        // while the count is still a double, so a huge or infinite one does not overflow the
        // conversion to int32_t.
        static const char kBlanks[] = "          ";
        return core->newStringLatin1(kBlanks, int32_t(std::min(count, double(kMaxGap))));
    }
    return core->emptyString();
}

String* JSONClass::stringify(MethodEnv* env, ClassClosure* self, Atom value, Atom replacer, Atom space) {
    Toplevel* toplevel = env->toplevel();
    ArrayObject* propertyList = nullptr;
    ScriptObject* replacerFunction = nullptr;
    // At most one of the two forms gets set. A replacer that is neither null, a function nor an
    // array is a TypeError.
    if (!isNull(replacer)) {
        if (isFunction(toplevel, replacer)) replacerFunction = objectOf(replacer);
        else if (isArray(toplevel, replacer))
            propertyList = computePropertyList(env, self, static_cast<ArrayObject*>(objectOf(replacer)));
        else toplevel->throwTypeError(kBadReplacer);
    }
    return stringifySpecializedToString(env, self, value, propertyList, replacerFunction, gapFor(toplevel, space));
}

String* JSONClass::stringifySpecializedToString(MethodEnv* env, ClassClosure*, Atom value, ArrayObject* propertyList,
                                                ScriptObject* replacerFunction, String* gap) {
    return JSONStringifier::stringify(env->toplevel(), value, propertyList, replacerFunction, gap);
}

// Gathers the names in order of first appearance. Strings and numbers count, while holes and other
// elements are skipped: "b", 1, true, "1", "b" gives "b", "1". A null replacer gives an empty
// list.
ArrayObject* JSONClass::computePropertyList(MethodEnv* env, ClassClosure*, ArrayObject* replacer) {
    Toplevel* toplevel = env->toplevel();
    AvmCore* core = toplevel->core();
    auto* arrays = static_cast<ArrayClass*>(toplevel->builtinClass(Toplevel::kArrayClass));
    ArrayObject* names = arrays->newArray(0);
    if (!replacer) return names;
    const uint32_t length = replacer->getLengthProperty();
    for (uint32_t i = 0; i < length; i++) {
        if (!replacer->hasUintProperty(i)) continue;
        const Atom element = replacer->getUintProperty(i);
        String* name;
        // Both branches yield interned strings, which the search for duplicates below depends on.
        if (atomKind(element) == kStringType && !isNull(element)) name = core->internString(static_cast<String*>(atomPtr(element)));
        else if (atomIsNumber(element)) name = core->intern(element);
        else continue;
        bool taken = false;
        const uint32_t count = names->getLengthProperty();
        // Comparing atoms is comparing addresses, which is enough because equal interned strings
        // are the same object.
        for (uint32_t j = 0; j < count && !taken; j++) taken = names->getUintProperty(j) == name->toAtom();
        if (!taken) names->setUintProperty(count, name->toAtom());
    }
    return names;
}

// ---- the reviver walk

Atom JSONWalker::walk(Toplevel* toplevel, ScriptObject* reviver, Atom holder, String* name) {
    AvmCore* core = toplevel->core();
    // The walk recurses once per nesting level and also runs script, so deep data has to be
    // stopped before the native stack runs out.
    core->stackCheck(toplevel);
    // The value is read from the holder at the time of the visit, so changes made by earlier
    // reviver calls are seen.
    Atom value = objectOf(holder)->getAtomProperty(name->toAtom());
    // As an Object parameter would take it.
    if (value == undefinedAtom) value = nullObjectAtom;
    if (JSONClass::isArray(toplevel, value)) {
        ScriptObject* array = objectOf(value);
        // The length is read once, so elements that the reviver appends during the loop are not
        // visited.
        const uint32_t length = array->getLengthProperty();
        for (uint32_t i = 0; i < length; i++) {
            const Atom element = walk(toplevel, reviver, value, core->internUint32(i));
            // An undefined result removes the element, and later elements keep their indexes.
            if (element == undefinedAtom) array->delUintProperty(i);
            else array->setUintProperty(i, element);
        }
    } else if (isObjectAtom(value)) {
        ScriptObject* object = objectOf(value);
        // Index 0 starts the enumeration, and a result of 0 ends it.
        for (int32_t index = object->nextNameIndex(0); index > 0; index = object->nextNameIndex(index)) {
            const Atom key = object->nextName(index);
            // The reviver may have removed a property that was still to come, and such a key is
            // skipped.
            if (!object->hasAtomProperty(key)) continue;
            String* keyName = core->string(key);
            const Atom element = walk(toplevel, reviver, value, keyName);
            if (element == undefinedAtom) object->deleteAtomProperty(keyName->toAtom());
            else object->setAtomProperty(keyName->toAtom(), element);
        }
    }
    // Called after the children are done, with the holder as receiver and the name and value as
    // its two arguments. For {"a":[1,2]} the names arrive as "0", "1", "a" and finally the empty
    // name.
    Atom argv[3] = {holder, name->toAtom(), value};
    return reviver->call(2, argv);
}

Atom JSONWalker::walkNative(MethodEnv* env, ScriptObject* self, Atom holder, String* name) {
    Toplevel* toplevel = env->toplevel();
    if (!isObjectAtom(holder)) toplevel->throwTypeError(isNull(holder) ? ErrorId::kNullObjectAccess : ErrorId::kUndefinedTermAccess);
    // The reviver comes from slot 0 of the walker object and is checked before the cast, as the
    // slot can hold any atom.
    const Atom reviver = self->getSlotAtom(0);
    if (!JSONClass::isFunction(toplevel, reviver)) toplevel->throwTypeError(ErrorId::kNotAFunction);
    // A null name stands for the root's empty name.
    return walk(toplevel, objectOf(reviver), holder, name ? name : toplevel->core()->emptyString());
}

}  // namespace corvex
