// A C++ exception raised inside a native method never passes the frames that called it:
// it ends in the native's entry as a script error, the same whether the caller is compiled
// code or the interpreter, and the core's frame chains are as the caller left them.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/NativeBoundary.h"
#include "vm/jit/tests/CompiledNames.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// fail(kind:int):int — kind 0 answers 7; the others fail in C++ in different ways.
uintptr_t failingNative(MethodEnv* env, int32_t, uintptr_t* argv) noexcept {
    NativeBoundary boundary(env);
    try {
        switch (int32_t(argv[1])) {
            case 0: return 7;
            case 1: throw std::bad_alloc();
            case 2: {
                std::vector<char> v;
                v.reserve(v.max_size() + 1);  // std::length_error
                return 0;
            }
            case 3: throw std::runtime_error("the native gave up");
            case 4: throw 42;
            default: {
                // Code that linked a method frame and an exception frame and left them
                // behind when its exception unwound it.
                AvmCore* core = env->core();
                MethodFrame frame;
                frame.enter(core, env);
                catchException(core, [] { throw std::bad_alloc(); });
                frame.exit(core);
                return 0;
            }
        }
    } catch (...) {
        boundary.take();
    }
    boundary.raise();
}

const std::string kThrowerMethods = "\n" + plainClassHead("Thrower extends Object") +
                                    R"(    method fail (kind:int) : int native "test::fail"
}
method @callFail (t:Thrower, kind:int) : int name "callFail" {
    getlocal1
    getlocal2
    callproperty fail, 1
    returnvalue
}
method @catchFail (t:Thrower, kind:int) : * name "catchFail" {
from:
    getlocal1
    getlocal2
    callproperty fail, 1
    returnvalue
to:
    pushnull
    returnvalue
caught:
    dup
    getproperty errorID
    swap
    getproperty message
    add
    returnvalue
    .try from from to to target caught
}
)";

class NativeExceptionTest : public testing::CompilingWorldTest {
protected:
    void SetUp() override {
        CompilingWorldTest::SetUp();
        // The native's index among the block's methods, for the tables it is read with.
        abcasm::Assembly a = abcasm::assemble("program.abs", std::string(kThrowerMethods) + "script {\n init {\n returnvoid\n }\n}\n");
        ASSERT_EQ(a.nativeMethods.size(), 1u);
        methods[0] = NativeMethodInfo{&failingNative, nullptr, int32_t(a.nativeMethods[0].methodIndex)};
        methods[1] = NativeMethodInfo{nullptr, nullptr, -1};
        natives = std::make_unique<NativeInitializer>(core, nullptr, nullptr, 0, uint32_t(a.block.methods.size() + 8), 0);
        natives->fillMethods(methods);
        programNatives = natives.get();
        jit.setListener(&compiled);
    }
    void TearDown() override {
        jit.setListener(nullptr);
        programNatives = nullptr;
        CompilingWorldTest::TearDown();
    }
    NativeMethodInfo methods[2];
    std::unique_ptr<NativeInitializer> natives;
    testing::CompiledNames compiled;
};

TEST_F(NativeExceptionTest, CppExceptionsOfNativesBecomeScriptErrorsForCompiledCallers) {
    const std::string make =
        installClassCode("Thrower") + "findpropstrict Thrower\nconstructprop Thrower, 0\nsetlocal1\n";
    struct Case {
        const char* caller;
        int kind;
        const char* expected;
    };
    const Case cases[] = {
        {"callFail", 0, "7"},
        {"callFail", 1, "error 1000"},
        {"callFail", 2, "error 1000"},
        {"callFail", 3, "Error: the native gave up (0)"},
        {"callFail", 5, "error 1000"},
        // The caller's own handler takes it, with the exception's text as the message.
        {"catchFail", 3, "0the native gave up"},
        {"catchFail", 4, "0a native method failed"},
        {"catchFail", 1, "1000Error #1000"},
        {"catchFail", 5, "1000Error #1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caller) + " " + std::to_string(c.kind));
        const std::string body =
            make + "newfunction @" + c.caller + "\npushnull\ngetlocal1\npushbyte " + std::to_string(c.kind) + "\ncall 2";
        const std::string reference = outcome(kThrowerMethods, body.c_str(), false);
        EXPECT_EQ(reference.substr(0, std::string(c.expected).size()), c.expected) << reference;
        compiled.names.clear();
        EXPECT_EQ(outcome(kThrowerMethods, body.c_str(), true), reference);
        EXPECT_TRUE(compiled.names.count(std::string("Function/") + c.caller)) << "not compiled";
        // Nothing of the abandoned native stays linked.
        EXPECT_EQ(core->exceptionFrame, nullptr);
        EXPECT_EQ(core->currentMethodFrame, nullptr);
    }
}

}  // namespace
}  // namespace corvex
