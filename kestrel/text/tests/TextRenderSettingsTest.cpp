// The anti-aliasing record of a text object as the movie's CSMTextSettings data gives it, and
// how its "default" values resolve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kestrel/text/render/TextRenderSettings.h"

namespace {

std::vector<uint8_t> Bytes(uint8_t first, float thickness, float sharpness)
{
    std::vector<uint8_t> b{first};
    for (float f : {thickness, sharpness}) {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(bits >> (8 * k)));
    }
    b.push_back(0);  // reserved, not read
    return b;
}

TEST(TextRenderSettings, TagDataGivesTheTypesAndValuesAndWhatIsMissingReadsAsZero)
{
    const std::vector<uint8_t> full = Bytes(1 << 6 | 2 << 3 | 5, 12.5f, -300.0f);
    const struct {
        int64_t length;
        int32_t aa, grid;
        float thickness, sharpness;
    } cases[] = {
        {int64_t(full.size()), 1, 2, 12.5f, -300.0f},
        {9, 1, 2, 12.5f, -300.0f},
        {8, 1, 2, 12.5f, 0},  // sharpness cut short
        {4, 1, 2, 0, 0},      // thickness cut short: nothing after it
        {1, 1, 2, 0, 0},
        {0, 0, 7, 0, 0},      // no data: normal, the player's grid fit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const TextRenderSettings s = TextRenderSettings::Parse(c.length ? full.data() : nullptr, c.length);
        EXPECT_EQ(s.antiAliasType, c.aa);
        EXPECT_EQ(s.gridFitType, c.grid);
        EXPECT_EQ(s.thickness, c.thickness);
        EXPECT_EQ(s.sharpness, c.sharpness);
    }
    // Values outside the script setters' ranges are taken as stored.
    const std::vector<uint8_t> wide = Bytes(3 << 6 | 7 << 3, 1e6f, NAN);
    const TextRenderSettings s = TextRenderSettings::Parse(wide.data(), int64_t(wide.size()));
    EXPECT_EQ(s.thickness, 1e6f);
    EXPECT_TRUE(std::isnan(s.sharpness));
}

TEST(TextRenderSettings, DefaultsResolveByTheMoviesVersionAndThePlayersGridFit)
{
    TextRenderSettings s;
    s.antiAliasType = TextRenderSettings::kByVersion;
    EXPECT_EQ(s.ResolveAntiAliasType(999, 7), 0);
    EXPECT_EQ(s.ResolveAntiAliasType(999, 8), 1);
    // A movie-wide choice wins over the record.
    EXPECT_EQ(s.ResolveAntiAliasType(0, 10), 0);
    s.antiAliasType = 1;
    EXPECT_EQ(s.ResolveAntiAliasType(999, 6), 1);
    EXPECT_EQ(s.ResolveAntiAliasType(0, 10), 0);
    s.gridFitType = 7;
    EXPECT_EQ(s.ResolveGridFitType(), 1);
    EXPECT_EQ(s.ResolveGridFitType(2), 2);
    s.gridFitType = 0;
    EXPECT_EQ(s.ResolveGridFitType(2), 0);
}

} // namespace
