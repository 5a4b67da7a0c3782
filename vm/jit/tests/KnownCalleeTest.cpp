// Bound calls whose callee no receiver can change (a script's own method, a method of a final
// class, a final method) take the callee's entry from its own record: every such call gives
// what the interpreter gives, whatever the receiver, the arguments or the callee does, and
// calls a method overridden in a class made after the caller was compiled through the
// receiver's table.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// Builds a program from three classes, a script with calling loops and a main body that each case
// supplies, then compares its interpreted and compiled outcomes. The class methods are simple
// sums, so every expected total can be worked out by hand: step gives n + 1, or n + 100 in
// Derived, fixed gives n plus the number of rest arguments, and twice gives 2n. The loops steps,
// sealedSteps and globalSteps make the bound calls. The last test keeps one program loaded and
// adds classes to it afterwards, so the order of loading and running is part of what it checks.
const std::string kCalleeClasses = plainClassHead("Base extends Object") + R"(    method step (n:int) : int {
        getlocal1
        pushbyte 1
        add_i
        returnvalue
    }
    method fixed (n:int, ...) : int final {
        getlocal1
        getlocal2
        getproperty length
        add_i
        returnvalue
    }
}
)" + plainClassHead("Derived extends Base") +
                                   R"(    method step (n:int) : int override {
        getlocal1
        pushbyte 100
        add_i
        returnvalue
    }
}
)" + plainClassHead("Sealed extends Object final") +
                                   R"(    method twice (n:int) : int {
        getlocal1
        pushbyte 2
        multiply_i
        returnvalue
    }
    method raise (n:int) : int {
        getlocal1
        pushbyte 3
        ifne fine
        pushstring "three"
        throw
    fine:
        getlocal1
        returnvalue
    }
}
)";

// The script, whose initializer makes the classes and stores what main gives.
// A method of o's type's receivers summing o.first(i) and o.second(i, ...) over n turns; locals:
// 1 o, 2 n, 3 i, 4 sum.
std::string receiverLoop(const char* name, const char* type, const char* first, const char* second, int extra) {
    // The second call gets i as its first argument and extra more copies of it. With extra 2 the
    // call is fixed(i, i, i), whose rest array has two elements, so it gives i + 2.
    std::string call = "        getlocal1\n        getlocal3\n";
    for (int e = 0; e < extra; e++) call += "        getlocal3\n";
    // The loop enters at its test, so n = 0 gives 0 without a call. Both results are added to
    // local 4 within one turn, so a throw in either call leaves the method with no sum returned.
    return std::string("    method ") + name + " (o:" + type + ", n:int) : int {\n" +
           "        getlocal0\n        pushscope\n        pushbyte 0\n        setlocal3\n        pushbyte 0\n"
           "        setlocal 4\n        jump test\n    body:\n        label\n        getlocal 4\n"
           "        getlocal1\n        getlocal3\n        callproperty " +
           first + ", 1\n        add_i\n" + call + "        callproperty " + second + ", " + std::to_string(extra + 1) +
           "\n        add_i\n"
           "        setlocal 4\n        inclocal_i 3\n    test:\n        getlocal3\n        getlocal2\n"
           "        iflt body\n        getlocal 4\n        returnvalue\n    }\n";
}

// The text stops inside main, just after its scope is pushed: whoever uses it must append a body
// that returns and then close both the method and the script. In init, Base is stored before
// Derived is made, because Derived's class is created with getlex Base as its base and on its
// scope stack.
const std::string kCallingScript = R"(
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass Base
        popscope
        initproperty Base
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass Sealed
        popscope
        initproperty Sealed
        getscopeobject 0
        getlex Object
        pushscope
        getlex Base
        pushscope
        getlex Base
        newclass Derived
        popscope
        popscope
        initproperty Derived
        findproperty result
        findpropstrict main
        callproperty main, 0
        setproperty result
        returnvoid
    }
    var result : * slot 1
    class Base
    class Derived
    class Sealed
    ; rest[1] - rest[0] + rest.length, 0 past the arguments given
    method picked (i:int, ...) : int {
        getlocal2
        pushbyte 1
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        getlocal2
        pushbyte 0
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        subtract_i
        getlocal2
        getproperty length
        convert_i
        add_i
        returnvalue
    }
    method one (i:int) : int {
        getlocal1
        pushbyte 7
        add_i
        returnvalue
    }
    ; locals: 1 n, 2 i, 3 sum
    method globalSteps (n:int) : int {
        getlocal0
        pushscope
        pushbyte 0
        setlocal2
        pushbyte 0
        setlocal3
        jump test
    body:
        label
        getlocal3
        findpropstrict picked
        getlocal2
        getlocal2
        pushbyte 1
        add_i
        getlocal2
        pushbyte 3
        add_i
        callproperty picked, 3
        convert_i
        add_i
        findpropstrict picked
        getlocal2
        getlocal2
        callproperty picked, 2
        convert_i
        add_i
        findpropstrict one
        getlocal2
        callproperty one, 1
        add_i
        setlocal3
        inclocal_i 2
    test:
        getlocal2
        getlocal1
        iflt body
        getlocal3
        returnvalue
    }
    method main () : * {
        getlocal0
        pushscope
)";
// The script above, with the loops over class instances among its methods.
std::string callingScript() {
    // Per turn, steps adds (i + 1) + (i + 2) = 2i + 3 on a Base, which is 35 over i = 0 to 4.
    // sealedSteps adds 2i + i = 3i, which is 9 over i = 0 to 2.
    const std::string loops =
        receiverLoop("steps", "Base", "step", "fixed", 2) + receiverLoop("sealedSteps", "Sealed", "twice", "raise", 0);
    // The loops must go in ahead of main, since main is left open at the end of the text and has
    // to stay last.
    const size_t main = kCallingScript.find("    method main");
    return kCallingScript.substr(0, main) + loops + kCallingScript.substr(main);
}

class KnownCalleeTest : public testing::ListingWorldTest {
protected:
    // Each run assembles and loads the whole program afresh. The two closing braces end main and
    // the script that kCallingScript leaves open.
    std::string run(const std::string& mainBody, bool compile) {
        return programOutcome(kCalleeClasses + callingScript() + mainBody + "    }\n}\n", compile);
    }
};

// Each loop sums its calls over n = 5 turns; a second call after the first runs them compiled.
TEST_F(KnownCalleeTest, KnownCalleesGiveTheInterpretersResultsForEveryReceiverAndArguments) {
    const std::string base = "findpropstrict Base\nconstructprop Base, 0\n";
    const std::string sealed = "findpropstrict Sealed\nconstructprop Sealed, 0\n";
    // Each copy of the call leaves one value and add joins them, so the expected number is double
    // that of a single call: 35 + 35 = 70 for steps on a Base.
    const auto twice = [](const std::string& call) { return call + call + "add\nreturnvalue\n"; };
    struct Case {
        const char* what;
        std::string body;
        // Written out by hand, so that a mistake shared by the interpreter and the compiler is
        // still noticed.
        const char* expected;
    };
    // In globalSteps a turn adds picked(i, i + 1, i + 3) = 2 + 2 = 4, picked(i, i) = 0 - i + 1 and
    // one(i) = i + 7, which makes 12 whatever i is; five turns give 60 and two calls 120. On a
    // Derived, a turn of steps adds (i + 100) + (i + 2), so five turns give 530, and the mixed
    // case is 35 + 530 + 35 = 600. raise throws at 3, so sealedSteps completes with n = 3 and
    // throws with n = 5.
    const Case cases[] = {
        {"a script's methods, with a rest array given one and two arguments and none past",
         twice("findpropstrict globalSteps\npushbyte 5\ncallproperty globalSteps, 1\n"), "120"},
        {"a final method and one a subclass may override, on the base class",
         twice("findpropstrict steps\n" + base + "pushbyte 5\ncallproperty steps, 2\n"), "70"},
        {"the same, on the base class and a subclass that overrides one of them in turn",
         "findpropstrict steps\n" + base +
             "pushbyte 5\ncallproperty steps, 2\n"
             "findpropstrict steps\nfindpropstrict Derived\nconstructprop Derived, 0\npushbyte 5\n"
             "callproperty steps, 2\nadd\n"
             "findpropstrict steps\n" +
             base + "pushbyte 5\ncallproperty steps, 2\nadd\nreturnvalue\n",
         "600"},
        {"a null receiver of a final method",
         "findpropstrict steps\n" + base +
             "pushbyte 5\ncallproperty steps, 2\npop\n"
             "findpropstrict steps\npushnull\npushbyte 5\ncallproperty steps, 2\nreturnvalue\n",
         "error TypeError: Error #1009 (1009)"},
        {"a final class's methods",
         twice("findpropstrict sealedSteps\n" + sealed + "pushbyte 3\ncallproperty sealedSteps, 2\n"), "18"},
        {"a final class's method that throws in the loop",
         "findpropstrict sealedSteps\n" + sealed +
             "pushbyte 3\ncallproperty sealedSteps, 2\npop\n"
             "findpropstrict sealedSteps\n" +
             sealed + "pushbyte 5\ncallproperty sealedSteps, 2\nreturnvalue\n",
         "error not an object"},
        // The counts the verifier leaves to the late-bound call, which raises the error.
        {"too few arguments for a final method",
         "findpropstrict steps\n" + base + "pushbyte 5\ncallproperty steps, 2\npop\n" + base +
             "callproperty fixed, 0\nreturnvalue\n",
         "error ArgumentError: Error #1063 (1063)"},
        {"too many arguments for a final class's method",
         "findpropstrict sealedSteps\n" + sealed + "pushbyte 3\ncallproperty sealedSteps, 2\npop\n" + sealed +
             "pushbyte 1\npushbyte 2\ncallproperty twice, 2\nreturnvalue\n",
         "error ArgumentError: Error #1063 (1063)"},
        {"too few arguments for a script's method",
         "findpropstrict globalSteps\npushbyte 5\ncallproperty globalSteps, 1\npop\n"
         "findpropstrict picked\ncallproperty picked, 0\nreturnvalue\n",
         "error ArgumentError: Error #1063 (1063)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The interpreted run comes first and gives the reference for the compiled one.
        const std::string reference = run(c.body, false);
        EXPECT_EQ(reference, c.expected);
        listing = StringJitLog();
        EXPECT_EQ(run(c.body, true), reference);
    }
}

// Blocks loaded later, in a child domain, once steps ran compiled: a class overriding the final
// method fails when its script runs, as interpreted; one overriding the other method has its override called.
TEST_F(KnownCalleeTest, AClassLoadedLaterOverridesOnlyWhatItMay) {
    // Builds a block whose class Later overrides the named method to return 50, and whose script
    // passes a Later to the steps already loaded. The override of fixed repeats its rest
    // parameter, so that its signature has the same form as the one in Base.
    const auto later = [](const std::string& head, const std::string& method) {
        return head + "    method " + method + " (n:int" + (method == "fixed" ? ", ..." : "") +
               ") : int override {\n        pushbyte 50\n        returnvalue\n    }\n}\n"
               "script {\n    init {\n        getlocal0\n        pushscope\n        getscopeobject 0\n"
               "        getlex Object\n        pushscope\n        getlex Base\n        pushscope\n"
               "        getlex Base\n        newclass Later\n        popscope\n        popscope\n"
               "        initproperty Later\n        findproperty laterResult\n        findpropstrict steps\n"
               "        findpropstrict Later\n        constructprop Later, 0\n        pushbyte 5\n"
               "        callproperty steps, 2\n        setproperty laterResult\n        returnvoid\n    }\n"
               "    var laterResult : * slot 1\n    class Later\n}\n";
    };
    const std::string head = plainClassHead("Later extends Base");
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        ScriptEnv* first = nullptr;
        // main only returns null here: this load is for the classes and loops, which the test then
        // calls directly.
        ASSERT_EQ(load(kCalleeClasses + callingScript() + "pushnull\nreturnvalue\n    }\n}\n", &first), 0u);
        ASSERT_EQ(thrownBy([&] { core->runScript(first); }), 0u);
        const Atom global = first->global()->toAtom();
        const Atom base = property(global, "Base");
        Atom made = 0;
        Atom none[1] = {nullObjectAtom};
        ASSERT_EQ(thrownBy([&] { made = objectOf(base)->construct(0, none); }), 0u);
        // Both rounds finish before any later block is loaded, so steps has already run with only
        // Base and Derived in existence.
        for (int round = 0; round < 2; round++)
            EXPECT_EQ(callOutcome(global, "steps", {made, core->intToAtom(5)}, 0), "result 35");
        // The later blocks name Base and steps without defining them; loading them under the first
        // program's domain is what lets those names be found.
        DomainEnv* domain = first->abcEnv()->domainEnv();
        ScriptEnv* sealedOff = nullptr;
        ASSERT_EQ(load(later(head, "fixed"), &sealedOff, 76, domain), 0u);
        // The load succeeds and the error comes from running the script, whose init creates the
        // class. It stops there, before its own call of steps.
        EXPECT_EQ(errorIdOf(thrownBy([&] { core->runScript(sealedOff); })), 1053);
        ScriptEnv* overriding = nullptr;
        // Uses the same domain after the failed script, so this also shows that the failure leaves
        // Base and steps usable. The total is 5 * 50 from the override plus 2 + 3 + 4 + 5 + 6 = 20
        // from fixed, which is 270.
        ASSERT_EQ(load(later(head, "step"), &overriding, 76, domain), 0u);
        ASSERT_EQ(thrownBy([&] { core->runScript(overriding); }), 0u);
        // step answers 50 at each of five turns; fixed is the base's, i + 2.
        EXPECT_EQ(render(property(overriding->global()->toAtom(), "laterResult")), "270");
        core->execMgr()->setCompiler(nullptr);
    }
    // Equal results alone would not show that steps was compiled; a listing under its name does.
    EXPECT_NE(lirOf("global/steps"), "");
}

}  // namespace
}  // namespace corvex
