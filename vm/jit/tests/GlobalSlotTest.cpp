// The global object's slots read and written by number. The verifier takes these only
// where the global's type and all its bases come from the method's own block, so the
// block here brings its own Object (and the other classes the rules name): a class
// library's situation. Compiled, the initializer gives what the interpreter gives.
#include <gtest/gtest.h>

#include <string>

#include "tools/abcasm/Assembler.h"
#include "vm/core/ClassClosure.h"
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

    // Runs the script initializer init (a body, then the script's traits) of a fresh block,
    // through compiler (or the interpreter without one): its value as text, or "error N".
    std::string run(JitCompiler* compiler, const std::string& init) {
        const std::string source =
            std::string(kClasses) + "script {\n    init {\n" + init + "    }\n" + kTraits + "}\n";
        std::vector<uint8_t> bytes = abcasm::assemble("globals.abs", source).block.bytes();
        Toplevel* toplevel = holder->toplevel;
        CaughtError e;
        PoolObject* pool = decodePreludeBlock(core, toplevel, bytes, kBuiltinCodes, kClassCount, &e);
        if (e.thrown) return "not decoded " + e.message;
        roots->objects.push_back(pool);
        Traits* scriptTraits = pool->scripts.get(0);
        MethodInfo* method = scriptTraits->init();
        AbcEnv* abcEnv = AbcEnv::create(gc.get(), pool, nullptr);
        VTable* vt = VTable::create(core, scriptTraits, nullptr, toplevel);
        Traits* none[] = {nullptr};
        ScopeChain* scope = ScopeChain::create(gc.get(), vt, abcEnv,
                                               ScopeTypeChain::createFromTraitsArray(gc.get(), scriptTraits, none),
                                               nullptr, core->getPublicNamespace());
        MethodEnv* env = MethodEnv::create(gc.get(), method, scope);
        vt->resolveSignatures(scope);
        ScriptObject* global = ClassClosure::newObjectOf(vt, nullptr);
        for (void* o : {static_cast<void*>(abcEnv), static_cast<void*>(vt), static_cast<void*>(scope),
                        static_cast<void*>(env), static_cast<void*>(global)})
            roots->objects.push_back(o);
        core->execMgr()->setCompiler(compiler);
        e = catchScriptError(core, [&] {
            method->resolveSignature(toplevel);
            core->execMgr()->verifyJit(method, method->getMethodSignature(), toplevel, abcEnv);
        });
        if (e.thrown) return "error " + std::to_string(e.id);
        Atom result = 0;
        Atom argv[] = {global->toAtom()};
        e = catchScriptError(core, [&] { result = env->coerceEnter(0, argv); });
        if (e.thrown) return "error " + std::to_string(e.id);
        return std::string(StringUTF8Buffer(core->string(result)).c_str());
    }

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

}  // namespace
}  // namespace corvex
