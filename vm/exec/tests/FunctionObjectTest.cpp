// Function objects: functions made by newfunction capture their scope, the Function
// class, construction of functions, their length and string tag.
#include "vm/builtins/FunctionObject.h"

#include <functional>
#include <string>

#include "vm/builtins/String.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/tests/ClassWorld.h"

namespace corvex {
namespace {

// Runs small hand-assembled bytecode methods to check how function objects capture scope, choose a
// receiver, pass arguments, construct objects and report failures. shapeBody supplies the bodies
// of outer, inner and A.g, and SetUp defines the Function class on top of the base fixture, which
// has to happen before a test uses functionClass. newInner runs outer once and then builds a
// closure by hand over a second activation, so tests can examine the closure itself and not just
// its result. Calls that may throw go through fails, which turns the error into a value whose
// class, id and message can be compared.
class FunctionObjectTest : public ClassWorldTest {
protected:
    // outer() makes inner in a scope holding its activation, whose slot v is 42, and
    // returns inner's result; inner reads v from the captured activation.
    bool shapeBody(uint32_t m, test::AbcWriter::Body& body, test::AbcWriter::Method& entry) override {
        // Two stack slots are enough: dup leaves one activation for pushscope and one for setslot,
        // the pushed 42 sits on top of the latter, and later the function and its null receiver
        // take the same two places.
        if (m == kOuter) {
            entry.flags = MethodInfo::NEED_ACTIVATION;
            body.maxStack = 2;
            body.traits = test::TraitsWriter().slot(nameLocal).list();
            body.code = {0x57, 0x2A, 0x30,          // newactivation, dup, pushscope
                         0x24, 42, 0x6D, 0x01,      // pushbyte 42, setslot 1
                         0x40, uint8_t(kInner),     // newfunction inner
                         0x20, 0x41, 0x00, 0x48};   // pushnull, call 0, returnvalue
            return true;
        }
        // Local 0 is the receiver, 1 is x and 2 is y, hence three locals. Returning the last
        // argument exposes a shift or loss: called with 1 and 2, the result must be 2.
        if (m == kAg) {  // A.g(x, y) returns y
            entry.params = {0, 0};
            body.localCount = 3;
            body.code = {0xD2, 0x48};  // getlocal2, returnvalue
            return true;
        }
        // inner pushes no scope of its own, so a scope depth of 0 suffices. It reads entry 0 of
        // the captured chain, which must be the activation for the result to be 42; outer's own
        // chain may therefore put nothing ahead of it.
        if (m == kInner) {
            body.maxScopeDepth = 0;
            body.code = {0x67, 0x00, 0x6C, 0x01, 0x48};  // getouterscope 0, getslot 1, returnvalue
            return true;
        }
        return false;
    }

    void SetUp() override {
        // The base fixture goes first because the Function class is defined over objectClass. A
        // fatal failure here also keeps the test body from running with a null functionClass.
        ClassWorldTest::SetUp();
        CaughtError e = fails([&] { functionClass = defineClass(kFunction, objectClass); });
        ASSERT_FALSE(e.thrown) << e.message;
    }

    // The tag is checked before the pointer is taken out, since an atom such as an integer holds
    // no object. An object of another kind gives null through the dynamic_cast, so callers must
    // test the result.
    FunctionObject* asFunction(Atom a) {
        EXPECT_TRUE(isObjectAtom(a));
        return isObjectAtom(a) ? dynamic_cast<FunctionObject*>(static_cast<ScriptObject*>(atomPtr(a))) : nullptr;
    }
    // The closure made by running outer's code up to newfunction: the interpreter
    // verifies outer, which records inner's scope.
    FunctionObject* newInner() {
        MethodEnv* outer = envOf(scriptVT, kOuter);
        Atom argv[1] = {global->toAtom()};
        Atom result = 0;
        CaughtError e = fails([&] { result = outer->coerceEnter(0, argv); });
        // Googletest's ASSERT macros need a function returning void, so failures here are recorded
        // with EXPECT and the helper carries on.
        EXPECT_FALSE(e.thrown) << e.message;
        EXPECT_EQ(result, atomFromIntptr(42));
        // This is a new activation, separate from the one made by the run above, so its slot has
        // to be filled again. Slots count from 0 here but from 1 in bytecode: slot 0 is the one
        // that setslot 1 writes.
        ScriptObject* activation = outer->newActivation();
        activation->coerceAndSetSlot(0, atomFromIntptr(42));
        // One value, because outer has pushed exactly one scope when it reaches newfunction.
        Atom scopeValues[1] = {activation->toAtom()};
        return keep(outer->newfunction(method(kInner), scopeValues));
    }

    ClassClosure* functionClass = nullptr;
};

TEST_F(FunctionObjectTest, NestedFunctionReadsTheOuterActivation) {
    MethodEnv* outer = envOf(scriptVT, kOuter);
    ASSERT_NE(outer, nullptr);
    // Element 0 of the argument array is the receiver and is not counted, so a call without
    // arguments still passes one element with a count of 0.
    Atom argv[1] = {global->toAtom()};
    Atom result = 0;
    CaughtError e = fails([&] { result = outer->coerceEnter(0, argv); });
    ASSERT_FALSE(e.thrown) << e.message;
    EXPECT_EQ(result, atomFromIntptr(42));
}

TEST_F(FunctionObjectTest, NewFunctionGetsItsOwnPrototypeAndScope) {
    FunctionObject* fn = newInner();
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->getDelegate(), functionClass->prototypePtr());
    ScriptObject* proto = fn->prototypePtr();
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->getDelegate(), objectClass->prototypePtr());
    Atom constructor = core->constantString(AvmCore::kConstructorString)->toAtom();
    EXPECT_EQ(proto->getAtomProperty(constructor), fn->toAtom());
    // The back reference to the function must stay hidden from enumeration, or a for-in loop over
    // an object made by the function would list it.
    EXPECT_FALSE(proto->getAtomPropertyIsEnumerable(constructor));
    // Its environment belongs to it and runs inner over outer's chain plus the
    // captured activation.
    MethodEnv* env = fn->getCallMethodEnv();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->method(), method(kInner));
    // The static_cast is unchecked and relies on newfunction having created this environment; the
    // owner link must lead back to the same function object.
    EXPECT_EQ(static_cast<FunctionEnv*>(env)->owner(), fn);
    // The extra entry is the single activation that newInner passed in scopeValues.
    EXPECT_EQ(env->scope()->getSize(), envOf(scriptVT, kOuter)->scope()->getSize() + 1);
    // The tag carries the method's number, so it changes with kInner and is built from it here.
    EXPECT_EQ(text(fn->toStringTag()), "[object Function-" + std::to_string(kInner) + "]");
    EXPECT_EQ(fn->get_length(), 0);
}

TEST_F(FunctionObjectTest, ConstructingAFunction) {
    FunctionObject* fn = newInner();
    // inner returns a number: new gives the new plain object instead.
    Atom argv[1] = {undefinedAtom};
    Atom made = 0;
    CaughtError e = fails([&] { made = fn->construct(0, argv); });
    ASSERT_FALSE(e.thrown) << e.message;
    ASSERT_TRUE(isObjectAtom(made));
    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(made));
    // The new object combines two sources: its delegate is the function's own prototype, while its
    // vtable is that of a plain Object instance. Checking both tells it apart from an ordinary
    // empty object.
    EXPECT_EQ(o->getDelegate(), fn->prototypePtr());
    EXPECT_EQ(o->vtable(), objectClass->ivtable());
}

TEST_F(FunctionObjectTest, FunctionClassMakesEmptyFunctionsOnly) {
    // Its prototype is itself an empty function, over Object's prototype.
    FunctionObject* proto = dynamic_cast<FunctionObject*>(functionClass->prototypePtr());
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->getDelegate(), objectClass->prototypePtr());
    EXPECT_EQ(proto->getCallMethodEnv()->method(), method(kEmptyFunction));
    EXPECT_EQ(toplevel->functionClass(), functionClass);

    attachTestDebugger();
    // Using Function with new and calling it directly must behave alike, so both forms run the
    // same checks.
    for (bool construct : {true, false}) {
        SCOPED_TRACE(construct);
        Atom none[1] = {nullObjectAtom};
        Atom made = 0;
        CaughtError e =
            fails([&] { made = construct ? functionClass->construct(0, none) : functionClass->call(0, none); });
        ASSERT_FALSE(e.thrown) << e.message;
        FunctionObject* fn = asFunction(made);
        ASSERT_NE(fn, nullptr);
        // The result must be a separate object even though it runs the same empty method as the
        // prototype.
        EXPECT_NE(fn, proto);
        EXPECT_EQ(fn->getCallMethodEnv()->method(), method(kEmptyFunction));

        // Element 0 is again the receiver; the source text is the one counted argument. Any
        // attempt to compile it must end in an EvalError.
        Atom body[2] = {nullObjectAtom, core->internConstantStringLatin1("return 1")->toAtom()};
        e = fails([&] { construct ? functionClass->construct(1, body) : functionClass->call(1, body); });
        EXPECT_EQ(e.classNumber, Toplevel::kEvalErrorClass);
        EXPECT_EQ(e.message, "Error #1066: The form function('function body') is not supported.");
    }
}

TEST_F(FunctionObjectTest, CallsTakeTheScopesGlobalForNoReceiverAndCheckTheDeclaredOne) {
    FunctionObject* inner = newInner();
    ScopeChain* scope = inner->getCallMethodEnv()->scope();
    // inner declares no receiver type, so null and undefined are both replaced by the first entry
    // of its captured chain, while a real value such as 5 passes through unchanged.
    for (Atom none : {nullObjectAtom, undefinedAtom})
        EXPECT_EQ(inner->getCoercedReceiver(none), scope->getScope(0));
    EXPECT_EQ(inner->getCoercedReceiver(atomFromIntptr(5)), atomFromIntptr(5));

    // A function object over a method of A takes only A's instances as receivers.
    ClassClosure* a = defineA();
    // Built directly over a method from A's instance vtable, without newfunction, so the receiver
    // type is the one that method declares.
    FunctionObject* h = keep(FunctionObject::create(functionClass->ivtable(), functionClass->prototypePtr(),
                                                    envOf(a->ivtable(), kAh)));
    ScriptObject* o = keep(a->constructObject());
    EXPECT_EQ(h->getCoercedReceiver(o->toAtom()), o->toAtom());
    // Null is refused here instead of being replaced as it was for inner: the declared receiver
    // type decides.
    for (Atom wrong : {atomFromIntptr(5), nullObjectAtom}) {
        CaughtError e = fails([&] { h->getCoercedReceiver(wrong); });
        EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
        EXPECT_EQ(e.id, 1034);
    }
    // h(a, b = null): the optional parameter counts.
    EXPECT_EQ(h->get_length(), 2);
}

TEST_F(FunctionObjectTest, CallAndApplyPassReceiverAndArguments) {
    ClassClosure* a = defineA();
    ArrayClass* arrays = nullptr;
    CaughtError e = fails([&] { arrays = static_cast<ArrayClass*>(defineClass(kArray, objectClass)); });
    ASSERT_FALSE(e.thrown) << e.message;
    FunctionObject* g = keep(FunctionObject::create(functionClass->ivtable(), functionClass->prototypePtr(),
                                                    envOf(a->ivtable(), kAg)));
    FunctionObject* inner = newInner();
    ScriptObject* o = keep(a->constructObject());
    // These are arguments alone; call and apply take the receiver separately, so nothing is
    // reserved at the front.
    Atom args[2] = {atomFromIntptr(1), atomFromIntptr(2)};
    Atom array = keep(arrays->newArrayFromAtoms(args, 2))->toAtom();
    // A length property of 2 makes this object look like an array, which shows that apply goes by
    // the kind of object and not by its properties.
    ScriptObject* lengthOnly = keep(objectClass->newPlainObject());
    lengthOnly->setAtomProperty(core->internConstantStringLatin1("length")->toAtom(), atomFromIntptr(2));

    struct Case {
        const char* what;
        std::function<Atom()> run;
        Atom result;     // when nothing is thrown
        int32_t error;   // the TypeError id, or 0
    };
    // Each row holds a lambda so that its call happens inside fails in the loop below. The lambdas
    // capture by reference and must not outlive this test's locals. In rows with an error id, the
    // result of 0 is never compared.
    const Case cases[] = {
        {"call with arguments", [&] { return g->call(o->toAtom(), args, 2); }, atomFromIntptr(2), 0},
        {"apply with an array", [&] { return g->apply(o->toAtom(), array); }, atomFromIntptr(2), 0},
        {"call with a receiver of the wrong type", [&] { return g->call(atomFromIntptr(5), args, 2); }, 0, 1034},
        {"apply with a plain object that has a length", [&] { return g->apply(o->toAtom(), lengthOnly->toAtom()); },
         0, 1116},
        {"apply with a number", [&] { return g->apply(o->toAtom(), atomFromIntptr(3)); }, 0, 1116},
        {"apply with null runs without arguments", [&] { return inner->apply(nullObjectAtom, nullObjectAtom); },
         atomFromIntptr(42), 0},
        {"call with no receiver", [&] { return inner->call(undefinedAtom, nullptr, 0); }, atomFromIntptr(42), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Atom result = 0;
        CaughtError failure = fails([&] { result = c.run(); });
        if (c.error) {
            EXPECT_EQ(failure.classNumber, Toplevel::kTypeErrorClass);
            EXPECT_EQ(failure.id, c.error);
        } else {
            ASSERT_FALSE(failure.thrown) << failure.message;
            EXPECT_EQ(result, c.result);
        }
    }
}

// A call prepared once and made several times answers as the call operation does on
// every turn: the declared receiver type's check, the arguments and the result.
TEST_F(FunctionObjectTest, APreparedCallAnswersAsTheCallOperationOnEveryTurn) {
    ClassClosure* a = defineA();
    FunctionObject* g = keep(FunctionObject::create(functionClass->ivtable(), functionClass->prototypePtr(),
                                                    envOf(a->ivtable(), kAg)));
    FunctionObject* inner = newInner();
    ScriptObject* o = keep(a->constructObject());
    ScriptObject* plain = keep(objectClass->newPlainObject());
    struct Case {
        const char* what;
        ScriptObject* function;
        int32_t argc;
        Atom receiver;
        Atom result;    // when nothing is thrown
        int32_t error;  // the TypeError id, or 0
    };
    const Case cases[] = {
        {"a receiver of the declared type", g, 2, o->toAtom(), atomFromIntptr(2), 0},
        {"a receiver of another type", g, 2, atomFromIntptr(5), 0, 1034},
        {"a function without a receiver", inner, 0, undefinedAtom, atomFromIntptr(42), 0},
        {"an object that is no function", plain, 0, nullObjectAtom, 0, 1006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Construction sits outside fails, so even a wrong receiver or an object that is no
        // function must be accepted here; the error is expected from each call.
        PreparedCall call(c.function, c.argc, c.receiver);
        // Repeating the call shows that neither a success nor a thrown error changes what the next
        // turn gives.
        for (int turn = 0; turn < 3; turn++) {
            SCOPED_TRACE(turn);
            // The receiver was already given to the constructor, so element 0 is just 0 and the
            // arguments start at 1. For g, y is element 2, giving 2. The array is rebuilt each
            // turn so that nothing written to it carries over.
            Atom argv[3] = {0, atomFromIntptr(1), atomFromIntptr(2)};
            Atom result = 0;
            CaughtError failure = fails([&] { result = call.call(argv); });
            if (c.error) {
                EXPECT_EQ(failure.classNumber, Toplevel::kTypeErrorClass);
                EXPECT_EQ(failure.id, c.error);
            } else {
                ASSERT_FALSE(failure.thrown) << failure.message;
                EXPECT_EQ(result, c.result);
            }
        }
    }
}

}  // namespace
}  // namespace corvex
