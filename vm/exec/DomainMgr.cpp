/*
 * Finds the traits, script initializer or script environment a name stands for, and registers
 * definitions so that one already visible is not replaced. Lookups share two templates:
 * searchDomain walks the domain chain, and searchPool puts the pool's cache before it and the
 * pool's private table after it. The kind of key is a probe passed in, and DomainTables selects
 * traits or scripts. An environment takes a second step: the script is resolved first, then
 * scriptEnvOf maps it to its environment, which addScriptEnvs must have recorded.
 */
#include "vm/exec/DomainMgr.h"

#include <unordered_set>

#include "vm/core/Atom.h"
#include "vm/core/AtomHashtable.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {

constexpr uintptr_t kAmbiguous = MultinameHashtable::kAmbiguous;

// A result worth remembering: found, and not the ambiguity marker.
inline bool isHit(uintptr_t v) { return v && v != kAmbiguous; }

// Which pair of a domain's tables a search uses.
struct DomainTables {
    // Both members must be of the same kind, traits or scripts: the tables hold plain integers
    // that the callers cast back to one pointer type.
    MultinameHashtable* (Domain::*definitions)() const;
    MultinameHashtable* (Domain::*cache)() const;
};
constexpr DomainTables kTraitsTables = {&Domain::namedTraits, &Domain::traitsCache};
constexpr DomainTables kScriptTables = {&Domain::namedScripts, &Domain::scriptsCache};

// Caches nearest first, then definitions root first, so that the definition nearest
// the root wins. probe(table, &ns) answers the table's value and the namespace it was
// found under. With remember set, a hit found in an ancestor goes into the domain's
// own cache, and a definition also into the cache of the domain that defines it.
template <class Probe>
uintptr_t searchDomain(Domain* domain, const DomainTables& tables, bool remember, String* name, const Probe& probe,
                       Namespace** nsOut) {
    // A pool without a domain finds nothing here, and searchPool goes on to its private table.
    if (!domain) return 0;
    // With a depth of 3 the caches are read at 0, 1, 2 and the definitions at 2, 1, 0. A
    // definition found at 1 is then cached at 1 and at 0, so the next search from this domain ends
    // at its first probe.
    const int32_t n = domain->depth();
    for (int32_t i = 0; i < n; i++) {
        Namespace* found = nullptr;
        const uintptr_t v = probe((domain->domainAt(i)->*tables.cache)(), &found);
        if (!v) continue;
        // At i == 0 the hit came from this very cache, so there is nothing to copy.
        if (remember && i > 0 && isHit(v)) (domain->*tables.cache)()->put(name, found, v);
        if (nsOut) *nsOut = found;
        return v;
    }
    for (int32_t i = n - 1; i >= 0; i--) {
        Namespace* found = nullptr;
        const uintptr_t v = probe((domain->domainAt(i)->*tables.definitions)(), &found);
        if (!v) continue;
        if (remember && isHit(v)) {
            // For i == 0 this would be the same cache as the one below.
            if (i > 0) (domain->domainAt(i)->*tables.cache)()->put(name, found, v);
            (domain->*tables.cache)()->put(name, found, v);
        }
        if (nsOut) *nsOut = found;
        return v;
    }
    return 0;
}

// The pool's cache, then the domain chain, then the pool's own definitions; a real
// hit from the last two goes into the pool's cache.
template <class Probe>
uintptr_t searchPool(PoolObject* pool, MultinameHashtable* poolCache, MultinameHashtable* privateTable,
                     const DomainTables& tables, String* name, const Probe& probe) {
    Namespace* found = nullptr;
    uintptr_t v = probe(poolCache, &found);
    if (v) return v;
    v = searchDomain(pool->domain, tables, true, name, probe, &found);
    // The private table comes last, so a definition in the domain chain hides a private one with
    // the same key.
    if (!v) v = probe(privateTable, &found);
    // The entry is keyed by the namespace the hit was found under, not by the set that was asked
    // for. An ambiguous result is returned but not stored, so it is worked out again each time.
    if (isHit(v)) poolCache->put(name, found, v);
    return v;
}

struct ByNameAndNS {
    String* name;
    Namespace* ns;
    // Writes found even on a miss, so the searches read it only after a nonzero value.
    uintptr_t operator()(MultinameHashtable* t, Namespace** found) const {
        *found = ns;
        return t->get(name, ns);
    }
};
struct ByMultiname {
    // Held by reference: the probe must not outlive the multiname it was made from.
    const Multiname& m;
    uintptr_t operator()(MultinameHashtable* t, Namespace** found) const { return t->getMultiname(m, found); }
};
struct ByName {
    String* name;
    uintptr_t operator()(MultinameHashtable* t, Namespace** found) const { return t->getName(name, found); }
};

// Names the tables can answer: a known name under known namespaces. Attribute and
// runtime-qualified names, the any name and empty sets find nothing.
bool isStaticName(const Multiname& m) {
    if (m.flags & (Multiname::ATTR | Multiname::RTNS | Multiname::RTNAME)) return false;
    if (!m.name) return false;
    if (m.flags & Multiname::NSSET) return m.getNsset() && m.getNsset()->count() > 0;
    return m.ns != nullptr;
}

// The test is the null prefix, not the namespace's type; a null ns counts as not private.
bool isPrivate(const Namespace* ns) { return ns && isNull(ns->getPrefix()); }

// Script initializers and script environments are keyed as untagged collected pointers.
inline Atom pointerAtom(const void* p) { return Atom(reinterpret_cast<uintptr_t>(p)) | kDoubleType; }

}  // namespace

// ---- registration

void DomainMgr::addNamedTraits(PoolObject* pool, String* name, Namespace* ns, Traits* traits) {
    // The search does not remember its hit, so registering leaves the caches as they were.
    if (!pool->domain || searchDomain(pool->domain, kTraitsTables, false, name, ByNameAndNS{name, ns}, nullptr))
        return;
    pool->domain->namedTraits()->put(name, ns, reinterpret_cast<uintptr_t>(traits));
}

// Registers a type for this pool alone: the entry goes into the private table, and only if the
// pool's cache, the domain chain and that table all lack the key. The first registration therefore
// stays.
void DomainMgr::addNamedInstanceTraits(PoolObject* pool, String* name, Namespace* ns, Traits* traits) {
    if (pool->poolTraitsCache->get(name, ns) ||
        searchDomain(pool->domain, kTraitsTables, false, name, ByNameAndNS{name, ns}, nullptr) ||
        pool->privateNamedTraits->get(name, ns))
        return;
    pool->privateNamedTraits->put(name, ns, reinterpret_cast<uintptr_t>(traits));
}

void DomainMgr::addNamedScript(PoolObject* pool, String* name, Namespace* ns, MethodInfo* script) {
    const bool defined = searchDomain(pool->domain, kScriptTables, false, name, ByNameAndNS{name, ns}, nullptr);
    // A private name goes into the pool's own table, seen only by lookups through this pool. Other
    // names go to the domain, where pools that share it or build on it find them too.
    if (isPrivate(ns)) {
        if (defined || pool->poolScriptsCache->getName(name, nullptr) || pool->privateNamedScripts->get(name, ns))
            return;
        pool->privateNamedScripts->put(name, ns, reinterpret_cast<uintptr_t>(script));
    } else if (!defined && pool->domain) {
        pool->domain->namedScripts()->put(name, ns, reinterpret_cast<uintptr_t>(script));
    }
}

// ---- types

Traits* DomainMgr::findTraitsInDomainByNameAndNS(Domain* domain, String* name, Namespace* ns, bool cache) {
    return reinterpret_cast<Traits*>(searchDomain(domain, kTraitsTables, cache, name, ByNameAndNS{name, ns}, nullptr));
}

Traits* DomainMgr::findTraitsInPoolByNameAndNS(PoolObject* pool, String* name, Namespace* ns) {
    return reinterpret_cast<Traits*>(searchPool(pool, pool->poolTraitsCache, pool->privateNamedTraits, kTraitsTables,
                                                name, ByNameAndNS{name, ns}));
}

// Asks for one namespace at a time instead of handing the whole set to the tables, so matches
// lying in different domains or tables are compared with each other as well.
Traits* DomainMgr::findTraitsInPoolByMultiname(PoolObject* pool, const Multiname& m) {
    if (!isStaticName(m)) return nullptr;
    Traits* result = nullptr;
    const int32_t n = m.namespaceCount();
    for (int32_t i = 0; i < n; i++) {
        Namespace* ns = m.getNamespace(i);
        if (!ns) continue;
        Traits* t = findTraitsInPoolByNameAndNS(pool, m.name, ns);
        if (!t) continue;
        // If three namespaces give T, null, T the result is T; if they give T, null, U it is the
        // ambiguity marker, which a caller must test for before using the result as a type.
        if (!result) result = t;
        else if (t != result) return ambiguousTraits();
    }
    return result;
}

// Looks only at types registered in the pool's private table, whatever their namespace; neither
// the cache nor the domain is asked.
Traits* DomainMgr::findPoolTraitsByName(PoolObject* pool, String* name) {
    return reinterpret_cast<Traits*>(pool->privateNamedTraits->getName(name, nullptr));
}

// ---- scripts

MethodInfo* DomainMgr::findScriptInDomainByMultiname(Domain* domain, const Multiname& m, Namespace** nsOut) {
    // nsOut is left untouched when nothing is found.
    if (!isStaticName(m)) return nullptr;
    return reinterpret_cast<MethodInfo*>(searchDomain(domain, kScriptTables, true, m.name, ByMultiname{m}, nsOut));
}

// The whole multiname goes to each table as one probe, so the first table that answers decides and
// later tables are not compared, unlike in the search for types.
MethodInfo* DomainMgr::findScriptInPoolByMultiname(PoolObject* pool, const Multiname& m) {
    if (!isStaticName(m)) return nullptr;
    return reinterpret_cast<MethodInfo*>(
        searchPool(pool, pool->poolScriptsCache, pool->privateNamedScripts, kScriptTables, m.name, ByMultiname{m}));
}

MethodInfo* DomainMgr::findScriptInDomainByName(Domain* domain, String* name, Namespace** nsOut) {
    return reinterpret_cast<MethodInfo*>(searchDomain(domain, kScriptTables, true, name, ByName{name}, nsOut));
}

MethodInfo* DomainMgr::findScriptInPoolByName(PoolObject* pool, String* name) {
    return reinterpret_cast<MethodInfo*>(
        searchPool(pool, pool->poolScriptsCache, pool->privateNamedScripts, kScriptTables, name, ByName{name}));
}

// ---- script environments

ScriptEnv* DomainMgr::scriptEnvOf(DomainEnv* env, MethodInfo* script) {
    if (!script) return nullptr;
    // The marker is no real MethodInfo and must be translated before script->pool() below would
    // dereference it.
    if (script == ambiguousScript()) return ambiguousScriptEnv();
    // The key has to be built as addScriptEnvs builds it, since the tag is part of the value
    // compared.
    const Atom key = pointerAtom(script);
    Atom v = env->scriptEnvMap().get(key);
    if (v != undefinedAtom) return static_cast<ScriptEnv*>(atomPtr(v));
    // A script of a base domain: its environment is in the base environment of that
    // domain, and is remembered here for the next time.
    Domain* home = script->pool()->domain;
    // Starts at 1 because env's own map was asked just above.
    for (int32_t i = 1; i < env->depth(); i++) {
        DomainEnv* e = env->envAt(i);
        if (e->domain() != home) continue;
        v = e->scriptEnvMap().get(key);
        if (v == undefinedAtom) continue;
        env->scriptEnvMap().add(key, v, env->toplevel());
        nameTablesChanged();
        return static_cast<ScriptEnv*>(atomPtr(v));
    }
    // The script is known but has no environment recorded yet; callers get the same null as for an
    // unknown name.
    return nullptr;
}

ScriptEnv* DomainMgr::findScriptEnvInDomainEnvByMultiname(DomainEnv* env, const Multiname& m) {
    return scriptEnvOf(env, findScriptInDomainByMultiname(env->domain(), m));
}

ScriptEnv* DomainMgr::findScriptEnvInAbcEnvByMultiname(AbcEnv* abcEnv, const Multiname& m) {
    DomainEnv* env = abcEnv->domainEnv();
    return env ? scriptEnvOf(env, findScriptInPoolByMultiname(abcEnv->pool(), m)) : nullptr;
}

ScriptEnv* DomainMgr::findScriptEnvInAbcEnvByName(AbcEnv* abcEnv, String* name) {
    DomainEnv* env = abcEnv->domainEnv();
    return env ? scriptEnvOf(env, findScriptInPoolByName(abcEnv->pool(), name)) : nullptr;
}

// Records the environments of those scripts that a registered name leads to. scripts and envs run
// in parallel, count entries each, and addNamedScript must have run for the pool before, or no
// script qualifies.
void DomainMgr::addScriptEnvs(PoolObject* pool, DomainEnv* env, MethodInfo* const* scripts, ScriptEnv* const* envs,
                              int32_t count) {
    // A set, because a script that defines several names appears in the tables once for each.
    std::unordered_set<uintptr_t> winners;
    auto collect = [&winners](const MultinameHashtable* t) {
        for (int32_t i = t->next(0); i; i = t->next(i)) winners.insert(t->valueAt(i));
    };
    collect(pool->privateNamedScripts);
    // Base domains need no reading: addNamedScript writes only to the pool's private table and to
    // its own domain.
    if (pool->domain) collect(pool->domain->namedScripts());
    for (int32_t i = 0; i < count; i++) {
        // A script whose names were all taken by earlier definitions is left out, as is an entry
        // with a null on either side.
        if (!scripts[i] || !envs[i] || !winners.count(reinterpret_cast<uintptr_t>(scripts[i]))) continue;
        env->scriptEnvMap().add(pointerAtom(scripts[i]), pointerAtom(envs[i]), env->toplevel());
        nameTablesChanged();
    }
}

}  // namespace corvex
