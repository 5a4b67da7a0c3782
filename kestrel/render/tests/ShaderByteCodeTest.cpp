// The shader byte code decoder: its reports, the programs it lowers (run through the
// interpreter), and the byte code it refuses.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kestrel/render/shader/ShaderByteCode.h"
#include "kestrel/render/shader/ShaderInterpreter.h"
#include "kestrel/render/tests/ShaderByteCodeBuilder.h"

using namespace shaderbytes;

namespace {

// The bytes a decoder reads, held for as long as it lives.
struct HeldShaderBytes {
    std::vector<uint8_t> held;
};

// Records every report as one line.
class RecordingDecoder : private HeldShaderBytes, public ShaderByteCodeDecoder {
public:
    // The bases are built in the order they are listed, so the bytes are copied into held before
    // the decoder takes its pointer and size. As a plain member of this class the vector would be
    // built after the decoder and the pointer would be useless. The copy also lets callers pass a
    // temporary, as in RecordingDecoder d(TintKernel()).
    explicit RecordingDecoder(const std::vector<uint8_t>& b)
        : HeldShaderBytes{b}, ShaderByteCodeDecoder(held.data(), held.size()) {}
    // Reports stay in the order the decoder makes them, and the tests compare the whole list, so a
    // missing, extra or moved report shows up as a difference.
    std::vector<std::string> lines;

protected:
    void OnKernelName(const std::string& name) override { lines.push_back("name " + name); }
    // A null text marks a numeric entry and value is then printed; otherwise the text is used and
    // value is ignored.
    void OnKernelMetadata(const std::string& key, int32_t value, const std::string* text) override {
        lines.push_back("meta " + key + " " + (text ? *text : std::to_string(value)));
    }
    void OnParameterMetadataString(const std::string& p, const std::string& key, const std::string& v) override {
        lines.push_back("param text " + p + " " + key + " " + v);
    }
    void OnInput(const std::string& name, int32_t index, int32_t channels) override {
        lines.push_back("input " + name + " " + std::to_string(index) + " " + std::to_string(channels));
    }
    // The number after "first" is the index in the program of the parameter's first value
    // instruction. The tint kernel gives 3, because the header is at 0 and the coordinate reads at
    // 1 and 2; a kernel without a coordinate input gives 1.
    void OnParameter(const std::string& name, int32_t mask, int32_t type, int32_t first, int32_t ordinal) override {
        lines.push_back("param " + name + " mask " + std::to_string(mask) + " type " + std::to_string(type) +
                        " first " + std::to_string(first) + " #" + std::to_string(ordinal));
    }
    // Values come through one of the two arrays: floats when it is not null, otherwise ints. A
    // null key means the values are the parameter's own, shown as "(value)", rather than a named
    // metadata entry.
    void OnParameterMetadataValues(const std::string& p, int32_t type, const float* floats, const int32_t* ints,
                                   int32_t count, const std::string* key) override {
        std::string s = "param values " + p + " " + std::to_string(type) + " " + (key ? *key : "(value)") + ":";
        // With %g a number has at most six significant digits, so the space, sign and exponent fit
        // easily in 32 characters. Whole floats print without a decimal point, which is why the
        // expected lines read "1 1 1 1".
        char text[32];
        for (int32_t i = 0; i < count; ++i) {
            std::snprintf(text, sizeof text, " %g", floats ? double(floats[i]) : double(ints[i]));
            s += text;
        }
        lines.push_back(s);
    }
};

// Each comparison adds 0 or 1, so the sum is the number of instructions with this opcode.
int32_t CountOps(const std::vector<ShaderInstruction>& p, uint8_t op) {
    int32_t n = 0;
    for (const ShaderInstruction& in : p) n += in.op == op;
    return n;
}

TEST(ShaderByteCode, ReportsTheDeclarationsAndWritesTheDefaults) {
    RecordingDecoder d(TintKernel());
    ASSERT_TRUE(d.Decode()) << ShaderDecodeErrorText(d.Error());
    // The parameter's four value instructions follow the header and the two coordinate reads.
    const std::vector<std::string> expected = {
        "name Tint",
        "meta namespaceVersion 3",
        "meta vendor Kestrel tests",
        "input src 0 4",
        "param tint mask 15 type 4 first 3 #0",
        "param values tint 4 (value): 1 1 1 1",
        "param values tint 4 defaultValue: 1 1 1 1",
        "param text tint description colour factor",
    };
    // The single default value record of the tint kernel gives two lines, first as the parameter's
    // value and then under its key. The version, the coordinate input and the output give none.
    EXPECT_EQ(d.lines, expected);
    const std::vector<ShaderInstruction>& p = d.Program();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(kShaderHeader, p[0].op);
    // The header's dst holds the length of the whole program in instructions, the header itself
    // included.
    EXPECT_EQ(int32_t(p.size()), p[0].dst);
    EXPECT_EQ(4, d.OutputType());
    EXPECT_EQ(1, d.TexturesSampled());
    EXPECT_EQ(kShaderCoordX, p[1].op);
    EXPECT_EQ(kShaderCoordY, p[2].op);
    // Indices 3 to 6 are the four components of tint, starting at the "first 3" of its report.
    // Their extra field carries the bits of the float, so 1.0f is compared as a bit pattern and
    // not as the integer 1.
    for (int i = 3; i < 7; ++i) {
        EXPECT_EQ(kShaderConstant, p[size_t(i)].op);
        EXPECT_EQ(0, p[size_t(i)].src);  // cleared by the renumbering
        EXPECT_EQ(std::bit_cast<int32_t>(1.0f), p[size_t(i)].extra);
    }
    EXPECT_EQ(kShaderOutput, p[p.size() - 2].op);
    EXPECT_EQ(kXYZW, p[p.size() - 2].aux2);
    EXPECT_EQ(kShaderEnd, p.back().op);
    // The first lowered code record follows the header, two coordinate reads and four parameter
    // values: 1 + 2 + 4 = 7.
    const ShaderInstruction& sample = p[7];
    EXPECT_EQ(kShaderSample, sample.op);
    EXPECT_EQ(0, sample.aux1);
    EXPECT_EQ(1, sample.aux3);
    // The output register's four components stay adjacent and the register count covers all.
    EXPECT_EQ(sample.dst, p[p.size() - 2].dst);
    EXPECT_GE(p[0].left, p[p.size() - 2].dst + 4);
    // The interpreter takes what the decoder makes.
    ShaderInterpreter* set = CreateShaderInstances(p.data(), p.size(), nullptr, false);
    EXPECT_NE(nullptr, set);
    DestroyShaderInstances(set);
}

// Runs a decoded program for one pixel into a float4 output.
std::vector<float> RunOnePixel(const std::vector<uint8_t>& bytes, std::string* error) {
    // The decoder lives until the function returns, so the program handed over by pointer below
    // stays valid through the run. On failure the reason goes to *error and the result is empty,
    // so callers must check the size before indexing.
    RecordingDecoder d(bytes);
    if (!d.Decode()) {
        *error = ShaderDecodeErrorText(d.Error());
        return {};
    }
    ShaderInterpreter* it = CreateShaderInstances(d.Program().data(), d.Program().size(), nullptr, false);
    if (!it) {
        *error = "refused by the interpreter";
        return {};
    }
    // The fill value differs from every expected result, so a component the program fails to write
    // cannot pass for a correct 0.
    std::vector<float> out(4, -99.0f);
    // Entry 0 points straight at the storage of out, so the vector must not be resized before the
    // run. No other entry is filled in, and none of the kernels run here samples a texture.
    it->table[0] = ShaderInputEntry{1, 1, ShaderInputEntry::Format(kShaderPixelsFloat, 4, 16),
                                    reinterpret_cast<uint8_t*>(out.data())};
    it->slots[0].laneStepX = 1;
    it->slots[0].rowStepY = 1;
    it->Run(1, 1, 1);
    DestroyShaderInstances(it);
    return out;
}

// A kernel whose output is register 1 (float4), with `body` in between.
std::vector<uint8_t> Kernel(const ShaderBytes& body) {
    // The output is declared before the body, and the body may still bring declarations of its
    // own, such as a parameter. Register components that no record writes are expected to read as
    // 0, which the length case relies on for y, z and w.
    ShaderBytes b;
    b.Output(1);
    b.Raw(body.bytes);
    return b.bytes;
}

// A load constant record gives one value to every component of its mask, so four different values
// take four records with one-component masks.
ShaderBytes Vec(uint16_t reg, float x, float y, float z, float w) {
    ShaderBytes b;
    b.Const(reg, kX, x).Const(reg, kY, y).Const(reg, kZ, z).Const(reg, kW, w);
    return b;
}

// Two-operand records use the destination as their first operand and write the result back to it.
// That is why the bodies load register 1 first and then read the answer from it.
TEST(ShaderByteCode, LoweredOperationsCompute) {
    struct Case {
        const char* what;
        ShaderBytes body;
        std::vector<float> expected;
    };
    // The first builder is taken by value because Raw appends to the object it is called on. Raw
    // returns a reference to that local, but the lambda's deduced return type makes it a copy, so
    // nothing dangles.
    auto with = [](ShaderBytes b, const ShaderBytes& more) { return b.Raw(more.bytes); };
    std::vector<Case> cases;
    cases.push_back({"add", with(Vec(1, 1, 2, 3, 4), Vec(2, 10, 20, 30, 40)).Code(kAdd, 1, kXYZW, 2, 4),
                     {11, 22, 33, 44}});
    // Mask y, w with swizzle x, z: y takes the first selector, w the second.
    cases.push_back({"mask and swizzle pair in order",
                     with(Vec(1, 0, 0, 0, 0), Vec(2, 1, 2, 3, 4)).Code(kMove, 1, kY | kW, 2, 2, Swz(0, 2, 0, 0)),
                     {0, 1, 0, 3}});
    // Selectors go to the masked components in order, so the max needs Swz(2, 3) to pair z with z
    // and w with w. The min gives min(1, 3) = 1 and min(5, 3) = 3, the max gives max(-2, 3) = 3
    // and max(8, 3) = 8.
    cases.push_back({"float4 min and max", with(Vec(1, 1, 5, -2, 8), Vec(2, 3, 3, 3, 3))
                                               .Code(kMin, 1, kXY, 2, 2)
                                               .Code(kMax, 1, kZ | kW, 2, 2, Swz(2, 3)),
                     {1, 3, 3, 8}});
    // Both operands and the result are the same register: 1x1 + 2x3 = 7, 1x2 + 2x4 = 10, 3x1 + 4x3
    // = 15, 3x2 + 4x4 = 22. Writing x before the rest is computed would spoil the second value,
    // giving 7x2 + 2x4 = 22.
    cases.push_back({"two by two matrix times itself in place",
                     Vec(1, 1, 2, 3, 4).Code(kMatMul, 1, 0, 1, 1, kSame, 1), {7, 10, 15, 22}});
    // The vector (5, 6) is in the destination and the matrix in the source: 5x1 + 6x2 = 17 and 5x3
    // + 6x4 = 39.
    cases.push_back({"vector times matrix rows",
                     with(Vec(2, 1, 2, 3, 4), Vec(1, 5, 6, 0, 0)).Code(kVecMat, 1, kXY, 2, 1, kSame, 1),
                     {17, 39, 0, 0}});
    // Same operands as the case before, paired the other way: 5x1 + 6x3 = 23 and 5x2 + 6x4 = 34. A
    // mix-up of the two opcodes would therefore show.
    cases.push_back({"vector times matrix columns",
                     with(Vec(2, 1, 2, 3, 4), Vec(1, 5, 6, 0, 0)).Code(kMatVec, 1, kXY, 2, 1, kSame, 1),
                     {23, 34, 0, 0}});
    // A matrix record names its size in the matrix bits and leaves the mask 0; the same add with a
    // mask is among the refused cases further down.
    cases.push_back({"matrix add over all components",
                     with(Vec(1, 1, 2, 3, 4), Vec(2, 1, 1, 1, 1)).Code(kAdd, 1, 0, 2, 1, kSame, 1), {2, 3, 4, 5}});
    cases.push_back({"normalize", with(Vec(2, 3, 4, 0, 0), Vec(1, 0, 0, 0, 0)).Code(kNormalize, 1, kXY, 2, 2),
                     {0.6f, 0.8f, 0, 0}});
    cases.push_back({"length", Vec(2, 3, 4, 0, 0).Code(kLength, 1, kX, 2, 2), {5, 0, 0, 0}});
    // The mask xy says which components are read, but the result goes to x alone and y keeps its
    // 1. The differences are 3 and 4, so the distance is 5.
    cases.push_back({"distance", with(Vec(1, 1, 1, 0, 0), Vec(2, 4, 5, 0, 0)).Code(kDistance, 1, kXY, 2, 2),
                     {5, 1, 0, 0}});
    // 1x4 + 2x5 + 3x6 = 32 lands in x, while y and z keep 2 and 3 although the mask names them.
    cases.push_back({"dot", with(Vec(1, 1, 2, 3, 0), Vec(2, 4, 5, 6, 0)).Code(kDot, 1, kXYZ, 2, 3),
                     {32, 2, 3, 0}});
    // The w of 7 lies outside the mask and has to survive the product.
    cases.push_back({"cross", with(Vec(1, 1, 0, 0, 7), Vec(2, 0, 1, 0, 0)).Code(kCross, 1, kXYZ, 2, 3),
                     {0, 0, 1, 7}});
    // Equal compares every component with the source's first selected one and folds the
    // results into integer register 0's x; less leaves one flag per component.
    cases.push_back({"equal of two float4",
                     with(Vec(2, 1, 1, 1, 1), Vec(3, 1, 9, 9, 9))
                         .Code(kEqual, 2, kXYZW, 3, 4)
                         .Code(kToFloat, 1, kX, kInt | 0, 1),
                     {1, 0, 0, 0}});
    // The source's first value is 1 and only the destination's w differs from it. One difference
    // is enough for not equal, whereas equal needs all components to match.
    cases.push_back({"not equal of two float4",
                     with(Vec(2, 1, 1, 1, 2), Vec(3, 1, 0, 0, 0))
                         .Code(kNotEqual, 2, kXYZW, 3, 4)
                         .Code(kToFloat, 1, kX, kInt | 0, 1),
                     {1, 0, 0, 0}});
    // The destination is the left side: 1 < 2 holds, 5 < 2 and 3 < 3 do not, 0 < 1 holds.
    cases.push_back({"less of two float4",
                     with(Vec(2, 1, 5, 3, 0), Vec(3, 2, 2, 3, 1))
                         .Code(kLess, 2, kXYZW, 3, 4)
                         .Code(kToFloat, 1, kXYZW, kInt | 0, 4),
                     {1, 0, 0, 1}});
    // The condition is loaded with ConstBits because it must be the integer 1; Const would store
    // the bits of 1.0f. The cases below append to copies of this builder, so each starts from the
    // same registers.
    ShaderBytes select;
    select.ConstBits(kInt | 1, kX, 1).Raw(Vec(2, 1, 2, 3, 4).bytes).Raw(Vec(3, 5, 6, 7, 8).bytes);
    cases.push_back({"select takes a when the condition is 1",
                     ShaderBytes(select).Select(1, kXYZW, kInt | 1, kSame, 2, kSame, 3, kSame, 4), {1, 2, 3, 4}});
    // A condition of 2 shows that exactly 1 is tested and not merely non-zero. The swizzle reads b
    // from w to x, turning 5, 6, 7, 8 into 8, 7, 6, 5.
    cases.push_back({"select takes b otherwise",
                     ShaderBytes(select).ConstBits(kInt | 1, kX, 2).Select(1, kXYZW, kInt | 1, kSame, 2, kSame, 3,
                                                                            Swz(3, 2, 1, 0), 4),
                     {8, 7, 6, 5}});
    // Components beyond the destination mask's land on x, where the mask has no more to name.
    cases.push_back({"select of more components than the mask names",
                     ShaderBytes(select).Select(1, kZ, kInt | 1, kSame, 2, kSame, 3, kSame, 2), {2, 0, 1, 0}});
    // The condition has to be an integer register; a float one is refused as bad operands.
    ShaderBytes branch;
    branch.ConstBits(kInt | 1, kX, 0).If(kInt | 1).Const(1, kX, 1).Else().Const(1, kX, 2).EndIf();
    cases.push_back({"if takes the else branch on 0", branch, {2, 0, 0, 0}});
    // 2.5 converts to 2 and is added to the integer 40 in x, giving 42, while y lies outside the
    // add's mask and stays 40. The same add opcode serves integers when both registers carry the
    // integer bit.
    cases.push_back({"integer add and conversions",
                     ShaderBytes()
                         .ConstBits(kInt | 1, kXY, 40)
                         .Const(2, kX, 2.5f)
                         .Code(kToInt, kInt | 2, kX, 2, 1)
                         .Code(kAdd, kInt | 1, kX, kInt | 2, 1)
                         .Code(kToFloat, 1, kXY, kInt | 1, 2),
                     {42, 40, 0, 0}});
    // With flags 1 and 0, any gives 1 and all gives 0, and each result is written to both
    // components of its mask. The final swizzle reads x, x, z, z.
    ShaderBytes flags;
    flags.ConstBits(kInt | 1, kX, 1).ConstBits(kInt | 1, kY, 0).Const(1, kX, 0);
    cases.push_back({"any and all",
                     ShaderBytes(flags)
                         .Code(kAny, kInt | 2, kXY, kInt | 1, 2)
                         .Code(kAll, kInt | 2, kZ | kW, kInt | 1, 2)
                         .Code(kToFloat, 1, kXYZW, kInt | 2, 4, Swz(0, 0, 2, 2)),
                     {1, 1, 0, 0}});
    // A default value longer than its parameter stops at the parameter's slots: the constant
    // loaded after the parameter keeps its value.
    cases.push_back({"a long default value stays in its parameter",
                     ShaderBytes()
                         .Param(kIn, kFloat, 2, kX, "a")
                         .Const(1, kX, 7)
                         .ParamFloats(kFloat4, "defaultValue", {2, 100, 100, 100})
                         .Code(kAdd, 1, kX, 2, 1),
                     {9, 0, 0, 0}});
    for (Case& c : cases) {
        std::string error;
        std::vector<float> out = RunOnePixel(Kernel(c.body), &error);
        // A refused kernel returns an empty vector, so the size must be asserted before the loop
        // below indexes it.
        ASSERT_EQ(out.size(), 4u) << c.what << ": " << error;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[size_t(i)], c.expected[size_t(i)], 1e-5) << c.what << " [" << i << "]";
    }
}

TEST(ShaderByteCode, ProgramShapes) {
    {
        // Zero and negative zero share a constant; two NaNs do not.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The count of three is one constant for both zeros, which compare equal although their
        // bits differ, plus one for each NaN, which is unequal even to itself.
        RecordingDecoder d(Kernel(ShaderBytes().Const(1, kX, 0.0f).Const(1, kY, -0.0f).Const(1, kZ, nan).Const(1, kW, nan)));
        ASSERT_TRUE(d.Decode());
        EXPECT_EQ(3, CountOps(d.Program(), kShaderConstant));
    }
    {
        // A one-component coordinate input reads x only.
        RecordingDecoder d(Kernel(ShaderBytes().Param(kIn, kFloat2, 0, kX, "_OutCoord")));
        ASSERT_TRUE(d.Decode());
        // The input is declared as a float2 with a mask of x alone, so the mask and not the type
        // decides how many coordinates are read.
        EXPECT_EQ(1, CountOps(d.Program(), kShaderCoordX));
        EXPECT_EQ(0, CountOps(d.Program(), kShaderCoordY));
    }
    {
        // A three by three parameter takes nine value slots, the rows' x to z.
        RecordingDecoder d(Kernel(ShaderBytes().Param(kIn, kMat3, 4, kXYZW, "m")));
        ASSERT_TRUE(d.Decode());
        // The nine constants are present although no default value was given, and for the same
        // reason no "param values" line is reported.
        EXPECT_EQ(9, CountOps(d.Program(), kShaderConstant));
        EXPECT_EQ(d.lines, std::vector<std::string>{"param m mask 15 type 6 first 1 #0"});
    }
    {
        // The first if carries the greatest nesting depth.
        ShaderBytes b;
        // Two ifs are nested and a third follows at the outer level, so the depth to find is 2 and
        // not the count of 3.
        b.ConstBits(kInt | 1, kX, 1).If(kInt | 1).If(kInt | 1).Const(1, kX, 1).EndIf().EndIf().If(kInt | 1).EndIf();
        RecordingDecoder d(Kernel(b));
        ASSERT_TRUE(d.Decode());
        for (const ShaderInstruction& in : d.Program())
            if (in.op == kShaderIf) {
                EXPECT_EQ(2, in.src);
                break;
            }
    }
    {
        // As many constants as fit below the temporaries decode.
        ShaderBytes b;
        // Every bit pattern is different, because equal values would share one constant. All go to
        // the same register component, so the number of constants is what grows.
        for (int32_t i = 0; i < ShaderByteCodeDecoder::kMaxConstants; ++i) b.ConstBits(1, kX, uint32_t(i));
        RecordingDecoder d(Kernel(b));
        EXPECT_TRUE(d.Decode()) << ShaderDecodeErrorText(d.Error());
    }
}

// Each case must fail with its own error, not just fail. Most bodies go through Kernel so that an
// output is declared and the missing output error cannot hide the one being tested.
TEST(ShaderByteCode, RefusesMalformedByteCode) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ShaderDecodeError error;
    };
    // Eight bytes are the size of one plain code record, so the zeros form a complete record and
    // are refused for their operands, not for running out of data.
    const std::vector<uint8_t> zeros(8, 0);
    ShaderBytes manyConstants;
    // The bound is inclusive, which makes one constant more than the count that ProgramShapes
    // decodes successfully.
    for (int32_t i = 0; i <= ShaderByteCodeDecoder::kMaxConstants; ++i) manyConstants.ConstBits(1, kX, uint32_t(i));
    ShaderBytes products;
    // The records take 6000 x 8 = 48,000 bytes, but each four by four product stands for 64
    // multiplications, 384,000 in total.
    for (int i = 0; i < 6000; ++i) products.Code(kMatMul, 4, 0, 8, 1, kSame, 3);
    // Two cases depend on record sizes. Code writes only the first 8 of a select's 16 bytes, which
    // cuts that record short. A version record is complete at 5 bytes, yet it is refused as the
    // last record, while the tint kernel opens with one and decodes.
    const Case cases[] = {
        {"an all-zero record", ShaderBytes().Output(1).Raw(zeros).bytes, ShaderDecodeError::kBadOperands},
        {"declarations without an output", ShaderBytes().Name("k").OutCoord(0).bytes, ShaderDecodeError::kNoOutput},
        {"an output of five floats", ShaderBytes().Output(1, 5).bytes, ShaderDecodeError::kNoOutput},
        {"a short last record", ShaderBytes().Output(1).Version().bytes, ShaderDecodeError::kEndOfData},
        {"a code record cut short", ShaderBytes().Output(1).Raw({0x01, 0x01, 0x00}).bytes,
         ShaderDecodeError::kEndOfData},
        {"a select cut short", ShaderBytes().Output(1).Code(kSelect, 1, kX, kInt | 1, 1).bytes,
         ShaderDecodeError::kEndOfData},
        {"opcode 0x40", Kernel(ShaderBytes().Code(0x40, 1, kX, 2, 1)), ShaderDecodeError::kBadOpcode},
        {"opcode 0xA6", Kernel(ShaderBytes().Code(0xA6, 1, kX, 2, 1)), ShaderDecodeError::kBadOpcode},
        {"float add of an integer", Kernel(ShaderBytes().Code(kAdd, 1, kX, kInt | 2, 1)),
         ShaderDecodeError::kBadOperands},
        {"components that do not match", Kernel(ShaderBytes().Code(kAdd, 1, kXY, 2, 3)),
         ShaderDecodeError::kBadOperands},
        {"a matrix of integers", Kernel(ShaderBytes().Code(kAdd, kInt | 1, 0, kInt | 2, 1, kSame, 1)),
         ShaderDecodeError::kBadOperands},
        {"a matrix add with a mask", Kernel(ShaderBytes().Code(kAdd, 1, kX, 2, 1, kSame, 1)),
         ShaderDecodeError::kBadOperands},
        {"a matrix pow", Kernel(ShaderBytes().Code(kPow, 1, 0, 2, 1, kSame, 1)), ShaderDecodeError::kBadOperands},
        {"a sample of one coordinate", Kernel(ShaderBytes().Code(kNearest, 1, kXYZW, 0, 1)),
         ShaderDecodeError::kBadOperands},
        {"a texture without an input slot", Kernel(ShaderBytes().Code(kNearest, 1, kXYZW, 0, 2, kSame, 0, 15)),
         ShaderDecodeError::kBadTexture},
        {"a float if condition", Kernel(ShaderBytes().If(2)), ShaderDecodeError::kBadOperands},
        {"an else without if", Kernel(ShaderBytes().Else()), ShaderDecodeError::kBadControlFlow},
        {"an end if without if", Kernel(ShaderBytes().EndIf()), ShaderDecodeError::kBadControlFlow},
        {"a second else", Kernel(ShaderBytes().If(kInt | 1).Else().Else().EndIf()), ShaderDecodeError::kBadControlFlow},
        {"an if left open", Kernel(ShaderBytes().If(kInt | 1)), ShaderDecodeError::kBadControlFlow},
        {"a string parameter", Kernel(ShaderBytes().Param(kIn, 12, 2, kX, "s")), ShaderDecodeError::kBadDeclaration},
        {"a coordinate output", Kernel(ShaderBytes().Param(kOut, kFloat2, 0, kXY, "_OutCoord")),
         ShaderDecodeError::kBadDeclaration},
        {"kernel metadata of a float",
         Kernel(ShaderBytes().Raw({0xA0, 1, 'k', 0, 0, 0, 0x80, 0x3F})), ShaderDecodeError::kBadDeclaration},
        {"version 2", ShaderBytes().Version(2).Output(1).bytes, ShaderDecodeError::kBadDeclaration},
        {"too many constants", Kernel(manyConstants), ShaderDecodeError::kTooManyConstants},
        {"a program too large", Kernel(products), ShaderDecodeError::kTooLarge},
    };
    for (const Case& c : cases) {
        RecordingDecoder d(c.bytes);
        EXPECT_FALSE(d.Decode()) << c.what;
        EXPECT_EQ(int(c.error), int(d.Error())) << c.what << ": " << ShaderDecodeErrorText(d.Error());
        // A failed decode must leave no partly lowered program behind that a caller could run.
        EXPECT_TRUE(d.Program().empty()) << c.what;
    }
}

// Byte code changed at random never crashes the decoder, and whatever decodes the
// interpreter accepts.
TEST(ShaderByteCode, MutatedByteCodeDecodesOrFailsCleanly) {
    const std::vector<uint8_t> base = TintKernel();
    // The fixed seed gives the same changes in every run, so a round number in a failure message
    // is enough to repeat it.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // The unsigned product wraps modulo 2^32. The low bits of such a generator repeat after
        // short periods, so they are dropped before the callers take remainders.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int32_t decoded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> b = base;
        const int changes = 1 + int(next() % 4);
        for (int k = 0; k < changes; ++k) {
            const uint32_t r = next();
            // About one change in five cuts the bytes to a strictly shorter length, possibly 0.
            // The empty checks then keep the later changes of the round from taking a remainder by
            // zero.
            if (r % 5 == 0 && !b.empty())
                b.resize(next() % b.size());
            else if (!b.empty())
                b[next() % b.size()] = uint8_t(next());
        }
        RecordingDecoder d(b);
        // A refusal is a valid outcome here; reaching this line without a crash is what the round
        // tests.
        if (!d.Decode()) continue;
        ++decoded;
        ShaderInterpreter* set = CreateShaderInstances(d.Program().data(), d.Program().size(), nullptr, false);
        EXPECT_NE(nullptr, set) << "round " << round;
        DestroyShaderInstances(set);
    }
    // If every round were refused, the interpreter check above would not have run at all.
    EXPECT_GT(decoded, 0);
}

}  // namespace
