// JSON.parse and JSON.stringify in the booted builtin world: called on the class object
// through the machine's property call, and from loaded programs.
#include <cmath>
#include <string>
#include <vector>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// Drives JSON.parse and JSON.stringify with texts, values and small programs, and compares the
// written text, the atoms or the thrown error. Direct tests go through call(), which finds the
// class by its builtin number, binds the method by name and enters it under thrownBy; parse,
// parsed, stringify and roundTrip are layered on it. The later tests assemble a script with
// program() or defineClass(), run it, and read the value it left in result. Both class numbers
// have to agree with the numbering that toplevel->builtinClass uses.
constexpr int32_t kJSONClass = 35;
constexpr int32_t kWalkerClass = 36;

// Helpers over one freshly booted world per test. Errors travel as atoms, with 0 for none, so a
// test can compare an expected error as text through describeError and carry on.
class JSONTest : public BootedWorldTest {
protected:
    void SetUp() override {
        BootedWorldTest::SetUp();
        // call() looks its class up in the booted toplevel, so booting has to be done before a
        // test body runs, and after the base has set up.
        boot();
    }

    // JSON.<method>(args...): what was thrown, 0 when nothing was.
    Atom call(const char* method, std::vector<Atom> args, Atom* result) {
        ClassClosure* json = toplevel->builtinClass(kJSONClass);
        // The receiver goes into slot 0, so the count handed to coerceEnter is one less than the
        // vector's size: parsing one text enters with two atoms and a count of 1.
        args.insert(args.begin(), json->toAtom());
        // Called through the class's method table, as callproperty binds it.
        Multiname name(newestPublic(), core->internStringLatin1(method));
        // The lookup uses the traits of the class object itself, since parse and stringify are
        // called on the class and not on an instance.
        const Binding b = getBinding(toplevel, json->vtable()->traits, &name);
        // bindingId is used below as an index into the method table, which makes sense for a
        // method binding alone.
        EXPECT_EQ(bindingKind(b), BKIND_METHOD) << method;
        // The assignment happens when coerceEnter returns. After a throw the caller's atom keeps
        // the value it had, which is why the helpers start theirs at 0.
        return thrownBy([&] {
            *result = json->vtable()->method(bindingId(b))->coerceEnter(int32_t(args.size() - 1), args.data());
        });
    }
    // The byte length is passed along with the text, so a NUL inside it reaches the parser and
    // does not end the text early.
    Atom parse(const std::string& text, Atom* result) {
        return call("parse", {core->newStringUTF8(text.data(), int32_t(text.size()))->toAtom()}, result);
    }
    // For text that is expected to be valid. A throw is recorded as a failure without stopping the
    // test, and the atom returned is then the initial 0.
    Atom parsed(const std::string& text) {
        Atom result = 0;
        Atom thrown = parse(text, &result);
        EXPECT_EQ(thrown, 0u) << text << ": " << describeError(thrown);
        return result;
    }
    // The text, or "(null)" for a null result, or what was thrown.
    std::string stringify(std::vector<Atom> args) {
        Atom result = 0;
        Atom thrown = call("stringify", std::move(args), &result);
        // Neither this prefix nor "(null)" can begin JSON text, so the three outcomes cannot be
        // mistaken for one another in a comparison.
        if (thrown) return "thrown " + describeError(thrown);
        if (isNull(result)) return "(null)";
        return textOf(result);
    }
    // Parses and writes again with neither replacer nor gap, so the result is the compact form: "[
    // ]" comes back as "[]".
    std::string roundTrip(const std::string& text) { return stringify({parsed(text)}); }
    Atom str(const std::string& s) { return core->internStringUTF8(s.data(), int32_t(s.size()))->toAtom(); }
    // The UTF-16 code units of a string, for checks that UTF-8 text would blur, such as a lone
    // surrogate. The atom has to hold a non-null string, because its pointer is cast without a
    // test.
    std::vector<uint16_t> units(Atom s) {
        std::vector<uint16_t> out;
        String* t = static_cast<String*>(atomPtr(s));
        for (int32_t i = 0; i < t->length(); i++) out.push_back(t->charAt(i));
        return out;
    }
    static constexpr const char* kInvalid = "SyntaxError: Error #1132 (1132)";

    // An assembler string literal of any UTF-8 text.
    static std::string literal(const std::string& text) {
        std::string out = "\"";
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
        return out + "\"";
    }
};

// Each row pins what the parser accepts and how the writer normalizes it. 1.5e3 comes back as
// 1500; 1e400 overflows to infinity and is written as null; an escaped slash loses its backslash.
// A surrogate pair given as two escapes becomes four UTF-8 bytes, while a lone surrogate is
// written as an escape again. Of two equal keys the last value stays.
TEST_F(JSONTest, DocumentsParseAndWriteBackCompactly) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"0", "0"},
        {"007", "7"},
        {"-12", "-12"},
        {"1.5e3", "1500"},
        {"1E-2", "0.01"},
        {"2.5e+1", "25"},
        {"123456789012", "123456789012"},
        {"1e400", "null"},
        {"-0", "0"},
        {" \t\r\n true \n", "true"},
        {"false", "false"},
        {"null", "null"},
        {"\"\"", "\"\""},
        {"\"a\\\"b\\\\c\\/d\"", "\"a\\\"b\\\\c/d\""},
        {"\"\\b\\f\\n\\r\\t\"", "\"\\b\\f\\n\\r\\t\""},
        {"\"\\u0001\\u001F\\u007f\"", "\"\\u0001\\u001f\x7f\""},
        {"\"\\u00e9t\\u00C9\"", "\"\xc3\xa9t\xc3\x89\""},
        {"\"\xc3\xa9\xe2\x82\xac\"", "\"\xc3\xa9\xe2\x82\xac\""},
        {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
        {"\"\\ud800x\"", "\"\\ud800x\""},
        {"[]", "[]"},
        {"[ ]", "[]"},
        {"[1,[2,[3,[]]],{}]", "[1,[2,[3,[]]],{}]"},
        {"[\"a\", true, null, -1.25]", "[\"a\",true,null,-1.25]"},
        {"{}", "{}"},
        {"{ \"k\" : [ { } ] }", "{\"k\":[{}]}"},
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"{\"1\":\"x\"}", "{\"1\":\"x\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(roundTrip(c.text), c.written) << c.text;
}

// Looks at the atoms themselves, since the written text hides differences: -0, for one, is written
// as 0.
TEST_F(JSONTest, NumbersAndStringsHaveTheirValues) {
    Atom seven = parsed("007");
    // Comparing atoms checks the representation too: 007 has to give the small integer 7 and not a
    // double of the same value.
    EXPECT_EQ(seven, atomFromIntptr(7));
    Atom minusZero = parsed("-0");
    // An integer atom has no negative zero, so -0 has to stay a double. The assertion also guards
    // atomGetDouble on the next line.
    ASSERT_TRUE(atomIsDouble(minusZero));
    EXPECT_TRUE(std::signbit(atomGetDouble(minusZero)));
    // This is 2 to the 32nd, one more than an unsigned 32-bit integer holds; a value gathered in
    // 32 bits would wrap to 0.
    Atom big = parsed("4294967296");
    EXPECT_EQ(AvmCore::number_d(big), 4294967296.0);
    EXPECT_EQ(AvmCore::number_d(parsed("-1.5e-300")), -1.5e-300);

    EXPECT_EQ(units(parsed("\"\\u00e9\"")), std::vector<uint16_t>({0xE9}));
    EXPECT_EQ(units(parsed("\"\\ud83d\\ude00\"")), std::vector<uint16_t>({0xD83D, 0xDE00}));
    // A low surrogate without its partner is kept as the single unit DC00, neither refused nor
    // replaced.
    EXPECT_EQ(units(parsed("\"\\uDC00\"")), std::vector<uint16_t>({0xDC00}));
    // The three raw bytes E2 82 AC decode to the one unit 20AC, and the escape right behind them
    // still adds one unit of its own.
    EXPECT_EQ(units(parsed("\"\xe2\x82\xac\\n\"")), std::vector<uint16_t>({0x20AC, 0x0A}));
}

// "1" is the canonical spelling of an index and is read back by number. "01" is not canonical, and
// 4294967295 lies one above the largest array index, 4294967294, so both are read back by their
// text.
TEST_F(JSONTest, IndexKeysAreIndexesAndOtherKeysNames) {
    ScriptObject* o = objectOf(parsed("{\"1\":\"one\",\"01\":\"lead\",\"4294967295\":\"max\",\"b\":2}"));
    EXPECT_EQ(textOf(o->getUintProperty(1)), "one");
    EXPECT_EQ(textOf(o->getAtomProperty(str("01"))), "lead");
    EXPECT_EQ(textOf(o->getAtomProperty(str("4294967295"))), "max");
    EXPECT_EQ(o->getAtomProperty(str("b")), atomFromIntptr(2));
    ScriptObject* a = objectOf(parsed("[5,6]"));
    EXPECT_NE(a->asArrayObject(), nullptr);
    EXPECT_EQ(a->getLengthProperty(), 2u);
}

// The cases cover blank text, unfinished numbers, misplaced commas, unclosed or surplus brackets,
// text after the value, raw control characters and bad escapes. "01x" fails because of the x, as
// leading zeros are accepted (007 parses as 7). The last one fails because escape letters are
// case-sensitive.
TEST_F(JSONTest, MalformedInputIsSyntaxError1132) {
    const char* cases[] = {"", " ", "\t\n", ".5", "1.", "1e", "1e+", "-", "--1", "+1", "01x", "0x10", "[1,]", "[,1]",
                           "[1 2]", "[", "]", "{", "}", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "{\"a\"}", "{a:1}",
                           "{\"a\":1}}", "true x", "true1", "tru", "nul", "f", "\"abc", "\"a\tb\"", "\"a\nb\"",
                           "\"\\x\"", "\"\\u12g4\"", "\"\\u12\"", "\"\\", "NaN", "Infinity", "'a'", "[1]]",
                           "\xc3\xa9", "[\"a\":1]", "{\"a\":}", "\"\\U0041\""};
    for (const char* text : cases) {
        Atom result = 0;
        EXPECT_EQ(describeError(parse(text, &result)), kInvalid) << "[" << text << "]";
    }
    // The explicit length of 5 keeps the NUL and the bracket after it; built from a plain C
    // string, the text would end at "[1,".
    std::string withNul("[1,\0]", 5);
    Atom result = 0;
    EXPECT_EQ(describeError(parse(withNul, &result)), kInvalid);
    // A null text (undefined arrives as null).
    EXPECT_EQ(describeError(call("parse", {undefinedAtom}, &result)), kInvalid);
    EXPECT_EQ(describeError(call("parse", {nullObjectAtom}, &result)), kInvalid);
}

// Every truncation and many one-byte changes of valid documents either parse or raise
// 1132; none crashes or raises anything else.
TEST_F(JSONTest, TruncatedAndMutatedDocumentsFailCleanly) {
    // Between them the documents hold nested containers, every literal word, escapes, a surrogate
    // pair, an empty key and a number of twenty digits, so cuts and changes land inside many kinds
    // of token.
    const std::string docs[] = {
        "{\"a\":[1,-2.5e-3,true,false,null],\"b\":{\"c\":\"x\\u00e9\\n\"},\"d\":[]}",
        "[\"\\ud83d\\ude00\",{\"\":0},[[[]]],12345678901234567890]",
    };
    // Characters that mean something to the grammar, plus NUL and a plain x. Each one is put in
    // place of each byte in turn.
    const char replacements[] = {'\0', '"', '\\', '{', '}', '[', ']', ',', ':', 'e', '-', '.', '0', 'u', ' ', 'x'};
    int parsedCount = 0, failedCount = 0;
    // The assertion inside returns from this lambda alone, so after a failure the loops still go
    // on to the remaining texts.
    auto check = [&](const std::string& text) {
        Atom result = 0;
        Atom thrown = parse(text, &result);
        if (thrown == 0) {
            parsedCount++;
            return;
        }
        failedCount++;
        ASSERT_EQ(describeError(thrown), kInvalid) << text;
    };
    for (const std::string& doc : docs) {
        // n stops one short of the full size, so the prefixes run from the empty text to the
        // document without its last byte.
        for (size_t n = 0; n < doc.size(); n++) check(doc.substr(0, n));
        for (size_t i = 0; i < doc.size(); i++)
            for (char r : replacements) {
                // A fresh copy each time keeps the change to a single byte. Where the replacement
                // equals the byte already there, the intact document is parsed and counted.
                std::string m = doc;
                m[i] = r;
                check(m);
            }
    }
    // Both counts have to move, or the loops would have exercised one outcome alone. Turning the
    // leading 1 of an array into 0 still parses, for example, while most cuts do not.
    EXPECT_GT(parsedCount, 0);
    EXPECT_GT(failedCount, 0);
}

TEST_F(JSONTest, DeepNestingIsTheStackOverflowError) {
    // The address of this local marks the present stack position. arm() sets the limit 512 KiB
    // below it, taking the stack to grow downward, so deep recursion meets the limit well inside
    // the real stack.
    char here;
    auto arm = [&] {
        static_cast<BootCore*>(core)->throwOnStackOverflow = true;
        core->setStackLimit(reinterpret_cast<uintptr_t>(&here) - 512 * 1024);
    };
    arm();
    // Ordinary nesting of 200 levels has to fit under the same limit, which shows that the error
    // below comes from depth and not from the limit being armed.
    EXPECT_EQ(roundTrip(std::string(200, '[') + std::string(200, ']')),
              std::string(200, '[') + std::string(200, ']'));
    // 512 KiB shared among 200000 levels leaves under three bytes for each, so a parser that
    // recurses per level must reach the limit.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    Atom result = 0;
    EXPECT_EQ(describeError(parse(deep, &result)), "Error: Error #1023 (1023)");
    core->setStackLimit(0);
    // Writing a deep structure ends the same way.
    auto* arrays = static_cast<ArrayClass*>(toplevel->builtinClass(Toplevel::kArrayClass));
    ScriptObject* outer = arrays->newArray(0);
    // Built from the inside out in a loop, each new array taking the previous one as its element
    // 0, so making the structure needs no recursion and runs with the limit lifted.
    for (int i = 0; i < 200000; i++) {
        ScriptObject* next = arrays->newArray(1);
        next->setUintProperty(0, outer->toAtom());
        outer = next;
    }
    arm();
    EXPECT_EQ(stringify({outer->toAtom()}), "thrown Error: Error #1023 (1023)");
    // The limit was computed from a local of this frame, so it is taken away before the frame
    // ends.
    core->setStackLimit(0);
}

// The third argument sets the indentation: a count gives that many blanks with its fraction
// dropped (2.9 gives two), and a string is repeated once per level. Null, a negative count, NaN, a
// boolean and an empty string all leave the compact form. With a gap a blank follows each colon,
// and empty containers stay on one line as [] and {}.
TEST_F(JSONTest, GapsIndentNestedValues) {
    const std::string doc = "{\"a\":[1,{\"b\":[]}],\"c\":{}}";
    const struct {
        Atom space;
        const char* written;
    } cases[] = {
        {nullObjectAtom, "{\"a\":[1,{\"b\":[]}],\"c\":{}}"},
        {atomFromIntptr(2), "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": {}\n}"},
        {str("\t"), "{\n\t\"a\": [\n\t\t1,\n\t\t{\n\t\t\t\"b\": []\n\t\t}\n\t],\n\t\"c\": {}\n}"},
        {atomFromIntptr(-3), "{\"a\":[1,{\"b\":[]}],\"c\":{}}"},
        {trueAtom, "{\"a\":[1,{\"b\":[]}],\"c\":{}}"},
        {str(""), "{\"a\":[1,{\"b\":[]}],\"c\":{}}"},
    };
    // Dynamic properties come in table order; a property list fixes it.
    for (const auto& c : cases) {
        // The property list applies at every depth, so it has to name "b" as well, or the object
        // inside the array would be written empty.
        EXPECT_EQ(stringify({parsed(doc), parsed("[\"a\",\"b\",\"c\"]"), c.space}), c.written) << c.space;
    }
    // The gap is at most ten characters: of blanks for a count, of the string given.
    EXPECT_EQ(stringify({parsed("[1]"), nullObjectAtom, atomFromIntptr(20)}), "[\n          1\n]");
    EXPECT_EQ(stringify({parsed("[1]"), nullObjectAtom, core->doubleToAtom(2.9)}), "[\n  1\n]");
    EXPECT_EQ(stringify({parsed("[1]"), nullObjectAtom, core->nanAtom()}), "[1]");
    // The twelve letters are cut to the first ten, so abcdefghij stands directly before the 1.
    EXPECT_EQ(stringify({parsed("[1]"), nullObjectAtom, str("abcdefghijkl")}), "[\nabcdefghij1\n]");
}

// At the top level undefined, NaN and both infinities are written as the text null. A namespace
// has no JSON form at all and gives a null result instead of text.
TEST_F(JSONTest, ValuesWithoutJSONFormAndCycles) {
    EXPECT_EQ(stringify({undefinedAtom}), "null");
    EXPECT_EQ(stringify({core->doubleToAtom(INFINITY)}), "null");
    EXPECT_EQ(stringify({core->nanAtom()}), "null");
    EXPECT_EQ(stringify({core->doubleToAtom(-INFINITY)}), "null");
    EXPECT_EQ(stringify({core->doubleToAtom(0.1)}), "0.1");
    // The control character 1 is written as an escape, while the slash, the accented letter and
    // the byte 7f go out unchanged.
    EXPECT_EQ(stringify({str("\x01/\xc3\xa9\x7f")}), "\"\\u0001/\xc3\xa9\x7f\"");
    EXPECT_EQ(stringify({core->getPublicNamespace()->toAtom()}), "(null)");

    ScriptObject* o = objectOf(parsed("{\"u\":1}"));
    // In an object an undefined value drops the key with it; in an array it has to hold its place,
    // so there it becomes null.
    o->setAtomProperty(str("u"), undefinedAtom);
    EXPECT_EQ(stringify({o->toAtom()}), "{}");

    ScriptObject* self = objectOf(parsed("{\"a\":[1]}"));
    // Puts the object at index 1 of its own array, so that the path from self through "a" leads
    // back to self.
    objectOf(self->getAtomProperty(str("a")))->setUintProperty(1, self->toAtom());
    EXPECT_EQ(stringify({self->toAtom()}),
              "thrown TypeError: Error #1129 (1129)");
    // One object in two places is no cycle. The writer therefore has to track the objects open on
    // the current path, not all those it has met.
    ScriptObject* shared = objectOf(parsed("{\"x\":1}"));
    ScriptObject* twice = objectOf(parsed("[]"));
    twice->setUintProperty(0, shared->toAtom());
    twice->setUintProperty(1, shared->toAtom());
    EXPECT_EQ(stringify({twice->toAtom()}), "[{\"x\":1},{\"x\":1}]");
    // Holes read as undefined and are written as null.
    ScriptObject* holes = objectOf(parsed("[]"));
    // Storing at index 2 of an empty array gives it length 3 and leaves indexes 0 and 1 unset.
    holes->setUintProperty(2, atomFromIntptr(3));
    EXPECT_EQ(stringify({holes->toAtom()}), "[null,null,3]");
}

TEST_F(JSONTest, ReplacerArraysSelectAndOrderNames) {
    Atom doc = parsed("{\"a\":1,\"b\":2,\"1\":3,\"c\":4}");
    // The list sets the order. The second "b" is ignored, the number 1 counts as the name "1", and
    // true, null and {} are passed over; "c" is not listed and so is not written.
    EXPECT_EQ(stringify({doc, parsed("[\"b\",\"a\",\"b\",1,true,null,{}]")}), "{\"b\":2,\"a\":1,\"1\":3}");
    // An empty list still is a list and selects nothing, whereas a null replacer selects
    // everything.
    EXPECT_EQ(stringify({doc, parsed("[]")}), "{}");
    // The list also reaches objects inside arrays, and a listed name that a dynamic object lacks
    // is left out without an error.
    EXPECT_EQ(stringify({parsed("[{\"a\":1,\"z\":2}]"), parsed("[\"z\",\"missing\"]")}), "[{\"z\":2}]");
    const char* bad = "thrown TypeError: Error #1131 (1131)";
    // An undefined that is passed explicitly is refused like any other wrong type, though the
    // argument may be left out altogether.
    EXPECT_EQ(stringify({doc, undefinedAtom}), bad);
    EXPECT_EQ(stringify({doc, atomFromIntptr(5)}), bad);
    EXPECT_EQ(stringify({doc, str("a")}), bad);
    EXPECT_EQ(stringify({doc, parsed("{}")}), bad);
}

// Output longer than one chunk, with multi-byte text across chunk edges.
TEST_F(JSONTest, LongTextRoundTrips) {
    std::string doc = "[";
    // The three-byte character and the growing digit count shift each string against the chunk
    // edges, so the edges fall at different places within the text.
    for (int i = 0; i < 3000; i++) {
        if (i) doc += ",";
        doc += "\"\xe2\x82\xac" + std::to_string(i) + "\\u0000\"";
    }
    doc += "]";
    std::string once = roundTrip(doc);
    // The bound is 12240 bytes. The 2000 elements with four digits alone take 16 bytes each, 32000
    // together, so several chunks are filled.
    EXPECT_GT(once.size(), 3u * 4080u);
    EXPECT_EQ(roundTrip(once), once);
    // The expected prefix is exactly 15 bytes. Its literal is split after \xac because a hex
    // escape would otherwise take the 0 as a further digit.
    EXPECT_EQ(once.substr(0, 15), "[\"\xe2\x82\xac" "0\\u0000\",\"");
}


// ---- from loaded programs

// A program whose script leaves what body computes in its "result"; the functions it
// makes with newfunction are declared before the script.
std::string program(const std::string& functions, const std::string& body) {
    // The body runs with the holder of result already on the stack, so it has to leave exactly one
    // value above it for setproperty to store.
    return functions + R"(
script {
    init {
        getlocal0
        pushscope
        findproperty result
)" + body + R"(
        setproperty result
        returnvoid
    }
    var result:* slot 1
}
)";
}

// Script code that defines a class of the program whose base is Object or a class
// defined before it, as a compiler writes it.
std::string defineClass(const std::string& name, const std::string& base = "Object") {
    // The base classes have to be on the scope stack when newclass runs, and as many scopes are
    // popped afterwards. For Item over Base, Object and Base are pushed and two scopes popped; for
    // the default base it is one of each. A base other than Object is taken to extend Object
    // directly.
    std::string scopes = "        getlex Object\n        pushscope\n";
    if (base != "Object") scopes += "        getlex " + base + "\n        pushscope\n";
    return "        getscopeobject 0\n" + scopes + "        getlex " + base + "\n        newclass " + name + "\n" +
           (base != "Object" ? "        popscope\n" : "") + "        popscope\n        initproperty " + name + "\n";
}

// toJSON runs first with the element's key, then the replacer with the holder as
// receiver.
TEST_F(JSONTest, ProgramsUseToJSONAndReplacer) {
    const std::string functions = R"(
method @toJSON (k:*) : * {
    pushstring "T:"
    getlocal1
    add
    returnvalue
}
method @replacer (k:*, v:*) : * {
    getlocal1
    pushstring "a"
    ifne keep
    pushbyte 10
    returnvalue
  keep:
    getlocal2
    returnvalue
}
)";
    Atom result = 0;
    // The first object is a plain {a: 1}, the second has toJSON as its one property. newarray
    // joins them, which leaves the array and the replacer as the two arguments of stringify.
    Atom thrown = runProgram(program(functions, R"(
        getlex JSON
        pushstring "a"
        pushbyte 1
        newobject 1
        pushstring "toJSON"
        newfunction @toJSON
        newobject 1
        newarray 2
        newfunction @replacer
        callproperty stringify, 2
)"), &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // The 1 under "a" becomes 10 in the replacer. The second element turns into "T:1" first, and
    // the replacer passes that through because its key is 1 and not "a".
    EXPECT_EQ(textOf(result), "[{\"a\":10},\"T:1\"]");

}

// What toJSON, the replacer or the reviver throws reaches the caller unchanged.
// JSON is a holder of two functions: it has no instances, whether made by a program or
// by the machine.
TEST_F(JSONTest, TheClassHasNoInstances) {
    Atom result = 0;
    Atom thrown = runProgram(program("", "getlex JSON\n construct 0\n"), &result);
    EXPECT_EQ(describeError(thrown), "ArgumentError: Error #2012 (2012)");
    ClassClosure* json = toplevel->builtinClass(kJSONClass);
    Atom argv[1] = {json->toAtom()};
    // Goes to the class object directly, without an instruction of a program, so the refusal has
    // to hold on this route too.
    thrown = thrownBy([&] { json->construct(0, argv); });
    EXPECT_EQ(describeError(thrown), "ArgumentError: Error #2012 (2012)");
    // The class's own functions still work.
    EXPECT_EQ(roundTrip("[1]"), "[1]");
}

TEST_F(JSONTest, ProgramsSeeTheirCallbacksExceptions) {
    // Both parameters have defaults, so this one function can stand in for toJSON, called with a
    // key, and for the replacer and reviver, called with a key and a value.
    const std::string functions = R"(
method @boom (k:* = null, v:* = null) : * {
    pushstring "boom"
    throw
}
)";
    const char* bodies[] = {
        R"(
        getlex JSON
        pushstring "toJSON"
        newfunction @boom
        newobject 1
        callproperty stringify, 1
)",
        R"(
        getlex JSON
        pushbyte 1
        newarray 1
        newfunction @boom
        pushbyte 2
        callproperty stringify, 3
)",
        R"(
        getlex JSON
        pushstring "[1]"
        newfunction @boom
        callproperty parse, 2
)",
    };
    for (const char* body : bodies) {
        Atom result = 0;
        Atom thrown = runProgram(program(functions, body), &result);
        // The thrown value is a bare string and not an Error object, so it is read as text; a
        // wrapped or replaced exception would not compare equal.
        EXPECT_EQ(textOf(thrown), "boom") << body << describeError(thrown);
    }
}

// The reviver sees every value bottom-up; undefined deletes, anything else replaces.
TEST_F(JSONTest, ProgramsReviveParsedValues) {
    // The key is tested before the type, so a "c" is deleted even though its value is a number.
    // Other numbers grow by 100, and strings, arrays and objects are returned as they came.
    const std::string functions = R"(
method @reviver (k:*, v:*) : * {
    getlocal1
    pushstring "c"
    ifne notc
    pushundefined
    returnvalue
  notc:
    getlocal2
    typeof
    pushstring "number"
    ifne keep
    getlocal2
    pushbyte 100
    add
    returnvalue
  keep:
    getlocal2
    returnvalue
}
)";
    Atom result = 0;
    // JSON is fetched twice: the lower one waits on the stack as the receiver of stringify while
    // parse runs on the upper one.
    Atom thrown = runProgram(program(functions, R"(
        getlex JSON
        getlex JSON
        pushstring "{\"c\":3,\"b\":[1,[2],{\"c\":0}]}"
        newfunction @reviver
        callproperty parse, 2
        callproperty stringify, 1
)"), &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // 1 and 2 become 101 and 102 at their own depths. The inner object loses its "c" but stays in
    // the array as {}.
    EXPECT_EQ(textOf(result), "{\"b\":[101,[102],{}]}");
}

// Declared members: base variables first, then the class's, then readable accessors,
// then dynamic properties; "Transient" members and write-only accessors are left out.
TEST_F(JSONTest, ProgramsWriteDeclaredMembersOfTheirClasses) {
    // The members hold 1 to 5, so the output shows at once which were written and in what order.
    // The 3 belongs to the variable with the metadata and has to be missing from it.
    const std::string classes = R"(
metadata @transient "Transient" ()
class Base extends Object {
    iinit {
        getlocal0
        constructsuper 0
        getlocal0
        pushbyte 1
        initproperty baseVar
        returnvoid
    }
    cinit { returnvoid }
    var baseVar:int
}
class Item extends Base {
    iinit {
        getlocal0
        constructsuper 0
        getlocal0
        pushbyte 2
        initproperty own
        getlocal0
        pushbyte 3
        initproperty hidden
        returnvoid
    }
    cinit { returnvoid }
    getter ro() : int {
        pushbyte 4
        returnvalue
    }
    var own:int
    var hidden:int meta @transient
    setter wo(v:int) : void {
        returnvoid
    }
}
)";
    // Base is defined before Item, because defining Item looks Base up by name. dyn is not
    // declared anywhere, so setting it adds a dynamic property to the instance.
    const std::string source = classes + R"(
script {
    init {
        getlocal0
        pushscope
)" + defineClass("Base") + defineClass("Item", "Base") + R"(
        findproperty result
        getlex JSON
        findpropstrict Item
        constructprop Item, 0
        dup
        pushbyte 5
        setproperty dyn
        callproperty stringify, 1
        setproperty result
        returnvoid
    }
    class Base slot 1
    class Item slot 2
    var result:* slot 3
}
)";
    Atom result = 0;
    Atom thrown = runProgram(source, &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(textOf(result), "{\"baseVar\":1,\"own\":2,\"ro\":4,\"dyn\":5}");
}

// toJSON in the AS3 namespace wins over a public one; a public one alone serves.
TEST_F(JSONTest, ProgramsPreferTheAS3ToJSON) {
    // The two methods of Both differ in namespace alone and return different words, so the output
    // tells which one ran.
    const std::string classes = R"(
namespace AS3 = Namespace("kestrel:as3")
class Both extends Object {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method AS3::toJSON(k:*) : * {
        pushstring "as3"
        returnvalue
    }
    method toJSON(k:*) : * {
        pushstring "public"
        returnvalue
    }
}
class PublicOnly extends Object {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method toJSON(k:*) : * {
        pushstring "public"
        returnvalue
    }
}
)";
    const std::string source = classes + R"(
script {
    init {
        getlocal0
        pushscope
)" + defineClass("Both") + defineClass("PublicOnly") + R"(
        findproperty result
        getlex JSON
        findpropstrict Both
        constructprop Both, 0
        findpropstrict PublicOnly
        constructprop PublicOnly, 0
        newarray 2
        callproperty stringify, 1
        setproperty result
        returnvoid
    }
    class Both slot 1
    class PublicOnly slot 2
    var result:* slot 3
}
)";
    Atom result = 0;
    Atom thrown = runProgram(source, &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(textOf(result), "[\"as3\",\"public\"]");
}

// A name of the property list that a sealed object lacks, and a getter that throws,
// end the call with their errors.
TEST_F(JSONTest, ProgramsSeePropertyReadErrors) {
    // The getter throws a plain string as soon as it is read, which makes visible whether
    // stringify touched it.
    const std::string classes = R"(
class Sealed extends Object sealed {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    var fine:int = 1
    getter bad() : int {
        pushstring "getter"
        throw
    }
}
)";
    const struct {
        const char* args;
        const char* outcome;  // the text in quotes, or what was thrown
    } cases[] = {
        {"pushstring \"fine\"\n newarray 1", "\"{\"fine\":1}\""},
        {"pushstring \"nope\"\n newarray 1", "ReferenceError: Error #1069 (1069)"},
        {"pushnull", "getter"},
    };
    // With "fine" as the list, the throwing getter is not read at all. With null every readable
    // member is written, so the getter runs and its exception ends the call.
    for (const auto& c : cases) {
        const std::string source = classes + R"(
script {
    init {
        getlocal0
        pushscope
)" + defineClass("Sealed") + R"(
        findproperty result
        getlex JSON
        findpropstrict Sealed
        constructprop Sealed, 0
        )" + std::string(c.args) + R"(
        callproperty stringify, 2
        setproperty result
        returnvoid
    }
    class Sealed slot 1
    var result:* slot 2
}
)";
        Atom result = 0;
        Atom thrown = runProgram(source, &result);
        // Text that was written is put in quotes, a thrown string is shown bare and an error
        // object is described, so a result cannot pass for an exception.
        std::string got = thrown == 0 ? "\"" + textOf(result) + "\""
                          : atomKind(thrown) == kStringType ? textOf(thrown) : describeError(thrown);
        EXPECT_EQ(got, c.outcome) << c.args;
    }
}

// The private helper class on its own: made with a reviver, its walk revives a
// holder's property.
TEST_F(JSONTest, WalkerRevivesAHoldersProperty) {
    Atom doubler = 0;
    Atom thrown = runProgram(program(R"(
method @doubler (k:*, v:*) : * {
    getlocal2
    typeof
    pushstring "number"
    ifne keep
    getlocal2
    getlocal2
    add
    returnvalue
  keep:
    getlocal2
    returnvalue
}
)", "        newfunction @doubler\n"), &doubler);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // The function outlives the program run that made it and is needed across later allocations,
    // so it is entered among the roots.
    roots->objects.push_back(objectOf(doubler));

    ClassClosure* walkers = toplevel->builtinClass(kWalkerClass);
    Atom walker = 0;
    Atom result = 0;
    thrown = thrownBy([&] {
        Atom args[2] = {walkers->toAtom(), doubler};
        walker = walkers->construct(1, args);
        Multiname name(newestPublic(), core->internStringLatin1("walk"));
        // The method is looked up on the traits of the instance, where call() uses those of the
        // class object.
        const Binding b = getBinding(toplevel, objectOf(walker)->vtable()->traits, &name);
        ASSERT_EQ(bindingKind(b), BKIND_METHOD);
        // walk takes the holder and the key, and here returns the revived value of that property.
        Atom walkArgs[3] = {walker, parsed("{\"k\":[1,[2],\"s\"]}"), str("k")};
        result = objectOf(walker)->vtable()->method(bindingId(b))->coerceEnter(2, walkArgs);
    });
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // The result is the value under "k" and not its holder: 1 doubles to 2, the nested 2 to 4, and
    // the string is returned as it is.
    EXPECT_EQ(stringify({result}), "[2,[4],\"s\"]");
}

}  // namespace
}  // namespace corvex
