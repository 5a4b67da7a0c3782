// An assembled body with computed sizes passes the verifier: loops, a switch, a handler
// and the stack and scope heights the assembler worked out.
#include <iterator>
#include <string>
#include <vector>

#include "tools/abcasm/Assembler.h"
#include "vm/core/Traits.h"
#include "vm/exec/CodeWriter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"
#include "vm/exec/tests/PreludeBlock.h"
#include "vm/exec/tests/ToplevelVMTest.h"

namespace corvex {
namespace {

// The classes the verifier's types come from, by their builtin codes.
const char* const kClassNames[] = {"Object", "int", "uint", "Number", "Boolean", "String",
                                   "Array", "Function", "Class", "Namespace"};
const int32_t kBuiltinCodes[] = {BUILTIN_object, BUILTIN_int, BUILTIN_uint, BUILTIN_number, BUILTIN_boolean,
                                 BUILTIN_string, BUILTIN_array, BUILTIN_function, BUILTIN_class, BUILTIN_namespace};

std::string prelude(const std::string& initBody) {
    std::string s;
    for (const char* c : kClassNames) {
        s += std::string("class ") + c + (std::string(c) == "Object" ? "" : " extends Object") + " {\n";
        s += "    iinit ()\n    cinit ()\n}\n";
    }
    s += "script {\n    init {\n" + initBody + "    }\n";
    for (size_t i = 0; i < std::size(kClassNames); i++)
        s += std::string("    class ") + kClassNames[i] + " slot " + std::to_string(i + 1) + "\n";
    return s + "}\n";
}

class VerifyRoundTripTest : public ToplevelVMTest {
protected:
    // The VerifyError id of the script initializer's body, 0 when it verifies.
    int32_t verifyInit(const std::vector<uint8_t>& bytes) {
        Toplevel* toplevel = holder->toplevel;
        CaughtError read;
        PoolObject* pool = decodePreludeBlock(core, toplevel, bytes, kBuiltinCodes, uint32_t(std::size(kBuiltinCodes)), &read);
        EXPECT_FALSE(read.thrown) << read.id;
        if (read.thrown) return -1;
        MethodInfo* m = pool->scripts.get(0)->init();
        EmptyWriter empty;
        CaughtError e = catchScriptError(core, [&] {
            m->resolveSignature(toplevel);
            Verifier v(m, m->getMethodSignature(), toplevel, nullptr);
            v.verify(&empty);
        });
        if (!e.thrown) return 0;
        EXPECT_EQ(e.classNumber, Toplevel::kVerifyErrorClass) << e.message;
        return e.id;
    }
};

TEST_F(VerifyRoundTripTest, ComputedSizesSatisfyTheVerifier) {
    const std::string body =
        "        getlocal0\n        pushscope\n"
        "        pushbyte 0\n        setlocal1\n"
        "    top:\n        label\n        getlocal1\n        pushbyte 3\n        ifge done\n"
        "        getlocal1\n        increment_i\n        setlocal1\n        jump top\n"
        "    done:\n        pushbyte 1\n        lookupswitch a, [b, a]\n"
        "    a:\n        pushstring \"x\"\n        pop\n        jump end\n"
        "    b:\n        pushbyte 1\n        pushbyte 2\n        newarray 2\n        pop\n"
        "    end:\n    L1:\n        pushnull\n        throw\n"
        "    L2:\n        pop\n        returnvoid\n"
        "        .try from L1 to L2 target L2\n";
    abcasm::Assembly a = abcasm::assemble("t.abs", prelude(body));
    const abcasm::BodyEntry& b = a.block.bodies.back();
    EXPECT_EQ(b.maxStack, 2u);
    EXPECT_EQ(b.localCount, 2u);
    EXPECT_EQ(b.maxScopeDepth, 1u);
    EXPECT_EQ(verifyInit(a.block.bytes()), 0);

    // One less of either height is refused: the computed heights are the least that work.
    abcasm::Assembly tight = a;
    tight.block.bodies.back().maxStack = 1;
    EXPECT_EQ(verifyInit(tight.block.bytes()), 1023);  // stack overflow
    tight = a;
    tight.block.bodies.back().maxScopeDepth = 0;
    EXPECT_EQ(verifyInit(tight.block.bytes()), 1017);  // scope stack overflow
}

}  // namespace
}  // namespace corvex
