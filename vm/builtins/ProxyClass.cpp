/*
 * Resolves the proxy hook methods once, when the Proxy class object is built, and keeps their
 * vtable slots for ProxyObject to call through. A static table, indexed by Hook, supplies both the
 * method name to look up and the error id to raise when a hook is not implemented.
 */
#include "vm/builtins/ProxyClass.h"

#include <new>

#include "vm/builtins/ProxyObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// The position in the table ties an entry to its Hook: kNextName is 7, so kHooks[7] must be the
// nextName entry.
struct HookInfo {
    const char* name;
    int32_t errorId;
};

// In Hook order.
constexpr HookInfo kHooks[ProxyClass::kHookCount] = {
    {"getProperty", ErrorId::kProxyGetProperty},   {"setProperty", ErrorId::kProxySetProperty},    {"hasProperty", ErrorId::kProxyHasProperty},
    {"deleteProperty", ErrorId::kProxyDeleteProperty}, {"callProperty", ErrorId::kProxyCallProperty},  {"getDescendants", ErrorId::kProxyGetDescendants},
    {"nextNameIndex", ErrorId::kProxyNextNameIndex}, {"nextName", ErrorId::kProxyNextName},       {"nextValue", ErrorId::kProxyNextValue},
};

}  // namespace

ProxyClass::ProxyClass(VTable* cvtable) : ClassClosure(cvtable, createInstanceProc) {
    createDefaultPrototype();
    AvmCore* c = core();
    Namespace* ns = c->internNamespace(c->newNamespace(c->internConstantStringLatin1(kProxyNamespaceURI)->toAtom()));
    Traits* itraits = ivtable() ? ivtable()->traits : nullptr;
    for (int32_t h = 0; h < kHookCount; h++) {
        // Set first, so that missing instance traits or a binding that is not a method leave the
        // hook marked as absent.
        m_slots[h] = kNoSlot;
        if (!itraits) continue;
        Multiname m(ns, c->internConstantStringLatin1(kHooks[h].name));
        const Binding b = getBinding(toplevel(), itraits, &m);
        // For a method binding the id is the index into the vtable's methods, which is how
        // ProxyObject::forward uses it.
        if (bindingKind(b) == BKIND_METHOD) m_slots[h] = bindingId(b);
    }
}

ClassClosure* ProxyClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(ProxyClass))) ProxyClass(cvtable);
}

// Passed to the ClassClosure constructor, so that instances are built as ProxyObject and get the
// overridden property operations.
ScriptObject* ProxyClass::createInstanceProc(ClassClosure* cls) {
    return ProxyObject::create(cls->ivtable(), cls->prototypePtr());
}

int32_t ProxyClass::notImplementedError(Hook h) { return kHooks[h].errorId; }

}  // namespace corvex
