/*
 * Gives scripts a view of the machine's domain environments: it makes child domains, looks
 * definitions up by name, lists a domain's own public names and sets the byte array used as domain
 * memory. The script objects are thin holders of a DomainEnv, made by ctor around a new domain or
 * by wrap around an existing one, and the methods treat a holder without one as an empty domain.
 * Lookups go from a text through DefinitionName to a Multiname, then through FindDefinition to a
 * value. SecurityDomainObject likewise holds a share of the current sandbox.
 */
#include "kestrel/api/ApplicationDomainObject.h"

#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerCodeContext.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// "pkg::Name", "pkg.Name" or "Name" as a public name of package pkg.
Multiname DefinitionName(AvmCore* core, String* name) {
    String* uri = core->internConstantStringLatin1("");
    String* local = name;
    // The double colon is looked for first, so a dot after it stays in the local name. "a.b::C"
    // and "a.b.C" both give package "a.b" and name "C".
    const int32_t colons = name->indexOfLatin1("::", 2, 0, name->length());
    if (colons >= 0) {
        uri = name->substring(core, 0, colons);
        local = name->substring(core, colons + 2, name->length());
    } else {
        const int32_t dot = name->lastIndexOf(core->internConstantStringLatin1("."));
        if (dot >= 0) {
            uri = name->substring(core, 0, dot);
            local = name->substring(core, dot + 1, name->length());
        }
    }
    Namespace* ns = core->internNamespace(core->newNamespace(core->internString(uri)->toAtom()));
    return Multiname(ns, core->internString(local));
}

// The value of the definition, or undefined when the domain sees none of that name.
Atom FindDefinition(MethodEnv* env, DomainEnv* domain, const Multiname& mn) {
    // An ambiguous name counts as not found. The value is a property of the global object that
    // ensureInitialized returns, so even hasDefinition goes through that call. A definition whose
    // value is undefined looks the same as a missing one.
    ScriptEnv* script = env->core()->domainMgr()->findScriptEnvInDomainEnvByMultiname(domain, mn);
    if (!script || script == DomainMgr::ambiguousScriptEnv()) return undefinedAtom;
    ScriptObject* global = script->ensureInitialized();
    return env->toplevel()->getproperty(global->toAtom(), &mn, global->vtable());
}

}  // namespace

bool ApplicationDomainObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_env);
    return ScriptObject::gcTrace(gc, cursor);
}

// The pointer is stored through the write barrier; a plain assignment could hide the new reference
// from a collection in progress.
void ApplicationDomainObject::setEnv(DomainEnv* env) { GC::writeBarrier(gc(), this, &m_env, env); }

// Makes a new object per call, so two reads of currentDomain give different objects over the same
// domain. The domain comes from setEnv and not from ctor, which would create another one.
ApplicationDomainObject* ApplicationDomainObject::wrap(MethodEnv* env, DomainEnv* domain) {
    if (!domain) return nullptr;
    ClassClosure* cls = Top(env)->findClassByName("kestrel.system.ApplicationDomain");
    auto* made = static_cast<ApplicationDomainObject*>(cls->ivtable()->createInstance(cls));
    made->setEnv(domain);
    return made;
}

void ApplicationDomainObject::ctor(MethodEnv* env, ApplicationDomainObject* self, ApplicationDomainObject* parent) {
    // Without a parent: below the system domain of the sandbox whose class makes it.
    self->setEnv(Core(env)->newDomainEnv(parent ? parent->m_env : Top(env)->systemEnv()));
}

ScriptObject* ApplicationDomainObject::get_currentDomain(MethodEnv* env, ClassClosure*) {
    // What the player does on its own it does for the root movie.
    PlayerCodeContext* caller = Top(env)->callerCodeContext();
    return wrap(env, caller ? caller->domainEnv() : Top(env)->movieEnv());
}

ScriptObject* ApplicationDomainObject::get_parentDomain(MethodEnv* env, ApplicationDomainObject* self) {
    // The system domain is the last one scripts see: below it are the machine's own classes.
    DomainEnv* domain = self->m_env;
    if (!domain || Core(env)->isSystemDomainEnv(domain)) return nullptr;
    return wrap(env, domain->base());
}

Atom ApplicationDomainObject::getDefinition(MethodEnv* env, ApplicationDomainObject* self, String* name) {
    Top(env)->checkNull(name, "name");
    const Multiname mn = DefinitionName(env->core(), name);
    const Atom value = self->m_env ? FindDefinition(env, self->m_env, mn) : undefinedAtom;
    if (value == undefinedAtom) CallerTop(env)->throwReferenceError(ErrorId::kVariableNotDefined, &mn);
    return value;
}

bool ApplicationDomainObject::hasDefinition(MethodEnv* env, ApplicationDomainObject* self, String* name) {
    Top(env)->checkNull(name, "name");
    return self->m_env && FindDefinition(env, self->m_env, DefinitionName(env->core(), name)) != undefinedAtom;
}

Atom ApplicationDomainObject::getQualifiedDefinitionNames(MethodEnv* env, ApplicationDomainObject* self) {
    AvmCore* core = env->core();
    Toplevel* top = env->toplevel();
    auto* vectors = static_cast<VectorClass*>(top->builtinClass(Toplevel::kVectorClass));
    TypedVectorObject* names = vectors->newVector(top->builtinClass(Toplevel::kStringClass), 0);
    MultinameHashtable* scripts = self->m_env ? self->m_env->domain()->namedScripts() : nullptr;
    uint32_t count = 0;
    // Index 0 both starts and ends the walk, so a missing table gives no pass at all and scripts
    // is not dereferenced.
    for (int32_t i = scripts ? scripts->next(0) : 0; i != 0; i = scripts->next(i)) {
        Namespace* ns = scripts->nsAt(i);
        if (!ns || ns->getType() != Namespace::NS_Public) continue;
        String* uri = ns->getURI();
        String* text = scripts->keyAt(i);
        if (uri && uri->length() > 0)
            text = String::concat(core, String::concat(core, uri, core->internConstantStringLatin1("::")), text);
        // count advances apart from i, so skipped names leave no holes in the vector. Package
        // "a.b" and key "C" give "a.b::C", which DefinitionName splits back into the same parts.
        names->setUintProperty(count++, text->toAtom());
    }
    return names->toAtom();
}

ScriptObject* ApplicationDomainObject::get_domainMemory(MethodEnv*, ApplicationDomainObject* self) {
    return self->m_env ? self->m_env->globalMemory() : nullptr;
}

// A holder without a domain ignores the call. mem must be null or a ByteArrayObject already,
// because the cast does not check it.
void ApplicationDomainObject::set_domainMemory(MethodEnv* env, ApplicationDomainObject* self, ScriptObject* mem) {
    if (!self->m_env) return;
    if (!self->m_env->set_globalMemory(static_cast<ByteArrayObject*>(mem)))
        CallerTop(env)->throwRangeError(ErrorId::kRangeInvalid);
}

ScriptObject* SecurityDomainObject::get_currentDomain(MethodEnv* env, ClassClosure*) {
    SecurityContext* context = Top(env)->currentSecurityContext();
    ClassClosure* cls = Top(env)->findClassByName("kestrel.system.SecurityDomain");
    auto* made = static_cast<SecurityDomainObject*>(cls->ivtable()->createInstance(cls));
    // The object takes a share of the context, which keeps the sandbox alive for as long as the
    // script object holds it.
    if (context) made->context = context->shared_from_this();
    return made;
}

}  // namespace kestrel_api
