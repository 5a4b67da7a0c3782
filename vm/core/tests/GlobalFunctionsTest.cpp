/*
 * Tests URI coding, escape and unescape, and number parsing at two levels. The forms that take the
 * core report failure in their result, as null for a text that cannot be coded; the URI forms that
 * take a Toplevel throw a script URIError instead. For the fixture, run turns each result, be it
 * text, failure or number, into a plain string, so one compare covers them all. The tests after it
 * spell out single cases, and some push a method frame to change which behaviour fixes are in
 * force.
 */
#include "vm/core/GlobalFunctions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vm/core/CodeContext.h"
#include "vm/core/MethodFrame.h"
#include "FixtureUnits.h"
#include "TestErrorClasses.h"
#include "VMTestCore.h"
#include "vm/core/tests/TestDebugger.h"

using namespace corvex;

namespace {

std::string globalFunctionsFixturePath()
{
    return std::string(KESTREL_TESTS_DIR) + "/fixtures/global_functions.txt";
}

// The bits in hex make the compare exact, where decimal text could round: 5 gives
// 4014000000000000. NaN is handled first because many bit patterns mean NaN and all must read
// alike.
std::string numberText(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (d == 0 && std::signbit(d))
        return "-0";
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof d);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(bits));
    return buf;
}

// A code context that answers with the given record. Entering a method frame with it puts that
// record in force for the running code, which decode goes by. It does not own the record.
struct Fixes : CodeContext {
    explicit Fixes(BugCompatibility* b) : fixes(b) {}
    BugCompatibility* bugCompatibility() const override { return fixes; }
    BugCompatibility* fixes;
};

class GlobalFunctionsTest : public VMTest {
protected:
    String* make(const std::vector<uint16_t>& units)
    {
        return core->newStringUTF16(units.data(), int32_t(units.size()));
    }
    String* make(const std::u16string& s)
    {
        return core->newStringUTF16(reinterpret_cast<const wchar16*>(s.data()), int32_t(s.size()));
    }
    // "!" for a text that cannot be coded, else the result's units in hex.
    std::string outcome(String* result)
    {
        if (!result)
            return "!";
        std::vector<uint16_t> units;
        for (int32_t i = 0; i < result->length(); i++)
            units.push_back(result->charAt(i));
        return hexFromUnits(units);
    }
    // The radix matters to parseInt alone, and atoi turns a field that is no number into 0. The
    // bool given to encode and decode is true for the component variants, which treat reserved
    // characters like others.
    std::string run(const std::string& fn, const std::string& radix, String* in)
    {
        if (fn == "encodeURI")
            return outcome(GlobalFunctions::encode(core, in, false));
        if (fn == "encodeURIComponent")
            return outcome(GlobalFunctions::encode(core, in, true));
        if (fn == "decodeURI")
            return outcome(GlobalFunctions::decode(core, in, false));
        if (fn == "decodeURIComponent")
            return outcome(GlobalFunctions::decode(core, in, true));
        if (fn == "escape")
            return outcome(GlobalFunctions::escape(core, in));
        if (fn == "unescape")
            return outcome(GlobalFunctions::unescape(core, in));
        if (fn == "parseInt")
            return numberText(GlobalFunctions::parseInt(in, std::atoi(radix.c_str())));
        if (fn == "parseFloat")
            return numberText(GlobalFunctions::parseFloat(in));
        ADD_FAILURE() << "unknown function " << fn;
        return "";
    }
    std::string hexOf(const std::u16string& s)
    {
        return hexFromUnits(std::vector<uint16_t>(s.begin(), s.end()));
    }
};

// Every case where the globals follow ECMAScript, against node's own answers, with
// the input held both 8 and 16 bits wide where it fits in 8.
TEST_F(GlobalFunctionsTest, AgreeWithECMAScriptOnTheFixture)
{
    std::ifstream in(globalFunctionsFixturePath());
    ASSERT_TRUE(in) << globalFunctionsFixturePath();
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string fn, radix, input, expected;
        // Fields are split at white space, so an empty input has to be written as "-", and a line
        // needs its radix field even where it is unused, or the later fields would shift.
        fields >> fn >> radix >> input >> expected;
        std::vector<String*> inputs;
        if (input == "null") {
            inputs.push_back(nullptr);
        } else {
            const std::vector<uint16_t> units = unitsFromHex(input);
            inputs.push_back(make(units));
            // The same text stored 16 bits wide.
            if (!units.empty())
                inputs.push_back(String::createUTF16(core, units.data(), int32_t(units.size()), String::k16));
        }
        for (String* s : inputs)
            EXPECT_EQ(run(fn, radix, s), expected) << line << (s && !s->is8Bit() ? " (16-bit)" : "");
        cases++;
    }
    // Guards against a fixture that is cut short, which would otherwise pass. It counts lines, not
    // the one or two strings made from each.
    EXPECT_GT(cases, 250);
}

// The common cases in readable form (the fixture holds them too).
TEST_F(GlobalFunctionsTest, CommonCases)
{
    EXPECT_EQ(text(GlobalFunctions::encode(core, str("a b&c"), true)), "a%20b%26c");
    EXPECT_EQ(text(GlobalFunctions::encode(core, str("a b&c"), false)), "a%20b&c");
    EXPECT_EQ(GlobalFunctions::encode(core, make(std::vector<uint16_t>{0x61, 0x62, 0xD800}), false), nullptr);
    EXPECT_EQ(GlobalFunctions::encode(core, make(std::vector<uint16_t>{0xD800, 0x62}), false), nullptr);
    EXPECT_EQ(text(GlobalFunctions::encode(core, nullptr, false)), "null");
    // %3B is a semicolon, a reserved character in a URI, so the whole-URI form leaves its escape
    // as it stands and the component form decodes it.
    EXPECT_EQ(text(GlobalFunctions::decode(core, str("a%3Bb"), false)), "a%3Bb");
    EXPECT_EQ(text(GlobalFunctions::decode(core, str("a%3Bb"), true)), "a;b");
    // The payload bits 00011 of C3 and 101001 of A9 join to E9. C3 alone fails, and so does C3
    // before 41, which is no continuation byte.
    EXPECT_EQ(outcome(GlobalFunctions::decode(core, str("%C3%A9"), true)), "00E9");
    EXPECT_EQ(GlobalFunctions::decode(core, str("%C3"), true), nullptr);
    EXPECT_EQ(GlobalFunctions::decode(core, str("%C3%41"), true), nullptr);
    EXPECT_EQ(text(GlobalFunctions::escape(core, make(u"\x20AC\xE9"))), "%u20AC%E9");
    // %zz is no escape, and unescape copies it as 0025 007A 007A where decode would fail.
    EXPECT_EQ(outcome(GlobalFunctions::unescape(core, str("%u20AC%zz"))), "20AC0025007A007A");
    // Radix 0 lets the 0x prefix choose 16. With radix 10 the parse stops at x and keeps the 0
    // before it; 1 and 37 lie outside 2 to 36 and give NaN.
    EXPECT_EQ(GlobalFunctions::parseInt(str("0x1A"), 0), 26);
    EXPECT_EQ(GlobalFunctions::parseInt(str("0x1A"), 16), 26);
    EXPECT_EQ(GlobalFunctions::parseInt(str("0x1A"), 10), 0);
    EXPECT_TRUE(std::isnan(GlobalFunctions::parseInt(str("0x1A"), 1)));
    EXPECT_TRUE(std::isnan(GlobalFunctions::parseInt(str("0x1A"), 37)));
}

// Where the globals deliberately differ from ECMAScript.
TEST_F(GlobalFunctionsTest, DifferencesFromECMAScript)
{
    // Three-byte forms of surrogates decode to the lone units (ECMAScript: URIError).
    EXPECT_EQ(outcome(GlobalFunctions::decode(core, str("%ED%A0%80"), true)), "D800");
    EXPECT_EQ(outcome(GlobalFunctions::decode(core, str("%ED%BF%BFx"), false)), "DFFF0078");
    // Each three-byte form is decoded by itself: ED A0 BD gives D83D and ED B8 80 gives DE00,
    // which side by side make a valid surrogate pair.
    EXPECT_EQ(outcome(GlobalFunctions::decode(core, str("%ED%A0%BD%ED%B8%80"), true)), "D83DDE00");

    // White space of the parsers: U+200B is, U+00A0, U+FEFF, U+1680 and U+202F are not
    // (ECMAScript: the reverse).
    struct {
        std::u16string text;
        const char* parseIntResult;
        const char* parseFloatResult;
    } spaces[] = {
        {u"\u200B5", "4014000000000000", "4014000000000000"},
        {u"\u00A05", "NaN", "NaN"},
        {u"\uFEFF5", "NaN", "NaN"},
        {u"\u16805", "NaN", "NaN"},
        {u"\u202F5", "NaN", "NaN"},
    };
    for (const auto& c : spaces) {
        // 4014000000000000 is 5, so the leading character was skipped; NaN means it stopped the
        // parse at the start. Failures print the units in hex because these characters cannot be
        // told apart by eye.
        EXPECT_EQ(numberText(GlobalFunctions::parseInt(make(c.text), 0)), c.parseIntResult) << hexOf(c.text);
        EXPECT_EQ(numberText(GlobalFunctions::parseFloat(make(c.text))), c.parseFloatResult) << hexOf(c.text);
    }

    // Infinity must end the text or be followed by white space, and an exponent mark
    // followed by a minus sign alone is no number (ECMAScript: Infinity and 1).
    EXPECT_EQ(numberText(GlobalFunctions::parseFloat(str("Infinityx"))), "NaN");
    EXPECT_EQ(numberText(GlobalFunctions::parseFloat(str("-Infinity1"))), "NaN");
    EXPECT_EQ(numberText(GlobalFunctions::parseFloat(str("1e-"))), "NaN");
    EXPECT_EQ(numberText(GlobalFunctions::parseFloat(str("1e-x"))), "NaN");
}

TEST_F(GlobalFunctionsTest, ParseFloatFailsWithTheCoresNaN)
{
    for (const char* text : {"", "abc", "Infinityx"}) {
        const double d = GlobalFunctions::parseFloat(str(text));
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof d);
        // Compared as bits, because a NaN is unequal even to itself and isnan would accept any NaN
        // pattern.
        EXPECT_EQ(bits, 0x7FFFFFFFE0000000ull) << text;
    }
    const double d = GlobalFunctions::parseFloat(nullptr);
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof d);
    EXPECT_EQ(bits, 0x7FFFFFFFE0000000ull);
}

// Four-byte UTF-8 forms decode only where the running code's behaviour fixes allow it.
TEST_F(GlobalFunctionsTest, FourByteFormsFollowTheBehaviourFixes)
{
    String* smiley = str("%F0%9F%98%80");
    EXPECT_EQ(outcome(GlobalFunctions::decode(core, smiley, true)), "D83DDE00");  // builtin record: all fixes

    BugCompatibility* without = core->createBugCompatibility(34);
    // Clears one bit and leaves the other flags as created, so the refusals below come from 0x8000
    // alone. The second record has that bit and no other, which shows that it is enough.
    without->flags &= ~0x8000u;
    Fixes old(without);
    MethodFrame frame;
    frame.enter(core, &old);
    EXPECT_EQ(outcome(GlobalFunctions::decode(core, smiley, true)), "!");
    EXPECT_EQ(outcome(GlobalFunctions::decode(core, smiley, false)), "!");
    // Shorter forms are not affected.
    EXPECT_EQ(outcome(GlobalFunctions::decode(core, str("%E2%82%AC%C3%A9"), true)), "20AC00E9");
    // Nor is the encoder.
    EXPECT_EQ(text(GlobalFunctions::encode(core, make(u"\U0001F600"), true)), "%F0%9F%98%80");

    BugCompatibility* with = core->createBugCompatibility(0);
    with->flags = 0x8000;
    Fixes newer(with);
    MethodFrame inner;
    // Pushed over the frame of old, so decode now goes by newer. The frames are left in reverse
    // order, inner first.
    inner.enter(core, &newer);
    EXPECT_EQ(outcome(GlobalFunctions::decode(core, smiley, true)), "D83DDE00");
    inner.exit(core);
    frame.exit(core);
}

TEST_F(GlobalFunctionsTest, DecodedTextHasNoMoreUnitsThanTheInput)
{
    // Long enough that the scratch buffer leaves the machine stack.
    std::string in, expected;
    // A round adds 17 units: 12 for the four-byte form, 3 for %3B, then x and a raw two-byte
    // letter that becomes one unit. 3000 rounds make 51000.
    for (int i = 0; i < 3000; i++) {
        in += "%F0%9F%98%80%3Bx\xC3\xA9";
        expected += "\xF0\x9F\x98\x80;x\xC3\xA9";
    }
    String* s = core->newStringUTF8(in.data(), int32_t(in.size()));
    String* component = GlobalFunctions::decode(core, s, true);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(text(component), expected);
    String* whole = GlobalFunctions::decode(core, s, false);
    ASSERT_NE(whole, nullptr);
    // In each round the 12 units of the four-byte form shrink to a surrogate pair, while %3B stays
    // in the whole-URI form, so 17 units become 7.
    EXPECT_EQ(whole->length(), s->length() - 3000 * 10);

    String* escaped = GlobalFunctions::escape(core, s);
    // escape also codes the percent signs already in the text, as %25, so unescape gives back the
    // undecoded input.
    EXPECT_EQ(text(GlobalFunctions::unescape(core, escaped)), in);
    String* encoded = GlobalFunctions::encode(core, component, true);
    EXPECT_EQ(text(GlobalFunctions::decode(core, encoded, true)), expected);
}

TEST_F(GlobalFunctionsTest, NumberTests)
{
    struct {
        double d;
        bool nan, finite;
    } cases[] = {
        {0.0, false, true},
        {-0.0, false, true},
        {1.5, false, true},
        {1.7976931348623157e308, false, true},
        {5e-324, false, true},
        {INFINITY, false, false},
        {-INFINITY, false, false},
        {NAN, true, false},
        {-NAN, true, false},
        {GlobalFunctions::parseFloat(nullptr), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GlobalFunctions::isNaN(c.d), c.nan) << c.d;
        EXPECT_EQ(GlobalFunctions::isFinite(c.d), c.finite) << c.d;
    }
}

// ---- the script-facing forms

class ScriptGlobalsTest : public GlobalFunctionsTest {
protected:
    void SetUp() override
    {
        // The base is set up first because the holder is built on the core; TearDown goes the
        // other way and drops the holder before the base.
        GlobalFunctionsTest::SetUp();
        holder.reset(new TestToplevelHolder(core));
        toplevel = holder->toplevel;
    }
    void TearDown() override
    {
        holder.reset();
        GlobalFunctionsTest::TearDown();
    }
    std::unique_ptr<TestToplevelHolder> holder;
    Toplevel* toplevel = nullptr;
};

TEST_F(ScriptGlobalsTest, URIFunctionsThrowURIErrorNamingThemselves)
{
    // With a debugger set, the error message carries its full text; once it is removed below, the
    // same error reads just "Error #1052".
    core->debugger = TestDebugger::create(core);
    struct {
        const char* name;
        String* (*call)(Toplevel*, String*);
        const std::vector<uint16_t> bad;
    } cases[] = {
        {"decodeURI", GlobalFunctions::decodeURI, {'%', 'C', '3'}},
        {"decodeURIComponent", GlobalFunctions::decodeURIComponent, {'%', 'z', 'z'}},
        {"encodeURI", GlobalFunctions::encodeURI, {'a', 0xD800}},
        {"encodeURIComponent", GlobalFunctions::encodeURIComponent, {0xDC00}},
    };
    for (const auto& c : cases) {
        String* bad = make(c.bad);
        String* result = nullptr;
        CaughtError e = catchScriptError(core, [&] { result = c.call(toplevel, bad); });
        EXPECT_TRUE(e.thrown) << c.name;
        EXPECT_EQ(result, nullptr) << c.name;
        EXPECT_EQ(e.classNumber, Toplevel::kURIErrorClass) << c.name;
        EXPECT_EQ(e.id, 1052) << c.name;
        EXPECT_EQ(e.message, std::string("Error #1052: Invalid URI passed to ") + c.name + " function.");

        // Valid input for all four: the decoders turn %20 into a space, and the encoders take the
        // percent sign as one more character to code.
        CaughtError none = catchScriptError(core, [&] { result = c.call(toplevel, str("a%20b")); });
        EXPECT_FALSE(none.thrown) << c.name;
        ASSERT_NE(result, nullptr) << c.name;
    }
    core->debugger = nullptr;
    CaughtError plain = catchScriptError(core, [&] { GlobalFunctions::decodeURI(toplevel, str("%")); });
    EXPECT_EQ(plain.message, "Error #1052");
}

TEST_F(ScriptGlobalsTest, TextsCodeThroughTheToplevel)
{
    String* result = nullptr;
    CaughtError e = catchScriptError(core, [&] {
        String* encoded = GlobalFunctions::encodeURIComponent(toplevel, str("a b;c"));
        result = GlobalFunctions::decodeURIComponent(toplevel, encoded);
    });
    EXPECT_FALSE(e.thrown);
    EXPECT_EQ(text(result), "a b;c");
    EXPECT_EQ(text(GlobalFunctions::encodeURI(toplevel, nullptr)), "null");
    EXPECT_EQ(text(GlobalFunctions::decodeURI(toplevel, str("%3B%20"))), "%3B ");
    EXPECT_EQ(text(GlobalFunctions::escape(toplevel, str("a b"))), "a%20b");
    EXPECT_EQ(text(GlobalFunctions::unescape(toplevel, str("a%20b"))), "a b");
    EXPECT_EQ(text(GlobalFunctions::escape(toplevel, nullptr)), "null");
}

// The core's name test (its own tests hold the character classes).
TEST_F(ScriptGlobalsTest, IsXMLNameIsTheCoresTest)
{
    // Dots, hyphens and digits pass after the first character, while a colon is refused. The text
    // "undefined" would be a valid name, so the last check shows that the atom is not turned into
    // its text first.
    EXPECT_TRUE(GlobalFunctions::isXMLName(toplevel, str("_item.b-c9")->toAtom()));
    EXPECT_FALSE(GlobalFunctions::isXMLName(toplevel, str("ns:item")->toAtom()));
    EXPECT_FALSE(GlobalFunctions::isXMLName(toplevel, undefinedAtom));
}

}  // namespace
