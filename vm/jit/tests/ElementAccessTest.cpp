// Compiled element reads and writes by int, uint and Number indices give the interpreter's
// values and errors with the inline paths on and with them off (the helpers alone).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vm/builtins/VectorObject.h"
#include "vm/core/ListImpl.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/tests/BootedWorld.h"
#include "vm/jit/codegen/MethodJit.h"

namespace corvex {
namespace {

const char* const kIndexed = "MultinameL([PackageNamespace(\"\")])";

// A method (o:*, i:index[, x:value]) that coerces o to `type` (nothing for "*") and then
// runs `access` on it.
std::string accessor(const std::string& name, const std::string& type, const std::string& params,
                     const std::string& access) {
    std::string s = "method @" + name + " (o:*, " + params + ") : * {\n    getlocal1\n";
    if (type != "*") s += "    coerce " + type + "\n";
    return s + access + "    returnvalue\n}\n";
}
// A reader: the element converted by `convert` (an instruction, or nothing).
std::string reader(const std::string& name, const std::string& type, const std::string& index,
                   const std::string& convert) {
    return accessor(name, type, "i:" + index,
                    "    getlocal2\n    getproperty " + std::string(kIndexed) + "\n" +
                        (convert.empty() ? "" : "    " + convert + "\n"));
}
// A writer: stores x at i and answers the receiver.
std::string writer(const std::string& name, const std::string& type, const std::string& index,
                   const std::string& value) {
    return accessor(name, type, "i:" + index + ", x:" + value,
                    "    dup\n    getlocal2\n    getlocal3\n    setproperty " + std::string(kIndexed) + "\n");
}

const std::string kIntVector = "TypeName(\"__AS3__.vec\"::Vector, int)";
const std::string kUintVector = "TypeName(\"__AS3__.vec\"::Vector, uint)";
const std::string kNumberVector = "TypeName(\"__AS3__.vec\"::Vector, Number)";
const std::string kAnyVector = "TypeName(\"__AS3__.vec\"::Vector, *)";
const std::string kStringVector = "TypeName(\"__AS3__.vec\"::Vector, String)";

// Each method by its name, so a case loads only the one it calls.
const std::map<std::string, std::string>& methodTable() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> m;
        for (const char* index : {"int", "uint", "Number"}) {
            const std::string i = index;
            m["intBy" + i] = reader("intBy" + i, kIntVector, i, "");
            m["intAsNumberBy" + i] = reader("intAsNumberBy" + i, kIntVector, i, "convert_d");
            m["uintBy" + i] = reader("uintBy" + i, kUintVector, i, "");
            m["numberBy" + i] = reader("numberBy" + i, kNumberVector, i, "");
            m["numberAsIntBy" + i] = reader("numberAsIntBy" + i, kNumberVector, i, "convert_i");
            m["anyVectorBy" + i] = reader("anyVectorBy" + i, kAnyVector, i, "");
            m["arrayBy" + i] = reader("arrayBy" + i, "Array", i, "");
            m["untypedBy" + i] = reader("untypedBy" + i, "*", i, "");
            m["setIntBy" + i] = writer("setIntBy" + i, kIntVector, i, "int");
            m["setIntUntypedBy" + i] = writer("setIntUntypedBy" + i, kIntVector, i, "*");
            m["setNumberBy" + i] = writer("setNumberBy" + i, kNumberVector, i, "Number");
            m["setUintBy" + i] = writer("setUintBy" + i, kUintVector, i, "uint");
            m["setAnyVectorBy" + i] = writer("setAnyVectorBy" + i, kAnyVector, i, "*");
            m["setStringVectorBy" + i] = writer("setStringVectorBy" + i, kStringVector, i, "*");
            m["setArrayBy" + i] = writer("setArrayBy" + i, "Array", i, "*");
            m["setUntypedBy" + i] = writer("setUntypedBy" + i, "*", i, "*");
        }
        // Constant indices: 3.0 is the index 3, 3.5 a name.
        m["intAtThree"] = "method @intAtThree (o:*) : * {\n getlocal1\n coerce " + kIntVector +
                          "\n pushdouble 3.0\n getproperty " + kIndexed + "\n returnvalue\n}\n";
        m["intAtThreeAndAHalf"] = "method @intAtThreeAndAHalf (o:*) : * {\n getlocal1\n coerce " + kIntVector +
                                  "\n pushdouble 3.5\n getproperty " + kIndexed + "\n returnvalue\n}\n";
        return m;
    }();
    return table;
}
std::string methods() {
    std::string s;
    for (const auto& [name, text] : methodTable()) s += text;
    return s;
}

// The values the cases take: a vector of type `elem` holding the given values.
std::string vectorOf(const std::string& elem, const std::string& pushes, int count) {
    return "getlex \"__AS3__.vec\"::Vector\ngetlex " + elem + "\napplytype 1\n" + pushes + "newarray " +
           std::to_string(count) + "\nconstruct 1\n";
}
const std::string kInts = vectorOf("int", "pushbyte 5\npushbyte -6\npushbyte 7\npushint 2147483647\n", 4);
const std::string kUints = vectorOf("uint", "pushuint 4294967295\npushbyte 0\npushbyte 1\npushbyte 2\n", 4);
const std::string kNumbers = vectorOf("Number", "pushdouble 0.5\npushdouble -0.0\npushnan\npushdouble 1e300\n", 4);
const std::string kAnys = vectorOf("Object", "pushstring \"a\"\npushnull\npushbyte 3\npushtrue\n", 4);
// Four elements, fixed: a write at the length throws as one past it does.
const std::string kFixedInts = "getlex \"__AS3__.vec\"::Vector\ngetlex int\napplytype 1\npushbyte 4\npushtrue\nconstruct 2\n";
// Object.prototype[7] = "p", before the receiver is pushed.
const std::string kOnObjectPrototype =
    "getlex Object\ngetproperty prototype\npushbyte 7\npushstring \"p\"\nsetproperty " + std::string(kIndexed) + "\n";
const std::string kArray = "pushbyte 1\npushstring \"b\"\npushundefined\npushdouble 2.5\nnewarray 4\n";

struct ElementCase {
    std::string method;
    std::string receiver;
    std::string arguments;  // index (and value), each line ending "\n"
    int argc;
};

class ElementAccessTest : public BootedWorldTest {
protected:
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
        LirCodegen::ElementFastPaths off;
        off.arrayReads = false;
        off.arrayWrites = false;
        off.vectors = false;
        helpersOnly.setElementFastPaths(off);
    }
    void TearDown() override {
        if (core) core->execMgr()->setCompiler(nullptr);
        BootedWorldTest::TearDown();
    }
    std::string run(MethodJit* compiler, const std::string& body) { return run(compiler, methods(), body); }
    std::string run(MethodJit* compiler, const std::string& declarations, const std::string& body) {
        core->execMgr()->setCompiler(compiler);
        Outcome o = evaluate(declarations, body);
        core->execMgr()->setCompiler(nullptr);
        return o.errorId ? "error " + std::to_string(o.errorId) : o.text;
    }
    MethodJit inlinePaths;
    MethodJit helpersOnly;
};

TEST_F(ElementAccessTest, CompiledElementAccessGivesTheInterpretersResults) {
    std::vector<ElementCase> cases, prototypeCases;
    for (const char* index : {"int", "uint", "Number"}) {
        const std::string i = index;
        auto add = [&](const std::string& m, const std::string& r, const std::string& args, int argc) {
            cases.push_back({m + i, r, args, argc});
        };
        // The first and last elements, the one past the last, a negative index (which
        // a uint parameter turns into a large one), NaN, and as Numbers a fraction (a name),
        // -0 (the element 0) and 2^31 (past the int range).
        for (const char* at : {"pushbyte 0\n", "pushbyte 3\n", "pushbyte 4\n", "pushbyte -1\n", "pushnan\n",
                               "pushdouble 1.5\n", "pushdouble -0.0\n", "pushdouble 2147483648\n"}) {
            add("intBy", kInts, at, 2);
            add("intAsNumberBy", kInts, at, 2);
            add("uintBy", kUints, at, 2);
            add("numberBy", kNumbers, at, 2);
            add("numberAsIntBy", kNumbers, at, 2);
            add("anyVectorBy", kAnys, at, 2);
            add("arrayBy", kArray, at, 2);
            add("untypedBy", kArray, at, 2);
            add("untypedBy", kInts, at, 2);
            // The interpreter's element path at an untyped site: each element type, a fixed
            // vector, and an object that is not a vector.
            add("untypedBy", kUints, at, 2);
            add("untypedBy", kNumbers, at, 2);
            add("untypedBy", kAnys, at, 2);
            add("untypedBy", kFixedInts, at, 2);
            add("untypedBy", "newobject 0\n", at, 2);
        }
        add("intBy", "pushnull\n", "pushbyte 0\n", 2);
        add("arrayBy", "pushnull\n", "pushbyte 0\n", 2);
        add("untypedBy", "pushnull\n", "pushbyte 0\n", 2);
        add("untypedBy", "pushstring \"str\"\n", "pushbyte 1\n", 2);
        // Writes in bounds, at the length (a vector grows by one there), past it and negative;
        // as Numbers a fraction (a name) and -0 (the element 0).
        for (const char* at : {"pushbyte 1\n", "pushbyte 4\n", "pushbyte 6\n", "pushbyte -1\n", "pushdouble 1.5\n",
                               "pushdouble -0.0\n"}) {
            std::string withInt = std::string(at) + "pushint -2147483648\n";
            std::string withString = std::string(at) + "pushstring \"12\"\n";
            for (const std::string* args : {&withInt, &withString}) {
                const std::string& a = *args;
                add("setIntBy", kInts, a, 3);
                add("setIntUntypedBy", kInts, a, 3);
                add("setNumberBy", kNumbers, a, 3);
                add("setUintBy", kUints, a, 3);
                add("setAnyVectorBy", kAnys, a, 3);
                add("setStringVectorBy", vectorOf("String", "pushstring \"x\"\n", 1), a, 3);
                add("setArrayBy", kArray, a, 3);
                add("setUntypedBy", kInts, a, 3);
                add("setUntypedBy", kUints, a, 3);
                add("setUntypedBy", kNumbers, a, 3);
                add("setUntypedBy", kAnys, a, 3);
                add("setUntypedBy", kFixedInts, a, 3);
            }
        }
        // An untyped receiver that is an Array stores inline over an int, undefined and a
        // double (which the helper takes, the old value being a reference), with a value that
        // holds no reference and one that does.
        for (const char* at : {"pushbyte 0\n", "pushbyte 1\n", "pushbyte 2\n", "pushbyte 3\n", "pushbyte 4\n"})
            for (const char* value : {"pushtrue\n", "pushstring \"12\"\n"})
                add("setUntypedBy", kArray, std::string(at) + value, 3);
        add("setIntBy", "pushnull\n", "pushbyte 0\npushbyte 1\n", 3);
        add("setUntypedBy", "pushnull\n", "pushbyte 0\npushbyte 1\n", 3);
        add("setUntypedBy", "newobject 0\n", "pushbyte 2\npushbyte 1\n", 3);
        // An index an object finds on its prototype, and one that a vector does not look for
        // there (last: the prototype keeps the element for the cases after).
        prototypeCases.push_back({"untypedBy" + i, kOnObjectPrototype + "newobject 0\n", "pushbyte 7\n", 2});
        prototypeCases.push_back({"untypedBy" + i, kOnObjectPrototype + kInts, "pushbyte 7\n", 2});
        prototypeCases.push_back({"setUntypedBy" + i, kOnObjectPrototype + "newobject 0\n", "pushbyte 7\npushbyte 1\n", 3});
    }
    cases.insert(cases.end(), prototypeCases.begin(), prototypeCases.end());
    cases.push_back({"intAtThree", kInts, "", 1});
    cases.push_back({"intAtThreeAndAHalf", kInts, "", 1});
    int compiledCases = 0;
    for (const ElementCase& c : cases) {
        const std::string body =
            "newfunction @" + c.method + "\npushnull\n" + c.receiver + c.arguments + "call " + std::to_string(c.argc);
        SCOPED_TRACE(c.method + " " + c.arguments);
        const std::string& method = methodTable().at(c.method);
        const std::string reference = run(nullptr, method, body);
        const uint32_t before = inlinePaths.stats().compiled;
        EXPECT_EQ(run(&inlinePaths, method, body), reference);
        EXPECT_EQ(run(&helpersOnly, method, body), reference);
        compiledCases += inlinePaths.stats().compiled > before;
    }
    EXPECT_EQ(compiledCases, int(cases.size()));
    EXPECT_EQ(inlinePaths.stats().declined, 0u);
}

// A delete by a run-time name: an XMLList name is refused only where an object would have the
// property; a primitive receiver has none to delete, whatever names it.
TEST_F(ElementAccessTest, CompiledDeletesByARuntimeNameFailAsTheInterpretersDo) {
    const std::string method = "method @del (o:*, i:*) : * {\n getlocal1\n getlocal2\n deleteproperty " +
                               std::string(kIndexed) + "\n returnvalue\n}\n";
    const std::string xmlList = "getlex XMLList\nconstruct 0\n";
    const struct {
        std::string receiver;
        std::string index;
        const char* expected;  // null: as interpreted
    } cases[] = {
        {"pushstring \"abc\"\n", xmlList, "error 1120"},
        {"pushbyte 5\n", xmlList, "error 1120"},
        {"newobject 0\n", xmlList, "error 1119"},
        {"pushstring \"a\"\npushbyte 1\nnewobject 1\n", "pushstring \"a\"\n", nullptr},
    };
    for (const auto& c : cases) {
        const std::string body = "newfunction @del\npushnull\n" + c.receiver + c.index + "call 2";
        SCOPED_TRACE(c.receiver + c.index);
        const std::string reference = run(nullptr, method, body);
        if (c.expected) EXPECT_EQ(reference, c.expected);
        const uint32_t before = helpersOnly.stats().compiled;
        EXPECT_EQ(run(&helpersOnly, method, body), reference);
        EXPECT_GT(helpersOnly.stats().compiled, before);
    }
}

// Without strict vector indices a negative index is a property name, found here on
// Object.prototype; the compiled read that takes it joins the inline path again, and the
// reads after the join (of the same list, at 0 and at the index again) still see the list
// as it is.
const char* const kSumAround = R"(
; locals: 1 o, 2 i, 3 to, 4 v, 5 total
method @sumAround (o:*, i:int, to:int) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, int)
    setlocal 4
    pushbyte 0
    setlocal 5
    jump test
body:
    label
    getlocal 5
    getlocal 4
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    add_i
    getlocal 4
    pushbyte 0
    getproperty MultinameL([PackageNamespace("")])
    add_i
    getlocal 4
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    add_i
    setlocal 5
    inclocal_i 2
test:
    getlocal2
    getlocal3
    iflt body
    getlocal 5
    returnvalue
}
)";

TEST_F(ElementAccessTest, NegativeIndicesOfTypedVectorsReadAsTheInterpreterReadsThem) {
    // Object.prototype gets the property "-1"; a vector of 5, -6, 7 is summed from `from`
    // below `to`.
    std::string vector = "getlex \"__AS3__.vec\"::Vector\ngetlex int\napplytype 1\npushbyte 3\nconstruct 1\n";
    for (const char* element : {"0\npushbyte 5", "1\npushbyte -6", "2\npushbyte 7"})
        vector += "dup\npushbyte " + std::string(element) + "\nsetproperty " + kIndexed + "\n";
    auto body = [&](int from, int to) {
        return "getlex Object\ngetproperty prototype\npushstring \"-1\"\npushbyte 40\nsetproperty " +
               std::string(kIndexed) + "\nnewfunction @sumAround\npushnull\n" + vector + "pushbyte " +
               std::to_string(from) + "\npushbyte " + std::to_string(to) + "\ncall 3";
    };
    BugCompatibility* bugs = core->builtinBugCompatibility();
    const uint32_t flags = bugs->flags;
    struct Range {
        int from, to;
    } const ranges[] = {{-2, 3}, {-1, 1}, {0, 3}, {-1, 4}};
    for (const bool strict : {true, false}) {
        bugs->flags =
            strict ? flags | BugCompatibility::kStrictVectorIndex : flags & ~BugCompatibility::kStrictVectorIndex;
        for (const Range& r : ranges) {
            SCOPED_TRACE(std::string(strict ? "strict " : "") + std::to_string(r.from) + " " + std::to_string(r.to));
            const std::string reference = run(nullptr, methods() + kSumAround, body(r.from, r.to));
            const uint32_t before = inlinePaths.stats().compiled;
            EXPECT_EQ(run(&inlinePaths, methods() + kSumAround, body(r.from, r.to)), reference);
            EXPECT_GT(inlinePaths.stats().compiled, before);
            // The property answers where indices are not strict: 40 + 5 + 40, then 5 + 5 + 5.
            if (r.from == -1 && r.to == 1) {
                EXPECT_EQ(reference, strict ? "error 1125" : "100");
            }
        }
    }
    bugs->flags = flags;
}

// The same reads with a Number and a second int kept live across them: the paths that call
// out (the property read of a negative index) give the registers back as they found them.
const char* const kScaledAround = R"(
; locals: 1 o, 2 i, 3 to, 4 v, 5 total, 6 d, 7 k
method @scaledAround (o:*, i:int, to:int) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, int)
    setlocal 4
    pushbyte 0
    setlocal 5
    pushdouble 0.75
    setlocal 6
    pushbyte 3
    setlocal 7
    jump test
body:
    label
    getlocal 6
    pushdouble 1.5
    multiply
    setlocal 6
    getlocal 5
    getlocal 4
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    add_i
    getlocal 7
    multiply_i
    setlocal 5
    getlocal 6
    getlocal 4
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    convert_d
    add
    setlocal 6
    getlocal 7
    getlocal2
    add_i
    setlocal 7
    inclocal_i 2
test:
    getlocal2
    getlocal3
    iflt body
    getlocal 5
    pushstring " "
    add
    getlocal 6
    add
    pushstring " "
    add
    getlocal 7
    add
    returnvalue
}
)";

TEST_F(ElementAccessTest, ValuesLiveAcrossANegativeIndexReadKeepTheirValues) {
    std::string vector = "getlex \"__AS3__.vec\"::Vector\ngetlex int\napplytype 1\npushbyte 3\nconstruct 1\n";
    for (const char* element : {"0\npushbyte 5", "1\npushbyte -6", "2\npushbyte 7"})
        vector += "dup\npushbyte " + std::string(element) + "\nsetproperty " + kIndexed + "\n";
    auto body = [&](int from, int to) {
        return "getlex Object\ngetproperty prototype\npushstring \"-1\"\npushbyte 40\nsetproperty " +
               std::string(kIndexed) + "\nnewfunction @scaledAround\npushnull\n" + vector + "pushbyte " +
               std::to_string(from) + "\npushbyte " + std::to_string(to) + "\ncall 3";
    };
    BugCompatibility* bugs = core->builtinBugCompatibility();
    const uint32_t flags = bugs->flags;
    bugs->flags = flags & ~BugCompatibility::kStrictVectorIndex;
    for (const auto& [from, to] : {std::pair{-1, 3}, std::pair{-2, 2}, std::pair{0, 3}}) {
        SCOPED_TRACE(std::to_string(from) + " " + std::to_string(to));
        const std::string reference = run(nullptr, methods() + kScaledAround, body(from, to));
        const uint32_t before = inlinePaths.stats().compiled;
        EXPECT_EQ(run(&inlinePaths, methods() + kScaledAround, body(from, to)), reference);
        EXPECT_GT(inlinePaths.stats().compiled, before);
        // Index -1 finds the property, no error.
        if (from == -1) {
            EXPECT_EQ(reference.find("error"), std::string::npos) << reference;
        }
    }
    bugs->flags = flags;
}

// Reads of a typed vector in a loop that grows the vector (its storage may move) and at
// i = 2 goes on over another one: each read sees the list as it is then, the negative
// index's answer (i - 3 below 3) included. TYPE is the vector's element type.
// locals: 1 o, 2 w, 3 n, 4 v, 5 i, 6 total
const char* const kSumWhileChanging = R"(
method @sumWhileChangingTYPE (o:*, w:*, n:int) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, TYPE)
    setlocal 4
    pushdouble 0.0
    setlocal 6
    pushbyte 0
    setlocal 5
    jump test
body:
    label
    getlocal 6
    getlocal 4
    getlocal 5
    getproperty MultinameL([PackageNamespace("")])
    add
    setlocal 6
    getlocal 4
    getlocal 4
    getproperty length
    getlocal 5
    setproperty MultinameL([PackageNamespace("")])
    getlocal 6
    getlocal 4
    getlocal 5
    pushbyte 3
    subtract_i
    getproperty MultinameL([PackageNamespace("")])
    add
    getlocal 6
    pushdouble 10.0
    multiply
    add
    setlocal 6
    getlocal 5
    pushbyte 2
    ifne next
    getlocal2
    coerce TypeName("__AS3__.vec"::Vector, TYPE)
    setlocal 4
next:
    inclocal_i 5
test:
    getlocal 5
    getlocal3
    iflt body
    getlocal 6
    returnvalue
}
)";

TEST_F(ElementAccessTest, VectorsGrownOrReplacedInALoopAreReadAsTheyAreThen) {
    auto typedVector = [](const std::string& type, std::initializer_list<const char*> elements) {
        std::string v = "getlex \"__AS3__.vec\"::Vector\ngetlex " + type + "\napplytype 1\npushbyte " +
                        std::to_string(elements.size()) + "\nconstruct 1\n";
        int at = 0;
        for (const char* e : elements)
            v += "dup\npushbyte " + std::to_string(at++) + "\n" + e + "\nsetproperty " + kIndexed + "\n";
        return v;
    };
    BugCompatibility* bugs = core->builtinBugCompatibility();
    const uint32_t flags = bugs->flags;
    for (const std::string type : {"int", "uint", "Number"}) {
        std::string method = kSumWhileChanging;
        for (size_t at; (at = method.find("TYPE")) != std::string::npos;) method.replace(at, 4, type);
        std::string body;
        for (const char* at : {"-3", "-2", "-1"})
            body += "getlex Object\ngetproperty prototype\npushstring \"" + std::string(at) +
                    "\"\npushbyte 40\nsetproperty " + kIndexed + "\n";
        body += "newfunction @sumWhileChanging" + type + "\npushnull\n" +
                typedVector(type, {"pushbyte 5", "pushbyte 6", type == "Number" ? "pushdouble 7.5" : "pushbyte 7"}) +
                typedVector(type, {"pushbyte 1", "pushbyte 2", "pushbyte 3", "pushbyte 4", "pushbyte 5"}) +
                "pushbyte 6\ncall 3";
        for (const bool strict : {true, false}) {
            SCOPED_TRACE(type + (strict ? " strict" : ""));
            bugs->flags =
                strict ? flags | BugCompatibility::kStrictVectorIndex : flags & ~BugCompatibility::kStrictVectorIndex;
            const std::string reference = run(nullptr, method, body);
            const uint32_t before = inlinePaths.stats().compiled;
            EXPECT_EQ(run(&inlinePaths, method, body), reference);
            EXPECT_EQ(run(&helpersOnly, method, body), reference);
            EXPECT_GT(inlinePaths.stats().compiled, before);
            // Strict indices throw at -3; others find the properties.
            EXPECT_EQ(reference == "error 1125", strict) << reference;
        }
    }
    bugs->flags = flags;
}

// Reads and writes at o[i + j] and o[i - j] of two ints (and at i + 1): a sum past 32 bits
// or below 0 is a Number index, the rest a uint one. `step` is the instruction that makes
// the index from locals 2 and 3; a writer stores local 4 there (set or init) and reads it
// back the same way.
std::string sumIndex(const std::string& step) {
    return step == "next" ? "    getlocal2\n    pushbyte 1\n    add\n"
                          : "    getlocal2\n    getlocal3\n    " + step + "\n";
}
std::string sumReader(const std::string& name, const std::string& type, const std::string& step) {
    return accessor(name, type, "i:int, j:int", sumIndex(step) + "    getproperty " + kIndexed + "\n");
}
std::string sumWriter(const std::string& name, const std::string& type, const std::string& step,
                      const std::string& value, const std::string& store) {
    return accessor(name, type, "i:int, j:int, x:" + value,
                    "    dup\n" + sumIndex(step) + "    getlocal 4\n    " + store + " " + kIndexed + "\n" +
                        sumIndex(step) + "    getproperty " + kIndexed + "\n");
}

TEST_F(ElementAccessTest, IndicesMadeOfTwoIntsGiveTheInterpretersResults) {
    struct Receiver {
        const char* type;
        std::string value;
        const char* element;
    };
    const Receiver receivers[] = {{"Array", kArray, "*"},
                                  {kIntVector.c_str(), kInts, "int"},
                                  {kIntVector.c_str(), kInts, "*"},
                                  {kAnyVector.c_str(), kAnys, "*"},
                                  {"*", kArray, "*"},
                                  {"*", "newobject 0\n", "*"}};
    // Sums in range, at the length, past 2^31 - 1, below 0 and the largest.
    const char* const pairs[] = {"pushbyte 1\npushbyte 2\n",
                                 "pushbyte 4\npushbyte 0\n",
                                 "pushint 2147483647\npushbyte 1\n",
                                 "pushbyte 0\npushbyte -1\n",
                                 "pushint -2147483648\npushbyte 1\n",
                                 "pushint 2147483647\npushint 2147483647\n",
                                 "pushint 2147483647\npushint -2147483648\n"};
    int compiled = 0, cases = 0;
    for (const Receiver& r : receivers) {
        for (const char* step : {"add", "subtract", "next"}) {
            std::string methods =
                sumReader("read", r.type, step) + sumWriter("write", r.type, step, r.element, "setproperty") +
                (std::string(r.type) == "Array" ? sumWriter("init", r.type, step, "*", "initproperty") : "");
            for (const char* pair : pairs) {
                std::vector<std::string> bodies = {
                    "newfunction @read\npushnull\n" + r.value + pair + "call 3",
                    "newfunction @write\npushnull\n" + r.value + pair +
                        (std::string(r.element) == "int" ? "pushbyte 9\n" : "pushstring \"w\"\n") + "call 4"};
                if (std::string(r.type) == "Array")
                    bodies.push_back("newfunction @init\npushnull\n" + r.value + pair + "pushstring \"w\"\ncall 4");
                for (const std::string& body : bodies) {
                    SCOPED_TRACE(std::string(r.type) + " " + step + "\n" + body);
                    const std::string reference = run(nullptr, methods, body);
                    const uint32_t before = inlinePaths.stats().compiled;
                    EXPECT_EQ(run(&inlinePaths, methods, body), reference);
                    EXPECT_EQ(run(&helpersOnly, methods, body), reference);
                    compiled += inlinePaths.stats().compiled > before;
                    cases++;
                }
            }
        }
    }
    EXPECT_EQ(compiled, cases);
    EXPECT_EQ(inlinePaths.stats().declined, 0u);
}

// A vector whose storage's check word no longer matches its length: the inline paths take
// no index of it (the bound they test is 0), and the helpers end the process as the
// interpreter's accesses do.
TEST_F(ElementAccessTest, ADamagedVectorEndsTheProcessAtEveryIndexAsInTheInterpreter) {
    const std::string keep = "getlex Object\ngetproperty prototype\npushstring \"damaged\"\n";
    std::string made = "getlex \"__AS3__.vec\"::Vector\ngetlex int\napplytype 1\npushbyte 3\nconstruct 1\n";
    for (const char* element : {"0\npushbyte 5", "1\npushbyte -6", "2\npushbyte 7"})
        made += "dup\npushbyte " + std::string(element) + "\nsetproperty " + kIndexed + "\n";
    Atom vector = 0;
    ASSERT_EQ(
        runBody(methods(), keep + made + "setproperty " + kIndexed + "\n" + keep + "getproperty " + kIndexed, &vector),
        Atom(0));
    ASSERT_TRUE(isObjectAtom(vector));
    auto* object = static_cast<char*>(atomPtr(vector));
    void* storage = *reinterpret_cast<void**>(object + IntVectorObject::offsetOfList() +
                                              DataList<int32_t>::offsetOfStorage());
    const std::string damaged = keep + "getproperty " + kIndexed + "\n";
    // Intact, it reads inline.
    EXPECT_EQ(run(&inlinePaths, "newfunction @intByint\npushnull\n" + damaged + "pushbyte 1\ncall 2"), "-6");
    *static_cast<uint32_t*>(storage) ^= 1;
    const std::string read = "newfunction @intByint\npushnull\n" + damaged + "pushbyte 1\ncall 2";
    const std::string write = "newfunction @setIntByint\npushnull\n" + damaged + "pushbyte 1\npushbyte 9\ncall 3";
    for (MethodJit* compiler : {static_cast<MethodJit*>(nullptr), &inlinePaths, &helpersOnly}) {
        EXPECT_DEATH(run(compiler, read), "Corrupt list storage");
        EXPECT_DEATH(run(compiler, write), "Corrupt list storage");
    }
    // Mended, so that the world goes down as it came up.
    *static_cast<uint32_t*>(storage) ^= 1;
}

}  // namespace
}  // namespace corvex
