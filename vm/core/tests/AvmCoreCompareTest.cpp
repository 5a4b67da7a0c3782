/*
 * Checks how the VM compares, classifies and joins values, and how it escapes text for XML. Most
 * tests are tables of operands and expected answers, run through one loop that prints the failing
 * row. The fixture builds the operands, including integral doubles kept boxed and probe objects
 * whose default value and text are set separately. Call counters on the probes show when an
 * operation asks an object for its value. Expected comparison results are atoms, because less-than
 * has a third answer, undefined, besides true and false.
 */
#include <cmath>
#include <string>
#include <vector>

#include "vm/core/AvmCoreHelpers.h"
#include "vm/core/Traits.h"
#include "vm/core/tests/ProbeObject.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

// Builtin type codes used by the type-test cases.
constexpr int32_t kAny = BUILTIN_any, kBoolean = BUILTIN_boolean,
                  kFunction = BUILTIN_function, kInt = BUILTIN_int,
                  kNamespace = BUILTIN_namespace, kNull = BUILTIN_null,
                  kNumber = BUILTIN_number, kObject = BUILTIN_object,
                  kString = BUILTIN_string, kUint = BUILTIN_uint, kVoid = BUILTIN_void,
                  kXML = BUILTIN_xml, kNotBuiltin = BUILTIN_none;

// The helpers return atoms so that values of different kinds can share one table.
class CompareTest : public VMTest {
protected:
    Atom s(const char* t) { return str(t)->toAtom(); }
    Atom u16(std::u16string t) {
        return core->newStringUTF16(reinterpret_cast<const wchar16*>(t.data()), int32_t(t.size()))->toAtom();
    }
    // A double kept boxed even when it is integral.
    Atom boxed(double d) { return core->allocDouble(d); }
    Atom i(int64_t v) { return atomFromIntptr(v); }
    // The value and the text are separate, so a row shows which of the two an operation used.
    Atom probe(Atom value, const char* text = "probe") { return newProbe(gc.get(), value, str(text))->toAtom(); }
    Atom ns(const char* uri) { return core->internNamespace(core->newPublicNamespace(str(uri)))->toAtom(); }
    // Returns raw UTF-16 units, so lone surrogate halves can be compared; in UTF-8 they would
    // become U+FFFD.
    std::u16string units(const String* r) {
        StringUTF16Buffer b(r);
        return std::u16string(reinterpret_cast<const char16_t*>(b.c_str()), size_t(b.length()));
    }
    // Strings are shown in quotes, so a failure message tells "1" from 1.
    std::string show(Atom a) { return text(core->formatAtom(a)); }
};

struct Case {
    Atom a;
    Atom b;
    Atom want;
};

TEST_F(CompareTest, AbstractEquality) {
    // Two NaN atoms, one shared and one in a cell of its own: even the same word compared with
    // itself must be unequal, so identity alone cannot decide equality.
    const Atom nan1 = core->nanAtom();
    const Atom nan2 = boxed(NAN);
    // Used on both sides in some rows: the same object equals itself, while a second probe with
    // the same value does not.
    const Atom one = probe(oneIntAtom);
    const Atom interned = core->internStringLatin1("abc")->toAtom();
    // Null and undefined equal each other but not 0, false or the empty string. A boolean becomes
    // 0 or 1 before the rules are applied again: true == "1" turns into 1 == "1" and then 1 == 1.
    // Against a probe holding 1, true becomes 1 and the object then gives its value. "1e400"
    // overflows to infinity when it is read as a number. An object is not converted against null,
    // undefined or a namespace.
    const Case cases[] = {
        // null, undefined and the three null words
        {nullObjectAtom, undefinedAtom, trueAtom},
        {nullObjectAtom, nullStringAtom, trueAtom},
        {nullNsAtom, 0, trueAtom},
        {undefinedAtom, undefinedAtom, trueAtom},
        {nullObjectAtom, zeroIntAtom, falseAtom},
        {undefinedAtom, zeroIntAtom, falseAtom},
        {nullStringAtom, s(""), falseAtom},
        {undefinedAtom, nan1, falseAtom},
        // numbers
        {nan1, nan1, falseAtom},
        {nan1, nan2, falseAtom},
        {nan1, oneIntAtom, falseAtom},
        {boxed(-0.0), boxed(0.0), trueAtom},
        {boxed(-0.0), zeroIntAtom, trueAtom},
        {oneIntAtom, boxed(1.0), trueAtom},
        {core->uintToAtom(2147483648u), boxed(2147483648.0), trueAtom},
        {boxed(0.5), boxed(0.5), trueAtom},
        {i(kAtomMaxInt), boxed(9007199254740991.0), trueAtom},
        {i(-1), i(1), falseAtom},
        // numbers against strings
        {s("1"), oneIntAtom, trueAtom},
        {oneIntAtom, s("1.0"), trueAtom},
        {i(16), s(" 0x10 "), trueAtom},
        {s(""), zeroIntAtom, trueAtom},
        {s("abc"), nan1, falseAtom},
        {s("1e400"), boxed(INFINITY), trueAtom},
        // booleans become 0 or 1 and the steps restart
        {trueAtom, s("1"), trueAtom},
        {s("true"), trueAtom, falseAtom},
        {falseAtom, s(""), trueAtom},
        {falseAtom, s("0"), trueAtom},
        {trueAtom, oneIntAtom, trueAtom},
        {trueAtom, i(2), falseAtom},
        {trueAtom, boxed(1.0), trueAtom},
        {falseAtom, nullObjectAtom, falseAtom},
        {falseAtom, undefinedAtom, falseAtom},
        {trueAtom, trueAtom, trueAtom},
        {trueAtom, falseAtom, falseAtom},
        // strings by code units across widths and interning
        {s("abc"), s("abc"), trueAtom},
        {interned, s("abc"), trueAtom},
        {interned, core->internStringLatin1("abd")->toAtom(), falseAtom},
        {s("a"), s("b"), falseAtom},
        {s("\xE9"), u16(u"\u00E9"), trueAtom},
        {u16(u"\U0001F600"), u16(u"\U0001F600"), trueAtom},
        {u16(u"\U0001F600"), u16(u"\U0001F601"), falseAtom},
        // namespaces
        {ns("urn:a"), ns("urn:a"), trueAtom},
        {ns("urn:a"), ns("urn:b"), falseAtom},
        {ns("urn:a"), s("urn:a"), falseAtom},
        // objects: their default value against strings and numbers, identity otherwise
        {one, one, trueAtom},
        {one, probe(oneIntAtom), falseAtom},
        {one, oneIntAtom, trueAtom},
        {s("1"), one, trueAtom},
        {trueAtom, one, trueAtom},
        {probe(trueAtom), oneIntAtom, trueAtom},
        {probe(s("abc")), s("abc"), trueAtom},
        {probe(undefinedAtom), undefinedAtom, falseAtom},
        {one, nullObjectAtom, falseAtom},
        {ns("1"), one, falseAtom},
    };
    for (const Case& c : cases) {
        // Each row runs in both orders, so the result may not depend on which side is converted.
        EXPECT_EQ(core->equals(c.a, c.b), c.want) << show(c.a) << " == " << show(c.b);
        EXPECT_EQ(core->equals(c.b, c.a), c.want) << show(c.b) << " == " << show(c.a);
    }
}

// Strict equality converts nothing: "1" and 1 differ, and so do true and 1. Numbers still compare
// by value across integer and boxed atoms, and all the null words count as one value.
TEST_F(CompareTest, StrictEquality) {
    const Atom p = probe(oneIntAtom);
    // The public namespace and the empty string stay different, since their kinds differ.
    const Atom publicNs = core->getPublicNamespace()->toAtom();
    const Case cases[] = {
        {nullObjectAtom, nullStringAtom, trueAtom},
        {nullObjectAtom, 0, trueAtom},
        {nullObjectAtom, undefinedAtom, falseAtom},
        {undefinedAtom, undefinedAtom, trueAtom},
        {core->nanAtom(), core->nanAtom(), falseAtom},
        {boxed(0.5), boxed(0.5), trueAtom},
        {oneIntAtom, boxed(1.0), trueAtom},
        {boxed(-0.0), zeroIntAtom, trueAtom},
        {s("1"), oneIntAtom, falseAtom},
        {s("abc"), s("abc"), trueAtom},
        {s("abc"), s("abd"), falseAtom},
        {trueAtom, oneIntAtom, falseAtom},
        {trueAtom, trueAtom, trueAtom},
        {p, p, trueAtom},
        {p, probe(oneIntAtom), falseAtom},
        {p, oneIntAtom, falseAtom},
        {publicNs, publicNs, trueAtom},
        {publicNs, s(""), falseAtom},
        {s(""), nullStringAtom, falseAtom},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AvmCore::stricteq(c.a, c.b), c.want) << show(c.a) << " === " << show(c.b);
        EXPECT_EQ(AvmCore::stricteq(c.b, c.a), c.want) << show(c.b) << " === " << show(c.a);
    }
}

TEST_F(CompareTest, LessThan) {
    const Atom nan = core->nanAtom();
    // Two strings compare by UTF-16 units: "10" comes before "9" because '1' is below '9', and
    // U+1F600 comes before U+FFFF because its first unit is 0xD83D. Otherwise both sides become
    // numbers, and a NaN on either side gives undefined. A null string against "a" is 0 against
    // NaN, so undefined, but against "1" it is 0 < 1. Objects give their default values first, so
    // two probes holding "10" and "9" compare as strings.
    const Case cases[] = {
        // strings by code units, not by number and not by code point
        {s("a"), s("b"), trueAtom},
        {s("b"), s("a"), falseAtom},
        {s("10"), s("9"), trueAtom},
        {s("ab"), s("abc"), trueAtom},
        {s("abc"), s("ab"), falseAtom},
        {s(""), s("a"), trueAtom},
        {s("a"), s(""), falseAtom},
        {s(""), String::createStatic(gc.get(), "", 0, String::k8, true)->toAtom(), falseAtom},
        {String::createStatic(gc.get(), "", 0, String::k8, true)->toAtom(), s(""), falseAtom},
        {s("abc"), s("abc"), falseAtom},
        {s("\xE9"), u16(u"\u0100"), trueAtom},
        {u16(u"\U0001F600"), u16(u"\uFFFF"), trueAtom},
        {u16(u"\uFFFF"), u16(u"\U0001F600"), falseAtom},
        // mixed operands go through ToNumber
        {s("10"), i(9), falseAtom},
        {i(9), s("10"), trueAtom},
        {s("abc"), oneIntAtom, undefinedAtom},
        {nan, oneIntAtom, undefinedAtom},
        {oneIntAtom, nan, undefinedAtom},
        {nan, nan, undefinedAtom},
        {undefinedAtom, oneIntAtom, undefinedAtom},
        {nullObjectAtom, oneIntAtom, trueAtom},
        {nullStringAtom, s("a"), undefinedAtom},
        {nullStringAtom, s("1"), trueAtom},
        {falseAtom, trueAtom, trueAtom},
        {trueAtom, i(2), trueAtom},
        {s("1"), trueAtom, falseAtom},
        // integers order by their payloads, doubles as doubles
        {i(-1), zeroIntAtom, trueAtom},
        {zeroIntAtom, i(-1), falseAtom},
        {i(kAtomMinInt), i(kAtomMaxInt), trueAtom},
        {boxed(-0.0), zeroIntAtom, falseAtom},
        {zeroIntAtom, boxed(-0.0), falseAtom},
        {boxed(0.5), oneIntAtom, trueAtom},
        {boxed(-INFINITY), i(kAtomMinInt), trueAtom},
        // objects by their default value
        {probe(oneIntAtom), i(2), trueAtom},
        {i(2), probe(oneIntAtom), falseAtom},
        {probe(s("a")), s("b"), trueAtom},
        {probe(s("10")), probe(s("9")), trueAtom},
        {probe(s("10")), i(9), falseAtom},
        {probe(nan), oneIntAtom, undefinedAtom},
    };
    // Rows run in the written order only, because swapping the operands changes the question;
    // reversed pairs have rows of their own where they matter.
    for (const Case& c : cases) EXPECT_EQ(AvmCore::compare(c.a, c.b), c.want) << show(c.a) << " < " << show(c.b);
}

TEST_F(CompareTest, ObjectsGiveTheirDefaultValueOnce) {
    Probe* a = newProbe(gc.get(), s("10"), str("a"));
    Probe* b = newProbe(gc.get(), i(9), str("b"));
    // "10" against 9 is a mixed pair, so 10 < 9 is false. Each operand is asked exactly once,
    // which matters when asking has side effects.
    EXPECT_EQ(AvmCore::compare(a->toAtom(), b->toAtom()), falseAtom);
    EXPECT_EQ(a->calls, 1);
    EXPECT_EQ(b->calls, 1);
    // Equality with a number asks the object once more, taking its counter from 1 to 2.
    EXPECT_EQ(core->equals(a->toAtom(), i(10)), trueAtom);
    EXPECT_EQ(a->calls, 2);
    // Two objects compare by identity: neither is asked.
    EXPECT_EQ(core->equals(a->toAtom(), b->toAtom()), falseAtom);
    // Strict equality does not ask the object either, so both counters stay where they were.
    EXPECT_EQ(AvmCore::stricteq(a->toAtom(), s("10")), falseAtom);
    EXPECT_EQ(a->calls, 2);
    EXPECT_EQ(b->calls, 1);
}

TEST_F(CompareTest, TypeofOfValues) {
    // Null words and namespaces are "object", and NaN is still a "number".
    const struct {
        Atom a;
        const char* want;
    } cases[] = {
        {nullObjectAtom, "object"}, {nullStringAtom, "object"}, {0, "object"},
        {ns("urn:x"), "object"},    {s("x"), "string"},         {s(""), "string"},
        {undefinedAtom, "undefined"}, {trueAtom, "boolean"},    {falseAtom, "boolean"},
        {zeroIntAtom, "number"},    {boxed(NAN), "number"},     {boxed(-0.0), "number"},
    };
    for (const auto& c : cases) {
        String* r = core->typeof(c.a);
        // Stops the test on a null result before the text is read from it.
        ASSERT_NE(r, nullptr) << show(c.a);
        EXPECT_EQ(text(r), c.want) << show(c.a);
        // The type names are interned strings, so they can be compared by pointer.
        EXPECT_TRUE(r->isInterned());
    }
    // An object that is neither XML nor a function is an "object".
    String* r = core->typeof(probe(oneIntAtom));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r), "object");
}

// The test answers yes or no where the value and type code suffice, and hands other questions
// about objects to their traits.
TEST_F(CompareTest, TypeTestsDecidedByTheValue) {
    const AvmCore::TypeTestResult Y = AvmCore::kTypeTestYes, N = AvmCore::kTypeTestNo, T = AvmCore::kTypeTestTraits;
    const Atom obj = probe(oneIntAtom);
    // For int and uint the value decides, not the way it is stored: boxed 3.0 is an int and 3.5 is
    // not, and 2147483648 is a uint but not an int in either form. Boxed -0.0 passes as an int.
    // Null belongs to the null type and not to Object or String, though the any type accepts it.
    const struct {
        Atom a;
        int32_t type;
        AvmCore::TypeTestResult want;
    } cases[] = {
        // the any type takes everything
        {nullObjectAtom, kAny, Y}, {undefinedAtom, kAny, Y}, {obj, kAny, Y},
        // nulls and undefined
        {nullObjectAtom, kObject, N}, {nullStringAtom, kString, N}, {nullNsAtom, kNull, Y},
        {nullObjectAtom, kNull, Y}, {nullObjectAtom, kNotBuiltin, N}, {undefinedAtom, kVoid, Y},
        {undefinedAtom, kObject, N}, {undefinedAtom, kNull, N},
        // primitives by the acceptance table
        {s("x"), kString, Y}, {s("x"), kObject, Y}, {s("1"), kNumber, N}, {ns("urn:x"), kNamespace, Y},
        {ns("urn:x"), kObject, Y}, {ns("urn:x"), kString, N}, {trueAtom, kBoolean, Y}, {trueAtom, kObject, Y},
        {trueAtom, kInt, N}, {i(5), kNumber, Y}, {i(5), kObject, Y}, {i(5), kString, N}, {boxed(0.5), kNumber, Y},
        // doubles against int and uint
        {boxed(3.0), kInt, Y}, {boxed(3.5), kInt, N}, {boxed(-2147483648.0), kInt, Y},
        {boxed(2147483648.0), kInt, N}, {boxed(2147483648.0), kUint, Y}, {boxed(4294967295.0), kUint, Y},
        {boxed(4294967296.0), kUint, N}, {boxed(-1.0), kUint, N}, {boxed(0.5), kUint, N},
        {boxed(NAN), kInt, N}, {boxed(NAN), kUint, N}, {boxed(INFINITY), kInt, N}, {boxed(INFINITY), kUint, N},
        {boxed(1e300), kUint, N}, {boxed(-0.0), kInt, Y}, {boxed(3.0), kString, N}, {boxed(3.0), kNotBuiltin, N},
        // integers against int and uint
        {i(5), kInt, Y}, {i(-1), kInt, Y}, {i(-1), kUint, N}, {i(int64_t(1) << 32), kUint, N},
        {core->uintToAtom(2147483648u), kInt, N}, {core->uintToAtom(2147483648u), kUint, Y},
        {i(-2147483648LL), kInt, Y}, {i(-2147483649LL), kInt, N}, {i(kAtomMaxInt), kNotBuiltin, N},
        // every object is an Object; anything else is its traits' answer
        {obj, kObject, Y}, {obj, kFunction, T}, {obj, kXML, T}, {obj, kString, T}, {obj, kNotBuiltin, T},
    };
    for (const auto& c : cases) EXPECT_EQ(AvmCore::istypeBuiltin(c.a, c.type), c.want) << show(c.a) << " is " << c.type;
    // The mask has one bit for each builtin type code, and a null string accepts only the null
    // type, not String.
    EXPECT_EQ(AvmCore::typeAcceptanceMask(nullStringAtom), 1u << kNull);
    // The int and uint bits are missing even for 1, because those two depend on the range of the
    // value and are decided separately.
    EXPECT_EQ(AvmCore::typeAcceptanceMask(i(1)), (1u << kNumber) | (1u << kObject));
}

TEST_F(CompareTest, BuiltinTypeTestsOfObjects) {
    Probe* p = newProbe(gc.get(), oneIntAtom, str("p"));
    Traits* t = p->traits();
    // Marking the probe's traits as XML lets a plain object stand in for one in the rows below.
    t->builtinType = BUILTIN_xml;
    const Atom obj = p->toAtom();
    // These helpers match the exact builtin type of an object. The probe therefore fails the
    // Object test here, although istypeBuiltin() accepts any object as an Object. A mask passes
    // when the bit of the object's type is set, and even a full mask rejects values that are not
    // objects.
    const struct {
        Atom a;
        int32_t type;
        uint32_t mask;
        bool is, inMask;
    } cases[] = {
        {obj, kXML, 1u << kXML, true, true},
        {obj, kObject, (1u << kObject) | (1u << kString), false, false},
        {obj, kXML, ~0u, true, true},
        // Only objects answer: primitives and nulls of every tag do not.
        {nullObjectAtom, kNull, ~0u, false, false},
        {s("x"), kString, ~0u, false, false},
        {i(1), kNumber, ~0u, false, false},
        {undefinedAtom, kVoid, ~0u, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.a) + " " + std::to_string(c.type));
        EXPECT_EQ(isBuiltinType(c.a, c.type), c.is);
        EXPECT_EQ(isBuiltinTypeMask(c.a, c.mask), c.inMask);
    }
    EXPECT_FALSE(hasOutOfLineDynamicTable(obj));
    // The answer follows this traits flag, so setting it changes the result for an existing
    // object.
    t->flags |= Traits::kHashTableOutOfLine;
    EXPECT_TRUE(hasOutOfLineDynamicTable(obj));
    // Nulls and strings have to be turned away by kind, as they have no traits pointer to follow.
    EXPECT_FALSE(hasOutOfLineDynamicTable(nullObjectAtom));
    EXPECT_FALSE(hasOutOfLineDynamicTable(s("x")));
}

TEST_F(CompareTest, StringAddition) {
    String* a = str("a");
    // A null operand adds the text "null", on either side or on both.
    EXPECT_EQ(text(core->concatStrings(nullptr, a)), "nulla");
    EXPECT_EQ(text(core->concatStrings(a, nullptr)), "anull");
    EXPECT_EQ(text(core->concatStrings(nullptr, nullptr)), "nullnull");
    EXPECT_EQ(text(core->concatStrings(str("ab"), str("cd"))), "abcd");
    // With an empty left side the other operand itself comes back, so no new string is made.
    EXPECT_EQ(core->concatStrings(core->emptyString(), a), a);

    Atom p = probe(s("x"));
    // The default value is handed back as the same atom, with no conversion to a string or number.
    EXPECT_EQ(AvmCore::toPrimitiveForAdd(p), static_cast<Probe*>(atomPtr(p))->value);
    // Values that are not objects, null and undefined included, pass through unchanged.
    for (Atom v : {nullObjectAtom, undefinedAtom, s("y"), i(3), boxed(0.5), trueAtom, ns("urn:x")})
        EXPECT_EQ(AvmCore::toPrimitiveForAdd(v), v) << show(v);
}

TEST_F(CompareTest, ElementEscaping) {
    // Less-than, greater-than, ampersand and NUL are replaced, while quotes and an inner tab stay.
    // Trimming strips whitespace from the ends only. The NUL is appended as a single character
    // because a literal containing it would end there.
    const struct {
        std::u16string in;
        bool trim;
        std::u16string want;
    } cases[] = {
        {u" a<b ", true, u"a&lt;b"},
        {u" a<b ", false, u" a&lt;b "},
        {u"\t\r\n x \n", true, u"x"},
        {u"\t\r\n ", true, u""},
        {u"", true, u""},
        {u"\u00A0x\u00A0", true, u"\u00A0x\u00A0"},  // only tab, LF, CR and space are trimmed
        {std::u16string(u"a&b>c") + u'\0' + u"d\"e'\t", false, u"a&amp;b&gt;c&#x0;d\"e'\t"},
        {u"plain text", false, u"plain text"},
        // units beyond ASCII, pairs and lone halves come back as they were
        {u"&\u00E9\u00FF\u4E2D\U0001F600", false, u"&amp;\u00E9\u00FF\u4E2D\U0001F600"},
        {u"\xDC00<\xD800", false, u"\xDC00&lt;\xD800"},
    };
    for (const auto& c : cases) {
        // The explicit length carries the embedded NUL into the string.
        String* in = core->newStringUTF16(reinterpret_cast<const wchar16*>(c.in.data()), int32_t(c.in.size()));
        EXPECT_EQ(units(core->EscapeElementValue(in, c.trim)), c.want) << text(in);
    }
    // A null input gives the shared empty string, not the text "null".
    EXPECT_EQ(core->EscapeElementValue(nullptr, true), core->emptyString());
}

TEST_F(CompareTest, AttributeEscaping) {
    // Compared with element text, the double quote, tab, line feed and carriage return are escaped
    // as well, greater-than is left alone, and the ends are not trimmed. The operand is an atom
    // and becomes a string first, so null gives "null" and the probe gives its text "<o>", not its
    // value 1.
    const struct {
        Atom in;
        std::u16string want;
    } cases[] = {
        {s("a>b"), u"a>b"},
        {s(" x "), u" x "},
        {u16(std::u16string(u"\"&<\t\n\r") + u'\0' + u"'"), u"&quot;&amp;&lt;&#x9;&#xA;&#xD;&#x0;'"},
        {u16(u"\u4E2D\"\U0001F600"), u"\u4E2D&quot;\U0001F600"},
        {nullObjectAtom, u"null"},
        {undefinedAtom, u"undefined"},
        {i(5), u"5"},
        {probe(oneIntAtom, "<o>"), u"&lt;o>"},
    };
    for (const auto& c : cases) EXPECT_EQ(units(core->EscapeAttributeValue(c.in)), c.want) << show(c.in);
}

TEST_F(CompareTest, XMLStringOfNonXMLValues) {
    // Strings, namespace URIs and object texts are trimmed and then escaped as element text. Input
    // that already contains an entity is escaped again: "&amp;" comes out as "&amp;amp;". Null,
    // undefined, booleans and numbers give their plain string forms. The probe is written by its
    // text, so its value 1 does not appear.
    const struct {
        Atom in;
        const char* want;
    } cases[] = {
        {nullObjectAtom, "null"},
        {nullStringAtom, "null"},
        {undefinedAtom, "undefined"},
        {trueAtom, "true"},
        {i(-42), "-42"},
        {boxed(0.5), "0.5"},
        {boxed(NAN), "NaN"},
        {s(" <a>&amp; "), "&lt;a&gt;&amp;amp;"},
        {ns(" a&b "), "a&amp;b"},
        {probe(oneIntAtom, " x<y "), "x&lt;y"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(core->ToXMLString(c.in)), c.want) << show(c.in);
}

}  // namespace
}  // namespace corvex
