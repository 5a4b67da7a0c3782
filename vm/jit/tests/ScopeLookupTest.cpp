// Names the verifier finds on the scope chain: another script's global, an activation's
// or a catch scope's slot, an outer activation seen from a closure. The compiled method
// takes the holder without the interpreter's scope search and gives the interpreter's
// results; a scope entry whose value may be of a subtype that holds the name keeps the
// method in the interpreter.
#include <gtest/gtest.h>

#include <string>

#include "vm/exec/ExecMgr.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// The first script runs on the first lookup of one of its names.
const std::string kDefiningScript = "\n" + plainClassHead("Base extends Object") + R"(}

)" + plainClassHead("Sub extends Base") + R"(    var label : String = "sub"
}

script {
    init {
        getlocal0
        pushscope
        findpropstrict runs
        dup
        getproperty runs
        increment_i
        setproperty runs
        returnvoid
    }
    var answer : int = 40
    var runs : int
    method twice (n:int) : int {
        getlocal1
        pushbyte 2
        multiply_i
        returnvalue
    }
}

method @closure () : int {
    findpropstrict kept
    getproperty kept
    returnvalue
}

method @activation (n:int) : int need_activation {
    newactivation
    dup
    setlocal2
    pushscope
    findpropstrict kept
    getlocal1
    setproperty kept
    findpropstrict kept
    getproperty kept
    getlex kept
    add_i
    newfunction @closure
    pushnull
    call 0
    convert_i
    add_i
    returnvalue
    var kept : int
}
)";

// The script that makes Base and Sub, then stores into result what call leaves (after
// its own members, which the caller may leave open).
std::string lookingScript(const std::string& call, const std::string& members) {
    return R"(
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
        getlex Base
        pushscope
        getlex Base
        newclass Sub
        popscope
        popscope
        initproperty Sub
        findproperty result
)" + call + R"(        setproperty result
        returnvoid
    }
    var result : * slot 1
    var label : String = "global"
    class Base
    class Sub
)" + members;
}

const std::string kLookingScript = lookingScript("        findpropstrict look\n        callproperty look, 0\n",
                                                 "    method look () : * {\n        getlocal0\n        pushscope\n");

class ScopeLookupTest : public testing::ListingWorldTest {
protected:
    std::string run(const std::string& lookBody, bool compile) {
        return programOutcome(std::string(kDefiningScript) + kLookingScript + lookBody + "    }\n}\n", compile);
    }
};

TEST_F(ScopeLookupTest, HoldersTheTypesFixAreTakenWithoutTheSearch) {
    struct Case {
        const char* what;
        const char* body;
        const char* expected;
        // The methods whose LIR must hold no scope search (the anonymous ones by their
        // index in the block).
        const char* methods[2];
    };
    const Case cases[] = {
        // The defining script runs once, on the first of the lookups.
        {"another script's slot, first lookup runs its script",
         "findpropstrict answer\ngetproperty answer\ngetlex answer\nadd_i\nfindpropstrict runs\ngetproperty runs\n"
         "add_i\nreturnvalue\n",
         "81", {"global/look", nullptr}},
        {"another script's method", "findproperty twice\npushbyte 21\ncallproperty twice, 1\nreturnvalue\n", "42",
         {"global/look", nullptr}},
        // The activation's slot, and the closure's outer activation.
        {"activation and outer activation", "newfunction @activation\npushnull\npushbyte 5\ncall 1\nreturnvalue\n",
         "15", {"MethodInfo-7", "MethodInfo-6"}},
        {"catch scope",
         "from:\npushstring \"caught\"\nthrow\nto:\nreturnvoid\ncaught:\ngetlocal0\npushscope\nnewcatch 0\ndup\n"
         "pushscope\nswap\nsetslot 1\nfindpropstrict e\ngetproperty e\ngetlex e\nadd\nreturnvalue\n"
         ".try from from to to target caught name e\n",
         "caughtcaught", {"global/look", nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reference = run(c.body, false);
        EXPECT_EQ(reference, c.expected);
        listing = StringJitLog();
        EXPECT_EQ(run(c.body, true), reference);
        const std::string& text = listing.text();
        for (const char* method : c.methods) {
            if (!method) continue;
            const std::string lir = lirOf(method);
            ASSERT_FALSE(lir.empty()) << method << "\n" << text;
            EXPECT_EQ(lir.find("#findproperty ("), std::string::npos) << lir;
        }
    }
}

TEST_F(ScopeLookupTest, AnEntryOfASubtypeThatHoldsTheNameKeepsTheInterpretersAnswer) {
    // The entry is typed Base, or untyped; a Sub's own label comes before the global's,
    // and only the search finds it.
    for (const char* coercion : {"coerce Base", "coerce_a"}) {
        SCOPED_TRACE(coercion);
        const std::string body = std::string("findpropstrict Sub\nconstructprop Sub, 0\n") + coercion +
                                 "\npushscope\nfindpropstrict label\ngetproperty label\nreturnvalue\n";
        EXPECT_EQ(run(body, false), "sub");
        listing = StringJitLog();
        EXPECT_EQ(run(body, true), "sub");
        EXPECT_NE(lirOf("global/look").find("#findproperty ("), std::string::npos) << listing.text();
    }
    EXPECT_EQ(jit.stats().declined, 0u);
    for (const auto& [why, count] : jit.stats().reasons) ADD_FAILURE() << count << " declined: " << why;
    const char* base = "findpropstrict Base\nconstructprop Base, 0\npushscope\nfindpropstrict label\n"
                       "getproperty label\nreturnvalue\n";
    EXPECT_EQ(run(base, false), "global");
    EXPECT_EQ(run(base, true), "global");
}

// The bottom scope entry of a method with an outer chain is looked at by the chain's type
// of it, by the search as by compiled code: a Sub's own label does not answer in a Base
// method, whose chain says the entry is a Base, and the global's does.
TEST_F(ScopeLookupTest, TheBottomEntryUnderAnOuterChainAnswersByTheChainsType) {
    const std::string source = "\n" + plainClassHead("Base extends Object") + R"(    method who () : * {
        getlocal0
        pushscope
        findpropstrict label
        getproperty label
        returnvalue
    }
}

)" + plainClassHead("Sub extends Base") + R"(    var label : String = "sub"
}

)" + lookingScript("        findpropstrict Sub\n        constructprop Sub, 0\n        callproperty who, 0\n", "}\n");
    EXPECT_EQ(programOutcome(source, false), "global");
    listing = StringJitLog();
    EXPECT_EQ(programOutcome(source, true), "global");
    const std::string lir = lirOf("Base/who");
    ASSERT_FALSE(lir.empty()) << listing.text();
    EXPECT_EQ(lir.find("#findproperty ("), std::string::npos) << lir;
}

// getglobalscope reads the global where it is: a method with an outer chain reads the
// chain's scope 0, the script's initializer (no outer chain, and compiled only where
// everything is) its own first scope entry; neither calls a helper for it.
TEST_F(ScopeLookupTest, TheGlobalScopeIsReadWhereItLies) {
    const struct {
        const char* what;
        std::string source;
        const char* method;
    } cases[] = {
        {"a method under the script's chain",
         std::string(kDefiningScript) + kLookingScript + "getglobalscope\ngetproperty label\nreturnvalue\n    }\n}\n",
         "global/look"},
        {"the script's initializer",
         std::string(kDefiningScript) + lookingScript("        getglobalscope\n        getproperty label\n", "}\n"),
         "global$init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(programOutcome(c.source, false), "global");
        listing = StringJitLog();
        core->config.runMode = ExecMgr::kCompileAll;
        EXPECT_EQ(programOutcome(c.source, true), "global");
        core->config.runMode = 0;
        const std::string lir = lirOf(c.method);
        ASSERT_FALSE(lir.empty()) << listing.text();
        EXPECT_EQ(lir.find("#globalScope"), std::string::npos) << lir;
    }
}

}  // namespace
}  // namespace corvex
