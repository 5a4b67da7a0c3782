// The bytecode interpreter through the glyph scaler, on the tests' TrueType font with programs
// of our own: what instructions compute, and bad programs (endless loops, runaway calls, stack
// under- and overflow, jumps outside, huge storage and control-value numbers) stopping with
// their code while the glyph is still drawn, unhinted.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/tests/GlyphTestSupport.h"
#include "modules/text/truetype/TrueTypeScalerState.h"

using namespace fontengine;
using namespace fonttest;

namespace ttinterpretertest {

using Program = std::vector<uint8_t>;

struct HintedFont : MemoryFont {
    explicit HintedFont(const TrueTypeHints& hints, int32_t options = kOptionHinting)
        : MemoryFont(MakeTrueTypeFont(hints), kRenderMono, options) {}
    EngineStatus Outline(uint32_t glyph, int32_t ppem = 16) { return OutlineAt(glyph, ppem); }
    TtHinter& hinter() { return *scaler->trueType->key->hinter; }
    // The storage the control value program left for the size: first in its saved block.
    const int32_t* savedStorage() { return reinterpret_cast<const int32_t*>(scaler->trueType->cache.slots[0].block); }
};

// The square of glyph 0 at 16 pixels per em for 1000 units: x from 0.16 to 1.76 pixels,
// placed with its origin phantom point (xMin - lsb = 0) on the origin.
std::vector<Record> Unhinted() {
    HintedFont plain(TrueTypeHints{}, 0);
    EXPECT_EQ(plain.Outline(0), 0);
    return OurRecords(plain.outline);
}

struct BadProgram {
    const char* name;
    Program fontProgram, controlValueProgram, glyphProgram;
    int code;
};

// fpgm: function 0 calls itself; function 1 runs function 2 32767 times; function 2 runs
// function 3 32767 times (a billion instructions without a jump).
const Program kFunctions = {0xB0, 0x00, 0x2C, 0xB0, 0x00, 0x2B, 0x2D,                   // 0: CALL 0
                            0xB0, 0x01, 0x2C, 0xB8, 0x7F, 0xFF, 0xB0, 0x02, 0x2A, 0x2D,  // 1
                            0xB0, 0x02, 0x2C, 0xB8, 0x7F, 0xFF, 0xB0, 0x03, 0x2A, 0x2D,  // 2
                            0xB0, 0x03, 0x2C, 0xB0, 0x01, 0x21, 0x2D};                  // 3: PUSH POP

// fpgm: function 0 counts the value on the stack down to 0, one nested CALL per step.
const Program kCountDown = {0xB0, 0x00, 0x2C, 0x20, 0x58, 0xB0, 0x01, 0x61, 0xB0, 0x00, 0x2B, 0x59, 0x2D};

std::string Name(const testing::TestParamInfo<BadProgram>& info) { return info.param.name; }
void PrintTo(const BadProgram& p, std::ostream* os) { *os << p.name; }

class BadPrograms : public testing::TestWithParam<BadProgram> {};

TEST_P(BadPrograms, StopWithTheirCodeAndTheGlyphIsDrawnUnhinted) {
    const BadProgram& p = GetParam();
    TrueTypeHints hints{p.fontProgram, p.controlValueProgram, {100, 200, -50}, p.glyphProgram};
    HintedFont f(hints);
    ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
    ASSERT_EQ(f.Outline(0), 0);
    EXPECT_EQ(f.hinter().lastError, p.code);
    EXPECT_EQ(Compare(OurRecords(f.outline), Unhinted(), 0), "");
    // The next glyph still works.
    EXPECT_EQ(f.Outline(2), 0);
}

const BadProgram kBadPrograms[] = {
    {"JumpToItself", {}, {}, {0xB8, 0xFF, 0xFD, 0x1C}, 4359},  // PUSHW -3, JMPR: back to the push
    {"BillionInstructions", kFunctions, {}, {0xB0, 0x01, 0x2B}, 4381},
    {"EndlessRecursion", kFunctions, {}, {0xB0, 0x00, 0x2B}, 4358},
    {"StackUnderflow", {}, {}, {0x21}, 4368},
    {"StackOverflow", {}, {}, {0xB8, 0x00, 0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                               0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                               0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                               0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                               0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}, 4369},
    {"JumpBeforeTheStart", {}, {}, {0xB8, 0xFF, 0x00, 0x1C}, 4363},
    {"HugeControlValueRead", {}, {}, {0xB8, 0x7F, 0xFF, 0x45}, 4379},
    {"ControlValueWritePastTheTable", {}, {}, {0xB8, 0x03, 0xE8, 0xB0, 0x00, 0x44}, 4379},
    {"HugeStorageRead", {}, {}, {0xB8, 0x7F, 0xFF, 0x43}, 4377},
    {"NegativeStorageWrite", {}, {}, {0xB8, 0xFF, 0xFF, 0xB0, 0x01, 0x42}, 4377},
    {"PointBeyondTheGlyph", {}, {}, {0xB0, 0xC8, 0x2F}, 4370},
    {"ZoneTwo", {}, {}, {0xB0, 0x02, 0x13}, 4374},
    {"UndefinedFunction", {}, {}, {0xB0, 0x03, 0x2B}, 4373},
    {"FunctionBeyondTheTable", {}, {}, {0xB0, 0xC8, 0x2B}, 4372},
    {"DefinitionInAGlyph", {}, {}, {0xB0, 0x00, 0x2C, 0x2D}, 4360},
    {"IfWithoutEnd", {}, {}, {0xB0, 0x00, 0x58, 0x21}, 4357},
    {"PushPastTheEnd", {}, {}, {0xB1, 0x01}, 4382},
    {"DivisionByZero", {}, {}, {0xB1, 0x01, 0x00, 0x62}, 4355},
    {"UnusedOpcode", {}, {}, {0x7B}, 4353},
    {"NumericRound", {}, {}, {0xB0, 0x01, 0x6C}, 4353},
    {"EndOfFunctionOutsideABody", {}, {}, {0x2D}, 4353},
    {"Debug", {}, {}, {0xB0, 0x00, 0x4F}, 4353},
    {"SetAngleWeight", {}, {}, {0xB0, 0x00, 0x7E}, 4353},
    {"AdjustAngle", {}, {}, {0xB0, 0x00, 0x7F}, 4353},
    {"FlipRangeOff", {}, {}, {0xB1, 0x00, 0x01, 0x82}, 4353},
    // The first CALL and 99 nested ones: the hundredth finds the depth exhausted.
    {"HundredNestedCalls", kCountDown, {}, {0xB0, 99, 0xB0, 0x00, 0x2B}, 4358},
    // The font program may only define and push; the font then has no hinting at all.
    {"ArithmeticInTheFontProgram", {0xB1, 0x01, 0x02, 0x60}, {}, {}, 4364},
    {"DefinitionWithoutEnd", {0xB0, 0x00, 0x2C, 0x21}, {}, {}, 4356},
    // The control value program may not interpolate the glyph zone.
    {"InterpolationInTheControlValueProgram", {}, {0x30}, {}, 4380},
};

INSTANTIATE_TEST_SUITE_P(Codes, BadPrograms, testing::ValuesIn(kBadPrograms), Name);

struct Computation {
    const char* name;
    Program program;  // leaves its answer on the stack for WS into storage 0
    int32_t value;
};

class Computations : public testing::TestWithParam<Computation> {};

std::string ComputationName(const testing::TestParamInfo<Computation>& info) { return info.param.name; }
void PrintTo(const Computation& c, std::ostream* os) { *os << c.name; }

// The control value program computes; storage 0 keeps the answer for the glyphs of the size.
TEST_P(Computations, InTheControlValueProgram) {
    Program prep = {0xB0, 0x00};
    prep.insert(prep.end(), GetParam().program.begin(), GetParam().program.end());
    prep.push_back(0x42);
    HintedFont f(TrueTypeHints{{}, prep, {100, 200, -50}, {}});
    ASSERT_EQ(f.Outline(0), 0);
    EXPECT_EQ(f.hinter().lastError, 0);
    ASSERT_NE(f.savedStorage(), nullptr);
    EXPECT_EQ(f.savedStorage()[0], GetParam().value);
}

const Computation kComputations[] = {
    {"GetInfoVersion", {0xB0, 0x01, 0x88}, 37},
    {"GetInfoHighSelector", {0xB8, 0x01, 0x00, 0x88}, 0},
    {"DivideTowardZero", {0xB8, 0xFF, 0xFF, 0xB0, 0x02, 0x62}, -32},
    {"Multiply", {0xB1, 0x60, 0x80, 0x63}, 192},  // 1.5 x 2 pixels
    {"CopyIndexZero", {0xB0, 0x00, 0x25}, 0},
    {"OddRoundsToGridNotHalfGrid", {0x19, 0xB0, 0x20, 0x56}, 1},  // round(0.5) = 1 pixel
    {"SuperRoundAsGrid", {0xB0, 0x48, 0x76, 0xB0, 0x60, 0x68}, 128},  // 1.5 to 2 pixels
    {"ControlValueScaled", {0xB0, 0x01, 0x45}, 205},  // 200 units at 16 px: 3.2 pixels
    {"ControlValuePastTheTableReadsZero", {0xB0, 0x10, 0x45}, 0},
    {"PixelsPerEm", {0x4B}, 16},
    // 32768 x 32768 x -8192 in 26.6 is the lowest word; rounding its magnitude wraps to the
    // word's sign, which the rounding takes for a flipped sign and answers 0.
    {"RoundingTheLowestWord", {0xB8, 0x80, 0x00, 0x65, 0x20, 0x63, 0xB8, 0xE0, 0x00, 0x63, 0x68}, 0},
    {"Depth", {0xB1, 0x05, 0x06, 0x24, 0x23, 0x21, 0x23, 0x21}, 3},
    {"Roll", {0xB2, 0x01, 0x02, 0x03, 0x8A, 0x21, 0x21}, 2},
    // SDS 54, then DELTAC1 on control value 0 at 16 pixels (the deepest step, +8): a shift past
    // the word's width moves it by nothing.
    {"DeltaShiftPastTheWord", {0xB0, 0x36, 0x5F, 0xB2, 0x7F, 0x00, 0x01, 0x73, 0xB0, 0x00, 0x45}, 102},
    {"DeltaShiftNegative", {0xB8, 0xFF, 0xFE, 0x5F, 0xB2, 0x7F, 0x00, 0x01, 0x73, 0xB0, 0x00, 0x45}, 102},
    {"MoveIndexZeroKeepsTheStack", {0xB1, 0x07, 0x00, 0x26, 0x24, 0x23, 0x21, 0x23, 0x21}, 3},
    // Period 999 with the threshold one below it: the mask -999 keeps of 1 + 998 only the bit
    // the two share, 1, where the periods 32, 64 and 128 would round up to a whole period.
    {"SuperRoundPeriod999", {0xB0, 0xC0, 0x76, 0xB0, 0x01, 0x68}, 1},
    {"GetInfoSelectorBitsUnrotatedMonochrome", {0xB0, 0x27, 0x88}, 37},
    // A false IF skips NPUSHB data whole, an EIF byte among it included (else the POPs after it
    // would run out of stack).
    {"FalseIfSkipsPushData", [] {
         Program p = {0xB0, 0x00, 0x58, 0x40, 0xFF, 0x59};
         p.insert(p.end(), 254, 0x21);
         p.insert(p.end(), {0x59, 0xB0, 0x05});
         return p;
     }(), 5},
    {"DeltaShiftThree", {0xB0, 0x03, 0x5F, 0xB2, 0x7F, 0x00, 0x01, 0x73, 0xB0, 0x00, 0x45}, 102 + 64},
};

INSTANTIATE_TEST_SUITE_P(Values, Computations, testing::ValuesIn(kComputations), ComputationName);

TEST(TrueTypeGlyphPrograms, MoveThePointsOfTheGlyph) {
    // SHPIX point 0 by one pixel along x; the rest stays where it was. Hinted points are
    // scaled to 1/64 pixel: 10 units at 16 pixels are 10.24/64, 110 units 112.64/64.
    HintedFont f(TrueTypeHints{{}, {}, {}, {0x01, 0xB1, 0x00, 0x40, 0x38}});
    ASSERT_EQ(f.Outline(0), 0);
    EXPECT_EQ(f.hinter().lastError, 0);
    const std::vector<Record> hinted = OurRecords(f.outline), plain = Unhinted();
    ASSERT_EQ(hinted.size(), plain.size());
    EXPECT_EQ(hinted[0].p[0].x, (10 << 10) + 0x10000);
    EXPECT_EQ(hinted[0].p[0].y, 0);
    EXPECT_EQ(hinted[1].p[0].x, 113 << 10);
    EXPECT_EQ(hinted[1].p[0].y, 0);
}

// What a glyph's program writes (storage, control values, twilight points) is gone when the
// next glyph is loaded: each program shifts point 0 along x by what it reads, then writes
// something else there, so a second load that saw the first one's writes would differ.
struct StateCase {
    const char* name;
    Program controlValueProgram, glyphProgram;
    int32_t shift;  // of point 0, 26.6
};

std::string StateCaseName(const testing::TestParamInfo<StateCase>& info) { return info.param.name; }
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class GlyphProgramWrites : public testing::TestWithParam<StateCase> {};

TEST_P(GlyphProgramWrites, AreUndoneBeforeTheNextGlyph) {
    const StateCase& c = GetParam();
    HintedFont f(TrueTypeHints{{}, c.controlValueProgram, {100, 200, -50}, c.glyphProgram});
    ASSERT_EQ(f.Outline(0), 0);
    EXPECT_EQ(f.hinter().lastError, 0);
    const std::vector<Record> first = OurRecords(f.outline);
    ASSERT_EQ(f.Outline(0), 0);
    EXPECT_EQ(Compare(OurRecords(f.outline), first, 0), "");
    // Point 0 lies at 10.24/64 pixels unhinted, 10/64 hinted.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].p[0].x, (10 + c.shift) << 10);
    // The twilight point the last case moves is back where the size left it, and moved once.
    EXPECT_EQ(f.hinter().twilight.x[0], std::string(c.name) == "Twilight" ? 64 : 0);
}

const StateCase kStateCases[] = {
    // prep: WS 0 = 64. Glyph: SHPIX point 0 by RS 0, then WS 0 = RS 0 + 64.
    {"Storage", {0xB1, 0x00, 0x40, 0x42},
     {0x01, 0xB0, 0x00, 0xB0, 0x00, 0x43, 0x38, 0xB0, 0x00, 0xB0, 0x00, 0x43, 0xB0, 0x40, 0x60, 0x42}, 64},
    // Glyph: SHPIX point 0 by RCVT 0 (100 units: 102/64), then WCVTP 0 = 64.
    {"ControlValueInPixels", {}, {0x01, 0xB0, 0x00, 0xB0, 0x00, 0x45, 0x38, 0xB1, 0x00, 0x40, 0x44}, 102},
    // Glyph: likewise, then WCVTF 0 = 1000 units.
    {"ControlValueInUnits", {}, {0x01, 0xB0, 0x00, 0xB0, 0x00, 0x45, 0x38, 0xB0, 0x00, 0xB8, 0x03, 0xE8, 0x70}, 102},
    // Glyph: likewise, then DELTAC1 on control value 0 at 16 pixels (its deepest step, +8 at the
    // default shift of 3: a pixel).
    {"ControlValueDelta", {}, {0x01, 0xB0, 0x00, 0xB0, 0x00, 0x45, 0x38, 0xB2, 0x7F, 0x00, 0x01, 0x73}, 102},
    // Glyph: SZP2 twilight, GC[0] of twilight point 0, SHPIX it by 64, SZP2 glyph, SHPIX point 0
    // by what GC read plus 64.
    {"Twilight", {},
     {0x01, 0xB0, 0x00, 0x15, 0xB0, 0x00, 0x46, 0xB1, 0x00, 0x40, 0x38, 0xB0, 0x01, 0x15, 0xB0, 0x40, 0x60, 0xB0,
      0x00, 0x23, 0x38},
     64},
};

INSTANTIATE_TEST_SUITE_P(Cases, GlyphProgramWrites, testing::ValuesIn(kStateCases), StateCaseName);

// 99 nested calls are the most a run may make.
TEST(TrueTypeGlyphPrograms, NinetyNineNestedCallsSucceed) {
    HintedFont f(TrueTypeHints{kCountDown, {}, {}, {0xB0, 98, 0xB0, 0x00, 0x2B, 0x21}});
    ASSERT_EQ(f.Outline(0), 0);
    EXPECT_EQ(f.hinter().lastError, 0);
}

TEST(TrueTypeGlyphPrograms, InstructControlInhibitsGlyphPrograms) {
    // INSTCTRL selector 1 value 1 in the control value program: glyph programs do not run.
    HintedFont f(TrueTypeHints{{}, {0xB1, 0x01, 0x01, 0x8E}, {}, {0x21}});
    ASSERT_EQ(f.Outline(0), 0);
    EXPECT_EQ(f.hinter().lastError, 0);
    EXPECT_EQ(Compare(OurRecords(f.outline), Unhinted(), 0), "");
}

TEST(TrueTypeGlyphPrograms, BelowTwoPixelsNothingRuns) {
    HintedFont f(TrueTypeHints{{}, {}, {}, {0x21}});
    ASSERT_EQ(f.Outline(0, 1), 0);
    EXPECT_EQ(f.hinter().lastError, 0);
}

// A table directory may claim a font program far longer than the file: nothing is sized from
// it, the font is drawn unhinted.
TEST(TrueTypeGlyphPrograms, ProgramLongerThanTheFile) {
    TestAllocator a;
    std::vector<uint8_t> bytes = MakeTrueTypeFont(SampleTrueTypeHints());
    const uint16_t tables = uint16_t(bytes[4] << 8 | bytes[5]);
    bool patched = false;
    for (uint32_t i = 0; i < tables; ++i) {
        uint8_t* entry = bytes.data() + 12 + 16 * i;
        if (std::memcmp(entry, "fpgm", 4) != 0) continue;
        entry[12] = 0xCC;  // length 0xCC0000xx
        patched = true;
    }
    ASSERT_TRUE(patched);
    EngineStatus status = 0;
    FontTableSource* source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
    FontFace* face = CreateFontFace(a.get(), &status, source, 0);
    ASSERT_NE(face, nullptr) << std::hex << status;
    TestAllocator client;
    GlyphScaler* scaler = CreateGlyphScaler(a.get(), &status, face, client.get(), kRenderMono, kOptionHinting);
    ASSERT_NE(scaler, nullptr) << std::hex << status;
    EXPECT_FALSE(scaler->trueType->key->hintingAllowed);
    GlyphOutline outline{};
    status = 0;
    GetGlyphOutline(scaler, &status, 0, Scale(16, 16), &outline);
    EXPECT_EQ(status, 0);
    EXPECT_LT(a.largest, size_t(1) << 20);
    std::free(outline.words);
    DestroyGlyphScaler(scaler);
    DestroyFontFace(face);
    source->Destroy(source);
}

// A composite that contains itself, in a font whose maxp allows 1400 levels of nesting: the walk
// stops at the engine's own limit long before the stack runs out, even a small one.
TEST(TrueTypeGlyphPrograms, DeepNestingOnASmallStack) {
    std::vector<uint8_t> bytes = MakeTrueTypeFont(SampleTrueTypeHints());
    const uint16_t tables = uint16_t(bytes[4] << 8 | bytes[5]);
    for (uint32_t i = 0; i < tables; ++i) {
        const uint8_t* entry = bytes.data() + 12 + 16 * i;
        if (std::memcmp(entry, "maxp", 4) != 0) continue;
        const uint32_t offset = uint32_t(entry[8]) << 24 | uint32_t(entry[9]) << 16 | uint32_t(entry[10]) << 8 | entry[11];
        bytes[offset + 30] = 1400 >> 8;
        bytes[offset + 31] = 1400 & 0xFF;
    }
    struct Run {
        std::vector<uint8_t>* bytes;
        EngineStatus plain = -1, hinted = -1;
    } run{&bytes};
    auto body = [](void* p) -> void* {
        Run& r = *static_cast<Run*>(p);
        for (int32_t options : {0, int32_t(kOptionHinting)}) {
            TestAllocator a, client;
            EngineStatus status = 0;
            FontTableSource* source = CreateMemoryFontSource(a.get(), &status, r.bytes->data(), r.bytes->size(), nullptr);
            FontFace* face = CreateFontFace(a.get(), &status, source, 0);
            GlyphScaler* scaler = CreateGlyphScaler(a.get(), &status, face, client.get(), kRenderMono, options);
            GlyphOutline outline{};
            status = 0;
            if (scaler != nullptr) GetGlyphOutline(scaler, &status, 3, Scale(16, 16), &outline);
            (options == 0 ? r.plain : r.hinted) = status;
            std::free(outline.words);
            DestroyGlyphScaler(scaler);
            DestroyFontFace(face);
            if (source != nullptr) source->Destroy(source);
        }
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(run.plain, truetypestatus::kGlyphFailed);
    EXPECT_EQ(run.hinted, truetypestatus::kGlyphFailed);
}

}  // namespace ttinterpretertest
