// Error classes for tests of any area, until the builtin classes can be made from
// scripts.
//
//     TestToplevelHolder holder(core);            // a toplevel with every error class
//     CaughtError e = catchScriptError(core, [&] { holder.toplevel->throwTypeError(1034); });
//     EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
//     EXPECT_EQ(e.id, 1034);
//     EXPECT_EQ(e.message, "Error #1034");
//
// The holder registers one TestErrorClass per builtin error class number in a fresh
// builtin class table, so that the toplevel's error family throws real Exceptions. Each
// carries a TestErrorObject holding the (message, id) that the class was constructed
// with. The holder is a root of the collector: the toplevel and its classes stay alive
// while it exists. Delete it before the core.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CountedRef.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/exec/ClassManifest.h"

namespace corvex {

class TestErrorObject : public ScriptObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::RefCounted |
                                            GCAllocFlags::ExactlyTraced;
    TestErrorObject(VTable* vtable, int32_t classNumber, String* message, int32_t id)
        : ScriptObject(vtable, nullptr), classNumber(classNumber), id(id) {
        GC::writeBarrierRC(&this->message, message);
    }
    ~TestErrorObject() override {
        releaseCounted(message);
        message = nullptr;
    }
    bool gcTrace(GC* gc, size_t cursor) override {
        gc->markItem(message);
        return ScriptObject::gcTrace(gc, cursor);
    }
    Atom defaultValue() override { return message ? message->toAtom() : nullStringAtom; }
    String* toString() override { return message; }
    void print(TextWriter& writer) const override { writer.write("TestError ").writeInt(id); }

    int32_t classNumber;
    String* message = nullptr;
    int32_t id;
};

class TestErrorClass : public ClassClosure {
public:
    static constexpr uint32_t kAllocFlags = TestErrorObject::kAllocFlags;
    TestErrorClass(VTable* cvtable, int32_t classNumber) : ClassClosure(cvtable), classNumber(classNumber) {}
    // argv[1] the message string, argv[2] the id as an integer.
    Atom construct(int32_t argc, Atom* argv) override {
        String* message = argc >= 1 && atomKind(argv[1]) == kStringType ? static_cast<String*>(atomPtr(argv[1]))
                                                                         : nullptr;
        int32_t id = argc >= 2 && atomIsIntptr(argv[2]) ? int32_t(atomGetIntptr(argv[2])) : 0;
        GC* gc = GC::getGC(this);
        return (new (gc, TestErrorObject::kAllocFlags) TestErrorObject(vtable()->ivtable, classNumber, message, id))
            ->toAtom();
    }
    Atom defaultValue() override { return toAtom(); }
    String* toString() override { return nullptr; }
    void print(TextWriter& writer) const override { writer.write("TestErrorClass ").writeInt(classNumber); }

    int32_t classNumber;
};

// A class object of its own class and instance types.
inline TestErrorClass* newTestErrorClass(AvmCore* core, Toplevel* toplevel, int32_t classNumber) {
    GC* gc = core->getGC();
    VTable* ivtable = newNativeTestVTable(core, toplevel, sizeof(TestErrorObject), "TestError");
    VTable* cvtable = newNativeTestVTable(core, toplevel, sizeof(TestErrorClass), "TestError$");
    GC::writeBarrier(gc, cvtable, &cvtable->ivtable, ivtable);
    cvtable->traits->setItraits(ivtable->traits);
    return new (gc, TestErrorClass::kAllocFlags) TestErrorClass(cvtable, classNumber);
}

class TestToplevel : public Toplevel {
public:
    explicit TestToplevel(AvmCore* core) : Toplevel(core) {}
    ClassClosure* workerClassObject() override { return nullptr; }
    ClassClosure* workerDomainClassObject() override { return nullptr; }
};

class TestToplevelHolder : public GCRoot {
public:
    // The size of the builtin class table.
    static constexpr int32_t kBuiltinClassCount = 57;

    // made: a toplevel of the test's own kind, allocated with Toplevel::kAllocFlags; a
    // plain TestToplevel when null.
    explicit TestToplevelHolder(AvmCore* core, Toplevel* made = nullptr) : GCRoot(core->getGC(), GCRoot::ExactTag()) {
        GC* gc = core->getGC();
        toplevel = made ? made : new (gc, Toplevel::kAllocFlags) TestToplevel(core);
        toplevel->setBuiltinClasses(ClassManifest::create(gc, kBuiltinClassCount, nullptr));
        static const int32_t kErrorClasses[] = {
            Toplevel::kErrorClass,       Toplevel::kEvalErrorClass,     Toplevel::kRangeErrorClass,    Toplevel::kReferenceErrorClass,
            Toplevel::kTypeErrorClass,   Toplevel::kURIErrorClass,      Toplevel::kVerifyErrorClass,
            Toplevel::kArgumentErrorClass, Toplevel::kIOErrorClass,     Toplevel::kMemoryErrorClass,
            Toplevel::kIllegalOperationErrorClass, Toplevel::kEOFErrorClass};
        for (int32_t n : kErrorClasses)
            toplevel->builtinClasses()->setClass(n, newTestErrorClass(core, toplevel, n));
    }
    bool gcTrace(GC* gc, size_t) override {
        gc->markItem(toplevel);
        return false;
    }

    Toplevel* toplevel = nullptr;
};

// What a guarded call threw, if anything.
struct CaughtError {
    bool thrown = false;
    // -1 when the thrown value was not a test error.
    int32_t classNumber = -1;
    int32_t id = 0;
    std::string message;
};

// Runs f inside an exception frame. f must leave no object with a destructor between
// itself and its throw (the throw skips destructors).
template <class F>
CaughtError catchScriptError(AvmCore* core, F f) {
    CaughtError result;
    ExceptionFrame frame;
    frame.beginTry(core);
    if (fsetjmp(frame.jmpbuf) == 0) {
        f();
        frame.endTry();
        return result;
    }
    frame.beginCatch();
    result.thrown = true;
    Atom value = core->exceptionInFlight->atom;
    if (atomKind(value) == kObjectType && !isNull(value)) {
        if (auto* e = dynamic_cast<TestErrorObject*>(static_cast<ScriptObject*>(atomPtr(value)))) {
            result.classNumber = e->classNumber;
            result.id = e->id;
            if (e->message) {
                StringUTF8Buffer utf8(e->message);
                result.message.assign(utf8.c_str(), size_t(utf8.length()));
            }
        }
    }
    return result;
}

}  // namespace corvex
