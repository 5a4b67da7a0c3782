// Parametric stereo parameters: delta decoding, clamping, band mapping and envelope borders.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kestrel/media/codecs/PsData.h"

using namespace codecs;

namespace {

// Each test fills a PsData as a bitstream parser would leave it, with deltas in iid and icc, runs
// ps::DecodePsParameters on it, and reads back the same struct, because decoding turns the deltas
// into absolute indices in place. The decoder also keeps the last envelope's indices in prevIid,
// so tests that decode one struct repeatedly depend on the order of those calls. Band mapping is
// checked directly on plain rows as well as through a full decode.
std::vector<int> Row(const int32_t* row, int n) { return std::vector<int>(row, row + n); }
std::vector<int> Borders(const PsData& ps) { return std::vector<int>(ps.envBorder, ps.envBorder + ps.numEnv + 1); }

// Mode 0 carries 10 bands, 1 carries 20 and 2 carries 34. The tests count on whatever is not set
// here, such as the remaining deltas and the time-direction flags, starting as zero.
PsData Valid(int numEnv, int iidMode = 1, int iccMode = 1)
{
    PsData ps;
    ps.dataValid = 1;
    ps.enableIid = ps.enableIcc = 1;
    ps.iidMode = iidMode;
    ps.iccMode = iccMode;
    ps.numEnv = numEnv;
    return ps;
}

TEST(PsParameters, EnvelopeBorders)
{
    struct Case {
        const char* name;
        int frameClass;
        int numEnv;
        std::vector<int> positions;  // border_position + 1
        std::vector<int> borders;
    };
    const Case cases[] = {
        {"fixed one", 0, 1, {}, {0, 32}},
        {"fixed two", 0, 2, {}, {0, 16, 32}},
        {"fixed four", 0, 4, {}, {0, 8, 16, 24, 32}},
        {"variable ending early", 1, 2, {10, 20}, {0, 10, 20, 32}},
        {"variable ending at the frame end", 1, 2, {10, 32}, {0, 10, 32}},
        {"variable crowded at the end", 1, 2, {31, 31}, {0, 30, 31, 32}},
        {"variable out of order", 1, 3, {12, 5, 32}, {0, 12, 13, 32}},
    };
    for (const Case& c : cases) {
        PsData ps = Valid(c.numEnv);
        ps.frameClass = c.frameClass;
        for (size_t i = 0; i < c.positions.size(); ++i) ps.borders[i] = c.positions[i];
        // Each envelope restarts from zero in frequency direction, so envelope e decodes to e + 1
        // and the last one sent holds numEnv.
        for (int e = 0; e < c.numEnv; ++e) ps.iid[e][0] = e + 1;  // frequency deltas
        ps::DecodePsParameters(ps);
        EXPECT_EQ(Borders(ps), c.borders) << c.name;
        // An appended envelope repeats the last one's parameters.
        EXPECT_EQ(ps.iid[ps.numEnv - 1][0], c.numEnv) << c.name;
        // Decoding consumes the flag, so a second call without new data takes the path for a
        // missing frame.
        EXPECT_EQ(ps.dataValid, 0);
    }
}

TEST(PsParameters, AFrameWithoutDataKeepsThePreviousParameters)
{
    PsData ps = Valid(1);
    // Decodes to 3, 2, 3, 2 and so on, a pattern that a row of zeros or leftovers cannot match.
    for (int j = 0; j < 20; ++j) ps.iid[0][j] = j == 0 ? 3 : (j % 2 ? -1 : 1);
    ps.icc[0][0] = 5;
    ps::DecodePsParameters(ps);
    const std::vector<int> iid = Row(ps.iid[0], 20);
    const std::vector<int> icc = Row(ps.icc[0], 20);
    // Zero envelopes in valid data and three envelopes in invalid data must both end as one
    // envelope spanning the frame.
    for (int numEnv : {0, 3}) {
        ps.dataValid = numEnv == 0 ? 1 : 0;
        ps.numEnv = numEnv;
        ps.frameClass = 0;
        ps.iid[0][0] = ps.icc[0][0] = 7;  // leftovers that must not be taken
        ps::DecodePsParameters(ps);
        EXPECT_EQ(ps.numEnv, 1);
        EXPECT_EQ(Row(ps.iid[0], 20), iid);
        EXPECT_EQ(Row(ps.icc[0], 20), icc);
        EXPECT_EQ(Borders(ps), (std::vector<int>{0, 32}));
    }
    // A parameter switched off gives zeros and is remembered as zeros.
    ps.enableIid = 0;
    ps::DecodePsParameters(ps);
    EXPECT_EQ(Row(ps.iid[0], 20), std::vector<int>(20, 0));
    EXPECT_EQ(Row(ps.prevIid, 20), std::vector<int>(20, 0));
}

TEST(PsParameters, IndicesAreClampedToTheirQuantisation)
{
    struct Case {
        bool fine;
        std::vector<int> deltas;  // frequency direction, 20-band mode
        int last;                 // value of band 19
    };
    // Fine indices stay within 15 either side of zero, coarse ones within 7. For example 10 + 7 =
    // 17 becomes 15, and the zero deltas after band 1 carry that up to band 19.
    for (Case c : {Case{true, {10, 7}, 15}, {false, {-5, -4}, -7}, {true, {-15, -1}, -15}, {false, {3, 2}, 5}}) {
        PsData ps = Valid(1);
        ps.iidFine = c.fine ? 1 : 0;
        ps.iid[0][0] = c.deltas[0];
        ps.iid[0][1] = c.deltas[1];
        ps.icc[0][0] = 6;
        ps.icc[0][1] = 4;  // 10 clamps to 7
        ps::DecodePsParameters(ps);
        EXPECT_EQ(ps.iid[0][19], c.last) << c.fine << " " << c.deltas[0] << " " << c.deltas[1];
        EXPECT_EQ(ps.icc[0][1], 7);
        EXPECT_EQ(ps.icc[0][0], 6);
    }
}

TEST(PsParameters, TenBandRowsAreWidenedAndReferredToAtEveryOtherBand)
{
    PsData ps = Valid(2, 0, 0);
    for (int j = 0; j < 10; ++j) ps.iid[0][j] = 1;  // 1, 2, ..., 7 (clamped) in frequency
    ps.iidDt[1] = 1;
    // The reference is the widened row: for j = 3, band 6 of the first envelope holds 4, giving 3
    // in bands 6 and 7. Reading band 3 instead would give 1.
    for (int j = 0; j < 10; ++j) ps.iid[1][j] = -1;  // one less than the previous envelope's band 2j
    ps::DecodePsParameters(ps);
    for (int j = 0; j < 20; ++j) {
        const int first = std::min(j / 2 + 1, 7);
        EXPECT_EQ(ps.iid[0][j], first) << j;
        EXPECT_EQ(ps.iid[1][j], first - 1) << j;
    }
    // The next frame's first envelope in time refers to this frame's last, widened.
    EXPECT_EQ(Row(ps.prevIid, 20), Row(ps.iid[1], 20));
}

TEST(PsParameters, ThirtyFourBandsMapToTwenty)
{
    int32_t row[34];
    for (int i = 0; i < 34; ++i) row[i] = i;
    ps::MapPs34To20(row);
    // Bands merge by truncated averages: band 4 is (6 + 7) / 2 = 6, and band 18 is (28 + 29 + 30 +
    // 31) / 4 = 29.
    const std::vector<int> expected = {0, 1, 3, 4, 6, 8, 10, 11, 12, 14, 16, 17, 18, 19, 20, 22, 24, 26, 29, 32};
    EXPECT_EQ(Row(row, 20), expected);
    // Division truncates towards zero for negative indices.
    int32_t negative[34] = {};
    negative[0] = -1;
    negative[6] = -1;
    ps::MapPs34To20(negative);
    EXPECT_EQ(negative[0], 0);  // -2 / 3
    EXPECT_EQ(negative[4], 0);  // -1 / 2

    // 34-band parameters are decoded on 34 bands, remembered so, and handed on as 20.
    PsData ps = Valid(1, 2, 2);
    // The index rises by one at every odd band, reaching 7 at band 13 and staying clamped there.
    for (int j = 0; j < 34; ++j) ps.iid[0][j] = j == 0 ? 0 : (j % 2);
    ps::DecodePsParameters(ps);
    // Band 33 exists only before the mapping, so this shows the row was remembered at its full
    // width.
    EXPECT_EQ(ps.prevIid[33], 7);
    EXPECT_EQ(ps.iid[0][19], 7);
    EXPECT_EQ(ps.iid[0][18], 7);
}

}  // namespace
