// Where a wrapping field of a movie of each version ends its lines: spaces after the last word
// that fits stay on its line from version 8 on, and one of them before; movies of version 5
// and earlier break only after spaces and hyphens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/text/tests/DeviceFontTest.h"

namespace {

// A wrapping, multiline field of a movie of `version` holding `text`, first laid out wide
// enough for it on one line.
struct VersionField : WrappingField {
    VersionField(int32_t v, const std::u16string& text) : WrappingField(v, text, 40000) {}
    // The unaligned x (twips) before character `k` of the one line.
    int32_t X(int32_t k) { return int32_t(f.MeasureLine(0, k, nullptr, true)); }
    // Wraps so that the right edge of the text lies halfway between the x before characters k
    // and k + 1: the characters before k fit, the one at k does not.
    void WrapBefore(int32_t k)
    {
        const int32_t edge = (X(k) + X(k + 1)) / 2;
        f.SetDefinedBounds(SRECT::Make(0, edge + (f.bounds.xmin - f.definedBounds.xmin), 0, 3000));
    }
};

struct BreakCase {
    const char* name;
    int32_t version;
    const char16_t* text;
    // The characters before this one fit on the first line.
    int32_t fits;
    std::vector<std::u16string> lines;
};

// Device fonts come from the font engine, whose memory is the player's heap.
using LineBreakers = WithDeviceFonts<::testing::TestWithParam<BreakCase>>;

TEST_P(LineBreakers, LinesEndWhereTheMoviesVersionBreaksThem)
{
    const BreakCase& c = GetParam();
    VersionField field(c.version, c.text);
    ASSERT_EQ(1, field.f.LineCount());
    ASSERT_LT(field.X(c.fits), field.X(c.fits + 1)) << field.X(0) << " " << field.X(c.fits);
    field.WrapBefore(c.fits);
    ASSERT_LT(field.X(c.fits), field.f.bounds.xmax) << field.f.bounds.xmax;
    EXPECT_EQ(c.lines, field.Lines());
}

INSTANTIATE_TEST_SUITE_P(
    Versions, LineBreakers,
    ::testing::Values(
        // Two of six spaces fit after the word: all six stay on its line, or one more than fit.
        BreakCase{"SpacesStayFromVersion8", 8, u"aaaaaaaa      bb", 10, {u"aaaaaaaa      ", u"bb"}},
        BreakCase{"OneMoreSpaceBefore8", 7, u"aaaaaaaa      bb", 10, {u"aaaaaaaa   ", u"   bb"}},
        BreakCase{"OneMoreSpaceInVersion5", 5, u"aaaaaaaa      bb", 10, {u"aaaaaaaa   ", u"   bb"}},
        // Up to the hyphen fits, the hyphen does not: version 6 and 7 break before it (the
        // character after a Latin letter is a hyphen), version 5 after the space.
        BreakCase{"BeforeAHyphenInVersion7", 7, u"aa bb-cc", 5, {u"aa bb", u"-cc"}},
        BreakCase{"AfterSpacesAndHyphensInVersion5", 5, u"aa bb-cc", 5, {u"aa ", u"bb-cc"}}),
    [](const ::testing::TestParamInfo<BreakCase>& i) { return std::string(i.param.name); });

} // namespace
