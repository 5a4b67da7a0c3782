// The entry and the ways out of compiled methods: a method whose body calls nothing makes no
// stack or sample check and links no record into the core's chain; every other keeps them,
// and both give the interpreter's results.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "vm/core/StackTrace.h"
#include "vm/jit/JitLog.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

const char* const kEntryMethods = R"(
method @leafSum (a:int, b:int) : int {
    getlocal1
    getlocal2
    add_i
    pushshort 1000
    bitand
    returnvalue
}
method @leafChoice (a:int) : int {
    getlocal1
    pushbyte 0
    iflt negative
    getlocal1
    returnvalue
negative:
    getlocal1
    negate_i
    returnvalue
}
method @bigLeaf (a:int) : int {
    .localcount 600
    getlocal1
    pushbyte 3
    multiply_i
    returnvalue
}
method @caller (a:int) : int {
    newfunction @leafSum
    pushnull
    getlocal1
    getlocal1
    call 2
    convert_i
    returnvalue
}
method @looping (n:int) : int {
    jump test
loop:
    label
    declocal_i 1
test:
    getlocal1
    pushbyte 3
    ifgt loop
    getlocal1
    returnvalue
}
method @lengthOf (s:String) : int {
    getlocal1
    getproperty length
    returnvalue
}
)";

class MethodEntryTest : public testing::ListingWorldTest {
protected:
};

TEST_F(MethodEntryTest, OnlyMethodsThatCallNothingLeaveOutTheChecksAndTheRecord) {
    struct Case {
        const char* method;
        int index;
        const char* body;
        const char* expected;
        // Whether the compiled method keeps its entry's checks and its record.
        bool checked;
    };
    const Case cases[] = {
        {"leafSum", 0, "newfunction @leafSum\npushnull\npushshort 700\npushshort 800\ncall 2", "456", false},
        {"leafChoice", 1, "newfunction @leafChoice\npushnull\npushbyte -9\ncall 1", "9", false},
        {"leafChoice", 1, "newfunction @leafChoice\npushnull\npushbyte 9\ncall 1", "9", false},
        // Its frame is past what a method may run below the stack's limit.
        {"bigLeaf", 2, "newfunction @bigLeaf\npushnull\npushbyte 5\ncall 1", "15", true},
        {"caller", 3, "newfunction @caller\npushnull\npushshort 900\ncall 1", "776", true},
        // The loop polls for interrupts.
        {"looping", 4, "newfunction @looping\npushnull\npushbyte 10\ncall 1", "3", true},
        // The length of a null String raises the error through a helper: its record is on
        // the chain while it does.
        {"lengthOf", 5, "newfunction @lengthOf\npushnull\npushstring \"abc\"\ncall 1", "3", true},
        {"lengthOf", 5, "newfunction @lengthOf\npushnull\npushnull\ncall 1", "error 1009", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + ": " + c.body);
        const std::string reference = outcome(kEntryMethods, c.body, false);
        EXPECT_EQ(reference, c.expected);
        listing = StringJitLog();
        EXPECT_EQ(outcome(kEntryMethods, c.body, true), reference);
        const std::string lir = lirOf(c.index);
        ASSERT_NE(lir, "") << "not compiled:\n" << listing.text();
        for (const char* call : {"handleStackOverflowMethodEnv", "takeSample"})
            EXPECT_EQ(lir.find(call) != std::string::npos, c.checked) << call << "\n" << lir;
    }
}

// The sample check and the record's link come first; the stack check follows them and the
// frame's areas. It compares the frame's floor, an area of no bytes that the assembler puts
// below every other (the record is above the outgoing arguments and the spills).
TEST_F(MethodEntryTest, TheStackCheckFollowsTheRecordsLink) {
    const char* body = "newfunction @caller\npushnull\npushshort 900\ncall 1";
    EXPECT_EQ(outcome(kEntryMethods, body, true), "776");
    const std::string lir = lirOf(3);
    // The link stores the record as the chain's head.
    std::smatch linked;
    ASSERT_TRUE(std::regex_search(lir, linked, std::regex("\\[0\\] = (allocp[0-9]+)\n"))) << lir;
    const size_t compare = lir.find("= ltuq ");
    ASSERT_NE(compare, std::string::npos) << lir;
    const size_t name = compare + 7;
    const std::string compared = lir.substr(name, lir.find(',', name) - name);
    EXPECT_NE(lir.find("\n" + compared + " = allocp 0\n"), std::string::npos) << compared << "\n" << lir;
    const size_t sample = lir.find("takeSample");
    const size_t link = size_t(linked.position(0));
    const size_t check = lir.find("handleStackOverflowMethodEnv");
    EXPECT_LT(sample, link) << lir;
    EXPECT_LT(link, check) << lir;
}

// The callee's block: a method that calls something, so that its entry checks the stack, one
// with a handler, and one that calls nothing past a loop,
// where early replacement moves it into compiled code.
const char* const kCalleeBlock = R"(
script {
    init {
        returnvoid
    }
    method straight () : * {
        getlocal0
        pushscope
        findpropstrict leaf
        callproperty leaf, 0
        returnvalue
    }
    method guarded () : * {
        getlocal0
        pushscope
    from:
        findpropstrict leaf
        callproperty leaf, 0
        returnvalue
    to:
    catch:
        returnvalue
        .try from from to to target catch type TypeError
    }
    method leaf () : int {
        pushbyte 7
        returnvalue
    }
    method spin () : int {
        pushbyte 0
        setlocal1
        jump test
    loop:
        label
        inclocal_i 1
    test:
        getlocal1
        pushbyte 1
        iflt loop
        getlocal1
        returnvalue
    }
}
)";

// The caller's block, loaded apart from the callee's with a code context of its own: it calls
// CALLEE once, runs a loop of one turn, whose poll serves the interrupt that arms the entry's
// fault, then calls CALLEE again.
const char* const kCallerBlock = R"(
script {
    init {
        getlocal0
        pushscope
        findpropstrict outer
        callpropvoid outer, 0
        returnvoid
    }
    method outer () : * {
        getlocal0
        pushscope
        findpropstrict CALLEE
        callpropvoid CALLEE, 0
        pushbyte 0
        setlocal1
        jump test
    loop:
        label
        inclocal_i 1
    test:
        getlocal1
        pushbyte 1
        iflt loop
        findpropstrict CALLEE
        callproperty CALLEE, 0
        returnvalue
    }
}
)";

class EntryFaultTest : public MethodEntryTest {
protected:
    enum { kArm = 1, kServed = 2 };
    // The second call of callee finds the stack exhausted at its entry: with served, an
    // interrupt is waiting too and is served there; without, the entry raises Error 1023.
    // What is thrown, the trace of the error or of the interrupt's service, and the code
    // context of that service.
    std::string run(MethodJit* compiler, bool earlyOsr, const std::string& callee, bool served) {
        const AvmCore::Config config = core->config;
        if (earlyOsr) ExecMgr::applyEarlyOsr(core->config);
        core->execMgr()->setCompiler(compiler);
        ScriptEnv* calleeEnv = nullptr;
        ScriptEnv* callerEnv = nullptr;
        EXPECT_EQ(load(kCalleeBlock, &calleeEnv), 0u);
        EXPECT_EQ(thrownBy([&] { core->runScript(calleeEnv); }), 0u);
        std::string caller = kCallerBlock;
        for (size_t at = caller.find("CALLEE"); at != std::string::npos; at = caller.find("CALLEE"))
            caller.replace(at, 6, callee);
        EXPECT_EQ(load(caller, &callerEnv, 76, factory.made.back()->domainEnv()), 0u);
        const CodeContext* callerContext = factory.made.back().get();
        const uintptr_t limit = core->stackLimit();
        std::string thrownText, trace, context;
        core->onInterrupt = [&](int32_t reason) {
            if (reason == kArm) {
                core->setStackLimit(~uintptr_t(0));
                if (served) core->raiseInterrupt(kServed);
                else static_cast<BootCore*>(core)->throwOnStackOverflow = true;
                return;
            }
            trace = traceText(core->newStackTrace());
            context = core->codeContext() == callerContext ? "the caller's context" : "another context";
            core->setStackLimit(limit);
        };
        core->raiseInterrupt(kArm);
        const Atom thrown = thrownBy([&] { core->runScript(callerEnv); });
        StackTrace* thrownTrace = thrown ? core->exceptionInFlight->stackTrace : nullptr;
        core->onInterrupt = nullptr;
        core->execMgr()->setCompiler(nullptr);
        core->config = config;
        if (thrown) {
            thrownText = describeError(thrown);
            trace = traceText(thrownTrace);
        }
        return thrownText + "|" + trace + "|" + context;
    }
    std::string traceText(StackTrace* trace) { return trace ? text(trace->format(core)) : "no trace"; }
};

// The interpreter checks the stack before the method is entered; compiled code, which links
// the record first, gives the same trace and code context.
TEST_F(EntryFaultTest, AFaultAtACompiledEntryBelongsToTheCaller) {
    const std::string trace = "\tat global/outer()\n\tat global$init()";
    for (const char* callee : {"straight", "guarded"}) {
        for (bool served : {false, true}) {
            SCOPED_TRACE(std::string(callee) + (served ? ", an interrupt served" : ", the stack exhausted"));
            const std::string reference = run(nullptr, false, callee, served);
            EXPECT_EQ(reference,
                      served ? "|" + trace + "|the caller's context" : "Error: Error #1023 (1023)|" + trace + "|");
            EXPECT_EQ(run(&jit, false, callee, served), reference) << "compiled";
            EXPECT_EQ(run(&jit, true, callee, served), reference) << "early OSR";
        }
    }
}

// Code moved into compiled form at a loop checks the frame it then runs in: the stack found
// exhausted there raises the error in the method, whose frame was running already.
TEST_F(EntryFaultTest, ALoopEntryChecksItsOwnFrame) {
    EXPECT_EQ(run(&jit, true, "spin", false),
              "Error: Error #1023 (1023)|\tat global/spin()\n\tat global/outer()\n\tat global$init()|");
    // The move never took the frame over: nothing is left pending for the next call of the code.
    EXPECT_EQ(core->execMgr()->currentOsr(), nullptr);
}

// A method with a handler is entered as any other, its exception frame in its own frame: it
// compares its floor with the limit before the frame guards the body.
TEST_F(MethodEntryTest, AMethodWithAHandlerChecksItsOwnFrame) {
    const char* const declarations = R"(
method @guarded (a:int) : int {
from:
    newfunction @negated
    pushnull
    getlocal1
    call 1
    convert_i
    returnvalue
to:
catch:
    pushbyte -1
    returnvalue
    .try from from to to target catch type TypeError
}
method @negated (a:int) : int {
    getlocal1
    negate_i
    returnvalue
}
)";
    EXPECT_EQ(outcome(declarations, "newfunction @guarded\npushnull\npushbyte 9\ncall 1", true), "-9");
    const std::string lir = lirOf(0);
    ASSERT_NE(lir, "") << "not compiled:\n" << listing.text();
    std::smatch floor;
    ASSERT_TRUE(std::regex_search(lir, floor, std::regex("\n(allocp[0-9]+) = allocp 0\n"))) << lir;
    EXPECT_TRUE(std::regex_search(lir, std::regex("= ltuq " + floor.str(1) + ", "))) << lir;
    // The frame is linked after the check, by stores, with no jump buffer to fill.
    const size_t check = lir.find("#handleStackOverflowMethodEnv");
    const size_t link = lir.find("#beginTry");
    ASSERT_NE(check, std::string::npos) << lir;
    ASSERT_NE(link, std::string::npos) << lir;
    EXPECT_LT(check, link) << lir;
    EXPECT_EQ(lir.find("setjmp"), std::string::npos) << lir;
}

// A class whose methods bound calls reach, and callers of them.
const std::string kBoundCallMethods = "\n" + plainClassHead("Pair extends Object") + R"(    var n : int
    method add (a:int) : int {
        getlocal0
        getproperty n
        getlocal1
        add_i
        pushshort 4321
        bitxor
        returnvalue
    }
    method both (a:int, b:uint, c:Boolean) : Number {
        getlocal1
        getlocal2
        add
        getlocal3
        add
        pushdouble 0.25
        add
        returnvalue
    }
    method four (a:int, b:int, c:int, d:int) : int {
        getlocal1
        getlocal2
        add_i
        getlocal3
        add_i
        getlocal 4
        add_i
        returnvalue
    }
    method mix (a:Number, b:int, c:Number, d:Number) : Number {
        getlocal1
        getlocal2
        subtract
        getlocal3
        multiply
        getlocal 4
        divide
        returnvalue
    }
    method inverse (a:Number) : Number {
        pushbyte 1
        getlocal1
        divide
        returnvalue
    }
    method five (a:int, b:int, c:int, d:int, e:int) : int {
        getlocal1
        getlocal2
        add_i
        getlocal3
        add_i
        getlocal 4
        add_i
        getlocal 5
        add_i
        returnvalue
    }
}
method @callAdd (p:Pair, x:int) : int {
    getlocal1
    getlocal2
    callproperty add, 1
    returnvalue
}
method @callBoth (p:Pair, x:int) : Number {
    getlocal1
    getlocal2
    pushuint 4294967295
    pushtrue
    callproperty both, 3
    returnvalue
}
method @callTime (d:Date, x:int) : Number {
    getlocal1
    callproperty AS3::getUTCDate, 0
    returnvalue
}
method @callFour (p:Pair, x:int) : int {
    getlocal1
    getlocal2
    pushbyte 3
    getlocal2
    pushbyte -7
    callproperty four, 4
    returnvalue
}
method @callMix (p:Pair, x:int) : Number {
    getlocal1
    pushdouble 2.5
    getlocal2
    pushdouble -4
    pushdouble 0.5
    callproperty mix, 4
    returnvalue
}
method @callInverse (p:Pair, x:int) : Number {
    getlocal1
    pushdouble -0.0
    callproperty inverse, 1
    returnvalue
}
method @callSetTime (d:Date, x:int) : Number {
    getlocal1
    pushdouble 172800000.5
    callproperty AS3::setTime, 1
    returnvalue
}
method @callFive (p:Pair, x:int) : int {
    getlocal1
    getlocal2
    getlocal2
    getlocal2
    getlocal2
    getlocal2
    callproperty five, 5
    returnvalue
}
)";

// Bound calls of at most four arguments pass the receiver and the arguments as words,
// Numbers as doubles, to code that takes them so (the fourth word on the stack, past the
// six argument registers, the doubles in xmm0-xmm3), and to a native through its direct
// entry; a fifth argument takes the area.
TEST_F(MethodEntryTest, BoundCallsOfFewWordsPassThemInRegisters) {
    const std::string make = installClassCode("Pair") + "findpropstrict Pair\nconstructprop Pair, 0\nsetlocal1\n";
    const std::string date = "findpropstrict Date\npushint 86400000\nconstructprop Date, 1\nsetlocal1\n";
    struct Case {
        const char* caller;
        const std::string& receiver;
        const char* expected;
        const char* call;
    };
    const Case cases[] = {
        {"callAdd", make, "4324", "direct_call"},
        {"callBoth", make, "4294967301.25", "direct_call_d"},
        // A native callee.
        {"callTime", date, "2", "direct_call_d"},
        {"callFour", make, "6", "direct_call"},
        {"callMix", make, "20", "direct_call_d"},
        {"callInverse", make, "-Infinity", "direct_call_d"},
        {"callSetTime", date, "172800000", "direct_call_d"},
        {"callFive", make, "25", "acalli"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        const std::string body = c.receiver + "newfunction @" + c.caller + "\npushnull\ngetlocal1\npushbyte 5\ncall 2";
        const std::string reference = outcome(kBoundCallMethods, body.c_str(), false);
        EXPECT_EQ(reference, c.expected);
        listing = StringJitLog();
        EXPECT_EQ(outcome(kBoundCallMethods, body.c_str(), true), reference);
        const std::string& text = listing.text();
        EXPECT_NE(text.find(c.call), std::string::npos) << text;
        if (std::string(c.caller) == "callAdd") {
            // The callee takes its receiver and argument as parameters, and keeps no area.
            const std::string callee = lirOf("Pair/add");
            ASSERT_FALSE(callee.empty()) << text;
            EXPECT_NE(callee.find("paramq 3 rcx"), std::string::npos) << callee;
            EXPECT_EQ(callee.find("liveq allocp"), std::string::npos) << callee;
        }
        if (std::string(c.caller) == "callFour") {
            // Its last word is the seventh integer argument of the call: the callee reads it
            // from the stack.
            const std::string callee = lirOf("Pair/four");
            ASSERT_FALSE(callee.empty()) << text;
            EXPECT_NE(callee.find("paramq 6"), std::string::npos) << callee;
        }
        if (std::string(c.caller) == "callMix") {
            // The receiver and the int are words; the Numbers take xmm0-xmm2 in their order.
            const std::string callee = lirOf("Pair/mix");
            ASSERT_FALSE(callee.empty()) << text;
            for (const char* param : {"paramq 2 rdx", "paramq 3 rcx", "paramq 0 xmm0", "paramq 1 xmm1", "paramq 2 xmm2"})
                EXPECT_NE(callee.find(param), std::string::npos) << param << "\n" << callee;
            EXPECT_EQ(callee.find("liveq allocp"), std::string::npos) << callee;
        }
    }
}

// A class whose methods take their last arguments as a rest array or read arguments, read
// lazily (by length and index) or made whole, and callers of them by bound calls, through
// Function.call and apply, and by the interpreter.
const std::string kRestCallMethods = "\n" + plainClassHead("Spread extends Object") + R"(    method picked (i:int, ...) : int need_rest {
        getlocal2
        pushbyte 1
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        getlocal2
        pushbyte 0
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        subtract_i
        pushbyte 100
        multiply_i
        getlocal2
        getproperty length
        add_i
        getlocal1
        add_i
        returnvalue
    }
    method joined (i:int, ...) : String need_rest {
        getlocal2
        pushstring "|"
        callproperty join, 1
        getlocal1
        add
        coerce_s
        returnvalue
    }
    method counted (i:int) : int need_arguments {
        getlocal1
        getlocal2
        getproperty length
        pushbyte 10
        multiply_i
        add_i
        getlocal2
        pushbyte 0
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        add_i
        returnvalue
    }
}
method @restCalls (s:Spread, x:int) : String {
    pushstring ""
    getlocal1
    getlocal2
    callproperty picked, 1
    add
    pushstring ","
    add
    getlocal1
    getlocal2
    pushbyte 7
    callproperty picked, 2
    add
    pushstring ","
    add
    getlocal1
    getlocal2
    pushbyte 7
    pushbyte 20
    callproperty picked, 3
    add
    pushstring ","
    add
    getlocal1
    getlocal2
    pushbyte 1
    pushbyte 2
    pushbyte 30
    pushbyte 40
    pushbyte 50
    callproperty picked, 6
    add
    pushstring ","
    add
    getlocal1
    getlocal2
    callproperty joined, 1
    add
    pushstring ","
    add
    getlocal1
    getlocal2
    pushstring "a"
    pushnull
    callproperty joined, 3
    add
    pushstring ","
    add
    getlocal1
    getlocal2
    callproperty counted, 1
    add
    pushstring ","
    add
    getlocal1
    getlocal2
    pushbyte 3
    pushbyte 4
    callproperty counted, 3
    add
    pushstring ","
    add
    getlocal1
    getproperty picked
    getlocal1
    getlocal2
    pushbyte 1
    pushbyte 9
    callproperty call, 4
    add
    pushstring ","
    add
    getlocal1
    getproperty counted
    getlocal1
    getlocal2
    pushbyte 5
    newarray 2
    callproperty apply, 2
    add
    pushstring ","
    add
    getlocal1
    getproperty joined
    getlocal1
    getlocal2
    pushbyte 8
    newarray 2
    callproperty apply, 2
    add
    returnvalue
}
)";

// Bound calls of methods that make a rest array or an arguments object pass their words in
// the area the callee reads, with no trampoline between: every count of extra arguments,
// none among them, and the calls through Function.call and apply give the interpreter's
// results, whether the callees run compiled or interpreted.
TEST_F(MethodEntryTest, CallsOfRestAndArgumentsMethodsPassTheArea) {
    const std::string body = installClassCode("Spread") +
                             "findpropstrict Spread\nconstructprop Spread, 0\nsetlocal1\n"
                             "newfunction @restCalls\npushnull\ngetlocal1\npushbyte 5\ncall 2";
    const std::string reference = outcome(kRestCallMethods, body, false);
    EXPECT_EQ(reference, "5,-694,1307,110,5,a|5,20,40,807,30,85") << reference;
    listing = StringJitLog();
    EXPECT_EQ(outcome(kRestCallMethods, body, true), reference);
    // The caller, after the class's initializers and its three methods.
    const std::string caller = lirOf(5);
    ASSERT_FALSE(caller.empty()) << listing.text();
    EXPECT_EQ(caller.find("direct_call"), std::string::npos) << caller;
    EXPECT_NE(caller.find("acalli"), std::string::npos) << caller;
    ASSERT_FALSE(lirOf("Spread/picked").empty()) << listing.text();
    ASSERT_FALSE(lirOf("Spread/counted").empty()) << listing.text();
}

// A rest array or arguments object left out counts the arguments past the declared
// parameters: none where the caller left an optional parameter out, and every one for an
// arguments object.
TEST_F(MethodEntryTest, ALeftOutArraysLengthCountsTheArgumentsPastTheDeclaredOnes) {
    const std::string methods = R"(
method @optionalRest (i:int, j:int = 5, ...) : int need_rest {
    getlocal3
    getproperty length
    convert_i
    pushbyte 100
    multiply_i
    getlocal2
    add_i
    returnvalue
}
method @plainRest (i:int, ...) : int need_rest {
    getlocal2
    getproperty length
    convert_i
    getlocal1
    add_i
    returnvalue
}
method @counted () : int need_arguments {
    getlocal1
    getproperty length
    convert_i
    returnvalue
}
)";
    // Each function called with these arguments, the answers joined by commas.
    struct Call {
        const char* function;
        std::vector<int> arguments;
    } const calls[] = {{"optionalRest", {1}}, {"optionalRest", {1, 7}}, {"optionalRest", {1, 7, 8, 9}},
                       {"plainRest", {1}},    {"plainRest", {1, 2, 3}}, {"counted", {}},
                       {"counted", {1, 2, 3}}};
    std::string lengths = "method @lengths () : String {\npushstring \"\"\n";
    for (const Call& c : calls) {
        if (&c != &calls[0]) lengths += "pushstring \",\"\nadd\n";
        lengths += std::string("newfunction @") + c.function + "\npushnull\n";
        for (int a : c.arguments) lengths += "pushbyte " + std::to_string(a) + "\n";
        lengths += "call " + std::to_string(c.arguments.size()) + "\nadd\n";
    }
    lengths += "returnvalue\n}\n";
    const std::string body = "newfunction @lengths\npushnull\ncall 0";
    const std::string reference = outcome(methods + lengths, body, false);
    EXPECT_EQ(reference, "5,7,207,1,3,0,3") << reference;
    EXPECT_EQ(outcome(methods + lengths, body, true), reference);
}

// An element read in place once an earlier read made the array (an index past the count,
// negative, a fraction, a string, null) gives the element the array holds, as does one
// past the count that finds the prototype's; the interpreter's answers for each count of
// extra arguments.
TEST_F(MethodEntryTest, ALeftOutArraysElementsReadTheSameAfterTheArrayIsMade) {
    const std::string methods = R"(
method @afterMade (k:*, ...) : String need_rest {
    getlocal2
    getlocal1
    getproperty MultinameL([PackageNamespace("")])
    pushstring "/"
    add
    getlocal2
    pushbyte 0
    getproperty MultinameL([PackageNamespace("")])
    add
    pushstring "/"
    add
    getlocal2
    pushbyte 1
    getproperty MultinameL([PackageNamespace("")])
    add
    pushstring "/"
    add
    getlocal2
    getproperty length
    add
    coerce_s
    returnvalue
}
)";
    const char* const indices[] = {"pushbyte 0", "pushbyte 1", "pushbyte 5", "pushbyte -1", "pushdouble 1.5",
                                   "pushstring \"0\"", "pushstring \"length\"", "pushnull"};
    const std::vector<const char*> extras[] = {{}, {"pushbyte 3"}, {"pushbyte 3", "pushstring \"s\""},
                                               {"pushbyte 3", "pushnull", "pushdouble 2.5"}};
    std::string reads = "method @reads () : String {\n"
                        "getlex Array\ngetproperty prototype\npushbyte 1\npushstring \"p\"\n"
                        "setproperty MultinameL([PackageNamespace(\"\")])\npushstring \"\"\n";
    for (const char* index : indices) {
        for (const std::vector<const char*>& more : extras) {
            reads += "newfunction @afterMade\npushnull\n" + std::string(index) + "\n";
            for (const char* a : more) reads += std::string(a) + "\n";
            reads += "call " + std::to_string(more.size() + 1) + "\nadd\npushstring \",\"\nadd\n";
        }
    }
    reads += "returnvalue\n}\n";
    const std::string body = "newfunction @reads\npushnull\ncall 0";
    const std::string reference = outcome(methods + reads, body, false);
    EXPECT_NE(reference.find("3/3/p/1,"), std::string::npos) << reference;
    listing = StringJitLog();
    EXPECT_EQ(outcome(methods + reads, body, true), reference);
    // The reads were compiled lazily (the array made only by a read that needs it).
    EXPECT_NE(listing.text().find("restargHelper"), std::string::npos) << listing.text();
}

}  // namespace
}  // namespace corvex
