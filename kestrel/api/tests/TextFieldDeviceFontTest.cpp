// Script-made text fields in device fonts, laid out and drawn by our font engine over the
// host's installed fonts: character positions against HarfBuzz's advances for the same Debian
// font file, and the drawn line against hb-view's.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/StagePixels.h"
#include "modules/text/tests/HarfBuzzReference.h"

using namespace kestrel_api_test;

namespace {

struct DeviceFieldCase {
    const char* family;
    const char* path;
    int size;
};

constexpr DeviceFieldCase kDeviceFieldCases[] = {
    {"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 24},
    {"DejaVu Serif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 17},
    {"Liberation Sans", "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 30},
    {"Liberation Mono", "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf", 13},
};

// A field in register 1 showing `text` in the case's font, sized to its text, at (x, y);
// then the left edge of every character's box, traced on one line.
std::string DeviceFieldProgram(const DeviceFieldCase& c, const std::string& text, double x, double y)
{
    std::string s = R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        findpropstrict "kestrel.text"::TextFormat
        pushstring ")" + std::string(c.family) + R"("
        pushshort )" + std::to_string(c.size) + R"(
        constructprop "kestrel.text"::TextFormat, 2
        coerce_a
        setlocal2
        getlocal1
        getlocal2
        setproperty defaultTextFormat
        getlocal1
        pushstring "left"
        setproperty autoSize
        getlocal1
        pushstring ")" + text + R"("
        setproperty text
        getlocal1
        pushdouble )" + std::to_string(x) + R"(
        setproperty x
        getlocal1
        pushdouble )" + std::to_string(y) + R"(
        setproperty y
        getlocal0
        getlocal1
        callpropvoid addChild, 1
        findpropstrict trace
)";
    for (size_t i = 0; i < text.size(); ++i)
        s += "        getlocal1\n        pushshort " + std::to_string(i) +
             "\n        callproperty getCharBoundaries, 1\n        getproperty x\n";
    return s + "        callpropvoid trace, " + std::to_string(text.size()) + "\n";
}

// Each character starts where HarfBuzz's advances (kerning and ligatures off, as a field
// without kerning lays text out) put it, each advance cut to whole twips as fields measure.
TEST(TextFieldDeviceFonts, CharactersStandWhereHarfBuzzsAdvancesPutThem)
{
    const std::string text = "Hamburgefonstiv WAVE 0123";
    for (const DeviceFieldCase& c : kDeviceFieldCases) {
        SCOPED_TRACE(c.family);
        if (!std::filesystem::exists(c.path))
            GTEST_SKIP() << c.path << " is not installed";
        fonttest::ScratchDir scratch;
        const std::vector<fonttest::ShapedGlyph> glyphs =
            fonttest::HarfBuzz(c.path, text, scratch.path, "Latn", false, "-kern,-liga");
        ASSERT_EQ(glyphs.size(), text.size());
        MovieSpec spec;
        spec.source = DocumentSource(DeviceFieldProgram(c, text, 10, 10));
        Movie m(BuildMovie(spec));
        ASSERT_EQ(m.lines.size(), 1u) << Joined(m.lines);
        std::istringstream in(m.lines[0]);
        // The units per em of the Debian fonts.
        const int64_t em = 2048;
        int64_t twips = 40;  // the 2-pixel gutter
        for (size_t i = 0; i < glyphs.size(); ++i) {
            double x = -1;
            ASSERT_TRUE(in >> x) << m.lines[0];
            EXPECT_NEAR(x, twips / 20.0, 1e-9) << "character " << i;
            twips += int64_t(c.size) * 20 * glyphs[i].xAdvance / em;
        }
    }
}

// The line's ink against hb-view drawing the same text (kerning and ligatures off) with the
// baseline on the same pixel row.
TEST(TextFieldDeviceFonts, TheLineInksWhatHbViewDraws)
{
    const DeviceFieldCase& c = kDeviceFieldCases[0];
    if (!std::filesystem::exists(c.path))
        GTEST_SKIP() << c.path << " is not installed";
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    const std::string text = "Hamburgefonstiv";
    std::vector<uint8_t> reference;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(HbViewText(c.path, c.size, text, "-kern,-liga", scratch.path(), &w, &h, &reference));

    // hb-view's baseline is the hhea ascender rounded to whole pixels below its top; the field's
    // is its 2-pixel gutter and the ascender in whole twips below its y.
    constexpr int32_t kLeft = 100, kTop = 100;
    const double referenceBaseline = std::round(1901.0 / 2048 * c.size);
    const double fieldAscent = int64_t(c.size) * 20 * 1901 / 2048 / 20.0;
    MovieSpec spec;
    spec.source = DocumentSource(DeviceFieldProgram(c, text, kLeft - 2, kTop + referenceBaseline - 2 - fieldAscent));
    Movie m(BuildMovie(spec));
    const std::vector<uint8_t> frame = StageFrame(m);
    ASSERT_EQ(frame.size(), size_t(kTestStageWidth * kTestStageHeight * 4));
    auto ours = [&](int32_t x, int32_t y) { return StageInk(frame, x, y); };
    double ourInk = 0, theirInk = 0, difference = 0;
    int32_t ourLeft = INT32_MAX, ourRight = -1, theirLeft = INT32_MAX, theirRight = -1;
    for (int32_t y = 0; y < int32_t(h); ++y)
        for (int32_t x = 0; x < int32_t(w) + 8; ++x) {
            const int32_t theirs = x < int32_t(w) ? reference[(size_t(y) * w + size_t(x)) * 4 + 3] : 0;
            const int32_t mine = ours(kLeft + x, kTop + y);
            ourInk += mine, theirInk += theirs, difference += std::abs(mine - theirs);
            if (mine > 64)
                ourLeft = std::min(ourLeft, x), ourRight = std::max(ourRight, x);
            if (theirs > 64)
                theirLeft = std::min(theirLeft, x), theirRight = std::max(theirRight, x);
        }
    ASSERT_GT(theirInk, 0);
    EXPECT_NEAR(ourInk / theirInk, 1.0, 0.04);
    // Positions cut to whole twips drift by less than a pixel over the line.
    EXPECT_LE(std::abs(ourLeft - theirLeft), 1);
    EXPECT_LE(std::abs(ourRight - theirRight), 1);
    EXPECT_LT(difference / theirInk, 0.3);
}

} // namespace
