/*
 * Installs functions on a class's prototype and checks the receiver when such a function is later
 * called.
 */
#include "vm/builtins/PrototypeFunctions.h"

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

void PrototypeFunctions::define(MethodEnv* env, ClassClosure* cls, String* name, Atom function) {
    ScriptObject* prototype = cls->prototypePtr();
    // A class without a prototype object is skipped silently.
    if (!prototype) return;
    const Atom key = env->core()->internString(name)->toAtom();
    prototype->setAtomProperty(key, function);
    prototype->setAtomPropertyIsEnumerable(key, false);
}

ScriptObject* PrototypeFunctions::receiverOf(MethodEnv* env, Atom self, ClassClosure* cls) {
    Toplevel* t = env->toplevel();
    if (!cls) t->throwTypeError(ErrorId::kTypeCoercionFailed);
    // Coercion throws for a value of another type but lets null through, so null needs its own
    // check before the pointer is cast.
    self = coerceAtom(t, self, cls->ivtable()->traits);
    if (!isObjectAtom(self)) t->throwTypeError(ErrorId::kNullObjectAccess);
    return static_cast<ScriptObject*>(atomPtr(self));
}

}  // namespace corvex
