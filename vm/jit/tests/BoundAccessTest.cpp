// Property access the verifier binds (getters, setters, super reads, writes and calls,
// typed vectors' lengths) compiles to calls by dispatch id or inline reads, with no
// late-bound helper on the way; access it cannot bind goes through binding caches, which
// answer as the interpreter does whatever the receivers that reach one site.
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/ListImpl.h"
#include "vm/core/ScriptObject.h"
#include "vm/jit/JitCodeManager.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

const std::string kAccessorClasses = R"(
namespace kp = Namespace("http://kestrelplayer.org/actionscript/kestrel_proxy")
method @scaled (n:int, by:Number) : Number {
    getlocal1
    getlocal2
    multiply
    returnvalue
}

)" + plainClassHead("Base extends Object") +
                                     R"(    var w : int
    var f
    var g : Function
    var s : String
    getter width () : int {
        getlocal0
        getproperty w
        returnvalue
    }
    setter width (v:int) : void {
        getlocal0
        getlocal1
        setproperty w
        returnvoid
    }
    method scaled = @scaled
    method who () : * {
        pushstring "Base"
        returnvalue
    }
}

)" + plainClassHead("Derived extends Base") +
                                     R"(    getter width () : int override {
        getlocal0
        getsuper width
        pushbyte 1
        add_i
        returnvalue
    }
    setter width (v:int) : void override {
        getlocal0
        getlocal1
        pushbyte 10
        multiply_i
        setsuper width
        returnvoid
    }
    ; Writes and reads through its own accessors, then the base's method through super.
    method total () : Number {
        getlocal0
        pushbyte 4
        setproperty width
        getlocal0
        getproperty width
        getlocal0
        pushbyte 3
        pushdouble 0.5
        callsuper scaled, 2
        add
        returnvalue
    }
    method who () : * override {
        pushstring "Derived"
        returnvalue
    }
    method setW (v:*) : * {
        getlocal0
        getlocal1
        setsuper w
        getlocal0
        getsuper w
        returnvalue
    }
}

)" + plainClassHead("Other extends Object") +
                                     R"(    var pad : Number
    var f
    var o : Object
    method who () : * {
        pushstring "Other"
        returnvalue
    }
}

class ISized interface {
    iinit ()
    cinit {
        returnvoid
    }
    getter size () : int
    setter size (v:int) : void
}

)" + plainClassHead("Box extends Object implements ISized") +
                                     R"(    var n : int
    getter size () : int {
        getlocal0
        getproperty n
        returnvalue
    }
    setter size (v:int) : void {
        getlocal0
        getlocal1
        pushbyte 2
        add_i
        setproperty n
        returnvoid
    }
}

; A proxy whose every name reads 11 and whose writes keep nothing.
class Sized extends "kestrel.utils"::Proxy {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method kp::getProperty(name:*) : * override {
        pushbyte 11
        returnvalue
    }
    method kp::setProperty(name:*, value:*) : void override {
        returnvoid
    }
}
)";

// The script: the classes, then main's body (which leaves the result in result).
std::string accessProgram(const std::string& main, const std::string& methods = "") {
    return std::string(kAccessorClasses) + R"(
method @seven () : * {
    pushbyte 7
    returnvalue
}
; valueOf methods of a value whose target is the object it is added to: 1 after growing the
; target's table by twelve names, 1 after deleting its width, or a throw.
method @grow () : * {
    getlocal0
    getproperty target
    dup
    pushbyte 0
    setproperty a
    dup
    pushbyte 1
    setproperty b
    dup
    pushbyte 2
    setproperty c
    dup
    pushbyte 3
    setproperty d
    dup
    pushbyte 4
    setproperty e
    dup
    pushbyte 5
    setproperty f
    dup
    pushbyte 6
    setproperty g
    dup
    pushbyte 7
    setproperty h
    dup
    pushbyte 8
    setproperty i
    dup
    pushbyte 9
    setproperty j
    dup
    pushbyte 10
    setproperty k
    dup
    pushbyte 11
    setproperty l
    pop
    pushbyte 1
    returnvalue
}
method @drop () : * {
    getlocal0
    getproperty target
    deleteproperty width
    pop
    pushbyte 1
    returnvalue
}
method @fail () : * {
    pushstring "boom"
    throw
}
; valueOf methods too: 1 after writing width 1 and step 4 into the target, or after making
; a chain of 200 000 objects (enough for collections on the way, and garbage after).
method @retarget () : * {
    getlocal0
    getproperty target
    dup
    pushbyte 1
    setproperty width
    pushbyte 4
    setproperty step
    pushbyte 1
    returnvalue
}
method @churn () : * {
    pushbyte 0
    setlocal1
    jump test
body:
    label
    pushstring "next"
    getlocal2
    newobject 1
    setlocal2
    inclocal_i 1
test:
    getlocal1
    pushint 200000
    iflt body
    pushbyte 1
    returnvalue
}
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
        newclass Derived
        popscope
        popscope
        initproperty Derived
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass Other
        popscope
        initproperty Other
        getscopeobject 0
        pushnull
        newclass ISized
        initproperty ISized
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass Box
        popscope
        initproperty Box
        getscopeobject 0
        getlex Object
        pushscope
        getlex "kestrel.utils"::Proxy
        pushscope
        getlex "kestrel.utils"::Proxy
        newclass Sized
        popscope
        popscope
        initproperty Sized
        findproperty result
        findpropstrict main
        callproperty main, 0
        setproperty result
        returnvoid
    }
    var result : * slot 1
    class Base
    class Derived
    class Other
    class ISized
    class Box
    class Sized
    method callWho (o:*) : * {
        getlocal1
        callproperty who, 0
        returnvalue
    }
    method callF (o:*) : * {
        getlocal1
        callproperty f, 0
        returnvalue
    }
    method readWho (o:*) : * {
        getlocal1
        getproperty who
        returnvalue
    }
    method readChildren (o:*) : * {
        getlocal1
        getproperty Multiname("name", [PackageNamespace(""), Namespace("kestrel:as3")])
        returnvalue
    }
    method readAs3Name (o:*) : * {
        getlocal1
        getproperty QName(Namespace("kestrel:as3"), "name")
        returnvalue
    }
    method writeS (o:*, v:*) : * {
        getlocal1
        getlocal2
        setproperty s
        getlocal1
        getproperty s
        returnvalue
    }
    ; What a write by name leaves in the slot: its type, or 1 over its Number.
    method writeKind (o:*, v:*) : * {
        getlocal1
        getlocal2
        setproperty f
        getlocal1
        getproperty f
        typeof
        getlocal1
        getlocal2
        setproperty o
        getlocal1
        getproperty o
        typeof
        add
        returnvalue
    }
    method writePad (o:*, v:*) : * {
        getlocal1
        getlocal2
        setproperty pad
        pushbyte 1
        getlocal1
        getproperty pad
        divide
        returnvalue
    }
    method writeG (o:*, v:*) : * {
        getlocal1
        getlocal2
        setproperty g
        getlocal1
        getproperty g
        returnvalue
    }
    method fixed (o:*) : * {
        getlocal1
        pushbyte 2
        callproperty toFixed, 1
        returnvalue
    }
)" + methods +
           R"(
    method main () : * {
        getlocal0
        pushscope
)" + main + R"(
    }
}
)";
}

// A method count(v) that gives the length of a vector of that element type.
std::string vectorCountMethod(const std::string& element) {
    return R"(
    method count (v:TypeName("__AS3__.vec"::Vector, )" + element + R"()) : uint {
        getlocal1
        getproperty length
        returnvalue
    }
)";
}

// Pushes an object made by a function whose prototype holds width 9.
const char* const kFromPrototype =
    "newfunction @seven\ndup\ngetproperty prototype\npushbyte 9\nsetproperty width\nconstruct 0\n";

// A method of the body given and its copy NAMECaught, whose handler around the body pops
// what was thrown and answers with what caught leaves.
std::string plainAndCaught(const std::string& name, const std::string& params, const std::string& body,
                           const std::string& caught) {
    return "    method " + name + " (" + params + ") : * {\n" + body + "    }\n    method " + name + "Caught (" +
           params + ") : * {\n        getlocal0\n        pushscope\n    from:\n" + body +
           "    to:\n    caught:\n        pop\n" + caught +
           "        returnvalue\n        .try from from to to target caught\n    }\n";
}

class BoundAccessTest : public testing::ListingWorldTest {
protected:
    std::string run(const std::string& source, bool compile) { return programOutcome(source, compile); }
    // A main body run with the methods given, interpreted and compiled.
    struct MainCase {
        const char* what;
        std::string main;
        const char* expected;
    };
    void expectDriftsAsInterpreted(const std::string& bounce, const std::vector<const char*>& expected);
    void expectAsInterpreted(const std::string& methods, std::initializer_list<MainCase> cases) {
        for (const MainCase& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string source = accessProgram(c.main, methods);
            const std::string reference = run(source, false);
            EXPECT_EQ(reference, c.expected);
            EXPECT_EQ(run(source, true), reference);
        }
    }
};

// The calls of late-bound helpers in lir that the code goes on after (every other one
// raises an error on a dead end, which the next instruction marks).
std::string lateBoundCallsGoneOn(const std::string& lir) {
    static const char* const kHelpers[] = {"#getprop_late", "#setprop_late", "#callprop_late", "#getsuper", "#setsuper",
                                           "#callsuper", "#initprop_late", "#callStatic",
                                           "#constructSuper"};
    std::istringstream lines(lir);
    std::string line;
    std::string pending;
    std::string found;
    while (std::getline(lines, line)) {
        if (!pending.empty()) {
            if (line.find("unreachable") == std::string::npos) found += pending + "\n";
            pending.clear();
        }
        for (const char* h : kHelpers)
            if (line.find(h) != std::string::npos) pending = line;
    }
    return found + pending;
}

TEST_F(BoundAccessTest, BoundAccessorsAndSuperFormsCallNoLateBoundHelper) {
    const std::string source = accessProgram(R"(
        findpropstrict Derived
        constructprop Derived, 0
        callproperty total, 0
        returnvalue
)");
    // width set to 4 stores 40, read as 41; scaled(3, 0.5) is 1.5.
    EXPECT_EQ(run(source, false), "42.5");
    listing = StringJitLog();
    EXPECT_EQ(run(source, true), "42.5");
    for (const char* method : {"Derived/total", "Derived/get width", "Derived/set width"}) {
        SCOPED_TRACE(method);
        const std::string lir = lirOf(method);
        ASSERT_FALSE(lir.empty()) << listing.text();
        EXPECT_EQ(lateBoundCallsGoneOn(lir), "") << lir;
        EXPECT_NE(lir.find("direct_call"), std::string::npos) << lir;
    }
}

TEST_F(BoundAccessTest, AVectorsLengthIsReadWithoutACall) {
    const std::string methods = vectorCountMethod("Number");
    const std::string source = accessProgram(R"(
        findpropstrict count
        getlex "__AS3__.vec"::Vector
        getlex Number
        applytype 1
        pushbyte 6
        construct 1
        callproperty count, 1
        returnvalue
)", methods);
    EXPECT_EQ(run(source, false), "6");
    listing = StringJitLog();
    EXPECT_EQ(run(source, true), "6");
    const std::string lir = lirOf("global/count");
    ASSERT_FALSE(lir.empty()) << listing.text();
    EXPECT_EQ(lateBoundCallsGoneOn(lir), "") << lir;
    EXPECT_EQ(lir.find("direct_call"), std::string::npos) << lir;
    EXPECT_EQ(lir.find("acalli"), std::string::npos) << lir;
}

// Forms the verifier binds, or whose names come from the stack, compiled: each case's
// methods give the interpreter's answer, and their LIR makes the call it names and none
// it must not (a lookup by name, a cache).
TEST_F(BoundAccessTest, BoundFormsCompileToTheirDirectCalls) {
    struct Case {
        const char* what;
        const char* methods;
        const char* main;
        const char* expected;
        std::vector<const char*> compiled;
        // In the LIR of each compiled method; absent: none, or a late-bound helper that
        // the code goes on after.
        const char* present;
        const char* absent;
    };
    const Case cases[] = {
        {"callstatic, and constructsuper to a base other than Object", R"(
    method via (b:Base) : Number {
        getlocal1
        pushbyte 3
        pushdouble 0.5
        callstatic @scaled, 2
        returnvalue
    }
)", R"(
        findpropstrict via
        findpropstrict Derived
        constructprop Derived, 0
        callproperty via, 1
        returnvalue
)", "1.5",
         {"global/via", "Derived"}, "direct_call", nullptr},
        // Two names completed in the same place one after the other are told apart.
        {"names with run-time parts", R"(
    method callByName (o:*, k:*, a:*) : * {
        getlocal1
        getlocal2
        getlocal3
        getlocal3
        callproperty MultinameL([PackageNamespace("")]), 2
        returnvalue
    }
    method callByName0 (o:*, k:*) : * {
        getlocal1
        getlocal2
        callproperty MultinameL([PackageNamespace("")]), 0
        returnvalue
    }
    method readIn (o:*, ns:Namespace, k:String) : * {
        getlocal1
        getlocal2
        getlocal3
        getproperty RTQNameL()
        returnvalue
    }
)", R"(
        findpropstrict Base
        constructprop Base, 0
        setlocal1
        findpropstrict callByName
        getlocal1
        pushstring "scaled"
        pushbyte 3
        callproperty callByName, 3
        findpropstrict callByName0
        getlocal1
        pushstring "who"
        callproperty callByName0, 2
        findpropstrict readIn
        getlocal1
        pushnamespace PackageNamespace("")
        pushstring "width"
        callproperty readIn, 3
        newarray 3
        returnvalue
)", "9,Base,0",
         {"global/callByName", "global/callByName0", "global/readIn"}, "#runtimeName", "cache_handler"},
        {"a String receiver's method", R"(
    method part (s:String) : * {
        getlocal1
        pushdouble 1
        pushdouble 3
        callproperty QName(Namespace("kestrel:as3"), "substring"), 2
        returnvalue
    }
)", R"(
        findpropstrict part
        pushstring "kestrel"
        callproperty part, 1
        returnvalue
)", "es", {"global/part"}, "#boundMethodEnv", "#callMethod"},
        {"methods of int, uint, Number and Boolean receivers", R"(
    method forms (i:int, u:uint, n:Number, b:Boolean) : * {
        getlocal1
        pushbyte 16
        callproperty QName(Namespace("kestrel:as3"), "toString"), 1
        getlocal2
        callproperty QName(Namespace("kestrel:as3"), "toString"), 0
        add
        getlocal3
        pushbyte 1
        callproperty QName(Namespace("kestrel:as3"), "toFixed"), 1
        add
        getlocal 4
        callproperty QName(Namespace("kestrel:as3"), "toString"), 0
        add
        getlocal1
        callproperty QName(Namespace("kestrel:as3"), "valueOf"), 0
        add
        returnvalue
    }
)", R"(
        findpropstrict forms
        pushbyte -26
        pushuint 4294967295
        pushdouble 2.75
        pushtrue
        callproperty forms, 4
        returnvalue
)", "-1a42949672952.8true-26", {"global/forms"}, "#primitiveMethodEnv", "#callMethod"},
        {"a Namespace receiver's method", R"(
    method uri (ns:Namespace) : * {
        getlocal1
        callproperty QName(Namespace("kestrel:as3"), "toString"), 0
        returnvalue
    }
)", R"(
        findpropstrict uri
        pushnamespace Namespace("urn:x")
        callproperty uri, 1
        returnvalue
)", "urn:x", {"global/uri"}, "#boundMethodEnv", "#callMethod"},
        {"a function in a typed receiver's variable", R"(
    method callG (b:Base) : * {
        getlocal1
        callproperty g, 0
        returnvalue
    }
)", R"(
        findpropstrict Base
        constructprop Base, 0
        dup
        newfunction @seven
        setproperty g
        setlocal1
        findpropstrict callG
        getlocal1
        callproperty callG, 1
        returnvalue
)", "7", {"global/callG"}, "#callSlotFunction",
         "cache_handler"},
        // Converted to the slot's type and stored inline.
        {"a base's int variable written through super with a string", "", R"(
        findpropstrict Derived
        constructprop Derived, 0
        pushstring "12"
        callproperty setW, 1
        returnvalue
)", "12", {"Derived/setW"}, "sti", nullptr},
        // The implementing class's accessors, from the interface table; one lookup each.
        {"accessors through an interface type", R"(
    method bump (s:ISized) : int {
        getlocal1
        pushbyte 5
        setproperty size
        getlocal1
        getproperty size
        returnvalue
    }
)", R"(
        findpropstrict bump
        findpropstrict Box
        constructprop Box, 0
        callproperty bump, 1
        returnvalue
)", "7", {"global/bump"}, "#interfaceMethodEnv",
         "cache_handler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = accessProgram(c.main, c.methods);
        EXPECT_EQ(run(source, false), c.expected);
        listing = StringJitLog();
        EXPECT_EQ(run(source, true), c.expected);
        for (const char* method : c.compiled) {
            SCOPED_TRACE(method);
            const std::string lir = lirOf(method);
            ASSERT_FALSE(lir.empty()) << listing.text();
            EXPECT_NE(lir.find(c.present), std::string::npos) << lir;
            if (c.absent) {
                EXPECT_EQ(lir.find(c.absent), std::string::npos) << lir;
            }
            else EXPECT_EQ(lateBoundCallsGoneOn(lir), "") << lir;
        }
    }
}

// A super write to a base's constant or to an accessor with no setter raises the
// interpreter's read-only error (1074) in compiled code too, and leaves the value as it
// was, rather than being dropped as a write that does nothing.
TEST_F(BoundAccessTest, ASuperWriteToAReadOnlyPropertyRaisesTheInterpretersError) {
    const std::string classes = plainClassHead("ReadOnlyBase extends Object") + R"(    const c : int = 5
    getter g () : int {
        pushbyte 7
        returnvalue
    }
}

)" + plainClassHead("ReadOnlyDerived extends ReadOnlyBase") + R"(    method writeC () : * {
        getlocal0
        pushbyte 9
        setsuper c
        pushstring "written"
        returnvalue
    }
    method writeG () : * {
        getlocal0
        pushbyte 9
        setsuper g
        pushstring "written"
        returnvalue
    }
    ; The error caught here, then what the base holds.
    method writeCCaught () : * {
    from:
        getlocal0
        pushbyte 9
        setsuper c
    to:
        pushstring "written"
        returnvalue
    caught:
        getproperty errorID
        getlocal0
        getsuper c
        add
        returnvalue
        .try from from to to target caught
    }
    method writeGCaught () : * {
    from:
        getlocal0
        pushbyte 9
        setsuper g
    to:
        pushstring "written"
        returnvalue
    caught:
        getproperty errorID
        getlocal0
        getsuper g
        add
        returnvalue
        .try from from to to target caught
    }
}
)";
    auto program = [&](const char* method) {
        return classes + R"(
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass ReadOnlyBase
        popscope
        initproperty ReadOnlyBase
        getscopeobject 0
        getlex Object
        pushscope
        getlex ReadOnlyBase
        pushscope
        getlex ReadOnlyBase
        newclass ReadOnlyDerived
        popscope
        popscope
        initproperty ReadOnlyDerived
        findproperty result
        findpropstrict ReadOnlyDerived
        constructprop ReadOnlyDerived, 0
        callproperty )" + method + R"(, 0
        setproperty result
        returnvoid
    }
    var result : * slot 1
    class ReadOnlyBase
    class ReadOnlyDerived
}
)";
    };
    const struct {
        const char* method;
        const char* expected;
    } cases[] = {
        {"writeC", "error ReferenceError: Error #1074 (1074)"},
        {"writeG", "error ReferenceError: Error #1074 (1074)"},
        {"writeCCaught", "1079"},
        {"writeGCaught", "1081"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string source = program(c.method);
        EXPECT_EQ(run(source, false), c.expected);
        listing = StringJitLog();
        EXPECT_EQ(run(source, true), c.expected);
        EXPECT_FALSE(lirOf(std::string("ReadOnlyDerived/") + c.method).empty()) << listing.text();
    }
}

// A vector whose storage's check word no longer matches its length: its length read ends
// the process as the interpreter's getter does, rather than answering the length.
TEST_F(BoundAccessTest, ADamagedVectorsLengthEndsTheProcess) {
    const std::string methods = vectorCountMethod("int");
    const std::string source = accessProgram(R"(
        getlex count
        getlex "__AS3__.vec"::Vector
        getlex int
        applytype 1
        pushbyte 3
        construct 1
        newarray 2
        returnvalue
)", methods);
    Atom parts = 0;
    ASSERT_EQ(runProgram(source, &parts), 0u);
    ArrayObject* a = objectOf(parts)->asArrayObject();
    const Atom count = a->getUintProperty(0);
    const Atom vector = a->getUintProperty(1);
    auto lengthOf = [&](MethodJit* compiler) {
        core->execMgr()->setCompiler(compiler);
        std::string out;
        const Atom thrown = thrownBy([&] {
            Atom args[2] = {nullObjectAtom, vector};
            out = text(core->string(objectOf(count)->call(1, args)));
        });
        core->execMgr()->setCompiler(nullptr);
        return thrown ? "error " + describeError(thrown) : out;
    };
    auto* object = static_cast<char*>(atomPtr(vector));
    void* storage =
        *reinterpret_cast<void**>(object + IntVectorObject::offsetOfList() + DataList<int32_t>::offsetOfStorage());
    *static_cast<uint32_t*>(storage) ^= 1;
    EXPECT_DEATH(lengthOf(nullptr), "Corrupt list storage");
    EXPECT_DEATH(lengthOf(&jit), "Corrupt list storage");
    // Mended, it reads 3 compiled.
    *static_cast<uint32_t*>(storage) ^= 1;
    EXPECT_EQ(lengthOf(&jit), "3");
    EXPECT_FALSE(lirOf("global/count").empty()) << listing.text();
}

// Sites whose receivers the verifier does not type, each run with the receivers given, in
// order; the results joined by commas must be the interpreter's.
TEST_F(BoundAccessTest, BindingCachesAnswerForEveryReceiver) {
    struct Case {
        const char* what;
        const char* main;
        const char* expected;
    };
    const Case cases[] = {
        {"one class at a site", R"(
        findpropstrict callWho
        findpropstrict Derived
        constructprop Derived, 0
        callproperty callWho, 1
        findpropstrict callWho
        findpropstrict Derived
        constructprop Derived, 0
        callproperty callWho, 1
        newarray 2
        returnvalue
)",
         "Derived,Derived"},
        {"classes alternating at a site", R"(
        findpropstrict callWho
        findpropstrict Base
        constructprop Base, 0
        callproperty callWho, 1
        findpropstrict callWho
        findpropstrict Other
        constructprop Other, 0
        callproperty callWho, 1
        findpropstrict callWho
        findpropstrict Derived
        constructprop Derived, 0
        callproperty callWho, 1
        findpropstrict callWho
        findpropstrict Base
        constructprop Base, 0
        callproperty callWho, 1
        newarray 4
        returnvalue
)",
         "Base,Other,Derived,Base"},
        // Slots at different places in two classes, holding functions.
        {"functions in untyped slots", R"(
        findpropstrict Base
        constructprop Base, 0
        dup
        newfunction @seven
        setproperty f
        findpropstrict Other
        constructprop Other, 0
        dup
        newfunction @seven
        setproperty f
        setlocal1
        setlocal2
        findpropstrict callF
        getlocal2
        callproperty callF, 1
        findpropstrict callF
        getlocal1
        callproperty callF, 1
        newarray 2
        returnvalue
)",
         "7,7"},
        {"a slot holding no function", R"(
        findpropstrict callF
        findpropstrict Base
        constructprop Base, 0
        callproperty callF, 1
        returnvalue
)",
         "error TypeError: Error #1006 (1006)"},
        // A public name numbers do not bind: their prototype's function.
        {"primitives' prototype functions", R"(
        findpropstrict fixed
        pushbyte 5
        callproperty fixed, 1
        findpropstrict fixed
        pushdouble 1.5
        callproperty fixed, 1
        findpropstrict fixed
        pushbyte 9
        callproperty fixed, 1
        newarray 3
        returnvalue
)",
         "5.00,1.50,9.00"},
        // A method read as a value is bound to its receiver.
        {"method reads", R"(
        findpropstrict readWho
        findpropstrict Derived
        constructprop Derived, 0
        callproperty readWho, 1
        pushnull
        call 0
        findpropstrict readWho
        findpropstrict Other
        constructprop Other, 0
        callproperty readWho, 1
        pushnull
        call 0
        newarray 2
        returnvalue
)",
         "Derived,Other"},
        // A public name of an XML object reads its children, though XML binds the name to
        // a method in its own namespace, where it reads as the method.
        {"XML names", R"(
        findpropstrict readChildren
        findpropstrict XML
        pushstring "<a><name>k</name></a>"
        constructprop XML, 1
        callproperty readChildren, 1
        findpropstrict readAs3Name
        findpropstrict XML
        pushstring "<a><name>k</name></a>"
        constructprop XML, 1
        callproperty readAs3Name, 1
        pushnull
        call 0
        newarray 2
        returnvalue
)",
         "k,a"},
        // undefined stays undefined in an untyped slot and becomes null in one of type Object.
        {"undefined written into atom slots", R"(
        findpropstrict Other
        constructprop Other, 0
        setlocal1
        findpropstrict writeKind
        getlocal1
        pushundefined
        callproperty writeKind, 2
        findpropstrict writeKind
        getlocal1
        pushbyte 3
        callproperty writeKind, 2
        findpropstrict writeKind
        getlocal1
        pushundefined
        callproperty writeKind, 2
        newarray 3
        returnvalue
)",
         "undefinedobject,numbernumber,undefinedobject"},
        // A Number slot keeps -0 as it was given, and an integral Number as its value.
        {"Numbers written into a Number slot", R"(
        findpropstrict Other
        constructprop Other, 0
        setlocal1
        findpropstrict writePad
        getlocal1
        pushdouble -0.0
        callproperty writePad, 2
        findpropstrict writePad
        getlocal1
        pushdouble 4.0
        callproperty writePad, 2
        findpropstrict writePad
        getlocal1
        pushdouble 0.0
        callproperty writePad, 2
        newarray 3
        returnvalue
)",
         "-Infinity,0.25,Infinity"},
        {"an object of another class written into a Function slot", R"(
        findpropstrict Base
        constructprop Base, 0
        setlocal1
        findpropstrict writeG
        getlocal1
        pushnull
        callproperty writeG, 2
        pop
        findpropstrict writeG
        getlocal1
        newobject 0
        callproperty writeG, 2
        returnvalue
)",
         "error TypeError: Error #1034 (1034)"},
        {"a String slot converts what it is given", R"(
        findpropstrict Base
        constructprop Base, 0
        setlocal1
        findpropstrict writeS
        getlocal1
        pushbyte 5
        callproperty writeS, 2
        findpropstrict writeS
        getlocal1
        pushnull
        callproperty writeS, 2
        newarray 2
        returnvalue
)",
         "5,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = accessProgram(c.main);
        const std::string reference = run(source, false);
        EXPECT_EQ(reference, c.expected);
        EXPECT_EQ(run(source, true), reference);
    }
}

// One read site and one write site by name, each meeting in turn plain objects that hold
// the name at different places, a class instance whose accessors answer for it, an object
// whose prototype answers, a property deleted, objects of other names, an int, and last
// null or undefined; two sites of one block on an array, a string and plain objects: the
// inline test of own properties must fall back wherever its kept answer is not the
// receiver's, and every visit answer as the interpreter does.
TEST_F(BoundAccessTest, OwnPropertySitesFallBackForEveryReceiver) {
    const std::string methods = R"(
    method readWidth (o:*) : * {
        getlocal1
        getproperty width
        returnvalue
    }
    method lengthAndWidth (o:*) : * {
        getlocal1
        getproperty length
        getlocal1
        getproperty width
        newarray 2
        returnvalue
    }
    method writeWidth (o:*, v:*) : * {
        getlocal1
        getlocal2
        setproperty width
        getlocal1
        getproperty width
        returnvalue
    }
    method readOne (o:*) : * {
        getlocal1
        getproperty Multiname("1", [PackageNamespace("")])
        returnvalue
    }
)";
    // Pushes a plain object holding width 3 (after another name when first is set).
    const auto plain = [](bool first) {
        return std::string(first ? "pushstring \"a\"\npushbyte 0\n" : "") + "pushstring \"width\"\npushbyte 3\nnewobject " +
               (first ? "2" : "1") + "\n";
    };
    const std::string read = "findpropstrict readWidth\n";
    const std::string write = "findpropstrict writeWidth\n";
    const std::string readIt = "callproperty readWidth, 1\n";
    const std::string writeIt = "callproperty writeWidth, 2\n";
    const std::string base = "findpropstrict Base\nconstructprop Base, 0\n";
    const std::string fromPrototype = kFromPrototype;
    const std::string deleted = plain(false) + "dup\ndeleteproperty width\npop\n";
    // An object made by a function whose prototype is a class instance with a width getter.
    const std::string getterFromPrototype =
        "newfunction @seven\ndup\nfindpropstrict Base\nconstructprop Base, 0\nsetproperty prototype\nconstruct 0\n";
    const std::string proxy = "findpropstrict Sized\nconstructprop Sized, 0\n";
    // Reads of objects of one other name each, as small as the plain one: some hold their
    // name where that one holds width.
    std::string others;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"})
        others += read + "pushstring \"" + name + "\"\npushbyte 1\nnewobject 1\n" + readIt;
    expectAsInterpreted(
        methods,
        {
            {"reads",
             read + plain(false) + readIt + read + plain(true) + readIt + read + base + readIt + read + plain(false) +
                 readIt + read + fromPrototype + readIt + read + deleted + readIt + read + plain(false) + readIt +
                 others + "newarray 15\nreturnvalue\n",
             "3,3,0,3,9,,3,,,,,,,,"},
            // A prototype that is a class instance with a width getter: the chain reads
            // prototypes' dynamic properties only, so the read is undefined and the write adds
            // the name; the sites keep answering for plain objects after it.
            {"a getter on the prototype",
             read + plain(false) + readIt + read + getterFromPrototype + readIt + read + plain(false) + readIt +
                 write + getterFromPrototype + "pushbyte 5\n" + writeIt + write + plain(false) + "pushbyte 6\n" +
                 writeIt + "newarray 5\nreturnvalue\n",
             "3,,3,5,6"},
            // A proxy's hooks answer at sites that kept a plain object's answer.
            {"a proxy",
             read + plain(false) + readIt + read + proxy + readIt + read + plain(false) + readIt + write + proxy +
                 "pushbyte 4\n" + writeIt + write + plain(false) + "pushbyte 6\n" + writeIt +
                 "newarray 5\nreturnvalue\n",
             "3,11,3,11,6"},
            // A name that is an index has no own-property test: plain objects and arrays alike
            // read it as the general read does.
            {"an index-like name",
             "findpropstrict readOne\npushstring \"1\"\npushbyte 4\nnewobject 1\ncallproperty readOne, 1\n"
             "findpropstrict readOne\npushbyte 5\npushbyte 6\nnewarray 2\ncallproperty readOne, 1\n"
             "findpropstrict readOne\npushstring \"1\"\npushbyte 7\nnewobject 1\ncallproperty readOne, 1\n"
             "findpropstrict readOne\nnewobject 0\ncallproperty readOne, 1\nnewarray 4\nreturnvalue\n",
             "4,6,7,"},
            // A Number is sealed: a name it lacks is an error.
            {"a read of an int",
             read + plain(false) + readIt + "pop\n" + read + "pushbyte 5\n" + readIt + "returnvalue\n",
             "error ReferenceError: Error #1069 (1069)"},
            {"a read of null", read + plain(false) + readIt + "pop\n" + read + "pushnull\n" + readIt + "returnvalue\n",
             "error TypeError: Error #1009 (1009)"},
            {"a read of undefined",
             read + plain(false) + readIt + "pop\n" + read + "pushundefined\n" + readIt + "returnvalue\n",
             "error TypeError: Error #1010 (1010)"},
            // Two sites in one block on one receiver, which test whether it is an object once.
            {"two names of one receiver",
             "findpropstrict lengthAndWidth\npushstring \"length\"\npushbyte 1\npushstring \"width\"\npushbyte 2\n"
             "newobject 2\ncallproperty lengthAndWidth, 1\nfindpropstrict lengthAndWidth\npushbyte 5\nnewarray 1\n"
             "callproperty lengthAndWidth, 1\nfindpropstrict lengthAndWidth\npushstring \"width\"\npushbyte 3\n"
             "newobject 1\ncallproperty lengthAndWidth, 1\nnewarray 3\nreturnvalue\n",
             "1,2,1,,,3"},
            {"two names of a string",
             "findpropstrict lengthAndWidth\npushstring \"ab\"\ncallproperty lengthAndWidth, 1\n"
             "returnvalue\n",
             "error ReferenceError: Error #1069 (1069)"},
            // Ints over ints go in place; the others through the handler, which may add the name
            // or call the setter.
            {"writes",
             write + plain(false) + "pushbyte 8\n" + writeIt + write + plain(true) + "pushbyte 7\n" + writeIt + write +
                 base + "pushbyte 6\n" + writeIt + write + plain(false) + "pushdouble 2.5\n" + writeIt + write +
                 deleted + "pushbyte 4\n" + writeIt + write + fromPrototype + "pushstring \"t\"\n" + writeIt + write +
                 plain(false) + "pushtrue\n" + writeIt + write + "newobject 0\npushbyte 1\n" + writeIt + "pop\n" +
                 write + plain(false) + "pushbyte 2\n" + writeIt + "newarray 8\nreturnvalue\n",
             "8,7,6,2.5,4,t,true,2"},
            {"a write to null",
             write + plain(false) + "pushbyte 1\n" + writeIt + "pop\n" + write + "pushnull\npushbyte 1\n" + writeIt +
                 "returnvalue\n",
             "error TypeError: Error #1009 (1009)"},
        });
}

// Two reads of one object in a row share one test of its shape (its vtable, its table's
// capacity and storage), each still testing its own cache's kept vtable, capacity and key:
// a name deleted, added back, the table grown, the other name deleted between a loop's
// reads, and one site meeting objects of other layouts, a class instance whose getter
// answers for the second name and an object whose prototype does, each answer as the
// interpreter does.
TEST_F(BoundAccessTest, TwoReadsOfOneObjectSeeEveryChangeBetweenThem) {
    const std::string methods = R"(
    method pair (o:*) : * {
        getlocal1
        getproperty w
        getlocal1
        getproperty width
        newarray 2
        returnvalue
    }
    ; s += ";" + [o.w, o.width], then change(o, i), n times.
    method pairs (o:*, n:*) : * {
        getlocal0
        pushscope
        pushstring ""
        setlocal3
        pushbyte 0
        setlocal 4
        jump test
    top:
        label
        getlocal3
        pushstring ";"
        add
        getlocal1
        getproperty w
        getlocal1
        getproperty width
        newarray 2
        add
        setlocal3
        findpropstrict change
        getlocal1
        getlocal 4
        callpropvoid change, 2
        getlocal 4
        increment
        setlocal 4
    test:
        getlocal 4
        getlocal2
        lessthan
        iftrue top
        getlocal3
        returnvalue
    }
    method change (o:*, i:*) : * {
        getlocal2
        pushbyte 1
        ifne two
        getlocal1
        deleteproperty width
        pop
    two:
        getlocal2
        pushbyte 2
        ifne three
        getlocal1
        pushbyte 5
        setproperty width
    three:
        getlocal2
        pushbyte 3
        ifne four
)" + std::string(R"(    getlocal1
    pushbyte 0
    setproperty a
    getlocal1
    pushbyte 1
    setproperty b
    getlocal1
    pushbyte 2
    setproperty c
    getlocal1
    pushbyte 3
    setproperty d
    getlocal1
    pushbyte 4
    setproperty e
    getlocal1
    pushbyte 5
    setproperty f
    getlocal1
    pushbyte 6
    setproperty g
    getlocal1
    pushbyte 7
    setproperty h
    getlocal1
    pushbyte 8
    setproperty i
    getlocal1
    pushbyte 9
    setproperty j
    getlocal1
    pushbyte 10
    setproperty k
    getlocal1
    pushbyte 11
    setproperty l
)") + R"(    four:
        getlocal2
        pushbyte 4
        ifne five
        getlocal1
        deleteproperty w
        pop
    five:
        getlocal2
        pushbyte 5
        ifne done
        getlocal1
        pushstring "back"
        setproperty w
    done:
        returnvoid
    }
)";
    const auto plain = [](const char* names) {
        std::string code;
        int n = 0;
        for (const char* p = names; *p; p += 2, n++) {
            code += std::string("pushstring \"") + (p[0] == 'w' ? "w" : p[0] == 'd' ? "width" : "a") + "\"\n";
            code += std::string("pushbyte ") + p[1] + "\n";
        }
        return code + "newobject " + std::to_string(n) + "\n";
    };
    const std::string pair = "findpropstrict pair\n";
    const std::string pairIt = "callproperty pair, 1\n";
    const std::string fromPrototype = kFromPrototype;
    expectAsInterpreted(methods, {
                                     // Once deleted, width is read from the prototype.
                                     {"changes between a loop's reads",
                                      "findpropstrict pairs\n" + fromPrototype +
                                          "dup\npushbyte 1\nsetproperty w\ndup\npushbyte 2\nsetproperty width\n" +
                                          "pushbyte 7\ncallproperty pairs, 2\nreturnvalue\n",
                                      ";1,2;1,2;1,9;1,5;1,5;,5;back,5"},
                                     {"one site, other receivers",
                                      pair + plain("w1d2") + pairIt + pair + plain("d3w4") + pairIt + pair +
                                          "findpropstrict Base\nconstructprop Base, 0\n" + pairIt + pair + plain("w5") +
                                          pairIt + pair + plain("d6a0w7") + pairIt + pair + fromPrototype + pairIt +
                                          pair + plain("w1d2") + pairIt + "newarray 7\nreturnvalue\n",
                                      "1,2,4,3,0,0,5,,7,6,,9,1,2"},
                                 });
}

// A write and the reads after it of a name one site of the block found inline go to the
// pair it found, with no test of the shape, until a call comes between: a valueOf that grows
// the object's table (its pairs move), deletes the name, or throws (caught in the method
// itself or by its caller), a value that is no int, a class instance whose accessors answer,
// and objects of other layouts in turn, with a handler in the method and without, each
// answer as the interpreter does.
TEST_F(BoundAccessTest, AWriteAfterAReadOfOneObjectSeesEveryChangeBetweenThem) {
    // o.width = o.width + v; o.width = o.width + 1; o.width, with and without a handler
    // (which gives o.width and "!" when the body throws).
    const std::string body = R"(
        getlocal1
        getlocal1
        getproperty width
        getlocal2
        add
        setproperty width
        getlocal1
        getlocal1
        getproperty width
        pushbyte 1
        add
        setproperty width
        getlocal1
        getproperty width
        returnvalue
)";
    const std::string methods = "    method bump (o:*, v:*) : * {\n" + body + R"(    }
    method bumpCaught (o:*, v:*) : * {
        getlocal0
        pushscope
    from:
)" + body + R"(    to:
    caught:
        pop
        getlocal1
        getproperty width
        pushstring "!"
        add
        returnvalue
        .try from from to to target caught
    }
)";
    // Each receiver in turn through the method, the value v's valueOf given o as its target.
    const auto calls = [](const std::string& method) {
        const std::string call = "findpropstrict " + method + "\n";
        const std::string callIt = "callproperty " + method + ", 2\n";
        const std::string plain = "pushstring \"width\"\npushbyte 3\nnewobject 1\n";
        const auto withValueOf = [&](const char* f) {
            return call + plain + "setlocal1\ngetlocal1\npushstring \"valueOf\"\nnewfunction @" + f +
                   "\npushstring \"target\"\ngetlocal1\nnewobject 2\n" + callIt;
        };
        return call + plain + "pushbyte 2\n" + callIt + call + "pushstring \"a\"\npushbyte 0\n" +
               "pushstring \"width\"\npushbyte 3\nnewobject 2\npushbyte 2\n" + callIt + call +
               "findpropstrict Base\nconstructprop Base, 0\npushbyte 2\n" + callIt + withValueOf("grow") +
               withValueOf("drop") + call + plain + "pushdouble 2.5\n" + callIt + call + plain + "pushbyte 2\n" +
               callIt + "newarray 7\n";
    };
    const std::string failing = "pushstring \"width\"\npushbyte 3\nnewobject 1\nsetlocal1\ngetlocal1\n"
                                "pushstring \"valueOf\"\nnewfunction @fail\nnewobject 1\n";
    expectAsInterpreted(methods,
                        {
                            {"no handler", calls("bump") + "returnvalue\n", "6,6,3,5,5,6.5,6"},
                            {"a handler", calls("bumpCaught") + "returnvalue\n", "6,6,3,5,5,6.5,6"},
                            {"a throw caught in the method",
                             "findpropstrict bumpCaught\n" + failing + "callproperty bumpCaught, 2\nreturnvalue\n",
                             "3!"},
                            {"a throw out of the method",
                             "findpropstrict bump\n" + failing + "callproperty bump, 2\nreturnvalue\n",
                             "error not an object"},
                        });
}

// A write of an int sum of two reads of one object, where the pair's kept word says the
// sum's inline way was taken, writes with no test of the value or of the one it replaces:
// a sum that is no int (a Number, a sum past an int atom's range, a String), a name from
// the prototype, a class instance whose accessors answer, a receiver that is no object,
// an object of another layout, a second receiver that is the same object or writes a String
// in between, and a name deleted or added between calls, each answer as the interpreter does.
TEST_F(BoundAccessTest, AWriteOfAnIntSumOfReadsSeesEveryOtherValue) {
    // o.width = o.width + o.step; q.width = q.width + 1 (or "s"); o.width = o.width + o.step;
    // o.width.
    const std::string stepped = "getlocal1\ngetlocal1\ngetproperty width\ngetlocal1\ngetproperty step\nadd\n"
                                "setproperty width\n";
    const auto slide = [&](const char* name, const char* second) {
        return std::string("    method ") + name + " (o:*, q:*) : * {\n" + stepped + "getlocal2\n" + second +
               "\nsetproperty width\n" + stepped + "getlocal1\ngetproperty width\nreturnvalue\n    }\n";
    };
    const std::string methods = slide("slide", "getlocal2\ngetproperty width\npushbyte 1\nadd") +
                                slide("slideString", "pushstring \"s\"");
    const auto object = [](const std::string& width, const std::string& step) {
        return "pushstring \"width\"\n" + width + "\npushstring \"step\"\n" + step + "\nnewobject 2\n";
    };
    const std::string other = "pushstring \"a\"\npushbyte 0\npushstring \"width\"\npushbyte 1\nnewobject 2\n";
    const auto call = [](const char* method, const std::string& o, const std::string& q) {
        return std::string("findpropstrict ") + method + "\n" + o + q + "callproperty " + method + ", 2\n";
    };
    const std::string ints = object("pushbyte 3", "pushbyte 2");
    // The same object as both receivers: a local holds it.
    const auto twice = [&](const char* method, const std::string& o) {
        return o + "setlocal1\n" + call(method, "getlocal1\n", "getlocal1\n");
    };
    // A call on ints, then one on the same object with a name deleted or added between.
    const auto between = [&](const std::string& change) {
        return ints + "setlocal1\n" + call("slide", "getlocal1\n", other) + "pop\n" + change +
               call("slide", "getlocal1\n", other);
    };
    const std::string fromPrototype = std::string(kFromPrototype) + "dup\npushbyte 2\nsetproperty step\n";
    const std::string instance = "findpropstrict Base\nconstructprop Base, 0\ndup\npushbyte 2\nsetproperty step\n";
    expectAsInterpreted(
        methods,
        {
            {"ints", call("slide", ints, other) + "returnvalue\n", "7"},
            {"one object twice", twice("slide", ints) + "returnvalue\n", "8"},
            {"a String written between", call("slideString", ints, other) + "returnvalue\n", "7"},
            {"a String written between into the same object", twice("slideString", ints) + "returnvalue\n", "s2"},
            {"a Number", call("slide", object("pushdouble 2.5", "pushbyte 2"), other) + "returnvalue\n", "6.5"},
            {"a sum past an int atom",
             call("slide", object("pushdouble 4503599627370495", "pushdouble 4503599627370497"), other) +
                 "returnvalue\n",
             "13510798882111488"},
            {"a String step", call("slide", object("pushbyte 3", "pushstring \"1\""), other) + "returnvalue\n",
             "311"},
            {"a name from the prototype", call("slide", fromPrototype, other) + "returnvalue\n", "13"},
            {"a class instance", call("slide", instance, other) + "returnvalue\n", "4"},
            {"another layout",
             call("slide", "pushstring \"step\"\npushbyte 1\npushstring \"width\"\npushbyte 5\nnewobject 2\n", other) +
                 "returnvalue\n",
             "7"},
            {"the name deleted between", between("getlocal1\ndeleteproperty width\npop\n") + "returnvalue\n",
             "NaN"},
            {"a name added between", between("getlocal1\npushbyte 1\nsetproperty z\n") + "returnvalue\n", "11"},
            {"no object", call("slide", "pushbyte 5\n", other) + "returnvalue\n",
             "error ReferenceError: Error #1069 (1069)"},
        });
}

// A read through a kept pair whose word is not 0 takes the value the block last read or
// wrote inline through it, with no load: a write between through another receiver that is
// the same object, under the same name (a QName or a multiname of the same String) or
// another, a String written between (the handler's call), a Number, a class instance whose
// accessors answer and a receiver that is no object, each answer as the interpreter does.
TEST_F(BoundAccessTest, AReadOfAPairTheBlockWroteSeesEveryWriteBetween) {
    // o.width = o.width + o.step; a = o.width; q.NAME = q.NAME + 1 (or "s"); a + o.width +
    // o.width.
    const auto hold = [](const char* method, const std::string& between) {
        return std::string("    method ") + method + " (o:*, q:*) : * {\n" +
               "getlocal1\ngetlocal1\ngetproperty width\ngetlocal1\ngetproperty step\nadd\nsetproperty width\n"
               "getlocal1\ngetproperty width\n" +
               between + "getlocal1\ngetproperty width\nadd\ngetlocal1\ngetproperty width\nadd\nreturnvalue\n    }\n";
    };
    const auto bump = [](const std::string& name) {
        return "getlocal2\ngetlocal2\ngetproperty " + name + "\npushbyte 1\nadd\nsetproperty " + name + "\n";
    };
    const std::string methods =
        hold("holdWidth", bump("width")) +
        hold("holdOther", bump("Multiname(\"width\", [PackageNamespace(\"\"), PackageInternalNs(\"\")])")) +
        hold("holdStep", bump("step")) +
        hold("holdString", "getlocal2\npushstring \"s\"\nsetproperty width\n");
    const auto object = [](const std::string& width, const std::string& step) {
        return "pushstring \"width\"\n" + width + "\npushstring \"step\"\n" + step + "\nnewobject 2\n";
    };
    const std::string ints = object("pushbyte 3", "pushbyte 2");
    const std::string other = "pushstring \"a\"\npushbyte 0\npushstring \"width\"\npushbyte 1\nnewobject 2\n";
    // Two calls on fresh objects first, which specialise the caches; then the case, whose
    // result is the method's last answer.
    const auto call = [&](const char* method, const std::string& o, const std::string& q) {
        std::string calls;
        for (int i = 0; i < 2; i++)
            calls += std::string("findpropstrict ") + method + "\n" + ints + other + "callproperty " + method +
                     ", 2\npop\n";
        return calls + "findpropstrict " + method + "\n" + o + q + "callproperty " + method + ", 2\nreturnvalue\n";
    };
    const auto twice = [&](const char* method, const std::string& o) {
        return o + "setlocal1\n" + call(method, "getlocal1\n", "getlocal1\n");
    };
    const std::string instance = "findpropstrict Base\nconstructprop Base, 0\ndup\npushbyte 2\nsetproperty step\n";
    expectAsInterpreted(
        methods,
        {
            {"ints", call("holdWidth", ints, other), "15"},
            {"the same object, the same name", twice("holdWidth", ints), "17"},
            {"the same object, a multiname of the name", twice("holdOther", ints), "17"},
            {"the same object, another name", twice("holdStep", ints), "15"},
            {"a String written between into the same object", twice("holdString", ints), "5ss"},
            {"a Number", call("holdWidth", object("pushdouble 2.5", "pushbyte 2"), other), "13.5"},
            {"a class instance", call("holdWidth", instance, other), "6"},
            {"no object", call("holdWidth", "pushbyte 5\n", other), "error ReferenceError: Error #1069 (1069)"},
        });
}

// A pair one block found is kept into the blocks its edges reach while every edge kept it:
// a loop over objects of several layouts (each turn starts again at the loop's head), a class
// instance whose accessors answer, a valueOf that grows the object's table, deletes the name
// or throws between the blocks (caught in the method), and a receiver variable that one path
// gives another object, each answer as the interpreter does.
TEST_F(BoundAccessTest, APairKeptAcrossBlocksSeesEveryChangeOnTheEdges) {
    // Locals: 3 i, 4 p, 5 the answers. p.width += v; if (p.width > 10) p.width -= 10; the
    // answer is p.width after the join.
    const std::string loop = R"(
        pushbyte 0
        setlocal3
        pushstring ""
        setlocal 5
        jump test
    body:
        label
        getlocal1
        getlocal3
        getproperty MultinameL([PackageNamespace(""), PackageInternalNs("")])
        setlocal 4
        getlocal 4
        getlocal 4
        getproperty width
        getlocal2
        add
        setproperty width
        getlocal 4
        getproperty width
        pushbyte 10
        ifngt small
        getlocal 4
        getlocal 4
        getproperty width
        pushbyte 10
        subtract
        setproperty width
    small:
        getlocal 5
        getlocal 4
        getproperty width
        add
        pushstring ","
        add
        setlocal 5
        inclocal_i 3
    test:
        getlocal3
        getlocal1
        getproperty length
        iflt body
        getlocal 5
        returnvalue
)";
    const std::string methods =
        plainAndCaught("walk", "list:*, v:*", loop,
                       "getlocal 5\npushstring \"!\"\nadd\ngetlocal 4\ngetproperty width\nadd\n") +
        R"(
    ; o.width += 1; if (o.width <= 5) o = p; the answer is o.width after the join.
    method swap (o:*, p:*) : * {
        getlocal1
        getlocal1
        getproperty width
        pushbyte 1
        add
        setproperty width
        getlocal1
        getproperty width
        pushbyte 5
        ifgt keep
        getlocal2
        setlocal1
    keep:
        getlocal1
        getproperty width
        returnvalue
    }
)";
    // The list: the target of v's valueOf (local 1, width 9), {width 3}, {a 0, width 8}, a
    // Base, {width 20, b 1}, {width 6}.
    const std::string list = "findpropstrict walk\ngetlocal1\npushstring \"width\"\npushbyte 3\nnewobject 1\n"
                             "pushstring \"a\"\npushbyte 0\npushstring \"width\"\npushbyte 8\nnewobject 2\n"
                             "findpropstrict Base\nconstructprop Base, 0\n"
                             "pushstring \"width\"\npushbyte 20\npushstring \"b\"\npushbyte 1\nnewobject 2\n"
                             "pushstring \"width\"\npushbyte 6\nnewobject 1\nnewarray 6\n";
    const std::string target = "pushstring \"width\"\npushbyte 9\nnewobject 1\nsetlocal1\n";
    const auto withValueOf = [&](const char* method, const char* f) {
        std::string calls = target + list;
        calls.replace(calls.find("findpropstrict walk"), 19, std::string("findpropstrict ") + method);
        return calls + "pushstring \"valueOf\"\nnewfunction @" + f + "\npushstring \"target\"\ngetlocal1\nnewobject 2\n" +
               "callproperty " + method + ", 2\nreturnvalue\n";
    };
    const auto swap = [](const char* o, const char* p) {
        return std::string("findpropstrict swap\n") + o + p + "callproperty swap, 2\nreturnvalue\n";
    };
    const char* const narrow = "pushstring \"width\"\npushbyte 3\nnewobject 1\n";
    const char* const wide = "pushstring \"width\"\npushbyte 7\nnewobject 1\n";
    const char* const other = "pushstring \"a\"\npushbyte 1\npushstring \"width\"\npushbyte 40\nnewobject 2\n";
    expectAsInterpreted(methods,
                        {
                            {"plain values", target + list + "pushbyte 5\ncallproperty walk, 2\nreturnvalue\n", "4,8,3,5,15,1,"},
                            {"a valueOf that grows the object", withValueOf("walk", "grow"), "10,4,9,1,11,7,"},
                            {"a valueOf that deletes the name", withValueOf("walk", "drop"), "10,4,9,1,11,7,"},
                            {"a valueOf that throws, caught", withValueOf("walkCaught", "fail"), "!9"},
                            {"the receiver given another object", swap(narrow, other), "40"},
                            {"the receiver kept", swap(wide, other), "8"},
                        });
}

// A loop over plain objects as a JavaScript programmer writes it (x = p.width; p.width +=
// p.step; a bounce past 10; the answer grows by p.width + x), whose values live across the
// slow ways of its reads, writes and adds stay in registers there: a slow way taken in the
// middle of the loop (an object of another layout, a class instance whose accessors answer),
// a valueOf that writes another object's names, deletes or adds names between turns, throws
// (caught in the method or not) or makes enough garbage for a collection during the call,
// each answer as the interpreter does.
// The loop's methods, its bounce written by bounce (which falls through to the bounce and
// branches to inside); the answers of its cases, in order, expected.
void BoundAccessTest::expectDriftsAsInterpreted(const std::string& bounce, const std::vector<const char*>& expected) {
    // Locals: 1 list, 2 turns, 3 i, 4 p, 5 the answer, 6 x, 7 the list's length.
    const std::string loop = R"(
        pushbyte 0
        setlocal3
        pushstring ""
        setlocal 5
        getlocal1
        getproperty length
        setlocal 7
        jump test
    body:
        label
        getlocal1
        getlocal3
        getlocal 7
        modulo
        getproperty MultinameL([PackageNamespace(""), PackageInternalNs("")])
        setlocal 4
        getlocal 4
        getproperty width
        setlocal 6
        getlocal 4
        getlocal 4
        getproperty width
        getlocal 4
        getproperty step
        add
        setproperty width
)" + bounce + R"(
        getlocal 4
        getlocal 4
        getproperty step
        negate
        setproperty step
    inside:
        getlocal 5
        getlocal 4
        getproperty width
        getlocal 6
        add
        add
        pushstring ","
        add
        setlocal 5
        inclocal_i 3
    test:
        getlocal3
        getlocal2
        iflt body
        getlocal 5
        returnvalue
)";
    const std::string methods =
        plainAndCaught("drift", "list:*, turns:*", loop, "getlocal 5\npushstring \"!\"\nadd\ngetlocal3\nadd\n");
    // The list: {width 2, step STEP}, the object in local 2 ({width 4, step 5}), THIRD; nine
    // turns. STEP is 3, or an object whose valueOf has local 2 as its target.
    const auto drift = [](const char* method, const std::string& step, const std::string& third) {
        return "pushstring \"width\"\npushbyte 4\npushstring \"step\"\npushbyte 5\nnewobject 2\nsetlocal2\n"
               "findpropstrict " +
               std::string(method) + "\npushstring \"width\"\npushbyte 2\npushstring \"step\"\n" + step +
               "newobject 2\ngetlocal2\n" + third + "newarray 3\npushbyte 9\ncallproperty " + method +
               ", 2\nreturnvalue\n";
    };
    const auto valueOf = [](const char* f) {
        return std::string("pushstring \"valueOf\"\nnewfunction @") + f +
               "\npushstring \"target\"\ngetlocal2\nnewobject 2\n";
    };
    const std::string plain = "pushstring \"width\"\npushbyte 6\npushstring \"step\"\npushbyte 1\nnewobject 2\n";
    const std::string other =
        "pushstring \"a\"\npushbyte 0\npushstring \"step\"\npushbyte 2\npushstring \"width\"\npushbyte 7\n"
        "newobject 3\n";
    const std::string instance = "findpropstrict Base\nconstructprop Base, 0\ndup\npushbyte 3\nsetproperty step\n";
    const std::string three = "pushbyte 3\n";
    const std::vector<MainCase> cases = {
        {"plain objects", drift("drift", three, plain), expected[0]},
        {"another layout in the middle", drift("drift", three, other), expected[1]},
        {"a class instance in the middle", drift("drift", three, instance), expected[2]},
        {"a valueOf that writes the next object", drift("drift", valueOf("retarget"), plain), expected[3]},
        {"a valueOf that deletes the next object's name", drift("drift", valueOf("drop"), plain), expected[4]},
        {"a valueOf that grows the next object", drift("drift", valueOf("grow"), plain), expected[5]},
        {"a valueOf that throws, caught", drift("driftCaught", valueOf("fail"), plain), expected[6]},
        {"a valueOf that throws out of the method", drift("drift", valueOf("fail"), plain), expected[7]},
    };
    for (const MainCase& c : cases) expectAsInterpreted(methods, {c});
    // The collection runs while the code is in its call out, twice: once interpreted, once
    // compiled.
    const uint32_t sweeps = gc->sweeps();
    expectAsInterpreted(methods,
                        {{"a collection during the call", drift("drift", valueOf("churn"), plain), expected[8]}});
    EXPECT_GE(gc->sweeps(), sweeps + 2);
}

TEST_F(BoundAccessTest, ValuesLiveAcrossTheSlowWaysOfALoopKeepTheirTurnsValues) {
    expectDriftsAsInterpreted(R"(
        getlocal 4
        getproperty width
        pushbyte 10
        ifngt inside)",
                              {"7,13,13,13,23,15,19,23,17,", "7,13,16,13,23,20,19,23,20,", "7,13,3,13,23,9,19,23,15,",
                               "5,6,13,7,6,15,9,6,17,", "5,NaN,13,7,NaN,15,9,NaN,17,", "5,13,13,7,23,15,9,23,17,", "!0",
                               "error not an object", "5,13,13,7,23,15,9,23,17,"});
}

// The same loop with its bounce tested as width > 10 || width < 6, and as width > 10 &&
// width < 12, each compare branching by itself (the second reads the name again: a pair
// kept across the first compare's slow way). test joins the two: iftrue for ||, iffalse
// for &&.
std::string joinedBounce(const char* test, int bound) {
    return R"(
        getlocal 4
        getproperty width
        pushbyte 10
        greaterthan
        dup
        )" +
           std::string(test) +
           R"( bounce
        pop
        getlocal 4
        getproperty width
        pushbyte )" +
           std::to_string(bound) + R"(
        lessthan
    bounce:
        iffalse inside)";
}

TEST_F(BoundAccessTest, TheComparesOfALoopsOrKeepTheirTurnsValuesAcrossTheirSlowWays) {
    expectDriftsAsInterpreted(joinedBounce("iftrue", 6),
                              {"7,13,13,7,23,15,7,23,17,", "7,13,16,7,23,20,7,23,20,", "7,13,3,7,23,3,7,23,3,",
                               "5,6,13,5,6,15,5,6,17,", "5,NaN,13,5,NaN,15,5,NaN,17,", "5,13,13,5,23,15,5,23,17,", "!0",
                               "error not an object", "5,13,13,5,23,15,5,23,17,"});
}

TEST_F(BoundAccessTest, TheComparesOfALoopsAndKeepTheirTurnsValuesAcrossTheirSlowWays) {
    expectDriftsAsInterpreted(joinedBounce("iffalse", 12),
                              {"7,13,13,13,23,15,19,33,17,", "7,13,16,13,23,20,19,33,20,", "7,13,3,13,23,9,19,33,15,",
                               "5,6,13,7,6,15,9,6,17,", "5,NaN,13,7,NaN,15,9,NaN,17,", "5,13,13,7,23,15,9,33,17,", "!0",
                               "error not an object", "5,13,13,7,23,15,9,33,17,"});
}

// A String's length read by name ("length" in the public namespace and the package's internal
// one) is its length whatever the String prototype holds; the name in a namespace String's
// traits do not bind is no property of a String, a null String raises the error of a null
// receiver, and a number has no length.
TEST_F(BoundAccessTest, AStringsLengthIsItsLengthWhateverThePrototypeHolds) {
    const std::string methods = R"(
    method len (s:*) : * {
        getlocal1
        getproperty Multiname("length", [PackageNamespace(""), PackageInternalNs("")])
        returnvalue
    }
    method internalLen (s:*) : * {
        getlocal1
        getproperty Multiname("length", [PackageInternalNs("")])
        returnvalue
    }
)";
    const auto len = [](const std::string& value, const char* method = "len") {
        return std::string("findpropstrict ") + method + "\n" + value + "callproperty " + method + ", 1\n";
    };
    const std::string prototypeLength =
        "getlex String\ngetproperty prototype\npushbyte 9\nsetproperty length\n";
    expectAsInterpreted(methods,
                        {
                            {"strings", len("pushstring \"abc\"\n") + len("pushstring \"\"\n") +
                                            len("pushstring \"w1 w2 \"\n") + "newarray 3\nreturnvalue\n",
                             "3,0,6"},
                            {"the prototype's length set", prototypeLength + len("pushstring \"ab\"\n") + "returnvalue\n",
                             "2"},
                            {"a name String's traits do not bind",
                             prototypeLength + len("pushstring \"ab\"\n", "internalLen") + "returnvalue\n",
                             "error ReferenceError: Error #1069 (1069)"},
                            {"a number", len("pushbyte 5\n") + "returnvalue\n", "error ReferenceError: Error #1069 (1069)"},
                            {"a null String", len("pushnull\ncoerce_s\n") + "returnvalue\n",
                             "error TypeError: Error #1009 (1009)"},
                        });
}

// charCodeAt and charAt called by name on a string give what the prototype's functions give:
// the builtin ones for number and other indexes; the prototype's charAt put under the name
// charCodeAt answers as charAt, and another function put there is called (each put back after).
TEST_F(BoundAccessTest, AStringsCharacterCallsAreThoseThePrototypeHolds) {
    const std::string methods = R"(
    method code (s:*, i:*) : * {
        getlocal1
        getlocal2
        callproperty Multiname("charCodeAt", [PackageNamespace(""), PackageInternalNs("")]), 1
        returnvalue
    }
    method char (s:*, i:*) : * {
        getlocal1
        getlocal2
        callproperty Multiname("charAt", [PackageNamespace(""), PackageInternalNs("")]), 1
        returnvalue
    }
)";
    const auto call = [](const char* method, const std::string& index) {
        return std::string("findpropstrict ") + method + "\npushstring \"abc\"\n" + index + "callproperty " + method +
               ", 2\n";
    };
    // The call with the prototype's charCodeAt set to its function named replacement, then
    // put back.
    const auto replaced = [&](const char* replacement) {
        return std::string("getlex String\ngetproperty prototype\ngetproperty charCodeAt\n") +
               "getlex String\ngetproperty prototype\ngetlex String\ngetproperty prototype\ngetproperty " +
               replacement + "\nsetproperty charCodeAt\n" + call("code", "pushbyte 1\n") +
               "swap\ngetlex String\ngetproperty prototype\nswap\nsetproperty charCodeAt\nreturnvalue\n";
    };
    expectAsInterpreted(methods,
                        {
                            {"the builtin functions",
                             call("code", "pushbyte 1\n") + call("code", "pushbyte 5\n") +
                                 call("code", "pushdouble 1.7\n") + call("code", "pushstring \"1\"\n") +
                                 call("char", "pushbyte 2\n") + call("char", "pushbyte -1\n") +
                                 call("char", "pushdouble 0.5\n") + "newarray 7\nreturnvalue\n",
                             "98,NaN,98,98,c,,a"},
                            {"charAt under the name charCodeAt", replaced("charAt"), "b"},
                            {"another of the prototype's functions", replaced("concat"), "abc1"},
                            {"put back", call("code", "pushbyte 2\n") + "returnvalue\n", "99"},
                        });
}

// Runs of Number results that go on through modulo and int constants give what each
// instruction gives alone: a product past the int range stepped and taken modulo an int
// constant, a remainder of -0 (its reciprocal -Infinity), NaN from a zero divisor, an int
// constant added and a remainder of two Numbers.
TEST_F(BoundAccessTest, NumberRunsThroughModuloAndIntConstantsGiveWhatEachStepGives) {
    expectAsInterpreted("", {
                                {"runs",
                                 "pushint 100000\npushint 69069\nmultiply\npushbyte 1\nadd\npushint 1048576\nmodulo\n"
                                 "pushbyte 1\npushdouble 1.5\npushbyte -6\nmultiply\npushbyte 3\nmodulo\ndivide\n"
                                 "pushdouble 2.5\npushbyte 2\nmultiply\npushbyte 0\nmodulo\n"
                                 "pushdouble 0.5\npushbyte 2\nmultiply\npushint 70000\nadd\n"
                                 "pushdouble 10.5\npushbyte 4\nmodulo\n"
                                 "newarray 5\nreturnvalue\n",
                                 "978465,-Infinity,NaN,70001,2.5"},
                            });
}

// The caches hold vtables without keeping them: every sweep makes them forget (so that a
// vtable made later at the same address is not taken for the old one), and the next use
// specialises again on what it meets then.
TEST_F(BoundAccessTest, CachesSpecialiseAgainAfterASweep) {
    const std::string source = accessProgram(R"(
        getlex callWho
        getlex Base
        getlex Other
        newarray 3
        returnvalue
)");
    core->execMgr()->setCompiler(&jit);
    Atom parts = 0;
    ASSERT_EQ(runProgram(source, &parts), 0u);
    auto specialised = [&] {
        size_t n = 0;
        JitCodeManager::forEach(core, [&](JitCodeManager& m) { n += m.bindingCaches().specialisedCount(); });
        return n;
    };
    // The site's answer for a new instance of the class at index i of parts.
    auto whoOf = [&](uint32_t i) {
        std::string out;
        const Atom thrown = thrownBy([&] {
            ArrayObject* a = objectOf(parts)->asArrayObject();
            Atom none[1] = {nullObjectAtom};
            Atom args[2] = {nullObjectAtom, objectOf(a->getUintProperty(i))->construct(0, none)};
            out = text(core->string(objectOf(a->getUintProperty(0))->call(1, args)));
        });
        return thrown ? "error " + describeError(thrown) : out;
    };
    EXPECT_EQ(whoOf(1), "Base");
    EXPECT_EQ(whoOf(1), "Base");
    const size_t before = specialised();
    EXPECT_GT(before, 0u);
    gc->collect();
    EXPECT_EQ(specialised(), 0u);
    EXPECT_EQ(whoOf(2), "Other");
    EXPECT_GT(specialised(), 0u);
    EXPECT_EQ(whoOf(1), "Base");
    core->execMgr()->setCompiler(nullptr);
}

}  // namespace
}  // namespace corvex
