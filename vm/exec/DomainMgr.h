// How classes and script definitions are registered in application domains and found
// again. A definition that a base domain already has wins: a later one of the same name
// in a child domain is ignored. Lookups search the caches from the domain toward the
// root, then the definitions from the root toward the domain, and remember what they
// find in the caches of the domains and pools involved.
//
// Names in a private namespace (prefix null) stay in the tables of the pool that
// defines them.
#pragma once

#include <cstdint>

namespace corvex {

class AbcEnv;
class AvmCore;
class Domain;
class DomainEnv;
class MethodInfo;
class Multiname;
class MultinameHashtable;
class Namespace;
class PoolObject;
class ScriptEnv;
class String;
class Traits;

class DomainMgr {
public:
    // What a multiname lookup answers when different definitions match: every bit set.
    static Traits* ambiguousTraits() { return reinterpret_cast<Traits*>(~uintptr_t(0)); }
    static MethodInfo* ambiguousScript() { return reinterpret_cast<MethodInfo*>(~uintptr_t(0)); }
    static ScriptEnv* ambiguousScriptEnv() { return reinterpret_cast<ScriptEnv*>(~uintptr_t(0)); }

    explicit DomainMgr(AvmCore* core) : m_core(core) {}
    DomainMgr(const DomainMgr&) = delete;
    DomainMgr& operator=(const DomainMgr&) = delete;

    AvmCore* core() const { return m_core; }

    // ---- registration
    // A class a script defines, in the pool's domain.
    void addNamedTraits(PoolObject* pool, String* name, Namespace* ns, Traits* traits);
    // A class of the block, kept with the pool.
    void addNamedInstanceTraits(PoolObject* pool, String* name, Namespace* ns, Traits* traits);
    // A global a script defines: in the pool for a private namespace, else in the domain.
    void addNamedScript(PoolObject* pool, String* name, Namespace* ns, MethodInfo* script);

    // ---- types
    // With cache set, what is found in an ancestor is remembered by this domain (and by
    // the ancestor that defines it).
    Traits* findTraitsInDomainByNameAndNS(Domain* domain, String* name, Namespace* ns, bool cache);
    Traits* findTraitsInPoolByNameAndNS(PoolObject* pool, String* name, Namespace* ns);
    // Null for runtime-qualified names, the any name, no namespace or an empty set;
    // ambiguousTraits() when two namespaces of the set find different types.
    Traits* findTraitsInPoolByMultiname(PoolObject* pool, const Multiname& name);
    // The first of the pool's own classes with that name, in any namespace.
    Traits* findPoolTraitsByName(PoolObject* pool, String* name);

    // ---- scripts (the initializer of the script that defines the name)
    // The multiname forms may answer ambiguousScript(). nsOut, when given, receives the
    // namespace the definition was found under.
    MethodInfo* findScriptInDomainByMultiname(Domain* domain, const Multiname& name, Namespace** nsOut = nullptr);
    MethodInfo* findScriptInPoolByMultiname(PoolObject* pool, const Multiname& name);
    MethodInfo* findScriptInDomainByName(Domain* domain, String* name, Namespace** nsOut = nullptr);
    MethodInfo* findScriptInPoolByName(PoolObject* pool, String* name);

    // ---- script environments
    // The environment of the script that defines the name in the environment's domain:
    // its own map first, then the map of the base environment of the script's domain
    // (remembered here). Null when there is none; ambiguousScriptEnv() when several
    // scripts define it.
    ScriptEnv* findScriptEnvInDomainEnvByMultiname(DomainEnv* env, const Multiname& name);
    // The same as a block's code sees it, through the block's domain environment: the
    // block's own private scripts are found too. Null for a block bound to no domain
    // environment.
    ScriptEnv* findScriptEnvInAbcEnvByMultiname(AbcEnv* abcEnv, const Multiname& name);
    ScriptEnv* findScriptEnvInAbcEnvByName(AbcEnv* abcEnv, String* name);
    // Registers the new environments of a block's scripts (envs[i] is that of
    // scripts[i]) in env's map; scripts whose names lost to an earlier definition are
    // left out.
    void addScriptEnvs(PoolObject* pool, DomainEnv* env, MethodInfo* const* scripts, ScriptEnv* const* envs,
                       int32_t count);

private:
    ScriptEnv* scriptEnvOf(DomainEnv* env, MethodInfo* script);

    AvmCore* const m_core;
};

}  // namespace corvex
