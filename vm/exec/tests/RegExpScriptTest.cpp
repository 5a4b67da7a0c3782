// RegExp from script: construction and its flags, exec and test, lastIndex, the
// prototype functions.
#include "vm/builtins/RegExpClass.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// Runs each test in a booted world. The cases are assembler fragments that leave one value on the
// stack, compared as text, or that raise the numbered error in the last column (0 for none).
class RegExpScriptTest : public BootedWorldTest {
protected:
    // The base fixture is set up first because boot() builds on it; the scripts then find RegExp
    // by name through getlex.
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
    }
};

// Assembler text that leaves a new RegExp on the stack. It ends in a newline so that further
// instructions can be appended directly. Null flags construct with one argument, while an empty
// string still passes a second one, which is how "no flags" differs from a plain regExp("a"). The
// source is pasted between quotes as is, so the caller must escape it for the assembler.
std::string regExp(const std::string& source, const char* flags = nullptr) {
    std::string body = "getlex RegExp\n pushstring \"" + source + "\"\n";
    if (flags) return body + " pushstring \"" + flags + "\"\n construct 2\n";
    return body + " construct 1\n";
}

TEST_F(RegExpScriptTest, ConstructionAndFlags) {
    // Expects the RegExp on top of the stack. Each dup, getproperty, swap leaves a flag below and
    // the RegExp back on top; the last getproperty consumes it. The five values then lie in the
    // order global, ignoreCase, multiline, dotall, extended for newarray. The y in "gimsxy" is
    // accepted but not read back here.
    const std::string flagList = "dup\n getproperty global\n swap\n dup\n getproperty ignoreCase\n swap\n dup\n"
                                 " getproperty multiline\n swap\n dup\n getproperty dotall\n swap\n"
                                 " getproperty extended\n newarray 5\n";
    // For the call that gives its argument back, the swaps arrange the stack as original, RegExp,
    // null receiver, argument. call 1 consumes the upper three, and strictequals compares the
    // result with the original by identity.
    const ScriptCase cases[] = {
        {"no argument", "getlex RegExp\n construct 0\n getproperty source", "", 0},
        {"all flags", regExp("a", "gimsxy") + flagList, "true,true,true,true,true", 0},
        {"no flags", regExp("a", "") + flagList, "false,false,false,false,false", 0},
        {"flags after the second slash", regExp("a/b/g") + "dup\n getproperty global\n swap\n getproperty source\n"
                                                           " newarray 2", "true,a/b/g", 0},
        {"copy", regExp("a+", "g") + "getlex RegExp\n swap\n construct 1\n dup\n getproperty source\n swap\n"
                                     " getproperty global\n newarray 2", "a+,true", 0},
        {"copy with flags", regExp("a") + "getlex RegExp\n swap\n pushstring \"g\"\n construct 2", "", 1100},
        {"called with a RegExp gives it back", regExp("a") + "dup\n getlex RegExp\n swap\n pushnull\n swap\n"
                                                             " call 1\n strictequals", "true", 0},
        {"class length", "getlex RegExp\n getproperty length", "1", 0},
    };
    expectCases("", cases, std::size(cases));
    ClassClosure* cls = toplevel->regExpClass();
    ASSERT_NE(cls, nullptr);
    // The prototype is itself a RegExp with source "(?:)", unlike an instance constructed without
    // arguments, whose source is empty.
    EXPECT_EQ(textOf(property(cls->prototypePtr()->toAtom(), "source")), "(?:)");
}

TEST_F(RegExpScriptTest, ExecAndTest) {
    // Backslashes are unescaped twice, by C++ and by the assembler: four here become two in the
    // script text and one in the pattern, giving (\d+)-(\d+).
    const std::string pairs = regExp("(\\\\d+)-(\\\\d+)");
    // With the global flag, exec starts at lastIndex and moves it past the match: in "abcb" the
    // matches at 1 and 3 leave 2, then 4. A failed global exec puts it back to 0, while a
    // non-global one leaves the 3 that was set. A null argument is searched as the text "null",
    // hence the match "ul". The malformed pattern "(" raises nothing when constructed and simply
    // fails to match.
    const ScriptCase cases[] = {
        {"exec groups", pairs + "pushstring \"x 12-34\"\n callproperty AS3::exec, 1", "12-34,12,34", 0},
        {"exec index and input", pairs + "pushstring \"x 12-34\"\n callproperty AS3::exec, 1\n dup\n getproperty index\n"
                                         " swap\n getproperty input\n newarray 2", "2,x 12-34", 0},
        {"exec without a match", pairs + "pushstring \"none\"\n callproperty AS3::exec, 1", "null", 0},
        {"exec of null reads null", regExp("ul") + "pushnull\n callproperty AS3::exec, 1", "ul", 0},
        {"exec without argument", regExp("") + "callproperty AS3::exec, 0\n getproperty index", "0", 0},
        {"named group", regExp("(?P<year>\\\\d{4})") + "pushstring \"in 2024\"\n callproperty AS3::exec, 1\n"
                                                       " getproperty year", "2024", 0},
        {"test", pairs + "dup\n pushstring \"1-2\"\n callproperty AS3::test, 1\n swap\n pushstring \"1+2\"\n"
                         " callproperty AS3::test, 1\n newarray 2", "true,false", 0},
        {"global exec moves lastIndex", regExp("b", "g") + "dup\n dup\n pushstring \"abcb\"\n"
                                                           " callpropvoid AS3::exec, 1\n getproperty lastIndex\n swap\n"
                                                           " dup\n pushstring \"abcb\"\n callpropvoid AS3::exec, 1\n"
                                                           " getproperty lastIndex\n newarray 2", "2,4", 0},
        {"failed global exec resets lastIndex", regExp("b", "g") + "dup\n pushbyte 3\n setproperty lastIndex\n dup\n"
                                                                   " pushstring \"ab\"\n callpropvoid AS3::exec, 1\n"
                                                                   " getproperty lastIndex", "0", 0},
        {"non-global exec leaves lastIndex", regExp("b") + "dup\n pushbyte 3\n setproperty lastIndex\n dup\n"
                                                           " pushstring \"ab\"\n callpropvoid AS3::exec, 1\n"
                                                           " getproperty lastIndex", "3", 0},
        {"lastIndex converts to int", regExp("b") + "dup\n pushstring \"7\"\n setproperty lastIndex\n"
                                                    " getproperty lastIndex", "7", 0},
        {"invalid pattern never matches", regExp("(") + "pushstring \"(\"\n callproperty AS3::test, 1", "false", 0},
    };
    expectCases("", cases, std::size(cases));
}

// A class of the program's own that extends RegExp: its instances are RegExps, given
// their pattern by the base constructor.
TEST_F(RegExpScriptTest, Subclass) {
    // Local 1 holds the array of arguments. If its length is above 0, elements 0 and 1 go to the
    // base constructor as pattern and flags; otherwise the base is called with none. The second
    // branch matters because passing two missing values is not the same call as passing nothing.
    const char* declarations = R"(
class Pattern extends RegExp {
    iinit (...) {
        getlocal1
        getproperty length
        pushbyte 0
        greaterthan
        iffalse noArguments
        getlocal0
        getlocal1
        pushbyte 0
        getproperty MultinameL([PackageNamespace("")])
        getlocal1
        pushbyte 1
        getproperty MultinameL([PackageNamespace("")])
        constructsuper 2
        returnvoid
      noArguments:
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
}
)";
    // Object and RegExp are pushed as scopes around the class creation, and the third getlex
    // supplies the base class that newclass consumes. Both scopes are popped again, leaving only
    // the class on the operand stack, ready for arguments and construct.
    const std::string make = "getlex Object\n pushscope\n getlex RegExp\n pushscope\n getlex RegExp\n newclass Pattern\n"
                             " popscope\n popscope\n";
    // The last case shows that the base constructor's refusal of flags alongside an existing
    // RegExp, error 1100, also reaches a subclass.
    const ScriptCase cases[] = {
        {"pattern and flags", make + "pushstring \"b+\"\n pushstring \"g\"\n construct 2\n dup\n getproperty source\n"
                                     " swap\n dup\n getproperty global\n swap\n pushstring \"abbc\"\n"
                                     " callproperty AS3::exec, 1\n newarray 3", "b+,true,bb", 0},
        {"no pattern", make + "construct 0\n getproperty source", "", 0},
        {"copy with flags", make + "getlex RegExp\n pushstring \"x\"\n construct 1\n pushstring \"g\"\n construct 2", "",
         1100},
    };
    expectCases(declarations, cases, std::size(cases));
}

// The prototype functions take any receiver and refuse one that is not a RegExp.
TEST_F(RegExpScriptTest, PrototypeFunctions) {
    const std::string pairs = regExp("(\\\\d+)-(\\\\d+)");
    // These names carry no AS3 namespace, so they reach the prototype's functions. toString writes
    // the flags in its own order: "ig" comes back as "gi". In the last case the test function is
    // stored on a plain object as f and called through it, which makes that object the receiver
    // and raises 1034.
    const ScriptCase cases[] = {
        {"toString", regExp("a.b", "ig") + "callproperty toString, 0", "/a.b/gi", 0},
        {"exec", pairs + "pushstring \"5-6\"\n callproperty exec, 1", "5-6,5,6", 0},
        {"test on another receiver", "newobject 0\n dup\n " + pairs + "getproperty test\n setproperty f\n"
                                                                     " callproperty f, 0", "", 1034},
    };
    expectCases("", cases, std::size(cases));
}

}  // namespace
}  // namespace corvex
