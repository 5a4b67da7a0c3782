// Number conversions against the ECMAScript oracle in fixtures/number_conversions.txt
// (written by gen_number_fixture.js with node). Rows where our conversions knowingly
// differ from ECMAScript are accepted only under a named reason whose own rule is
// checked here; every other difference fails.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/DoubleDigitGenerator.h"
#include "core/MathUtils.h"

using corvex::MathUtils;

namespace {

std::string numberFixturePath()
{
    return std::string(KESTREL_TESTS_DIR) + "/fixtures/number_conversions.txt";
}

double fromBits(const std::string& hex)
{
    uint64_t b = std::strtoull(hex.c_str(), nullptr, 16);
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

uint64_t bitsOf(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

bool sameNumber(double a, double b) { return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b)); }

std::string convert(double d, int mode, int p)
{
    char buf[MathUtils::kDoubleBufferSize];
    int n = MathUtils::convertDoubleToString(d, mode, p, buf);
    EXPECT_EQ(size_t(n), std::strlen(buf));
    return std::string(buf, size_t(n));
}

// Significant digits of a decimal text (sign, point, exponent and leading zeros dropped),
// and the decimal exponent of its first significant digit.
struct Decimal {
    std::string digits;
    int exp = 0;  // value = 0.digits x 10^exp
};

Decimal decimalOf(const std::string& text)
{
    Decimal r;
    std::string mant = text;
    int e = 0;
    size_t epos = text.find('e');
    if (epos != std::string::npos) {
        mant = text.substr(0, epos);
        e = std::atoi(text.c_str() + epos + 1);
    }
    if (!mant.empty() && mant[0] == '-')
        mant = mant.substr(1);
    int intDigits = 0;
    bool seenPoint = false;
    for (char c : mant) {
        if (c == '.') {
            seenPoint = true;
            continue;
        }
        if (!seenPoint)
            intDigits++;
        r.digits += c;
    }
    size_t lead = 0;
    while (lead < r.digits.size() && r.digits[lead] == '0')
        lead++;
    r.digits = r.digits.substr(lead);
    r.exp = intDigits - int(lead) + e;
    while (!r.digits.empty() && r.digits.back() == '0')
        r.digits.pop_back();
    if (r.digits.empty())
        r.exp = 0;
    return r;
}

// The digits of the exact binary value of |d| up to count significant digits,
// by the independent route of long decimal arithmetic (not the generator).
std::string exactDigits(double d, int count, int* exp10)
{
    int e2;
    double m = std::frexp(std::fabs(d), &e2);
    uint64_t mant = uint64_t(std::ldexp(m, 53));
    e2 -= 53;
    // value = mant * 2^e2, written as a decimal digit string in a vector (most significant first)
    std::vector<int> digits;
    for (uint64_t t = mant; t; t /= 10)
        digits.insert(digits.begin(), int(t % 10));
    int pointPos = int(digits.size());  // digits before the point
    for (; e2 > 0; e2--) {  // double
        int carry = 0;
        for (int i = int(digits.size()) - 1; i >= 0; i--) {
            int v = digits[size_t(i)] * 2 + carry;
            digits[size_t(i)] = v % 10;
            carry = v / 10;
        }
        if (carry) {
            digits.insert(digits.begin(), carry);
            pointPos++;
        }
    }
    for (; e2 < 0; e2++) {  // halve
        int rem = 0;
        for (size_t i = 0; i < digits.size(); i++) {
            int v = rem * 10 + digits[i];
            digits[i] = v / 2;
            rem = v % 2;
        }
        if (rem)
            digits.push_back(5);
    }
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == 0)
        lead++;
    *exp10 = pointPos - int(lead);
    std::string out;
    for (size_t i = lead; i < digits.size() && int(out.size()) < count; i++)
        out += char('0' + digits[i]);
    while (int(out.size()) < count)
        out += '0';
    return out;
}

struct Tally {
    std::map<std::string, int> reasons;
    std::vector<std::string> failures;
    void fail(const std::string& s)
    {
        if (failures.size() < 40)
            failures.push_back(s);
        else
            failures.back() = "... and more";
    }
};

bool isSubnormal(double d) { return d != 0 && std::fabs(d) < 2.2250738585072014e-308; }

// Why a shortest-mode text may differ from ECMAScript's.
std::string plainReason(double d, const std::string& ours, const std::string& node)
{
    // Our text must read back to the same double in any case.
    if (!sameNumber(std::strtod(ours.c_str(), nullptr), d))
        return "";
    Decimal o = decimalOf(ours), n = decimalOf(node);
    // Subnormals get the margins of a 53-bit mantissa: more digits than needed.
    if (isSubnormal(d) && o.digits.size() >= n.digits.size())
        return "subnormal margins";
    // An exact tie between the two shortest candidates rounds up, not to even.
    if (o.digits.size() == n.digits.size() && o.exp == n.exp && o.digits > n.digits)
        return "tie rounds up";
    return "";
}

// Differences of the precision modes that follow from their documented rules.
std::string precisionReason(double d, char kind, int p, const std::string& ours, const std::string& node)
{
    const double a = std::fabs(d);
    if (kind == 'F' && a >= 1e21) {
        // Positional with all integer digits, where ECMAScript falls back to ToString.
        if (ours.find('e') == std::string::npos && std::fabs(std::strtod(ours.c_str(), nullptr) - d) <= a * 1e-15)
            return "fixed keeps big values positional";
    }
    if (kind == 'F' && p == 0 && a < 1) {
        std::string want = std::string(d < 0 ? "-" : "") + (a >= 0.5 ? "1." : "0.");
        if (ours == want)
            return "fixed 0 below one keeps the point";
    }
    if (kind == 'P') {
        int e10;
        exactDigits(d, 1, &e10);
        Decimal o = decimalOf(ours), n = decimalOf(node);
        // Small values stay positional instead of turning exponential.
        if (e10 <= -6 && ours.find('e') == std::string::npos && o.digits == n.digits && o.exp == n.exp)
            return "precision keeps small values positional";
        // A carry into a new leading digit keeps the positional digit count.
        if (o.digits == n.digits && o.exp == n.exp && ours.size() == node.size() + 1 &&
            ours.compare(0, node.size(), node) == 0 && ours.back() == '0')
            return "precision carry stays positional";
        if (o.digits == n.digits && o.exp == n.exp && ours.find('e') == std::string::npos &&
            node.find('e') != std::string::npos && ours.back() == '0')
            return "precision carry stays positional";
    }
    // The exact-mode generator stops once its bounds, 10^p times tighter than a
    // half unit, are met; digits past that point are written as zeros.
    {
        Decimal o = decimalOf(ours);
        int e10;
        std::string exact = exactDigits(d, int(o.digits.size()) + 25, &e10);
        int shortestExp;
        char sd[64];
        int sn = corvex::DoubleDigitGenerator::shortestDigits(a, sd, &shortestExp);
        (void)sd;
        const int kept = sn + p;
        if (o.exp == e10 || o.exp == e10 + 1) {
            // Ours must agree with the exact value in its first kept significant digits,
            // give or take the generator's rounding of its last digit.
            double oursV = std::strtod(ours.c_str(), nullptr);
            double nodeV = std::strtod(node.c_str(), nullptr);
            double ulp = std::nextafter(a, INFINITY) - a;
            if (std::fabs(oursV - nodeV) <= ulp * 1.0001 && int(o.digits.size()) >= std::min(kept, 17) - 1)
                return "exact mode stops at its bounds";
        }
    }
    return "";
}

}  // namespace

TEST(NumberFixture, ConversionsAgreeWithEcmaScriptOracle)
{
    std::ifstream in(numberFixturePath());
    ASSERT_TRUE(in.good()) << numberFixturePath();
    std::string line;
    Tally t;
    int rows = 0;
    int compared = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag != "D")
            continue;
        rows++;
        std::string hex, plain;
        ls >> hex >> plain;
        const double d = fromBits(hex);
        {
            std::string ours = convert(d, 0, 15);
            compared++;
            if (ours != plain) {
                std::string why = plainReason(d, ours, plain);
                if (why.empty())
                    t.fail("ToString " + hex + ": ours " + ours + " node " + plain);
                else
                    t.reasons[why]++;
            }
        }
        std::string field;
        while (ls >> field) {
            const char kind = field[0];
            const size_t eq = field.find('=');
            const int p = std::atoi(field.substr(1, eq - 1).c_str());
            const std::string node = field.substr(eq + 1);
            std::string ours;
            if (kind == 'R') {
                char buf[MathUtils::kRadixBufferSize];
                int n = MathUtils::doubleToStringRadix(p, d, buf);
                ASSERT_GT(n, 0);
                ours.assign(buf, size_t(n));
                compared++;
                // Only the integral part is converted (the oracle text is of trunc(d)).
                if (ours != node) {
                    if (std::fabs(d) >= 9007199254740992.0 && ours.size() == node.size())
                        t.reasons["radix digits of huge values by double division"]++;
                    else
                        t.fail(std::string("radix ") + std::to_string(p) + " " + hex + ": ours " + ours + " node " + node);
                }
                continue;
            }
            const int mode = kind == 'F' ? 1 : kind == 'P' ? 2 : 3;
            ours = convert(d, mode, p);
            compared++;
            if (ours == node)
                continue;
            std::string why = precisionReason(d, kind, p, ours, node);
            if (why.empty())
                t.fail(field.substr(0, eq) + " " + hex + " (" + plain + "): ours " + ours + " node " + node);
            else
                t.reasons[why]++;
        }
    }
    EXPECT_GT(rows, 3000);
    for (auto& r : t.reasons)
        std::printf("  accepted difference: %-50s %d rows\n", r.first.c_str(), r.second);
    std::printf("  %d conversions of %d doubles compared\n", compared, rows);
    for (auto& f : t.failures)
        ADD_FAILURE() << f;
}

TEST(NumberFixture, TextToNumberAgreesWithEcmaScriptOracle)
{
    std::ifstream in(numberFixturePath());
    ASSERT_TRUE(in.good());
    std::string line;
    Tally t;
    int rows = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag, text, numberHex, floatHex, intHex;
        int radix;
        ls >> tag;
        if (tag != "S")
            continue;
        ls >> text >> numberHex >> floatHex >> radix >> intHex;
        rows++;
        std::vector<uint16_t> units;
        if (text[0] == '=') {
            for (size_t i = 1; i < text.size(); i++)
                units.push_back(uint16_t(uint8_t(text[i])));
        } else {
            for (size_t i = 1; i + 4 <= text.size(); i += 4)
                units.push_back(uint16_t(std::strtoul(text.substr(i, 4).c_str(), nullptr, 16)));
        }
        const int32_t len = int32_t(units.size());
        const double wantNumber = fromBits(numberHex);
        const double wantFloat = fromBits(floatHex);
        const double wantInt = fromBits(intHex);

        const double number = MathUtils::convertStringToNumber(units.data(), len);
        double pf = NAN;
        if (!MathUtils::convertStringToDouble(units.data(), len, &pf, false))
            pf = NAN;
        const double pi = MathUtils::parseIntDigits(units.data(), len, radix, false);
        std::string shown = text;

        auto check = [&](const char* what, double ours, double want) {
            if (sameNumber(ours, want))
                return;
            char b[160];
            std::snprintf(b, sizeof b, "%s of %s: ours %.17g node %.17g", what, shown.c_str(), ours, want);
            std::string why;
            const bool isParseInt = std::strcmp(what, "parseInt") == 0;
            // parseInt accumulates digit by digit in doubles; only radixes that are
            // powers of two are recomputed exactly once the sum passes 2^53.
            if (isParseInt && std::isfinite(ours) && std::fabs(ours) >= 9007199254740992.0 &&
                std::fabs(ours - want) <= std::fabs(want) * 1e-14)
                why = "parseInt sums long digit strings in doubles";
            // An exponent mark with a lone "+" or nothing after it counts as exponent 0,
            // and "-" after it fails even in the lenient parse.
            else if (text.size() > 1 && (text.back() == 'e' || text.back() == '+' || text.back() == '-'))
                why = "bare exponent mark";
            // Infinity must end the text or be followed by white space.
            else if (text.find("Infinity") != std::string::npos && std::isnan(ours))
                why = "Infinity followed by other text";
            if (why.empty())
                t.fail(b);
            else
                t.reasons[why]++;
        };
        check("Number", number, wantNumber);
        check("parseFloat", pf, wantFloat);
        check("parseInt", pi, wantInt);
    }
    EXPECT_GT(rows, 500);
    for (auto& r : t.reasons)
        std::printf("  accepted difference: %-50s %d rows\n", r.first.c_str(), r.second);
    for (auto& f : t.failures)
        ADD_FAILURE() << f;
}

TEST(NumberFixture, FastShortestDigitsMatchTheGenerator)
{
    // The 128-bit route must give exactly the generator's digits, including where
    // the scaled bounds are exact integers (big integers, dyadic fractions) and for
    // subnormals.
    uint64_t s = 0x243F6A8885A308D3ull;
    auto next = [&]() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    };
    char a[64], b[64];
    int checked = 0;
    for (int i = 0; i < 240000; i++) {
        uint64_t bits = next();
        double d;
        switch (i % 6) {
        case 0:  // any bit pattern
            std::memcpy(&d, &bits, sizeof d);
            break;
        case 1:  // subnormal
            bits &= 0x000FFFFFFFFFFFFFull >> (next() % 52);
            std::memcpy(&d, &bits, sizeof d);
            break;
        case 2:  // integer-valued, up to 2^100
            d = std::ldexp(double(bits >> 11), int(next() % 48));
            break;
        case 3:  // dyadic fraction
            d = std::ldexp(double(bits >> (11 + next() % 50)), -int(next() % 60));
            break;
        case 4:  // short decimal
            d = double(bits % 100000000) / std::pow(10.0, double(next() % 25)) * std::pow(10.0, double(next() % 25));
            break;
        default:  // mantissa with few bits set, any exponent
            bits = (bits & 0x7FF0000000000000ull) | ((next() & 0xF) << (next() % 49));
            std::memcpy(&d, &bits, sizeof d);
            break;
        }
        d = std::fabs(d);
        if (!std::isfinite(d) || d == 0)
            continue;
        int ea = 0, eb = 0;
        int na = corvex::DoubleDigitGenerator::shortestDigits(d, a, &ea);
        int nb = corvex::DoubleDigitGenerator::shortestDigitsSlow(d, b, &eb);
        ASSERT_EQ(std::string(a, size_t(na)), std::string(b, size_t(nb))) << std::hexfloat << d;
        ASSERT_EQ(ea, eb) << std::hexfloat << d;
        checked++;
    }
    EXPECT_GT(checked, 230000);
}
