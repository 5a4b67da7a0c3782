// Proxy end to end: a script subclass's hooks receive every property operation, and a
// subclass that overrides nothing raises the IllegalOperationError of each hook.
#include "vm/builtins/ProxyObject.h"
#include "vm/builtins/QNameObject.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// The class header every program shares; CLASS_BODY is the subclass's own members.
std::string proxyProgram(const std::string& classBody, const std::string& scriptBody) {
    // The inserted text has a contract. classBody follows the two initializers of Sub. scriptBody
    // starts with an empty operand stack, the global in local 0 and a new Sub in local 1; it
    // leaves its answer in the slot result. Object and Proxy are pushed on the scope stack before
    // newclass because the class captures its bases' scopes there, and the object from
    // getscopeobject 0 waits below as the target of initproperty Sub.
    return R"(
namespace kp = Namespace("http://kestrelplayer.org/actionscript/kestrel_proxy")
class Sub extends "kestrel.utils"::Proxy {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
)" + classBody + R"(
}
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex "kestrel.utils"::Proxy
        pushscope
        getlex "kestrel.utils"::Proxy
        newclass Sub
        popscope
        popscope
        initproperty Sub
        findpropstrict Sub
        constructprop Sub, 0
        setlocal1
)" + scriptBody + R"(
        returnvoid
    }
    class Sub slot 1
    var result slot 2
}
)";
}

class ProxyTest : public BootedWorldTest {
protected:
    // The local name and attribute flag of a QName value.
    std::string qname(Atom a) {
        // A hook that was handed something other than a QName gives a text that no expectation
        // matches, so the test fails with a readable message instead of dereferencing null.
        QNameObject* q = QNameObject::fromAtom(a);
        if (!q) return "(not a QName)";
        return (q->isAttr() ? "@" : "") + text(q->multiname().name);
    }
};

// Hooks whose answers reveal what they were given. The get, set and call hooks record the name in
// lastName, a declared variable of Sub, so storing it does not run the setProperty hook again.
// callProperty returns the second rest argument. hasProperty and deleteProperty compare the name
// strictly with a string, so they return false just when it arrives as the string "no" or "5", and
// undefined otherwise. nextNameIndex maps 0, 1, 2 to 1, 2, 3 and then 3 to 0, which ends an
// enumeration.
constexpr const char* kRecorder = R"(
    var lastName
    var lastValue
    method kp::getProperty(name:*) : * override {
        getlocal0
        getlocal1
        setproperty lastName
        pushstring "value"
        returnvalue
    }
    method kp::setProperty(name:*, value:*) : void override {
        getlocal0
        getlocal1
        setproperty lastName
        getlocal0
        getlocal2
        setproperty lastValue
        returnvoid
    }
    method kp::callProperty(name:*, ...) : * override {
        getlocal0
        getlocal1
        setproperty lastName
        getlocal2
        pushbyte 1
        getproperty MultinameL([PackageNamespace("")])
        returnvalue
    }
    method kp::hasProperty(name:*) : * override {
        getlocal1
        pushstring "no"
        ifstrictne yes
        pushfalse
        returnvalue
      yes:
        pushundefined
        returnvalue
    }
    method kp::deleteProperty(name:*) : * override {
        getlocal1
        pushstring "5"
        ifstrictne yes
        pushfalse
        returnvalue
      yes:
        pushundefined
        returnvalue
    }
    method kp::getDescendants(name:*) : * override {
        getlocal1
        returnvalue
    }
    method kp::nextNameIndex(index:int) : int override {
        getlocal1
        pushbyte 3
        ifge done
        getlocal1
        increment_i
        returnvalue
      done:
        pushbyte 0
        returnvalue
    }
    method kp::nextName(index:int) : * override {
        pushstring "n"
        getlocal1
        add
        returnvalue
    }
    method kp::nextValue(index:int) : * override {
        getlocal1
        pushbyte 10
        multiply
        returnvalue
    }
)";

TEST_F(ProxyTest, OverriddenHooksReceiveEveryOperation) {
    boot();
    Atom result = 0;
    // Each operation that records a name is followed at once by a read of lastName, since the next
    // one overwrites it. The 13 name and value pairs stay on the stack until newobject 13 collects
    // them. The name baz can be read late because getDescendants and the enumeration hooks do not
    // record. The loop enters at check, so hasnext2 moves local 5 from 0 to 1 before nextname
    // first uses it.
    Atom thrown = runProgram(proxyProgram(kRecorder, R"(
        findproperty result
        pushstring "read"
        getlocal1
        getproperty foo
        pushstring "readName"
        getlocal1
        getproperty lastName
        pushstring "index"
        getlocal1
        pushbyte 3
        getproperty MultinameL([PackageNamespace("")])
        pushstring "indexName"
        getlocal1
        getproperty lastName
        pushstring "attr"
        getlocal1
        getproperty QNameA(PackageNamespace(""), "bar")
        pushstring "attrName"
        getlocal1
        getproperty lastName
        pushstring "isAttribute"
        getlocal1
        getlocal1
        getproperty lastName
        callproperty QName(kp, "isAttribute"), 1
        pushstring "deleteUndefined"
        getlocal1
        deleteproperty x
        pushstring "deleteFalse"
        getlocal1
        pushbyte 5
        deleteproperty MultinameL([PackageNamespace("")])
        pushstring "inAny"
        pushstring "any"
        getlocal1
        in
        pushstring "inNo"
        pushstring "no"
        getlocal1
        in
        pushstring "call"
        getlocal1
        pushbyte 7
        pushbyte 8
        callproperty foo, 2
        pushstring "callName"
        getlocal1
        getproperty lastName
        newobject 13
        setproperty result

        getlocal1
        pushbyte 42
        setproperty baz
        getlocal1
        getdescendants qq
        setlocal2

        pushstring ""
        setlocal3
        pushbyte 0
        setlocal 4
        pushbyte 0
        setlocal 5
        getlocal1
        setlocal 6
        jump check
      loop:
        label
        getlocal3
        getlocal 6
        getlocal 5
        nextname
        add
        setlocal3
        getlocal 4
        getlocal 6
        getlocal 5
        nextvalue
        add
        setlocal 4
      check:
        hasnext2 6, 5
        iftrue loop

        getlocal0
        getproperty result
        dup
        pushstring "setName"
        getlocal1
        getproperty lastName
        setproperty MultinameL([PackageNamespace("")])
        dup
        pushstring "setValue"
        getlocal1
        getproperty lastValue
        setproperty MultinameL([PackageNamespace("")])
        dup
        pushstring "descendants"
        getlocal2
        setproperty MultinameL([PackageNamespace("")])
        dup
        pushstring "names"
        getlocal3
        setproperty MultinameL([PackageNamespace("")])
        pushstring "values"
        getlocal 4
        setproperty MultinameL([PackageNamespace("")])
)"),
                             &result);
    // Stops the test here on an exception, as result would then not hold the object that the lines
    // below read.
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(textOf(property(result, "read")), "value");
    EXPECT_EQ(qname(property(result, "readName")), "foo");
    EXPECT_EQ(textOf(property(result, "index")), "value");
    EXPECT_EQ(textOf(property(result, "indexName")), "3");
    // The attribute flag of the QNameA operand has to survive into the QName that the hook
    // receives.
    EXPECT_EQ(qname(property(result, "attrName")), "@bar");
    // The kp name reaches Proxy's own method and not the callProperty hook, which would return the
    // second of one argument, undefined.
    EXPECT_EQ(property(result, "isAttribute"), trueAtom);
    // A hook that returns undefined still counts as a successful delete; returning false makes the
    // result false. The in operator below follows the same rule.
    EXPECT_EQ(property(result, "deleteUndefined"), trueAtom);
    EXPECT_EQ(property(result, "deleteFalse"), falseAtom);
    EXPECT_EQ(property(result, "inAny"), trueAtom);
    EXPECT_EQ(property(result, "inNo"), falseAtom);
    // The call passes 7 and 8 and the hook returns element 1 of its rest array, so 8 shows that
    // neither the receiver nor the name is counted among the arguments.
    EXPECT_EQ(property(result, "call"), atomFromIntptr(8));
    EXPECT_EQ(qname(property(result, "callName")), "foo");
    EXPECT_EQ(qname(property(result, "setName")), "baz");
    EXPECT_EQ(property(result, "setValue"), atomFromIntptr(42));
    EXPECT_EQ(qname(property(result, "descendants")), "qq");
    EXPECT_EQ(textOf(property(result, "names")), "n1n2n3");
    // The indexes 1, 2 and 3 give 10 + 20 + 30; a skipped or repeated step would change the sum.
    EXPECT_EQ(property(result, "values"), atomFromIntptr(60));
}

// A call with more arguments than fit the stack-built list gets them all, in order.
TEST_F(ProxyTest, CallsWithLongArgumentListsPassEveryArgument) {
    boot();
    // Returns the argument count plus the last argument. For the arguments 0, 10 and 20 that is 3
    // + 20 = 23, so a lost argument changes the count and a wrong order is likely to change the
    // last value.
    constexpr const char* kCounter = R"(
    method kp::callProperty(name:*, ...) : * override {
        getlocal2
        getproperty length
        getlocal2
        getlocal2
        getproperty length
        decrement_i
        getproperty MultinameL([PackageNamespace("")])
        add
        returnvalue
    }
)";
    // 498 arguments still fit the 4000 bytes on the stack with the receiver and the name.
    for (int count : {3, 498, 499, 600}) {
        // With eight-byte atoms, 498 arguments, the receiver and the name make 500 entries,
        // exactly 4000 bytes. So 498 and 499 stand on either side of the limit, while 3 and 600
        // lie well away from it.
        std::string pushes;
        // pushint is used because the values grow to 5990, beyond what pushbyte can hold.
        for (int i = 0; i < count; i++) pushes += "pushint " + std::to_string(i * 10) + "\n";
        Atom result = 0;
        // findproperty result comes first so that its object lies below the receiver and the
        // arguments, where setproperty finds it once the call has replaced them with its value.
        Atom thrown = runProgram(proxyProgram(kCounter, "findproperty result\ngetlocal1\n" + pushes +
                                                            "callproperty foo, " + std::to_string(count) +
                                                            "\nsetproperty result\n"),
                                 &result);
        ASSERT_EQ(thrown, 0u) << count << ": " << describeError(thrown);
        // The length plus the last argument.
        EXPECT_EQ(result, atomFromIntptr(count + (count - 1) * 10)) << count;
    }
}

// Each operation on a subclass that overrides nothing reaches a default hook body.
TEST_F(ProxyTest, DefaultHooksRaiseTheirIllegalOperationErrors) {
    boot();
    // Each snippet relies on the proxy in local 1 and drops any value it would produce. The
    // hasnext2 case first fills its two registers, local 3 with the object and local 2 with the
    // start index 0, as the instruction takes its operands from locals and not from the stack.
    const struct {
        const char* code;
        int32_t id;
    } cases[] = {
        {"getlocal1\ngetproperty foo\npop", 2088},
        {"getlocal1\npushbyte 1\nsetproperty foo", 2089},
        {"getlocal1\ncallpropvoid foo, 0", 2090},
        {"pushstring \"foo\"\ngetlocal1\nin\npop", 2091},
        {"getlocal1\ndeleteproperty foo\npop", 2092},
        {"getlocal1\ngetdescendants foo\npop", 2093},
        {"pushbyte 0\nsetlocal2\ngetlocal1\nsetlocal3\nhasnext2 3, 2\npop", 2105},
        {"getlocal1\npushbyte 1\nnextname\npop", 2106},
        {"getlocal1\npushbyte 1\nnextvalue\npop", 2107},
    };
    for (const auto& c : cases) {
        Atom result = 0;
        // The empty class body leaves Sub with just its two initializers, so each hook is the one
        // inherited from Proxy.
        Atom thrown = runProgram(proxyProgram("", c.code), &result);
        // Must be fatal: without an exception, thrown is 0 and the checks below would use it as an
        // object.
        ASSERT_NE(thrown, 0u) << c.code;
        // Compares the traits themselves, so an error of a subclass or of another class with the
        // same errorID does not pass.
        EXPECT_EQ(objectOf(thrown)->traits(), toplevel->builtinClass(Toplevel::kIllegalOperationErrorClass)->ivtable()->traits)
            << c.code;
        EXPECT_EQ(property(thrown, "errorID"), atomFromIntptr(c.id)) << c.code << ": " << describeError(thrown);
    }
}

}  // namespace
}  // namespace corvex
