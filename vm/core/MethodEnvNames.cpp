// Name lookup at run time: the search of the scope chain for the object that has a
// name, the search of the domain for the script that defines it, and the first-use
// initialization of that script.
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {


// poolName: name is one of the pool's own multinames, whose bindings may be kept.
bool hasBinding(Toplevel* t, Traits* traits, const Multiname* name, bool poolName = false) {
    const Binding b = poolName ? getPoolNameBinding(t, traits, name).binding : getBinding(t, traits, name);
    return bindingKind(b) != BKIND_NONE;
}

// The script that defines name in env's domain, as the block of env's method sees it:
// null for none, DomainMgr::ambiguousScriptEnv() when several do. For the block's own
// multinames the answer is kept until a name table or script map changes.
ScriptEnv* definingScript(MethodEnv* env, const Multiname* name) {
    AbcEnv* abc = env->abcEnv();
    DomainEnv* domainEnv = abc ? abc->domainEnv() : nullptr;
    if (!domainEnv) return nullptr;
    AvmCore* core = env->core();
    const bool cacheable = abc->pool()->ownsMultiname(name);
    if (cacheable) {
        const LookupCache::Entry* e = core->definerCache().find(abc, name);
        if (e && e->generation == nameTablesGeneration()) return reinterpret_cast<ScriptEnv*>(e->value);
    }
    // Taken before the lookup, whose own cache entries count as a change: the answer
    // is kept from the next lookup on, which changes nothing.
    const uint64_t generation = nameTablesGeneration();
    ScriptEnv* script = core->domainMgr()->findScriptEnvInAbcEnvByMultiname(abc, *name);
    if (cacheable && script != DomainMgr::ambiguousScriptEnv()) {
        LookupCache::Entry& e = core->definerCache().claim(abc, name);
        e.value = reinterpret_cast<uintptr_t>(script);
        e.generation = generation;
    }
    return script;
}

}  // namespace

Atom MethodEnv::findWithProperty(Atom value, const Multiname* name) {
    Toplevel* t = toplevel();
    ScriptObject* o;
    if (isObjectAtom(value)) {
        o = objectOf(value);
    } else {
        if (hasBinding(t, t->toTraits(value), name)) return value;
        o = t->toPrototype(value);
    }
    for (; o; o = o->getDelegate())
        if (hasBinding(t, o->traits(), name) || o->hasMultinameProperty(name)) return value;
    return nullObjectAtom;
}

Atom MethodEnv::findglobalproperty(Atom global, const Multiname* name, ScriptEnv** definer) {
    // The any-name and the any-namespace define nothing.
    if (!name->name || (!name->ns && !(name->flags & (Multiname::NSSET | Multiname::RTNS)))) return nullObjectAtom;
    ScriptEnv* script = definingScript(this, name);
    if (script == DomainMgr::ambiguousScriptEnv()) toplevel()->throwReferenceError(ErrorId::kAmbiguousName, name);
    if (script) {
        if (definer) *definer = script;
        return script->ensureInitialized()->toAtom();
    }
    if (isObjectAtom(global) && toplevel()->hasproperty(global, name, objectOf(global)->vtable())) return global;
    return nullObjectAtom;
}

ScriptObject* MethodEnv::finddef(const Multiname* name) {
    ScriptEnv* script = definingScript(this, name);
    if (script == DomainMgr::ambiguousScriptEnv()) toplevel()->throwReferenceError(ErrorId::kAmbiguousName, name);
    if (!script) toplevel()->throwReferenceError(ErrorId::kVariableNotDefined, name);
    return script->ensureInitialized();
}

Atom MethodEnv::findproperty(ScopeChain* outer, Atom* scopes, int32_t count, const Multiname* name, bool strict,
                             Atom* withBase, ScopeFindOrigin* origin) {
    Toplevel* t = toplevel();
    AbcEnv* abc = abcEnv();
    const bool poolName = abc && abc->pool()->ownsMultiname(name);
    // The lowest local entry looked at by its value's type so far.
    int32_t lookedAt = count;
    auto answer = [origin, &lookedAt](ScopeFindOrigin::Kind kind, int32_t index, Atom value) {
        if (origin) *origin = ScopeFindOrigin{kind, index, nullptr, lookedAt};
        return value;
    };
    Atom* top = scopes + count - 1;
    if (withBase) {
        // What a with scope answers depends on its value's properties.
        origin = nullptr;
        for (; top >= withBase; top--) {
            const Atom found = findWithProperty(*top, name);
            if (!isNull(found)) return found;
        }
    }
    for (; top > scopes; top--) {
        lookedAt = int32_t(top - scopes);
        if (hasBinding(t, t->toTraits(*top), name, poolName)) return answer(ScopeFindOrigin::kLocal, lookedAt, *top);
    }

    const int32_t outerSize = outer ? outer->getSize() : 0;
    const ScopeTypeChain* types = outer ? outer->scopeTraits() : nullptr;
    if (outerSize > 0 && top == scopes) {
        // The verifier may know the bottom scope's type better than its value does.
        const bool typeKnown = types && types->fullsize > outerSize;
        if (!typeKnown) lookedAt = 0;
        Traits* type = typeKnown ? types->entryTraits(outerSize) : t->toTraits(*top);
        if (hasBinding(t, type, name, poolName)) return answer(ScopeFindOrigin::kLocal, 0, *top);
    }
    for (int32_t i = outerSize - 1; i > 0; i--) {
        const Atom scope = outer->getScope(i);
        if (types && types->isWith(i)) {
            origin = nullptr;
            const Atom found = findWithProperty(scope, name);
            if (!isNull(found)) return found;
        } else if (hasBinding(t, types ? types->entryTraits(i) : t->toTraits(scope), name, poolName)) {
            return answer(ScopeFindOrigin::kOuter, i, scope);
        }
    }

    if (name->isAttr()) {
        if (strict) t->throwReferenceError(ErrorId::kVariableNotDefined, name);
        return undefinedAtom;
    }
    const Atom global = outerSize > 0 ? outer->getScope(0) : count > 0 ? scopes[0] : nullObjectAtom;
    ScriptEnv* definer = nullptr;
    const Atom found = findglobalproperty(global, name, &definer);
    if (definer && origin) *origin = ScopeFindOrigin{ScopeFindOrigin::kScript, 0, definer, lookedAt};
    if (!isNullOrUndefined(found)) return found;
    if (strict) t->throwReferenceError(ErrorId::kVariableNotDefined, name);
    return global;
}

// ---- scripts

ScriptObject* ScriptEnv::initGlobal() {
    VTable* vt = vtable();
    vt->resolveSignatures(m_scope);
    ClassClosure* objectClass = toplevel()->objectClass();
    ScriptObject* global = ClassClosure::newObjectOf(vt, objectClass ? objectClass->prototypePtr() : nullptr);
    setGlobal(global);
    return global;
}

ScriptObject* ScriptEnv::ensureInitialized() {
    if (m_global) return m_global;
    AvmCore* c = core();
    ExceptionFrame frame;
    frame.beginTry(c);
    frame.catchAction = 3;
    if (fsetjmp(frame.jmpbuf) == 0) {
        Atom argv[1] = {initGlobal()->toAtom()};
        coerceEnter(0, argv);
        frame.endTry();
        return m_global;
    }
    frame.beginCatch();
    // Left uninitialized, so that the next lookup runs the initializer again; what was
    // kept of the global object that goes is forgotten with the tables' generation.
    setGlobal(nullptr);
    nameTablesChanged();
    c->throwException(c->exceptionInFlight);
}

}  // namespace corvex
