// The GPU presenter's pieces: the shader token buffer, the GLSL generator, the conversion
// shaders (checked with an independent GLSL compiler), and presentation through Mesa's OpenGL
// off screen, read back and compared with the canvas.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScopedVariable.h"
#include "core/testing/ScratchFolder.h"
#include "gc/Telemetry.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/host/ProfilerState.h"
#include "kestrel/platform/mac/ConversionShaderBuilder.h"
#include "kestrel/platform/mac/GLSLSourceGenerator.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/OpenGLDisplayVideoPlane.h"
#include "kestrel/platform/mac/OpenGLReadbackCanvas.h"
#include "kestrel/platform/mac/ShaderTokenBuffer.h"
#include "kestrel/platform/mac/tests/OffscreenPresenter.h"
#include "kestrel/platform/mac/tests/TestHeap.h"

using namespace shadertoken;

namespace {

constexpr uint32_t kTexToken = 0x03000042;
constexpr uint32_t kDclToken = 0x0200001F;

std::string Generate(const ShaderTokenBuffer& b, uint32_t target = kGLTexture2D)
{
    std::string s;
    GenerateGLSL(b, &s, target);
    return s;
}

// The body lines of a generated shader (between the braces of main).
std::string Body(const std::string& glsl)
{
    const size_t open = glsl.find("{\n");
    const size_t close = glsl.rfind("}\n");
    return open == std::string::npos ? "" : glsl.substr(open + 2, close - open - 2);
}

ShaderTokenBuffer Program(std::initializer_list<std::initializer_list<uint32_t>> instructions)
{
    ShaderTokenBuffer b(kPixelShader20, ShaderTokenBuffer::kPresenterFirstConstant);
    for (auto i : instructions) b.Append(i);
    b.AppendEnd();
    return b;
}

}  // namespace

TEST(ShaderTokenBuffer, GrowsInStepsOfThirtyTwoAndInsertsConstantsAfterTheVersion)
{
    ShaderTokenBuffer b;
    for (int i = 0; i < 16; ++i) b.Append({uint32_t(i)});
    EXPECT_EQ(b.Capacity(), 16u);
    b.Reserve(0);
    EXPECT_EQ(b.Capacity(), 16u);  // count + extra equal to the capacity: no growth
    b.Reserve(4);
    EXPECT_EQ(b.Capacity(), 32u);  // (16 + 4 + 32) rounded down to 32

    ShaderTokenBuffer v(kPixelShader20, 13);
    EXPECT_EQ(v.InsertConstant(v.nextConstant, 0.5f, -0.0625f, 1.0f, 0.0f), 13);
    ASSERT_EQ(v.Count(), 7);
    const float x = 0.5f;
    uint32_t xBits;
    std::memcpy(&xBits, &x, 4);
    EXPECT_EQ(v.Items()[0], kPixelShader20);
    EXPECT_EQ(v.Items()[1], 0x05000051u);
    EXPECT_EQ(v.Items()[2], 0xA00F000Du);
    EXPECT_EQ(v.Items()[3], xBits);
}

TEST(ShaderTokenBuffer, AnalysisCountsRegistersSlotsAndDependentReads)
{
    ShaderTokenBuffer b = Program({
        {kTexToken, Dest(kTemp, 0), Source(kTexture, 0), Source(kSampler, 0)},
        {InstructionToken(kAdd, 3), Dest(kTemp, 3), Source(kTemp, 0), Source(kConst, 2)},
        {InstructionToken(kMov, 2), Dest(kTemp, 1), Source(kTemp, 3)},
        {InstructionToken(kMov, 2), Dest(kTemp, 2), Source(kInput, 0)},
        // reads through r0, which a texture read wrote: two indirections
        {kTexToken, Dest(kTemp, 0), Source(kTemp, 0), Source(kSampler, 0)},
    });
    ShaderResourceUsage u;
    b.AnalyseResources(&u);
    EXPECT_EQ(u[ShaderResourceUsage::kTemporaries], 4);
    EXPECT_EQ(u[ShaderResourceUsage::kConstants], 1);
    EXPECT_EQ(u[ShaderResourceUsage::kInputs], 1);
    EXPECT_EQ(u[ShaderResourceUsage::kSlots], 5);
    EXPECT_EQ(u[ShaderResourceUsage::kTextureSlots], 2);
    EXPECT_EQ(u[ShaderResourceUsage::kAluSlots], 3);
    EXPECT_EQ(u[ShaderResourceUsage::kIndirections], 2);

    // A truncated last instruction is read no further than the buffer.
    ShaderTokenBuffer cut(kPixelShader20, 0);
    cut.Append({InstructionToken(kMad, 4), Dest(kTemp, 0)});
    cut.AnalyseResources(&u);
    EXPECT_EQ(u[ShaderResourceUsage::kTemporaries], 1);
}

TEST(ShaderTokenBuffer, LimitChecksReportTheFirstExcessInOrder)
{
    struct Report {
        int32_t id = 0, limit = 0, count = 0;
        bool vertex = false;
        int calls = 0;
    };
    struct Sink : Stage3DErrorSink {
        Report r;
        void ReportLimit(int32_t id, int32_t limit, int32_t count, bool isVertex) override
        {
            r = {id, limit, count, isVertex, r.calls + 1};
        }
    };
    using E = ShaderResourceUsage;
    // Everything within its limit; each case then raises some counts.
    auto within = [] {
        ShaderResourceUsage u;
        const E::Entry limits[] = {E::kFragmentSlotLimit, E::kVertexSlotLimit, E::kAluLimit, E::kTextureLimit,
                                   E::kFragmentConstantLimit, E::kVertexConstantLimit, E::kTemporaryLimit,
                                   E::kInputLimit, E::kIndirectionLimit, E::kSecondTextureLimit};
        for (E::Entry l : limits) u[l] = 96;
        return u;
    };
    struct Case {
        const char* name;
        bool vertex;
        std::initializer_list<std::pair<E::Entry, int32_t>> counts;
        int32_t id, limit, count;
    } cases[] = {
        {"all within", false, {{E::kSlots, 96}, {E::kIndirections, 95}}, 0, 0, 0},
        {"slots before everything", false, {{E::kSlots, 97}, {E::kAluSlots, 200}, {E::kTemporaries, 200}}, 3715, 96, 97},
        {"alu", false, {{E::kAluSlots, 97}, {E::kConstants, 200}}, 3716, 96, 97},
        {"texture", false, {{E::kTextureSlots, 97}, {E::kConstants, 200}}, 3717, 96, 97},
        {"constants", false, {{E::kConstants, 97}, {E::kInputs, 200}}, 3718, 96, 97},
        {"vertex skips alu and texture", true, {{E::kAluSlots, 200}, {E::kTextureSlots, 200}}, 0, 0, 0},
        {"vertex constants", true, {{E::kConstants, 97}, {E::kInputs, 200}}, 3718, 96, 97},
        {"varyings before temporaries", true, {{E::kInputs, 97}, {E::kTemporaries, 200}}, 3720, 96, 97},
        {"temporaries", false, {{E::kTemporaries, 97}, {E::kIndirections, 200}}, 3719, 96, 97},
        {"indirections equal to the limit", false, {{E::kIndirections, 96}}, 3721, 95, 96},
        {"second textures", false, {{E::kSecondTextures, 97}}, 3717, 96, 97},
    };
    for (const Case& c : cases) {
        ShaderResourceUsage u = within();
        for (auto [entry, value] : c.counts) u[entry] = value;
        Sink sink;
        EXPECT_EQ(CheckResourceLimits(u, &sink, c.vertex), c.id == 0) << c.name;
        EXPECT_EQ(sink.r.calls, c.id == 0 ? 0 : 1) << c.name;
        EXPECT_EQ(sink.r.id, c.id) << c.name;
        EXPECT_EQ(sink.r.limit, c.limit) << c.name;
        EXPECT_EQ(sink.r.count, c.count) << c.name;
        EXPECT_EQ(sink.r.vertex, c.id != 0 && c.vertex) << c.name;
        EXPECT_EQ(CheckResourceLimits(u, nullptr, c.vertex), c.id == 0) << c.name;  // no sink: still answers
    }
    EXPECT_EQ(ShaderLimitMessage(3715, "fragment", 96, 97),
              "Too many instructions used in native shader. Detected 97 but can only support 96 for fragment program.");
    EXPECT_EQ(ShaderLimitMessage(3721, "vertex", 3, 4),
              "Too many indirect texture reads in native shader. Detected 4 but can only support 3 for vertex program.");
    EXPECT_EQ(ShaderLimitMessage(3716, "fragment", 1, 2).rfind("Too many ALU instructions in native shader.", 0), 0u);
    EXPECT_EQ(ShaderLimitMessage(3720, "vertex", 1, 2).rfind("Too many varying registers used in native shader.", 0),
              0u);
}

TEST(GLSLSourceGenerator, MatrixProductsAndSubroutines)
{
    const uint32_t v0 = Source(kTexture, 0);
    auto dp = [](uint32_t op, uint32_t mask, uint32_t row) {
        return std::vector<uint32_t>{InstructionToken(op, 3), Dest(kTemp, 0, mask), Source(kTemp, 1),
                                     Source(kConst, row)};
    };
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> instructions;
        const char* body;
    } cases[] = {
        {"m4x4", {{InstructionToken(kM4x4, 3), Dest(kTemp, 0), v0, Source(kConst, 4)}},
         "r0 = vec4(dot(gl_TexCoord[0], c4), dot(gl_TexCoord[0], c5), dot(gl_TexCoord[0], c6), "
         "dot(gl_TexCoord[0], c7));\n"},
        {"m3x2", {{InstructionToken(kM3x2, 3), Dest(kTemp, 0, 3), v0, Source(kConst, 4)}},
         "r0.rg = vec2(dot(gl_TexCoord[0].rgb, c4.rgb), dot(gl_TexCoord[0].rgb, c5.rgb));\n"},
        {"m4x3 into a full mask writes three rows",
         {{InstructionToken(kM4x3, 3), Dest(kTemp, 0), v0, Source(kConst, 4)}},
         "r0.rgb = vec3(dot(gl_TexCoord[0], c4), dot(gl_TexCoord[0], c5), dot(gl_TexCoord[0], c6));\n"},
        {"two dp3 rows fuse", {dp(kDp3, 1, 8), dp(kDp3, 2, 9)}, "r0.rg = vec2(dot(r1.rgb, c8.rgb), dot(r1.rgb, c9.rgb));\n"},
        {"two dp4 rows stay apart", {dp(kDp4, 1, 8), dp(kDp4, 2, 9)}, "r0.r = dot(r1, c8);\nr0.g = dot(r1, c9);\n"},
        {"three dp4 rows fuse, the fourth breaks the run",
         {dp(kDp4, 1, 8), dp(kDp4, 2, 9), dp(kDp4, 4, 10), dp(kDp4, 8, 12)},
         "r0.rgb = vec3(dot(r1, c8), dot(r1, c9), dot(r1, c10));\nr0.a = dot(r1, c12);\n"},
        {"subroutines",
         {{InstructionToken(kCall, 1), Source(kLabelReg, 2)},
          {InstructionToken(kCallNz, 2), Source(kLabelReg, 2), Source(kConstBool, 1)},
          {InstructionToken(kRet, 0)},
          {InstructionToken(kLabel, 1), Source(kLabelReg, 2)},
          {InstructionToken(kRet, 0)}},
         "L2();\nif (b1) L2();\n}\n\nconst void L2()\n{\n}\n"},
    };
    for (const Case& c : cases) {
        ShaderTokenBuffer b(kPixelShader20, 0);
        b.Append({kDclToken, 0x80000000, Dest(kTexture, 0, 3)});
        for (const auto& i : c.instructions) {
            b.Reserve(i.size());
            for (uint32_t t : i) b.Append({t});
        }
        b.AppendEnd();
        EXPECT_EQ(Body(Generate(b)), c.body) << c.name;
    }
    // The rows are vector uniforms, each declared once.
    ShaderTokenBuffer twice = Program({{InstructionToken(kM3x3, 3), Dest(kTemp, 0, 7), v0, Source(kConst, 4)},
                                       {InstructionToken(kM3x3, 3), Dest(kTemp, 1, 7), v0, Source(kConst, 4)}});
    const std::string glsl = Generate(twice);
    EXPECT_NE(glsl.find("uniform  vec4 c4;\nuniform  vec4 c5;\nuniform  vec4 c6;\n"), std::string::npos) << glsl;
    size_t declared = 0;
    for (size_t at = glsl.find("uniform  vec4 c4;"); at != std::string::npos; at = glsl.find("uniform  vec4 c4;", at + 1))
        ++declared;
    EXPECT_EQ(declared, 1u) << glsl;
}

TEST(GLSLSourceGenerator, CanvasConversionIsTheDocumentedText)
{
    ShaderTokenBuffer b(kPixelShader20, 13);
    BuildConversionShader(&b, kSourceCanvasRGBA, false, kCanvasChannels);
    b.Append({InstructionToken(kMov, 2), Dest(kColorOut, 0), Source(kTemp, 0)});
    b.AppendEnd();
    EXPECT_EQ(Generate(b),
              "uniform sampler2D s0;\n vec4 r0;\nvoid main(void)\n{\nr0 = texture2D(s0, gl_TexCoord[0].xy);\n"
              "gl_FragColor = r0;\n}\n");
    const std::string rect = Generate(b, kGLTextureRectangle);
    EXPECT_EQ(rect.rfind("#extension GL_ARB_texture_rectangle : enable\nuniform sampler2DRect s0;", 0), 0u) << rect;
    EXPECT_NE(rect.find("texture2DRect(s0, gl_TexCoord[0].xy)"), std::string::npos);

    EXPECT_EQ(Generate(Program({})), "");  // version and end only
    ShaderTokenBuffer dclOnly(kPixelShader20, 0);
    dclOnly.Append({kDclToken, 0x80000000, Dest(kTexture, 0, 3)});
    EXPECT_EQ(Generate(dclOnly), "void main(void)\n{\n}\n");
}

TEST(GLSLSourceGenerator, InstructionForms)
{
    const uint32_t r0 = Source(kTemp, 0);
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> instruction;
        const char* body;
    } cases[] = {
        {"identity move dropped", {InstructionToken(kMov, 2), Dest(kTemp, 0), r0}, ""},
        {"swizzled move kept",
         {InstructionToken(kMov, 2), Dest(kTemp, 0, 7), Source(kTemp, 0, Swizzle(3, 2, 1, 0))},
         "r0.rgb = r0.abg;\n"},
        {"add of replicated components",
         {InstructionToken(kAdd, 3), Dest(kTemp, 1, 8), Source(kTemp, 0, Replicate(0)),
          Source(kConst, 13, Replicate(2))},
         "r1.a = r0.r + c13.b;\n"},
        {"mul writes the second source first",
         {InstructionToken(kMul, 3), Dest(kTemp, 0), Source(kTemp, 1), Source(kTemp, 2)}, "r0 = r2 * r1;\n"},
        {"saturate",
         {InstructionToken(kMul, 3), Dest(kTemp, 0, 3, 1), r0, r0},
         "r0.rg = clamp(r0.rg * r0.rg, vec2(0.0,0.0), vec2(1.0,1.0));\n"},
        {"saturate and shift",
         {InstructionToken(kMul, 3), Dest(kTemp, 0, 3, 1, 1), r0, r0},
         "r0.rg = clamp((r0.rg * r0.rg)*2.0, vec2(0.0,0.0), vec2(1.0,1.0));\n"},
        {"negated source", {InstructionToken(kRcp, 2), Dest(kTemp, 0, 1), Source(kTemp, 1, Replicate(0), 1)},
         "r0.r = 1.0/(-(r1.r));\n"},
        {"cmp with a replicated condition",
         {InstructionToken(kCmp, 4), Dest(kTemp, 0), Source(kTemp, 1, Replicate(1)), r0, Source(kTemp, 2)},
         "r0 = (r1.g >= 0.0) ? r0 : r2;\n"},
    };
    for (const Case& c : cases) {
        ShaderTokenBuffer b(kPixelShader20, 0);
        b.Append({kDclToken, 0x80000000, Dest(kTexture, 0, 3)});
        b.Append(c.instruction);
        b.AppendEnd();
        EXPECT_EQ(Body(Generate(b)), c.body) << c.name;
    }
    ShaderTokenBuffer def(kPixelShader20, 0);
    def.InsertConstant(13, 0.5f, -0.0625f, 1.0f, 0.0f);
    def.Append({kDclToken, 0x80000000, Dest(kTexture, 0, 3)});
    def.AppendEnd();
    EXPECT_EQ(Generate(def).substr(0, 48), "const  vec4 c13 = vec4 (0.5, -0.0625, 1.0, 0.0);");

    // Reading the colour output asks for framebuffer fetch.
    ShaderTokenBuffer fetch = Program({{InstructionToken(kMov, 2), Dest(kTemp, 0), Source(kColorOut, 0)}});
    EXPECT_EQ(Generate(fetch).rfind("#extension GL_NV_shader_framebuffer_fetch : enable\n vec4 r0;", 0), 0u)
        << Generate(fetch);
}

// Constant values read as the player writes numbers, whatever the C library would print: no
// padded exponent, no negative zero; a point is added where the text has neither point nor
// exponent.
TEST(GLSLSourceGenerator, ConstantsAreWrittenInThePlayersNumberText)
{
    struct Case {
        float x, y, z, w;
        const char* values;
    } cases[] = {
        {0.5f, -0.0625f, 1.0f, 0.0f, "0.5, -0.0625, 1.0, 0.0"},
        {1e-7f, -0.0f, 16777216.0f, 3.0f, "1.0000000116861e-7, 0.0, 16777216.0, 3.0"},
        {1e20f, 0.1f, 4294967296.0f, -2.0f, "1.00000002004088e+20, 0.100000001490116, 4294967296.0, -2.0"},
    };
    for (const Case& c : cases) {
        ShaderTokenBuffer def(kPixelShader20, 0);
        def.InsertConstant(13, c.x, c.y, c.z, c.w);
        def.Append({kDclToken, 0x80000000, Dest(kTexture, 0, 3)});
        def.AppendEnd();
        const std::string glsl = Generate(def);
        EXPECT_EQ(glsl.substr(0, glsl.find('\n')), std::string("const  vec4 c13 = vec4 (") + c.values + ");");
    }
}

// Every shader the conversion builder makes is valid GLSL to an independent compiler.
TEST(GLSLSourceGenerator, RegistersModifiersControlFlowAndTextureReads)
{
    const uint32_t r1 = Source(kTemp, 1), r2 = Source(kTemp, 2), r3 = Source(kTemp, 3);
    const uint32_t r0x = Source(kTemp, 0, Replicate(0)), c13y = Source(kConst, 13, Replicate(1));
    constexpr uint32_t kLess = 4, kEqual = 2, kAtMost = 6, kAtLeast = 3, kProjected = 1, kBias = 2;
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> instruction;
        const char* body;
    } cases[] = {
        {"input, depth output", {InstructionToken(kMov, 2), Dest(kDepthOut, 0, 1), Source(kInput, 3, Replicate(0))},
         "oD.r = gl_Color.r;\n"},
        {"output from the loop counter", {InstructionToken(kMov, 2), Dest(kOutput, 1), Source(kLoopReg, 0)},
         "o1 = aL;\n"},
        {"half-precision temporaries read as their number", {InstructionToken(kMov, 2), Dest(kTemp, 0), Source(kTempFloat16, 5)},
         "r0 = 5;\n"},
        {"absolute", {InstructionToken(kMov, 2), Dest(kTemp, 0), Source(kTemp, 1, kIdentitySwizzle, 11)},
         "r0 = abs(r1);\n"},
        {"negative absolute", {InstructionToken(kMov, 2), Dest(kTemp, 0), Source(kTemp, 1, kIdentitySwizzle, 12)},
         "r0 = -abs(r1);\n"},
        // GLSL has no cast to a half type: partial precision is left unwritten.
        {"partial precision", {InstructionToken(kMov, 2), Dest(kTemp, 0, kFullMask, 2), r1}, "r0 = r1;\n"},
        {"halving shift", {InstructionToken(kAdd, 3), Dest(kTemp, 0, kFullMask, 0, 0xF), r1, r2},
         "r0 = (r1 + r2)/2.0;\n"},
        {"mad", {InstructionToken(kMad, 4), Dest(kTemp, 0), r1, r2, r3}, "r0 = r1 * r2 + r3;\n"},
        {"lrp weighs the third by the first", {InstructionToken(kLrp, 4), Dest(kTemp, 0), r1, r2, r3},
         "r0 = mix(r3, r2, r1);\n"},
        {"dp2add", {InstructionToken(kDp2Add, 4), Dest(kTemp, 0, 1), r1, r2, r3}, "r0.r = dot(r1.rg, r2.rg) + r3.r;\n"},
        {"setp", {InstructionToken(kSetP, 3, kAtLeast), Dest(kPredicate, 0, 1), r1, r2}, "p0.r = r1.r >= r2.r;\n"},
        {"nrm reads three components", {InstructionToken(kNrm, 2), Dest(kTemp, 0), r1}, "r0 = normalize(r1.rgb);\n"},
        {"sincos takes no result modifier",
         {InstructionToken(kSinCos, 2), Dest(kTemp, 0, 3, 1), Source(kTemp, 1, Replicate(2))},
         "r0.r = cos(r1.b);\nr0.g = sin(r1.b);\n"},
        {"cmp component by component", {InstructionToken(kCmp, 4), Dest(kTemp, 0, 3), r1, r2, r3},
         "{ float a, b, c, d;\na = (r1.r >= 0.0) ? r2.r : r3.r;\nb = (r1.g >= 0.0) ? r2.g : r3.g;\n"
         "r0.rg = vec2(a, b); }\n"},
        {"cmp of one component", {InstructionToken(kCmp, 4), Dest(kTemp, 0, 4, 1), Source(kTemp, 1, Swizzle(0, 1, 3, 2)), r2, r3},
         "{ float a, b, c, d;\na = clamp((r1.r >= 0.0) ? r2.r : r3.r, 0.0, 1.0);\nr0.b = a; }\n"},
        {"if", {InstructionToken(kIf, 1), Source(kConstBool, 0)}, "if (b0)\n{\n"},
        {"ifc", {InstructionToken(kIfC, 2, kLess), r0x, c13y}, "if (r0.r < c13.g)\n{\n"},
        {"breakc", {InstructionToken(kBreakC, 2, kAtMost), r0x, c13y}, "if (r0.r <= c13.g) break;\n"},
        {"breakp", {InstructionToken(kBreakP, 1), Source(kPredicate, 0, Replicate(0))}, "if (p0.r) break;\n"},
        {"else and endif", {InstructionToken(kElse, 0), InstructionToken(kEndIf, 0)}, "} else {\n}\n"},
        {"comparisons outside the table write none", {InstructionToken(kBreakC, 2, 9), r0x, c13y},
         "if (r0.rc13.g) break;\n"},
        {"equal", {InstructionToken(kBreakC, 2, kEqual), r0x, c13y}, "if (r0.r == c13.g) break;\n"},
        {"a comment is skipped with its tokens",
         {0x0002FFFE, InstructionToken(kMov, 2), Dest(kTemp, 5), InstructionToken(kMov, 2), Dest(kTemp, 0), r1},
         "r0 = r1;\n"},
        {"projected 2D read", {InstructionToken(kTex, 3, kProjected), Dest(kTemp, 0), Source(kTexture, 0), Source(kSampler, 1)},
         "r0 = texture2DProj(s1, gl_TexCoord[0].xyz);\n"},
        {"biased read from a computed coordinate", {InstructionToken(kTex, 3, kBias), Dest(kTemp, 0), r1, Source(kSampler, 1)},
         "r0 = texture2D(s1, (r1).xy, ((r1)).w);\n"},
        {"cube read with derivatives",
         {InstructionToken(kTexLdd, 5), Dest(kTemp, 0), Source(kTexture, 1), Source(kSampler, 2), r1, r2},
         "r0 = textureCube(s2, gl_TexCoord[1].xyz, r1, r2);\n"},
        {"projected 1D shadow read",
         {InstructionToken(kTex, 3, kProjected), Dest(kTemp, 0), Source(kTexture, 0), Source(kSampler, 3)},
         "r0 = shadow1DProj(s3, gl_TexCoord[0].xyzw);\n"},
        {"an undeclared sampler has no function", {InstructionToken(kTex, 3), Dest(kTemp, 0), Source(kTexture, 0), Source(kSampler, 7)},
         "r0 = (s7, gl_TexCoord[0]);\n"},
        {"a saturated read", {InstructionToken(kTex, 3), Dest(kTemp, 0, 1, 1), Source(kTexture, 0), Source(kSampler, 1)},
         "r0.r = clamp(texture2D(s1, gl_TexCoord[0].xy), 0.0, 1.0);\n"},
        {"an opcode without a rule", {InstructionToken(kLit, 2), Dest(kTemp, 0), r1}, ""},
    };
    for (const Case& c : cases) {
        ShaderTokenBuffer b(kPixelShader20, 0);
        b.Append({kDclToken, 0x80000000, Dest(kTexture, 0, 3)});
        b.Append({kDclToken, 0x90000000, Dest(kSampler, 1)});  // 2D
        b.Append({kDclToken, 0x98000000, Dest(kSampler, 2)});  // cube
        b.Append({kDclToken, 0xA8000000, Dest(kSampler, 3)});  // 1D shadow
        b.Append(c.instruction);
        b.AppendEnd();
        EXPECT_EQ(Body(Generate(b)), c.body) << c.name;
    }

    // Declarations in order of first use; a constant of another bank is not a uniform.
    ShaderTokenBuffer decl = Program({{kDclToken, 0x88000000, Dest(kSampler, 0)},
                                      {kDclToken, 0xB0000000, Dest(kSampler, 4)},
                                      {InstructionToken(kDefB, 2), Dest(kConstBool, 1), 1},
                                      {InstructionToken(kDefB, 2), Dest(kConstBool, 2), 0},
                                      {InstructionToken(kDefI, 5), Dest(kConstInt, 2), 4000000000u, 0, 1, 0},
                                      {InstructionToken(kAdd, 3), Dest(kTemp, 7), Source(kConst, 2), Source(kConst2, 3)}});
    EXPECT_EQ(Generate(decl), "uniform sampler1D s0;\nuniform sampler2DShadow s4;\nbool b1 = true;\nbool b2 = false;\n"
                              "int i2 = 4000000000;\n vec4 r7;\nuniform  vec4 c2;\nvoid main(void)\n{\nr7 = c2 + c3;\n}\n");

    // Every loop has a variable of its own, across translations too.
    ShaderTokenBuffer rep = Program({{InstructionToken(kRep, 1), Source(kConstInt, 0)}, {InstructionToken(kEndRep, 0)}});
    const std::string first = Body(Generate(rep)), second = Body(Generate(rep));
    const size_t open = first.find("for (int "), named = first.find(" = 0; ");
    ASSERT_EQ(open, 0u) << first;
    ASSERT_NE(named, std::string::npos) << first;
    const std::string v = first.substr(9, named - 9);
    EXPECT_EQ(first, "for (int " + v + " = 0; " + v + " < i0.r; " + v + "++)\n{\n}\n");
    EXPECT_NE(second, first);
}

TEST(ConversionShaderBuilder, EveryShaderCompilesWithTheReferenceCompiler)
{
    if (std::system("command -v glslangValidator >/dev/null 2>&1") != 0) GTEST_SKIP() << "glslangValidator missing";
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    auto compiles = [&](const std::string& glsl, const std::string& name, std::string* log) {
        const std::string file = scratch / (name + ".frag");
        std::ofstream(file) << glsl;
        const std::string out = scratch / (name + ".log");
        const int status = std::system(("glslangValidator -d " + file + " >" + out + " 2>&1").c_str());
        std::ifstream in(out);
        log->assign(std::istreambuf_iterator<char>(in), {});
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    for (int format = 0; format < kSourceFormatCount; ++format)
        for (bool rect : {false, true})
            for (uint32_t channels : {kVideoChannels, kCanvasChannels, uint32_t(0x24)}) {
                ShaderTokenBuffer b(kPixelShader2x, ShaderTokenBuffer::kPresenterFirstConstant);
                BuildConversionShader(&b, format, rect, channels);
                b.Append({InstructionToken(kMov, 2), Dest(kColorOut, 0), Source(kTemp, 0)});
                b.AppendEnd();
                const std::string glsl = Generate(b, rect ? kGLTextureRectangle : kGLTexture2D);
                std::string log;
                const std::string name = "f" + std::to_string(format) + (rect ? "r" : "") + std::to_string(channels);
                EXPECT_TRUE(compiles(glsl, name, &log)) << name << "\n" << glsl << log;
            }
    // A saturated, scaled product: the scale is a float, which GLSL 1.10 needs.
    ShaderTokenBuffer scaled = Program({{InstructionToken(kMul, 3), Dest(kColorOut, 0, 3, 1, 1),
                                         Source(kConst, 0), Source(kConst, 1)}});
    std::string log;
    EXPECT_TRUE(compiles(Generate(scaled), "scaled", &log)) << Generate(scaled) << log;
}

TEST(ConversionShaderBuilder, FormatsSampleAndConvertAsDocumented)
{
    auto text = [](int format, bool rect) {
        ShaderTokenBuffer b(kPixelShader2x, ShaderTokenBuffer::kPresenterFirstConstant);
        BuildConversionShader(&b, format, rect, kVideoChannels);
        return Generate(b, rect ? kGLTextureRectangle : kGLTexture2D);
    };
    // Two planes with rectangle textures: chroma at half the coordinates, luminance at full.
    const std::string nv = text(kSourceTwoPlaneYUV, true);
    EXPECT_NE(nv.find("r2 = c13.rrrr * gl_TexCoord[0];"), std::string::npos) << nv;
    EXPECT_NE(nv.find("r1 = texture2DRect(s1, (r2).xy);"), std::string::npos) << nv;
    EXPECT_NE(nv.find("r0 = texture2DRect(s0, gl_TexCoord[0].xy);"), std::string::npos) << nv;
    // Format 5 is opaque with red and blue swapped; format 4 keeps alpha and order.
    EXPECT_NE(text(5, false).find("r0.a = c13.a;\nr0 = r0.bgra;"), std::string::npos);
    EXPECT_EQ(text(4, false).find("r0.a ="), std::string::npos);
    EXPECT_EQ(text(4, false).find(".bgra"), std::string::npos);
    // Both YUV paths add the luminance offset the presenter loads into c3.w.
    EXPECT_NE(text(kSourceThreePlaneYUV, false).find("r3.a = r0.r + c3.a;"), std::string::npos);
    EXPECT_NE(text(kSourceTwoPlaneYUV, false).find("r0.r = r0.r + c3.a;"), std::string::npos);
    // Two calls insert two constants at consecutive numbers.
    ShaderTokenBuffer b(kPixelShader2x, 13);
    BuildConversionShader(&b, 8, false, kVideoChannels);
    BuildConversionShader(&b, 8, false, kVideoChannels);
    EXPECT_EQ(b.nextConstant, 15);
    EXPECT_EQ(b.Items()[2], 0xA00F000Eu);  // the later insert stands first
    EXPECT_EQ(b.Items()[8], 0xA00F000Du);
}

TEST(GLExtensions, WholeNamesOnly)
{
    struct Case {
        const char* list;
        bool found;
    } cases[] = {
        {"GL_ARB_texture_rectangle GL_EXT_other", true},
        {"GL_EXT_other GL_ARB_texture_rectangle", true},
        {"GL_ARB_texture_rectangle_extra", false},
        {"GL_EXT_other GL_ARB_texture_rectangle_extra GL_X", false},
        {"XGL_ARB_texture_rectangle", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasGLExtensionIn(c.list, "GL_ARB_texture_rectangle"), c.found) << c.list;
    EXPECT_FALSE(HasGLExtensionIn(nullptr, "GL_ARB_texture_rectangle"));
}

TEST(OpenGLReadbackCanvas, RowsAreTopDownThroughTheBits)
{
    OpenGLReadbackCanvas c(nullptr, 100, 50);
    EXPECT_EQ(c.GetByteSize(), 20000);
    ASSERT_TRUE(c.LockBits(nullptr));
    EXPECT_EQ(c.GetRowBytes(), -400);
    EXPECT_EQ(c.GetBits(), c.Memory() + 400 * 49);
    c.UnlockBits(true);
}

namespace {

// The presenter over an off-screen Mesa context of the canvas's size.
class OffscreenPresenter : public ::testing::Test {
protected:
    kestrel::testing::ScopedVariable software_{"LIBGL_ALWAYS_SOFTWARE", "1"};
    void SetUp() override
    {
        std::string why;
        if (!HostGLContext::CreateOffscreen(1, 1, &why)) GTEST_SKIP() << "no OpenGL: " << why;
    }
    std::unique_ptr<NSOpenGLDisplayContext> Make(int32_t w, int32_t h, corvex::Telemetry* session = nullptr)
    {
        auto c = MakeOffscreenPresenter(w, h);
        if (session) c->telemetrySession = [session] { return session; };
        if (!c->InitializeGL()) return nullptr;
        return c;
    }
    // Paints `area` of the canvas with a pattern that differs per pixel and per `seed`.
    static void Paint(Canvas* canvas, const SRECT& area, uint32_t seed)
    {
        ASSERT_TRUE(canvas->LockBits(&area));
        uint8_t* bits = canvas->GetBits();
        for (int32_t y = area.ymin; y < area.ymax; ++y)
            for (int32_t x = area.xmin; x < area.xmax; ++x) {
                uint32_t v = (uint32_t(x) * 7 + uint32_t(y) * 13 + seed * 101) & 0xFF;
                uint32_t px = 0xFF000000u | v << 16 | (255 - v) << 8 | ((v * 3) & 0xFF);
                std::memcpy(bits + int64_t(y) * canvas->GetRowBytes() + x * 4, &px, 4);
            }
        canvas->UnlockBits(false);
    }
    // The whole back buffer equals the canvas, pixel for pixel (alpha aside).
    static int32_t Mismatches(NSOpenGLDisplayContext* c)
    {
        Canvas* canvas = c->GetCanvas();
        SRECT all = SRECT::Make(0, canvas->Width(), 0, canvas->Height());
        std::unique_ptr<Canvas> back(c->CreateSubCanvas(&all, true));
        if (!back || !back->LockBits(nullptr) || !canvas->LockBits(nullptr)) return -1;
        int32_t bad = 0;
        for (int32_t y = 0; y < canvas->Height(); ++y)
            for (int32_t x = 0; x < canvas->Width(); ++x) {
                uint32_t a, b;
                std::memcpy(&a, canvas->GetBits() + int64_t(y) * canvas->GetRowBytes() + x * 4, 4);
                std::memcpy(&b, back->GetBits() + int64_t(y) * back->GetRowBytes() + x * 4, 4);
                bad += (a & 0xFFFFFF) != (b & 0xFFFFFF);
            }
        canvas->UnlockBits(true);
        back->UnlockBits(true);
        return bad;
    }
};

}  // namespace

TEST_F(OffscreenPresenter, DirtyRectangleUploadsReadBackEqualToTheCanvas)
{
    auto c = Make(37, 23);  // sizes that are not powers of two
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetContextKind(), 4);
    ASSERT_TRUE(c->GetCanvas()->IsValid());
    const SRECT all = SRECT::Make(0, 37, 0, 23);
    Paint(c->GetCanvas(), all, 1);
    c->Present(0, 0, 37, 23);
    c->FinishPresent();
    EXPECT_EQ(Mismatches(c.get()), 0);
    // Changed areas alone: each upload covers only its rectangle and the rest of the frame stays.
    const SRECT areas[] = {SRECT::Make(3, 9, 2, 7), SRECT::Make(36, 37, 22, 23), SRECT::Make(10, 30, 10, 20)};
    uint32_t seed = 2;
    for (const SRECT& r : areas) {
        Paint(c->GetCanvas(), r, seed++);
        c->Present(r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin);
        c->FinishPresent();
        EXPECT_EQ(Mismatches(c.get()), 0) << r.xmin << "," << r.ymin;
    }
    // A read-only unlock (an encoder reading pixels) uploads nothing: the screen keeps the old picture.
    const SRECT all2 = SRECT::Make(0, 37, 0, 23);
    ASSERT_TRUE(c->GetCanvas()->LockBits(&all2));
    std::memset(c->GetCanvas()->GetBits(), 0x11, 4);
    c->GetCanvas()->UnlockBits(true);
    c->Present(0, 0, 1, 1);
    c->FinishPresent();
    EXPECT_EQ(Mismatches(c.get()), 1);
    EXPECT_EQ(c->lastGLError, 0u);
    // The presenter's own context, asked as the player asks any display context.
    DisplayContext* asked = c.get();
    std::string text;
    StartTestHeap();
    {
        KestrelString description;
        description.AppendCString("old");
        EXPECT_TRUE(asked->GetRendererDescription(&description));
        text = description.c_str();
    }
    StopTestHeap();
    EXPECT_EQ(c->lockCode, kLockRendererDescription);
    EXPECT_EQ(text.rfind("NSOpenGL,", 0), 0u) << text;
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    const std::string own = std::string("NSOpenGL,") + reinterpret_cast<const char*>(glGetString(GL_RENDERER)) + "," +
                            reinterpret_cast<const char*>(glGetString(GL_VERSION));
    c->EndCurrent();
    c->UnlockContext();
    EXPECT_EQ(text, own);
}

// An active telemetry session is told which GPU presents (the kind first, then the strings of
// the GL implementation, each a key of its own), and each canvas lock, unlock and shown frame.
TEST_F(OffscreenPresenter, TheProbeAndTheFrameAreToldToAnActiveTelemetrySession)
{
    struct Values : corvex::Telemetry {
        uint64_t sessionTime() override { return 0; }
        void WriteSpan(const char* name, uint64_t, uint64_t flag, uint64_t) override
        {
            spans.push_back(name);
            flags.push_back(flag);
        }
        void WriteValue(const char* name, const char* text) override
        {
            keys.push_back(name);
            if (keys.size() == 1)
                kind = text;
        }
        std::vector<std::string> keys, spans;
        std::vector<uint64_t> flags;
        std::string kind;
    } session;
    session.enabled = 1;
    auto c = Make(8, 8, &session);
    ASSERT_TRUE(c);
    EXPECT_EQ(session.kind, "opengl");
    EXPECT_EQ(session.keys, (std::vector<std::string>{".platform.gpu.kind", ".platform.gpu.vendor", ".platform.gpu.renderer",
                                                      ".platform.gpu.version", ".platform.gpu.shadinglanguageversion"}));
    // Drawing into the canvas and showing the frame are spans of the session.
    session.spans.clear();
    session.flags.clear();
    Canvas* canvas = c->GetCanvas();
    ASSERT_TRUE(canvas->LockBits(nullptr));
    canvas->UnlockBits(false);
    c->BltFullFrameToScreen();
    EXPECT_EQ(session.spans, (std::vector<std::string>{".rend.gl.lock", ".rend.gl.unlock", ".rend.gl.swap", ".rend.screen"}));
    // The shown frame's span is forced, so that a session leaving out short spans keeps it.
    EXPECT_EQ(session.flags, (std::vector<uint64_t>{0, 0, 0, 1}));
    // An inactive session hears nothing.
    Values quiet;
    auto d = Make(8, 8, &quiet);
    ASSERT_TRUE(d);
    EXPECT_TRUE(quiet.keys.empty());
}

// The blit of a frame and its swap are timed as profiler sections, the swap nested in the blit.
TEST_F(OffscreenPresenter, TheBlitAndTheSwapAreTimedProfilerSections)
{
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    c->BltFullFrameToScreen();
    const ProfilerCounter* blit = FindProfilerCounter(NSOpenGLDisplayContext::kBltFullFrameSection);
    const ProfilerCounter* swap = FindProfilerCounter(NSOpenGLDisplayContext::kPresentNowSection);
    ASSERT_NE(blit, nullptr);
    ASSERT_NE(swap, nullptr);
    const int32_t blits = blit->count.load(), swaps = swap->count.load();
    c->Present(0, 0, 4, 4);
    c->FinishPresent();
    c->BltFullFrameToScreen();
    EXPECT_EQ(blit->count.load(), blits + 2);
    EXPECT_EQ(swap->count.load(), swaps + 2);
    EXPECT_EQ(blit->depth.load(), 0);
    EXPECT_EQ(swap->depth.load(), 0);
}

TEST_F(OffscreenPresenter, ReadBackRowsComeOutTopDown)
{
    auto c = Make(2, 2);
    ASSERT_TRUE(c);
    Canvas* canvas = c->GetCanvas();
    ASSERT_TRUE(canvas->LockBits(nullptr));
    const uint32_t red = 0xFFFF0000, blue = 0xFF0000FF;
    for (int x = 0; x < 2; ++x) {
        std::memcpy(canvas->GetBits() + x * 4, &red, 4);
        std::memcpy(canvas->GetBits() + canvas->GetRowBytes() + x * 4, &blue, 4);
    }
    canvas->UnlockBits(false);
    c->BltFullFrameToScreen();
    SRECT all = SRECT::Make(0, 2, 0, 2);
    std::unique_ptr<Canvas> back(c->CreateSubCanvas(&all, true));
    ASSERT_TRUE(back && back->LockBits(nullptr));
    uint32_t top, bottom;
    std::memcpy(&top, back->GetBits(), 4);
    std::memcpy(&bottom, back->GetBits() + back->GetRowBytes(), 4);
    EXPECT_EQ(top & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(bottom & 0xFFFFFF, 0x0000FFu);
    back->UnlockBits(true);
}

// A plane's program: pixel shader 2.0, the colour moved to the output last and no end token; a
// BGRA canvas (format 0) alone is made opaque, by one constant and one move more than format 1.
TEST(PlaneShaderTokens, OnlyTheCanvasSourceIsMadeOpaque)
{
    const auto canvas = CreatePlaneShaderTokens(kSourceCanvasBGRA, kCanvasChannels, true);
    const auto swapped = CreatePlaneShaderTokens(kSourceCanvasRGBA, kCanvasChannels, true);
    const auto yuv = CreatePlaneShaderTokens(kSourceTwoPlaneYUV, kVideoChannels, false);
    for (const auto* t : {canvas.get(), swapped.get(), yuv.get()}) {
        ASSERT_GE(t->Count(), 4);
        EXPECT_EQ(t->Items()[0], shadertoken::kPixelShader20);
        const uint32_t* last = t->Items() + t->Count() - 3;
        EXPECT_EQ(last[0], 0x02000001u);
        EXPECT_EQ(last[1], shadertoken::Dest(shadertoken::kColorOut, 0));
        EXPECT_EQ(last[2], 0x80E40000u);
    }
    // The definition (its token, the register and four values) and the move of its w.
    EXPECT_EQ(canvas->Count(), swapped->Count() + 6 + 3);
    const uint32_t* opaque = canvas->Items() + canvas->Count() - 6;
    EXPECT_EQ(opaque[0], 0x02000001u);
    EXPECT_EQ(opaque[1], shadertoken::Dest(shadertoken::kTemp, 0, 0x8));
}

TEST_F(OffscreenPresenter, EveryConversionProgramLinksOnceAndSurvivesAContextRebuild)
{
    auto c = Make(16, 16);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->textureTarget, kGLTextureRectangle);  // Mesa offers rectangle textures
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    for (int format = 0; format < kSourceFormatCount; ++format) {
        OpenGLShaderProgram* p = c->ProgramForFormat(format, kVideoChannels);
        ASSERT_TRUE(p) << format;
        EXPECT_TRUE(p->Prepare());
        EXPECT_EQ(p->CompileCount(), 1) << format;
        // Only s0 for the one-texture formats.
        if (format <= 6 || format == 15) {
            EXPECT_EQ(p->SamplerLocation(1), -1) << format;
        }
    }
    OpenGLShaderProgram* yuv = c->ProgramForFormat(kSourceThreePlaneYUV, kVideoChannels);
    EXPECT_NE(yuv->ConstantLocation(3), -1);
    // A lost context drops the GL objects; rebuilding compiles the kept text again.
    c->ReleaseAll();
    EXPECT_TRUE(c->CreateAll());
    EXPECT_TRUE(yuv->Prepare());
    EXPECT_EQ(yuv->GenerationCount(), 1);
    EXPECT_EQ(yuv->CompileCount(), 2);
    c->EndCurrent();
    c->UnlockContext();
}

// What a hardware decoder asks through the hooks when the GL it shares is reset: the frame's
// resources go, every one of them, and the probe that follows makes them all again.
TEST_F(OffscreenPresenter, TheHooksReleaseEveryGpuObjectBeforeTheProbeRebuildsThem)
{
    auto c = Make(16, 16);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    OpenGLShaderProgram* yuv = c->ProgramForFormat(kSourceThreePlaneYUV, kVideoChannels);
    ASSERT_TRUE(yuv);
    EXPECT_EQ(yuv->CompileCount(), 1);
    ASSERT_NE(c->MainCanvas()->Texture(), 0u);
    c->GetContextHooks()->ReleaseFrameResources();
    EXPECT_EQ(c->MainCanvas()->Texture(), 0u);
    EXPECT_TRUE(c->GetContextHooks()->ProbeGPU());
    EXPECT_NE(c->MainCanvas()->Texture(), 0u);
    EXPECT_TRUE(yuv->Prepare());
    EXPECT_EQ(yuv->CompileCount(), 2);
    c->EndCurrent();
    c->UnlockContext();
    EXPECT_EQ(c->lastGLError, 0u);
}

TEST_F(OffscreenPresenter, NestedBeginCurrentAndResize)
{
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->BeginCurrent(true));
    EXPECT_TRUE(c->BeginCurrent(true));
    EXPECT_EQ(c->CurrentDepth(), 2);
    c->EndCurrent();
    c->EndCurrent();
    EXPECT_EQ(c->CurrentDepth(), 0);
    EXPECT_TRUE(c->NeedsNewCanvas(DisplaySize{6, 4}));
    c->SetDisplaySize(DisplaySize{6, 4});
    ASSERT_TRUE(c->GetCanvas()->IsValid());
    EXPECT_EQ(c->GetCanvas()->Width(), 6);
    EXPECT_FALSE(c->NeedsNewCanvas(DisplaySize{6, 4}));
    NSOpenGLDisplayContext none(nullptr, DisplaySize{4, 4}, DisplaySize{4, 4}, nullptr);
    EXPECT_FALSE(none.InitializeGL());
    EXPECT_FALSE(none.BeginCurrent(true));
}

TEST_F(OffscreenPresenter, PowerOfTwoTexturesWhenTheGLHasNeitherRectanglesNorFreeSizes)
{
    auto c = Make(300, 200);
    ASSERT_TRUE(c);
    auto* canvas = static_cast<OpenGLCanvas*>(c->GetCanvas());
    EXPECT_EQ(canvas->TextureWidth(), 300);  // rectangle textures: the canvas size, pixel coordinates
    EXPECT_EQ(canvas->TexCoordScaleX(), 1.0f);
    // As on a GL without either extension: plain 2D textures of power-of-two sizes.
    c->textureTarget = kGLTexture2D;
    c->hasNonPowerOfTwo = false;
    c->SetDisplaySize(DisplaySize{300, 200});
    canvas = static_cast<OpenGLCanvas*>(c->GetCanvas());
    ASSERT_TRUE(canvas->IsValid());
    EXPECT_EQ(canvas->TextureWidth(), 512);
    EXPECT_EQ(canvas->TextureHeight(), 256);
    EXPECT_EQ(canvas->TexCoordScaleX(), 1.0f / 512);
    EXPECT_EQ(canvas->TexCoordScaleY(), 1.0f / 256);
    Paint(canvas, SRECT::Make(0, 300, 0, 200), 7);
    c->Present(0, 0, 300, 200);
    c->FinishPresent();
    EXPECT_EQ(Mismatches(c.get()), 0);
}

namespace {

// A plane of one colour over a destination rectangle: the constant-colour source takes its
// colour from the third row of the conversion.
class ColourPlane : public DisplayPlane, public PlaneTextureSource {
public:
    ColourPlane(SRECT dest, float r, float g, float b) : dest_(dest), r_(r), g_(g), b_(b) {}
    void GetRects(SRECT* source, SRECT* dest) override
    {
        *source = SRECT::Make(0, 1, 0, 1);
        *dest = dest_;
    }
    PlaneTextureSource* CurrentTextureSource() override { return this; }
    void GetColorConversion(float m[9], float* offset) const override
    {
        for (int i = 0; i < 9; ++i) m[i] = 0;
        m[8] = r_;
        m[5] = g_;
        m[2] = b_;
        *offset = 0;
    }
    bool PresentFullFrame() override { return presentsItself; }
    int32_t GetSourceFormat() const override { return kSourceConstantColor; }
    uint32_t GetSourceKind() const override { return kVideoChannels; }
    void GetTexCoordScale(float* sx, float* sy) const override { *sx = *sy = 1; }
    void BindSource(OpenGLShaderProgram*) override { ++binds; }
    void UnbindSource() override {}
    bool presentsItself = false;
    int binds = 0;

private:
    SRECT dest_;
    float r_, g_, b_;
};

// The colour (0xRRGGBB) of a pixel of the presenter's back buffer.
uint32_t BackPixel(NSOpenGLDisplayContext* c, int32_t x, int32_t y)
{
    SRECT at = SRECT::Make(x, x + 1, y, y + 1);
    std::unique_ptr<Canvas> back(c->CreateSubCanvas(&at, true));
    if (!back || !back->LockBits(nullptr)) return 0xDEADBEEF;
    uint32_t px;
    std::memcpy(&px, back->GetBits(), 4);
    back->UnlockBits(true);
    return px & 0xFFFFFF;
}

void Fill(Canvas* canvas, const SRECT& area, uint32_t pixel)
{
    ASSERT_TRUE(canvas->LockBits(&area));
    for (int32_t y = area.ymin; y < area.ymax; ++y)
        for (int32_t x = area.xmin; x < area.xmax; ++x)
            std::memcpy(canvas->GetBits() + int64_t(y) * canvas->GetRowBytes() + x * 4, &pixel, 4);
    canvas->UnlockBits(false);
}

}  // namespace

TEST_F(OffscreenPresenter, PlanesShowBeneathTheTransparentPartsOfTheCanvas)
{
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetMaxVideoPlanes(), 8);
    // The left half of the canvas is transparent, the right half opaque red.
    Fill(c->GetCanvas(), SRECT::Make(0, 4, 0, 8), 0x00000000);
    Fill(c->GetCanvas(), SRECT::Make(4, 8, 0, 8), 0xFFFF0000);
    c->BltFullFrameToScreen();
    // Without planes the canvas is drawn as it is: its transparent part is black.
    EXPECT_EQ(BackPixel(c.get(), 1, 1), 0x000000u);
    EXPECT_EQ(BackPixel(c.get(), 6, 1), 0xFF0000u);

    ColourPlane green(SRECT::Make(0, 8, 0, 8), 0, 1, 0);
    c->SetVideoPlane(&green, 2);
    c->SetVideoPlane(&green, 2);
    EXPECT_EQ(c->videoPlaneCount, 1);
    green.dirty = true;
    EXPECT_TRUE(c->AnyPlaneDirty());
    c->BltFullFrameToScreen();
    EXPECT_FALSE(c->AnyPlaneDirty());
    EXPECT_EQ(green.binds, 1);
    EXPECT_EQ(BackPixel(c.get(), 1, 1), 0x00FF00u);
    EXPECT_EQ(BackPixel(c.get(), 6, 1), 0xFF0000u);
    EXPECT_EQ(c->lastGLError, 0u);

    // A Stage3D surface presenting the frame itself leaves the back buffer to it.
    ColourPlane blue(SRECT::Make(0, 8, 0, 8), 0, 0, 1);
    blue.presentsItself = true;
    c->SetStage3DPlane(&blue, 0);
    EXPECT_EQ(c->GetStage3DPlane(0), &blue);
    EXPECT_EQ(c->GetStage3DPlane(4), nullptr);
    Fill(c->GetCanvas(), SRECT::Make(4, 8, 0, 8), 0xFFFFFFFF);
    EXPECT_TRUE(c->BltFullFrameToScreen());
    EXPECT_EQ(BackPixel(c.get(), 6, 1), 0xFF0000u);
    EXPECT_EQ(blue.binds, 0);
    // Otherwise Stage3D planes are drawn after the video planes.
    blue.presentsItself = false;
    EXPECT_FALSE(c->BltFullFrameToScreen());
    EXPECT_EQ(BackPixel(c.get(), 1, 1), 0x0000FFu);
    EXPECT_EQ(BackPixel(c.get(), 6, 1), 0xFFFFFFu);

    c->SetVideoPlane(nullptr, 2);
    c->SetStage3DPlane(nullptr, 0);
    EXPECT_FALSE(c->PlanesPresent());
    c->SetVideoPlane(&green, 8);  // no such slot
    EXPECT_EQ(c->videoPlaneCount, 0);
}

// With planes, the windowed transparent mode clears the frame to nothing beneath them; any
// other mode clears to the movie's background colour.
TEST_F(OffscreenPresenter, TheTransparentModeClearsBeneathThePlanes)
{
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    Fill(c->GetCanvas(), SRECT::Make(0, 8, 0, 8), 0x00000000);
    ColourPlane green(SRECT::Make(0, 4, 0, 8), 0, 1, 0);
    c->SetVideoPlane(&green, 0);
    int32_t mode = 0;
    c->renderMode = [&] { return mode; };
    c->movieBackground = [] { return 0x336699u; };
    for (int32_t m : {0, 2, 5}) {
        mode = m;
        c->BltFullFrameToScreen();
        EXPECT_EQ(BackPixel(c.get(), 1, 1), 0x00FF00u) << m;
        EXPECT_EQ(BackPixel(c.get(), 6, 1), m == OpenGLDisplayContext::kRenderModeTransparent ? 0x000000u : 0x336699u)
            << m;
    }
    c->SetVideoPlane(nullptr, 0);
}

// A context that another thread holds current cannot be made current here: the presenter
// skips its GL work (and makes no call into a context it lacks) until the context is free.
TEST_F(OffscreenPresenter, AContextHeldByAnotherThreadSkipsTheWorkUntilItIsFree)
{
    struct Holder {
        std::promise<void> held, done;
        std::thread thread;
        void Take(HostGLContext* gl)
        {
            gl->ReleaseCurrent();
            thread = std::thread([this, gl] {
                const bool made = gl->MakeCurrent();
                held.set_value();
                done.get_future().wait();
                if (made) gl->ReleaseCurrent();
            });
            held.get_future().wait();
        }
        void Free()
        {
            done.set_value();
            thread.join();
        }
    };
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    Fill(c->GetCanvas(), SRECT::Make(0, 8, 0, 8), 0xFFFF0000);
    c->BltFullFrameToScreen();
    Holder other;
    other.Take(c->GLContext());
    EXPECT_FALSE(c->BeginCurrent(true));
    EXPECT_EQ(c->CurrentDepth(), 0);
    c->BltFullFrameToScreen();
    other.Free();
    ASSERT_TRUE(c->BeginCurrent(true));
    EXPECT_EQ(c->CurrentDepth(), 1);
    c->EndCurrent();
    EXPECT_EQ(BackPixel(c.get(), 3, 3), 0xFF0000u);

    // Initialising over a context held elsewhere fails rather than probing without it.
    Holder first;
    NSOpenGLDisplayContext held(nullptr, DisplaySize{8, 8}, DisplaySize{8, 8}, [&first] {
        auto gl = HostGLContext::CreateOffscreen(8, 8, nullptr);
        if (gl) first.Take(gl.get());
        return gl;
    });
    EXPECT_FALSE(held.InitializeGL());
    EXPECT_EQ(held.CurrentDepth(), 0);
    if (first.thread.joinable()) first.Free();
}

// A canvas whose texture cannot take its picture keeps no texture name, so that it is not
// taken for a made texture later.
// The player's frame observer hears of each upload, before and after it, with the canvas and
// the rectangle that was locked; a read-only unlock uploads nothing and tells nothing. Both
// halves of the pixel lock are timed as profiler sections.
TEST_F(OffscreenPresenter, EachCanvasUploadIsToldToTheFrameObserverAndTimed)
{
    struct Observer : FrameObserver {
        struct Call {
            bool before;
            Canvas* canvas;
            SRECT rect;
            int32_t flags;
        };
        std::vector<Call> calls;
        void NotifyBeforeUpload(Canvas* canvas, const SRECT& rect, int32_t flags) override
        {
            calls.push_back({true, canvas, rect, flags});
        }
        void NotifyAfterUpload(Canvas* canvas, const SRECT& rect, int32_t flags) override
        {
            calls.push_back({false, canvas, rect, flags});
        }
    } observer;
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    c->frameObserver = [&observer] { return &observer; };
    Canvas* canvas = c->GetCanvas();
    Paint(canvas, SRECT::Make(0, 8, 0, 8), 3);
    observer.calls.clear();
    const ProfilerCounter* lock = FindProfilerCounter(OpenGLCanvas::kLockBitsSection);
    const ProfilerCounter* unlock = FindProfilerCounter(OpenGLCanvas::kUnlockBitsSection);
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(unlock, nullptr);
    const int32_t locks = lock->count.load(), unlocks = unlock->count.load();

    // One pixel, uploaded at its place.
    const SRECT one = SRECT::Make(5, 6, 2, 3);
    Fill(canvas, one, 0xFF123456);
    ASSERT_EQ(observer.calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(observer.calls[i].before, i == 0);
        EXPECT_EQ(observer.calls[i].canvas, canvas);
        EXPECT_EQ(observer.calls[i].rect, one);
        EXPECT_EQ(observer.calls[i].flags, 0);
    }
    c->Present(0, 0, 8, 8);
    c->FinishPresent();
    EXPECT_EQ(BackPixel(c.get(), 5, 2), 0x123456u);
    EXPECT_EQ(Mismatches(c.get()), 0);

    observer.calls.clear();
    ASSERT_TRUE(canvas->LockBits(nullptr));
    canvas->UnlockBits(true);
    EXPECT_TRUE(observer.calls.empty());
    EXPECT_EQ(lock->count.load(), locks + 1 + 2);  // the fill, the read-only lock and Mismatches' lock
    EXPECT_EQ(unlock->count.load(), unlocks + 1 + 2);
    EXPECT_EQ(lock->depth.load(), 0);
    EXPECT_EQ(unlock->depth.load(), 0);
}

// The canvas is a texture source like the planes: its upload order is its source format, 230
// its channel code, and binding puts its texture on unit 0 of the presenter's target.
TEST_F(OffscreenPresenter, TheCanvasIsATextureSource)
{
    auto c = Make(30, 20);
    ASSERT_TRUE(c);
    auto* canvas = static_cast<OpenGLCanvas*>(c->GetCanvas());
    PlaneTextureSource* source = canvas->GetTextureSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetSourceKind(), 230u);
    EXPECT_EQ(source->GetSourceFormat(), canvas->GetUploadOrder());
    float sx = 0, sy = 0;
    source->GetTexCoordScale(&sx, &sy);
    EXPECT_EQ(sx, canvas->TexCoordScaleX());
    EXPECT_EQ(sy, canvas->TexCoordScaleY());
    ASSERT_TRUE(c->BeginCurrent(true));
    const GLenum binding = c->textureTarget == kGLTextureRectangle ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D;
    source->BindSource(nullptr);
    GLint bound = 0, unit = 0;
    glGetIntegerv(binding, &bound);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(GLuint(bound), canvas->Texture());
    EXPECT_EQ(unit, GL_TEXTURE0);
    EXPECT_TRUE(glIsEnabled(c->textureTarget));
    source->UnbindSource();
    glGetIntegerv(binding, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_FALSE(glIsEnabled(c->textureTarget));
    c->EndCurrent();
    EXPECT_EQ(c->lastGLError, 0u);
}

// Without the shader-object extension the canvas program cannot be had: the canvas uploads
// as BGRA and is drawn without a program, and the frame still shows the canvas's pixels.
// Mesa reads its extension override once per process, so the case runs again in a process
// of its own with the extension taken away.
TEST_F(OffscreenPresenter, WithoutShaderObjectsTheCanvasUploadsBgraAndDrawsWithoutAProgram)
{
    const char* const kName = "OffscreenPresenter.WithoutShaderObjectsTheCanvasUploadsBgraAndDrawsWithoutAProgram";
    if (!std::getenv("KESTREL_TEST_NO_SHADER_OBJECTS")) {
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        kestrel::testing::ScratchFolder scratch;
        ASSERT_TRUE(scratch.made());
        const std::string out = scratch / "child.log";
        const std::string command = std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX "
                                                "KESTREL_TEST_NO_SHADER_OBJECTS=1 "
                                                "MESA_EXTENSION_OVERRIDE=-GL_ARB_shader_objects '") +
                                    self + "' --gtest_filter=" + kName + " >'" + out + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(out);
        const std::string log{std::istreambuf_iterator<char>(in), {}};
        if (log.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << log;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
        EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
        return;
    }
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->BeginCurrent(true));
    const bool extension = c->contextAccess.HasExtension("GL_ARB_shader_objects");
    c->EndCurrent();
    if (extension) GTEST_SKIP() << "this GL takes no extension override";
    auto* canvas = static_cast<OpenGLCanvas*>(c->GetCanvas());
    EXPECT_EQ(canvas->GetUploadOrder(), 0);
    EXPECT_EQ(canvas->GetTextureSource()->GetSourceFormat(), 0);
    EXPECT_EQ(c->canvasProgram, 0u);
    EXPECT_EQ(c->canvasShader, 0u);
    Paint(canvas, SRECT::Make(0, 8, 0, 8), 5);
    c->Present(0, 0, 8, 8);
    c->FinishPresent();
    EXPECT_EQ(Mismatches(c.get()), 0);
    EXPECT_EQ(c->lastGLError, 0u);
}

TEST_F(OffscreenPresenter, ATextureThatFailsToUploadIsNotKept)
{
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    GLint most = 0;
    ASSERT_TRUE(c->BeginCurrent(true));
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    GLint mostRect = 0;
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &mostRect);
    c->EndCurrent();
    const int32_t tooWide = std::max(most, mostRect) + 1;
    EXPECT_FALSE(c->RebuildCanvas(DisplaySize{tooWide, 1}, DisplaySize{8, 8}));
    auto* canvas = static_cast<OpenGLCanvas*>(c->GetCanvas());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->Texture(), 0u);
    EXPECT_FALSE(canvas->IsValid());
    EXPECT_FALSE(canvas->CreateTexture());
    EXPECT_NE(c->lastGLError, 0u);
    // A size the GL takes makes a working canvas again.
    EXPECT_TRUE(c->RebuildCanvas(DisplaySize{8, 8}, DisplaySize{8, 8}));
    EXPECT_TRUE(c->GetCanvas()->IsValid());
}

TEST_F(OffscreenPresenter, AContextMadeInFullScreenIsReplacedWhenTheViewLeavesIt)
{
    bool fullScreen = true;
    auto source = [] { return HostGLContext::CreateOffscreen(8, 8, nullptr); };
    auto made = std::make_unique<NSOpenGLDisplayContext>(nullptr, DisplaySize{8, 8}, DisplaySize{8, 8}, source,
                                                         [&] { return fullScreen; });
    ASSERT_TRUE(made->InitializeGL());
    ASSERT_NE(made->GetContextHooks()->GetGLContext(), nullptr);
    EXPECT_TRUE(made->GetContextHooks()->ProbeGPU());
    EXPECT_TRUE(made->ResizeDisplay(DisplaySize{6, 6}, DisplaySize{6, 6}));
    fullScreen = false;
    // The view then finds no canvas and makes a new presenter.
    made->SetDisplaySize(DisplaySize{5, 5});
    EXPECT_EQ(made->GetCanvas(), nullptr);
    made.reset();

    // Made windowed: the canvas is rebuilt going into full screen and coming out again.
    auto windowed = std::make_unique<NSOpenGLDisplayContext>(nullptr, DisplaySize{8, 8}, DisplaySize{8, 8}, source,
                                                             [&] { return fullScreen; });
    ASSERT_TRUE(windowed->InitializeGL());
    for (bool on : {true, false}) {
        fullScreen = on;
        EXPECT_TRUE(windowed->ResizeDisplay(DisplaySize{7, 7}, DisplaySize{7, 7})) << on;
        ASSERT_NE(windowed->GetCanvas(), nullptr);
        EXPECT_EQ(windowed->GetCanvas()->Width(), 7);
    }
}

namespace {

// The view side of a video plane over the whole drawable of the off-screen presenter.
class DrawableOwner : public coreplayer::VideoPlaneOwner {
public:
    DrawableOwner(int32_t w, int32_t h) : screen_(SRECT::Make(0, w, 0, h)) {}
    bool IsFullScreen() const override { return false; }
    void GetScreenRect(SRECT* screen, SPOINT* origin) const override
    {
        *screen = screen_;
        *origin = SPOINT{};
    }
    void GetWindowedScreenRect(SRECT* screen) const override { *screen = screen_; }
    SRECT GetFullScreenSourceRect() const override { return SRECT{}; }

private:
    SRECT screen_;
};

// A 4:2:0 picture: luma a gradient, chroma one pair per quadrant.
struct QuadrantPicture {
    static constexpr uint8_t kU[4] = {90, 160, 60, 200}, kV[4] = {200, 70, 120, 140};
    explicit QuadrantPicture(int32_t w, int32_t h) : width(w), height(h)
    {
        frame.Reset(KestrelVideo::YUVFrameBuffer::kPlanar, uint32_t(w), uint32_t(h), 32, 0, w, (w + 1) / 2);
        frame.SetColour(0, false);
        auto& p = frame.planes;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) p.Y[y * p.strideY + x] = uint8_t(20 + (x * 3 + y * 2) % 200);
        for (int32_t y = 0; y < (h + 1) / 2; ++y)
            for (int32_t x = 0; x < (w + 1) / 2; ++x) {
                const int q = (x >= w / 4 ? 1 : 0) + (y >= h / 4 ? 2 : 0);
                p.U[y * p.strideU + x] = kU[q];
                p.V[y * p.strideV + x] = kV[q];
            }
    }
    uint8_t Luma(int32_t x, int32_t y) const { return frame.planes.Y[y * frame.planes.strideY + x]; }
    // The colour the presenter's two-plane program makes of a pixel, with the plane's matrix.
    uint32_t Expected(const float m[9], float offset, int32_t x, int32_t y) const
    {
        const int q = (x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0);
        const float l = Luma(x, y) / 255.0f - offset / 256.0f, u = kU[q] / 255.0f - 0.5f, v = kV[q] / 255.0f - 0.5f;
        auto channel = [&](int row) {
            const float c = l * m[3 * row] + u * m[3 * row + 1] + v * m[3 * row + 2];
            return uint32_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
        };
        return channel(2) << 16 | channel(1) << 8 | channel(0);
    }
    int32_t width, height;
    KestrelVideo::YUVFrameBuffer frame;
};

// Picture buffers take their planes from the collector's heap.
struct HeapScope {
    HeapScope() { StartTestHeap(); }
    ~HeapScope() { StopTestHeap(); }
};

int32_t ChannelDistance(uint32_t a, uint32_t b)
{
    int32_t d = 0;
    for (int shift = 0; shift < 24; shift += 8) d = std::max(d, std::abs(int32_t((a >> shift) & 0xFF) - int32_t((b >> shift) & 0xFF)));
    return d;
}

}  // namespace

// A presenter whose canvas is transparent over a video plane covering its drawable.
class OffscreenVideoPlane : public OffscreenPresenter {
protected:
    void Stage(int32_t w, int32_t h)
    {
        c = Make(w, h);
        ASSERT_TRUE(c);
        Fill(c->GetCanvas(), SRECT::Make(0, w, 0, h), 0x00000000);
        owner = std::make_unique<DrawableOwner>(w, h);
        display.reset(c->CreateVideoPlane(owner.get()));
        ASSERT_TRUE(display);
        plane = display->GetVideoPlane();
    }
    void TearDown() override
    {
        if (c) c->SetVideoPlane(nullptr, 0);
        display.reset();
    }
    HeapScope heap;
    std::unique_ptr<NSOpenGLDisplayContext> c;
    std::unique_ptr<DrawableOwner> owner;
    std::unique_ptr<OpenGLDisplayVideoPlane> display;
    OpenGLVideoPlane* plane = nullptr;
};

TEST_F(OffscreenVideoPlane, ShowsItsYuvFrameConvertedBeneathTheCanvas)
{
    constexpr int32_t w = 64, h = 48;
    ASSERT_NO_FATAL_FAILURE(Stage(w, h));
    EXPECT_EQ(display->CurrentTextureSource(), nullptr) << "nothing before the first frame";
    ASSERT_TRUE(display->GetSourceProvider());
    EXPECT_EQ(display->GetSourceProvider()->CanDraw(), 1);
    EXPECT_EQ(display->GetSourceProvider()->CurrentSource(), nullptr);
    EXPECT_EQ(plane->GetCurrentTexture(0), 0u);

    QuadrantPicture picture(w, h);
    auto* buffer = static_cast<OpenGLVideoBuffer*>(plane->AcquireBuffer(w, h));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->mode, OpenGLVideoBuffer::kModeYUV);
    ASSERT_TRUE(buffer->FillFromFrame(&picture.frame));
    display->SetClipRect(SRECT::Make(0, w, 0, h));
    EXPECT_FALSE(plane->FrameReady(nullptr)) << "a buffer of no pool";
    ASSERT_TRUE(plane->FrameReady(buffer));
    EXPECT_TRUE(display->dirty);
    ASSERT_TRUE(display->placed);
    // The display plane is what is placed, at the frame's size, with the frame's colour.
    EXPECT_EQ(display->width, w);
    EXPECT_EQ(display->height, h);
    EXPECT_FALSE(plane->placed) << "the frames' own plane is never placed";
    int32_t colourIndex = -1;
    bool fullRange = true;
    ASSERT_TRUE(display->GetColour(&colourIndex, &fullRange));
    EXPECT_EQ(colourIndex, int32_t(picture.frame.colourMatrix));
    EXPECT_EQ(fullRange, picture.frame.fullRange != 0);
    EXPECT_EQ(display->CurrentTextureSource(), display.get());
    EXPECT_EQ(display->GetSourceProvider()->CurrentSource(), display.get()) << "the presenter draws from it";
    EXPECT_EQ(display->GetSourceFormat(), kSourceTwoPlaneYUV);
    EXPECT_EQ(display->GetSourceKind(), kVideoChannels);

    c->SetVideoPlane(display.get(), 0);
    c->BltFullFrameToScreen();
    EXPECT_EQ(c->lastGLError, 0u);
    float m[9], offset = 0;
    display->GetColorConversion(m, &offset);
    EXPECT_EQ(offset, 16.0f);
    // Away from the quadrants' borders, where chroma filtering mixes two pairs.
    // All rows unless told (a local cannot be a lambda's default argument in every compiler).
    auto check = [&](const char* when, int32_t rows = -1) {
        if (rows < 0) rows = h;
        int32_t worst = 0;
        for (int32_t y : {2, 9, 21, 26, 37, 45})
            if (y < rows)
                for (int32_t x : {1, 11, 29, 35, 50, 62})
                worst = std::max(worst, ChannelDistance(BackPixel(c.get(), x, y), picture.Expected(m, offset, x, y)));
        EXPECT_LE(worst, 2) << when;
    };
    check("first frame");

    // A lost context takes the textures; rebuilt, the same buffer is current and a new frame
    // shows again.
    c->ReleaseAll();
    EXPECT_EQ(buffer->textures[0].textureId, 0u);
    ASSERT_TRUE(c->CreateAll());
    EXPECT_EQ(plane->CurrentBuffer(), buffer);
    ASSERT_TRUE(buffer->FillFromFrame(&picture.frame));
    ASSERT_TRUE(plane->FrameReady(buffer));
    c->BltFullFrameToScreen();
    check("after the context came back");

    // Rows past the frame's end are not written: the rows before the first stay as they were.
    const uint8_t* planes[4] = {picture.frame.planes.Y, picture.frame.planes.U, picture.frame.planes.V, nullptr};
    std::vector<uint8_t> white(size_t(picture.frame.planes.strideY) * h, 235);
    const uint8_t* whitePlanes[4] = {white.data(), planes[1], planes[2], nullptr};
    ASSERT_TRUE(buffer->BeginFill(nullptr));
    EXPECT_TRUE(buffer->FillYUV(whitePlanes, 40, 100, picture.frame.planes.strideY, picture.frame.planes.strideU, 0));
    EXPECT_TRUE(buffer->FillYUV(whitePlanes, 48, 10, picture.frame.planes.strideY, picture.frame.planes.strideU, 0));
    buffer->EndFill();
    ASSERT_TRUE(plane->FrameReady(buffer));
    c->BltFullFrameToScreen();
    check("rows 0 to 39 kept", 40);
    EXPECT_GT(BackPixel(c.get(), 5, 44) >> 8 & 0xFF, 0xD0u) << "rows 40 to 47 written";
    c->SetVideoPlane(nullptr, 0);
}

// A plane that outlives its presenter (the window made a new one) lets go of its buffers
// without reaching for the presenter that went: their textures went with its context.
TEST_F(OffscreenVideoPlane, APlaneOutlivingItsPresenterLetsGoWithoutIt)
{
    constexpr int32_t w = 64, h = 48;
    ASSERT_NO_FATAL_FAILURE(Stage(w, h));
    QuadrantPicture picture(w, h);
    auto* buffer = static_cast<OpenGLVideoBuffer*>(plane->AcquireBuffer(w, h));
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(buffer->FillFromFrame(&picture.frame));
    ASSERT_TRUE(plane->FrameReady(buffer));
    c.reset();
    EXPECT_EQ(display->GpuResource::owner, nullptr) << "the presenter's list let go of the plane";
    EXPECT_EQ(buffer->textures[0].textureId, 0u);
    // Would reach into the presenter that went.
    display.reset();
}

// The current YUV frame converted into one RGB texture through a framebuffer object (what
// Stage3D video textures sample): once per new frame, equal to the conversion program within 2
// levels, again after a context loss and at a new frame size.
TEST_F(OffscreenVideoPlane, TheCurrentFrameConvertsToOneRgbTextureOncePerFrame)
{
    constexpr int32_t w = 64, h = 48;
    ASSERT_NO_FATAL_FAILURE(Stage(w, h));
    float m[9], offset = 0;
    display->GetColorConversion(m, &offset);
    bool converted = false;
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    EXPECT_FALSE(plane->ConvertCurrentFrame(m, offset, &converted)) << "no frame yet";
    auto present = [&](QuadrantPicture& picture) {
        auto* buffer = static_cast<OpenGLVideoBuffer*>(plane->AcquireBuffer(picture.width, picture.height));
        ASSERT_TRUE(buffer);
        ASSERT_TRUE(buffer->FillFromFrame(&picture.frame));
        ASSERT_TRUE(plane->FrameReady(buffer));
        plane->ReleaseBuffer(buffer);
    };
    auto check = [&](const QuadrantPicture& picture, const char* when) {
        ASSERT_NE(plane->RGBTexture(), 0u) << when;
        EXPECT_EQ(plane->GetCurrentTexture(0), plane->RGBTexture()) << when;
        EXPECT_EQ(plane->GetCurrentTarget(), uint32_t(GL_TEXTURE_2D)) << when;
        glBindFramebuffer(GL_FRAMEBUFFER, plane->Framebuffer());
        std::vector<uint8_t> rgba(size_t(picture.width) * size_t(picture.height) * 4);
        glReadPixels(0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        int32_t worst = 0;
        for (int32_t y = 1; y < picture.height; y += 7)
            for (int32_t x = 1; x < picture.width; x += 5) {
                // Away from the quadrants' borders, where chroma filtering mixes two pairs.
                if (std::abs(x - picture.width / 2) < 3 || std::abs(y - picture.height / 2) < 3) continue;
                const uint8_t* p = &rgba[(size_t(y) * size_t(picture.width) + size_t(x)) * 4];
                const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                worst = std::max(worst, ChannelDistance(got, picture.Expected(m, offset, x, y)));
            }
        EXPECT_LE(worst, 2) << when;
    };
    QuadrantPicture first(w, h);
    present(first);
    ASSERT_TRUE(plane->ConvertCurrentFrame(m, offset, &converted));
    EXPECT_TRUE(converted);
    EXPECT_EQ(plane->Passes(), 1);
    check(first, "first frame");
    ASSERT_TRUE(plane->ConvertCurrentFrame(m, offset, &converted));
    EXPECT_EQ(plane->Passes(), 1) << "no new frame, no pass";
    // A lost context takes the texture; the next frame converts again.
    c->ReleaseAll();
    EXPECT_EQ(plane->RGBTexture(), 0u);
    ASSERT_TRUE(c->CreateAll());
    present(first);
    ASSERT_TRUE(plane->ConvertCurrentFrame(m, offset, &converted));
    EXPECT_EQ(plane->Passes(), 2);
    check(first, "after the context came back");
    // Another size: another texture, the same framebuffer object.
    const uint32_t framebuffer = plane->Framebuffer();
    QuadrantPicture smaller(32, 24);
    present(smaller);
    ASSERT_TRUE(plane->ConvertCurrentFrame(m, offset, &converted));
    EXPECT_EQ(plane->Framebuffer(), framebuffer);
    check(smaller, "a smaller frame");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    c->EndCurrent();
    c->UnlockContext();
}

// Catches the OPENGL category's messages at `level` in the player's log file until Text().
class OpenGLLogCapture {
public:
    explicit OpenGLLogCapture(int32_t level)
    {
        CoreProfiler::SetLogEnabled(true);
        CoreProfiler::SetLogToFile(true);
        CoreProfiler::StartLog();
        CoreProfiler::SetLogCategoryLevel(category_, level);
    }
    bool Ready() const { return logs_.made(); }
    std::string Text()
    {
        CoreProfiler::SetLogCategoryLevel(category_, CoreProfiler::kLevelOff);
        CoreProfiler::FlushLog(logs_.path().c_str());
        CoreProfiler::SetLogToFile(false);
        std::ifstream file(logs_ / CoreProfiler::LogFileName(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

private:
    kestrel::testing::ScratchFolder logs_;
    const uint16_t category_ = CoreProfiler::RegisterLogCategory("OPENGL");
};

// With the GL log at level 3, a conversion writes the matrix rows it loads and the offset.
TEST_F(OffscreenVideoPlane, AConversionLogsItsMatrixAtLevelThree)
{
    constexpr int32_t w = 32, h = 16;
    ASSERT_NO_FATAL_FAILURE(Stage(w, h));
    OpenGLLogCapture log(3);
    ASSERT_TRUE(log.Ready());
    QuadrantPicture picture(w, h);
    auto* buffer = static_cast<OpenGLVideoBuffer*>(plane->AcquireBuffer(w, h));
    ASSERT_TRUE(buffer && buffer->FillFromFrame(&picture.frame));
    ASSERT_TRUE(plane->FrameReady(buffer));
    const float m[9] = {1, 0, 1.5f, 1, -0.25f, -0.5f, 1, 2, 0};
    bool converted = false;
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    EXPECT_TRUE(plane->ConvertCurrentFrame(m, 16, &converted));
    c->EndCurrent();
    c->UnlockContext();
    const std::string text = log.Text();
    // Row k of the uniforms c0-c2 is column k of the matrix, read bottom to top.
    for (const char* line : {"YUVMatrix: 1.000000 1.000000 1.000000", "YUVMatrix: 2.000000 -0.250000 0.000000",
                             "YUVMatrix: 0.000000 -0.500000 1.500000", "YUVOffset: 16.000000"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// A GL error the presenter finds reaches the player's log in the OPENGL category, not only stderr.
TEST_F(OffscreenPresenter, AGLErrorIsWrittenToThePlayersLog)
{
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    OpenGLLogCapture log(1);
    ASSERT_TRUE(log.Ready());
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    glEnable(GL_RGBA);  // not a capability: GL_INVALID_ENUM
    c->CheckGLErrorNow();
    c->EndCurrent();
    c->UnlockContext();
    EXPECT_EQ(c->lastGLError, uint32_t(GL_INVALID_ENUM));
    const std::string text = log.Text();
    EXPECT_NE(text.find("GL Error: 0x500"), std::string::npos) << text;
}

namespace {

// A render target whose conversion binds no textures of its own.
struct TexturelessRenderer : YUVToRGBRenderer {
    void SetTextures(OpenGLShaderProgram*) override {}
    void UnsetTextures() override {}
};

}  // namespace

// The video planes' conversion and RGB surface log the GL errors they find as errors (the
// code negated), as the presenter does, not as warnings.
TEST_F(OffscreenPresenter, GLErrorsOfTheConversionAndTheRgbSurfaceAreLoggedAsErrors)
{
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    GLint most = 0, mostRect = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &mostRect);
    const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"conversion into a texture too wide",
         [&] {
             TexturelessRenderer renderer;
             renderer.Convert(m, 0, most + 1, 1, kSourceTwoPlaneYUV, kVideoChannels, 1, 1, kGLTextureRectangle);
             renderer.ReleaseGLObjects();
         }},
        {"rgb surface too wide",
         [&] {
             HeapScope heap;
             RGBFrameSurface surface;
             ASSERT_TRUE(surface.SetFrameSize(mostRect + 1, 1));
             uint8_t* pixels = nullptr;
             int64_t rowBytes = 0;
             ASSERT_TRUE(surface.AcquireBuffer(nullptr, &pixels, &rowBytes));
             const SRECT r = SRECT::Make(0, 1, 0, 1);
             surface.CommitBuffer(&r, &r, 1);
             surface.DrawOverlay(&r);
             surface.ReleaseTextures();
         }},
    };
    for (const Case& k : cases) {
        OpenGLLogCapture log(1);
        ASSERT_TRUE(log.Ready());
        k.run();
        const std::string text = log.Text();
        // GL_INVALID_VALUE (0x501), negated.
        EXPECT_NE(text.find("fffffaff|GL Error: 0x501"), std::string::npos) << k.name << "\n" << text;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    c->EndCurrent();
    c->UnlockContext();
}

// The render target's program is the conversion of the source and the write of r0, nothing
// more: a canvas source keeps its alpha here (the presenter's opacity is the presenter's), the
// text is generated once with the first conversion's texture target and kept over a lost
// context, and the texture is made with its target enabled only while it is made.
TEST_F(OffscreenPresenter, TheRgbTargetsProgramIsTheConversionAndItsColourOutput)
{
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        int format;
        uint32_t channels, target;
    } cases[] = {{kSourceCanvasBGRA, kCanvasChannels, kGLTexture2D},
                 {kSourceTwoPlaneYUV, kVideoChannels, kGLTextureRectangle},
                 {kSourceThreePlaneYUV, kVideoChannels, kGLTexture2D}};
    for (const Case& k : cases) {
        ShaderTokenBuffer expected(kPixelShader2x, ShaderTokenBuffer::kPresenterFirstConstant);
        BuildConversionShader(&expected, k.format, k.target != kGLTexture2D, k.channels);
        expected.Append({0x02000001, 0x800F0800, 0x80E40000});
        expected.AppendEnd();
        TexturelessRenderer renderer;
        glEnable(GL_TEXTURE_2D);
        ASSERT_TRUE(renderer.Convert(m, 0, 4, 4, k.format, k.channels, 1, 1, k.target)) << k.format;
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << k.format;
        const OpenGLShaderProgram* program = renderer.ConversionProgram();
        ASSERT_TRUE(program);
        EXPECT_EQ(program->Source(), Generate(expected, k.target)) << k.format;
        EXPECT_EQ(program->Target(), k.target);
        // A later frame of another target and size draws with the program already made.
        renderer.stale = true;
        const uint32_t other = k.target == kGLTexture2D ? kGLTextureRectangle : kGLTexture2D;
        ASSERT_TRUE(renderer.Convert(m, 0, 2, 2, k.format, k.channels, 1, 1, other));
        EXPECT_EQ(renderer.ConversionProgram(), program);
        EXPECT_EQ(program->GenerationCount(), 1);
        EXPECT_EQ(program->Target(), k.target);
        // A lost context: the kept text is compiled again, not generated again.
        renderer.ReleaseGLObjects();
        EXPECT_EQ(renderer.RGBTexture(), 0u);
        EXPECT_EQ(renderer.Framebuffer(), 0u);
        renderer.stale = true;
        ASSERT_TRUE(renderer.Convert(m, 0, 2, 2, k.format, k.channels, 1, 1, k.target));
        EXPECT_NE(renderer.Framebuffer(), 0u);
        EXPECT_EQ(program->GenerationCount(), 1);
        EXPECT_EQ(program->CompileCount(), 2);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        renderer.ReleaseGLObjects();
    }
    glDisable(GL_TEXTURE_2D);
    c->CheckGLErrorNow();
    EXPECT_EQ(c->lastGLError, 0u);
    c->EndCurrent();
    c->UnlockContext();
}

// A producer's area is answered inside the buffer whatever corner it names: before, a corner
// past the buffer pointed the producer at memory beyond it.
TEST(RGBFrameSurfaceBuffer, TheAreasCornerIsHeldInsideTheBuffer)
{
    HeapScope heap;
    RGBFrameSurface surface;
    ASSERT_TRUE(surface.SetFrameSize(16, 8));
    uint8_t* base = nullptr;
    int64_t rowBytes = 0;
    ASSERT_TRUE(surface.AcquireBuffer(nullptr, &base, &rowBytes));
    ASSERT_EQ(rowBytes, 16 * 4);
    struct Case {
        SRECT area;
        int64_t offset;
    } cases[] = {
        {SRECT::Make(3, 9, 2, 5), 2 * 64 + 3 * 4},
        {SRECT::Make(-5, 4, -9, 2), 0},
        {SRECT::Make(1000, 1200, 1000, 1200), 7 * 64 + 15 * 4},
        {SRECT::Make(15, 16, 7, 8), 7 * 64 + 15 * 4},
    };
    for (const Case& c : cases) {
        uint8_t* pixels = nullptr;
        ASSERT_TRUE(surface.AcquireBuffer(&c.area, &pixels, &rowBytes));
        EXPECT_EQ(pixels - base, c.offset) << c.area.xmin << "," << c.area.ymin;
    }
}


// A frame of no pixels gets no buffer: a producer told yes would write through a null address.
TEST(RGBFrameSurfaceBuffer, AFrameOfNoPixelsGetsNoBuffer)
{
    const struct {
        int32_t width, height;
    } sizes[] = {{0, 8}, {8, 0}, {-4, 8}, {8, -1}, {0, 0}};
    HeapScope heap;
    for (const auto& k : sizes) {
        RGBFrameSurface surface;
        ASSERT_TRUE(surface.SetFrameSize(k.width, k.height));
        uint8_t* pixels = nullptr;
        int64_t rowBytes = -1;
        EXPECT_FALSE(surface.AcquireBuffer(nullptr, &pixels, &rowBytes)) << k.width << " x " << k.height;
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(rowBytes, -1);
        EXPECT_FALSE(surface.Buffer(1).pixels);
    }
}

// Frame memory comes from the player's data memory, where it counts in the player's use, and
// goes back to it when the buffers are reset; a frame no block can hold gets no buffer rather
// than stopping the player.
TEST(RGBFrameSurfaceBuffer, FrameMemoryIsThePlayersDataMemory)
{
    HeapScope heap;
    const uint64_t before = TestHeapDataBytes();
    RGBFrameSurface surface;
    ASSERT_TRUE(surface.SetFrameSize(256, 128));
    uint8_t* pixels = nullptr;
    int64_t rowBytes = 0;
    ASSERT_TRUE(surface.AcquireBuffer(nullptr, &pixels, &rowBytes));
    EXPECT_EQ(pixels[0] | pixels[256 * 128 * 4 - 1], 0) << "a new buffer is cleared";
    EXPECT_GE(TestHeapDataBytes(), before + 256 * 128 * 4);
    surface.ResetBuffers();
    EXPECT_EQ(TestHeapDataBytes(), before);
    ASSERT_TRUE(surface.SetFrameSize(32768, 32768));
    pixels = nullptr;
    EXPECT_FALSE(surface.AcquireBuffer(nullptr, &pixels, &rowBytes));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(TestHeapDataBytes(), before);
}

// A smaller frame keeps the larger memory and its row stride but asks for a texture of its own
// size.
TEST_F(OffscreenPresenter, AnRgbSurfaceShrinksInItsMemoryAndMakesItsTextureAgain)
{
    auto c = Make(8, 8);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    GLuint names[2] = {0, 0};
    HeapScope heap;
    {
        RGBFrameSurface surface;
        uint8_t* pixels = nullptr;
        int64_t rowBytes = 0;
        const SRECT all = SRECT::Make(0, 4, 0, 4);
        struct Step {
            int32_t width, height;
            int64_t rowBytes;
            GLint textureWidth, textureHeight;
        } steps[] = {{16, 8, 64, 16, 8}, {16, 8, 64, 16, 8}, {10, 6, 64, 10, 6}, {10, 6, 64, 10, 6}};
        for (const Step& k : steps) {
            ASSERT_TRUE(surface.SetFrameSize(k.width, k.height));
            ASSERT_TRUE(surface.AcquireBuffer(nullptr, &pixels, &rowBytes));
            const int32_t filled = int32_t(1 - surface.Current());
            EXPECT_EQ(rowBytes, k.rowBytes) << k.width;
            EXPECT_EQ(surface.Buffer(filled).width, k.width);
            surface.CommitBuffer(&all, &all, 1);
            surface.DrawOverlay(&all);
            const RGBFrameSurface::FrameBuffer& shown = surface.Buffer(filled);
            EXPECT_FALSE(shown.needsCreate);
            ASSERT_NE(shown.texture, 0u);
            names[filled] = shown.texture;
            GLint w = 0, h = 0;
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, shown.texture);
            glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_HEIGHT, &h);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
            EXPECT_EQ(w, k.textureWidth) << k.width;
            EXPECT_EQ(h, k.textureHeight) << k.width;
        }
        for (GLuint name : names) EXPECT_TRUE(glIsTexture(name)) << name;
        surface.ReleaseTextures();
    }
    for (GLuint name : names) EXPECT_FALSE(glIsTexture(name)) << name;
    c->CheckGLErrorNow();
    EXPECT_EQ(c->lastGLError, 0u);
    c->EndCurrent();
    c->UnlockContext();
}

// RGB frames drawn on the CPU over the video: the shown buffer's changed rectangles, blended
// premultiplied, only their part inside the buffer uploaded; of two commits before a draw only
// the second's rectangles show.
TEST_F(OffscreenVideoPlane, ItsRgbSurfaceIsDrawnOverTheVideo)
{
    constexpr int32_t w = 64, h = 48;
    ASSERT_NO_FATAL_FAILURE(Stage(w, h));
    QuadrantPicture picture(w, h);
    auto* buffer = static_cast<OpenGLVideoBuffer*>(plane->AcquireBuffer(w, h));
    ASSERT_TRUE(buffer && buffer->FillFromFrame(&picture.frame));
    display->SetClipRect(SRECT::Make(0, w, 0, h));
    ASSERT_TRUE(plane->FrameReady(buffer));
    float m[9], offset = 0;
    display->GetColorConversion(m, &offset);
    RGBFrameSurface* surface = display->GetRGBFrameSurface();
    // B, G, R, A pixels over a rectangle of the buffer.
    auto paint = [&](const SRECT& r, const uint8_t bgra[4]) {
        ASSERT_TRUE(surface->SetFrameSize(w, h));
        uint8_t* pixels = nullptr;
        int64_t rowBytes = 0;
        ASSERT_TRUE(surface->AcquireBuffer(nullptr, &pixels, &rowBytes));
        ASSERT_EQ(rowBytes, int64_t(w) * 4);
        for (int32_t y = r.ymin; y < std::min(r.ymax, h); ++y)
            for (int32_t x = r.xmin; x < std::min(r.xmax, w); ++x) std::memcpy(pixels + y * rowBytes + x * 4, bgra, 4);
    };
    const uint8_t red[4] = {0, 0, 255, 255}, halfBlue[4] = {128, 0, 0, 128};
    // A first commit whose rectangle the second replaces.
    const SRECT first = SRECT::Make(40, 56, 30, 40);
    paint(first, red);
    surface->CommitBuffer(&first, &first, 1);
    // The second: red reaching past the buffer's right edge, and half-covering blue.
    const SRECT rects[2] = {SRECT::Make(8, 200, 4, 12), SRECT::Make(8, 24, 20, 28)};
    paint(rects[0], red);
    paint(rects[1], halfBlue);
    surface->CommitBuffer(rects, rects, 2);
    c->SetVideoPlane(display.get(), 0);
    c->BltFullFrameToScreen();
    EXPECT_EQ(c->lastGLError, 0u);
    EXPECT_EQ(BackPixel(c.get(), 10, 6) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(BackPixel(c.get(), 62, 10) & 0xFFFFFF, 0xFF0000u) << "the part inside the buffer";
    const uint32_t video = picture.Expected(m, offset, 12, 21);
    const uint32_t under = BackPixel(c.get(), 12, 21);
    auto half = [](uint32_t v, int shift) { return int32_t((v >> shift) & 0xFF) / 2; };
    EXPECT_NEAR(int32_t(under >> 16 & 0xFF), half(video, 16), 3);
    EXPECT_NEAR(int32_t(under >> 8 & 0xFF), half(video, 8), 3);
    EXPECT_NEAR(int32_t(under & 0xFF), 128 + half(video, 0), 3);
    EXPECT_LE(ChannelDistance(BackPixel(c.get(), 45, 35), picture.Expected(m, offset, 45, 35)), 2)
        << "the first commit's rectangle is not drawn";
    EXPECT_LE(ChannelDistance(BackPixel(c.get(), 35, 15), picture.Expected(m, offset, 35, 15)), 2)
        << "outside every rectangle";
    // A lost context takes the surface's memory: nothing is drawn over the video.
    c->ReleaseAll();
    EXPECT_EQ(surface->Buffer(0).texture, 0u);
    EXPECT_EQ(surface->Buffer(1).texture, 0u);
    ASSERT_TRUE(c->CreateAll());
    ASSERT_TRUE(buffer->FillFromFrame(&picture.frame));
    ASSERT_TRUE(plane->FrameReady(buffer));
    c->BltFullFrameToScreen();
    EXPECT_LE(ChannelDistance(BackPixel(c.get(), 10, 6), picture.Expected(m, offset, 10, 6)), 2);
    c->SetVideoPlane(nullptr, 0);
}

TEST_F(OffscreenVideoPlane, AnRgbFrameIsDrawnAsItsPixels)
{
    constexpr int32_t w = 20, h = 10;
    ASSERT_NO_FATAL_FAILURE(Stage(w, h));
    auto* buffer = static_cast<OpenGLVideoBuffer*>(plane->AcquireBuffer(w, h));
    ASSERT_TRUE(buffer);
    // 24-bit B, G, R pixels: red on the left half, blue on the right.
    std::vector<uint8_t> rows(size_t(w) * 3 * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = rows.data() + (y * w + x) * 3;
            p[0] = x < w / 2 ? 0 : 255;
            p[2] = x < w / 2 ? 255 : 0;
        }
    ASSERT_TRUE(buffer->BeginFillRGB());
    ASSERT_TRUE(buffer->FillRGB(rows.data(), w * 3, true));
    buffer->EndFill();
    EXPECT_EQ(buffer->mode, OpenGLVideoBuffer::kModeRGB);
    display->SetClipRect(SRECT::Make(0, w, 0, h));
    ASSERT_TRUE(plane->FrameReady(buffer));
    EXPECT_EQ(display->GetSourceFormat(), kSourceRGB);
    c->SetVideoPlane(display.get(), 0);
    c->BltFullFrameToScreen();
    EXPECT_EQ(BackPixel(c.get(), 2, 5), 0xFF0000u);
    EXPECT_EQ(BackPixel(c.get(), 17, 5), 0x0000FFu);
    c->SetVideoPlane(nullptr, 0);
}

// A frame of an odd height has one more chroma row than half its rows: its last luma row takes
// its colour from that row, which the fill writes too.
TEST_F(OffscreenVideoPlane, TheLastRowOfAnOddHeightHasItsColour)
{
    constexpr int32_t w = 32, h = 11;
    ASSERT_NO_FATAL_FAILURE(Stage(w, h));
    KestrelVideo::YUVFrameBuffer frame;
    ASSERT_TRUE(frame.Reset(KestrelVideo::YUVFrameBuffer::kPlanar, w, h, 32, 0, w, w / 2));
    frame.SetColour(0, false);
    auto& p = frame.planes;
    for (int32_t y = 0; y < h; ++y) std::memset(p.Y + y * p.strideY, 120, w);
    for (int32_t y = 0; y < (h + 1) / 2; ++y) {
        std::memset(p.U + y * p.strideU, 90, w / 2);
        std::memset(p.V + y * p.strideV, 200, w / 2);
    }
    auto* buffer = static_cast<OpenGLVideoBuffer*>(plane->AcquireBuffer(w, h));
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(buffer->FillFromFrame(&frame));
    display->SetClipRect(SRECT::Make(0, w, 0, h));
    ASSERT_TRUE(plane->FrameReady(buffer));
    c->SetVideoPlane(display.get(), 0);
    c->BltFullFrameToScreen();
    const uint32_t top = BackPixel(c.get(), 5, 1);
    EXPECT_GT(top >> 16 & 0xFF, 0xA0u) << "a red picture";
    EXPECT_LE(ChannelDistance(BackPixel(c.get(), 5, h - 1), top), 2);
}

TEST_F(OffscreenPresenter, VideoTexturesOfAFrameSize)
{
    auto c = Make(16, 16);
    ASSERT_TRUE(c);
    DrawableOwner owner(16, 16);
    struct Expect {
        uint32_t target;
        bool npot;
        uint32_t w0, h0, w1, h1;
        float sx, sy;
    };
    const Expect cases[] = {
        {kGLTextureRectangle, true, 640, 361, 320, 180, 1.0f, 1.0f},
        {kGLTexture2D, false, 1024, 512, 512, 256, 1.0f / 1024, 1.0f / 512},
        {kGLTexture2D, true, 640, 361, 320, 180, 1.0f / 640, 1.0f / 361},
    };
    for (const Expect& e : cases) {
        c->textureTarget = e.target;
        c->hasNonPowerOfTwo = e.npot;
        std::unique_ptr<OpenGLDisplayVideoPlane> display(c->CreateVideoPlane(&owner));
        ASSERT_TRUE(display);
        auto* b = static_cast<OpenGLVideoBuffer*>(display->GetVideoPlane()->AcquireBuffer(640, 360));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->target, e.target);
        EXPECT_EQ(b->textureCount, 2u);
        EXPECT_EQ(b->textures[0].width, e.w0);
        EXPECT_EQ(b->textures[0].height, e.h0);
        EXPECT_EQ(b->textures[1].width, e.w1);
        EXPECT_EQ(b->textures[1].height, e.h1);
        EXPECT_EQ(b->textures[1].bytesPerTexel, 2u);
        EXPECT_EQ(b->texCoordScaleX, e.sx);
        EXPECT_EQ(b->texCoordScaleY, e.sy);
    }
    // A 2D-variant buffer samples its RGB frames as 2D textures whatever the presenter prefers.
    c->textureTarget = kGLTextureRectangle;
    OpenGLVideoPlane stage3D(&owner, &c->contextAccess, true);
    auto* b = static_cast<OpenGLVideoBuffer*>(stage3D.AcquireBuffer(32, 32));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetTextureTarget(), kGLTextureRectangle);
    ASSERT_TRUE(b->BeginFillRGB());
    b->EndFill();
    EXPECT_EQ(b->mode, OpenGLVideoBuffer::kModeRGB);
    EXPECT_EQ(b->target, uint32_t(kGLTexture2D));
}
