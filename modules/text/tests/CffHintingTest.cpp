// CFF hinting on its own records: the darkening amount band by band, blue zones capturing
// stems (flat below the blue scale, overshoot kept above it), stems that would overlap after
// rounding, the ideographic em box and unhinted maps, without a charstring in between.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/text/cff/CffFont.h"
#include "modules/text/cff/CffHinting.h"
#include "modules/text/engine/FixedPoint.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace cffhintingtest {

constexpr int32_t kOne = 0x10000;

int32_t Units(double v) { return int32_t(std::lround(v * kOne)); }

TEST(CffDarkening, AmountBandByBand) {
    // A 1000-unit font (em ratio 1.0) at 16 pixels: the stem width picks the band.
    const struct {
        const char* band;
        double stem, expected;
    } cases[] = {
        {"thin", 20, 400.0 / 16 / 2},                             // 320 per thousand pixels
        {"narrow", 50, (525.0 / 16 - 0.25 * 50) / 2},             // 800
        {"regular", 75, 275.0 / 16 / 2},                          // 1200
        {"wide", 120, (963.0 / 16 - 27066.0 / kOne * 120) / 2},   // 1920
        {"wider than any band", 200, 0},                          // 3200
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.band);
        EXPECT_NEAR(ComputeDarkening(kOne, 16 * kOne, Units(c.stem), 0, true), c.expected * kOne, 4);
    }
    // Boldening alone is half added; nothing below an em ratio of 0.01 or with neither asked.
    EXPECT_EQ(ComputeDarkening(kOne, 16 * kOne, Units(75), 10 * kOne, false), 5 * kOne);
    EXPECT_EQ(ComputeDarkening(654, 16 * kOne, Units(75), 10 * kOne, true), 0);
    EXPECT_EQ(ComputeDarkening(kOne, 16 * kOne, Units(75), 0, false), 0);
}

// One hint map built from stems in font units, under the blue values given.
struct Hinted {
    TestAllocator a;
    EngineStatus status = 0;
    CffFont font{};
    CffRenderParams params{};
    BlueZones blues{};
    GrowableArray hStems, vStems, moves;
    HintMask mask{};
    HintMap initial{}, map{};

    Hinted(double scale, const std::vector<double>& blueValues, const std::vector<std::pair<double, double>>& stems,
           bool hinting = true, int32_t languageGroup = 0) {
        font.blueScale = Units(0.039625);
        font.blueShift = 7 * kOne;
        font.blueFuzz = kOne;
        font.languageGroup = languageGroup;
        for (double v : blueValues) font.blues.blueValues[font.blues.blueCount++] = Units(v);
        params.scaleX = params.scaleY = Units(scale);
        params.rotation[0] = params.rotation[3] = kOne;
        params.hinting = hinting;
        BlueZones::Init(&blues, &font, nullptr, params);
        hStems.Init(a.get(), &status, sizeof(StemHint));
        vStems.Init(a.get(), &status, sizeof(StemHint));
        moves.Init(a.get(), &status, sizeof(HintMove));
        for (const auto& [min, max] : stems) {
            const StemHint stem{false, Units(min), Units(max), 0, 0};
            hStems.Append(&stem);
        }
        HintMap::Init(&initial, &params, &blues, nullptr, &moves, params.scaleY);
        HintMap::Init(&map, &params, &blues, &initial, &moves, params.scaleY);
        HintMap::Build(&map, &hStems, &vStems, &mask, 0, false, &status);
    }
    ~Hinted() {
        hStems.Free();
        vStems.Free();
        moves.Free();
    }
    int32_t At(double y) { return HintMap::Map(&map, Units(y)); }
};

TEST(CffBlueZones, CaptureFlatBelowTheBlueScaleAndOvershootAbove) {
    // Baseline zone -15..0 and a top zone 500..530: 1/30 lowers the blue scale to 0.0333.
    const std::vector<double> blues = {-15, 0, 500, 530};
    // 30 pixels per em (0.03 < 0.0333): overshoots are suppressed, a ghost bottom (width -21)
    // at -3 and a ghost top (width -20) at 530 land on the zones' flat edges, 0 and 15 pixels.
    Hinted low(0.03, blues, {{18, -3}, {530, 510}});
    ASSERT_EQ(low.status, 0);
    EXPECT_TRUE(low.blues.suppressOvershoot);
    EXPECT_EQ(low.blues.blueScale, FixedDiv16(kOne, 30 * kOne));
    EXPECT_EQ(low.At(-3), 0);
    EXPECT_EQ(low.At(530), 15 * kOne);  // unhinted 15.9
    // 50 pixels per em: no suppression; the top edge rounds (26.5 to 27), at least a pixel
    // above the flat edge (25) as it lies a blue shift above the zone's bottom.
    Hinted high(0.05, blues, {{530, 510}});
    ASSERT_EQ(high.status, 0);
    EXPECT_FALSE(high.blues.suppressOvershoot);
    EXPECT_EQ(high.At(530), 27 * kOne);
}

TEST(CffHintMaps, OverlappingStemsAndUnhintedMaps) {
    // The second stem begins inside the first: it is dropped, and above the first stem y is
    // mapped at the first stem's top edge's scale.
    Hinted overlap(0.012, {}, {{100, 150}, {140, 200}});
    ASSERT_EQ(overlap.status, 0);
    ASSERT_EQ(overlap.map.count, 2u);
    EXPECT_EQ(overlap.map.edges[0].csCoord, 100 * kOne);
    EXPECT_EQ(overlap.map.edges[1].csCoord, 150 * kOne);
    // The pair moves whole, by the shorter way that puts one of its edges on the grid.
    const int32_t bottom = overlap.map.edges[0].dsCoord, top = overlap.map.edges[1].dsCoord;
    EXPECT_NEAR(top - bottom, FixedMul16(50 * kOne, Units(0.012)), 2);
    EXPECT_TRUE((bottom & 0xFFFF) == 0 || (top & 0xFFFF) == 0) << bottom << " " << top;

    // Hinting off: every y is scaled linearly, stems and zones notwithstanding.
    Hinted off(0.03, {-15, 0, 500, 530}, {{18, -3}, {100, 150}}, false);
    ASSERT_EQ(off.status, 0);
    for (double y : {-3.0, 0.0, 120.0, 530.0}) EXPECT_EQ(off.At(y), FixedMul16(Units(y), Units(0.03))) << y;
}

TEST(CffBlueZones, IdeographicEmBoxReplacesZonesOutsideIt) {
    // LanguageGroup 1 with four blue values outside the default em box (-120 ... 880): the
    // box's two edges are hinted to half pixels, and a stem inside maps between them.
    Hinted cjk(0.016, {-150, -140, 900, 910}, {{300, 340}}, true, 1);
    ASSERT_EQ(cjk.status, 0);
    ASSERT_TRUE(cjk.blues.doEmBoxHints);
    EXPECT_EQ(cjk.blues.count, 0u);
    const HintEdge& bottom = cjk.map.edges[0];
    const HintEdge& top = cjk.map.edges[cjk.map.count - 1];
    EXPECT_EQ(bottom.flags, uint32_t(kEdgeGhostBottom | kEdgeLocked | kEdgeSynthetic));
    EXPECT_EQ(top.flags, uint32_t(kEdgeGhostTop | kEdgeLocked | kEdgeSynthetic));
    EXPECT_EQ(bottom.dsCoord & 0xFFFF, 0x8000);
    EXPECT_EQ(top.dsCoord & 0xFFFF, 0x8000);
    EXPECT_EQ(bottom.dsCoord, -2 * kOne - 0x8000);  // -1.92 rounds to -2, less half a pixel
    EXPECT_EQ(top.dsCoord, 14 * kOne + 0x8000);     // 14.08 rounds to 14, plus half a pixel
    // Blue values that leave the box's edges inside their zones keep the zones.
    Hinted zones(0.016, {-130, 0, 870, 890}, {}, true, 1);
    EXPECT_FALSE(zones.blues.doEmBoxHints);
    EXPECT_EQ(zones.blues.count, 2u);
}

}  // namespace cffhintingtest
