// The core's configuration word as the compiler reads it: the common-subexpression filter in
// the writer chain or not, the program's constants blinded in the code or written as they
// are, and the double-to-atom helper of numbers by the SSE2 switch. Each setting gives the
// interpreter's results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vm/jit/JitLog.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// 0x5EED1235 and 0x4C0FFEE7: constants no other code holds.
const char* const kConfiguredMethods = R"(
method @twice (a:int) : int {
    getlocal1
    pushint 1592594997
    add_i
    getlocal1
    pushint 1592594997
    add_i
    multiply_i
    pushint 1276116711
    bitxor
    returnvalue
}
method @half (a:Number) : * {
    getlocal1
    pushdouble 0.5
    multiply
    returnvalue
}
method @codeFarOut () : Number {
    pushstring "abc"
    pushdouble 979115559
    callproperty AS3::charCodeAt, 1
    returnvalue
}
)";
constexpr uint32_t kConfiguredProgramConstant = 0x5EED1235u;
constexpr uint32_t kConfiguredOtherConstant = 0x4C0FFEE7u;
// 979115559: the index of codeFarOut, an exact int written as a Number.
constexpr uint32_t kConfiguredIndexConstant = 0x3A5C1E27u;

class JitConfigurationTest : public testing::ListingWorldTest {
protected:
    // Runs body compiled by compiler with the option word; the listing is of this run alone.
    std::string run(MethodJit& compiler, uint16_t optionWord, const char* body) {
        core->config.optionWord = optionWord;
        listing = StringJitLog();
        compiler.setListing(&listing);
        return outcomeWith(&compiler, kConfiguredMethods, body);
    }
    std::string run(uint16_t optionWord, const char* body) { return run(jit, optionWord, body); }
    static size_t count(const std::string& text, const std::string& what) { return testing::occurrences(text, what); }
    // A second compiler, whose code memory holds only what it compiled.
    MethodJit plainJit;
};

using JitOptions = AvmCore::Config;
const char* const kTwiceCall = "newfunction @twice\npushnull\npushbyte 7\ncall 1";
const char* const kHalfCall = "newfunction @half\npushnull\npushbyte 9\ncall 1";

TEST_F(JitConfigurationTest, TheCommonSubexpressionFilterIsInTheChainOnlyWhenItsBitIsSet) {
    const std::string reference = outcome(kConfiguredMethods, kTwiceCall, false);
    EXPECT_EQ(run(JitOptions::kOptionCse, kTwiceCall), reference);
    const std::string shared = lirOf(0);
    ASSERT_NE(shared, "") << listing.text();
    EXPECT_EQ(run(0, kTwiceCall), reference);
    const std::string separate = lirOf(0);
    ASSERT_NE(separate, "") << listing.text();
    // The second `a + constant` is the first one again only with the filter.
    EXPECT_EQ(count(shared, " = addi "), 1u) << shared;
    EXPECT_EQ(count(separate, " = addi "), 2u) << separate;
}

TEST_F(JitConfigurationTest, HardeningBlindsTheProgramsConstantsWithFreshKeys) {
    const std::string reference = outcome(kConfiguredMethods, kTwiceCall, false);
    // On: marked, and written only split by the method's keys.
    EXPECT_EQ(run(JitOptions::kOptionCse | JitOptions::kOptionHardening, kTwiceCall), reference);
    EXPECT_NE(lirOf(0).find(" !"), std::string::npos) << lirOf(0);
    EXPECT_FALSE(testing::codeHolds(core, kConfiguredProgramConstant));
    EXPECT_FALSE(testing::codeHolds(core, kConfiguredOtherConstant));
    // Off: the constants stand in the code as the program wrote them, unmarked.
    EXPECT_EQ(run(plainJit, JitOptions::kOptionCse, kTwiceCall), reference);
    EXPECT_EQ(lirOf(0).find(" !"), std::string::npos) << lirOf(0);
    EXPECT_TRUE(testing::codeHolds(core, kConfiguredProgramConstant));
    EXPECT_TRUE(testing::codeHolds(core, kConfiguredOtherConstant));
}

// A Number constant that a builtin's typed call takes as an int stays marked as the
// program's constant.
TEST_F(JitConfigurationTest, AProgramsNumberTakenAsAnIntIsBlindedToo) {
    const char* const call = "newfunction @codeFarOut\npushnull\ncall 0";
    const std::string reference = outcome(kConfiguredMethods, call, false);
    EXPECT_EQ(reference, "NaN");
    EXPECT_EQ(run(JitOptions::kOptionCse | JitOptions::kOptionHardening, call), reference);
    EXPECT_NE(lirOf(2).find("String_charCodeAtDU"), std::string::npos) << listing.text();
    EXPECT_FALSE(testing::codeHolds(core, kConfiguredIndexConstant));
    EXPECT_EQ(run(plainJit, JitOptions::kOptionCse, call), reference);
    EXPECT_TRUE(testing::codeHolds(core, kConfiguredIndexConstant));
}

TEST_F(JitConfigurationTest, NumbersAreBoxedByTheSse2HelperUnlessItIsOff) {
    const std::string reference = outcome(kConfiguredMethods, kHalfCall, false);
    EXPECT_EQ(reference, "4.5");
    EXPECT_EQ(run(JitOptions::kOptionCse | JitOptions::kOptionSse2, kHalfCall), reference);
    EXPECT_NE(lirOf(1).find("doubleToAtom_sse2"), std::string::npos) << listing.text();
    EXPECT_EQ(run(JitOptions::kOptionCse, kHalfCall), reference);
    const std::string plain = lirOf(1);
    ASSERT_NE(plain, "") << listing.text();
    EXPECT_NE(plain.find("doubleToAtom"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("doubleToAtom_sse2"), std::string::npos) << plain;
}

}  // namespace
}  // namespace corvex
