// kestrel.system.ApplicationDomain, LoaderContext's security domain and the errors of both:
// script objects over the machine's domain environments, in which movies' blocks define their
// classes. A child domain sees its parent's definitions, and the parent's win; movies loaded
// into sibling domains keep classes of the same name apart.
#pragma once

#include <memory>

#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

class SecurityContext;

namespace corvex {
class ByteArrayObject;
class DomainEnv;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class ApplicationDomainObject : public corvex::ScriptObject {
public:
    ApplicationDomainObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~ApplicationDomainObject() override { m_env = nullptr; }
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    corvex::DomainEnv* env() const { return m_env; }
    void setEnv(corvex::DomainEnv* env);
    // A new script object for env (null for none).
    static ApplicationDomainObject* wrap(corvex::MethodEnv* env, corvex::DomainEnv* domain);

    // new ApplicationDomain(parent): a new domain below parent (null: below the system's).
    static void ctor(corvex::MethodEnv* env, ApplicationDomainObject* self, ApplicationDomainObject* parent);
    static corvex::ScriptObject* get_currentDomain(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static corvex::ScriptObject* get_parentDomain(corvex::MethodEnv* env, ApplicationDomainObject* self);
    // "pkg.Name", "pkg::Name" or "Name": ReferenceError 1065 when nothing of that name is seen here.
    static corvex::Atom getDefinition(corvex::MethodEnv* env, ApplicationDomainObject* self, corvex::String* name);
    static bool hasDefinition(corvex::MethodEnv* env, ApplicationDomainObject* self, corvex::String* name);
    // The public names this domain itself defines (not its parents'), "pkg::Name" or "Name".
    static corvex::Atom getQualifiedDefinitionNames(corvex::MethodEnv* env, ApplicationDomainObject* self);
    static corvex::ScriptObject* get_domainMemory(corvex::MethodEnv* env, ApplicationDomainObject* self);
    // Null gives the scratch block back; fewer than 1024 bytes is RangeError 1506.
    static void set_domainMemory(corvex::MethodEnv* env, ApplicationDomainObject* self, corvex::ScriptObject* mem);

private:
    corvex::DomainEnv* m_env = nullptr;
};

using ApplicationDomainClass = NativeClassOf<ApplicationDomainObject>;

// kestrel.system.SecurityDomain: the sandbox of the code that asked for it.
class SecurityDomainObject : public corvex::ScriptObject {
public:
    SecurityDomainObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~SecurityDomainObject() override { context.reset(); }
    // Null in a player without sandboxes.
    std::shared_ptr<SecurityContext> context;
    static corvex::ScriptObject* get_currentDomain(corvex::MethodEnv* env, corvex::ClassClosure* cls);
};

using SecurityDomainClass = NativeClassOf<SecurityDomainObject>;

}  // namespace kestrel_api
