// Error objects and their class objects: the prototype of Error, the slots that start
// as null, the stack trace taken when the content asks for traces, and error messages
// by id.
#include "vm/builtins/ErrorObject.h"
#include "vm/core/ExceptionFrame.h"

#include <string>

#include "vm/builtins/String.h"
#include "vm/core/CodeContext.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/StackTrace.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/tests/ClassWorld.h"

namespace corvex {
namespace {

class TraceContext : public CodeContext {
public:
    BugCompatibility* bugCompatibility() const override { return const_cast<BugCompatibility*>(&fixes); }
    BugCompatibility fixes;
};

class ErrorObjectTest : public ClassWorldTest {
protected:
    void SetUp() override {
        codeContext = &context;
        ClassWorldTest::SetUp();
        CaughtError e = fails([&] {
            error = defineClass(kError, objectClass);
            evalError = defineClass(kEvalError, error);
        });
        ASSERT_FALSE(e.thrown) << e.message;
    }

    ErrorObject* asError(Atom a) {
        EXPECT_TRUE(isObjectAtom(a));
        return isObjectAtom(a) ? dynamic_cast<ErrorObject*>(static_cast<ScriptObject*>(atomPtr(a))) : nullptr;
    }
    // Error.make(cls): an instance of cls constructed by interpreted code.
    ErrorObject* madeByScript(ClassClosure* cls) {
        Multiname make(instanceTraits(kError)->ns(), core->internConstantStringLatin1("make"));
        const Binding b = getBinding(toplevel, error->vtable()->traits, &make);
        Atom argv[2] = {error->toAtom(), cls->toAtom()};
        Atom made = 0;
        CaughtError e = fails([&] { made = error->vtable()->methods()[bindingId(b)]->coerceEnter(1, argv); });
        EXPECT_FALSE(e.thrown) << e.message;
        return keep(asError(made));
    }
    Atom slot(ScriptObject* o, const char* name) {
        Multiname m(instanceTraits(kError)->ns(), core->internConstantStringLatin1(name));
        return o->getSlotAtom(bindingId(getBinding(toplevel, o->traits(), &m)));
    }
    // The stack-trace text as the content's code (a method of the block) asks for it.
    std::string stackTraceText(ErrorObject* e) {
        std::string out;
        MethodFrame frame;
        frame.enter(core, scriptEnv);
        CaughtError failure = fails([&] { out = text(e->getStackTrace()); });
        frame.exit(core);
        EXPECT_FALSE(failure.thrown) << failure.message;
        return out;
    }

    TraceContext context;
    ClassClosure* error = nullptr;
    ClassClosure* evalError = nullptr;
};

TEST_F(ErrorObjectTest, PrototypesAreErrorObjectsOverObjectsPrototype) {
    ErrorObject* proto = dynamic_cast<ErrorObject*>(error->prototypePtr());
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->getDelegate(), objectClass->prototypePtr());
    // The native subclasses get a plain prototype, chained to Error's.
    ScriptObject* evalProto = evalError->prototypePtr();
    ASSERT_NE(evalProto, nullptr);
    EXPECT_EQ(dynamic_cast<ErrorObject*>(evalProto), nullptr);
    EXPECT_EQ(evalProto->getDelegate(), proto);
}

TEST_F(ErrorObjectTest, InstancesStartWithNullMessageAndNameAndNoTrace) {
    for (ClassClosure* cls : {error, evalError}) {
        ErrorObject* e = madeByScript(cls);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getDelegate(), cls->prototypePtr());
        EXPECT_EQ(slot(e, "message"), nullObjectAtom);
        EXPECT_EQ(slot(e, "name"), nullObjectAtom);
        EXPECT_EQ(e->stackTrace(), nullptr);
        EXPECT_EQ(stackTraceText(e), "<null>");
    }
}

TEST_F(ErrorObjectTest, ContentThatAsksForTracesGetsTheMethodsThatMadeTheError) {
    context.fixes.flags |= BugCompatibility::kMethodFrameTraces;
    ErrorObject* e = madeByScript(evalError);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->stackTrace(), nullptr);
    // The content's public toString: Error's method, bound to e.
    MethodClosureClass* closures = nullptr;
    CaughtError failure = fails([&] {
        closures = static_cast<MethodClosureClass*>(defineClass(kMethodClosure, defineClass(kFunction, objectClass)));
    });
    ASSERT_FALSE(failure.thrown) << failure.message;
    Multiname toString(instanceTraits(kError)->ns(), core->internConstantStringLatin1("toString"));
    MethodEnv* method = e->vtable()->methods()[bindingId(getBinding(toplevel, e->traits(), &toString))];
    e->setAtomProperty(toString.name->toAtom(), closures->create(method, e->toAtom())->toAtom());
    // The error's own toString text first, then one line per method frame.
    EXPECT_EQ(stackTraceText(e), "E!\n\tat Error$/make()");
}

TEST_F(ErrorObjectTest, AThrownErrorKeepsTheStackItWasMadeOn) {
    context.fixes.flags |= BugCompatibility::kMethodFrameTraces;
    ErrorObject* e = madeByScript(evalError);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->stackTrace(), nullptr);
    // Thrown here, outside the method that made it: the trace is still the maker's.
    EXPECT_EQ(Exception::create(core, e->toAtom())->stackTrace, e->stackTrace());
    // Any other value gets the stack at the throw.
    Exception* plain = Exception::create(core, core->intToAtom(5));
    EXPECT_NE(plain->stackTrace, e->stackTrace());
}

TEST_F(ErrorObjectTest, AnErrorMadeWithoutATraceIsThrownWithoutOne) {
    // Made while the content did not ask for traces: no trace of its own.
    ErrorObject* e = madeByScript(evalError);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->stackTrace(), nullptr);
    // Thrown once traces are asked for: still none, not the stack at the throw.
    context.fixes.flags |= BugCompatibility::kMethodFrameTraces;
    EXPECT_EQ(Exception::create(core, e->toAtom())->stackTrace, nullptr);
    EXPECT_NE(Exception::create(core, core->intToAtom(5))->stackTrace, nullptr);
}

TEST_F(ErrorObjectTest, CalledAsFunctionsTheErrorClassesConstruct) {
    for (ClassClosure* cls : {error, evalError}) {
        Atom argv[2] = {nullObjectAtom, str("m")->toAtom()};
        Atom made = 0;
        CaughtError failure = fails([&] { made = cls->call(1, argv); });
        ASSERT_FALSE(failure.thrown) << failure.message;
        ErrorObject* e = asError(made);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->vtable(), cls->ivtable());
    }
}

TEST_F(ErrorObjectTest, MessagesByIdAreSpelledOutWhenTextsAreOn) {
    ErrorClass* cls = static_cast<ErrorClass*>(error);
    EXPECT_EQ(text(cls->getErrorMessage(1034)), "Error #1034");
    attachTestDebugger();
    EXPECT_EQ(text(cls->getErrorMessage(1034)), "Error #1034: Type Coercion failed: cannot convert %1 to %2.");
}

}  // namespace
}  // namespace corvex
