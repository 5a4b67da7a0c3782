// The natives of Number, int and uint: radix and formatting conversions with their
// range errors, the smallest value, and the classes used as conversion functions.
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "vm/builtins/NumberClass.h"
#include "vm/builtins/String.h"
#include "vm/core/VTable.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/core/tests/TestDebugger.h"
#include "vm/exec/tests/ToplevelVMTest.h"
#include "vm/builtins/tests/NumberValues.h"

namespace corvex {
namespace {

using test::kInf;
using test::kNaN;

// Fixture that creates the three classes anew for each test and keeps them reachable through kept,
// since the pointer fields alone are plain pointers. SetUp needs the base's toplevel and
// collector, so it runs the base first; TearDown goes the other way round.
class NumberClassTest : public ToplevelVMTest {
protected:
    void SetUp() override {
        ToplevelVMTest::SetUp();
        kept = new KeptObjects(gc.get());
        number = static_cast<NumberClass*>(make(&NumberClass::create, sizeof(NumberClass), "Number$"));
        intClass = make(&IntClass::create, sizeof(IntClass), "int$");
        uintClass = make(&UIntClass::create, sizeof(UIntClass), "uint$");
    }
    // Also run by the base's set-up before anything exists.
    void TearDown() override {
        // core is null when this runs ahead of the set-up, hence the test. The debugger must be
        // detached while core still exists, because the base's tear-down follows.
        if (core) core->debugger = nullptr;
        delete kept;
        kept = nullptr;
        ToplevelVMTest::TearDown();
    }
    ClassClosure* make(ClassClosure* (*create)(VTable*), size_t size, const char* name) {
        VTable* cvt = newNativeTestVTable(core, holder->toplevel, uint16_t(size), name);
        // The vtable is stored before create runs, so it is already held if creating the class
        // allocates.
        kept->objects.push_back(cvt);
        ClassClosure* c = create(cvt);
        c->incrementRef();
        kept->objects.push_back(c);
        return c;
    }
    // Error texts are spelled out (with their arguments) while a debugger is attached.
    void spellErrors() {
        core->debugger = TestDebugger::create(core);
    }
    Atom callOf(ClassClosure* c, Atom arg) {
        // Slot 0 carries the receiver and argc counts only what follows it, so one argument means
        // two atoms and a count of 1.
        Atom argv[2] = {c->toAtom(), arg};
        return c->call(1, argv);
    }

    KeptObjects* kept = nullptr;
    NumberClass* number = nullptr;
    ClassClosure* intClass = nullptr;
    ClassClosure* uintClass = nullptr;
};

TEST_F(NumberClassTest, RegistersAsTheToplevelsNumberClass) {
    // Nothing is registered by hand: creating the class in SetUp is enough for the toplevel to
    // find it.
    EXPECT_EQ(holder->toplevel->builtinClass(Toplevel::kNumberClass), number);
}

TEST_F(NumberClassTest, NumberToStringByRadix) {
    struct Case {
        double value;
        uint32_t radix;
        const char* expected;
    };
    // Radixes other than 10 drop the fraction: 10.75 in base 2 is "1010", and -0.5 in base 8 is
    // "0" without a sign. 4294967296 shows that the integer part may exceed 32 bits.
    // 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already 2^53 and
    // prints as a 1 and 53 zeros.
    const Case cases[] = {
        {10.75, 2, "1010"},   {255, 16, "ff"},       {-255, 16, "-ff"},         {35, 36, "z"},
        {0, 2, "0"},          {123.456, 10, "123.456"}, {1e21, 10, "1e+21"},     {-0.5, 8, "0"},
        {4294967296.0, 16, "100000000"},            {9007199254740993.0, 2, "100000000000000000000000000000000000000000000000000000"},
        // NaN and the infinities ignore the radix, even an invalid one.
        {kNaN, 99, "NaN"},    {kInf, 0, "Infinity"}, {-kInf, 1, "-Infinity"},   {kNaN, 16, "NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix));
        EXPECT_EQ(text(number->_numberToString(c.value, c.radix)), c.expected);
    }
    // The message check below needs the argument in the text, so the debugger is attached first.
    spellErrors();
    for (uint32_t radix : {0u, 1u, 37u, 99u, 0xFFFFFFFFu}) {
        CaughtError e = catchScriptError(core, [&] { number->_numberToString(10, radix); });
        EXPECT_TRUE(e.thrown);
        EXPECT_EQ(e.classNumber, Toplevel::kRangeErrorClass);
        EXPECT_EQ(e.id, 1003);
        // The full stop ends the number, so "got 1." cannot be satisfied by a longer number that
        // starts with 1.
        EXPECT_NE(e.message.find("got " + std::to_string(radix) + "."), std::string::npos) << e.message;
    }
}

TEST_F(NumberClassTest, ConvertPrecisionRanges) {
    struct Case {
        double value;
        uint32_t precision;
        uint32_t mode;
        const char* expected;  // null: RangeError 1002
    };
    // The accepted ranges differ by mode: 0 to 20 places for fixed and exponential, 1 to 21
    // significant digits for precision. So 21 fails as fixed but works as precision, where 123.456
    // shows 3 digits before the point and 18 after it.
    const Case cases[] = {
        {123.456, 1, NumberClass::kFixed, "123.5"},
        {0.5, 20, NumberClass::kFixed, "0.50000000000000000000"},
        {7, 0, NumberClass::kFixed, "7"},
        {7, 21, NumberClass::kFixed, nullptr},
        {123.456, 4, NumberClass::kPrecision, "123.5"},
        {123.456, 21, NumberClass::kPrecision, "123.456000000000003070"},
        {1, 0, NumberClass::kPrecision, nullptr},
        {1, 22, NumberClass::kPrecision, nullptr},
        {123.456, 2, NumberClass::kExponential, "1.23e+2"},
        {0, 0, NumberClass::kExponential, "0e+0"},
        {0, 20, NumberClass::kExponential, "0.00000000000000000000e+0"},
        {1, 21, NumberClass::kExponential, nullptr},
        // Negative precisions arrive as large unsigned values.
        {1, 0xFFFFFFFFu, NumberClass::kFixed, nullptr},
        {1, 0xFFFFFFFFu, NumberClass::kPrecision, nullptr},
        {kNaN, 2, NumberClass::kFixed, "NaN"},
        {-kInf, 3, NumberClass::kPrecision, "-Infinity"},
    };
    spellErrors();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " mode " + std::to_string(c.mode) + " precision " +
                     std::to_string(c.precision));
        if (c.expected) {
            EXPECT_EQ(text(number->_convert(c.value, c.precision, c.mode)), c.expected);
            continue;
        }
        CaughtError e = catchScriptError(core, [&] { number->_convert(c.value, c.precision, c.mode); });
        EXPECT_TRUE(e.thrown);
        EXPECT_EQ(e.classNumber, Toplevel::kRangeErrorClass);
        EXPECT_EQ(e.id, 1002);
        // One message text serves all three modes, so the same words are expected whichever mode
        // rejected the value.
        EXPECT_NE(e.message.find("Number.toPrecision has a range of 1 to 21."), std::string::npos) << e.message;
    }
}

TEST_F(NumberClassTest, MinValueIsTheSmallestPositiveDouble) {
    const double m = number->_minValue();
    EXPECT_GT(m, 0.0);
    // This platform keeps subnormals.
    EXPECT_EQ(m, std::numeric_limits<double>::denorm_min());
    // The text has 17 significant digits, not the shortest form that would read back as the same
    // double.
    EXPECT_EQ(text(core->doubleToString(m)), "4.9406564584124654e-324");
}

TEST_F(NumberClassTest, ClassesConvertWhenCalledOrConstructed) {
    Atom none[1] = {number->toAtom()};
    // No argument gives 0, while an explicit undefined, two lines down, gives NaN; the count
    // decides, not the value.
    EXPECT_EQ(number->call(0, none), core->intToAtom(0));
    EXPECT_EQ(AvmCore::number(callOf(number, str("12.5")->toAtom())), 12.5);
    EXPECT_TRUE(std::isnan(AvmCore::number(callOf(number, undefinedAtom))));
    Atom argv[2] = {number->toAtom(), trueAtom};
    EXPECT_EQ(AvmCore::number(number->construct(1, argv)), 1.0);

    EXPECT_EQ(callOf(intClass, str("12.7")->toAtom()), core->intToAtom(12));
    // Conversion wraps modulo 2^32: 4294967295 is 2^32 - 1, which as a signed value is -1. In the
    // other direction uint turns -1 into 4294967295 and "-2" into 4294967294.
    EXPECT_EQ(callOf(intClass, core->doubleToAtom(4294967295.0)), core->intToAtom(-1));
    EXPECT_EQ(callOf(intClass, core->doubleToAtom(kNaN)), core->intToAtom(0));
    Atom noArgs[1] = {intClass->toAtom()};
    // construct yields the plain int atom 0, not an object wrapping it.
    EXPECT_EQ(intClass->construct(0, noArgs), core->intToAtom(0));
    EXPECT_EQ(callOf(uintClass, core->intToAtom(-1)), core->uintToAtom(4294967295u));
    EXPECT_EQ(callOf(uintClass, str("-2")->toAtom()), core->uintToAtom(4294967294u));
}

}  // namespace
}  // namespace corvex
