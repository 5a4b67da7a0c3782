/*
 * Sorts objects by their traits, finds the code context their code belongs to, and makes calls
 * that may be preceded by a wait. callListenerJittered joins these: it looks up the context,
 * pushes a method frame for it and calls inside that frame. With callJitterMicros at 0 the wait
 * does nothing.
 */
#include "vm/core/ObjectKinds.h"

#include "vm/builtins/RandomDelay.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"

namespace corvex {

bool isXMLOrXMLList(Atom a) {
    if (!isObjectAtom(a)) return false;
    const uint8_t code = static_cast<ScriptObject*>(atomPtr(a))->traits()->builtinType;
    return code == BUILTIN_xml || code == BUILTIN_xmlList;
}

bool isXMLList(Atom a) {
    return isObjectAtom(a) && static_cast<ScriptObject*>(atomPtr(a))->traits()->builtinType == BUILTIN_xmlList;
}

bool isFunction(const ScriptObject* obj) {
    if (!obj) return false;
    // Without a toplevel or its Function class there is nothing to compare with, and the answer is
    // false.
    ClassClosure* functionClass = obj->toplevel() ? obj->toplevel()->functionClass() : nullptr;
    VTable* ivtable = functionClass ? functionClass->ivtable() : nullptr;
    return ivtable && obj->traits()->isSubtypeOf(ivtable->traits);
}

CodeContext* functionCodeContext(const ScriptObject* obj) {
    return isFunction(obj) ? obj->getFunctionCodeContext() : nullptr;
}

CodeContext* classCodeContext(const ScriptObject* obj) {
    if (!obj || isFunction(obj)) return nullptr;
    uint8_t kind = obj->traits()->kind;
    if (kind == TRAITSTYPE_CATCH || kind == TRAITSTYPE_ACTIVATION) return nullptr;
    // The context is reached through the initializer in the object's vtable, so an object whose
    // vtable has none gives null.
    MethodEnv* init = obj->vtable()->init;
    AbcEnv* abcEnv = init ? init->abcEnv() : nullptr;
    return abcEnv ? abcEnv->codeContext() : nullptr;
}

Atom globalReceiver(Toplevel* toplevel) {
    ScriptObject* global = toplevel->global();
    return global ? global->toAtom() : nullObjectAtom;
}

void callJitterWait(AvmCore* core) {
    if (core->callJitterMicros == 0) return;
    core->callJitterWaits++;
    waitBeforeJitteredCall(core->callJitterMicros);
}

Atom callJittered(ScriptObject* obj, int32_t argc, Atom* argv) {
    callJitterWait(obj->core());
    return obj->call(argc, argv);
}

Atom callListenerJittered(ScriptObject* obj, int32_t argc, Atom* argv) {
    AvmCore* core = obj->core();
    CodeContext* context = functionCodeContext(obj);
    // A function's own context comes first, then that of the object's class. With neither, the
    // call runs without a frame of its own.
    if (!context) context = classCodeContext(obj);
    MethodFrame frame;
    if (context) frame.enter(core, context);
    const Atom result = callJittered(obj, argc, argv);
    if (context) frame.exit(core);
    return result;
}

Atom callFunctionJittered(Toplevel* toplevel, Atom f, int32_t argc, Atom* argv) {
    // The wait precedes the type test, so a value that cannot be called also waits before it
    // throws.
    callJitterWait(toplevel->core());
    if (!isObjectAtom(f)) toplevel->throwNotAFunction();
    return static_cast<ScriptObject*>(atomPtr(f))->call(argc, argv);
}

}  // namespace corvex
