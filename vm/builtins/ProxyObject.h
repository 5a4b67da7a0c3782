// An instance of Proxy (or of a script subclass): it has no state of its own and hands
// every property operation of the virtual machine to the hook methods of the proxy
// namespace, through its own vtable.
#pragma once

#include <cstdint>

#include "vm/builtins/ProxyClass.h"
#include "vm/core/ScriptObject.h"

namespace corvex {

class MethodEnv;

class ProxyObject : public ScriptObject {
public:
    ProxyObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    static ProxyObject* create(VTable* ivtable, ScriptObject* delegate);

    Atom getAtomProperty(Atom name) const override;
    void setAtomProperty(Atom name, Atom value) override;
    bool deleteAtomProperty(Atom name) override;
    bool hasAtomProperty(Atom name) const override;
    Atom getMultinameProperty(const Multiname* name) const override;
    void setMultinameProperty(const Multiname* name, Atom value) override;
    bool deleteMultinameProperty(const Multiname* name) override;
    bool hasMultinameProperty(const Multiname* name) const override;
    Atom getUintProperty(uint32_t i) const override;
    void setUintProperty(uint32_t i, Atom value) override;
    bool delUintProperty(uint32_t i) override;
    bool hasUintProperty(uint32_t i) const override;
    Atom callProperty(const Multiname* name, int32_t argc, Atom* argv) override;
    Atom getDescendants(const Multiname* name) const override;
    int32_t nextNameIndex(int32_t index) override;
    Atom nextName(int32_t index) override;
    Atom nextValue(int32_t index) override;

    // ---- the natives of the block: the default hook bodies, which raise the hook's
    // IllegalOperationError, and isAttribute.
    static Atom defaultGetProperty(MethodEnv* env, ProxyObject* self, Atom name);
    static void defaultSetProperty(MethodEnv* env, ProxyObject* self, Atom name, Atom value);
    static Atom defaultCallProperty(MethodEnv* env, ProxyObject* self, Atom name, int32_t restc, const Atom* restv);
    static Atom defaultHasProperty(MethodEnv* env, ProxyObject* self, Atom name);
    static Atom defaultDeleteProperty(MethodEnv* env, ProxyObject* self, Atom name);
    static Atom defaultGetDescendants(MethodEnv* env, ProxyObject* self, Atom name);
    static int32_t defaultNextNameIndex(MethodEnv* env, ProxyObject* self, int32_t index);
    static Atom defaultNextName(MethodEnv* env, ProxyObject* self, int32_t index);
    static Atom defaultNextValue(MethodEnv* env, ProxyObject* self, int32_t index);
    // True when name is a QName whose attribute flag is set.
    static bool isAttribute(MethodEnv* env, ProxyObject* self, Atom name);

private:
    // Calls hook h with argv[0] as the receiver slot and argv[1..argc] as arguments.
    Atom forward(ProxyClass::Hook h, int32_t argc, Atom* argv) const;
    Atom forward1(ProxyClass::Hook h, Atom a) const;
    Atom forward2(ProxyClass::Hook h, Atom a, Atom b) const;
    // A new QName object of a property operation's name.
    Atom qnameOf(const Multiname* name) const;
    // The decimal text of an index, as a string.
    Atom indexName(uint32_t i) const;
};

}  // namespace corvex
