// The catch at the end of a compiled method with handlers: the exception frame lives in the
// method's own frame, and the long jump of a throw comes back to one dispatch that enters
// the handler the helper chose, with an entry for each handler the verifier reached.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// Handler entries 0, 1 and 2 cover the call of throwing (a TypeError, a RangeError, anything);
// entries listed with "quiet" cover only a pushbyte and a pop, where nothing can throw, and
// the verifier never reaches their handler.
std::string guardedMethod(const std::string& entries) {
    return R"(
method @throwing (n:int) : int {
    getlocal1
    pushbyte 2
    ifne notRange
    findpropstrict RangeError
    pushstring "r"
    constructprop RangeError, 1
    throw
notRange:
    getlocal1
    pushbyte 1
    ifne plain
    findpropstrict TypeError
    pushstring "t"
    constructprop TypeError, 1
    throw
plain:
    getlocal1
    returnvalue
}
method @guarded (n:int) : int {
from:
    newfunction @throwing
    pushnull
    getlocal1
    call 1
    convert_i
    returnvalue
to:
quietFrom:
    pushbyte 0
    pop
quietTo:
    pushbyte -9
    returnvalue
typeError:
    pop
    pushbyte 10
    returnvalue
rangeError:
    pop
    getlocal1
    pushbyte 18
    add_i
    returnvalue
anything:
    pop
    pushbyte 30
    returnvalue
)" + entries + "}\n";
}

const char* const kTypeEntry = "    .try from from to to target typeError type TypeError\n";
const char* const kRangeEntry = "    .try from from to to target rangeError type RangeError\n";
const char* const kQuietEntry = "    .try from quietFrom to quietTo target anything\n";

class CatchDispatchTest : public testing::ListingWorldTest {
protected:
    // The dispatch: the LIR from the call of beginCatch to the end of the method.
    std::string dispatchOf(const std::string& entries, const char* call) {
        const std::string declarations = guardedMethod(entries);
        const std::string reference = outcome(declarations, call, false);
        EXPECT_EQ(outcome(declarations, call, true), reference) << call;
        const std::string lir = lirOf(1);
        const size_t at = lir.find("beginCatch");
        EXPECT_NE(at, std::string::npos) << "not compiled, or no catch:\n" << listing.text();
        return at == std::string::npos ? "" : lir.substr(lir.rfind('\n', at) + 1);
    }
};

// Each dispatch entry is a branch on the handler's index, but the last, which is taken
// whatever the index; a handler the verifier never reached has no entry, and the one
// before it becomes the last.
TEST_F(CatchDispatchTest, OnlyReachedHandlersGetAnEntryAndTheLastIsUnconditional) {
    const struct {
        const char* what;
        std::string entries;
        int compares;
    } cases[] = {
        {"one handler", kTypeEntry, 0},
        {"two handlers", std::string(kTypeEntry) + kRangeEntry, 1},
        {"a quiet handler last", std::string(kTypeEntry) + kRangeEntry + kQuietEntry, 1},
        {"a quiet handler between", std::string(kTypeEntry) + kQuietEntry + kRangeEntry, 1},
        {"one handler before a quiet one", std::string(kTypeEntry) + kQuietEntry, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listing = StringJitLog();
        const std::string dispatch = dispatchOf(c.entries, "newfunction @guarded\npushnull\npushbyte 1\ncall 1");
        std::smatch result;
        ASSERT_TRUE(std::regex_search(dispatch, result, std::regex("^(\\S+) = calli\\S* #beginCatch"))) << dispatch;
        const std::string k = result.str(1);
        EXPECT_EQ(testing::occurrences(dispatch, "= eqi " + k + ", "), size_t(c.compares)) << dispatch;
        EXPECT_EQ(testing::occurrences(dispatch, "\njt "), size_t(c.compares)) << dispatch;
        // Entry 1 of the table with the quiet entry between the other two is never compared with.
        EXPECT_FALSE(std::regex_search(dispatch, std::regex("= eqi " + k + ", immi[0-9]+/\\*1\\*/"))) << dispatch;
        EXPECT_EQ(testing::occurrences(dispatch, "\nj -> "), 1u) << dispatch;
    }
}

// The catch reads no entry of the frame (it writes the exception into the operand stack's
// first one): the operand stack's stores that feed the call the handlers cover are dead,
// and only the locals a handler may read stay live at each call that may throw.
TEST_F(CatchDispatchTest, TheCatchKeepsNoOperandStackStoreLive) {
    const std::string dispatch = dispatchOf(std::string(kTypeEntry) + kRangeEntry,
                                            "newfunction @guarded\npushnull\npushbyte 1\ncall 1");
    std::smatch value;
    ASSERT_TRUE(std::regex_search(dispatch, value, std::regex("#beginCatch \\( \\S+ \\S+ \\S+ \\S+ (\\S+) ")))
        << dispatch;
    const std::string lir = lirOf(1);
    std::smatch cells;
    ASSERT_TRUE(std::regex_search(lir, cells, std::regex("\n" + value.str(1) + " = addq (\\S+), "))) << lir;
    // Entries 2 to 4 (this, n; then the operand stack of three) are never stored.
    for (const char* offset : {"[16]", "[24]", "[32]"})
        EXPECT_EQ(lir.find(".v " + cells.str(1) + offset + " = "), std::string::npos) << offset << "\n" << lir;
    // The parameter, which the RangeError handler reads (the body keeps it at hand), is.
    EXPECT_NE(lir.find(".v " + cells.str(1) + "[8] = "), std::string::npos) << lir;
}

// Every handler the verifier reached catches what it covers, in the compiled code as in
// the interpreter, and a value no handler takes leaves the method.
TEST_F(CatchDispatchTest, EachHandlerCatchesWhatItsTypeTakes) {
    const std::string both = std::string(kTypeEntry) + kRangeEntry + kQuietEntry;
    for (const char* n : {"0", "1", "2"}) {
        const std::string call = std::string("newfunction @guarded\npushnull\npushbyte ") + n + "\ncall 1";
        const std::string reference = outcome(guardedMethod(both), call, false);
        EXPECT_EQ(outcome(guardedMethod(both), call, true), reference) << n;
    }
    EXPECT_EQ(outcome(guardedMethod(both), "newfunction @guarded\npushnull\npushbyte 1\ncall 1", true), "10");
    EXPECT_EQ(outcome(guardedMethod(both), "newfunction @guarded\npushnull\npushbyte 2\ncall 1", true), "20");
    // Without the RangeError entry the error goes past the method.
    EXPECT_EQ(outcome(guardedMethod(kTypeEntry), "newfunction @guarded\npushnull\npushbyte 2\ncall 1", true),
              "RangeError: r (0)");
}

}  // namespace
}  // namespace corvex
