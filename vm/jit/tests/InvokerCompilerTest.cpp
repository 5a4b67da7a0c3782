// Compiled invokers against the generic one: the same compiled methods are called through
// function closures (atoms in, atom out) three times each, so that the third call runs
// through the invoker made at the second; values, errors and the order of conversions
// must be those of the generic invoker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "vm/core/Sampler.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/tests/BootedWorld.h"
#include "vm/jit/codegen/MethodJit.h"
#include "vm/jit/tests/CodeMemoryChecks.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

const char* const kInvokerMethods = R"(
method @anInt (a:int) : * {
    getlocal1
    returnvalue
}
method @aUint (a:uint) : * {
    getlocal1
    returnvalue
}
method @aNumber (a:Number) : * {
    getlocal1
    returnvalue
}
method @inverse (a:Number) : Number {
    pushbyte 1
    getlocal1
    divide
    returnvalue
}
method @aBoolean (a:Boolean) : * {
    getlocal1
    returnvalue
}
method @aString (a:String) : * {
    getlocal1
    pushnull
    strictequals
    pushstring ":"
    add
    getlocal1
    add
    returnvalue
}
method @anObject (a:Object) : * {
    getlocal1
    pushnull
    strictequals
    returnvalue
}
method @anArray (a:Array) : * {
    getlocal1
    pushnull
    strictequals
    returnvalue
}
method @anything (a:*) : * {
    getlocal1
    typeof
    returnvalue
}
method @optional (a:int, b:int = 5, c:Number = 2.5) : Number {
    getlocal1
    getlocal2
    add
    getlocal3
    add
    returnvalue
}
method @nothing () : int {
    pushbyte 7
    returnvalue
}
method @rest (n:int, ...) : * need_rest {
    getlocal2
    getproperty length
    pushstring ":"
    add
    getlocal1
    add
    pushstring ":"
    add
    getlocal2
    add
    returnvalue
}
method @arguments (n:int) : * need_arguments {
    getlocal2
    getproperty length
    pushstring ":"
    add
    getlocal2
    add
    returnvalue
}
method @intResult (a:Number) : int {
    getlocal1
    convert_i
    returnvalue
}
method @uintResult (a:Number) : uint {
    getlocal1
    convert_u
    returnvalue
}
method @booleanResult (a:*) : Boolean {
    getlocal1
    convert_b
    returnvalue
}
method @stringResult (a:*) : String {
    getlocal1
    coerce_s
    returnvalue
}
method @arrayResult (a:*) : Array {
    getlocal1
    coerce Array
    returnvalue
}
method @mixed (a:Number, b:int, c:String, d:Boolean) : * {
    getlocal1
    getlocal2
    add
    getlocal3
    add
    getlocal 4
    add
    returnvalue
}
)";

// The same compiler without compiled invokers: every call goes through the generic one.
class GenericInvokerJit : public MethodJit {
public:
    void* compileInvoker(ExecMgr*, MethodInfo*) override { return nullptr; }
};

class InvokerCompilerTest : public testing::CompilingWorldTest {
protected:
    std::string run(MethodJit* compiler, const std::string& body) { return outcomeWith(compiler, kInvokerMethods, body); }
    GenericInvokerJit generic;
};

// "newfunction @f, pushnull, args, call n" three times, the results in an array. The last
// call may use other arguments (an error case after two good calls).
std::string threeCalls(const std::string& method, const std::string& args, int argc, const std::string& lastArgs,
                       int lastArgc) {
    std::string call = "newfunction @" + method + "\npushnull\n";
    std::string body;
    for (int i = 0; i < 2; i++) body += call + args + "call " + std::to_string(argc) + "\n";
    body += call + lastArgs + "call " + std::to_string(lastArgc) + "\nnewarray 3";
    return body;
}

struct InvokerCase {
    const char* what;
    const char* method;
    const char* args;  // the arguments of every call, each line ending "\n"
    int argc;
    const char* expected;  // of the third call, through the compiled invoker
    const char* lastArgs = nullptr;  // other arguments for the third call
    int lastArgc = 0;
};

TEST_F(InvokerCompilerTest, CompiledInvokersGiveTheGenericInvokersResults) {
    const InvokerCase cases[] = {
        {"an int", "anInt", "pushbyte -5\n", 1, "-5"},
        {"an int from a fractional Number", "anInt", "pushdouble 3.7\n", 1, "3"},
        {"an int past 2^31 wraps", "anInt", "pushdouble 2147483648\n", 1, "-2147483648"},
        {"an int from a string", "anInt", "pushstring \"12\"\n", 1, "12"},
        {"an int from NaN", "anInt", "pushnan\n", 1, "0"},
        {"a uint from -1", "aUint", "pushbyte -1\n", 1, "4294967295"},
        {"a uint from 2^32 + 1", "aUint", "pushdouble 4294967297\n", 1, "1"},
        {"a Number from an int", "aNumber", "pushbyte 3\n", 1, "3"},
        {"a Number from a double", "aNumber", "pushdouble 1.5\n", 1, "1.5"},
        {"a Number from undefined", "aNumber", "pushundefined\n", 1, "NaN"},
        {"a Number from a string", "aNumber", "pushstring \"0x10\"\n", 1, "16"},
        {"negative zero arrives", "inverse", "pushdouble -0.0\n", 1, "-Infinity"},
        {"a Boolean from true", "aBoolean", "pushtrue\n", 1, "true"},
        {"a Boolean from a string", "aBoolean", "pushstring \"x\"\n", 1, "true"},
        {"a Boolean from the empty string", "aBoolean", "pushstring \"\"\n", 1, "false"},
        {"a Boolean from NaN", "aBoolean", "pushnan\n", 1, "false"},
        {"a String", "aString", "pushstring \"s\"\n", 1, "false:s"},
        {"a String from null", "aString", "pushnull\n", 1, "true:null"},
        {"a String from undefined", "aString", "pushundefined\n", 1, "true:null"},
        {"a String from a number", "aString", "pushbyte 4\n", 1, "false:4"},
        {"an Object from undefined", "anObject", "pushundefined\n", 1, "true"},
        {"an Object from a number", "anObject", "pushbyte 1\n", 1, "false"},
        {"an Array", "anArray", "newarray 0\n", 1, "false"},
        {"an Array from null", "anArray", "pushnull\n", 1, "true"},
        {"an Array from a number fails", "anArray", "newarray 0\n", 1, "error 1034", "pushbyte 1\n", 1},
        {"anything", "anything", "pushundefined\n", 1, "undefined"},
        {"optional arguments left out", "optional", "pushbyte 1\n", 1, "8.5"},
        {"one optional argument given", "optional", "pushbyte 1\npushbyte 2\n", 2, "5.5"},
        {"every optional argument given", "optional", "pushbyte 1\npushbyte 2\npushbyte 3\n", 3, "6"},
        {"too few arguments", "optional", "pushbyte 1\n", 1, "error 1063", "", 0},
        {"too many arguments", "optional", "pushbyte 1\n", 1, "error 1063",
         "pushbyte 1\npushbyte 2\npushbyte 3\npushbyte 4\n", 4},
        {"no parameters", "nothing", "", 0, "7"},
        // A function without parameters ignores extra arguments.
        {"an argument where none is declared", "nothing", "", 0, "7", "pushbyte 1\n", 1},
        {"too many arguments for typed parameters", "anInt", "pushbyte 1\n", 1, "error 1063", "pushbyte 1\npushbyte 2\n", 2},
        {"a rest array", "rest", "pushbyte 1\npushstring \"a\"\npushtrue\n", 3, "2:1:a,true"},
        {"an empty rest array", "rest", "pushbyte 1\n", 1, "0:1:"},
        {"rest arguments after none", "rest", "pushbyte 1\n", 1, "3:9:x,2.5,", "pushbyte 9\npushstring \"x\"\npushdouble 2.5\npushnull\n", 4},
        {"the arguments array", "arguments", "pushbyte 1\npushstring \"a\"\n", 2, "2:1,a"},
        {"an int result at the boundary", "intResult", "pushdouble 2147483648\n", 1, "-2147483648"},
        {"a uint result above 2^31", "uintResult", "pushdouble 4294967295\n", 1, "4294967295"},
        {"a Boolean result", "booleanResult", "pushstring \"0\"\n", 1, "true"},
        {"a Boolean result from zero", "booleanResult", "pushbyte 0\n", 1, "false"},
        {"a String result of null", "stringResult", "pushnull\n", 1, ",,"},
        {"an Array result of null", "arrayResult", "pushnull\n", 1, ""},
        {"an Array result", "arrayResult", "pushbyte 1\npushbyte 2\nnewarray 2\n", 1, "1,2"},
        {"mixed kinds", "mixed", "pushdouble 0.5\npushbyte 2\npushstring \"c\"\npushfalse\n", 4, "2.5cfalse"},
    };
    for (const InvokerCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body =
            threeCalls(c.method, c.args, c.argc, c.lastArgs ? c.lastArgs : c.args, c.lastArgs ? c.lastArgc : c.argc);
        const std::string reference = run(&generic, body);
        const uint32_t before = jit.stats().invokers;
        const std::string compiled = run(&jit, body);
        EXPECT_EQ(compiled, reference);
        // Raising an error may make invokers of the error classes' methods too.
        EXPECT_GT(jit.stats().invokers, before);
        // The third result (the whole text when it failed).
        const size_t n = std::min(compiled.size(), std::strlen(c.expected));
        const std::string last = compiled.rfind("error ", 0) == 0 ? compiled : compiled.substr(compiled.size() - n);
        EXPECT_EQ(last, c.expected) << compiled;
    }
    EXPECT_EQ(generic.stats().invokers, 0u);
    testing::expectNoWritableChunk(core);
}

// A sampler that does not sample (the player always has one) leaves the calls their compiled
// invokers; while it samples they keep the generic one, which takes its samples around the call.
TEST_F(InvokerCompilerTest, OnlyASamplingSamplerKeepsTheGenericInvoker) {
    for (bool sampling : {false, true}) {
        SCOPED_TRACE(sampling ? "sampling" : "attached");
        Sampler* s = core->sampler = core->createSampler();
        s->setTickThreadEnabled(false);
        s->initSampling();
        if (sampling) s->startSampling();
        const uint32_t before = jit.stats().invokers;
        const std::string out = run(&jit, threeCalls("anInt", "pushbyte -5\n", 1, "pushbyte -5\n", 1));
        EXPECT_EQ(out.substr(out.size() - 2), "-5");
        EXPECT_EQ(jit.stats().invokers > before, !sampling) << out;
        s->stopSampling();
        core->sampler = nullptr;
        delete s;
    }
}

// Even a chunk some earlier writer left writable is executable once the next compile ends.
// It lies in another pool's code memory, which the compile's own sealing does not cover: the
// check after the compile finds it, seals it and counts it.
TEST_F(InvokerCompilerTest, ACompileLeavesEveryChunkExecutable) {
    uint8_t* start = nullptr;
    uint8_t* end = nullptr;
    JitCodeManager::forPool(core->builtinPool())->codeMemory().alloc(start, end, 64);
    ASSERT_EQ(testing::writableChunkCount(core), 1u);
    core->execMgr()->setCompiler(&jit);
    const Outcome o = evaluate(kInvokerMethods, threeCalls("nothing", "", 0, "", 0));
    core->execMgr()->setCompiler(nullptr);
    EXPECT_EQ(o.errorId, 0) << o.text;
    EXPECT_EQ(o.text, "7,7,7");
    EXPECT_GT(jit.stats().invokers, 0u);
    EXPECT_EQ(jit.stats().leftWritable, 1u);
    testing::expectNoWritableChunk(core);
}

}  // namespace
}  // namespace corvex
