// The global object's slots read and written by number. The verifier takes these only
// where the global's type and all its bases come from the method's own block, so the
// block here brings its own Object (and the other classes the rules name): a class
// library's situation. Compiled, the initializer gives what the interpreter gives, and so
// does a class method, whose global object is the first entry of its scope chain.
#include <gtest/gtest.h>

#include <string>

#include "tools/abcasm/Assembler.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CodeContext.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/tests/PreludeBlock.h"
#include "vm/exec/tests/ToplevelVMTest.h"
#include "vm/jit/codegen/MethodJit.h"

namespace corvex {
namespace {

using namespace basicprelude;

const char* const kClasses = R"(
class Object { iinit { returnvoid } cinit { returnvoid } }
class int extends Object { iinit { returnvoid } cinit { returnvoid } }
class uint extends Object { iinit { returnvoid } cinit { returnvoid } }
class Number extends Object { iinit { returnvoid } cinit { returnvoid } }
class Boolean extends Object { iinit { returnvoid } cinit { returnvoid } }
class String extends Object { iinit { returnvoid } cinit { returnvoid } }
)";

class GlobalSlotTest : public ToplevelVMTest {
protected:
    void SetUp() override {
        ToplevelVMTest::SetUp();
        roots = new KeptObjects(gc.get());
    }
    void TearDown() override {
        if (core) core->execMgr()->setCompiler(nullptr);
        delete roots;
        roots = nullptr;
        ToplevelVMTest::TearDown();
    }

    // A fresh block of classes (after the prelude's) and a script whose initializer is init
    // (a body; the script's traits follow), decoded with its script's environment and
    // global object. With osr the methods start in the interpreter and move into compiled
    // code at their first loop.
    struct Block {
        PoolObject* pool = nullptr;
        AbcEnv* abcEnv = nullptr;
        MethodEnv* scriptEnv = nullptr;
        ScriptObject* global = nullptr;
        std::string error;
    };
    Block load(const std::string& classes, const std::string& init, bool osr) {
        Block b;
        const std::string source = std::string(kClasses) + classes + "script {\n    init {\n" + init + "    }\n" +
                                   kTraits + "}\n";
        std::vector<uint8_t> bytes = abcasm::assemble("globals.abs", source).block.bytes();
        Toplevel* toplevel = holder->toplevel;
        if (osr) ExecMgr::applyEarlyOsr(core->config);
        CaughtError e;
        b.pool = decodePreludeBlock(core, toplevel, bytes, kBuiltinCodes, kClassCount, &e);
        if (e.thrown) {
            b.error = "not decoded " + e.message;
            return b;
        }
        // The policy moves only a loaded block's methods at a loop, never the class
        // library's, which this block stands for.
        if (osr) b.pool->isBuiltin = false;
        Traits* scriptTraits = b.pool->scripts.get(0);
        b.abcEnv = AbcEnv::create(gc.get(), b.pool, osr ? &osrContext : nullptr);
        VTable* vt = VTable::create(core, scriptTraits, nullptr, toplevel);
        Traits* none[] = {nullptr};
        ScopeChain* scope = ScopeChain::create(gc.get(), vt, b.abcEnv,
                                               ScopeTypeChain::createFromTraitsArray(gc.get(), scriptTraits, none),
                                               nullptr, core->getPublicNamespace());
        b.scriptEnv = MethodEnv::create(gc.get(), scriptTraits->init(), scope);
        vt->resolveSignatures(scope);
        b.global = ClassClosure::newObjectOf(vt, nullptr);
        for (void* o : {static_cast<void*>(b.pool), static_cast<void*>(b.abcEnv), static_cast<void*>(vt),
                        static_cast<void*>(scope), static_cast<void*>(b.scriptEnv), static_cast<void*>(b.global)})
            roots->objects.push_back(o);
        return b;
    }
    // Runs the block's script initializer through compiler (or the interpreter without one):
    // its value as text, or "error N".
    std::string runInit(JitCompiler* compiler, const Block& b) {
        if (!b.error.empty()) return b.error;
        MethodInfo* method = b.scriptEnv->method();
        core->execMgr()->setCompiler(compiler);
        CaughtError e = catchScriptError(core, [&] {
            method->resolveSignature(holder->toplevel);
            core->execMgr()->verifyJit(method, method->getMethodSignature(), holder->toplevel, b.abcEnv);
        });
        if (e.thrown) return "error " + std::to_string(e.id);
        return enter(b.scriptEnv, b.global->toAtom());
    }
    std::string run(JitCompiler* compiler, const std::string& init) { return runInit(compiler, load("", init, false)); }
    // env entered with the receiver, through whatever entries it has: the value's text, or
    // "error N".
    std::string enter(MethodEnv* env, Atom receiver) {
        Atom result = 0;
        Atom argv[] = {receiver};
        CaughtError e = catchScriptError(core, [&] { result = env->coerceEnter(0, argv); });
        if (e.thrown) return "error " + std::to_string(e.id);
        return std::string(StringUTF8Buffer(core->string(result)).c_str());
    }

    // The environment of the only method of class index of b (after the prelude's), a
    // static one, in the class's scope chain: the script's global object, then another
    // object (an object of the global's type, whose slots the method must not see).
    MethodEnv* classMethod(const Block& b, uint32_t index) {
        Traits* ctraits = b.pool->classes.get(index);
        // The two scopes, then the chain's own type.
        Traits* chain[] = {b.pool->scripts.get(0), b.pool->classes.get(kObject), ctraits, nullptr};
        VTable* vt = VTable::create(core, ctraits, nullptr, holder->toplevel);
        ScopeChain* scope = ScopeChain::create(gc.get(), vt, b.abcEnv,
                                               ScopeTypeChain::createFromTraitsArray(gc.get(), ctraits, chain),
                                               nullptr, core->getPublicNamespace());
        ScriptObject* above = ClassClosure::newObjectOf(b.global->vtable(), nullptr);
        scope->setScope(gc.get(), 0, b.global->toAtom());
        scope->setScope(gc.get(), 1, above->toAtom());
        vt->resolveSignatures(scope);
        for (void* o : {static_cast<void*>(vt), static_cast<void*>(scope), static_cast<void*>(above)})
            roots->objects.push_back(o);
        for (uint32_t i = 0; i < vt->methodCount; i++)
            if (vt->methods()[i]) return vt->methods()[i];
        return nullptr;
    }

    // Lets methods of its blocks move into compiled code at a loop.
    class OsrContext : public CodeContext {
    public:
        OsrContext() { bugs.flags = ExecMgr::kOsrCompatibility; }
        BugCompatibility* bugCompatibility() const override { return &bugs; }

    private:
        mutable BugCompatibility bugs;
    };
    OsrContext osrContext;
    static constexpr const char* kTraits = "    var count : int\n    var any\n    var text : String\n";
    KeptObjects* roots = nullptr;
    MethodJit jit;
};

TEST_F(GlobalSlotTest, CompiledGlobalSlotsGiveTheInterpretersValues) {
    struct Case {
        const char* what;
        std::string body;
        const char* expected;
    };
    const std::string head = "        getlocal0\n        pushscope\n";
    const Case cases[] = {
        {"an int slot written and read", head + R"(
        pushbyte 7
        setglobalslot 1
        getglobalslot 1
        pushbyte 1
        add_i
        setglobalslot 2
        getglobalslot 2
        getglobalslot 1
        add
        returnvalue
)",
         "15"},
        {"a value converted to the slot's type", head + R"(
        pushdouble 2.75
        setglobalslot 1
        pushbyte 9
        setglobalslot 3
        getglobalslot 3
        getglobalslot 1
        add
        returnvalue
)",
         "92"},
        {"an untyped slot's default", head + R"(
        getglobalslot 2
        returnvalue
)",
         "undefined"},
        {"references written and read", head + R"(
        pushstring "a"
        setglobalslot 2
        pushstring "b"
        setglobalslot 3
        pushnull
        setglobalslot 3
        getglobalslot 3
        getglobalslot 2
        add
        returnvalue
)",
         "nulla"},
        // The global is the first scope entry: with another object pushed above it, the
        // slots are still the global's.
        {"a global under another scope", head + R"(
        pushstring "under"
        setglobalslot 3
        getlocal0
        pushscope
        getglobalslot 3
        returnvalue
)",
         "under"},
    };
    for (const Case& c : cases) {
        const std::string reference = run(nullptr, c.body);
        EXPECT_EQ(reference, c.expected) << c.what;
        const uint32_t before = jit.stats().compiled;
        EXPECT_EQ(run(&jit, c.body), reference) << c.what;
        EXPECT_EQ(jit.stats().compiled, before + 1) << c.what;
    }
    EXPECT_EQ(jit.stats().declined, 0u);
    for (const auto& [why, count] : jit.stats().reasons) ADD_FAILURE() << count << " declined: " << why;
}

// A class method's global object is the first entry of its scope chain: it sees the slots
// the script's initializer gave and writes them, whatever lies above the global. The same
// interpreted, compiled on the first call and moved into compiled code at its loop.
TEST_F(GlobalSlotTest, AClassMethodReadsAndWritesTheGlobalOfItsScopeChain) {
    const std::string classes = R"(
class Keeper extends Object {
    iinit { returnvoid }
    cinit { returnvoid }
    static method run () : * {
        pushbyte 0
        setlocal1
    turn:
        label
        getglobalslot 1
        pushbyte 1
        add_i
        setglobalslot 1
        inclocal_i 1
        getlocal1
        pushbyte 3
        iflt turn
        getglobalslot 3
        pushstring "!"
        add
        setglobalslot 2
        getglobalslot 2
        getglobalslot 1
        add
        returnvalue
    }
}
)";
    const std::string init = R"(
        getlocal0
        pushscope
        pushbyte 7
        setglobalslot 1
        pushstring "seen"
        setglobalslot 3
        returnvoid
)";
    auto runKeeper = [&](MethodJit* compiler, bool osr) {
        const AvmCore::Config config = core->config;
        const Block b = load(classes, init, osr);
        std::string r = runInit(compiler, b);
        if (r == "undefined") {
            MethodEnv* env = classMethod(b, kClassCount);
            r = env ? enter(env, ClassClosure::newObjectOf(env->vtable(), nullptr)->toAtom()) : "no method";
        }
        core->config = config;
        return r;
    };
    EXPECT_EQ(runKeeper(nullptr, false), "seen!10");
    EXPECT_EQ(runKeeper(&jit, false), "seen!10");
    EXPECT_EQ(jit.stats().compiled, 2u);
    MethodJit atLoops;
    EXPECT_EQ(runKeeper(&atLoops, true), "seen!10");
    EXPECT_EQ(atLoops.stats().replaced, 1u);
    for (const MethodJit* j : {&jit, &atLoops}) {
        EXPECT_EQ(j->stats().declined, 0u);
        for (const auto& [why, count] : j->stats().reasons) ADD_FAILURE() << count << " declined: " << why;
    }
}

}  // namespace
}  // namespace corvex
