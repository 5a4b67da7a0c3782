/*
 * Keeps the core's call stack as a linked list threaded through the entries themselves: linking
 * makes an entry the head, and leaving puts its successor back. Entries must leave in the reverse
 * of the order they were linked, because leaving writes the entry's own next into the core without
 * looking at the current head. A non-null core is what marks an entry as linked.
 */
#include "vm/core/CallStackEntry.h"

#include "gc/GCAttachedCore.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Sampler.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

static_assert(sizeof(CallStackEntry) <= GCPseudoFrameStorage::kSize &&
                  alignof(CallStackEntry) <= alignof(GCPseudoFrameStorage),
              "the collector's pseudo frames hold a call-stack entry");

CallStackEntry::CallStackEntry(AvmCore* c, String* n) : name(n) {
    if (n) link(c);
}

void CallStackEntry::link(AvmCore* c) {
    if (Sampler* s = c->sampler) s->sampleCheck();
    core = c;
    next = c->callStack;
    // Pushed onto a head of depth 3 the entry gets 4; on an empty stack it gets 1.
    depth = next ? next->depth + 1 : 1;
    c->callStack = this;
}

// The environment is kept as given; the method comes with it until environments can
// be asked for theirs.
void CallStackEntry::initMethodFrame(MethodEnv* e, MethodInfo* m, void* values, const uint8_t* kinds,
                                     intptr_t* cell) {
    functionId = 0;
    env = e;
    method = m;
    name = nullptr;
    file = nullptr;
    line = 0;
    frameValues = values;
    localKinds = kinds;
    offsetCell = cell;
    // Linking comes last, so the fields are filled in before the entry can be reached from the
    // core.
    link(m->pool()->core);
}

void CallStackEntry::initUnlinked(MethodInfo* m) {
    functionId = 0;
    core = nullptr;
    env = nullptr;
    method = m;
    next = nullptr;
    name = nullptr;
    offsetCell = nullptr;
    file = nullptr;
    frameValues = nullptr;
    localKinds = nullptr;
    line = 0;
    depth = 0;
}

bool CallStackEntry::exitIfLinked() {
    if (!core) return false;
    // The sample is taken while this entry is still linked, so the frame being left still counts
    // in it.
    if (Sampler* s = core->sampler) s->sampleCheck();
    core->callStack = next;
    next = nullptr;
    core = nullptr;
    return true;
}

void CallStackEntry::enumerateFrameObjects(FrameObjectVisitor& visitor) const {
    if (method && frameValues) {
        MethodInfo* m = method;
        const int32_t locals = m->getMethodSignature()->localCount;
        for (int32_t i = locals - 1; i >= 0; i--) visitor.object(m->boxOneLocal(frameValues, i, localKinds));
    }
    if (!env) return;
    const ScopeChain* scope = env->scope();
    // A null scope ends the loop at once; null objects and atoms of other kinds are skipped.
    for (int32_t i = 0; scope && i < scope->getSize(); i++) {
        const Atom a = scope->getScope(i);
        if (atomKind(a) == kObjectType && !isNull(a)) visitor.object(a);
    }
}

CallStackGuard::CallStackGuard(AvmCore* core) : core_(core), savedHead_(core ? core->callStack : nullptr) {
    if (EnterFrame* f = EnterFrame::current()) f->addAbortUnwindObject(this);
}

void CallStackGuard::unwind() {
    if (core_) core_->callStack = savedHead_;
}

}  // namespace corvex
