// The VM-string forms of the number conversions, checked against the node-generated
// oracle in core/tests/fixtures/number_conversions.txt: each must give exactly the text of the
// buffer conversion (itself checked row by row against the oracle in
// NumberFixtureTest), and where that text is the oracle's, the oracle's text.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/MathUtils.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

// KESTREL_TESTS_DIR has to be defined by the build; the fixture is reached relative to it, so
// moving either directory breaks both oracle tests.
std::string fixturePath() {
    return std::string(KESTREL_TESTS_DIR) + "/../../../core/tests/fixtures/number_conversions.txt";
}

// The fixture stores doubles as 64-bit patterns in hex, so a value arrives exactly, without the
// decimal parsing that is itself under test. memcpy reinterprets the bits without breaking
// aliasing rules.
double fromBits(const std::string& hex) {
    uint64_t b = std::strtoull(hex.c_str(), nullptr, 16);
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Comparing bits tells -0 from 0, which == does not. NaNs may differ in their bits, so callers
// accept two NaNs separately.
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

class NumberStringsTest : public VMTest {
protected:
    std::string bufferText(double d, int mode, int p) {
        char buf[MathUtils::kDoubleBufferSize];
        int n = MathUtils::convertDoubleToString(d, mode, p, buf, true);
        // The returned length bounds the text, so no terminator is relied on.
        return std::string(buf, size_t(n));
    }
};

TEST_F(NumberStringsTest, NumberToStringInEveryModeAgainstTheOracle) {
    std::ifstream in(fixturePath());
    ASSERT_TRUE(in.good()) << fixturePath();
    std::string line;
    int rows = 0, exact = 0, compared = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag, hex, plain;
        ls >> tag;
        // Rows tagged D hold the bits, the plain text and then any number of fields such as
        // "R16=ff". Other rows belong to other tests.
        if (tag != "D") continue;
        ls >> hex >> plain;
        rows++;
        const double d = fromBits(hex);
        std::string ours = text(core->doubleToString(d));
        // Agreement with the buffer form is required on each row, whereas agreement with the
        // oracle is only counted in exact and judged once at the end.
        ASSERT_EQ(ours, bufferText(d, 0, 15)) << hex;
        EXPECT_EQ(text(MathUtils::convertDoubleToString(core, d, MathUtils::kModeNormal, 15)), ours);
        exact += ours == plain;
        compared++;
        std::string field;
        while (ls >> field) {
            const char kind = field[0];
            const size_t eq = field.find('=');
            // For "R16=ff" the equals sign is at 3, so substr(1, 2) gives "16" as the radix and
            // the rest, "ff", is the expected text.
            const int p = std::atoi(field.substr(1, eq - 1).c_str());
            const std::string node = field.substr(eq + 1);
            if (kind == 'R') {
                String* s = MathUtils::doubleToStringRadix(core, p, d);
                ASSERT_NE(s, nullptr);
                char buf[MathUtils::kRadixBufferSize];
                int n = MathUtils::doubleToStringRadix(p, d, buf);
                ASSERT_EQ(text(s), std::string(buf, size_t(n))) << hex << " radix " << p;
                exact += text(s) == node;
                compared++;
                continue;
            }
            // F is fixed, P is precision, and any remaining letter is taken as exponential; in
            // each case p is the digit count.
            const int mode = kind == 'F' ? 1 : kind == 'P' ? 2 : 3;
            std::string viaString = text(MathUtils::convertDoubleToString(core, d, mode, p));
            ASSERT_EQ(viaString, bufferText(d, mode, p)) << field << " " << hex;
            exact += viaString == node;
            compared++;
        }
    }
    // A fixture that opens but holds few D rows would otherwise pass without having checked much.
    EXPECT_GT(rows, 3000);
    std::printf("  %d of %d conversions give the oracle's text\n", exact, compared);
    // More than three quarters must equal the oracle: of 1000 comparisons, 751 pass and 750 do
    // not.
    EXPECT_GT(exact, compared * 3 / 4);
    // Radix 37 is out of range, which the string form reports as null instead of throwing.
    EXPECT_EQ(MathUtils::doubleToStringRadix(core, 37, 5.0), nullptr);
}

// The builtin compatibility record carries flag 0x20, so fixed mode rounds values below
// one only when a digit was written, and drops the point for zero places.
TEST_F(NumberStringsTest, FixedModeFollowsTheCompatibilityRecord) {
    EXPECT_TRUE(core->currentBugCompatibility()->isSet(0x20));
    EXPECT_EQ(text(MathUtils::convertDoubleToString(core, 0.5, MathUtils::kModeFixed, 0)), "0");
    EXPECT_EQ(text(MathUtils::convertDoubleToString(core, 0.05, MathUtils::kModeFixed, 1)), "0.0");
    EXPECT_EQ(text(MathUtils::convertDoubleToString(core, 0.25, MathUtils::kModeFixed, 1)), "0.3");
    // The carry runs through all the digits and adds one in front: 99.96 becomes 100.0.
    EXPECT_EQ(text(MathUtils::convertDoubleToString(core, 99.96, MathUtils::kModeFixed, 1)), "100.0");
    EXPECT_EQ(text(MathUtils::convertIntegerToString(core, -255, 16, false)), "-ff");
    // The flag makes the same 32 bits read as unsigned, so -1 prints as 2^32 - 1.
    EXPECT_EQ(text(MathUtils::convertIntToString(core, -1, true)), "4294967295");
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would not give an int.
    EXPECT_EQ(text(core->intToString(-2147483647 - 1)), "-2147483648");
    EXPECT_EQ(text(core->uintToString(4294967295u)), "4294967295");
}

TEST_F(NumberStringsTest, StringToNumberAgainstTheOracle) {
    std::ifstream in(fixturePath());
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag, textField, numberHex, floatHex, intHex;
        int radix;
        ls >> tag;
        if (tag != "S") continue;
        // floatHex is read to get past its column to the radix behind it.
        ls >> textField >> numberHex >> floatHex >> radix >> intHex;
        std::vector<uint16_t> units;
        // A field starting with '=' holds its characters literally, one unit per byte. With any
        // other first character, four hex digits follow per UTF-16 unit, so 00200031 is a space
        // and "1"; this carries whitespace, at which >> would split the field. A lone '=' gives
        // the empty string.
        if (textField[0] == '=') {
            for (size_t i = 1; i < textField.size(); i++) units.push_back(uint16_t(uint8_t(textField[i])));
        } else {
            for (size_t i = 1; i + 4 <= textField.size(); i += 4)
                units.push_back(uint16_t(std::strtoul(textField.substr(i, 4).c_str(), nullptr, 16)));
        }
        rows++;
        String* s = core->newStringUTF16(units.data(), int32_t(units.size()));
        const double viaString = s->toNumber();
        const double viaBuffer = MathUtils::convertStringToNumber(units.data(), int32_t(units.size()));
        ASSERT_TRUE(bitsOf(viaString) == bitsOf(viaBuffer) || (std::isnan(viaString) && std::isnan(viaBuffer)))
            << textField;
        const double oracle = fromBits(numberHex);
        // ToNumber through the atom conversion too.
        const double viaAtom = AvmCore::number(s->toAtom());
        EXPECT_TRUE(bitsOf(viaAtom) == bitsOf(viaString) || (std::isnan(viaAtom) && std::isnan(viaString)));
        // The oracle binds the string form only where the buffer form already agrees with it; a
        // row where the buffer differs is not failed here.
        if (bitsOf(viaBuffer) == bitsOf(oracle)) {
            EXPECT_EQ(bitsOf(viaString), bitsOf(oracle));
        }
        // Both forms get the row's radix and are compared with each other, not with the oracle.
        const double pi = MathUtils::parseIntDigits(s, radix, false);
        const double piBuffer = MathUtils::parseIntDigits(units.data(), int32_t(units.size()), radix, false);
        EXPECT_TRUE(bitsOf(pi) == bitsOf(piBuffer) || (std::isnan(pi) && std::isnan(piBuffer))) << textField;
    }
    EXPECT_GT(rows, 1000);
    double out = 0;
    EXPECT_TRUE(MathUtils::convertStringToDouble(core->newStringLatin1(" 12.5e1 "), &out, true));
    EXPECT_EQ(out, 125);
    // An exponent without digits makes the strict conversion fail, while surrounding spaces, as
    // above, are accepted.
    EXPECT_FALSE(MathUtils::convertStringToDouble(core->newStringLatin1("1e-"), &out, true));
    EXPECT_EQ(MathUtils::convertStringToNumber(core->newStringLatin1("0x10")), 16);
}

}  // namespace
}  // namespace corvex
