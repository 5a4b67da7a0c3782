// The builtin block read into a core, the builtin toplevel booted from it, and blocks
// loaded into that toplevel and run through the interpreter.
#include "vm/exec/tests/BootedWorld.h"

#include "vm/builtins/DateClass.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/Sampler.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/tests/DebugCore.h"

namespace corvex {
namespace {

using BootTest = BootedWorldTest;

TEST_F(BootTest, BuiltinToplevelWiresObjectAndClassAndMakesError) {
    boot();
    ClassManifest* manifest = toplevel->builtinClasses();
    ASSERT_EQ(manifest->count(), 57);
    ClassClosure* object = toplevel->objectClass();
    ClassClosure* klass = toplevel->classClass();
    ASSERT_TRUE(object && klass);
    EXPECT_EQ(manifest->classAt(0), object);
    EXPECT_EQ(manifest->classAt(1), klass);
    EXPECT_EQ(object->getDelegate(), klass->prototypePtr());
    EXPECT_EQ(klass->prototypePtr()->getDelegate(), object->prototypePtr());
    EXPECT_EQ(klass->getDelegate(), klass->prototypePtr());
    EXPECT_EQ(builtinGlobal()->getDelegate(), object->prototypePtr());
    EXPECT_EQ(property(builtinGlobal()->toAtom(), "Object"), object->toAtom());
    EXPECT_EQ(property(object->prototypePtr()->toAtom(), "constructor"), object->toAtom());

    // Error is made by the boot; the other classes when first asked for.
    ASSERT_NE(manifest->classAt(Toplevel::kErrorClass), nullptr);
    EXPECT_EQ(manifest->classAt(Toplevel::kErrorClass)->ivtable()->traits, core->builtinTraits(BUILTIN_error));
    EXPECT_EQ(manifest->classAt(Toplevel::kTypeErrorClass), nullptr);
    for (int32_t i = 0; i < 57; i++) {
        ClassClosure* c = nullptr;
        Atom thrown = thrownBy([&] { c = manifest->lazyInitClass(i); });
        ASSERT_EQ(thrown, 0u) << i << " " << describeError(thrown);
        // The typed vector classes' instance types are named after their element types.
        const char* const vectorNames[] = {"Vector.<*>", "Vector.<int>", "Vector.<uint>", "Vector.<Number>"};
        EXPECT_EQ(text(c->ivtable()->traits->name()), i >= 11 && i <= 14 ? vectorNames[i - 11] : kBootedClassNames[i]) << i;
        EXPECT_EQ(c->ivtable()->traits, core->builtinPool()->classes.get(uint32_t(i))->itraits()) << i;
    }
    EXPECT_EQ(manifest->classAt(Toplevel::kArrayClass)->vtable()->traits, core->builtinPool()->classes.get(9));
    EXPECT_TRUE(core->builtinPool()->methods.get(0)->flags & MethodInfo::NON_INTERRUPTIBLE);
}

// With no code contexts of its own, the bare toplevel resolves in the domain of the
// environment it was booted for.
TEST_F(BootTest, BareToplevelsCurrentDomainIsItsOwnEnvironments) {
    boot();
    ASSERT_NE(toplevel->abcEnv(), nullptr);
    ASSERT_NE(toplevel->abcEnv()->domainEnv(), nullptr);
    EXPECT_EQ(toplevel->currentDomainEnv(), toplevel->abcEnv()->domainEnv());
}

// The classes a world does not need from its start are made by scripts of their own when
// first asked for; collections while they are made lose none of them.
TEST_F(BootTest, ClassesMadeOnFirstRequestOutliveCollectionsWhileTheyAreMade) {
    boot();
    ClassManifest* manifest = toplevel->builtinClasses();
    PoolObject* pool = core->builtinPool();
    AbcEnv* abcEnv = toplevel->abcEnv();
    auto scriptOf = [&](int32_t classNumber) {
        Traits* itraits = pool->classes.get(uint32_t(classNumber))->itraits();
        Multiname name(itraits->ns(), itraits->name());
        return core->domainMgr()->findScriptEnvInAbcEnvByMultiname(abcEnv, name);
    };
    const int32_t lazy[] = {Toplevel::kArrayClass, Toplevel::kTypeErrorClass, Toplevel::kXMLClass,
                            Toplevel::kByteArrayClass};
    for (int32_t i : lazy) {
        ScriptEnv* script = scriptOf(i);
        ASSERT_NE(script, nullptr) << kBootedClassNames[i];
        EXPECT_EQ(script->global(), nullptr) << kBootedClassNames[i] << " made by the boot";
    }
    EXPECT_NE(scriptOf(Toplevel::kErrorClass)->global(), nullptr);

    ClassClosure* made[57] = {};
    gc->policy.setStressStep(16);
    for (int32_t i = 56; i >= 0; i--) {
        Atom thrown = thrownBy([&] { made[i] = manifest->lazyInitClass(i); });
        ASSERT_EQ(thrown, 0u) << i << " " << describeError(thrown);
    }
    gc->policy.setStressStep(0);
    gc->collect(false);
    gc->collect(false);
    ScriptObject* objectPrototype = toplevel->objectClass()->prototypePtr();
    for (int32_t i = 0; i < 57; i++) {
        EXPECT_EQ(manifest->classAt(i), made[i]) << i;
        EXPECT_EQ(made[i]->ivtable()->traits, pool->classes.get(uint32_t(i))->itraits()) << i;
        // Every prototype chain ends at Object's prototype.
        ScriptObject* p = made[i]->prototypePtr();
        while (p && p->getDelegate()) p = p->getDelegate();
        EXPECT_EQ(p, objectPrototype) << kBootedClassNames[i];
    }
    Atom result = 0;
    Atom thrown = runBody("",
                          "getlex \"kestrel.utils\"::ByteArray\nconstruct 0\ndup\npushbyte 7\n"
                          "callpropvoid writeByte, 1\ngetproperty length\n"
                          "getlex Array\npushbyte 1\npushbyte 2\nconstruct 2\ngetproperty length\nadd",
                          &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(render(result), "3");
}

// Content sets properties of its own on class objects and their prototypes (Math.NaN, a
// function added to Array.prototype) and reads ones a class lacks: every builtin class object
// takes them, and reads a missing one as undefined, while the instances of a sealed class
// still refuse a name they do not declare.
TEST_F(BootTest, EveryClassObjectAndPrototypeTakesPropertiesOfItsOwn) {
    boot();
    ClassManifest* manifest = toplevel->builtinClasses();
    const Atom seven = core->intToAtom(7);
    for (int32_t i = 0; i < 57; i++) {
        ClassClosure* c = manifest->lazyInitClass(i);
        ASSERT_NE(c, nullptr) << i;
        const Atom cls = c->toAtom();
        Atom got = 0, missing = 0;
        Atom thrown = thrownBy([&] {
            setProperty(cls, "zz", seven);
            got = property(cls, "zz");
            missing = property(cls, "__isenum");
        });
        ASSERT_EQ(thrown, 0u) << kBootedClassNames[i] << ": " << describeError(thrown);
        EXPECT_EQ(got, seven) << kBootedClassNames[i];
        EXPECT_EQ(missing, undefinedAtom) << kBootedClassNames[i];
        if (ScriptObject* proto = c->prototypePtr()) {
            thrown = thrownBy([&] {
                setProperty(proto->toAtom(), "zz", seven);
                got = property(proto->toAtom(), "zz");
            });
            ASSERT_EQ(thrown, 0u) << kBootedClassNames[i] << ".prototype: " << describeError(thrown);
            EXPECT_EQ(got, seven) << kBootedClassNames[i] << ".prototype";
        }
    }
    Atom bytes = 0;
    ASSERT_EQ(runBody("", "getlex \"kestrel.utils\"::ByteArray\nconstruct 0", &bytes), 0u);
    Atom thrown = thrownBy([&] { setProperty(bytes, "zz", seven); });
    EXPECT_EQ(describeError(thrown), "ReferenceError: Error #1056 (1056)");
}

// A class whose making throws (here the stack overflows in its script) is made on the
// next request, and its name then finds it.
TEST_F(BootTest, AClassWhoseMakingThrowsIsMadeOnTheNextRequest) {
    boot();
    char here;
    static_cast<BootCore*>(core)->throwOnStackOverflow = true;
    // Every stack check fails until the core lifts the limit for the error it throws.
    core->setStackLimit(reinterpret_cast<uintptr_t>(&here) + 64 * 1024);
    Atom thrown = thrownBy([&] { toplevel->builtinClass(DateClass::kClassNumber); });
    EXPECT_EQ(describeError(thrown), "Error: Error #1023 (1023)");
    core->setStackLimit(0);
    ClassClosure* date = nullptr;
    thrown = thrownBy([&] { date = toplevel->builtinClass(DateClass::kClassNumber); });
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(date->ivtable()->traits, core->builtinPool()->classes.get(uint32_t(DateClass::kClassNumber))->itraits());
    Atom found = 0;
    thrown = runBody("", "getlex Date", &found);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(found, date->toAtom());
}

// Code that runs on behalf of a movie's context speaks the API version of the pool of
// that context's toplevel; a context without one leaves the embedder's default.
TEST_F(BootTest, CodeContextFramesGiveTheirToplevelsVersion) {
    boot();
    const int32_t builtinApi = core->builtinPool()->api;
    ASSERT_NE(builtinApi, core->getDefaultAPI());
    EXPECT_EQ(core->getAPI(), core->getDefaultAPI());
    BootContext bare(nullptr, core->builtinBugCompatibility());
    const struct {
        CodeContext* context;
        int32_t api;
    } cases[] = {{factory.made.at(0).get(), builtinApi}, {&bare, core->getDefaultAPI()}};
    for (const auto& c : cases) {
        MethodFrame frame;
        frame.enter(core, c.context);
        EXPECT_EQ(core->getAPI(), c.api);
        frame.exit(core);
    }
}

// Which initializers the boot runs: all of them, none, or the script only after the
// toplevel is complete (without making Error then).
TEST_F(BootTest, RunFlagsDecideWhatTheBootRuns) {
    struct Case {
        bool deferred, noRun;
        bool scriptRan, errorMade;
    } cases[] = {{false, false, true, true}, {true, false, true, false}, {false, true, false, false}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        boot(c.deferred, c.noRun);
        Atom function = property(builtinGlobal()->toAtom(), "Function");
        EXPECT_EQ(atomKind(function) == kObjectType && !isNull(function), c.scriptRan) << c.deferred << c.noRun;
        EXPECT_EQ(toplevel->builtinClasses()->classAt(Toplevel::kErrorClass) != nullptr, c.errorMade)
            << c.deferred << c.noRun;
    }
}

// A core with a debugger (and so a sampler) that notes what the boot has done by the time
// the execution manager hears of the builtin block. Its sampler knows the core's pseudo
// frame names, or, disabled, none.
class NoticeCore : public DebugCore {
public:
    NoticeCore(GC* gc, bool samplerKnowsNames) : DebugCore(gc), m_samplerKnowsNames(samplerKnowsNames) {}
    ExecMgr* createExecMgr() override { return new NoticingExecMgr(this); }
    Sampler* createSampler() override {
        Sampler* s = AvmCore::createSampler();
        if (!m_samplerKnowsNames) s->configure(false, false);
        return s;
    }
    bool noticed = false;
    CallStackEntry* stackAtNotice = nullptr;
    bool prototypeFilledAtNotice = false;

private:
    class NoticingExecMgr : public ExecMgr {
    public:
        explicit NoticingExecMgr(NoticeCore* c) : ExecMgr(c), m_core(c) {}
        void notifyAbcPrepared(Toplevel* t, AbcEnv* e) override {
            if (t && t->builtinClasses() && !m_core->noticed) {
                m_core->noticed = true;
                m_core->stackAtNotice = m_core->callStack;
                // The builtin script gives Object's prototype its methods.
                String* name = m_core->internStringLatin1("hasOwnProperty");
                m_core->prototypeFilledAtNotice = t->objectClass()->prototypePtr()->hasAtomProperty(name->toAtom());
            }
            ExecMgr::notifyAbcPrepared(t, e);
        }

    private:
        NoticeCore* m_core;
    };
    bool m_samplerKnowsNames;
};

// With the deferred-run flag the manager hears of the builtin block before any of its
// initializers runs; the boot's "[newclass]" pseudo frame is on the call stack meanwhile
// only when the sampler knows that name, and gone once the boot is over.
TEST_F(BootTest, WhatTheBootHasDoneWhenTheManagerHearsOfTheBlock) {
    const struct {
        bool deferred, samplerKnowsNames;
        bool prototypeFilled, pseudoFrame;
    } cases[] = {{false, true, true, true}, {true, true, false, true}, {false, false, true, false}};
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        delete core;
        NoticeCore* noticing = new NoticeCore(gc.get(), c.samplerKnowsNames);
        core = noticing;
        core->execMgr()->setCompiler(bootedWorldCompiler());
        if (bootedWorldPolicy()) bootedWorldPolicy()(core->config);
        boot(c.deferred);
        const std::string which = std::to_string(c.deferred) + std::to_string(c.samplerKnowsNames);
        ASSERT_TRUE(noticing->noticed) << which;
        EXPECT_EQ(noticing->prototypeFilledAtNotice, c.prototypeFilled) << which;
        ASSERT_EQ(noticing->stackAtNotice != nullptr, c.pseudoFrame) << which;
        if (c.pseudoFrame) EXPECT_EQ(text(noticing->stackAtNotice->name), "[newclass]") << which;
        EXPECT_EQ(core->callStack, nullptr) << which;
        Atom hasOwn = property(toplevel->objectClass()->prototypePtr()->toAtom(), "hasOwnProperty");
        EXPECT_TRUE(atomKind(hasOwn) == kObjectType && !isNull(hasOwn)) << which;
    }
}

// The toplevel throws through the real error classes: the error's class, name,
// message and id.
TEST_F(BootTest, BlockWithoutScriptsIsVerifyError1047) {
    boot();
    ScriptEnv* env = nullptr;
    Atom e = load(R"(
class Lonely extends Object {
    iinit { returnvoid }
    cinit { returnvoid }
}
)", &env);
    ASSERT_EQ(atomKind(e), kObjectType);
    EXPECT_EQ(objectOf(e)->vtable()->traits, toplevel->builtinClass(Toplevel::kVerifyErrorClass)->ivtable()->traits);
    EXPECT_EQ(describeError(e), "VerifyError: Error #1047 (1047)");
    EXPECT_EQ(env, nullptr);
}

// A block whose script traits fail to resolve when its scripts are prepared (a slot of
// a class nobody defines) is a VerifyError that leaves nothing of the preparation
// behind (the leak checker of the sanitizer build watches).
TEST_F(BootTest, ScriptThatFailsToResolveIsVerifyErrorWithoutLeaks) {
    boot();
    ScriptEnv* env = nullptr;
    Atom e = load(R"(
script {
    init { returnvoid }
    var lost : NoSuchClass slot 1
}
)", &env);
    ASSERT_EQ(atomKind(e), kObjectType);
    EXPECT_EQ(objectOf(e)->vtable()->traits, toplevel->builtinClass(Toplevel::kVerifyErrorClass)->ivtable()->traits);
    EXPECT_EQ(describeError(e), "VerifyError: Error #1014 (1014)");
    EXPECT_EQ(env, nullptr);
}

// A program: a class whose method loops, an instance made and called, and a TypeError
// raised by the machine caught by type. Until scope lookups run, a loaded script cannot
// reach Object to define its class: the test defines it in the script's scope as
// newclass would, and hands it to the script.
TEST_F(BootTest, LoadedProgramRunsEndToEnd) {
    boot();
    ScriptEnv* env = nullptr;
    Atom thrown = load(R"(
class Counter extends Object {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method sum(n:int) : int {
        pushbyte 0
        setlocal2
        pushbyte 0
        setlocal3
        jump check
      loop:
        label
        getlocal2
        getlocal3
        add
        convert_i
        setlocal2
        inclocal_i 3
      check:
        getlocal3
        getlocal1
        iflt loop
        getlocal2
        returnvalue
    }
}
script {
    init (counter:*) {
        getlocal0
        pushscope
        pushbyte 0
        setlocal3
        getlocal1
        construct 0
        pushbyte 10
        callproperty sum, 1
        setlocal2
      from:
        pushnull
        getproperty missing
        pop
      to:
        jump done
      handler:
        getproperty errorID
        setlocal3
        getlocal0
        pushscope
      done:
        getlocal2
        pushint 10000
        multiply
        getlocal3
        add
        returnvalue
        .try from from to to target handler type TypeError
    }
    class Counter slot 1
}
)", &env);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    ASSERT_NE(env, nullptr);

    PoolObject* pool = env->method()->pool();
    Traits* ct = pool->classes.get(0);
    Traits* scriptTraits = pool->scripts.get(0);
    ClassClosure* object = toplevel->objectClass();
    ScriptObject* global = ClassClosure::newObjectOf(env->vtable(), object->prototypePtr());
    env->setGlobal(global);
    uintptr_t entries[] = {reinterpret_cast<uintptr_t>(scriptTraits), reinterpret_cast<uintptr_t>(object->vtable()->traits)};
    ScopeTypeChain* cs = ScopeTypeChain::create(gc.get(), ct, scriptTraits->declaringScope(), entries, 2, nullptr, ct);
    ct->setDeclaringScope(cs);
    ct->itraits()->setDeclaringScope(ScopeTypeChain::create(gc.get(), ct->itraits(), cs, nullptr, 0, ct, ct->itraits()));
    Atom result = 0;
    thrown = thrownBy([&] {
        Atom values[] = {global->toAtom(), object->toAtom()};
        ClassClosure* counter = env->newclass(ct, object, env->scope(), values);
        Atom argv[2] = {global->toAtom(), counter->toAtom()};
        result = env->coerceEnter(1, argv);
    });
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    ASSERT_TRUE(atomIsIntptr(result)) << result;
    EXPECT_EQ(atomGetIntptr(result), 45 * 10000 + 1009);  // 0+1+...+9, then the null access
}

// The same kind of program as a compiler writes it: the script defines its class by
// name in the scope of its base and then finds and constructs it by name.
TEST_F(BootTest, ScriptDefinesAndFindsItsClassByName) {
    boot();
    Atom result = 0;
    Atom thrown = runProgram(R"(
class Counter extends Object {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method twice(n:int) : int {
        getlocal1
        getlocal1
        add
        returnvalue
    }
    method reset() : void {
        returnvoid
    }
}
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass Counter
        popscope
        initproperty Counter
        findpropstrict Counter
        constructprop Counter, 0
        dup
        callpropvoid reset, 0
        pushbyte 21
        callproperty twice, 1
        findproperty result
        swap
        setproperty result
        returnvoid
    }
    class Counter slot 1
    var result : int slot 2
}
)", &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(result, atomFromIntptr(42));
}

}  // namespace
}  // namespace corvex
