// Sizes computed for bodies: each path followed as the verifier follows it.
#include <gtest/gtest.h>

#include <string>

#include "tools/abcasm/AsmError.h"
#include "tools/abcasm/Assembler.h"

namespace abcasm {
namespace {

struct Sizes {
    uint32_t maxStack, localCount, maxScope;
    bool operator==(const Sizes&) const = default;
};

// Printed in the order of the table's braces, so a failure can be read against the expected value.
// It must share a namespace with Sizes for the test library to find it.
std::ostream& operator<<(std::ostream& o, const Sizes& s) {
    return o << "{" << s.maxStack << ", " << s.localCount << ", " << s.maxScope << "}";
}

TEST(StackAnalysisTest, ComputedSizes) {
    struct Case {
        const char* what;
        const char* header;
        const char* body;
        Sizes expected;
    };
    // Expected values are stack, registers, scopes. In the reached handler case, the handler
    // starts with the thrown value, getlocal0 makes 2 and pushscope takes one back; scopes peak at
    // 1 because the outer scope was dropped. Registers count up to the highest one used: this, a,
    // b and the rest array make 4, and hasnext2 4, 7 needs 8.
    const Case cases[] = {
        {"calls take their arguments and receiver", "()",
         "    getlocal0\n    pushbyte 1\n    pushbyte 2\n    callproperty f, 2\n    returnvalue\n", {3, 1, 0}},
        {"run-time name parts are operands too", "()",
         "    getlocal0\n    pushstring \"n\"\n    pushnull\n    pushnull\n    setproperty RTQNameL()\n    returnvoid\n",
         {4, 1, 0}},
        {"code after a jump that nothing reaches is not counted", "()",
         "    jump end\n    pushnull\n    pushnull\n    pushnull\nend:\n    returnvoid\n", {0, 1, 0}},
        {"a handler counts only when a covered instruction is reached", "()",
         "    jump end\nL1:\n    pushnull\n    pushnull\n    pop\n    pop\nL2:\n    pop\nend:\n    returnvoid\n"
         "    .try from L1 to L2 target L2\n",
         {0, 1, 0}},
        {"a reached handler starts with one value and no scopes", "()",
         "    getlocal0\n    pushscope\nL1:\n    pushnull\n    throw\nL2:\n    getlocal0\n    pushscope\n    pop\n    returnvoid\n"
         "    .try from L1 to L2 target L2\n",
         {2, 1, 1}},
        {"rest and arguments take the register after the parameters", "(a:*, b:*) need_rest", "    returnvoid\n",
         {0, 4, 0}},
        {"hasnext2 names two registers", "()", "    hasnext2 4, 7\n    returnvalue\n", {1, 8, 0}},
        {"switch cases join with equal heights", "()",
         "    pushbyte 0\n    lookupswitch a, [b, a]\na:\n    pushnull\n    returnvalue\nb:\n    pushnull\n    pushnull\n"
         "    pop\n    returnvalue\n",
         {2, 1, 0}},
        {"newobject takes name and value pairs", "()",
         "    pushstring \"a\"\n    pushbyte 1\n    pushstring \"b\"\n    pushbyte 2\n    newobject 2\n    returnvalue\n",
         {4, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = std::string("method @m") + c.header + " {\n" + c.body + "}\n";
        try {
            Assembly a = assemble("t.abs", source);
            const BodyEntry& b = a.block.bodies.at(0);
            EXPECT_EQ((Sizes{b.maxStack, b.localCount, b.maxScopeDepth}), c.expected);
        } catch (const AsmError& e) {
            // A refused case is recorded here and the loop goes on to the next one.
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(StackAnalysisTest, SizesThatCannotBeKnownAreAskedFor) {
    const std::pair<const char*, const char*> cases[] = {
        {"    popscope\n    returnvoid\n", "t.abs:2:5: error: the scope stack underflows"},
        {"    .bytes 0x47\n", "t.abs:2:5: error: raw bytes on a reachable path"},
        {"    getproperty #99\n    returnvoid\n", "t.abs:2:5: error: the multiname operand is not an entry of this block"},
        {"    jump end\nend:\n", "t.abs:2:5: error: a path runs past the end of the code"},
        {"top:\n    pushnull\n    jump top\n", "t.abs:3:5: error: paths join here with different heights"},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        try {
            assemble("t.abs", std::string("method @m() {\n") + body + "}\n");
            ADD_FAILURE() << "assembled";
        } catch (const AsmError& e) {
            // The thrown text is cut to the length of the expected one, so a message may go on
            // with further detail.
            EXPECT_EQ(std::string(e.what()).substr(0, std::string(message).size()), message);
        }
    }
}

}  // namespace
}  // namespace abcasm
