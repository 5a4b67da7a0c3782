// The text-layout dump's number, rotation and structure forms.
#include <gtest/gtest.h>

#include "kestrel/text/render/TextLayoutDumper.h"
#include "modules/text/layout/LineDrawing.h"

namespace {

// A fixed value counts 2048ths, so the smallest step, 1/2048, is 0.00048828125: eleven decimals
// hold every fraction exactly and nothing is rounded.
TEST(TextLayoutDumper, FixedValuesKeepAllElevenDecimalsOfTheirFraction)
{
    // The sign belongs to the whole number, not to its integer part: -1 has integer part 0 and
    // must still print a minus, and -2049 is -(1 + 1/2048), not -2 plus a fraction. INT32_MIN is
    // here because its magnitude, 2147483648 / 2048 = 1048576, does not fit an int32_t before the
    // division.
    const std::pair<int32_t, const char*> cases[] = {
        {0, " v='0.00000000000'"},          {1, " v='0.00048828125'"},
        {-1, " v='-0.00048828125'"},        {3, " v='0.00146484375'"},
        {3072, " v='1.50000000000'"},       {-2048, " v='-1.00000000000'"},
        {-2049, " v='-1.00048828125'"},     {2047, " v='0.99951171875'"},
        {INT32_MIN, " v='-1048576.00000000000'"}, {INT32_MAX, " v='1048575.99951171875'"},
    };
    for (const auto& [value, text] : cases) {
        TextLayoutDumper d;
        d.AppendFixed("v", value);
        EXPECT_EQ(d.Text(), text) << value;
    }
}

TEST(TextLayoutDumper, RotationsColoursFlagsAndQuarterTurns)
{
    // The argument counts quarter turns, but the text gives degrees the other way round: 1 becomes
    // 360 - 90 = 270, and 4 wraps to 0.
    const std::pair<int32_t, const char*> rotations[] = {
        {0, " rotation='0'"}, {1, " rotation='270'"}, {2, " rotation='180'"}, {3, " rotation='90'"}, {4, " rotation='0'"}};
    for (const auto& [r, text] : rotations) {
        TextLayoutDumper d;
        d.AppendRotation(r);
        EXPECT_EQ(d.Text(), text);
    }
    // One dumper takes all four calls, as attributes append to the same text, each bringing its
    // own leading space.
    TextLayoutDumper d;
    d.AppendColour("color", 0x80FF00A0);
    d.AppendFlag("a", true);
    d.AppendFlag("b", false);
    d.AppendInt("gid", -1);
    EXPECT_EQ(d.Text(), " color='#80FF00A0' a='y' b='n' gid='-1'");

    // The offset (3, 7) is turned about the origin (10, 20). One turn takes (dx, dy) to (-dy, dx),
    // giving (10 - 7, 20 + 3); four turns equal none.
    const struct {
        int32_t turns, x, y;
    } turns[] = {{0, 13, 27}, {1, 10 - 7, 20 + 3}, {2, 10 - 3, 20 - 7}, {3, 10 + 7, 20 - 3}, {4, 13, 27}};
    for (const auto& t : turns) {
        int32_t x = 0, y = 0;
        RotateOffsetByQuarterTurns(10, 20, t.turns, 3, 7, &x, &y);
        EXPECT_EQ(x, t.x) << t.turns;
        EXPECT_EQ(y, t.y) << t.turns;
    }
}

TEST(TextLayoutDumper, ALineWithoutRunsWritesEmptyElementsAndClusters)
{
    // Starting at indent 1 shows that nested elements indent from the caller's level, and that the
    // level is restored afterwards.
    TextLayoutDumper d(1);
    d.DumpLine(nullptr, nullptr, nullptr, 2048 * 12, 2048 * 3, 2);
    EXPECT_EQ(d.Text(), "  <line ascent='12.00000000000' descent='3.00000000000' rotation='180'>\n"
                        "    <elements>\n    </elements>\n    <clusters>\n    </clusters>\n  </line>\n");
    EXPECT_EQ(d.indent, 1);
}

// A recording made by hand: a turned glyph, an embedded run turned again with a glyph of its
// own, a graphic and one cluster.
TEST(TextLayoutDumper, ElementsArePlacedByTheRotationsOfTheLineAndItsEmbeddedRuns)
{
    enum : uint8_t { kSize = 2, kY = 3, kOrientation = 4, kAttributes = 5, kLeft = 6, kRight = 8, kCursorLeft = 9,
                     kCursorRight = 10, kWords = 11, kObject = 12, kBeginRun = 13, kEndRun = 14, kCluster = 15,
                     kGlyph = 18, kGlyphInline = 19 };
    // The first word is the colour, printed as #FF102030. The recording holds only this array's
    // address, so the array must outlive the dump.
    uint64_t attributes[4] = {0xFF102030u, 0, 0, 0};
    // Opcodes take their operands in order from the array below, so the two must change together.
    // kGlyph reads its id, 7, from there, while kGlyphInline + 3 carries id 3 in the opcode
    // itself.
    uint8_t opcodes[] = {kSize, kY, kOrientation, kAttributes, kGlyph, kBeginRun, kOrientation, kGlyphInline + 3, kEndRun,
                         kObject, kLeft, kRight, kCursorLeft, kCursorRight, kWords, kCluster, 0};
    uint64_t operands[] = {12 * 2048, 4096, 1, uint64_t(reinterpret_cast<uintptr_t>(attributes)), 7, 2048,
                           1024, 10 * 2048, 2 * 2048, 0, 0, 0, 0, 5, 0, 2048, 1, 0, 1 << 16};
    fontengine::DrawRecording rec{};
    rec.opcodes = opcodes;
    rec.opcodeCount = int32_t(sizeof opcodes);
    rec.operands = operands;
    rec.operandCount = int32_t(sizeof operands / sizeof operands[0]);
    TextLayoutDumper d;
    d.DumpLine(nullptr, nullptr, &rec, 12 * 2048, 3 * 2048, 1);
    const char* font = " isEmbedded='y' fontName='' isBold='n' isItalic='n'";
    // The first glyph lies at 1 along the line and 2 across it, which the line's turn places at x
    // -2, y -1. Its rotation is the line's one turn plus its own, two in all, hence 180. The
    // embedded glyph repeats size 12 and the colour without setting them again, so that state
    // carries into the run. The cluster's centre is the mean of its edges, (0 + 1) / 2 = 0.5.
    EXPECT_EQ(d.Text(),
              std::string("<line ascent='12.00000000000' descent='3.00000000000' rotation='270'>\n") +
                  "  <elements>\n"
                  "    <glyph" + font + " gid='7' pointSize='12.00000000000' x='-2.00000000000' y='-1.00000000000'"
                  " rotation='180' color='#FF102030'/>\n"
                  "    <embeddedRun x='-2.00000000000' y='-0.50000000000'>\n"
                  "      <line ascent='10.00000000000' descent='-2.00000000000' rotation='180'>\n"
                  "        <elements>\n"
                  "          <glyph" + font + " gid='3' pointSize='12.00000000000' x='-2.00000000000' y='1.50000000000'"
                  " rotation='180' color='#FF102030'/>\n"
                  "        </elements>\n"
                  "      </line>\n"
                  "    </embeddedRun>\n"
                  "    <graphic child='-1' x='-2.00000000000' y='0.00000000000' rotation='270'/>\n"
                  "  </elements>\n"
                  "  <clusters>\n"
                  "    <cluster xLeft='0.00000000000' xCenter='0.50000000000' xRight='1.00000000000' cursorOnLeft='y'"
                  " cursorOnRight='n' wordBoundaryOnLeft='y' wordBoundaryOnRight='n'/>\n"
                  "  </clusters>\n"
                  "</line>\n");
}

} // namespace
