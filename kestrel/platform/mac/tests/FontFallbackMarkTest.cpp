// The developer's FTEShowFontFallbackEnable: a text-engine line's glyphs that a fallback font
// set are drawn in FTEShowFontFallbackColor, opaque; those of the font the format asked for keep
// the format's colour. The movie's line is black; the stage is drawn once it stands.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/TextBlockScript.h"
#include "kestrel/platform/mac/tests/AppliedConfigFile.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

namespace {

// A black line of "HHHH" at 40 pixels in the family, looked up as `lookup` says.
std::string LineProgram(const char* family, const char* lookup)
{
    const std::string description = std::string(R"(        findpropstrict "kestrel.text.engine"::FontDescription
        pushstring ")") + family + R"("
        pushstring "normal"
        pushstring "normal"
        pushstring ")" + lookup + R"("
        constructprop "kestrel.text.engine"::FontDescription, 4
        coerce_a
        setlocal1
)";
    return kestrel_api_test::FirstTextLineOnStage(description, 40, "HHHH", 400, "        pushbyte 20\n",
                                                  "        pushbyte 60\n") +
           "        findpropstrict trace\n        pushstring \"made\"\n        callpropvoid trace, 1\n";
}

// One movie a case, as the fixture's player plays one. The parameters: whether the flag is on,
// and whether the line names the device font that has the letters itself (else a name no
// embedded font has, so that the built-in font leaves every glyph to the fallbacks).
class FontFallbackMark : public streamtest::ScriptNetStream,
                         public ::testing::WithParamInterface<std::tuple<bool, bool>> {
protected:
    // The stage's pixels that are plainly green, and those that are plainly dark.
    void Count(int* green, int* dark) const
    {
        *green = *dark = 0;
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = 0; x < width_; ++x) {
                const auto rgb = Rgb(x, y);
                *green += rgb[1] > 200 && rgb[0] < 80 && rgb[2] < 80;
                *dark += rgb[0] < 80 && rgb[1] < 80 && rgb[2] < 80;
            }
    }
};

TEST_P(FontFallbackMark, GlyphsOfAFallbackFontTakeTheDevelopersColourOnlyWhileTheFlagIsOn)
{
    const auto [flagOn, ownFont] = GetParam();
    ApplyConfigFile(ConfigFileKind::kDeveloper,
                    std::string("FTEShowFontFallbackEnable = ") + (flagOn ? "1" : "0") +
                        "\nFTEShowFontFallbackColor = 00ff00\n",
                    globals_);
    const std::string program =
        ownFont ? LineProgram("DejaVu Sans", "device") : LineProgram("Nobody Has This", "embeddedCFF");
    PlayUntilTraced(MovieOf(kestrel_api_test::DocumentSource(program)), "made");
    ASSERT_TRUE(Traced("made")) << Joined();
    int green = 0, dark = 0;
    Count(&green, &dark);
    if (flagOn && !ownFont) {
        EXPECT_GT(green, 40);
        EXPECT_EQ(dark, 0);
    } else {
        EXPECT_EQ(green, 0);
        EXPECT_GT(dark, 40);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FontFallbackMark, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "FlagOn" : "FlagOff") +
                                    (std::get<1>(info.param) ? "OwnFont" : "Fallback");
                         });

}  // namespace
