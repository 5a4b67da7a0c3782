// The natives of String: indexing and slicing with their Number and int argument rules,
// case mapping, comparison, fromCharCode and the pattern methods with texts and RegExps.
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/RegExpClass.h"
#include "vm/builtins/RegExpObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/StringMethods.h"
#include "vm/builtins/tests/ArrayWorldTest.h"
#include "vm/builtins/tests/NumberValues.h"
#include "vm/core/StringClass.h"

namespace corvex {
namespace {

using test::kInf;
using test::kNaN;

// Adds to the array world what the String natives reach through the toplevel: a RegExp class for
// patterns, a Function class for replacers, and the String class under test.
class StringClassTest : public ArrayWorldTest {
protected:
    void SetUp() override {
        ArrayWorldTest::SetUp();
        Toplevel* t = holder->toplevel;
        VTable* rcvt = keep(newNativeTestVTable(core, t, uint16_t(sizeof(RegExpClass)), "RegExp$"));
        // The class's vtable carries the vtable of its instances in ivtable. It is set before the
        // class object is made, so that newRegExp finds it.
        rcvt->ivtable = keep(newNativeTestVTable(core, t, uint16_t(sizeof(RegExpObject)), "RegExp"));
        regexpClass = keep(new (gc.get(), RegExpClass::kAllocFlags) RegExpClass(rcvt));
        VTable* fcvt = keep(newNativeTestVTable(core, t, uint16_t(sizeof(ClassClosure)), "Function$"));
        // The instance vtable is also kept in fnVT, because fn() creates its functions directly
        // and not through the class.
        fcvt->ivtable = fnVT = keep(newNativeTestVTable(core, t, uint16_t(sizeof(Fn)), "Function"));
        t->setFunctionClass(keep(new (gc.get(), ClassClosure::kAllocFlags) ClassClosure(fcvt)));
        VTable* scvt = keep(newNativeTestVTable(core, t, uint16_t(sizeof(StringClass)), "String$"));
        stringClass = keep(static_cast<StringClass*>(StringClass::create(scvt)));
    }
    Atom a8(const char* s) { return u8(s)->toAtom(); }
    // Undefined gets a mark of its own, since converting it to a string would make it look like
    // the text "undefined".
    std::string show(Atom a) { return a == undefinedAtom ? "<u>" : text(core->string(a)); }
    // Elements joined with "|".
    std::string elements(ArrayObject* arr) {
        std::string out;
        // Empty elements leave just the separators: three of them give "||". No elements and one
        // empty element both give "", so callers compare the length too.
        for (uint32_t i = 0; i < arr->getLength(); i++) out += (i ? "|" : "") + show(arr->getUintProperty(i));
        return out;
    }
    // Without flags the pattern is not global, so a replace stops after the first match.
    RegExpObject* re(const char* source, const char* flags = "") { return keep(regexpClass->newRegExp(u8(source), u8(flags))); }
    // Wraps a C++ callable as a script function. It gets the argument count and an array whose
    // entry 0 is the receiver, with the arguments from entry 1 on.
    Fn* fn(std::function<Atom(int32_t, Atom*)> f) { return keep(new (gc.get(), Fn::kAllocFlags) Fn(fnVT, std::move(f))); }

    VTable* fnVT = nullptr;
    RegExpClass* regexpClass = nullptr;
    StringClass* stringClass = nullptr;
};

TEST_F(StringClassTest, CharAtAndCharCodeAtIndexRules) {
    String* hello = u8("hello");
    struct Case {
        double index;
        const char* ch;
        double code;  // NaN: out of range
    };
    // Indexes are cut toward zero, so 3.7 reads 3 and -0.99 reads 0, while -1 is out of range and
    // NaN counts as 0. The value 4294967297 would wrap to 1 in 32 bits and give "e"; it must be
    // out of range instead.
    const Case cases[] = {
        {3.7, "l", 'l'}, {kNaN, "h", 'h'}, {-0.5, "h", 'h'}, {-0.99, "h", 'h'}, {-1, "", kNaN},
        {4.999, "o", 'o'}, {5, "", kNaN}, {kInf, "", kNaN}, {-kInf, "", kNaN}, {1e300, "", kNaN},
        {4294967296.0 + 1, "", kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(text(String_charAtD(hello, c.index)), c.ch);
        const double code = String_charCodeAtDD(hello, c.index);
        // NaN is not equal to itself, so it needs its own branch. For the same bad index
        // String_charCodeAtDD gives NaN and String_charCodeAtID gives 0, which cannot be told from
        // a real zero unit.
        if (std::isnan(c.code)) {
            EXPECT_TRUE(std::isnan(code));
            EXPECT_EQ(String_charCodeAtID(hello, c.index), 0);
        } else {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(String_charCodeAtID(hello, c.index), int32_t(c.code));
        }
    }
    // NaN reads index 0, which the empty string does not have.
    EXPECT_EQ(text(String_charAtD(core->emptyString(), kNaN)), "");
    EXPECT_TRUE(std::isnan(String_charCodeAtDD(core->emptyString(), kNaN)));
    // The integer forms compare as unsigned: every negative index is out of range.
    EXPECT_EQ(text(String_charAtI(hello, -1)), "");
    EXPECT_EQ(text(String_charAtI(hello, 1)), "e");
    // The same bits as -1, so both forms must agree.
    EXPECT_EQ(text(String_charAtU(hello, 0xFFFFFFFFu)), "");
    EXPECT_TRUE(std::isnan(String_charCodeAtDI(hello, -1)));
    EXPECT_TRUE(std::isnan(String_charCodeAtDU(hello, 5)));
    EXPECT_EQ(String_charCodeAtDU(hello, 4), 'o');
    // The lowest int32 is written as a difference, because 2147483648 does not fit in an int.
    EXPECT_EQ(String_charCodeAtII(hello, -2147483647 - 1), 0);
    EXPECT_EQ(String_charCodeAtIU(hello, 5), 0);
    EXPECT_EQ(String_charCodeAtIU(hello, 0), 'h');
}

TEST_F(StringClassTest, CharAtSharesAsciiAndKeepsWidth) {
    String* s = u8("aé😀");
    // Compares pointers: an ASCII character comes from the core's table of one-character strings,
    // not from a new object.
    EXPECT_EQ(String_charAtD(s, 0), core->cachedCharString('a'));
    String* e = String_charAtD(s, 1);
    // The source is 16 bits wide because of the emoji, yet the result is narrow since 0xE9 fits in
    // one byte.
    EXPECT_TRUE(e->is8Bit());
    EXPECT_EQ(e->charAt(0), 0xE9);
    // A surrogate pair is two units, read one at a time.
    EXPECT_EQ(StringMethods::get_length(s), 4);
    EXPECT_EQ(String_charCodeAtDD(s, 2), 0xD83D);
    EXPECT_EQ(String_charCodeAtII(s, 3), 0xDE00);
    String* high = String_charAtU(s, 2);
    // One half of a pair does not fit in 8 bits, so this result stays wide.
    EXPECT_FALSE(high->is8Bit());
    EXPECT_EQ(high->length(), 1);
    EXPECT_EQ(high->charAt(0), 0xD83D);
}

TEST_F(StringClassTest, IndexOfAndLastIndexOfStarts) {
    String* hello = u8("hello");
    struct Case {
        const char* sub;  // null: a null string
        double start;
        int32_t indexOf;
        int32_t lastIndexOf;
    };
    // "hello" has "l" at 2 and 3. A NaN start means the beginning for indexOf, which finds 2, but
    // the end for lastIndexOf, which finds 3. Below zero indexOf starts at 0, whereas lastIndexOf
    // finds nothing, not even "". A start of -0.5 is cut to 0 first, so "h" is still found.
    const Case cases[] = {
        {"l", kNaN, 2, 3},      {"l", 3, 3, 3},       {"l", 2.9, 2, 2},    {"", kInf, 5, 5},
        {"h", -5, 0, -1},       {"h", -0.5, 0, 0},    {"l", -0.5, 2, -1},  {"o", 1e10, -1, 4},
        {"lo", -kInf, 3, -1},   {"x", 0, -1, -1},     {nullptr, 0, -1, -1}, {"hello!", 0, -1, -1},
        {"", 2.5, 2, 2},        {"", -3, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sub ? c.sub : "<null>") + " from " + std::to_string(c.start));
        String* sub = c.sub ? u8(c.sub) : nullptr;
        EXPECT_EQ(StringMethods::indexOf(hello, sub, c.start), c.indexOf);
        EXPECT_EQ(StringMethods::lastIndexOf(hello, sub, c.start), c.lastIndexOf);
    }
    EXPECT_EQ(StringMethods::_indexOf(hello, u8("l"), -3), 2);
    EXPECT_EQ(StringMethods::_indexOf(hello, u8("l"), 3), 3);
    EXPECT_EQ(StringMethods::_lastIndexOf(hello, u8("h"), -1), -1);
    // A start far beyond the end is brought back to the string, so the last "l" is found.
    EXPECT_EQ(StringMethods::_lastIndexOf(hello, u8("l"), 0x7FFFFFFF), 3);
    EXPECT_EQ(StringMethods::indexOf(core->emptyString(), core->emptyString(), 0), 0);
    // With NaN the search starts at the end, which is 0 here, and the empty text matches there.
    EXPECT_EQ(StringMethods::lastIndexOf(core->emptyString(), core->emptyString(), kNaN), 0);
}

TEST_F(StringClassTest, SlicingForms) {
    String* s = u8("hello");
    enum Form { kSlice, kSubstring, kSubstr };
    struct Case {
        Form form;
        double a;
        double b;
        const char* expected;
    };
    // substring swaps its ends, so (4, 1) gives "ell", where slice gives "". slice counts
    // negatives from the end: (-3, -1) runs from 2 to 4, "ll". A negative count in substr acts as
    // an end counted back: (0, -3) stops at 5 - 3 = 2, "he", and (4, -1) stops at 4, where it
    // starts. NaN counts as 0.
    const Case cases[] = {
        {kSubstring, 4, 1, "ell"},   {kSubstring, 1, 4, "ell"},   {kSubstring, kNaN, 2, "he"},
        {kSubstring, -5, kInf, "hello"}, {kSubstring, 2, -kInf, "he"}, {kSubstring, 1.9, 3.9, "el"},
        {kSlice, 4, 1, ""},          {kSlice, -3, -1, "ll"},      {kSlice, 1, kNaN, ""},
        {kSlice, -kInf, 2, "he"},    {kSlice, 2, kInf, "llo"},    {kSlice, -99, 99, "hello"},
        {kSubstr, 1, 3, "ell"},      {kSubstr, -3, 2, "ll"},      {kSubstr, 0, -3, "he"},
        {kSubstr, 2, kInf, "llo"},   {kSubstr, kNaN, 2, "he"},    {kSubstr, 1e300, 1, ""},
        {kSubstr, 1, -kInf, ""},     {kSubstr, 4, -1, ""},
    };
    // Indexed by Form, so the order must follow the enum.
    const char* names[] = {"slice", "substring", "substr"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(names[c.form]) + "(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")");
        String* r = c.form == kSlice       ? StringMethods::slice(s, c.a, c.b)
                    : c.form == kSubstring ? StringMethods::substring(s, c.a, c.b)
                                           : StringMethods::substr(s, c.a, c.b);
        EXPECT_EQ(text(r), c.expected);
    }
    struct IntCase {
        Form form;
        int32_t a;
        int32_t b;
        const char* expected;
    };
    // The large values check sums that leave the int range: substr(1, 0x7FFFFFFF) would end at
    // 2147483648 and must be cut to the 4 characters left, "ello". From -2 the start is 5 - 2 = 3,
    // which gives "lo".
    const IntCase intCases[] = {
        {kSlice, -2, 5, "lo"},        {kSlice, 3, 1, ""},          {kSlice, 1, -1, "ell"},
        {kSlice, -2147483647 - 1, 2147483647, "hello"},
        {kSubstring, 4, 1, "ell"},    {kSubstring, -3, 99, "hello"},
        {kSubstr, 0, -3, "he"},       {kSubstr, 1, 0x7FFFFFFF, "ello"}, {kSubstr, 0x7FFFFFF0, 0x7FFFFFF0, ""},
        {kSubstr, -2, 0x7FFFFFF0, "lo"}, {kSubstr, 3, -2147483647 - 1, ""}, {kSubstr, -1, 1, "o"},
    };
    for (const IntCase& c : intCases) {
        SCOPED_TRACE(std::string("_") + names[c.form] + "(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")");
        String* r = c.form == kSlice       ? StringMethods::_slice(s, c.a, c.b)
                    : c.form == kSubstring ? StringMethods::_substring(s, c.a, c.b)
                                           : StringMethods::_substr(s, c.a, c.b);
        EXPECT_EQ(text(r), c.expected);
    }
    // Whole-string results are the receiver itself.
    EXPECT_EQ(StringMethods::slice(s, 0, kInf), s);
    EXPECT_EQ(StringMethods::substring(s, 0, 5), s);
    EXPECT_EQ(StringMethods::_substr(s, 0, 0x7FFFFFFF), s);
    // A one-character ASCII slice is the core's cached string, as with charAt.
    EXPECT_EQ(StringMethods::_slice(s, 1, 2), core->cachedCharString('e'));
    EXPECT_EQ(text(StringMethods::substr(core->emptyString(), kNaN, kNaN)), "");
}

TEST_F(StringClassTest, CaseMappingKeepsUnchangedStrings) {
    struct Case {
        const char* in;
        const char* upper;
        const char* lower;
    };
    // "ÿ" is a Latin-1 character, but its capital is U+0178, so the result needs 16-bit storage.
    // "µ" stays as it is here in both directions. The emoji's surrogates pass through unchanged.
    const Case cases[] = {
        {"abc XYZ 09", "ABC XYZ 09", "abc xyz 09"},
        {"école", "ÉCOLE", "école"},
        {"ÿ", "Ÿ", "ÿ"},
        {"µ", "µ", "µ"},
        {"Σίσυφε", "ΣΊΣΥΦΕ", "σίσυφε"},
        {"😀a", "😀A", "😀a"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text(StringMethods::toUpperCase(u8(c.in))), c.upper);
        EXPECT_EQ(text(StringMethods::toLowerCase(u8(c.in))), c.lower);
    }
    String* upper = u8("ABC");
    // Pointers again: with nothing to change the receiver comes back, while a changed text is a
    // new object.
    EXPECT_EQ(StringMethods::toUpperCase(upper), upper);
    EXPECT_NE(StringMethods::toLowerCase(upper), upper);
}

TEST_F(StringClassTest, LocaleCompareByCodeUnits) {
    struct Case {
        const char* a;
        Atom b;
        int32_t expected;
    };
    // The first differing unit decides, and the result is the difference: "a" against "c" is 97 -
    // 99 = -2, and "é" against "e" is 233 - 101 = 132. If one text begins the other, the result is
    // 1 or -1. Other values are turned into strings first, so 5 equals "5".
    const Case cases[] = {
        {"abc", a8("abd"), 'c' - 'd'}, {"b", a8("a"), 1},   {"a", a8("c"), -2},
        {"abc", a8("ab"), 1},          {"ab", a8("abc"), -1}, {"abc", a8("abc"), 0},
        {"5", core->intToAtom(5), 0},  {"é", a8("e"), 0xE9 - 'e'}, {"", a8(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + show(c.b));
        EXPECT_EQ(StringMethods::localeCompare(u8(c.a), c.b), c.expected);
    }
    BugCompatibility* b = core->builtinBugCompatibility();
    ASSERT_NE(b, nullptr);
    // The flag lives in the core's shared compatibility object, so the old value is put back at
    // the end.
    const uint32_t saved = b->flags;
    // Without the compatibility flag, null and undefined answer by emptiness.
    b->flags &= ~0x2000u;
    EXPECT_EQ(StringMethods::localeCompare(u8("x"), undefinedAtom), 0);
    EXPECT_EQ(StringMethods::localeCompare(u8(""), undefinedAtom), 1);
    EXPECT_EQ(StringMethods::localeCompare(u8("null"), nullObjectAtom), 0);
    EXPECT_EQ(StringMethods::localeCompare(u8(""), nullObjectAtom), 1);
    // With the flag set, null and undefined are compared as the texts "null" and "undefined".
    // "nulm" differs from "null" by 'm' - 'l' = 1. An empty string gives -1 against the nine
    // letters of "undefined", so the length difference is not what is returned.
    b->flags |= 0x2000;
    EXPECT_EQ(StringMethods::localeCompare(u8("undefined"), undefinedAtom), 0);
    EXPECT_EQ(StringMethods::localeCompare(u8(""), undefinedAtom), -1);
    EXPECT_EQ(StringMethods::localeCompare(u8("nulm"), nullObjectAtom), 1);
    b->flags = saved;
}

TEST_F(StringClassTest, FromCharCodeKeepsLow16Bits) {
    // The arguments start at entry 0 here; there is no receiver in front as there is for Fn.
    auto from = [&](std::vector<Atom> args) { return stringClass->fromCharCode(args.data(), int32_t(args.size())); };
    // 0x10041 loses its high bits and becomes 0x41, which is 65, so both characters are "A".
    EXPECT_EQ(text(from({core->intToAtom(65), core->intToAtom(0x10041)})), "AA");
    EXPECT_EQ(from({}), core->emptyString());
    EXPECT_EQ(from({core->intToAtom('z')}), core->cachedCharString('z'));
    EXPECT_EQ(text(from({core->intToAtom(0xD83D), core->intToAtom(0xDE00)})), "😀");
    // Each value is converted to a number and cut: "66" gives 66, 67.9 gives 67, true gives 1 and
    // undefined gives 0. The expected string states its length of 4 because it ends in a zero
    // byte.
    EXPECT_EQ(text(from({a8("66"), core->doubleToAtom(67.9), trueAtom, undefinedAtom})), std::string("BC\x01\0", 4));
    String* minusOne = from({core->intToAtom(-1)});
    // -1 has all bits set, so its low 16 bits are 0xFFFF.
    EXPECT_EQ(minusOne->charAt(0), 0xFFFF);
    String* latin = from({core->intToAtom(0xE9), core->intToAtom('!')});
    // All units fit in one byte, so the result is stored narrow.
    EXPECT_TRUE(latin->is8Bit());
    EXPECT_EQ(text(latin), "é!");
    // The first unit is narrow and the second is not, so the width cannot be settled from the
    // first argument alone.
    String* wide = from({core->intToAtom('a'), core->intToAtom(0x3B1), core->intToAtom('b')});
    EXPECT_EQ(text(wide), "aαb");
}

TEST_F(StringClassTest, SplitByTextAndRegExp) {
    // The largest uint32 acts as no limit.
    const uint32_t all = 0xFFFFFFFFu;
    struct Case {
        const char* s;
        Atom delimiter;
        uint32_t limit;
        const char* expected;  // null: checked below
        uint32_t length;
    };
    // A delimiter at the end leaves an empty last element, so "a,b," has 3. Splitting "" by ","
    // gives one empty element, while limit 0 gives none; both print as "", and the length column
    // tells them apart. The number 1 is used as the text "1", which gives "" and "x2".
    const Case cases[] = {
        {"a,b,", a8(","), all, "a|b|", 3},      {"a,b,c", a8(","), 2, "a|b", 2},
        {"a,b,", a8(","), 3, "a|b|", 3},        {"abc", a8(""), 2, "a|b", 2},
        {"abc", a8(""), all, "a|b|c", 3},       {"abab", a8("ab"), all, "||", 3},
        {"abc", a8(","), 0, "", 0},             {"", a8(","), all, "", 1},
        {"", re("x")->toAtom(), 5, "", 1},      {"a1b22c", re("\\d+")->toAtom(), all, "a|b|c", 3},
        {"a1b2c", re("\\d")->toAtom(), 2, "a|b", 2}, {"1x2", core->intToAtom(1), all, "|x2", 2},
        {"a😀b", a8(""), all, nullptr, 4},
        {"x😀y😀", a8("😀"), all, "x|y|", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.s) + " with limit " + std::to_string(c.limit));
        ArrayObject* arr = stringClass->_split(u8(c.s), c.delimiter, c.limit);
        EXPECT_EQ(arr->getLength(), c.length);
        if (c.expected) {
            EXPECT_EQ(elements(arr), c.expected);
        }
    }
    // Splitting by "" leaves each surrogate half on its own.
    ArrayObject* units = stringClass->_split(u8("a😀b"), a8(""), all);
    EXPECT_EQ(core->string(units->getUintProperty(1))->charAt(0), 0xD83D);
    EXPECT_EQ(core->string(units->getUintProperty(2))->charAt(0), 0xDE00);
}

TEST_F(StringClassTest, ReplaceWithTextPatternsAndFunctions) {
    struct Case {
        const char* s;
        Atom pattern;
        Atom replacement;
        const char* expected;
    };
    // With a text pattern "$&$$" is inserted as it stands, and just the first "b" is replaced.
    // With a RegExp "$1" is expanded, so "1" becomes "<1>". An empty pattern matches at the start.
    // Undefined serves as the text "undefined" on either side.
    const Case cases[] = {
        {"abcb", a8("b"), a8("$&$$"), "a$&$$cb"},     {"abc", a8("c"), a8("[&]"), "ab[&]"},
        {"a1b22", re("\\d+", "g")->toAtom(), a8("#"), "a#b#"},
        {"a1b22", re("(\\d)")->toAtom(), a8("<$1>"), "a<1>b22"},
        {"a1", core->intToAtom(1), a8("X"), "aX"},  {"aundefined", undefinedAtom, a8("!"), "a!"},
        {"abc", a8("b"), undefinedAtom, "aundefinedc"}, {"abc", a8(""), a8("-"), "-abc"},
        {"é😀é", a8("😀"), a8("ß"), "éßé"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.s) + " to " + show(c.replacement));
        EXPECT_EQ(text(stringClass->_replace(u8(c.s), c.pattern, c.replacement)), c.expected);
    }
    String* s = u8("abc");
    // When the pattern is absent, the receiver itself is returned and no copy is made.
    EXPECT_EQ(stringClass->_replace(s, a8("x"), a8("y")), s);

    std::vector<std::string> seen;
    Fn* f = fn([&](int32_t argc, Atom* argv) {
        EXPECT_EQ(argv[0], undefinedAtom);
        std::string call = std::to_string(argc) + ":";
        for (int32_t i = 1; i <= argc; i++) call += show(argv[i]) + (i < argc ? "," : "");
        seen.push_back(call);
        // The number of calls so far is the replacement. It runs on across both replaces: the
        // first one inserts 1, the second 2 and 3.
        return core->intToAtom(int32_t(seen.size()));
    });
    // A text pattern calls the function once, for the first "bc"; the second stays.
    EXPECT_EQ(text(stringClass->_replace(u8("xbcbc"), a8("bc"), f->toAtom())), "x1bc");
    EXPECT_EQ(text(stringClass->_replace(u8("a1b2"), re("\\d", "g")->toAtom(), f->toAtom())), "a2b3");
    ASSERT_EQ(seen.size(), 3u);
    // Argument count, then the matched text, its index and the whole string: "bc" is found at 1 in
    // "xbcbc".
    EXPECT_EQ(seen[0], "3:bc,1,xbcbc");
    EXPECT_EQ(seen[1], "3:1,1,a1b2");
}

TEST_F(StringClassTest, MatchAndSearchMakeRegExpsFromText) {
    // An undefined pattern is made into a RegExp from the text "undefined", which matches at index
    // 1.
    Atom m = stringClass->_match(u8("xundefinedx"), undefinedAtom);
    ArrayObject* arr = static_cast<ScriptObject*>(atomPtr(m))->asArrayObject();
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(elements(arr), "undefined");
    // Without the g flag the result also carries the position in a property named "index".
    EXPECT_EQ(show(arr->getAtomProperty(core->internStringLatin1("index")->toAtom())), "1");
    EXPECT_EQ(stringClass->_match(u8("abc"), a8("x")), nullObjectAtom);
    Atom all = stringClass->_match(u8("a1b22"), re("\\d+", "g")->toAtom());
    // With the g flag the array lists the matched texts, here both numbers.
    EXPECT_EQ(elements(static_cast<ScriptObject*>(atomPtr(all))->asArrayObject()), "1|22");
    EXPECT_EQ(stringClass->_search(u8("abc"), a8("c")), 2);
    // The text is a pattern: "." matches any character.
    EXPECT_EQ(stringClass->_search(u8(" a.c"), a8(".")), 0);
    EXPECT_EQ(stringClass->_search(u8("abc"), a8("z")), -1);
    // Positions count code units, so the emoji takes up 0 and 1 and "x" is at 2.
    EXPECT_EQ(stringClass->_search(u8("😀x"), re("x")->toAtom()), 2);
}

TEST_F(StringClassTest, ErrorsOfReplacersAndMissingRegExpPropagate) {
    // The body has no return statement, so the result type is spelled out to fit the signature Fn
    // expects.
    Fn* thrower = fn([&](int32_t, Atom*) -> Atom { holder->toplevel->throwTypeError(1034); });
    CaughtError e = catchScriptError(core, [&] { stringClass->_replace(u8("abc"), a8("b"), thrower->toAtom()); });
    EXPECT_TRUE(e.thrown);
    EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
    EXPECT_EQ(e.id, 1034);
    // An absent pattern never calls the function.
    EXPECT_EQ(text(stringClass->_replace(u8("abc"), a8("x"), thrower->toAtom())), "abc");

    // Without a RegExp class there is nothing to make a pattern from.
    holder->toplevel->setRegExpClass(nullptr);
    e = catchScriptError(core, [&] { stringClass->_search(u8("abc"), a8("b")); });
    EXPECT_EQ(e.classNumber, Toplevel::kReferenceErrorClass);
    EXPECT_EQ(e.id, 1065);
    // A RegExp value still serves.
    EXPECT_EQ(stringClass->_search(u8("abc"), re("c")->toAtom()), 2);
}

}  // namespace
}  // namespace corvex
