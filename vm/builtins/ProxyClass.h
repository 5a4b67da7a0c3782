// The class object of Proxy: at construction it finds, in its instance traits, the
// vtable slots of the nine hook methods of the proxy namespace. Instances of Proxy and
// of its script subclasses forward every property operation to those slots, so a
// subclass's overrides answer.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class ProxyClass : public ClassClosure {
public:
    // The builtin class number of Proxy.
    static constexpr int32_t kClassNumber = 42;
    // The URI of the proxy namespace, shared with the compilers that write subclasses.
    static constexpr const char* kProxyNamespaceURI = "http://kestrelplayer.org/actionscript/kestrel_proxy";

    enum Hook : int32_t {
        kGetProperty,
        kSetProperty,
        kHasProperty,
        kDeleteProperty,
        kCallProperty,
        kGetDescendants,
        kNextNameIndex,
        kNextName,
        kNextValue,
        kHookCount
    };
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

    explicit ProxyClass(VTable* cvtable);
    // The class-object creator of the Proxy class traits.
    static ClassClosure* create(VTable* cvtable);
    static ScriptObject* createInstanceProc(ClassClosure* cls);

    // The instance vtable slot of a hook's method; kNoSlot when the traits lack it.
    uint32_t hookSlot(Hook h) const { return m_slots[h]; }
    // The IllegalOperationError id that a hook's default body raises.
    static int32_t notImplementedError(Hook h);

private:
    uint32_t m_slots[kHookCount];
};

}  // namespace corvex
