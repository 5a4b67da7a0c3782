// The builtin pool, the boot of the builtin toplevel, and the operations that turn a
// decoded block into script environments.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/builtins/Aggregate.h"
#include "vm/builtins/BuiltinAbc.h"
#include "vm/builtins/RegExpClass.h"
#include "vm/builtins/RegExpObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CodeContext.h"
#include "vm/core/Debugger.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/ClassManifest.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {

// The builtin toplevel's class table: one entry per class of the builtin block.
constexpr int32_t kBuiltinClassCount = 57;
constexpr int32_t kBuiltinCompatibilityVersion = 34;

// A scope type chain over the given types: all but the last are the run-time scopes,
// the last is the extra entry of the type the chain belongs to.
ScopeTypeChain* chainOf(GC* gc, std::initializer_list<Traits*> types) {
    Traits* list[5] = {};
    int32_t n = 0;
    for (Traits* t : types) list[n++] = t;
    return ScopeTypeChain::createFromTraitsArray(gc, list[n - 1], list);
}

// The scope type chain a script's initializer runs in: no scopes.
ScopeTypeChain* scriptScopeType(GC* gc, Traits* scriptTraits) {
    if (ScopeTypeChain* s = scriptTraits->declaringScope()) return s;
    Traits* none[] = {nullptr};
    ScopeTypeChain* s = ScopeTypeChain::createFromTraitsArray(gc, scriptTraits, none);
    scriptTraits->setDeclaringScope(s);
    return s;
}

// Resolves vt in a new scope chain of the given type; the traits take the chain as
// their declaring scope when they have none yet.
ScopeChain* resolveInScope(GC* gc, VTable* vt, AbcEnv* abcEnv, ScopeTypeChain* type, Namespace* dxns) {
    ScopeChain* scope = ScopeChain::create(gc, vt, abcEnv, type, nullptr, dxns);
    if (!vt->traits->declaringScope()) vt->traits->setDeclaringScope(type);
    vt->resolveSignatures(scope);
    return scope;
}

void setScriptEnv(GC* gc, VTable* vt, MethodEnv* env) { GC::writeBarrier(gc, vt, &vt->init, env); }

}  // namespace

void AvmCore::initBuiltinPool(int32_t debuggerArgument) {
    execMgr();
    debugger = createDebugger(debuggerArgument);
    m_auxiliary = createAuxiliary();
    setBuiltinDomain(Domain::create(this, nullptr));
    setConstant(kBuiltinBugCompatibility, reinterpret_cast<uintptr_t>(createBugCompatibility(kBuiltinCompatibilityVersion)));
    NativeInitializer natives(this, BuiltinAbc_versionedURIs, BuiltinAbc_abcData, BuiltinAbc_abcLength,
                              BuiltinAbc_methodCount, BuiltinAbc_classCount);
    natives.fillMethods(BuiltinAbc_methodEntries);
    natives.fillClasses(BuiltinAbc_classEntries);
    PoolObject* pool = natives.parseBuiltinAbc(builtinDomain());
    setBuiltinPool(pool);
    // Builtin code is not interruptible.
    for (uint32_t i = 0; i < pool->methods.length(); i++)
        if (MethodInfo* m = pool->methods.get(i)) m->flags |= MethodInfo::NON_INTERRUPTIBLE;
    for (uint32_t i = 0; i < pool->classes.length(); i++) {
        Traits* ct = pool->classes.get(i);
        ct->init()->flags |= MethodInfo::NON_INTERRUPTIBLE;
        ct->itraits()->init()->flags |= MethodInfo::NON_INTERRUPTIBLE;
    }
    for (uint32_t i = 0; i < pool->scripts.length(); i++) pool->scripts.get(i)->init()->flags |= MethodInfo::NON_INTERRUPTIBLE;
    // The profiler comes with the debugger.
    if (debugger && !sampler) {
        sampler = createSampler();
        sampler->initSampling();
    }
}

Toplevel* AvmCore::initToplevel(CodeContextFactory* factory) {
    GC* gc = m_gc;
    PoolObject* pool = builtinPool();
    if (!pool) {
        std::fprintf(stderr, "Fatal: the builtin toplevel is booted before the builtin pool is read\n");
        std::abort();
    }
    DomainEnv* domainEnv = DomainEnv::create(this, builtinDomain(), nullptr);
    CodeContext* codeContext = factory->create(domainEnv, builtinBugCompatibility());
    AbcEnv* abcEnv = AbcEnv::create(gc, pool, codeContext);
    Toplevel* toplevel = createToplevel(abcEnv);
    if (!toplevel) {
        std::fprintf(stderr, "Fatal: the embedding core made no toplevel\n");
        std::abort();
    }
    toplevel->setAbcEnv(abcEnv);
    domainEnv->setToplevel(toplevel);

    // The pseudo frame stays unlinked unless the sampler knows its name.
    CallStackEntry pseudoFrame(this, sampler ? sampler->lookupPseudoFrameName("[newclass]") : nullptr);
    Namespace* ns = dxns();

    Traits* mainTraits = pool->scripts.get(pool->scripts.length() - 1);
    Traits* objectCT = builtinClassTraits(kObjectClassTraits);
    Traits* classCT = builtinClassTraits(kClassClassTraits);
    Traits* objectIT = objectCT->itraits();
    Traits* classIT = classCT->itraits();

    VTable* objectIVT = newVTable(objectIT, nullptr, toplevel);
    VTable* classIVT = newVTable(classIT, objectIVT, toplevel);
    VTable* objectCVT = newVTable(objectCT, classIVT, toplevel);
    GC::writeBarrier(gc, objectCVT, &objectCVT->ivtable, objectIVT);
    VTable* classCVT = newVTable(classCT, classIVT, toplevel);
    GC::writeBarrier(gc, classCVT, &classCVT->ivtable, classIVT);
    VTable* mainVT = newVTable(mainTraits, objectIVT, toplevel);

    ScopeChain* mainScope = resolveInScope(gc, mainVT, abcEnv, scriptScopeType(gc, mainTraits), ns);
    // Bases first: a vtable takes the environments of the methods it inherits from its
    // base's, and both class objects are instances of Class.
    ScopeChain* objectIScope =
        resolveInScope(gc, objectIVT, abcEnv, chainOf(gc, {mainTraits, objectCT, objectIT}), ns);
    ScopeChain* classIScope =
        resolveInScope(gc, classIVT, abcEnv, chainOf(gc, {mainTraits, objectCT, classCT, classIT}), ns);
    ScopeChain* objectCScope = resolveInScope(gc, objectCVT, abcEnv, chainOf(gc, {mainTraits, objectCT}), ns);
    ScopeChain* classCScope = resolveInScope(gc, classCVT, abcEnv, chainOf(gc, {mainTraits, objectCT, classCT}), ns);

    ClassClosure* objectClass = objectCT->classObjectCreator(objectCVT);
    toplevel->setObjectClass(objectClass);
    ClassClosure* classClass = classCT->classObjectCreator(classCVT);
    toplevel->setClassClass(classClass);
    objectClass->setConstructorProperty();
    classClass->setConstructorProperty();
    objectClass->setDelegate(classClass->prototypePtr());
    classClass->prototypePtr()->setDelegate(objectClass->prototypePtr());
    classClass->setDelegate(classClass->prototypePtr());

    ScriptObject* global = ClassClosure::newObjectOf(mainVT, objectClass->prototypePtr());

    const Atom globalAtom = global->toAtom();
    objectCScope->setScope(gc, 0, globalAtom);
    objectIScope->setScope(gc, 0, globalAtom);
    objectIScope->setScope(gc, 1, objectClass->toAtom());
    classCScope->setScope(gc, 0, globalAtom);
    classCScope->setScope(gc, 1, objectClass->toAtom());
    classIScope->setScope(gc, 0, globalAtom);
    classIScope->setScope(gc, 1, objectClass->toAtom());
    classIScope->setScope(gc, 2, classClass->toAtom());

    const bool deferred = config.deferredRun;
    const bool runNow = !config.noRun && !deferred;
    auto runClassInits = [&] {
        Atom objectArgs[1] = {objectClass->toAtom()};
        objectCVT->init->coerceEnter(0, objectArgs);
        Atom classArgs[1] = {classClass->toAtom()};
        classCVT->init->coerceEnter(0, classArgs);
    };
    if (runNow) {
        // A worker's core counts as running from here: its first script code follows.
        Aggregate::toplevelCreated(this);
        runClassInits();
    }

    ScriptEnv* mainEnv = ScriptEnv::create(gc, mainTraits->init(), mainScope);
    mainEnv->setGlobal(global);
    setScriptEnv(gc, mainVT, mainEnv);
    {
        // The lists and the root are gone before script code runs (which may throw); the
        // builtin block's own scripts resolve.
        const uint32_t scriptCount = pool->scripts.length();
        std::vector<MethodInfo*> scripts(scriptCount);
        std::vector<ScriptEnv*> envs(scriptCount);
        GCRoot madeEnvs(gc, envs.data(), scriptCount * sizeof(ScriptEnv*));
        scripts[0] = mainTraits->init();
        envs[0] = mainEnv;
        for (uint32_t i = 0; i + 1 < scriptCount; i++) {
            scripts[i + 1] = pool->scripts.get(i)->init();
            envs[i + 1] = initScriptEnv(toplevel, abcEnv, pool->scripts.get(i));
        }
        domainMgr()->addScriptEnvs(pool, domainEnv, scripts.data(), envs.data(), int32_t(scriptCount));
    }

    ClassManifest* manifest = ClassManifest::create(gc, kBuiltinClassCount, mainEnv);
    toplevel->setBuiltinClasses(manifest);
    manifest->setClass(0, objectClass);
    manifest->setClass(1, classClass);

    auto runMain = [&] {
        Atom argv[1] = {globalAtom};
        mainEnv->coerceEnter(0, argv);
    };
    if (runNow) {
        runMain();
        manifest->lazyInitClass(Toplevel::kErrorClass);
    }
    execMgr()->notifyAbcPrepared(toplevel, abcEnv);
    if (deferred) {
        runClassInits();
        runMain();
    }
    return toplevel;
}

PoolObject* AvmCore::parseActionBlock(CodeBuffer* code, Toplevel* toplevel, Domain* domain,
                                      const NativeInitializer* natives, int32_t api) {
    PoolObject* pool = AbcParser::decodeAbc(this, code, toplevel, domain, natives, api);
    if (debugger) debugger->registerAbc(pool, code, nullptr);
    return pool;
}

ScriptEnv* AvmCore::handleActionBlock(CodeBuffer* code, Toplevel* toplevel, Domain* domain, CodeContext* codeContext,
                                      int32_t api, const NativeInitializer* natives) {
    PoolObject* pool = parseActionBlock(code, toplevel, domain, natives, api);
    if (pool->scripts.length() == 0) toplevel->throwVerifyError(ErrorId::kNoEntryPoint);
    AbcEnv* abcEnv = AbcEnv::create(m_gc, pool, codeContext);
    return prepareActionPool(toplevel, abcEnv);
}

ScriptEnv* AvmCore::prepareActionPool(Toplevel* toplevel, AbcEnv* abcEnv) {
    PoolObject* pool = abcEnv->pool();
    const uint32_t count = pool->scripts.length();
    ScriptEnv* main = nullptr;
    Exception* failure;
    {
        // A script whose traits fail to resolve throws by a long jump, which would skip
        // the lists' destructors: the error is caught here and passed on after them.
        std::vector<MethodInfo*> scripts(count);
        std::vector<ScriptEnv*> envs(count);
        // Until they are registered, the list is all that holds the environments made, and
        // making those of a block of many scripts allocates enough to finish a collection.
        GCRoot madeEnvs(m_gc, envs.data(), count * sizeof(ScriptEnv*));
        failure = catchException(
            this,
            [&] {
                // The main script is the last; it goes first.
                for (uint32_t k = 0; k < count; k++) {
                    Traits* t = pool->scripts.get(k == 0 ? count - 1 : k - 1);
                    scripts[k] = t->init();
                    envs[k] = initScriptEnv(toplevel, abcEnv, t);
                }
                main = envs[0];
                DomainEnv* domainEnv = abcEnv->domainEnv();
                if (domainEnv)
                    domainMgr()->addScriptEnvs(pool, domainEnv, scripts.data(), envs.data(), int32_t(count));
            },
            3);
    }
    if (failure) throwException(failure);
    execMgr()->notifyAbcPrepared(toplevel, abcEnv);
    return main;
}

ScriptEnv* AvmCore::initScriptEnv(Toplevel* toplevel, AbcEnv* abcEnv, Traits* scriptTraits) {
    GC* gc = m_gc;
    VTable* vt = newVTable(scriptTraits, toplevel->objectClass()->ivtable(), toplevel);
    ScopeChain* scope = ScopeChain::create(gc, vt, abcEnv, scriptScopeType(gc, scriptTraits), nullptr, dxns());
    ScriptEnv* env = ScriptEnv::create(gc, scriptTraits->init(), scope);
    setScriptEnv(gc, vt, env);
    vt->resolveSignatures(scope);
    return env;
}

VTable* AvmCore::newVTable(Traits* traits, VTable* base, Toplevel* toplevel) {
    return VTable::create(this, traits, base, toplevel);
}

RegExpObject* AvmCore::newRegExp(RegExpClass* cls, String* source, String* flags) {
    return RegExpObject::create(cls->ivtable(), cls->prototypePtr(), source, flags);
}

void AvmCore::runScript(ScriptEnv* env, bool passOn) {
    if (env->global()) return;
    Toplevel* toplevel = env->toplevel();
    ScriptObject* global = ClassClosure::newObjectOf(env->vtable(), toplevel->objectClass()->prototypePtr());
    env->setGlobal(global);
    Atom argv[1] = {global->toAtom()};
    if (passOn) enterPassingOn(env, 0, argv);
    else env->coerceEnter(0, argv);
}

}  // namespace corvex
