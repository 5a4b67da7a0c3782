// The callback iterators of Array (every, filter, forEach, map, some), which the typed
// vectors share: the callback runs as a function with the caller's receiver and the
// arguments (element, index, o), and only a result that is exactly true counts.
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

bool ArrayClass::iterate(Toplevel* toplevel, IterationMode mode, Atom o, ScriptObject* callback, Atom thisObject,
                         ArrayObject* result) {
    const bool neutral = mode != kSome;
    if (!isObjectAtom(o) || !callback) return neutral;
    // A method closure is bound to its own receiver: another one would be ignored. A null
    // of any type (a String variable's, say) is no receiver.
    if (mode != kMap && !isNull(thisObject) && callback->asMethodClosure())
        toplevel->throwTypeError(ErrorId::kCallbackThisNotNull);
    AvmCore* core = toplevel->core();
    ScriptObject* obj = static_cast<ScriptObject*>(atomPtr(o));
    const uint32_t len = obj->getLengthProperty();
    for (uint32_t i = 0; i < len; i++) {
        const Atom element = obj->getUintProperty(i);
        Atom argv[4] = {thisObject, element, core->uintToAtom(i), o};
        const Atom r = callback->call(3, argv);
        switch (mode) {
            case kEvery:
                if (r != trueAtom) return false;
                break;
            case kSome:
                if (r == trueAtom) return true;
                break;
            case kFilter:
                if (r == trueAtom) result->push(&element, 1);
                break;
            case kMap:
                result->push(&r, 1);
                break;
            case kForEach:
                break;
        }
    }
    return neutral;
}

bool ArrayClass::_every(Atom o, ScriptObject* callback, Atom thisObject) {
    return iterate(toplevel(), kEvery, o, callback, thisObject, nullptr);
}

ArrayObject* ArrayClass::_filter(Atom o, ScriptObject* callback, Atom thisObject) {
    ArrayObject* result = newArray(0);
    iterate(toplevel(), kFilter, o, callback, thisObject, result);
    return result;
}

void ArrayClass::_forEach(Atom o, ScriptObject* callback, Atom thisObject) {
    iterate(toplevel(), kForEach, o, callback, thisObject, nullptr);
}

ArrayObject* ArrayClass::_map(Atom o, ScriptObject* callback, Atom thisObject) {
    ArrayObject* result = newArray(0);
    iterate(toplevel(), kMap, o, callback, thisObject, result);
    return result;
}

bool ArrayClass::_some(Atom o, ScriptObject* callback, Atom thisObject) {
    return iterate(toplevel(), kSome, o, callback, thisObject, nullptr);
}

}  // namespace corvex
