// A small builtin block read into a test core, with the toplevel's Object and Class
// class objects booted, for the tests of vtables, class objects and method environments.
//
//   Object, Class (sealed), String (final) as the builtin classes;
//   A (dynamic): slot x, methods f, g, h(a, b = null), act (needs an activation);
//   B extends A (sealed): overrides f;
//   Vector and Vector$object (final), the templates of parameterized vectors;
//   Function (static createEmptyFunction making the function emptyFunction) and
//   MethodClosure extends Function, with their native class objects;
//   Error (dynamic): slots message and name, toString giving "E!", static make(c)
//   constructing c; EvalError extends Error;
//   Array (dynamic) with its native class object;
//   outer, a method of the script, and inner, a method of no traits, for a test's
//   function bodies.
//
// defineClass runs the script environment's newclass with the declaring scopes the
// verifier would have recorded. Every method's invoker records its calls, except those
// with a body of code (createEmptyFunction, emptyFunction, Error's toString and make,
// and what a test gives through shapeBody), which are verified on their first call and
// run in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/builtins/String.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ErrorObject.h"
#include "vm/builtins/FunctionClass.h"
#include "vm/builtins/FunctionObject.h"
#include "vm/core/MethodClosure.h"
#include "vm/core/tests/TestDebugger.h"
#include "vm/core/MethodClosureClass.h"
#include "vm/core/ClassClass.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Domain.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/StringClass.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"
#include "vm/exec/tests/TraitsBindingsFixture.h"
#include "vm/exec/tests/ToplevelVMTest.h"

namespace corvex {
namespace {

// One call that a method's invoker saw.
struct RecordedCall {
    MethodEnv* env;
    int32_t argc;
    Atom receiver;
};

class ClassWorldTest : public ToplevelVMTest {
protected:
    enum Method : uint32_t {
        kObjectInit, kObjectCinit, kClassInit, kClassCinit, kStringInit, kStringCinit,
        kAInit, kACinit, kAf, kAg, kBInit, kBCinit, kBf, kScriptInit, kAh, kAact,
        kVectorInit, kVectorCinit, kVectorObjectInit, kVectorObjectCinit,
        kFunctionInit, kFunctionCinit, kCreateEmptyFunction, kEmptyFunction, kMethodClosureInit, kMethodClosureCinit,
        kErrorInit, kErrorCinit, kErrorToString, kErrorMake, kEvalErrorInit, kEvalErrorCinit, kOuter, kInner,
        kArrayInit, kArrayCinit, kMethodCount
    };
    enum Class : uint32_t {
        kObject, kClass, kString, kA, kB, kVector, kVectorObject, kFunction, kMethodClosure, kError, kEvalError,
        kArray, kClassCount
    };
    // Constant pool entries a body may use.
    uint32_t stringE = 0;  // the string "E!"
    uint32_t nameF = 0;      // the multiname of A's method f
    uint32_t nameLocal = 0;  // the multiname "local"

    static std::vector<RecordedCall>& calls() {
        static std::vector<RecordedCall> list;
        return list;
    }
    static Atom recordingInvoker(MethodEnv* env, int32_t argc, Atom* argv) {
        calls().push_back({env, argc, argv[0]});
        return undefinedAtom;
    }
    // Array's class object, registered as the toplevel's.
    static ClassClosure* createArrayClass(VTable* cvtable) {
        ArrayClass* c = ::new (ClassClosure::allocClassObject(cvtable, sizeof(ArrayClass))) ArrayClass(cvtable);
        c->toplevel()->builtinClasses()->setClass(Toplevel::kArrayClass, c);
        return c;
    }
    // A test gives method m code by filling body (and m's entry, for its signature);
    // true when it did.
    virtual bool shapeBody(uint32_t m, test::AbcWriter::Body& body, test::AbcWriter::Method& entry) {
        (void)m;
        (void)body;
        (void)entry;
        return false;
    }

    void SetUp() override {
        ToplevelVMTest::SetUp();
        calls().clear();
        roots = new KeptObjects(gc.get());
        core->setConsoleStream(&console);
        toplevel = holder->toplevel;
        readBlock();
        boot();
    }
    void TearDown() override {
        if (core) {
            core->setConsoleStream(nullptr);
            core->debugger = nullptr;
        }
        delete roots;
        roots = nullptr;
        ToplevelVMTest::TearDown();
    }

    void readBlock() {
        using test::AbcWriter;
        using test::TraitsWriter;
        AbcWriter w;
        uint32_t pub = w.addNamespace(0x16, w.addString(""));
        auto qn = [&](const char* n) { return w.qname(pub, w.addString(n)); };
        uint32_t object = qn("Object"), klass = qn("Class"), string = qn("String"), a = qn("A"), b = qn("B");
        uint32_t f = qn("f"), g = qn("g"), h = qn("h"), act = qn("act"), x = qn("x");
        stringE = w.addString("E!");
        nameF = f;
        nameLocal = qn("local");
        std::vector<AbcWriter::Body> bodies(kMethodCount);
        std::vector<bool> interpreted(kMethodCount);
        for (uint32_t i = 0; i < kMethodCount; i++) {
            AbcWriter::Method m;
            AbcWriter::Body& body = bodies[i];
            body.method = i;
            if (i == kAh) {
                m.params = {0, 0};
                m.flags = 0x08;  // optional parameters
                m.options = {{0, 0x0C}};
            }
            if (i == kAact) m.flags = MethodInfo::NEED_ACTIVATION;
            interpreted[i] = true;
            if (i == kCreateEmptyFunction) {
                body.code = {0x40, uint8_t(kEmptyFunction), 0x48};  // newfunction, returnvalue
            } else if (i == kErrorToString) {
                body.code = {0x2C, uint8_t(stringE), 0x48};  // pushstring, returnvalue
            } else if (i == kErrorMake) {
                m.params = {0};
                body.localCount = 2;
                body.code = {0xD1, 0x42, 0x00, 0x48};  // getlocal1, construct 0, returnvalue
            } else {
                interpreted[i] = i == kEmptyFunction || shapeBody(i, body, m);
            }
            w.addMethod(m);
        }
        auto addClass = [&](uint32_t name, uint32_t super, uint8_t flags, uint32_t iinit, uint32_t cinit,
                            AbcWriter::TraitsList traits) {
            AbcWriter::Class c;
            c.name = name;
            c.super = super;
            c.flags = flags;
            c.iinit = iinit;
            c.cinit = cinit;
            c.instanceTraits = traits;
            w.addClass(c);
        };
        addClass(object, 0, 0, kObjectInit, kObjectCinit, {});
        addClass(klass, object, 0x01, kClassInit, kClassCinit, {});
        addClass(string, object, 0x03, kStringInit, kStringCinit, {});
        addClass(a, object, 0, kAInit, kACinit,
                 TraitsWriter().slot(x).method(f, kAf).method(g, kAg).method(h, kAh).method(act, kAact).list());
        addClass(b, a, 0x01, kBInit, kBCinit, TraitsWriter().method(f, kBf, 1, 0x20).list());
        // The vector templates live in their own package, as in the builtin block.
        const uint32_t vectorPackage = w.addNamespace(0x16, w.addString("__AS3__.vec"));
        uint32_t vector = w.qname(vectorPackage, w.addString("Vector")),
                 vectorObject = w.qname(vectorPackage, w.addString("Vector$object"));
        addClass(vector, object, 0x03, kVectorInit, kVectorCinit, {});
        addClass(vectorObject, object, 0x03, kVectorObjectInit, kVectorObjectCinit, {});
        uint32_t function = qn("Function"), methodClosure = qn("MethodClosure"), error = qn("Error"),
                 evalError = qn("EvalError");
        {
            AbcWriter::Class c;
            c.name = function;
            c.super = object;
            c.iinit = kFunctionInit;
            c.cinit = kFunctionCinit;
            c.classTraits = TraitsWriter().method(qn("createEmptyFunction"), kCreateEmptyFunction).list();
            w.addClass(c);
        }
        addClass(methodClosure, function, 0x03, kMethodClosureInit, kMethodClosureCinit, {});
        {
            AbcWriter::Class c;
            c.name = error;
            c.super = object;
            c.iinit = kErrorInit;
            c.cinit = kErrorCinit;
            c.instanceTraits =
                TraitsWriter().slot(qn("message")).slot(qn("name")).method(qn("toString"), kErrorToString).list();
            c.classTraits = TraitsWriter().method(qn("make"), kErrorMake).list();
            w.addClass(c);
        }
        addClass(evalError, error, 0, kEvalErrorInit, kEvalErrorCinit, {});
        uint32_t array = qn("Array");
        addClass(array, object, 0, kArrayInit, kArrayCinit, {});
        AbcWriter::Script script;
        script.init = kScriptInit;
        script.traits =
            TraitsWriter()
                                .klass(object, 0)
                                .klass(klass, 1)
                                .klass(string, 2)
                                .klass(a, 3)
                                .klass(b, 4)
                                .klass(vector, 5)
                                .klass(vectorObject, 6)
                                .klass(function, 7)
                                .klass(methodClosure, 8)
                                .klass(error, 9)
                                .klass(evalError, 10)
                                .klass(array, 11)
                                .method(qn("outer"), kOuter)
                                .list();
        w.addScript(script);
        for (uint32_t i = 0; i < kMethodCount; i++) {
            if (i == kAact) bodies[i].traits = TraitsWriter().slot(nameLocal).list();
            w.addBody(bodies[i]);
        }
        bytes = w.finish();
        constexpr uint16_t kFunctionSize = sizeof(FunctionObject), kClosureSize = sizeof(MethodClosure),
                           kErrorSize = sizeof(ErrorObject), kArraySize = sizeof(ArrayObject);
        static const NativeClassInfo classes[] = {
            {&ClassClass::create, int32_t(kClass), 0, 0, 0, 0, 0, 0, 0},
            {&StringClass::create, int32_t(kString), 0, 0, 0, 0, 0, 0, 0},
            {&FunctionClass::create, int32_t(kFunction), 0, 0, kFunctionSize, kFunctionSize, 0, 0, 0},
            {&MethodClosureClass::create, int32_t(kMethodClosure), 0, 0, kClosureSize, kClosureSize, 0, 0, 0},
            {&ErrorClass::create, int32_t(kError), 0, 0, kErrorSize, kErrorSize, 0, 0, 0},
            {&StandardErrorClassBase::create, int32_t(kEvalError), 0, 0, kErrorSize, kErrorSize, 0, 0, 0},
            {&createArrayClass, int32_t(kArray), 0, 0, kArraySize, kArraySize, 0, 0, 0},
            {nullptr, -1, 0, 0, 0, 0, 0, 0, 0}};
        NativeInitializer natives(core, nullptr, bytes.data(), bytes.size(), kMethodCount, kClassCount);
        natives.fillClasses(classes);
        domain = Domain::create(core, nullptr);
        roots->objects.push_back(domain);
        pool = AbcParser::decodeAbc(core, CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size()), toplevel, domain,
                                    &natives, 0);
        roots->objects.push_back(pool);
        // Resolved first: resolution gives the methods their first-call entries, which
        // verify and interpret methods with code; the others record their calls.
        for (uint32_t i = 0; i < kMethodCount; i++) {
            MethodInfo* m = pool->methods.get(i);
            m->resolveSignature(toplevel);
            if (!interpreted[i]) m->invoker = reinterpret_cast<void*>(&recordingInvoker);
        }
    }

    // The environment of method m in vt; null when vt does not bind it.
    MethodEnv* envOf(VTable* vt, uint32_t m) {
        for (uint32_t i = 0; i < vt->methodCount; i++)
            if (vt->methods()[i] && vt->methods()[i]->method() == method(m)) return vt->methods()[i];
        return nullptr;
    }
    static std::string text(String* s) {
        if (!s) return "<null>";
        StringUTF8Buffer b(s);
        return std::string(b.c_str(), size_t(b.length()));
    }

    Traits* classTraits(uint32_t c) { return pool->classes.get(c); }
    Traits* instanceTraits(uint32_t c) { return pool->classes.get(c)->itraits(); }
    MethodInfo* method(uint32_t m) { return pool->methods.get(m); }
    ScopeTypeChain* emptyChain(Traits* t) {
        Traits* none[] = {nullptr};
        return ScopeTypeChain::createFromTraitsArray(gc.get(), t, none);
    }
    ScopeChain* chainFor(VTable* vt, ScopeTypeChain* stc, ScopeChain* outer = nullptr) {
        return ScopeChain::create(gc.get(), vt, abcEnv, stc, outer, core->getPublicNamespace());
    }
    // A counted object held by the test: a count keeps the zero-count reaper away.
    template <class T>
    T* keep(T* o) {
        o->incrementRef();
        roots->objects.push_back(o);
        return o;
    }
    ScriptObject* plainObjectOf(VTable* vt, ScriptObject* delegate) {
        return keep(ClassClosure::newObjectOf(vt, delegate));
    }

    // What the bootstrap of a toplevel does for Object and Class, then the script.
    void boot() {
        abcEnv = AbcEnv::create(gc.get(), pool, codeContext);
        roots->objects.push_back(abcEnv);
        objectIVT = VTable::create(core, instanceTraits(kObject), nullptr, toplevel);
        classIVT = VTable::create(core, instanceTraits(kClass), objectIVT, toplevel);
        VTable* objectCVT = VTable::create(core, classTraits(kObject), classIVT, toplevel);
        VTable* classCVT = VTable::create(core, classTraits(kClass), classIVT, toplevel);
        objectCVT->ivtable = objectIVT;
        classCVT->ivtable = classIVT;
        for (VTable* vt : {objectIVT, classIVT, objectCVT, classCVT}) {
            roots->objects.push_back(vt);
            vt->resolveSignatures(chainFor(vt, emptyChain(vt->traits)));
        }
        objectClass = ClassClosure::createClassClosure(objectCVT);
        toplevel->setObjectClass(objectClass);
        ClassClosure* cc = ClassClass::create(classCVT);
        ASSERT_EQ(toplevel->classClass(), cc);

        Traits* scriptTraits = pool->scripts.get(0);
        scriptVT = VTable::create(core, scriptTraits, objectIVT, toplevel);
        roots->objects.push_back(scriptVT);
        scriptChainType = emptyChain(scriptTraits);
        scriptScope = chainFor(scriptVT, scriptChainType);
        scriptVT->resolveSignatures(scriptScope);
        scriptEnv = scriptVT->init;
        global = plainObjectOf(scriptVT, objectClass->prototypePtr());
    }

    // The class of class index c through newclass, with base as its base class object.
    ClassClosure* defineClass(uint32_t c, ClassClosure* base) {
        Traits* ct = classTraits(c);
        Traits* it = ct->itraits();
        if (!ct->declaringScope()) {
            Traits* baseClassTraits = base ? base->vtable()->traits : nullptr;
            uintptr_t entries[] = {reinterpret_cast<uintptr_t>(pool->scripts.get(0)),
                                   reinterpret_cast<uintptr_t>(baseClassTraits)};
            ScopeTypeChain* cs = ScopeTypeChain::create(gc.get(), ct, scriptChainType, entries, 2, nullptr, ct);
            ScopeTypeChain* is = ScopeTypeChain::create(gc.get(), it, cs, nullptr, 0, ct, it);
            ct->setDeclaringScope(cs);
            it->setDeclaringScope(is);
        }
        Atom values[] = {global->toAtom(), base ? base->toAtom() : nullObjectAtom};
        return keep(scriptEnv->newclass(ct, base, scriptScope, values));
    }
    ClassClosure* defineA() { return defineClass(kA, objectClass); }

    // Error texts are spelled out while a debugger is attached; the block environments
    // made meanwhile get invocation counters. The core never calls into this one.
    void attachTestDebugger() { core->debugger = TestDebugger::create(core); }

    // The thrown error of f, run inside an exception frame.
    template <class F>
    CaughtError fails(F f) {
        return catchScriptError(core, f);
    }

    std::vector<uint8_t> bytes;
    KeptObjects* roots = nullptr;
    Capture console;
    Toplevel* toplevel = nullptr;
    Domain* domain = nullptr;
    PoolObject* pool = nullptr;
    // The code context of the block's environment; a test may set it before SetUp.
    CodeContext* codeContext = nullptr;
    AbcEnv* abcEnv = nullptr;
    VTable* objectIVT = nullptr;
    VTable* classIVT = nullptr;
    ClassClosure* objectClass = nullptr;
    VTable* scriptVT = nullptr;
    ScopeTypeChain* scriptChainType = nullptr;
    ScopeChain* scriptScope = nullptr;
    MethodEnv* scriptEnv = nullptr;
    ScriptObject* global = nullptr;
};

}  // namespace
}  // namespace corvex
