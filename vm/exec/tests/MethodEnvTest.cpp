// Method environments: entry hooks, argument errors, activation and catch scopes,
// class definitions and object literals.
#include "vm/core/MethodEnv.h"

#include "vm/builtins/String.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/AvmCoreHelpers.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CodeContext.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/StackTrace.h"
#include "vm/core/tests/ProbeObject.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/tests/ClassWorld.h"

namespace corvex {
namespace {

class MethodEnvTest : public ClassWorldTest {
protected:
    MethodEnv* envOf(ClassClosure* c, uint32_t m) { return ClassWorldTest::envOf(c->ivtable(), m); }
    Atom name(const char* n) { return core->internConstantStringLatin1(n)->toAtom(); }
};

TEST_F(MethodEnvTest, ArgumentCountErrorNamesTheRequiredCount) {
    ClassClosure* a = defineA();
    MethodEnv* h = envOf(a, kAh);
    ASSERT_NE(h, nullptr);
    attachTestDebugger();
    for (int32_t argc : {0, 3}) {
        SCOPED_TRACE(argc);
        CaughtError e = fails([&] { h->argcError(argc); });
        EXPECT_EQ(e.classNumber, Toplevel::kArgumentErrorClass);
        EXPECT_EQ(e.id, 1063);
        EXPECT_EQ(e.message, "Error #1063: Argument count mismatch on A/h(). Expected 1, got " + std::to_string(argc) +
                                 ".");
    }
}

TEST_F(MethodEnvTest, NullCheckFailureTellsUndefinedFromNull) {
    MethodEnv* env = scriptEnv;
    const std::pair<Atom, int32_t> cases[] = {
        {undefinedAtom, 1010}, {nullObjectAtom, 1009}, {nullStringAtom, 1009}, {nullNsAtom, 1009}};
    for (const auto& [value, id] : cases) {
        SCOPED_TRACE(id);
        Atom v = value;
        CaughtError e = fails([&] { env->nullcheckfail(v); });
        EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
        EXPECT_EQ(e.id, id);
    }
}

TEST_F(MethodEnvTest, EntryHookLinksTheFrameAndCountsInvocations) {
    ClassClosure* a = defineA();
    attachTestDebugger();
    AbcEnv* counted = AbcEnv::create(gc.get(), pool, nullptr);
    roots->objects.push_back(counted);
    ScopeChain* inner = a->ivtable()->init->scope();
    ScopeChain* scope = ScopeChain::create(gc.get(), a->ivtable(), counted, inner->scopeTraits(), inner, nullptr);
    MethodEnv* env = MethodEnv::create(gc.get(), method(kAg), scope);
    roots->objects.push_back(env);
    EXPECT_EQ(env->invocationCount(), 0u);
    {
        CallStackEntry outer(core, core->internConstantStringLatin1("[outer]"));
        CallStackEntry entry(core, nullptr);
        intptr_t offset = 0;
        env->debugEnter(&entry, nullptr, nullptr, &offset);
        EXPECT_EQ(core->callStack, &entry);
        EXPECT_EQ(entry.next, &outer);
        EXPECT_EQ(entry.env, env);
        EXPECT_EQ(entry.method, method(kAg));
        EXPECT_EQ(env->invocationCount(), 1u);
        env->debugExit(&entry);
        EXPECT_EQ(core->callStack, &outer);
        env->debugEnterInner();
        EXPECT_EQ(core->callStack, &outer);
        EXPECT_EQ(env->invocationCount(), 2u);
        EXPECT_EQ(counted->invocationCounts()[kAg], 2u);
    }
    EXPECT_EQ(core->callStack, nullptr);
    // Without counters (no debugger when the block's environment was made) nothing counts.
    MethodEnv* plain = envOf(a, kAg);
    plain->debugEnterInner();
    EXPECT_EQ(plain->invocationCount(), 0u);
}

TEST_F(MethodEnvTest, ActivationVTableIsMadeOnceAndOnlyForMethodsThatNeedOne) {
    ClassClosure* a = defineA();
    MethodEnv* act = envOf(a, kAact);
    MethodEnv* f = envOf(a, kAf);
    ASSERT_NE(act, nullptr);
    EXPECT_EQ(f->getActivationVTable(), nullptr);
    VTable* vt = act->getActivationVTable();
    ASSERT_NE(vt, nullptr);
    EXPECT_EQ(vt->traits, method(kAact)->activationTraits());
    EXPECT_TRUE(vt->linked);
    EXPECT_EQ(act->getActivationVTable(), vt);
    // The closure table joins it in the same word, and both stay reachable.
    WeakKeyAtomTable* table = act->getMethodClosureTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(act->getMethodClosureTable(), table);
    EXPECT_EQ(act->getActivationVTable(), vt);
    gc->collect(false);
    EXPECT_EQ(act->getActivationVTable(), vt);
    EXPECT_EQ(act->getMethodClosureTable(), table);
    // The other order: the table first.
    WeakKeyAtomTable* fTable = f->getMethodClosureTable();
    EXPECT_EQ(f->getMethodClosureTable(), fTable);

    calls().clear();
    ScriptObject* activation = act->newActivation();
    EXPECT_EQ(activation->vtable(), vt);
    EXPECT_EQ(activation->getDelegate(), nullptr);
    EXPECT_TRUE(calls().empty() || calls().back().receiver == activation->toAtom());
}

TEST_F(MethodEnvTest, CatchScopesOfObjectArePlainObjectsOthersHaveTheirOwnVTable) {
    ClassClosure* a = defineA();
    MethodEnv* f = envOf(a, kAf);
    ScriptObject* plain = f->newcatch(core->builtinTraits(BUILTIN_object));
    EXPECT_EQ(plain->vtable(), objectIVT);
    EXPECT_EQ(plain->getDelegate(), objectClass->prototypePtr());
    Traits* catchTraits = method(kAact)->activationTraits();
    ScriptObject* scope = f->newcatch(catchTraits);
    EXPECT_EQ(scope->traits(), catchTraits);
    EXPECT_TRUE(scope->vtable()->linked);
    EXPECT_EQ(scope->getDelegate(), nullptr);
}

TEST_F(MethodEnvTest, NewclassChecksItsBase) {
    ClassClosure* a = defineA();
    // Object and Class are the toplevel's own.
    Atom none[2] = {0, 0};
    EXPECT_EQ(scriptEnv->newclass(classTraits(kObject), nullptr, scriptScope, none), objectClass);
    EXPECT_EQ(scriptEnv->newclass(classTraits(kClass), nullptr, scriptScope, none), toplevel->classClass());
    struct Case {
        const char* what;
        ClassClosure* base;
        int32_t classNumber;
        int32_t id;
    } const cases[] = {
        {"no base", nullptr, Toplevel::kTypeErrorClass, 1009},
        {"wrong base", objectClass, Toplevel::kVerifyErrorClass, 1108},
    };
    defineClass(kB, a);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClassClosure* base = c.base;
        Traits* bt = classTraits(kB);
        Atom values[2] = {global->toAtom(), base ? base->toAtom() : nullObjectAtom};
        CaughtError e = fails([&] { scriptEnv->newclass(bt, base, scriptScope, values); });
        EXPECT_EQ(e.classNumber, c.classNumber);
        EXPECT_EQ(e.id, c.id);
    }
}

TEST_F(MethodEnvTest, NewclassRunsTheClassInitializerOnTheClassObject) {
    calls().clear();
    ClassClosure* a = defineA();
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back().env, a->vtable()->init);
    EXPECT_EQ(calls().back().receiver, a->toAtom());
    EXPECT_EQ(calls().back().argc, 0);
    EXPECT_EQ(a->vtable()->traits, classTraits(kA));
    EXPECT_EQ(a->ivtable()->traits, instanceTraits(kA));
    EXPECT_EQ(a->ivtable()->base, objectIVT);
    EXPECT_EQ(a->vtable()->base, classIVT);
}

TEST_F(MethodEnvTest, ObjectLiteralKeepsTheFirstOfTwoEqualNames) {
    Atom stack[] = {name("a"), core->intToAtom(1), name("b"), core->intToAtom(2), name("a"), core->intToAtom(3)};
    ScriptObject* obj = scriptEnv->op_newobject(&stack[5], 3);
    EXPECT_EQ(obj->getDelegate(), objectClass->prototypePtr());
    EXPECT_EQ(obj->getAtomProperty(name("a")), core->intToAtom(1));
    EXPECT_EQ(obj->getAtomProperty(name("b")), core->intToAtom(2));
    // A name that is not a string.
    Atom bad[] = {zeroIntAtom, oneIntAtom};
    CaughtError e = fails([&] { scriptEnv->op_newobject(&bad[1], 1); });
    EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
    EXPECT_EQ(e.id, 1009);
    // Names need not be interned: they are interned on the way in.
    Atom fresh[] = {core->newStringLatin1("c")->toAtom(), trueAtom};
    EXPECT_EQ(scriptEnv->op_newobject(&fresh[1], 1)->getAtomProperty(name("c")), trueAtom);
}

TEST_F(MethodEnvTest, FramesOfScriptMethodsGiveTheirBlocksContextAndNamespace) {
    struct Context : CodeContext {
        BugCompatibility* bugCompatibility() const override { return nullptr; }
    } context;
    AbcEnv* withContext = AbcEnv::create(gc.get(), pool, &context);
    roots->objects.push_back(withContext);
    Namespace* ns = core->newPublicNamespace(core->internConstantStringLatin1("urn:x"));
    ScopeChain* scope = ScopeChain::create(gc.get(), scriptVT, withContext, scriptChainType, nullptr, ns);
    MethodEnv* env = MethodEnv::create(gc.get(), method(kScriptInit), scope);
    roots->objects.push_back(env);
    EXPECT_EQ(core->codeContext(), nullptr);
    EXPECT_EQ(core->dxns(), core->getPublicNamespace());
    MethodFrame frame;
    frame.enter(core, env);
    EXPECT_EQ(core->codeContext(), &context);
    EXPECT_EQ(core->dxns(), ns);
    EXPECT_EQ(core->getAPI(), pool->api);
    // The builtin pool's methods are passed over.
    core->setBuiltinPool(pool);
    EXPECT_EQ(core->codeContext(), nullptr);
    core->setBuiltinPool(nullptr);
    // For the version, so are those of any pool of native classes: the caller's counts.
    const int32_t api = pool->api;
    const bool builtin = pool->isBuiltin;
    pool->api = core->getDefaultAPI() + 1;
    pool->isBuiltin = false;
    EXPECT_EQ(core->getAPI(), pool->api);
    pool->isBuiltin = true;
    EXPECT_EQ(core->getAPI(), core->getDefaultAPI());
    pool->isBuiltin = builtin;
    pool->api = api;
    // A native frame carries its own namespace.
    MethodFrame native;
    native.enterWithDxns(core, env, core->getPublicNamespace());
    EXPECT_EQ(core->dxns(), core->getPublicNamespace());
    native.exit(core);
    frame.exit(core);
}

TEST_F(MethodEnvTest, FrameChainListsItsMethodsInnermostFirst) {
    ScopeChain* scope = ScopeChain::create(gc.get(), scriptVT, abcEnv, scriptChainType, nullptr, nullptr);
    MethodEnv* env = MethodEnv::create(gc.get(), method(kScriptInit), scope);
    roots->objects.push_back(env);
    MethodInfo* out[2] = {};
    EXPECT_TRUE(core->isScriptFree());
    EXPECT_EQ(core->collectFrameMethods(out, 2), 0);

    struct Context : CodeContext {
        BugCompatibility* bugCompatibility() const override { return nullptr; }
    } context;
    MethodFrame contextFrame;
    contextFrame.enter(core, &context);
    EXPECT_TRUE(core->isScriptFree());  // a code-context frame runs no method
    MethodFrame frames[5];
    for (MethodFrame& f : frames) f.enter(core, env);
    EXPECT_FALSE(core->isScriptFree());
    EXPECT_EQ(core->collectFrameMethods(out, 2), 3);  // two stored, then one too many
    EXPECT_EQ(out[0], method(kScriptInit));
    EXPECT_EQ(out[1], method(kScriptInit));
    MethodInfo* all[8] = {};
    EXPECT_EQ(core->collectFrameMethods(all, 8), 5);
    for (int i = 4; i >= 0; i--) frames[i].exit(core);
    contextFrame.exit(core);
}

TEST_F(MethodEnvTest, InterruptsAndStackChecksThroughTheEnvironment) {
    ScopeChain* scope = ScopeChain::create(gc.get(), scriptVT, abcEnv, scriptChainType, nullptr, nullptr);
    MethodEnv* env = MethodEnv::create(gc.get(), method(kScriptInit), scope);
    roots->objects.push_back(env);
    ASSERT_NE(env->toplevel(), nullptr);
    MethodInfo* m = env->method();
    // Builtin code keeps the reason for later; script code gets it at once.
    const struct {
        bool builtin;
        std::vector<int32_t> delivered;
        int32_t deferred;
    } cases[] = {{true, {}, 7}, {false, {7}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builtin);
        if (c.builtin) m->flags |= MethodInfo::NON_INTERRUPTIBLE;
        else m->flags &= ~MethodInfo::NON_INTERRUPTIBLE;
        core->interrupts.clear();
        core->raiseInterrupt(7);
        handleInterruptMethodEnv(env);
        EXPECT_EQ(core->interrupts, c.delivered);
        EXPECT_EQ(core->interruptReason(), 0);
        EXPECT_EQ(core->deferredInterruptReason(), c.deferred);
    }
    m->flags &= ~MethodInfo::NON_INTERRUPTIBLE;
    // A failed compiled-code stack check: an overflow, or the pending reason.
    core->interrupts.clear();
    handleStackOverflowMethodEnv(env);
    EXPECT_EQ(core->stackOverflows, 1);
    core->raiseInterrupt(5);
    handleStackOverflowMethodEnv(env);
    EXPECT_EQ(core->stackOverflows, 1);
    EXPECT_EQ(core->interrupts, std::vector<int32_t>{5});
    EXPECT_EQ(core->lastToplevel, env->toplevel());
    // With room on the stack the check does nothing.
    core->setStackLimit(0);
    stackCheck(env);
    EXPECT_EQ(core->stackOverflows, 1);
    EXPECT_EQ(text(frameMethodName(m)), text(m->getMethodName()));
}

TEST_F(MethodEnvTest, AFramesEntryShowsItsLocalsAndScopeObjects) {
    struct Recorder : FrameObjectVisitor {
        void object(Atom value) override { seen.push_back(value); }
        std::vector<Atom> seen;
    };
    // Scopes: a string and an object; only the object is shown.
    Traits* t = scriptVT->traits;
    Traits* twoEntries[] = {t, t, t, nullptr};
    ScopeChain* scope = ScopeChain::create(gc.get(), scriptVT, abcEnv,
                                           ScopeTypeChain::createFromTraitsArray(gc.get(), t, twoEntries), nullptr,
                                           nullptr);
    ASSERT_EQ(scope->getSize(), 2);
    Probe* probe = newProbe(gc.get(), undefinedAtom, core->internConstantStringLatin1("p"));
    roots->objects.push_back(probe);
    scope->setScope(gc.get(), 0, core->internConstantStringLatin1("s")->toAtom());
    scope->setScope(gc.get(), 1, probe->toAtom());
    MethodEnv* env = MethodEnv::create(gc.get(), method(kScriptInit), scope);
    roots->objects.push_back(env);
    const int32_t locals = env->method()->getMethodSignature()->localCount;
    ASSERT_GT(locals, 0);
    std::vector<Atom> values;
    for (int32_t i = 0; i < locals; i++) values.push_back(atomFromIntptr(10 + i));
    intptr_t offset = 0;
    CallStackEntry entry(core, nullptr);
    entry.initMethodFrame(env, env->method(), values.data(), nullptr, &offset);
    Recorder r;
    entry.enumerateFrameObjects(r);
    entry.exit();
    std::vector<Atom> expected(values.rbegin(), values.rend());
    expected.push_back(probe->toAtom());
    EXPECT_EQ(r.seen, expected);
    // A pseudo frame shows nothing.
    CallStackEntry pseudo(core, core->internConstantStringLatin1("[verify]"));
    Recorder none;
    pseudo.enumerateFrameObjects(none);
    EXPECT_TRUE(none.seen.empty());
}

TEST_F(MethodEnvTest, StringsAndNamespacesOfRunningCodeCarryItsToplevelInTheProfile) {
    Sampler* s = core->sampler = core->createSampler();
    s->setTickThreadEnabled(false);
    s->initSampling();
    s->startSampling();
    ScopeChain* scope = ScopeChain::create(gc.get(), scriptVT, abcEnv, scriptChainType, nullptr, nullptr);
    MethodEnv* env = MethodEnv::create(gc.get(), method(kScriptInit), scope);
    roots->objects.push_back(env);
    MethodFrame frame;
    frame.enter(core, env);
    String* text = core->newStringLatin1("made by script");
    Namespace* ns = Namespace::create(gc.get(), text->toAtom(), text, Namespace::NS_Public, 0);
    frame.exit(core);
    String* outside = core->newStringLatin1("made outside");

    std::vector<std::pair<const void*, uintptr_t>> records;
    uint32_t count = 0;
    const uint8_t* p = s->getSamples(count);
    for (uint32_t i = 0; i < count; i++) {
        Sampler::Sample sample;
        s->readSample(p, sample);
        if (sample.kind == Sampler::kNewObjectSample) records.push_back({sample.address, sample.typeWord});
    }
    const uintptr_t top = reinterpret_cast<uintptr_t>(env->toplevel());
    ASSERT_NE(top, 0u);
    const std::vector<std::pair<const void*, uintptr_t>> expected = {
        {text, top | Sampler::kStringTypeTag},
        {ns, top | Sampler::kNamespaceTypeTag},
        {outside, Sampler::kStringTypeTag},
    };
    EXPECT_EQ(records, expected);
    s->stopSampling();
}

TEST_F(MethodEnvTest, WithoutCallStackEntriesTracesListTheMethodFramesWhenTheContentAsks) {
    ScopeChain* scope = ScopeChain::create(gc.get(), scriptVT, abcEnv, scriptChainType, nullptr, nullptr);
    MethodEnv* outer = MethodEnv::create(gc.get(), method(kScriptInit), scope);
    roots->objects.push_back(outer);
    ClassClosure* a = defineA();
    ScopeChain* aScope = a->ivtable()->init->scope();
    MethodEnv* inner = MethodEnv::create(gc.get(), method(kAg), aScope);
    roots->objects.push_back(inner);
    struct Context : CodeContext {
        BugCompatibility* bugCompatibility() const override { return fixes; }
        BugCompatibility* fixes = nullptr;
    };
    for (bool asks : {true, false}) {
        SCOPED_TRACE(asks ? "traces asked for" : "old content");
        Context context;
        context.fixes = core->createBugCompatibility(asks ? 99 : 8);
        ASSERT_EQ(context.fixes->isSet(BugCompatibility::kMethodFrameTraces), asks);
        MethodFrame contextFrame, first, native, second;
        contextFrame.enter(core, &context);
        first.enter(core, outer);
        native.enterWithDxns(core, inner, core->getPublicNamespace());
        second.enter(core, inner);
        StackTrace* t = core->newStackTrace();
        if (asks) {
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(t->depth(), 3);  // every frame of a method; the context frame adds none
            EXPECT_EQ(t->element(0).method(), method(kAg));
            EXPECT_EQ(t->element(2).method(), method(kScriptInit));
            EXPECT_EQ(t->element(2).line, 0);
            EXPECT_EQ(t->element(2).file, nullptr);
        } else {
            EXPECT_EQ(t, nullptr);
        }
        second.exit(core);
        native.exit(core);
        first.exit(core);
        contextFrame.exit(core);
    }
}

}  // namespace
}  // namespace corvex
