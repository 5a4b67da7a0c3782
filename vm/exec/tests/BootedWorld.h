// A booted builtin world for tests: the builtin block read into a core, the builtin
// toplevel booted from it, and blocks of the test's own loaded into it and run.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tools/abcasm/Assembler.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/BuiltinAbc.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CodeContext.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/ClassManifest.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/JitCompiler.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

class BootCore : public TestCore {
public:
    explicit BootCore(GC* gc) : TestCore(gc) {}
    Toplevel* createToplevel(AbcEnv*) override { return new (getGC(), Toplevel::kAllocFlags) TestToplevel(this); }
    // Once armed with throwOnStackOverflow, the next failed stack check raises Error 1023
    // as an embedder's core does, instead of only being counted. Making the error runs
    // script code, so the limit is lifted first and the arming is spent.
    void stackOverflow(Toplevel* t) override {
        TestCore::stackOverflow(t);
        if (!throwOnStackOverflow) return;
        throwOnStackOverflow = false;
        setStackLimit(0);
        t->throwError(1023);
    }
    bool throwOnStackOverflow = false;
};

class BootContext : public CodeContext {
public:
    BootContext(DomainEnv* env, BugCompatibility* b) : m_env(env), m_bugs(b) {}
    BugCompatibility* bugCompatibility() const override { return m_bugs; }
    DomainEnv* domainEnv() const override { return m_env; }

private:
    DomainEnv* m_env;
    BugCompatibility* m_bugs;
};

class BootFactory : public CodeContextFactory {
public:
    CodeContext* create(DomainEnv* env, BugCompatibility* b) override {
        made.push_back(std::make_unique<BootContext>(env, b));
        return made.back().get();
    }
    std::vector<std::unique_ptr<BootContext>> made;
};

// The builtin classes by number, as the block declares them.
inline const char* const kBootedClassNames[] = {
    "Object", "Class", "Function", "Namespace", "Boolean", "Number", "int", "uint", "String", "Array", "Vector",
    "Vector$object", "Vector$int", "Vector$uint", "Vector$double", "MethodClosure", "Math", "Error",
    "DefinitionError", "EvalError", "RangeError", "ReferenceError", "SecurityError", "SyntaxError", "TypeError",
    "URIError", "VerifyError", "UninitializedError", "ArgumentError", "IOError", "MemoryError",
    "IllegalOperationError", "EOFError", "Date", "RegExp", "JSON", "Walker", "XML", "XMLList", "QName", "IDataInput",
    "IDataOutput", "Proxy", "Dictionary", "IExternalizable", "IDynamicPropertyOutput", "IDynamicPropertyWriter",
    "ObjectEncoding", "Mutex", "Condition", "ObjectInput", "CompressionAlgorithm", "Endian", "ConcurrentMemory",
    "ByteArray", "ObjectOutput", "DynamicPropertyOutput"};
static_assert(sizeof(kBootedClassNames) / sizeof(kBootedClassNames[0]) == 57);

// Script initializer code that makes the block's class of that name, a subclass of Object,
// and stores it in the global's property of that name.
inline std::string installClassCode(const std::string& name) {
    return "getscopeobject 0\ngetlex Object\npushscope\ngetlex Object\nnewclass " + name + "\npopscope\ninitproperty " +
           name + "\n";
}

// The start of a class declaration ("Name extends Base", with any interfaces) whose
// initializer only calls its base's, and whose class initializer does nothing; its other
// members and the closing brace follow.
inline std::string plainClassHead(const std::string& declaration) {
    return "class " + declaration +
           " {\n    iinit () {\n        getlocal0\n        constructsuper 0\n        returnvoid\n    }\n"
           "    cinit {\n        returnvoid\n    }\n";
}

// The method compiler every booted world attaches: set by the compiled run of the
// program tests; null leaves everything to the interpreter.
inline JitCompiler*& bootedWorldCompiler() {
    static JitCompiler* compiler = nullptr;
    return compiler;
}

// What the compiled run sets on each booted world's policy before it boots (null keeps
// the default), so the same programs also run with loops moved into compiled code early.
using BootedWorldPolicy = void (*)(AvmCore::Config&);
inline BootedWorldPolicy& bootedWorldPolicy() {
    static BootedWorldPolicy policy = nullptr;
    return policy;
}

class BootedWorldTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        delete core;
        core = new BootCore(gc.get());
        core->execMgr()->setCompiler(bootedWorldCompiler());
        if (bootedWorldPolicy()) bootedWorldPolicy()(core->config);
        roots = new KeptObjects(gc.get());
    }
    void TearDown() override {
        delete roots;
        roots = nullptr;
        VMTest::TearDown();
    }

    void boot(bool deferred = false, bool noRun = false) {
        core->config.deferredRun = deferred;
        core->config.noRun = noRun;
        core->initBuiltinPool(0);
        Atom thrown = thrownBy([&] { toplevel = core->initToplevel(&factory); });
        ASSERT_EQ(thrown, 0u) << describeError(thrown);
        roots->objects.push_back(toplevel);
    }

    ScriptObject* builtinGlobal() { return toplevel->builtinClasses()->scriptEnv()->global(); }

    // Runs f in an exception frame: the thrown value, or 0.
    template <class F>
    Atom thrownBy(F f) {
        ExceptionFrame frame;
        frame.beginTry(core);
        if (fsetjmp(frame.jmpbuf) == 0) {
            f();
            frame.endTry();
            return 0;
        }
        frame.beginCatch();
        return core->exceptionInFlight->atom;
    }

    // The public namespace of the newest API, which sees the builtin block's names and
    // those of the test's blocks alike.
    Namespace* newestPublic() { return core->getPublicNamespace(AvmCore::kApiVersions - 1); }

    // A property that the builtin block or a block of the test declares (or a dynamic
    // one), by its public name.
    Atom property(Atom obj, const char* name) {
        Multiname mn(newestPublic(), core->internStringLatin1(name));
        return toplevel->getproperty(obj, &mn, static_cast<ScriptObject*>(atomPtr(obj))->vtable());
    }
    // Stores a property that the builtin block declares (or a dynamic one) by its public
    // name.
    void setProperty(Atom obj, const char* name, Atom value) {
        Multiname mn(newestPublic(), core->internStringLatin1(name));
        toplevel->setproperty(obj, &mn, value, static_cast<ScriptObject*>(atomPtr(obj))->vtable());
    }
    // Calls a public method of an object with up to seven arguments; its result. Holds
    // nothing with a destructor, so it may throw.
    Atom callMethod(Atom obj, const char* name, std::initializer_list<Atom> args = {}) {
        Multiname mn(newestPublic(), core->internStringLatin1(name));
        Atom argv[8] = {obj};
        int32_t argc = 0;
        for (Atom a : args) argv[++argc] = a;
        VTable* vtable = static_cast<ScriptObject*>(atomPtr(obj))->vtable();
        return callPropertyByBinding(toplevel, obj, &mn, argc, argv, vtable, getBinding(toplevel, vtable->traits, &mn));
    }
    std::string textOf(Atom a) {
        if (atomKind(a) == kStringType && !isNull(a)) return text(static_cast<String*>(atomPtr(a)));
        return "(not a string)";
    }
    // "name: message (errorID)" of a thrown error, read through its class's members.
    std::string describeError(Atom e) {
        if (e == 0) return "nothing thrown";
        if (atomKind(e) != kObjectType || isNull(e)) return "not an object";
        std::string out;
        Atom inner = thrownBy([&] {
            Atom id = property(e, "errorID");
            out = textOf(property(e, "name")) + ": " + textOf(property(e, "message")) + " (" +
                  std::to_string(atomIsIntptr(id) ? atomGetIntptr(id) : -1) + ")";
        });
        return inner ? "error while reading the error" : out;
    }
    ScriptObject* objectOf(Atom a) { return static_cast<ScriptObject*>(atomPtr(a)); }

    // A block of the test's own, read as content of the given API version, loaded into a
    // child domain of `parent` (the builtin domain's environment by default). With
    // `natives` it is read as a class library's block is.
    Atom load(const std::string& source, ScriptEnv** out, int32_t api = 76, DomainEnv* parent = nullptr,
              NativeInitializer* natives = nullptr) {
        abcasm::Assembly assembly = abcasm::assemble("program.abs", source);
        if (natives) abcasm::markVersionedNamespaces(assembly);
        std::vector<uint8_t> bytes = assembly.block.bytes();
        // Over the builtin domain's environment, where the builtin definitions live.
        if (!parent) parent = factory.made.at(0)->domainEnv();
        Domain* domain = Domain::create(core, parent->domain());
        DomainEnv* domainEnv = DomainEnv::create(core, domain, parent);
        domainEnv->setToplevel(toplevel);
        roots->objects.push_back(domainEnv);
        CodeContext* context = factory.create(domainEnv, core->builtinBugCompatibility());
        return thrownBy([&] {
            *out = core->handleActionBlock(CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size()), toplevel, domain,
                                           context, api, natives);
        });
    }

    // Loads a program and runs its script, which leaves what it computed in its global
    // variable "result". Returns what was thrown (0 when nothing was).
    Atom runProgram(const std::string& source, Atom* result) {
        ScriptEnv* env = nullptr;
        Atom thrown = load(source, &env, 76, nullptr, programNatives);
        if (thrown == 0) thrown = thrownBy([&] { core->runScript(env); });
        if (thrown == 0) thrown = thrownBy([&] { *result = property(env->global()->toAtom(), "result"); });
        return thrown;
    }

    // Runs body, which leaves one value on the stack, as a script's initializer beside
    // declarations (methods to call, namespaces; AS3 is declared); the value is stored in
    // result. Returns what was thrown (0 when nothing was).
    Atom runBody(const std::string& declarations, const std::string& body, Atom* result) {
        return runProgram("namespace AS3 = Namespace(\"kestrel:as3\")\n" + declarations +
                              "\nscript {\n init {\n getlocal0\n pushscope\n findproperty result\n" + body +
                              "\n setproperty result\n returnvoid\n }\n var result : * slot 1\n}\n",
                          result);
    }

    // What a script computed, as text, or the id of the error it threw (0 when none).
    struct Outcome {
        std::string text;
        int32_t errorId = 0;
    };
    // A value's text; an array's elements joined by commas as its join does, without
    // calling back into script.
    std::string render(Atom value) {
        ArrayObject* a = isObjectAtom(value) ? objectOf(value)->asArrayObject() : nullptr;
        if (!a) return text(core->string(value));
        std::string out;
        for (uint32_t i = 0; i < a->getLength(); i++) {
            if (i) out += ",";
            const Atom e = a->getUintProperty(i);
            if (!isNullOrUndefined(e)) out += render(e);
        }
        return out;
    }
    // runBody's value as text, or the error thrown.
    Outcome evaluate(const std::string& declarations, const std::string& body) {
        Atom result = 0;
        Atom thrown = runBody(declarations, body, &result);
        Outcome out;
        if (thrown == 0) thrown = thrownBy([&] { out.text = render(result); });
        if (thrown != 0) {
            out.text = describeError(thrown);
            Atom id = 0;
            if (atomKind(thrown) == kObjectType && !isNull(thrown) && !thrownBy([&] { id = property(thrown, "errorID"); }))
                out.errorId = atomIsIntptr(id) ? int32_t(atomGetIntptr(id)) : -1;
            else
                out.errorId = -1;
        }
        return out;
    }

    // A table of scripts: each body's text, or the id of the error it must throw.
    struct ScriptCase {
        const char* name;
        std::string body;
        const char* text;
        int32_t errorId;
    };
    void expectCases(const std::string& declarations, const ScriptCase* cases, size_t count) {
        for (size_t i = 0; i < count; i++) {
            const ScriptCase& c = cases[i];
            Outcome o = evaluate(declarations, c.body);
            EXPECT_EQ(o.errorId, c.errorId) << c.name << ": " << o.text;
            if (c.errorId == 0) {
                EXPECT_EQ(o.text, c.text) << c.name;
            }
        }
    }

    BootFactory factory;
    // The native tables the programs of runProgram are read with (null: none).
    NativeInitializer* programNatives = nullptr;
    KeptObjects* roots = nullptr;
    Toplevel* toplevel = nullptr;
};

}  // namespace corvex
