// Function and code-context checks on script objects, and the jittered calls the
// player makes into script.
#include "vm/core/ObjectKinds.h"

#include "vm/builtins/RandomDelay.h"
#include "vm/builtins/VMPlatform.h"
#include "vm/core/CodeContext.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/exec/tests/ClassWorld.h"

namespace corvex {
namespace {

class TestCodeContext : public CodeContext {
public:
    BugCompatibility* bugCompatibility() const override { return nullptr; }
};

// A function object of the test: its class stands in for Function.
class FunctionProbe : public ScriptObject {
public:
    FunctionProbe(VTable* vtable, CodeContext* context) : ScriptObject(vtable, nullptr), context(context) {}
    CodeContext* getFunctionCodeContext() const override { return context; }
    Atom call(int32_t argc, Atom* argv) override {
        contextDuringCall = core()->codeContext();
        calls++;
        lastArgc = argc;
        lastReceiver = argv[0];
        return zeroIntAtom;
    }
    CodeContext* context;
    CodeContext* contextDuringCall = nullptr;
    int calls = 0;
    int32_t lastArgc = -1;
    Atom lastReceiver = 0;
};

class ObjectKindsTest : public ClassWorldTest {
protected:
    void SetUp() override {
        codeContext = &blockContext;
        ClassWorldTest::SetUp();
        classA = defineA();
        classB = defineClass(kB, classA);
        Atom argv[1] = {nullObjectAtom};
        instanceOfB = static_cast<ScriptObject*>(atomPtr(classB->construct(0, argv)));
        function = keep(new (gc.get(), ScriptObject::kAllocFlags) FunctionProbe(classA->ivtable(), &functionContext));
    }
    void makeAFunctionClass() { toplevel->setFunctionClass(classA); }
    // An object whose traits are of kind, initialized by A's initializer.
    ScriptObject* objectOfKind(TraitsKind kind, bool withInitializer) {
        Traits* t = Traits::newTraits(core, nullptr, nullptr, sizeof(ScriptObject), 0, nullptr, kind);
        t->setName(core->internStringLatin1("K"), core->getPublicNamespace());
        t->totalSize = sizeof(ScriptObject);
        VTable* vt = VTable::create(core, t, nullptr, toplevel);
        roots->objects.push_back(vt);
        if (withInitializer) vt->init = classA->ivtable()->init;
        return plainObjectOf(vt, nullptr);
    }
    void setJitter(uint32_t micros) { core->callJitterMicros = micros; }

    TestCodeContext blockContext;
    TestCodeContext functionContext;
    ClassClosure* classA = nullptr;
    ClassClosure* classB = nullptr;
    ScriptObject* instanceOfB = nullptr;
    FunctionProbe* function = nullptr;
};

TEST_F(ObjectKindsTest, FunctionsAreInstancesOfTheFunctionClass) {
    EXPECT_FALSE(isFunction(nullptr));
    // Before the toplevel has a Function class nothing is a function.
    EXPECT_FALSE(isFunction(function));
    EXPECT_EQ(functionCodeContext(function), nullptr);
    makeAFunctionClass();
    EXPECT_TRUE(isFunction(function));
    EXPECT_TRUE(isFunction(instanceOfB));  // a subclass instance
    EXPECT_FALSE(isFunction(global));
    EXPECT_FALSE(isFunction(classA));
    EXPECT_EQ(functionCodeContext(function), &functionContext);
    EXPECT_EQ(functionCodeContext(global), nullptr);
    EXPECT_EQ(functionCodeContext(nullptr), nullptr);
}

TEST_F(ObjectKindsTest, ClassCodeContextIsThatOfTheTypesInitializer) {
    EXPECT_EQ(classCodeContext(nullptr), nullptr);
    EXPECT_EQ(classCodeContext(instanceOfB), &blockContext);
    EXPECT_EQ(classCodeContext(global), &blockContext);  // the script's initializer
    makeAFunctionClass();
    EXPECT_EQ(classCodeContext(function), nullptr);
    EXPECT_EQ(classCodeContext(instanceOfB), nullptr);

    struct Case {
        TraitsKind kind;
        bool withInitializer;
        bool hasContext;
    } cases[] = {
        {TRAITSTYPE_INSTANCE, true, true},    {TRAITSTYPE_INSTANCE, false, false},
        {TRAITSTYPE_CLASS, true, true},       {TRAITSTYPE_SCRIPT, true, true},
        {TRAITSTYPE_CATCH, true, false},      {TRAITSTYPE_ACTIVATION, true, false},
    };
    for (const Case& c : cases) {
        ScriptObject* obj = objectOfKind(c.kind, c.withInitializer);
        EXPECT_EQ(classCodeContext(obj), c.hasContext ? &blockContext : nullptr) << int(c.kind);
    }
}

TEST_F(ObjectKindsTest, JitterOffCallsAtOnceWithoutDrawing) {
    setJitter(0);
    int32_t first, second;
    splitRandomDelay(1, &first, &second);  // the generator is seeded from here on
    uint64_t state = jitterGeneratorState();
    Atom argv[3] = {global->toAtom(), zeroIntAtom, zeroIntAtom};
    EXPECT_EQ(callJittered(function, 2, argv), zeroIntAtom);
    EXPECT_EQ(callFunctionJittered(toplevel, function->toAtom(), 1, argv), zeroIntAtom);
    EXPECT_EQ(function->calls, 2);
    EXPECT_EQ(function->lastArgc, 1);
    EXPECT_EQ(function->lastReceiver, global->toAtom());
    EXPECT_EQ(jitterGeneratorState(), state);
}

TEST_F(ObjectKindsTest, JitterOnWaitsARandomPartThenCalls) {
    setJitter(200);
    Atom argv[1] = {global->toAtom()};
    for (int i = 0; i < 5; i++) {
        uint64_t state = jitterGeneratorState();
        EXPECT_EQ(callJittered(function, 0, argv), zeroIntAtom);
        EXPECT_NE(jitterGeneratorState(), state);
    }
    EXPECT_EQ(function->calls, 5);
}

TEST_F(ObjectKindsTest, AListenersCallRunsInItsOwnCodeContextAfterTheWait) {
    makeAFunctionClass();
    for (uint32_t jitter : {0u, 30u}) {
        setJitter(jitter);
        const uint64_t waits = core->callJitterWaits;
        Atom argv[2] = {global->toAtom(), zeroIntAtom};
        EXPECT_EQ(callListenerJittered(function, 1, argv), zeroIntAtom);
        EXPECT_EQ(function->contextDuringCall, &functionContext);
        EXPECT_EQ(function->lastArgc, 1);
        // Once the call is back, the frame is gone.
        EXPECT_EQ(core->codeContext(), nullptr);
        EXPECT_EQ(core->callJitterWaits - waits, jitter ? 1u : 0u);
    }
    // The function's own context, not the caller's: without one, none is pushed.
    function->context = nullptr;
    Atom argv[1] = {global->toAtom()};
    callListenerJittered(function, 0, argv);
    EXPECT_EQ(function->contextDuringCall, nullptr);
}

TEST_F(ObjectKindsTest, CallingANonObjectIsTypeError1006AfterTheWait) {
    attachTestDebugger();  // for the full message text
    for (uint32_t jitter : {0u, 50u}) {
        setJitter(jitter);
        for (Atom f : {nullObjectAtom, undefinedAtom, zeroIntAtom, core->newStringLatin1("f")->toAtom()}) {
            uint64_t state = jitterGeneratorState();
            Atom argv[1] = {undefinedAtom};
            CaughtError e = fails([&] { callFunctionJittered(toplevel, f, 0, argv); });
            EXPECT_TRUE(e.thrown);
            EXPECT_EQ(e.classNumber, int32_t(Toplevel::kTypeErrorClass));
            EXPECT_EQ(e.id, 1006);
            EXPECT_NE(e.message.find("value is not a function."), std::string::npos) << e.message;
            EXPECT_EQ(jitterGeneratorState() != state, jitter != 0);
        }
    }
}

}  // namespace
}  // namespace corvex
