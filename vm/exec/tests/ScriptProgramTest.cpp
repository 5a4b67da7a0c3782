// Whole programs in a booted world: a class of their own, direct calls to its method,
// for-in walks that delete what they visit, and conversions at the int edges. Each case
// is the script's body, which leaves one value on the stack; the expected text is the
// value's (arrays joined by commas) or the error it throws.
#include <string>

#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// A class Box with two methods, installed by the body when it starts with kInstallBox,
// a helper that reaches one of them directly, and a for-in walk that deletes.
std::string program(const std::string& body) {
    // The body is pasted in after findproperty has pushed the object that holds result, so the
    // value it leaves lies on top and setproperty takes both. The classes are declared but not
    // made until a body runs their install code. @tryCall guards the call between from and to and
    // turns a throw into its errorID. @walkDeleting records a name before deleting it, skips the
    // deletion when indexOf gives a negative number, and keeps the walk's position in local 4,
    // which hasnext2 updates.
    return R"(
namespace AS3 = Namespace("kestrel:as3")
method @boxWho () : * {
    pushstring "box"
    returnvalue
}
; The type of its arguments object's callee.
method @boxCallee () : * need_arguments {
    getlocal1
    getproperty callee
    typeof
    returnvalue
}
class Box extends Object {
    iinit () {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method who = @boxWho
    method callee = @boxCallee
}
; Calls Box's method on its argument without a lookup.
method @callsWho (o:*) : * {
    getlocal1
    callstatic @boxWho, 0
    returnvalue
}
; Calls f with receiver null and argument o; a throw gives its error's id instead.
method @tryCall (f:*, o:*) : * {
  from:
    getlocal1
    pushnull
    getlocal2
    call 1
  to:
    returnvalue
  handler:
    getproperty errorID
    returnvalue
    .try from from to to target handler
}
; Walks o's names with for-in and deletes each one named in doomed, collecting every name
; visited.
method @walkDeleting (o:*, doomed:*) : * {
    newarray 0
    setlocal3
    pushbyte 0
    setlocal 4
    jump test
body:
    label
    getlocal3
    getlocal1
    getlocal 4
    nextname
    dup
    setlocal 5
    callpropvoid AS3::push, 1
    getlocal2
    getlocal 5
    callproperty AS3::indexOf, 1
    pushbyte 0
    iflt test
    getlocal1
    getlocal 5
    deleteproperty MultinameL([PackageNamespace("")])
    pop
test:
    hasnext2 1, 4
    iftrue body
    getlocal3
    returnvalue
}
method @hello () : * {
    pushstring "hello"
    returnvalue
}
; Every kind of binding, for super access from Derived.
class Base extends Object {
    iinit () {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    var store : * slot 1
    const c : int = 5 slot 2
    getter ro () : * {
        pushbyte 1
        returnvalue
    }
    setter wo (x:*) : void {
        getlocal0
        getlocal1
        setproperty store
        returnvoid
    }
    getter rw () : * {
        getlocal0
        getproperty store
        returnvalue
    }
    setter rw (x:*) : void {
        getlocal0
        getlocal1
        setproperty store
        returnvoid
    }
    getter fn () : * {
        newfunction @hello
        returnvalue
    }
    method m () : * {
        getlocal0
        getproperty store
        returnvalue
    }
}
class Derived extends Base {
    iinit () {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method readRo () : * {
        getlocal0
        getsuper ro
        returnvalue
    }
    method readWo () : * {
        getlocal0
        getsuper wo
        returnvalue
    }
    method writeRo () : * {
        getlocal0
        pushbyte 2
        setsuper ro
        pushnull
        returnvalue
    }
    method writeWo () : * {
        getlocal0
        pushstring "w"
        setsuper wo
        getlocal0
        getproperty store
        returnvalue
    }
    method writeReadRw () : * {
        getlocal0
        pushbyte 9
        setsuper rw
        getlocal0
        getsuper rw
        returnvalue
    }
    method readC () : * {
        getlocal0
        getsuper c
        returnvalue
    }
    method writeC () : * {
        getlocal0
        pushbyte 6
        setsuper c
        pushnull
        returnvalue
    }
    method writeStore () : * {
        getlocal0
        pushstring "s"
        setsuper store
        getlocal0
        getsuper store
        returnvalue
    }
    method callRo () : * {
        getlocal0
        callsuper ro, 0
        returnvalue
    }
    method callWo () : * {
        getlocal0
        callsuper wo, 0
        returnvalue
    }
    method callFn () : * {
        getlocal0
        callsuper fn, 0
        returnvalue
    }
    method callM () : * {
        getlocal0
        pushstring "m"
        setproperty store
        getlocal0
        callsuper m, 0
        returnvalue
    }
    method readM () : * {
        getlocal0
        pushstring "bound"
        setproperty store
        getlocal0
        getsuper m
        pushnull
        call 0
        returnvalue
    }
    method writeM () : * {
        getlocal0
        pushnull
        setsuper m
        pushnull
        returnvalue
    }
    method callMissing () : * {
        getlocal0
        callsuper missing, 0
        returnvalue
    }
}
script {
    init {
        getlocal0
        pushscope
        findproperty result
)" + body + R"(
        setproperty result
        returnvoid
    }
    var result : * slot 1
    class Box slot 2
    class Base slot 3
    class Derived slot 4
}
)";
}

const std::string kInstallBox = installClassCode("Box");
// Base is installed first because Derived is built from it. The code then pushes the script's
// object for the final initproperty, puts Object and Base on the scope stack, and pushes Base once
// more as the base class that newclass takes. The two popscope lines undo the two pushscope lines.
const std::string kInstallDerived = installClassCode("Base") +
                                    "getscopeobject 0\ngetlex Object\npushscope\ngetlex Base\npushscope\ngetlex Base\n"
                                    "newclass Derived\npopscope\npopscope\ninitproperty Derived\n";

class ScriptProgramTest : public BootedWorldTest {
protected:
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
    }
    // The body's value as text, or "throws <class> <id>".
    std::string run(const std::string& body) {
        Atom result = 0;
        // A thrown atom of 0 means that the program ended normally and result holds its value.
        Atom thrown = runProgram(program(body), &result);
        std::string out;
        // Turning the value into text may throw as well, so an error from there is reported like
        // one from the program.
        if (thrown == 0) thrown = thrownBy([&] { out = render(result); });
        if (thrown == 0) return out;
        if (atomKind(thrown) != kObjectType || isNull(thrown)) return "throws a non-object";
        // Reading the error's own properties can throw in its turn; that is caught here and gets a
        // text of its own.
        Atom inner = thrownBy([&] {
            Atom id = property(thrown, "errorID");
            out = "throws " + textOf(property(thrown, "name")) + " " +
                  std::to_string(atomIsIntptr(id) ? atomGetIntptr(id) : -1);
        });
        return inner ? "throws an unreadable error" : out;
    }
    struct Case {
        const char* what;
        std::string body;
        const char* expected;
    };
    template <size_t N>
    void check(const Case (&cases)[N]) {
        // The bodies run in the order of the table and in one world, so a later case can depend on
        // what an earlier one set off. A failed case is named and the rest still run.
        for (const Case& c : cases) EXPECT_EQ(run(c.body), c.expected) << c.what;
    }
};

TEST_F(ScriptProgramTest, DirectCallsNeedTheCalleesEnvironmentAndAFittingReceiver) {
    // Each body is a program of its own, so a Box made by one case is not made for the next. The
    // pushnull before the argument is the receiver of @callsWho; the argument itself becomes the
    // receiver of @boxWho, so 5 gives 1034 and null gives 1009. In the last case the first call
    // yields the number 1107, the second the string box, and add joins them.
    const Case cases[] = {
        {"after the class exists", std::string(kInstallBox) + "newfunction @callsWho\npushnull\ngetlex Box\n"
                                                               "construct 0\ncall 1",
         "box"},
        {"before the class exists", "newfunction @callsWho\npushnull\npushnull\ncall 1", "throws VerifyError 1107"},
        {"a receiver of another type", std::string(kInstallBox) + "newfunction @callsWho\npushnull\npushbyte 5\ncall 1",
         "throws TypeError 1034"},
        {"a null receiver", std::string(kInstallBox) + "newfunction @callsWho\npushnull\npushnull\ncall 1",
         "throws TypeError 1009"},
        // The failure of the call before speaks of that call only.
        {"before the class exists and again after",
         "newfunction @tryCall\npushnull\nnewfunction @callsWho\npushnull\ncall 2\n" + kInstallBox +
             "newfunction @tryCall\npushnull\nnewfunction @callsWho\ngetlex Box\nconstruct 0\ncall 2\nadd",
         "1107box"},
    };
    check(cases);
}

TEST_F(ScriptProgramTest, AClassMethodsArgumentsNameTheMethodAsCallee) {
    // The method asks for an arguments object with need_arguments and finds it in local 1; typeof
    // then shows that its callee is a function.
    const Case cases[] = {
        {"a method", std::string(kInstallBox) + "getlex Box\nconstruct 0\ncallproperty callee, 0", "function"},
    };
    check(cases);
}

TEST_F(ScriptProgramTest, ForInVisitsEveryKeyWhileDeletingThem) {
    // An object with the keys 1, 2, 3 and "a": int keys are walked first.
    const std::string object = "pushstring \"1\"\npushbyte 10\npushstring \"2\"\npushbyte 20\npushstring \"3\"\n"
                               "pushbyte 30\npushstring \"a\"\npushbyte 40\nnewobject 4\n";
    // Leaves the function, a null receiver and the object on the stack; each case adds the array
    // of doomed names and makes the call with two arguments.
    const std::string walk = "newfunction @walkDeleting\npushnull\n" + object;
    // The expected list is the same throughout, since a deletion must neither skip a key nor
    // repeat one. After 3 the walk passes from the int keys to the text keys, so deleting 3 tests
    // that step.
    const Case cases[] = {
        {"nothing deleted", walk + "newarray 0\ncall 2", "1,2,3,a"},
        {"every key deleted", walk + "pushstring \"1\"\npushstring \"2\"\npushstring \"3\"\npushstring \"a\"\n"
                                     "newarray 4\ncall 2",
         "1,2,3,a"},
        {"the first key deleted", walk + "pushstring \"1\"\nnewarray 1\ncall 2", "1,2,3,a"},
        {"the last int key deleted", walk + "pushstring \"3\"\nnewarray 1\ncall 2", "1,2,3,a"},
    };
    check(cases);
}

TEST_F(ScriptProgramTest, IntConversionTruncatesBeforeWrapping) {
    // The fraction goes first, then the whole number wraps modulo 2^32. 2147483648.5 becomes 2^31
    // and wraps to -2147483648; -2147483649.5 becomes -2147483649, and adding 2^32 gives
    // 2147483647; 4294967295.5 becomes 2^32 - 1, which is -1 as an int, where rounding up would
    // have given 0. Two bitnots together leave the converted int.
    const Case cases[] = {
        {"just past 2^31", "pushdouble 2147483648.5\nbitnot\nbitnot", "-2147483648"},
        {"just below -2^31", "pushdouble -2147483649.5\nconvert_i", "2147483647"},
        {"just below 2^32", "pushdouble 4294967295.5\nconvert_i", "-1"},
        {"as uint", "pushdouble 4294967296.5\nconvert_u", "0"},
    };
    check(cases);
}

TEST_F(ScriptProgramTest, BuiltinClassesMadeOnFirstUseBehaveAsClassesMadeAtBoot) {
    // The world is fresh: each class is made by the first case that names it, in order.
    const std::string qualifiedName = "findpropstrict \"corvex\"::getQualifiedClassName\n";
    // Moving a case can empty it of meaning. The addition to Object.prototype is made before Date
    // is first named and must still be seen through a Date. EOFError is named one case before
    // IOError, its base. The search finds cb at index 2 of abcb. findpropstrict puts the object
    // that holds a function below the arguments that callproperty takes.
    const Case cases[] = {
        {"a string pattern before RegExp is made",
         "pushstring \"abcb\"\npushstring \"cb\"\ncallproperty AS3::search, 1", "2"},
        {"Object.prototype additions reach a class made after them",
         "getlex Object\ngetproperty prototype\npushstring \"seen\"\nsetproperty added\n"
         "getlex Date\nconstruct 0\ngetproperty added",
         "seen"},
        {"one class object per name", "getlex Date\ngetlex Date\nstrictequals", "true"},
        {"a subclass made before its base's name is looked up",
         "getlex Error\ngetproperty prototype\ngetlex \"kestrel.errors\"::EOFError\ngetproperty prototype\n"
         "callproperty isPrototypeOf, 1",
         "true"},
        {"its instances are of every base",
         "getlex \"kestrel.errors\"::EOFError\nconstruct 0\ngetlex \"kestrel.errors\"::IOError\nistypelate", "true"},
        {"reflection names its base",
         "findpropstrict \"corvex\"::getQualifiedSuperclassName\n"
         "getlex \"kestrel.errors\"::EOFError\n"
         "callproperty \"corvex\"::getQualifiedSuperclassName, 1",
         "kestrel.errors::IOError"},
        {"an error class the machine makes to throw", "pushnull\ngetproperty x", "throws TypeError 1009"},
        {"a typed vector class made through its base",
         qualifiedName + "getlex \"__AS3__.vec\"::Vector\ngetlex int\napplytype 1\nconstruct 0\n"
                         "callproperty \"corvex\"::getQualifiedClassName, 1",
         "__AS3__.vec::Vector.<int>"},
        {"an interface's class",
         qualifiedName + "getlex \"kestrel.utils\"::IDataInput\n"
                         "callproperty \"corvex\"::getQualifiedClassName, 1",
         "kestrel.utils::IDataInput"},
    };
    check(cases);
}

TEST_F(ScriptProgramTest, EveryScriptOfALargeBlockOutlivesCollectionsWhileItsBlockIsPrepared) {
    // Each script but the main one holds a variable of its own and runs when its name is
    // first looked up; collecting every few allocations finishes collections while the
    // block's script environments are still being made.
    const int kScripts = 100;
    std::string source;
    std::string sum = "findproperty result\npushint 0\n";
    for (int k = 0; k < kScripts; k++) {
        const std::string name = "v" + std::to_string(k);
        // Script k sets its variable to k, so a script that is lost or goes wrong changes the sum.
        source += "script {\n init {\n getlocal0\n pushscope\n getlocal0\n pushint " + std::to_string(k) +
                  "\n initproperty " + name + "\n returnvoid\n }\n var " + name + " : *\n}\n";
        sum += "getlex " + name + "\nadd\n";
    }
    source += "script {\n init {\n getlocal0\n pushscope\n" + sum +
              "setproperty result\n returnvoid\n }\n var result : *\n}\n";
    // Set before runProgram(), so that preparing the block falls under it as well as running it.
    gc->policy.setStressStep(16);
    Atom result = 0;
    const Atom thrown = runProgram(source, &result);
    // Turned off before the checks, the first of which can leave the test at once.
    gc->policy.setStressStep(0);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // 0 + 1 + ... + 99 is 100 * 99 / 2, or 4950.
    EXPECT_EQ(render(result), std::to_string(kScripts * (kScripts - 1) / 2));
}

TEST_F(ScriptProgramTest, SuperAccessTakesTheBaseTypesBinding) {
    // Each body installs its own Base and Derived and makes a new object, so a value left in store
    // by one case cannot reach another.
    const auto call = [](const char* method) {
        return kInstallDerived + "getlex Derived\nconstruct 0\ncallproperty " + method + ", 0";
    };
    // The error number tells which kind of binding was met: 1077 for reading a setter alone, 1074
    // for writing a getter alone or a constant, 1037 for writing a method, 1070 for a name that
    // Base lacks. callRo reads 1 and then cannot call it, hence 1006. readM calls the method it
    // read with a null receiver and still gets bound, so the method brought its receiver along.
    const Case cases[] = {
        {"a getter read", call("readRo"), "1"},
        {"a setter alone read", call("readWo"), "throws ReferenceError 1077"},
        {"a getter alone written", call("writeRo"), "throws ReferenceError 1074"},
        {"a setter alone written", call("writeWo"), "w"},
        {"a getter and setter written and read", call("writeReadRw"), "9"},
        {"a constant read", call("readC"), "5"},
        {"a constant written", call("writeC"), "throws ReferenceError 1074"},
        {"a variable written and read", call("writeStore"), "s"},
        {"a getter's value that is no function called", call("callRo"), "throws TypeError 1006"},
        {"a setter alone called", call("callWo"), "throws ReferenceError 1077"},
        {"a getter's function called", call("callFn"), "hello"},
        {"a method called", call("callM"), "m"},
        {"a method read is bound to the receiver", call("readM"), "bound"},
        {"a method written", call("writeM"), "throws ReferenceError 1037"},
        {"a missing name called", call("callMissing"), "throws ReferenceError 1070"},
    };
    check(cases);
}

}  // namespace
}  // namespace corvex
