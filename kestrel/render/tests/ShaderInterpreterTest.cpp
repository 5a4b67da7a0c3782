/*
 * Runs small shader programs on the interpreter and compares the pixels or registers they leave.
 * Most tests build a program with ShaderCode, turn it into an interpreter through ShaderSet,
 * attach an Output8 as its target and call Run. The target has to be attached before Run, because
 * it fills in table entry 0 and the lane coordinates that the run starts from. Its pixels begin as
 * 0xDEADBEEF, so a row that was never written can be told from one painted black or transparent.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kestrel/render/shader/ShaderInterpreter.h"
#include "kestrel/render/tests/ShaderPrograms.h"

namespace {

// Comparing bit patterns tells -0.0 from 0.0 and lets float and integer results share one expected
// column.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// An 8-bit output of w x h pixels, lanes on pixel centres from (0.5, 0.5).
struct Output8 {
    // The interpreter is left with a raw pointer into px, so this object must outlive every Run
    // that uses it, and px must not be resized.
    Output8(ShaderInterpreter* it, int32_t w, int32_t h) : w(w), h(h), px(size_t(w * h), 0xDEADBEEF) {
        // The last Format argument is the row length in bytes: a width of 7 gives 28.
        it->table[0] = ShaderInputEntry{uint16_t(w), uint16_t(h), ShaderInputEntry::Format(kShaderPixels8, 4, w * 4),
                                        reinterpret_cast<uint8_t*>(px.data())};
        ShaderInputSlot& s = it->slots[0];
        // Neighbouring lanes and rows lie one pixel apart; the steps not set here keep the values
        // they already have.
        s.laneStepX = 1;
        s.rowStepY = 1;
        Lanes(it, 0);
    }
    // Lanes start at column x of the first row.
    void Lanes(ShaderInterpreter* it, int32_t x) {
        ShaderInputSlot& s = it->slots[0];
        // All four lanes are set even if fewer will run. Column 4 of a seven-wide output gives
        // 4.5, 5.5, 6.5 and 7.5, and a three-lane run leaves the last one unused.
        for (int k = 0; k < 4; ++k) {
            s.laneX[k] = s.rowStartX[k] = float(x + k) + 0.5f;
            s.laneY[k] = s.rowStartY[k] = 0.5f;
        }
        // Only the start moves; the row length in the table entry stays that of the full width, so
        // a narrow run still steps down the same columns.
        it->table[0].data = reinterpret_cast<uint8_t*>(px.data() + x);
    }
    // Whole rows in four-lane passes, then the last columns.
    void RunAll(ShaderInterpreter* it) {
        // Rounds down to a multiple of four: 7 gives 4, leaving three columns, and 3 gives 0, so
        // the four-lane run is skipped. The first run relies on the lanes still standing at column
        // 0 as the constructor left them, so call this once per object.
        int32_t m = w & ~3;
        if (m > 0) it->Run(m, h, 4);
        if (w & 3) {
            // Moves back to the top row at column m; without it the remaining columns would not
            // start at their own coordinates.
            Lanes(it, m);
            it->Run(w & 3, h, w & 3);
        }
    }
    int32_t w, h;
    std::vector<uint32_t> px;
};

TEST(ShaderInterpreter, SevenWideRowsRunAsFourAndThreeLanes) {
    ShaderSet set(CoordinateColours());
    ASSERT_NE(nullptr, set.main);
    Output8 out(set.main, 7, 3);
    int32_t rows = 0;
    set.main->progress = &rows;
    out.RunAll(set.main);
    EXPECT_EQ(6, rows);  // two runs of three rows
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 7; ++x)
            EXPECT_EQ(0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8, out.px[size_t(y * 7 + x)]) << x << "," << y;
}

TEST(ShaderInterpreter, AbortFlagStopsBeforeTheNextRow) {
    ShaderSet set(CoordinateColours());
    Output8 out(set.main, 4, 3);
    uint8_t abort = 1;
    int32_t rows = 0;
    // The flag is already raised when Run starts, so not even the first row is computed or
    // counted.
    set.main->abortFlag = &abort;
    set.main->progress = &rows;
    set.main->Run(4, 3, 4);
    EXPECT_EQ(0, rows);
    for (uint32_t p : out.px) EXPECT_EQ(0xDEADBEEFu, p);
}

// One operation on raw 32-bit operands. Cases that leave left at 0 for a one-operand function take
// their input from src.
struct OpCase {
    uint8_t op;
    uint32_t left, src, expected;
};

float NaN() { return std::numeric_limits<float>::quiet_NaN(); }

TEST(ShaderInterpreter, OperationsOnEveryLane) {
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    // The less obvious results: mod takes the sign of the divisor (-1 mod 3 is 2), step is 1 where
    // left is at least src, and float to int rounds halves to even (2.5 to 2, 3.5 to 4) with
    // 0x80000000 for NaN or a value out of range. Integer division truncates, gives 0 for a zero
    // divisor and returns the smallest integer unchanged when it is divided by -1, a quotient that
    // does not fit.
    const OpCase cases[] = {
        {kShaderAdd, Bits(1.5f), Bits(2.25f), Bits(3.75f)},
        {kShaderDivide, Bits(1.0f), Bits(0.0f), Bits(INFINITY)},
        {kShaderMin, Bits(2.0f), Bits(-3.0f), Bits(-3.0f)},
        {kShaderMod, Bits(-1.0f), Bits(3.0f), Bits(2.0f)},
        {kShaderPow, Bits(2.0f), Bits(10.0f), Bits(1024.0f)},
        {kShaderStep, Bits(1.0f), Bits(2.0f), Bits(0.0f)},
        {kShaderStep, Bits(2.0f), Bits(2.0f), Bits(1.0f)},
        {kShaderAtan2, Bits(1.0f), Bits(1.0f), Bits(std::atan2(1.0f, 1.0f))},
        {kShaderAbs, 0, Bits(-0.0f), Bits(0.0f)},
        {kShaderSign, 0, Bits(NaN()), Bits(0.0f)},
        {kShaderSign, 0, Bits(-7.0f), Bits(-1.0f)},
        {kShaderRsqrt, 0, Bits(16.0f), Bits(0.25f)},
        {kShaderExp2, 0, Bits(3.0f), Bits(8.0f)},
        {kShaderCeil, 0, Bits(-0.5f), 0x80000000u},
        {kShaderFract, 0, Bits(-0.25f), Bits(0.75f)},
        {kShaderFloatLess, Bits(1.0f), Bits(2.0f), 1},
        {kShaderFloatEqual, Bits(NaN()), Bits(NaN()), 0},
        {kShaderFloatToInt, 0, Bits(2.5f), 2},
        {kShaderFloatToInt, 0, Bits(3.5f), 4},
        {kShaderFloatToInt, 0, Bits(-2.5f), uint32_t(-2)},
        {kShaderFloatToInt, 0, Bits(NaN()), 0x80000000u},
        {kShaderFloatToInt, 0, Bits(3e9f), 0x80000000u},
        {kShaderIntAdd, 0x7FFFFFFF, 1, 0x80000000u},
        {kShaderIntDivide, uint32_t(-7), 2, uint32_t(-3)},
        {kShaderIntDivide, 5, 0, 0},
        {kShaderIntDivide, uint32_t(kMin), uint32_t(-1), uint32_t(kMin)},
        {kShaderNot, 0, 0x0F0F0F0F, 0xF0F0F0F0},
        {kShaderIntLess, uint32_t(-1), 0, 1},
        {kShaderIntToFloat, 0, uint32_t(-3), Bits(-3.0f)},
        {kShaderAndIfNonZero, 77, 0, 0},
        {kShaderAndIfNonZero, 77, 5, 77},
    };
    for (const OpCase& c : cases) {
        ShaderCode p(8);
        // Both operands are loaded as integer bits whatever their type, so NaN and -0.0 arrive
        // unaltered.
        p.ConstInt(4, int32_t(c.left)).ConstInt(5, int32_t(c.src));
        // The argument order is destination, source, left operand. The result overwrites the left
        // operand in slot 4, which is read back below.
        p.Op(c.op, 4, 5, 4);
        ShaderSet set(p.Finish());
        ASSERT_NE(nullptr, set.main);
        Output8 out(set.main, 4, 1);
        set.main->Run(4, 1, 4);
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(c.expected, set.main->Register(4)[k]) << int(c.op) << " lane " << k;
    }
}

TEST(ShaderInterpreter, SelectTakesTheLeftOperandOnlyForExactlyOne) {
    // Condition lanes from the x coordinate: 0.5, 1.5, 2.5, 3.5 round to 0, 2, 2, 4;
    // minus 1: -1, 1, 1, 3.
    ShaderCode p(10);
    p.Coord(4, false).Unary(kShaderFloatToInt, 4, 4).ConstInt(5, 1).Op(kShaderIntSubtract, 4, 5, 4);
    p.Const(6, 1.0f).Const(7, 0.0f);
    // Slot 4 is the condition, slot 6 the left operand and slot 7 the other. Lanes holding -1 and
    // 3 must take slot 7, which a plain test for non-zero would get wrong.
    ShaderInstruction sel = ShaderIn(kShaderSelect, 0, 4, 6, 7);
    p.Raw(sel).Const(3, 1.0f);
    // Mask 0x9 keeps red (8) and alpha (1); green and blue, which the program never sets, come out
    // as 0.
    ShaderSet set(p.Finish(0x9));
    Output8 out(set.main, 4, 1);
    set.main->Run(4, 1, 4);
    EXPECT_EQ((std::vector<uint32_t>{0xFF000000, 0xFFFF0000, 0xFFFF0000, 0xFF000000}), out.px);
}

// if (x < 2) { red = 1; if (x < 1) blue = 1; } else { red = 0.5 }; green = 1 on every lane.
std::vector<ShaderInstruction> BranchingProgram() {
    ShaderCode p(12);
    p.Coord(4, false).Const(5, 2.0f).Const(6, 1.0f).Const(7, 0.5f).Const(8, 0.0f);
    // Blue is written only inside the inner if, so it needs a value beforehand for the lanes that
    // skip it.
    p.Op(kShaderMove, 0, 8, 0).Op(kShaderMove, 2, 8, 2).Op(kShaderMove, 3, 6, 3);
    // The comparison writes over its left operand, so x is copied first and slot 4 stays intact
    // for the second test.
    p.Op(kShaderMove, 9, 4, 9).Op(kShaderFloatLess, 9, 5, 9);  // slot 9 = x < 2
    p.Op(kShaderMove, 10, 4, 10).Op(kShaderFloatLess, 10, 6, 10);  // slot 10 = x < 1
    p.Raw(ShaderIn(kShaderIf, 9, 2));  // greatest depth 2
    p.Op(kShaderMove, 0, 6, 0);
    p.Raw(ShaderIn(kShaderIf, 10));
    p.Op(kShaderMove, 2, 6, 2);
    p.Raw(ShaderIn(kShaderEndIf, 0));
    // The inner if is already closed, so this else belongs to the outer one.
    p.Raw(ShaderIn(kShaderElse, 0));
    p.Op(kShaderMove, 0, 7, 0);
    p.Raw(ShaderIn(kShaderEndIf, 0));
    p.Op(kShaderMove, 1, 6, 1);
    return p.Finish();
}

TEST(ShaderInterpreter, EachLaneFollowsItsOwnBranch) {
    ShaderSet set(BranchingProgram());
    ASSERT_NE(nullptr, set.main);
    // Six columns put lanes on all three paths into the first pass (x = 0.5, 1.5, 2.5, 3.5), and
    // then run a two-lane pass in which every lane takes the else.
    Output8 out(set.main, 6, 2);
    out.RunAll(set.main);
    for (int32_t y = 0; y < 2; ++y) {
        const uint32_t* row = out.px.data() + y * 6;
        EXPECT_EQ(0xFFFFFFFFu, row[0]);
        EXPECT_EQ(0xFFFFFF00u, row[1]);
        // Red 0.5 is 127.5 in 8 bits and rounds to 0x80.
        for (int32_t x = 2; x < 6; ++x) EXPECT_EQ(0xFF80FF00u, row[x]) << x;
    }
}

TEST(ShaderInterpreter, NestingDeeperThanTheRecordedDepthWritesNoRow) {
    std::vector<ShaderInstruction> p = BranchingProgram();
    for (ShaderInstruction& i : p)
        if (i.op == kShaderIf) {
            // The depth is kept in src of the outermost if, the first one found, so the loop stops
            // there.
            i.src = 1;  // claims one level while the program nests two
            break;
        }
    ShaderSet set(p);
    Output8 out(set.main, 4, 1);
    set.main->Run(4, 1, 4);
    // Lane 0 reaches the inner if and ends the row before any output.
    for (uint32_t px : out.px) EXPECT_EQ(0xDEADBEEFu, px);
}

// A 4 x 2 texture: column values 0, 85, 170, 255 in every channel on row 0,
// row 1 the same plus nothing.
std::vector<uint32_t> Ramp4x2() {
    // The multiplication repeats the value in all four bytes: 85 becomes 0x55555555.
    std::vector<uint32_t> t;
    for (int32_t y = 0; y < 2; ++y)
        for (uint32_t v : {0u, 85u, 170u, 255u}) t.push_back(v * 0x01010101u);
    return t;
}

struct SampleCase {
    float x;
    bool linear;
    uint32_t expectedRed;
};

TEST(ShaderInterpreter, SamplesTextureTexels) {
    std::vector<uint32_t> tex = Ramp4x2();
    // Positions are in texels. Nearest takes the whole part, so 2.9 reads column 2 (170), not
    // column 3. Linear blends between texel centres: 1.5 is the centre of column 1 and gives 85,
    // while 1.0 lies midway between 0 and 85 and gives 42. Positions outside the texture take the
    // edge column.
    const SampleCase cases[] = {
        {3.9f, false, 255}, {3.4f, false, 255}, {2.9f, false, 170}, {-2.0f, false, 0}, {40.0f, false, 255},
        {1.5f, true, 85},   {1.0f, true, 42},   {2.0f, true, 127},  {-5.0f, true, 0},  {9.0f, true, 255},
    };
    for (const SampleCase& c : cases) {
        ShaderCode p(8);
        // A y of 0.5 is the centre of row 0.
        p.Const(4, c.x).Const(5, 0.5f).Sample(0, 4, 5, 0, c.linear, 0xF);
        ShaderSet set(p.Finish());
        Output8 out(set.main, 1, 1);
        // Texture 0 of the program is table entry 1, since entry 0 is the output.
        set.main->table[1] = ShaderInputEntry{4, 2, ShaderInputEntry::Format(kShaderPixels8, 4, 16),
                                              reinterpret_cast<uint8_t*>(tex.data())};
        set.main->Run(1, 1, 1);
        EXPECT_EQ(c.expectedRed, (out.px[0] >> 16) & 0xFF) << c.x << (c.linear ? " linear" : " nearest");
    }
}

TEST(ShaderInterpreter, FloatTextureFillsOnlyItsChannels) {
    float tex[2] = {0.25f, 0.75f};  // one texel of two channels
    ShaderCode p(8);
    // Slot 2 is set before the sample, whose mask 0xE asks for x, y and z. The texture has no
    // third channel, so the 0.5 must survive.
    p.Const(4, 0.5f).Const(2, 0.5f).Sample(0, 4, 4, 0, false, 0xE).Const(3, 1.0f);
    ShaderSet set(p.Finish());
    Output8 out(set.main, 1, 1);
    set.main->table[1] = ShaderInputEntry{1, 1, ShaderInputEntry::Format(kShaderPixelsFloat, 2, 8),
                                          reinterpret_cast<uint8_t*>(tex)};
    set.main->Run(1, 1, 1);
    EXPECT_EQ(Bits(0.25f), set.main->Register(0)[0]);
    EXPECT_EQ(Bits(0.75f), set.main->Register(1)[0]);
    EXPECT_EQ(Bits(0.5f), set.main->Register(2)[0]);  // z kept
}

TEST(ShaderInterpreter, MissingInputWritesNoRow) {
    ShaderCode p(8);
    // Texture 2 is never given a table entry.
    p.Const(4, 0.5f).Sample(0, 4, 4, 2, false, 0xF);
    ShaderSet set(p.Finish());
    Output8 out(set.main, 4, 2);
    set.main->Run(4, 2, 4);
    for (uint32_t px : out.px) EXPECT_EQ(0xDEADBEEFu, px);
}

struct OutputCase {
    float r, g, b, a;
    uint8_t mask;
    uint32_t expected;  // ARGB
};

TEST(ShaderInterpreter, OutputHoldsColoursToAlpha) {
    // Alpha is held to 0 to 1 first, then each colour to 0 to alpha. In the first case red 1.5
    // drops to 0.8, which is 204 or 0xCC, and blue -1 rises to 0. An alpha of -1 or NaN becomes 0
    // and takes the colours with it.
    const OutputCase cases[] = {
        {1.5f, 0.5f, -1.0f, 0.8f, 0xF, 0xCCCC8000u},
        {0.2f, 0.4f, 0.6f, 0.0f, 0xE, 0xFF336699u},  // no alpha: opaque
        {0.2f, 0.4f, 0.6f, -1.0f, 0xF, 0x00000000u},
        {1.0f, 1.0f, 1.0f, 1.0f, 0x7, 0xFF00FFFFu},  // no red
        {1.0f, 1.0f, 1.0f, 1.0f, 0xD, 0xFFFFFF00u},  // no blue
        {0.0f, 0.0f, 0.0f, NaN(), 0xF, 0x00000000u},
    };
    for (const OutputCase& c : cases) {
        ShaderCode p(4);
        p.Const(0, c.r).Const(1, c.g).Const(2, c.b).Const(3, c.a);
        ShaderSet set(p.Finish(c.mask));
        Output8 out(set.main, 1, 1);
        set.main->Run(1, 1, 1);
        EXPECT_EQ(c.expected, out.px[0]) << std::hex << c.expected;
        if (!(c.mask & kShaderMaskW)) {
            // Leaving alpha out of the mask also puts 1.0 in its register, replacing the 0.0 the
            // program stored there.
            EXPECT_EQ(Bits(1.0f), set.main->Register(3)[0]);
        }
    }
}

TEST(ShaderInterpreter, RefusesProgramsItCannotRun) {
    std::vector<ShaderInstruction> good = CoordinateColours();
    std::vector<ShaderInstruction> noHeader = good;
    // Instruction 0 must be the header, and its dst holds the number of instructions, header
    // included.
    noHeader[0].op = kShaderMove;
    std::vector<ShaderInstruction> outside = good;
    // A destination slot far beyond those the program has.
    outside[3].dst = 500;
    std::vector<ShaderInstruction> tooLong = good;
    // Claims one instruction more than is passed in.
    tooLong[0].dst = int32_t(good.size()) + 1;
    for (const auto* p : {&noHeader, &outside, &tooLong})
        EXPECT_EQ(nullptr, CreateShaderInstances(p->data(), p->size(), nullptr, false));
    EXPECT_EQ(nullptr, CreateShaderInstances(nullptr, 0, nullptr, true));
}

// A program whose header leaves out the end instruction never finishes a
// pass: each row stops after its first, instead of the run never returning,
// and nothing is written past the passes that ran.
TEST(ShaderInterpreter, ProgramWithoutAnEndStopsEachRow) {
    std::vector<ShaderInstruction> p = CoordinateColours();
    p[0].dst -= 1;  // the end instruction is no longer part of the program
    ShaderSet set(p);
    ASSERT_NE(nullptr, set.main);
    Output8 out(set.main, 8, 2);
    int32_t rows = 0;
    set.main->progress = &rows;
    set.main->Run(8, 2, 4);
    // A row cut short still counts as progress, so both are reported although neither got through
    // its two passes.
    EXPECT_EQ(2, rows);
    EXPECT_EQ(0xFF030000u, out.px[3]);  // the first pass of the first row
    for (size_t i = 8; i < out.px.size(); ++i) EXPECT_EQ(0xDEADBEEFu, out.px[i]) << i;
}

TEST(ShaderInterpreter, BandInstancesStartFromTheMainState) {
    ShaderSet set(CoordinateColours(), true);
    ASSERT_NE(nullptr, set.main);
    // Index 0 is the main instance itself; 16 is out of range and yields null.
    EXPECT_EQ(set.main, ShaderInterpreter::GetInstance(set.main, 0));
    EXPECT_EQ(nullptr, ShaderInterpreter::GetInstance(set.main, 16));
    Output8 out(set.main, 4, 1);
    // Asked for only after Output8 has set up the main instance, so the band takes over that table
    // and its run lands in the same pixels.
    ShaderInterpreter* band = ShaderInterpreter::GetInstance(set.main, 5);
    ASSERT_NE(nullptr, band);
    ASSERT_NE(set.main, band);
    EXPECT_EQ(set.main->table[0].data, band->table[0].data);
    band->Run(4, 1, 4);
    EXPECT_EQ(0xFF030000u, out.px[3]);
}

TEST(ShaderInterpreter, AlignedBlocksKeepTheirAlignment) {
    for (size_t a : {16u, 64u}) {
        void* p = AlignedAlloc(a, 100);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % a);
        // Touches all 100 bytes, so a block that lost space to alignment would be overrun here.
        std::memset(p, 0xAB, 100);
        AlignedFree(p);
    }
    AlignedFree(nullptr);
    // 12 is not a power of two, so it is refused as an alignment.
    EXPECT_EQ(nullptr, AlignedAlloc(12, 8));
    // A size whose block with its alignment slack and pointer slot would wrap around is refused,
    // not handed out as a block of a few bytes.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 8, SIZE_MAX - 23}) EXPECT_EQ(nullptr, AlignedAlloc(16, size)) << size;
}

}  // namespace
