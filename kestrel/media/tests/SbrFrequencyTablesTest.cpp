// The SBR band tables: master, derived, noise and limiter tables and the patches.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrel/media/codecs/SbrFrequencyTables.h"

using namespace codecs;

namespace {

SbrHeader Header(int rate, int start, int stop, int freqScale, int alterScale, int xover = 0, int noiseBands = 2)
{
    SbrHeader h;
    h.sampleRate = rate;
    h.startFreq = static_cast<uint8_t>(start);
    h.stopFreq = static_cast<uint8_t>(stop);
    h.freqScale = static_cast<uint8_t>(freqScale);
    h.alterScale = static_cast<uint8_t>(alterScale);
    h.xoverBand = static_cast<uint8_t>(xover);
    h.noiseBands = static_cast<uint8_t>(noiseBands);
    return h;
}

std::vector<int> Master(const SbrHeader& h)
{
    // 49 entries hold the borders of up to 48 bands. count is a number of bands, so the returned
    // vector has count + 1 borders. A refusal becomes an empty vector, which cannot be confused
    // with a valid table because that has at least its first border.
    uint8_t table[49];
    uint8_t count = 0;
    if (sbr::BuildMasterTable(h, table, &count) != 0) return {};
    return std::vector<int>(table, table + count + 1);
}

TEST(SbrFrequencyTables, StartBandsOfEachRate)
{
    struct Case {
        int rate;
        int k0;  // at start code 0
    };
    for (Case c : {Case{16000, 16}, {22050, 12}, {24000, 11}, {32000, 10}, {44100, 8}, {48000, 7}}) {
        int k0 = 0, k2 = 0;
        // Stop code 14 is relative to the start band and places k2 at twice k0, so one call checks
        // both results.
        ASSERT_TRUE(sbr::StartAndStopBands(Header(c.rate, 0, 14, 0, 0), &k0, &k2)) << c.rate;
        EXPECT_EQ(k0, c.k0) << c.rate;
        EXPECT_EQ(k2, 2 * c.k0) << c.rate;
    }
    int k0 = 0, k2 = 0;
    for (int rate : {8000, 11025, 88200, 96000, 0}) {
        EXPECT_FALSE(sbr::StartAndStopBands(Header(rate, 0, 0, 0, 0), &k0, &k2)) << rate;
        // BuildMasterTable must pass the refusal of the rate on, here with logarithmic settings,
        // instead of building a table from unset bands.
        EXPECT_TRUE(Master(Header(rate, 0, 0, 2, 1)).empty()) << rate;
    }
}

TEST(SbrFrequencyTables, LinearMasterTableAndItsPatches)
{
    // 44100 Hz, start 4 (k0 13), stop 9 (k2 47), linear single-band steps.
    SbrFrequencyTables tables;
    SbrHeader h = Header(44100, 4, 9, 0, 0);
    // DeriveTables writes through this pointer, so tables must outlive the call, and the pointer
    // must be set first.
    h.tables = &tables;
    std::vector<int> expected;
    for (int k = 13; k <= 47; ++k) expected.push_back(k);
    EXPECT_EQ(Master(h), expected);
    ASSERT_EQ(sbr::DeriveTables(h), 0);
    EXPECT_EQ(tables.kx, 13);
    EXPECT_EQ(tables.k2, 47);
    EXPECT_EQ(tables.numHigh, 34);
    EXPECT_EQ(tables.numLow, 17);
    // With an even number of high bands each low band spans two of them, so the second low border
    // is 13 + 2 = 15.
    EXPECT_EQ(tables.lowTable[1], 15);

    SbrPatchTable patches;
    ASSERT_EQ(sbr::BuildPatches(patches, 0, tables.kx, tables.masterTable, tables.numMaster, tables.noiseTable,
                                tables.numNoise, tables.k2, 44100),
              0);
    ASSERT_EQ(patches.numPatches, 3);
    // The widths 12 + 12 + 10 fill the 34 bands from 13 to 47 without a gap: each target starts
    // where the one before ended. Every source range ends at 13, below the first generated band,
    // which makes the third one, of 10 bands, start at 3.
    const int expectSource[3] = {1, 1, 3}, expectWidth[3] = {12, 12, 10}, expectTarget[3] = {13, 25, 37};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(patches.patches[i].sourceStart, expectSource[i]) << i;
        EXPECT_EQ(patches.patches[i].width, expectWidth[i]) << i;
        EXPECT_EQ(patches.patches[i].targetStart, expectTarget[i]) << i;
        // shift is the distance from source to target, here 12, 24 and 34.
        EXPECT_EQ(patches.patches[i].targetStart - patches.patches[i].shift, patches.patches[i].sourceStart) << i;
        EXPECT_EQ(patches.patches[i].sourceEnd - patches.patches[i].sourceStart, expectWidth[i]) << i;
    }
    EXPECT_EQ(patches.lowestSource, 1);
    EXPECT_EQ(patches.highestSource, 13);
    EXPECT_FLOAT_EQ(patches.chirpValues[4], 0.98f);

    // Limiter bands: one over the whole range, or merged borders that keep every patch border.
    uint8_t limiter[13];
    uint8_t count = 0;
    ASSERT_EQ(sbr::BuildLimiterTable(limiter, &count, tables.lowTable, tables.numLow, patches.patches,
                                     patches.numPatches, 0),
              0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(limiter[0], 0);
    // Limiter borders are counted from kx and not from band 0, so the last one is 34 and not 47.
    EXPECT_EQ(limiter[1], 47 - 13);
    for (int bands = 1; bands <= 3; ++bands) {
        ASSERT_EQ(sbr::BuildLimiterTable(limiter, &count, tables.lowTable, tables.numLow, patches.patches,
                                         patches.numPatches, bands),
                  0)
            << bands;
        // The count is checked by ASSERT before it is used as an index into the 13 entries.
        ASSERT_GE(count, 1);
        ASSERT_LE(count, 12);
        EXPECT_EQ(limiter[0], 0);
        EXPECT_EQ(limiter[count], 47 - 13);
        bool has12 = false, has24 = false;
        for (int i = 0; i <= count; ++i) {
            if (i > 0) {
                EXPECT_LT(limiter[i - 1], limiter[i]) << bands;
            }
            // The inner patch borders 25 and 37 become 12 and 24 relative to kx. Merging close
            // limiter borders may drop others, but these two must survive whichever band density
            // is chosen.
            has12 = has12 || limiter[i] == 12;
            has24 = has24 || limiter[i] == 24;
        }
        EXPECT_TRUE(has12 && has24) << "patch borders lost at " << bands << " bands per octave";
    }
}

TEST(SbrFrequencyTables, RangeLimitsOfEachRate)
{
    // The widest start-to-stop distance each rate accepts, and one band more refused.
    struct Case {
        int rate;
        int limit;
    };
    for (Case c : {Case{44100, 35}, {48000, 32}, {22050, 48}}) {
        // These flags keep the sweep from passing without having tested anything: a rate for which
        // no pair of codes hits the limit would otherwise succeed silently.
        bool sawLimit = false, sawBeyond = false;
        for (int start = 0; start < 16; ++start) {
            for (int stop = 0; stop < 16; ++stop) {
                int k0 = 0, k2 = 0;
                ASSERT_TRUE(sbr::StartAndStopBands(Header(c.rate, start, stop, 0, 0), &k0, &k2));
                // Some code pairs put the stop band at or below the start band; they say nothing
                // about the widest range.
                if (k0 >= k2) continue;
                const bool accepted = !Master(Header(c.rate, start, stop, 0, 0)).empty();
                if (k2 - k0 == c.limit) {
                    sawLimit = true;
                    EXPECT_TRUE(accepted) << c.rate << " " << start << " " << stop;
                }
                if (k2 - k0 > c.limit) {
                    sawBeyond = true;
                    EXPECT_FALSE(accepted) << c.rate << " " << start << " " << stop;
                }
            }
        }
        EXPECT_TRUE(sawLimit) << c.rate;
        // For the limit of 48 no wider pair has to turn up among the codes. If one does, the loop
        // above still requires its refusal.
        if (c.limit < 48) {
            EXPECT_TRUE(sawBeyond) << c.rate;
        }
    }
}

TEST(SbrFrequencyTables, LogarithmicMasterTablesAreOrderedAndSpanTheRange)
{
    int checked = 0;
    for (int rate : {16000, 22050, 24000, 32000, 44100, 48000}) {
        for (int scale = 1; scale <= 3; ++scale) {
            for (int alter = 0; alter <= 1; ++alter) {
                for (int start = 0; start < 16; ++start) {
                    for (int stop = 0; stop < 16; ++stop) {
                        const SbrHeader h = Header(rate, start, stop, scale, alter);
                        std::vector<int> m = Master(h);
                        // Refused combinations are skipped, which is why checked is counted and
                        // must exceed 1000 of the 9216 combinations.
                        if (m.empty()) continue;
                        int k0 = 0, k2 = 0;
                        sbr::StartAndStopBands(h, &k0, &k2);
                        ASSERT_EQ(m.front(), k0);
                        ASSERT_EQ(m.back(), k2);
                        // m holds borders, one more than the bands, so an even band count means an
                        // odd number of entries.
                        ASSERT_EQ((m.size() - 1) % 2, 0u) << "odd band count";
                        // Strict order rules out bands of zero width, which rounding the
                        // logarithmic steps at low bands could otherwise produce.
                        for (size_t i = 1; i < m.size(); ++i) ASSERT_LT(m[i - 1], m[i]);
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 1000);
    // Two regions: 16000 Hz, k0 16, k2 64; twelve bands per octave below 32, warped above.
    std::vector<int> m = Master(Header(16000, 0, 13, 1, 1));
    ASSERT_FALSE(m.empty());
    int below32 = 0;
    // Each border below 32 starts one band of the lower octave, beginning with 16 itself. Border
    // 32 belongs to the upper region and is left out of the count.
    for (int v : m) below32 += v < 32;
    EXPECT_EQ(below32, 12);
}

TEST(SbrFrequencyTables, NoiseBandCount)
{
    // 44100 Hz, k0 16 (start 7), k2 32 (stop 14): log2(32/16) = 1 octave.
    struct Case {
        int noiseBands;
        int numNoise;  // -1 refused
    };
    // Over one octave the code is also the number of bands, except that code 0 still yields one
    // band and not none.
    for (Case c : {Case{0, 1}, {1, 1}, {2, 2}, {3, 3}}) {
        SbrFrequencyTables tables;
        SbrHeader h = Header(44100, 7, 14, 0, 0, 0, c.noiseBands);
        h.tables = &tables;
        ASSERT_EQ(sbr::DeriveTables(h), 0) << c.noiseBands;
        EXPECT_EQ(tables.kx, 16);
        EXPECT_EQ(tables.k2, 32);
        EXPECT_EQ(tables.numNoise, c.numNoise) << c.noiseBands;
        // Whatever the count, the noise bands together cover exactly kx to k2.
        EXPECT_EQ(tables.noiseTable[0], 16);
        EXPECT_EQ(tables.noiseTable[tables.numNoise], 32);
    }
    // 22050 Hz, k0 12, k2 48: two octaves; three noise bands per octave make 6, more than 5.
    SbrFrequencyTables tables;
    SbrHeader h = Header(22050, 0, 0, 0, 0, 0, 3);
    h.tables = &tables;
    // Searches for a stop code that gives k2 = 48 and runs the checks on the first match. The
    // return ends the whole test, so the failure after the loop is reached only if no code
    // matches.
    for (int stop = 0; stop < 14; ++stop) {
        h.stopFreq = static_cast<uint8_t>(stop);
        int k0 = 0, k2 = 0;
        sbr::StartAndStopBands(h, &k0, &k2);
        if (k2 != 48) continue;
        h.noiseBands = 3;
        EXPECT_EQ(sbr::DeriveTables(h), -1);
        // Two bands per octave over two octaves give 4, which is within the limit, so the same
        // range is accepted with the lower density.
        h.noiseBands = 2;
        ASSERT_EQ(sbr::DeriveTables(h), 0);
        EXPECT_EQ(tables.numNoise, 4);
        return;
    }
    ADD_FAILURE() << "no stop code gives band 48 at 22050 Hz";
}

TEST(SbrFrequencyTables, DerivedTablesFollowTheCrossover)
{
    // Linear 13..47 with the crossover at master band 3: N_high 31 (odd), so the
    // first low band is one high band wide.
    SbrFrequencyTables tables;
    SbrHeader h = Header(44100, 4, 9, 0, 0, 3);
    h.tables = &tables;
    ASSERT_EQ(sbr::DeriveTables(h), 0);
    EXPECT_EQ(tables.numHigh, 31);
    // An odd count is rounded up, (31 + 1) / 2 = 16 low bands. The single-width band comes first:
    // the borders run 16, 17, 19, 21, ... and end at 17 + 2 * 15 = 47.
    EXPECT_EQ(tables.numLow, 16);
    EXPECT_EQ(tables.kx, 16);
    EXPECT_EQ(tables.lowTable[1], 17);
    EXPECT_EQ(tables.lowTable[2], 19);
    EXPECT_EQ(tables.lowTable[16], 47);
    // A crossover beyond the master table is refused: 13..23 in steps of two is six bands.
    SbrHeader narrow = Header(44100, 4, 0, 0, 1, 6);
    narrow.tables = &tables;
    // Fixes the six-band premise of the checks that follow. Crossover 6 then leaves no high band,
    // 7 lies past the table, and 5 leaves one.
    ASSERT_EQ(Master(narrow).size(), 7u);
    EXPECT_EQ(sbr::DeriveTables(narrow), -1) << "no high band left";
    narrow.xoverBand = 7;
    EXPECT_EQ(sbr::DeriveTables(narrow), -1);
    narrow.xoverBand = 5;
    ASSERT_EQ(sbr::DeriveTables(narrow), 0);
    EXPECT_EQ(tables.numHigh, 1);
    // The single remaining high band still yields a low band, since rounding up turns 1 / 2 into
    // 1.
    EXPECT_EQ(tables.numLow, 1);
    SbrHeader noTables = Header(44100, 4, 9, 0, 0);
    // A header without a table record is refused before anything is written through the null
    // pointer.
    EXPECT_EQ(sbr::DeriveTables(noTables), -1);
}

TEST(SbrFrequencyTables, PatchConstructionEnds)
{
    // No master border between the first band and the source limit: no pass can
    // add a patch, and the construction must give up instead of looping.
    const uint8_t master[2] = {5, 40};
    const uint8_t noise[2] = {5, 40};
    SbrPatchTable patches;
    // The result -1 means that construction gave up, as opposed to 1 for the start band refused
    // below and 0 for success.
    EXPECT_EQ(sbr::BuildPatches(patches, 0, 5, master, 1, noise, 1, 40, 44100), -1);
    // k0 below 5, and a range with nothing above kx.
    const uint8_t low[2] = {4, 40};
    EXPECT_EQ(sbr::BuildPatches(patches, 0, 4, low, 1, noise, 1, 40, 44100), 1);
    const uint8_t none[2] = {20, 30};
    // With kx equal to k2 there is nothing to generate. That counts as success with zero patches,
    // and lowestSource stays at kx because no source range pulls it down.
    ASSERT_EQ(sbr::BuildPatches(patches, 0, 30, none, 1, noise, 1, 30, 44100), 0);
    EXPECT_EQ(patches.numPatches, 0);
    EXPECT_EQ(patches.lowestSource, 30);
    // A rate without a patch goal leaves the record as it was.
    patches.numPatches = 5;
    EXPECT_EQ(sbr::BuildPatches(patches, 0, 13, master, 1, noise, 1, 40, 11025), 0);
    EXPECT_EQ(patches.numPatches, 5);
}

TEST(SbrFrequencyTables, ShellSortSortsAscending)
{
    uint8_t v[30];
    // 17 and 31 share no factor, so the 30 values are distinct and start out of order: 5, 22, 8,
    // 25, ...
    for (int i = 0; i < 30; ++i) v[i] = static_cast<uint8_t>((i * 17 + 5) % 31);
    sbr::ShellSort(v, 30);
    for (int i = 1; i < 30; ++i) EXPECT_LE(v[i - 1], v[i]);
    // Entry n holds the base-2 logarithm of n. Zero has no finite logarithm, so entry 0 is defined
    // as 0 and a lookup there stays finite.
    EXPECT_FLOAT_EQ(sbr::Log2Table()[0], 0.0f);
    EXPECT_FLOAT_EQ(sbr::Log2Table()[64], 6.0f);
}

}  // namespace
