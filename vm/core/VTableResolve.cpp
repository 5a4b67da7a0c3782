// Linking a vtable to the method environments of its type, and the vtables of
// parameterized vector types.
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

// The steps depend on their order: traits first, then the initializer, then the method slots, with
// linked set last. The base must be linked before this vtable, since its slots stay null until its
// own loop fills them and would be copied as null.
void VTable::resolveSignatures(ScopeChain* scope) {
    if (linked) return;
    AvmCore* c = core();
    GC* gc = c->getGC();
    // Traits found again by newParameterizedVTable() may already be resolved; they then keep the
    // declaring scope of the first vtable that was linked with them.
    if (!traits->isResolved()) {
        traits->resolveSignatures(toplevel);
        traits->setDeclaringScope(const_cast<ScopeTypeChain*>(scope->scopeTraits()));
    }
    // An initializer environment stored beforehand is kept, which is how a parameterized vtable
    // reuses the one of its template.
    if (traits->init() && !init) {
        MethodEnv* env = makeMethodEnv(traits->init(), scope);
        GC::writeBarrier(gc, this, &init, env);
    }
    TraitsBindings* b = traits->getTraitsBindings();
    TraitsBindings* bb = base ? base->traits->getTraitsBindings() : nullptr;
    // The slots were allocated for methodCount entries at creation, so the smaller count keeps
    // each store inside that allocation.
    uint32_t count = b->methodCount < methodCount ? b->methodCount : methodCount;
    for (uint32_t i = 0; i < count; i++) {
        MethodInfo* m = b->getMethod(i);
        MethodEnv* env = nullptr;
        if (bb && i < bb->methodCount && i < base->methodCount && bb->getMethod(i) == m) {
            // Inherited, not overridden: the base's environment serves both.
            env = base->methods()[i];
        } else if (m) {
            env = makeMethodEnv(m, scope);
        } else if (c->isVerbose(AvmCore::kVerboseTraits)) {
            c->console.write("WARNING: empty disp_id ").writeUInt(i).write(" on ");
            traits->print(c->console);
            c->console.write("\n");
        }
        GC::writeBarrier(gc, this, &methods()[i], env);
    }
    if (base && (base->traits->flags & Traits::kHashTableOutOfLine)) traits->flags |= Traits::kHashTableOutOfLine;
    // The slots are complete at this point, but linked is still false while the execution manager
    // runs.
    c->execMgr()->notifyVTableResolved(this);
    linked = true;
}

// Makes a new environment on each call, while the block table keeps the first one registered for
// an id. A later environment is still returned and used by the caller. An id of -1 is not
// registered.
MethodEnv* VTable::makeMethodEnv(MethodInfo* m, ScopeChain* scope) {
    AvmCore* c = core();
    MethodEnv* env = MethodEnv::create(c->getGC(), m, scope);
    int32_t id = m->methodId();
    AbcEnv* abcEnv = scope->abcEnv();
    // Ids number the methods of one pool: only that pool's table can take them.
    if (id != -1 && abcEnv && abcEnv->pool() == m->pool()) {
        if (!abcEnv->getMethod(uint32_t(id))) {
            abcEnv->setMethod(uint32_t(id), env);
        } else if (c->config.verbose) {
            c->console.write("WARNING: tried to re-register global MethodEnv for ");
            m->print(c->console);
            c->console.write("\n");
        }
    }
    return env;
}

// An estimate: a flat 128, 8 per slot, the instance vtable's own total, and the methods of
// environments not shared with the base. With 3 slots, one of them inherited, that is 128 + 24
// plus two methods.
size_t VTable::bytesUsed() const {
    size_t bytes = 128;
    if (ivtable) bytes += ivtable->bytesUsed();
    bytes += size_t(methodCount) * 8;
    for (uint32_t i = 0; i < methodCount; i++) {
        MethodEnv* env = methods()[i];
        if (!env) continue;
        if (base && i < base->methodCount && base->methods()[i] == env) continue;
        bytes += size_t(env->method()->bytesUsed());
    }
    return bytes;
}

// Only the traits are reused between calls; each call builds a new pair of vtables. The template
// must already have its init and ivtable, and that ivtable its init, because their scopes are
// cloned here.
VTable* VTable::newParameterizedVTable(VTable* vectorObjectVTable, Traits* parameter, String* name) {
    Toplevel* toplevel = vectorObjectVTable->toplevel;
    AvmCore* c = vectorObjectVTable->core();
    GC* gc = c->getGC();
    Traits* templ = vectorObjectVTable->traits;
    PoolObject* pool = templ->pool();
    Namespace* ns = templ->ns();
    String* className = c->internString(String::concat(c, name, c->newConstantStringLatin1("$")));

    Traits* classTraits = c->domainMgr()->findTraitsInPoolByNameAndNS(pool, className, ns);
    Traits* instanceTraits;
    // The ambiguous marker counts as a miss, so its itraits() is never read.
    if (!classTraits || classTraits == DomainMgr::ambiguousTraits()) {
        classTraits = Traits::newRuntimeTraits(templ, className, ns, templ->base(), nullptr);
        classTraits->buildBindingsFor(toplevel);
        instanceTraits = pool->resolveParameterizedType(toplevel, c->builtinTraits(BUILTIN_vector), parameter);
        classTraits->setItraits(instanceTraits);
        // Kept with the template's pool, so that the next request finds these traits.
        c->domainMgr()->addNamedTraits(pool, className, ns, classTraits);
    } else {
        instanceTraits = classTraits->itraits();
    }

    // With no classClass() the base is null, so create() installs the creator that raises
    // TypeError 1107.
    VTable* classClassIVTable = toplevel->classClass() ? toplevel->classClass()->vtable()->ivtable : nullptr;
    VTable* cvtable = create(c, classTraits, classClassIVTable, toplevel);
    ScopeChain* cscope = vectorObjectVTable->init->scope()->cloneWithNewVTable(
        gc, cvtable, vectorObjectVTable->init->scope()->abcEnv());
    VTable* objectIVTable = vectorObjectVTable->ivtable;
    VTable* ivtable = create(c, instanceTraits, objectIVTable, toplevel);
    ScopeChain* iscope =
        objectIVTable->init->scope()->cloneWithNewVTable(gc, ivtable, objectIVTable->init->scope()->abcEnv());
    GC::writeBarrier(gc, cvtable, &cvtable->ivtable, ivtable);
    // Both init fields must be stored before the two resolveSignatures() calls, which would
    // otherwise make new initializer environments.
    GC::writeBarrier(gc, cvtable, &cvtable->init, vectorObjectVTable->init);
    GC::writeBarrier(gc, ivtable, &ivtable->init, objectIVTable->init);
    ivtable->resolveSignatures(iscope);
    cvtable->resolveSignatures(cscope);
    return cvtable;
}

}  // namespace corvex
