// Null checks of receivers: a value checked once is not checked again on
// the code that follows, nor after a join that every edge reaches with it checked; a value
// that may have changed on some edge, or at a loop head, is checked again. Every case gives
// the interpreter's result.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// Every method reads the slot n of a Pair receiver through getproperty: a read whose receiver
// may be null leaves for the helper that raises the error (one "#getprop_late" in its LIR).
const std::string kNullCheckMethods = "\n" + plainClassHead("Pair extends Object") + R"(    var n : int
}
method @thrice (p:Pair, x:Boolean) : int {
    getlocal1
    getproperty n
    getlocal1
    getproperty n
    add_i
    getlocal1
    getproperty n
    add_i
    returnvalue
}
method @checkedOnOneEdge (p:Pair, x:Boolean) : int {
    getlocal2
    iffalse join
    getlocal1
    getproperty n
    pop
join:
    getlocal1
    getproperty n
    returnvalue
}
method @checkedOnBothEdges (p:Pair, x:Boolean) : int {
    getlocal1
    getproperty n
    pop
    getlocal2
    iffalse join
    pushbyte 1
    pop
join:
    getlocal1
    getproperty n
    returnvalue
}
method @reassigned (p:Pair, x:Boolean) : int {
    getlocal1
    getproperty n
    pop
    pushnull
    coerce Pair
    setlocal1
    getlocal1
    getproperty n
    returnvalue
}
method @loopHead (p:Pair, x:Boolean) : int {
    getlocal1
    getproperty n
    setlocal3
top:
    label
    getlocal3
    getlocal1
    getproperty n
    add_i
    setlocal3
    getlocal3
    pushbyte 50
    iflt top
    getlocal3
    returnvalue
}
)";

class NullCheckTest : public testing::ListingWorldTest {};

TEST_F(NullCheckTest, AReceiverKnownNotNullIsNotCheckedAgain) {
    // Local 1: a Pair whose n is 7 (or null); local 2 the Boolean.
    const std::string pair = installClassCode("Pair") +
                             "findpropstrict Pair\nconstructprop Pair, 0\ncoerce Pair\ndup\npushbyte 7\nsetproperty n\n"
                             "setlocal1\n";
    const std::string none = installClassCode("Pair") + "pushnull\ncoerce Pair\nsetlocal1\n";
    struct Case {
        const char* method;
        // Among the block's methods (the class's two come first).
        int index;
        const std::string& receiver;
        const char* flag;
        const char* expected;
        size_t checks;
    };
    const Case cases[] = {
        {"thrice", 2, pair, "pushfalse", "21", 1},
        {"thrice", 2, none, "pushfalse", "error 1009", 1},
        // Checked on the taken edge only: the read after the join checks again.
        {"checkedOnOneEdge", 3, pair, "pushtrue", "7", 2},
        {"checkedOnOneEdge", 3, none, "pushfalse", "error 1009", 2},
        {"checkedOnBothEdges", 4, pair, "pushtrue", "7", 1},
        {"checkedOnBothEdges", 4, pair, "pushfalse", "7", 1},
        // Stored again after the check: checked again, and null now.
        {"reassigned", 5, pair, "pushfalse", "error 1009", 2},
        // At a loop head only the verifier's facts hold.
        {"loopHead", 6, pair, "pushfalse", "56", 2},
    };
    for (const Case& c : cases) {
        const std::string body = c.receiver + "newfunction @" + c.method + "\npushnull\ngetlocal1\n" + c.flag + "\ncall 2";
        SCOPED_TRACE(std::string(c.method) + " " + c.expected);
        const std::string reference = outcome(kNullCheckMethods, body.c_str(), false);
        EXPECT_EQ(reference, c.expected);
        listing = StringJitLog();
        EXPECT_EQ(outcome(kNullCheckMethods, body.c_str(), true), reference);
        const std::string lir = lirOf(c.index);
        ASSERT_NE(lir, "") << "not compiled:\n" << listing.text();
        EXPECT_EQ(testing::occurrences(lir, "#getprop_late"), c.checks) << lir;
    }
}

}  // namespace
}  // namespace corvex
