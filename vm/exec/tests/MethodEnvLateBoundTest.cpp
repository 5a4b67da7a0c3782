// The late-bound operations of method environments on a small class hierarchy: super
// access from B's methods into A, the two-register enumeration step into prototypes,
// the scope search by bindings, and the first-use initialization of a script.
#include <deque>
#include <functional>
#include <string>

#include "vm/builtins/String.h"
#include "vm/core/CodeContext.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/tests/ClassWorld.h"
#include "vm/exec/tests/PreludeBlock.h"

namespace corvex {
namespace {

// Drives the late-bound operations through the environment of B's own f, so that a super lookup
// starts at A. SetUp defines A, then B on top of it, and makes one instance of B. Methods without
// real bytecode run through a recording invoker, and the tests read calls() to see which
// environment ran and on which receiver. The fixtures further down reuse this world: some give B's
// f a real body through shapeBody, others put a domain environment in place before the base SetUp
// runs.
class MethodEnvLateBoundTest : public ClassWorldTest {
protected:
    void SetUp() override {
        ClassWorldTest::SetUp();
        // Function and MethodClosure first: a method read through super becomes a closure.
        defineClass(kMethodClosure, defineClass(kFunction, objectClass));
        a = defineA();
        // B takes A as its base, so A must be defined first.
        b = defineClass(kB, a);
        instance = plainObjectOf(b->ivtable(), b->prototypePtr());
        // Drops whatever was recorded while the classes were made, so a test can count its own
        // calls from zero.
        calls().clear();
    }
    // A name in the block's public namespace.
    Multiname* name(const char* text) {
        names.emplace_back(pool->namespaces.get(1), core->internStringLatin1(text));
        return &names.back();
    }
    // The environment of B's own method f, whose super is A.
    MethodEnv* bMethodEnv() {
        // The lookup uses B's traits, so it finds the override. The id held in the binding is the
        // index into the method table of the instance vtable.
        const Binding f = getBinding(toplevel, b->ivtable()->traits, name("f"));
        return b->ivtable()->methods()[bindingId(f)];
    }
    // Same lookup from A's traits, which gives A's own f even though B overrides it. The name must
    // be bound to a method: the id of a slot such as x would index the method table wrongly.
    MethodEnv* aMethodEnv(const char* method) {
        const Binding m = getBinding(toplevel, a->ivtable()->traits, name(method));
        return a->ivtable()->methods()[bindingId(m)];
    }
    // Puts the error class number before the error id, as in "error 21 1069", so one string
    // comparison checks both and a failure shows what was thrown.
    std::string error(CaughtError e) {
        return e.thrown ? "error " + std::to_string(e.classNumber) + " " + std::to_string(e.id) : "none";
    }

    ClassClosure* a = nullptr;
    ClassClosure* b = nullptr;
    ScriptObject* instance = nullptr;
    // A deque because name() hands out pointers to its elements: emplace_back leaves existing
    // elements where they are, while a growing vector would move them and break names still in
    // use.
    std::deque<Multiname> names;
};

TEST_F(MethodEnvLateBoundTest, SuperCallsReachTheBaseClassMethod) {
    MethodEnv* env = bMethodEnv();
    // Guards the premise: if B did not override f, both lookups would give one environment and the
    // check below could not tell a super call from an ordinary one.
    ASSERT_NE(env, aMethodEnv("f"));
    // Element 0 is the receiver and is not counted, so a call without arguments passes 0 and an
    // array of one.
    Atom argv[1] = {instance->toAtom()};
    EXPECT_EQ(error(fails([&] { env->callsuper(name("f"), 0, argv); })), "none");
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].env, aMethodEnv("f"));
    EXPECT_EQ(calls()[0].receiver, instance->toAtom());
}

TEST_F(MethodEnvLateBoundTest, SuperSlotAccessAndErrors) {
    MethodEnv* env = bMethodEnv();
    const Atom self = instance->toAtom();
    const Atom seven = atomFromIntptr(7);
    Atom result = 0;
    EXPECT_EQ(error(fails([&] {
                  env->setsuper(self, name("x"), seven);
                  result = env->getsuper(self, name("x"));
              })),
              "none");
    EXPECT_EQ(result, seven);

    // The base's method read as a value: a closure that runs A's f on this receiver.
    Atom closure = 0;
    ASSERT_EQ(error(fails([&] { closure = env->getsuper(self, name("f")); })), "none");
    ASSERT_TRUE(isObjectAtom(closure));
    // The receiver passed here is undefined, yet the recorded one must be self: the closure puts
    // its saved receiver in place of element 0.
    Atom none[1] = {undefinedAtom};
    EXPECT_EQ(error(fails([&] { static_cast<ScriptObject*>(atomPtr(closure))->call(0, none); })), "none");
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].env, aMethodEnv("f"));
    EXPECT_EQ(calls()[0].receiver, self);
    // Forgets the closure's call, so the final check covers the failing cases alone.
    calls().clear();

    Atom argv[1] = {self};
    // By now x holds 7, so the first case finds the slot and fails on calling a number, while the
    // missing names fail in the lookup. The id also tells the operations apart: for the same name
    // "nope", call, read and write give 1070, 1069 and 1056.
    const struct {
        const char* what;
        std::function<void()> run;
        std::string expected;
    } cases[] = {
        {"call of a slot that holds no function", [&] { env->callsuper(name("x"), 0, argv); }, "error 24 1006"},
        {"call of a missing name", [&] { env->callsuper(name("nope"), 0, argv); }, "error 21 1070"},
        {"read of a missing name", [&] { env->getsuper(self, name("nope")); }, "error 21 1069"},
        {"write of a missing name", [&] { env->setsuper(self, name("nope"), seven); }, "error 21 1056"},
        {"write to a method", [&] { env->setsuper(self, name("g"), seven); }, "error 21 1037"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error(fails(c.run)), c.expected);
    }
    // An error must come before any method runs, so none of the cases may leave a record.
    EXPECT_TRUE(calls().empty());
}

TEST_F(MethodEnvLateBoundTest, NumericNamesReachTheSameProperty) {
    MethodEnv* env = bMethodEnv();
    ScriptObject* dynamic = plainObjectOf(a->ivtable(), a->prototypePtr());
    const Atom obj = dynamic->toAtom();
    const Atom one = atomFromIntptr(1), two = atomFromIntptr(2), three = atomFromIntptr(3);
    Atom byText = 0, byUint = 0, byDouble = 0, byAtom = 0;
    ASSERT_EQ(error(fails([&] {
                  // 2.5 is no integer index, so it has to end up as the property named "2.5".
                  env->setpropertylate_d(obj, 2.5, one);
                  byText = dynamic->getAtomProperty(core->internStringLatin1("2.5")->toAtom());
                  // Written by index, read by its text: the same property.
                  env->setpropertylate_d(obj, 3000000000.0, two);
                  // 3000000000 is above the int32 limit of 2147483647 but fits in uint32, so the
                  // unsigned and the double form must agree on one property without wrapping to a
                  // negative index.
                  byUint = env->getpropertylate_u(obj, 3000000000u);
                  byDouble = env->getpropertylate_d(obj, 3000000000.0);
                  // The index atom -4 decides the property, not the name passed along: the value
                  // is read back under -4.
                  env->setpropertyHelper(obj, name("unused"), three, dynamic->vtable(), atomFromIntptr(-4));
                  byAtom = env->getpropertylate_i(obj, -4);
              })),
              "none");
    EXPECT_EQ(byText, one);
    EXPECT_EQ(byUint, two);
    EXPECT_EQ(byDouble, two);
    EXPECT_EQ(byAtom, three);
    EXPECT_TRUE(env->haspropertylate_i(obj, -4));
    EXPECT_FALSE(env->haspropertylate_u(obj, 7));
}

TEST_F(MethodEnvLateBoundTest, OnlyTheDeclaringInitializerInitializesAConstant) {
    // The class names are constants of the script's global.
    ASSERT_EQ(bindingKind(getBinding(toplevel, scriptVT->traits, name("A"))), uint32_t(BKIND_CONST));
    const Atom self = global->toAtom();
    // Both attempts pass the same object, name, value and vtable. Only the calling environment
    // differs, so it alone decides between error 1074 and success.
    EXPECT_EQ(error(fails([&] { bMethodEnv()->initproperty(self, name("A"), a->toAtom(), scriptVT); })),
              "error 21 1074");
    EXPECT_EQ(error(fails([&] { scriptEnv->initproperty(self, name("A"), a->toAtom(), scriptVT); })), "none");
    EXPECT_EQ(toplevel->getproperty(self, name("A"), scriptVT), a->toAtom());
}

TEST_F(MethodEnvLateBoundTest, TwoRegisterEnumerationMovesIntoThePrototype) {
    MethodEnv* env = bMethodEnv();
    ScriptObject* proto = b->prototypePtr();
    proto->setAtomProperty(core->internStringLatin1("inherited")->toAtom(), atomFromIntptr(1));
    Atom obj = instance->toAtom();
    int32_t index = 0;
    // Both registers are passed by address: obj is replaced by the object that holds the next
    // property and index by its position there. nextname must therefore get the updated pair, not
    // the instance the walk began with.
    ASSERT_TRUE(env->hasnextproto(&obj, &index));
    // The instance has no properties of its own: the walk reports the prototype.
    EXPECT_EQ(obj, proto->toAtom());
    EXPECT_EQ(env->nextname(obj, index), core->internStringLatin1("inherited")->toAtom());
    // "constructor" is not enumerable; A's prototype and Object's have nothing more.
    EXPECT_FALSE(env->hasnextproto(&obj, &index));
    // At the end of the chain both registers are reset, to null and 0.
    EXPECT_EQ(obj, nullObjectAtom);
    EXPECT_EQ(index, 0);
}

TEST_F(MethodEnvLateBoundTest, ScopeSearchFindsBindingsBeforeTheGlobal) {
    MethodEnv* env = bMethodEnv();
    Atom scopes[1] = {instance->toAtom()};
    Atom found = 0;
    ASSERT_EQ(error(fails([&] { found = env->findproperty(env->scope(), scopes, 1, name("x"), true, nullptr); })),
              "none");
    EXPECT_EQ(found, instance->toAtom());
    // The class name is a slot of the script's global, outer scope 0.
    ASSERT_EQ(error(fails([&] { found = env->findproperty(env->scope(), scopes, 1, name("A"), true, nullptr); })),
              "none");
    EXPECT_EQ(found, global->toAtom());
    // The flag decides what a failed search does: true throws 1065, false falls back to the
    // global, as the next call shows.
    EXPECT_EQ(error(fails([&] { env->findproperty(env->scope(), scopes, 1, name("nope"), true, nullptr); })),
              "error 21 1065");
    ASSERT_EQ(error(fails([&] { found = env->findproperty(env->scope(), scopes, 1, name("nope"), false, nullptr); })),
              "none");
    EXPECT_EQ(found, global->toAtom());
}

// Throws before anything is recorded, so a failed run leaves calls() empty and the later count of
// one belongs to the successful run.
Atom failingInvoker(MethodEnv* env, int32_t, Atom*) { env->toplevel()->throwTypeError(1034); }

TEST_F(MethodEnvLateBoundTest, AFailingScriptInitializerRunsAgainOnTheNextRequest) {
    MethodInfo* init = method(kScriptInit);
    ScriptEnv* script = ScriptEnv::create(gc.get(), init, scriptScope);
    roots->objects.push_back(script);
    // The invoker belongs to the method, not to the script environment, so swapping it changes
    // what the existing script runs on its next request.
    init->invoker = reinterpret_cast<void*>(&failingInvoker);
    EXPECT_EQ(error(fails([&] { script->ensureInitialized(); })), "error 24 1034");
    // The global stays null after a failure; if it were kept, the next request would take the
    // script as initialized and skip its initializer.
    EXPECT_EQ(script->global(), nullptr);
    init->invoker = reinterpret_cast<void*>(&recordingInvoker);
    ScriptObject* g = nullptr;
    ASSERT_EQ(error(fails([&] { g = script->ensureInitialized(); })), "none");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(script->global(), g);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].receiver, g->toAtom());
    // Once made, the global is kept.
    EXPECT_EQ(script->ensureInitialized(), g);
    EXPECT_EQ(calls().size(), 1u);
}

// B's f runs in the interpreter: super.x = 7; super.f(); return super.x
class InterpretedSuperTest : public MethodEnvLateBoundTest {
protected:
    // The block's multinames of "f" and "x".
    static constexpr uint8_t kNameF = 6, kNameX = 10;
    bool shapeBody(uint32_t m, test::AbcWriter::Body& body, test::AbcWriter::Method&) override {
        if (m != kBf) return false;
        // Pushes the receiver and 7 for the super write, which is why maxStack is 2. The super
        // call drops its result, so the final super read has the stack to itself and its value is
        // returned.
        body.code = {0xD0, 0x24, 7, 0x05, kNameX, 0xD0, 0x4E, kNameF, 0, 0xD0, 0x04, kNameX, 0x48};
        body.maxStack = 2;
        return true;
    }
};

TEST_F(InterpretedSuperTest, SuperOpcodesReachTheBaseClass) {
    CaughtError verified = verifyForInterpreter(core, toplevel, method(kBf));
    ASSERT_FALSE(verified.thrown) << verified.message;
    // Checked apart from thrown, so a message reported without an exception also stops the test
    // before the code runs.
    ASSERT_EQ(verified.message, "");
    Atom argv[1] = {instance->toAtom()};
    Atom result = 0;
    ASSERT_EQ(error(fails([&] { result = bMethodEnv()->coerceEnter(0, argv); })), "none");
    EXPECT_EQ(result, atomFromIntptr(7));
    // B's f is interpreted and leaves no record, so the single entry is A's f reached by the super
    // call.
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].env, aMethodEnv("f"));
    EXPECT_EQ(calls()[0].receiver, instance->toAtom());
}

// A code context whose domain environment is made over the test's domain when the
// block's environment first asks for it (after the block was read).
struct LazyDomainContext : CodeContext {
    // Points at the fixture's variable, not at the core itself, because the context is wired up
    // before the base SetUp fills that variable in. The domain below is held the same way.
    TestCore* const* core = nullptr;
    Domain* const* domain = nullptr;
    mutable DomainEnv* env = nullptr;
    DomainEnv* domainEnv() const override {
        // Made once and then reused, so later requests get the same environment. The field is
        // mutable because this getter is const.
        if (!env) env = DomainEnv::create(*core, *domain, nullptr);
        return env;
    }
    BugCompatibility* bugCompatibility() const override { return nullptr; }
};

// The block's script registered in its domain environment.
class DomainLookupTest : public MethodEnvLateBoundTest {
protected:
    void SetUp() override {
        // The context must be complete before the base SetUp, which reads the block and makes its
        // environment ask for the domain environment.
        context.core = &core;
        context.domain = &domain;
        codeContext = &context;
        MethodEnvLateBoundTest::SetUp();
        ASSERT_NE(context.env, nullptr);
        roots->objects.push_back(context.env);
        MethodInfo* init = method(kScriptInit);
        script = ScriptEnv::create(gc.get(), init, scriptScope);
        roots->objects.push_back(script);
        // The two addresses serve as arrays of length 1. Registering the script does not run it:
        // its global appears with the first lookup that needs it.
        core->domainMgr()->addScriptEnvs(pool, context.env, &init, &script, 1);
    }
    LazyDomainContext context;
    ScriptEnv* script = nullptr;
};

TEST_F(DomainLookupTest, FinddefRunsTheDefiningScriptOnce) {
    MethodEnv* env = bMethodEnv();
    ScriptObject* first = nullptr;
    ScriptObject* second = nullptr;
    ASSERT_EQ(error(fails([&] {
                  first = env->finddef(name("A"));
                  second = env->finddef(name("B"));
              })),
              "none");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, script->global());
    // A and B are defined by the same script, so both lookups give its one global, and the
    // initializer must have run only for the first.
    EXPECT_EQ(second, first);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].receiver, first->toAtom());
    EXPECT_EQ(error(fails([&] { env->finddef(name("nope")); })), "error 21 1065");
}

TEST_F(DomainLookupTest, ScopeSearchEndsInTheDefiningScript) {
    MethodEnv* env = bMethodEnv();
    Atom scopes[1] = {instance->toAtom()};
    Atom found = 0;
    ASSERT_EQ(error(fails([&] { found = env->findproperty(env->scope(), scopes, 1, name("A"), true, nullptr); })),
              "none");
    // The instance has no A, so the search goes on to the domain. Finding the name there also
    // initializes the script, which is why its global exists now.
    ASSERT_NE(script->global(), nullptr);
    EXPECT_EQ(found, script->global()->toAtom());
}

// B's f runs in the interpreter: return finddef A
class InterpretedFinddefTest : public DomainLookupTest {
protected:
    // Used twice: as the operand in the bytecode and as the key under which the test reads the
    // finddef table.
    static constexpr uint8_t kNameA = 4;
    bool shapeBody(uint32_t m, test::AbcWriter::Body& body, test::AbcWriter::Method&) override {
        if (m != kBf) return false;
        body.code = {0x5F, kNameA, 0x48};
        return true;
    }
};

TEST_F(InterpretedFinddefTest, FinddefIsAnsweredFromTheCacheAfterTheFirstLookup) {
    CaughtError verified = verifyForInterpreter(core, toplevel, method(kBf));
    ASSERT_FALSE(verified.thrown) << verified.message;
    Atom first = 0, second = 0;
    ASSERT_EQ(error(fails([&] {
                  Atom argv[1] = {instance->toAtom()};
                  first = bMethodEnv()->coerceEnter(0, argv);
                  second = bMethodEnv()->coerceEnter(0, argv);
              })),
              "none");
    ASSERT_NE(script->global(), nullptr);
    EXPECT_EQ(first, script->global()->toAtom());
    EXPECT_EQ(second, first);
    // Equal results alone would not prove caching, since a repeated full lookup would give the
    // same global. The table entry shows that the first run stored it.
    EXPECT_EQ(abcEnv->finddefTable()->get(kNameA), script->global());
    EXPECT_EQ(calls().size(), 1u);
}

}  // namespace
}  // namespace corvex
