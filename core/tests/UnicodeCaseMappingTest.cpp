// Case mapping against Python's str.upper/str.lower (fixtures/case_mapping.txt,
// written by gen_case_fixture.py). Our tables are the older, fixed set of the VM:
// a unit may keep its case where newer Unicode gives it one, and a few mappings
// differ on purpose (listed below); everything else must agree.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/UnicodeCaseMapping.h"

using corvex::unicodeToLower;
using corvex::unicodeToUpper;

namespace {

std::string caseMappingFixturePath()
{
    return std::string(KESTREL_TESTS_DIR) + "/fixtures/case_mapping.txt";
}

struct Oracle {
    int upper = -1;  // -1: maps to itself, -2: expands to several code points
    int lower = -1;
};

std::map<uint32_t, Oracle> loadOracle()
{
    std::map<uint32_t, Oracle> m;
    std::ifstream in(caseMappingFixturePath());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::string c, u, l;
        ls >> c >> u >> l;
        auto parse = [](const std::string& s) { return s == "=" ? -1 : s == "*" ? -2 : int(std::strtol(s.c_str(), nullptr, 16)); };
        m[uint32_t(std::strtol(c.c_str(), nullptr, 16))] = {parse(u), parse(l)};
    }
    return m;
}

// Deliberate differences of our fixed tables, where they predate today's Unicode:
// the Greek offset ranges take in the unassigned U+03A2 (so final sigma upper-cases
// to it), the lunate sigma upper-cases to the plain capital sigma, and the Georgian
// capitals lower-case to the Mkhedruli letters.
std::set<uint32_t> upperDifferences() { return {0x03C2, 0x03F2}; }

std::set<uint32_t> lowerDifferences()
{
    std::set<uint32_t> s = {0x03A2};
    for (uint32_t c = 0x10A0; c <= 0x10C5; c++)
        s.insert(c);
    return s;
}

}  // namespace

TEST(UnicodeCaseMapping, EdgeCases)
{
    EXPECT_EQ(unicodeToUpper(0x00FF), 0x0178);
    EXPECT_EQ(unicodeToLower(0x0178), 0x00FF);
    EXPECT_EQ(unicodeToUpper(0x00B5), 0x00B5);
    EXPECT_EQ(unicodeToUpper(0x00F7), 0x00F7);
    EXPECT_EQ(unicodeToLower(0x00D7), 0x00D7);
    EXPECT_EQ(unicodeToUpper(0x03C2), 0x03A2);
    EXPECT_EQ(unicodeToLower(0x0130), 0x0069);
    EXPECT_EQ(unicodeToLower(0x212A), 0x006B);
    EXPECT_EQ(unicodeToUpper(0x0131), 0x0049);
    EXPECT_EQ(unicodeToUpper(0x0221), 0x0221);
    EXPECT_EQ(unicodeToUpper(0x10D0), 0x10D0);
    EXPECT_EQ(unicodeToLower(0x10A0), 0x10D0);
    EXPECT_EQ(unicodeToUpper('a'), 'A');
    EXPECT_EQ(unicodeToLower('Z'), 'z');
    EXPECT_EQ(unicodeToUpper(0x0483), 0x0483);  // excluded from its alternating range
    EXPECT_EQ(unicodeToLower(0x013B), 0x013C);  // odd units of the Latin Extended-A run
    EXPECT_EQ(unicodeToUpper(0x013C), 0x013B);
    EXPECT_EQ(unicodeToUpper(0x1F00), 0x1F08);
    EXPECT_EQ(unicodeToLower(0xFF21), 0xFF41);
}

TEST(UnicodeCaseMapping, AgreesWithPythonWhereTheTablesReach)
{
    const std::map<uint32_t, Oracle> oracle = loadOracle();
    ASSERT_GT(oracle.size(), 2000u);
    const std::set<uint32_t> upper = upperDifferences();
    const std::set<uint32_t> lower = lowerDifferences();
    int agree = 0, notCovered = 0, expands = 0, listed = 0;
    std::string failures;
    for (uint32_t c = 0; c <= 0xFFFF; c++) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            EXPECT_EQ(unicodeToUpper(c), c);
            EXPECT_EQ(unicodeToLower(c), c);
            continue;
        }
        auto it = oracle.find(c);
        const Oracle o = it == oracle.end() ? Oracle{} : it->second;
        for (int dir = 0; dir < 2; dir++) {
            const uint32_t ours = dir == 0 ? unicodeToUpper(c) : unicodeToLower(c);
            const int want = dir == 0 ? o.upper : o.lower;
            const std::set<uint32_t>& differences = dir == 0 ? upper : lower;
            if ((want == -1 && ours == c) || (want >= 0 && ours == uint32_t(want))) {
                agree++;
            } else if (want == -2) {
                expands++;  // one unit cannot hold a full expansion such as "SS"
            } else if (want >= 0 && ours == c) {
                notCovered++;  // newer Unicode than the VM's tables
            } else if (differences.count(c)) {
                listed++;
            } else {
                char b[96];
                std::snprintf(b, sizeof b, "%s of %04X: ours %04X python %s%04X\n", dir == 0 ? "upper" : "lower", c,
                              ours, want == -1 ? "(itself) " : "", want < 0 ? c : uint32_t(want));
                failures += b;
            }
        }
    }
    std::printf("  %d agree, %d not in our tables, %d full expansions, %d listed differences\n", agree, notCovered,
                expands, listed);
    EXPECT_TRUE(failures.empty()) << failures;
    EXPECT_GT(agree, 2 * 0xF000);
}
