#include "vm/exec/ClassManifest.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "gc/RCObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CountedRef.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {

[[noreturn]] void fatal(const char* what, int32_t id, int32_t count) {
    std::fprintf(stderr, "Fatal: class manifest: %s (class %d of %d)\n", what, id, count);
    std::abort();
}

// The name of the class trait a script of the pool declares for class id; false when no
// script declares one.
bool declaredClassName(PoolObject* pool, int32_t id, Multiname& name) {
    for (uint32_t k = 0; k < pool->scripts.length(); k++) {
        TraitListReader list(pool->scripts.get(k));
        TraitDeclaration d;
        while (list.next(d))
            if (d.kind() == TRAIT_Class && d.classIndex == uint32_t(id)) {
                pool->parseMultiname(name, d.name);
                return true;
            }
    }
    return false;
}

}  // namespace

ClassManifest* ClassManifest::create(GC* gc, int32_t count, ScriptEnv* env) {
    if (count < 0) fatal("negative class count", 0, count);
    size_t bytes = sizeof(ClassManifest) + size_t(count > 0 ? count - 1 : 0) * sizeof(ClassClosure*);
    return ::new (gc->alloc(bytes, kAllocFlags)) ClassManifest(count, env);
}

ClassManifest::ClassManifest(int32_t count, ScriptEnv* env) : m_count(count), m_env(env) {}

ClassManifest::~ClassManifest() {
    for (int32_t i = 0; i < m_count; i++) {
        releaseCounted(m_classes[i]);
        m_classes[i] = nullptr;
    }
    m_env = nullptr;
}

bool ClassManifest::gcTrace(GC* gc, size_t) {
    gc->markItem(m_env);
    for (int32_t i = 0; i < m_count; i++) gc->markItem(m_classes[i]);
    return false;
}

void ClassManifest::defineFromScript(int32_t id) {
    PoolObject* pool = m_env->method()->pool();
    if (uint32_t(id) >= pool->classes.length()) fatal("class id past the block's classes", id, m_count);
    AvmCore* core = pool->core;
    Traits* itraits = pool->classes.get(uint32_t(id))->itraits();
    Multiname name(itraits->ns(), itraits->name());
    AbcEnv* abcEnv = m_env->abcEnv();
    if (!abcEnv || !abcEnv->domainEnv()) return;
    DomainMgr* domains = core->domainMgr();
    ScriptEnv* script = domains->findScriptEnvInAbcEnvByMultiname(abcEnv, name);
    // A class whose instances are named otherwise than its trait (the typed vectors) is
    // found by the trait that declares it.
    if (!script && declaredClassName(pool, id, name)) script = domains->findScriptEnvInAbcEnvByMultiname(abcEnv, name);
    if (!script || script == DomainMgr::ambiguousScriptEnv()) return;
    // A run that throws (a stack that overflows while the class is made) leaves the
    // script to run again on the next request.
    ScriptObject* global = script->ensureInitialized();
    Atom value = m_env->toplevel()->getproperty(global->toAtom(), &name, global->vtable());
    if (atomKind(value) == kObjectType && !isNull(value))
        if (ClassClosure* c = static_cast<ScriptObject*>(atomPtr(value))->asClassClosure()) setClass(id, c);
}

void ClassManifest::checkId(int32_t id) const {
    if (id < 0 || id >= m_count) fatal("class id out of range", id, m_count);
}

// The class is read from the global object of the script that defines its name; that
// script runs first when it has not run yet.
ClassClosure* ClassManifest::lazyInitClass(int32_t id) {
    checkId(id);
    if (ClassClosure* c = definedClass(id)) return c;
    fatal("no class object for this class", id, m_count);
}

ClassClosure* ClassManifest::definedClass(int32_t id) {
    if (id < 0 || id >= m_count) return nullptr;
    if (!m_classes[id] && m_env && uint32_t(id) < m_env->method()->pool()->classes.length()) defineFromScript(id);
    return m_classes[id];
}

ClassClosure* ClassManifest::setClass(int32_t id, ClassClosure* c) {
    checkId(id);
    if (ClassClosure* present = m_classes[id]) return present;
    GC::writeBarrierRC(&m_classes[id], c);
    return c;
}

}  // namespace corvex
