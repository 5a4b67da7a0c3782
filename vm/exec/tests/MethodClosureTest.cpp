// Method closures: reading a method as a value, calling the closure on its receiver
// through the interpreter, equality and caching, the weak form across collections,
// construction and the printed form.
#include "vm/core/MethodClosure.h"

#include <string>

#include "vm/builtins/String.h"
#include "vm/core/TextWriter.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/tests/ClassWorld.h"

namespace corvex {
namespace {

class MethodClosureTest : public ClassWorldTest {
protected:
    // A.f returns its receiver; outer(o) reads o.f and calls the closure with a null
    // receiver.
    bool shapeBody(uint32_t m, test::AbcWriter::Body& body, test::AbcWriter::Method& entry) override {
        if (m == kAf) {
            body.code = {0xD0, 0x48};  // getlocal0, returnvalue
            return true;
        }
        if (m == kOuter) {
            entry.params = {0};
            body.maxStack = 2;
            body.localCount = 2;
            // getlocal1, getproperty f, pushnull, call 0, returnvalue
            body.code = {0xD1, 0x66, uint8_t(nameF), 0x20, 0x41, 0x00, 0x48};
            return true;
        }
        return false;
    }

    void SetUp() override {
        ClassWorldTest::SetUp();
        CaughtError e = fails([&] {
            ClassClosure* function = defineClass(kFunction, objectClass);
            closureClass = static_cast<MethodClosureClass*>(defineClass(kMethodClosure, function));
            a = defineA();
        });
        ASSERT_FALSE(e.thrown) << e.classNumber << " " << e.message;
    }

    ScriptObject* newA() { return a->constructObject(); }
    // o.f read the way the interpreter reads it.
    MethodClosure* readF(ScriptObject* o) {
        Multiname name(instanceTraits(kA)->ns(), core->internConstantStringLatin1("f"));
        Atom v = toplevel->getproperty(o->toAtom(), &name, o->vtable());
        EXPECT_TRUE(isObjectAtom(v));
        return isObjectAtom(v) ? static_cast<ScriptObject*>(atomPtr(v))->asMethodClosure() : nullptr;
    }
    Atom callClosure(MethodClosure* mc) {
        Atom argv[1] = {nullObjectAtom};
        return mc->call(0, argv);
    }

    // A receiver reachable only from the weak closure returned.
    __attribute__((noinline)) MethodClosure* weakClosureOfFreshReceiver() {
        ScriptObject* o = newA();
        return keep(readF(o)->makeWeak());
    }

    MethodClosureClass* closureClass = nullptr;
    ClassClosure* a = nullptr;
};

TEST_F(MethodClosureTest, ReadMethodRunsOnItsReceiverThroughTheInterpreter) {
    ScriptObject* o = keep(newA());
    MethodClosure* mc = readF(o);
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(mc->boundReceiver(), o->toAtom());
    EXPECT_EQ(mc->boundEnv(), envOf(a->ivtable(), kAf));
    EXPECT_EQ(mc->getDelegate(), closureClass->prototypePtr());
    EXPECT_EQ(callClosure(mc), o->toAtom());
    // Interpreted code reads the closure and calls it with another receiver: the saved
    // one wins.
    MethodEnv* outer = envOf(scriptVT, kOuter);
    ASSERT_NE(outer, nullptr);
    Atom argv[2] = {global->toAtom(), o->toAtom()};
    Atom result = 0;
    CaughtError e = fails([&] { result = outer->coerceEnter(1, argv); });
    ASSERT_FALSE(e.thrown) << e.message;
    EXPECT_EQ(result, o->toAtom());
}

TEST_F(MethodClosureTest, SameMethodAndReceiverGiveEqualClosures) {
    ScriptObject* o1 = keep(newA());
    ScriptObject* o2 = keep(newA());
    MethodClosure* first = readF(o1);
    MethodClosure* again = readF(o1);
    MethodClosure* other = readF(o2);
    EXPECT_EQ(first, again);  // the environment's table hands out the same closure
    EXPECT_TRUE(MethodClosure::equals(first, again));
    EXPECT_FALSE(MethodClosure::equals(first, other));
    EXPECT_FALSE(MethodClosure::equals(first, nullptr));
    EXPECT_NE(MethodClosure::hash(first), MethodClosure::hash(other));
    // The weak twin equals and hashes like the strong closure while the receiver lives.
    MethodClosure* weak = first->makeWeak();
    EXPECT_NE(weak, first);
    EXPECT_EQ(weak->makeWeak(), weak);
    EXPECT_TRUE(MethodClosure::equals(first, weak));
    EXPECT_EQ(MethodClosure::hash(first), MethodClosure::hash(weak));
    EXPECT_EQ(weak->getDelegate(), nullptr);
    // A primitive receiver has nothing to hold weakly.
    MethodEnv* f = envOf(a->ivtable(), kAf);
    for (Atom primitive : {atomFromIntptr(5), core->internConstantStringLatin1("s")->toAtom()}) {
        MethodClosure* mc = closureClass->create(f, primitive);
        EXPECT_EQ(mc->makeWeak(), mc);
        EXPECT_EQ(closureClass->create(f, primitive), mc);
    }
}

TEST_F(MethodClosureTest, WeakClosureWorksUntilItsReceiverIsCollected) {
    ScriptObject* o = keep(newA());
    MethodClosure* weak = keep(readF(o)->makeWeak());
    gc->collect(false);
    gc->collect(false);
    // The strong closure may be gone; the weak one still reaches the receiver.
    EXPECT_TRUE(weak->isAlive());
    EXPECT_EQ(callClosure(weak), o->toAtom());

    MethodClosure* orphan = weakClosureOfFreshReceiver();
    EXPECT_TRUE(orphan->isAlive());
    for (int i = 0; i < 3 && orphan->isAlive(); i++) gc->collect(false);
    EXPECT_FALSE(orphan->isAlive());
    EXPECT_EQ(orphan->boundReceiver(), nullObjectAtom);
    EXPECT_EQ(orphan->boundEnv(), envOf(a->ivtable(), kAf));
    EXPECT_EQ(callClosure(orphan), nullObjectAtom);  // f returns the receiver, now null
}

TEST_F(MethodClosureTest, NewOnClosureNamesTheMethod) {
    attachTestDebugger();
    MethodClosure* mc = readF(keep(newA()));
    CaughtError e = fails([&] {
        Atom argv[1] = {nullObjectAtom};
        mc->construct(0, argv);
    });
    EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
    EXPECT_EQ(e.message, "Error #1064: Cannot call method A/f() as constructor.");
    // The class itself makes nothing.
    Atom argv[2] = {nullObjectAtom, atomFromIntptr(1)};
    EXPECT_EQ(closureClass->construct(1, argv), nullObjectAtom);
    EXPECT_EQ(closureClass->call(1, argv), nullObjectAtom);
}

TEST_F(MethodClosureTest, PrintsReceiverMethodAndAddress) {
    MethodClosure* mc = closureClass->create(envOf(a->ivtable(), kAf), atomFromIntptr(7));
    StringBuilder printed(gc.get()), expected(gc.get());
    TextWriter w(core), x(core);
    w.setSink(&printed);
    x.setSink(&expected);
    mc->print(w);
    x.write("MC{").writeAtom(atomFromIntptr(7)).write(" A/f()}@").writeHex(mc->toAtom());
    EXPECT_STREQ(printed.c_str(), expected.c_str());
    EXPECT_EQ(text(mc->toStringTag()), "[object Function-" + std::to_string(kAf) + "]");
}

}  // namespace
}  // namespace corvex
