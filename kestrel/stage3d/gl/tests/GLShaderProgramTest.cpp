// Translated AGAL programs under Mesa: a table of program pairs must compile and link, and
// triangles drawn with them show what their opcodes, samplers and constants do.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrel/stage3d/agal/AgalProgram.h"
#include "kestrel/stage3d/gl/DlsymGLContext.h"
#include "kestrel/stage3d/gl/GLSLShaderTranslator.h"
#include "kestrel/stage3d/gl/GLShaderProgram.h"
#include "kestrel/stage3d/gl/tests/GLBackendTestContext.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"

using namespace kestrel_stage3d;
using namespace agaltest;
using gltest::GLBackendTestContext;

namespace {

// With 8 pixels a side, the centre of pixel i lies at (i + 0.5) / 4 - 1 in clip space. Column 1 is
// at -0.625, column 4 at 0.125 and column 6 at 0.625, so the probed pixels stay clear of the edges
// at 0.
constexpr int32_t kSize = 8;
// Opaque black as 0xAARRGGBB, the layout in which Pixel's results are compared too.
constexpr uint32_t kClear = 0xFF000000;
// Profile levels.
constexpr uint32_t kBaseline = 1, kStandard = 3, kStandardExtended = 4;

// Each test gets a fresh fixture and so its own context. Programs are locals of the test bodies,
// so they are destroyed while the context in the fixture still exists.
class GLShaderProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A machine without usable OpenGL skips the tests instead of failing them. A skip in SetUp
        // also keeps the test body from running, so the bodies may use gl without a null check.
        gl = GLBackendTestContext::CreateCurrent(kSize, kSize, &why);
        if (!gl) GTEST_SKIP() << "no OpenGL: " << why;
    }
    // Builds, makes current and sends yflip 1 (so that AGAL's y is up in the read-back).
    std::unique_ptr<GLShaderProgram> Ready(const Program& vertex, const Program& fragment, uint32_t level = kBaseline) {
        GLBackendTestContext::Built b = gl->Build(vertex.bytes, fragment.bytes, level);
        EXPECT_EQ(b.errorId, 0) << b.message;
        EXPECT_TRUE(b.translated);
        EXPECT_TRUE(b.program) << b.vertexSource << "\n" << b.fragmentSource;
        // The checks above are EXPECTs and don't leave the function, so a failed build comes back
        // as null. Callers have to ASSERT on the result before they use it.
        if (!b.program) return nullptr;
        b.program->Use();
        // This also sets the remembered yflip value to 1: a later UploadYflip(1.0f) sends nothing.
        b.program->UploadYflip(1.0f);
        // The move has to be written out, because program is a member of the local b and a return
        // moves implicitly from whole locals only.
        return std::move(b.program);
    }
    // One triangle over the whole buffer; va0 is the position, va1 (x, y, 0, 0) in AGAL space.
    void DrawFullScreen() {
        // The corners (-1,-1), (3,-1) and (-1,3) put the long edge on x + y = 2, which just
        // touches the corner (1,1), so one triangle covers the whole square. As va1 repeats x and
        // y and w is 1, an interpolated v0 equals the pixel's own position, for instance v0.x =
        // -0.625 in column 1.
        const std::vector<float> v = {-1, -1, 0.5f, 1, -1, -1, 0,    0, 3,  -1, 0.5f, 1,
                                      3,  -1, 0,    0, -1, 3,  0.5f, 1, -1, 3,  0,    0};
        // Each pair is the first float and the component count of one attribute: va0 takes floats
        // 0-3 of the 8, va1 floats 4-7.
        gl->Draw(v, 8, {{0, 4}, {4, 4}});
    }
    std::unique_ptr<GLBackendTestContext> gl;
};

// A vertex program that passes va0 on as the position and va1 in v0.
Program Passing(uint32_t version = 1) {
    // The first argument is the stage, 0 for vertex and 1 for fragment. The version has to match
    // the fragment program's, or the pair is refused with error 3757.
    Program p(0, version);
    p.Op(kAgalMov, Dst(op, 0), Src(va, 0)).Op(kAgalMov, Dst(v, 0), Src(va, 1));
    return p;
}
// A fragment program that writes fc0.
Program Flat(uint32_t version = 1) {
    // Registers carry the vertex names in both stages: vc in a fragment program means fc, and vt
    // means the fragment temporaries.
    Program p(1, version);
    p.Op(kAgalMov, Dst(op, 0), Src(vc, 0));
    return p;
}

// fc<i> or vc<i> registers, 4 floats each.
std::vector<float> Registers(int32_t count) { return std::vector<float>(size_t(count) * 4, 0.0f); }
// Writes floats 4i to 4i + 3, so register 5 is floats 20-23. Nothing checks i: it must be below
// the count given to Registers.
void SetRegister(std::vector<float>* r, int32_t i, float x, float y, float z, float w) {
    float* p = r->data() + 4 * i;
    p[0] = x, p[1] = y, p[2] = z, p[3] = w;
}

}  // namespace

TEST_F(GLShaderProgramTest, TranslatedProgramsCompileAndLink) {
    const uint32_t xxxx = Swz(0, 0, 0, 0), yyyy = Swz(1, 1, 1, 1);
    Program arithmetic(1);
    // Both operands are filled before the loops, since AGAL refuses to read a temporary that has
    // not been written.
    arithmetic.Op(kAgalMov, Dst(vt, 0), Src(v, 0)).Op(kAgalMov, Dst(vt, 1), Src(vc, 1));
    // The opcodes with two sources. Each result overwrites vt2, since the point here is that the
    // translated text compiles, not what it computes.
    for (uint32_t opcode : {1u, 2u, 3u, 4u, 6u, 7u, 11u, 17u, 18u, 19u, 41u, 42u, 44u, 45u}) {
        // A cross product has three components, so its mask is 7 (xyz) instead of 0xF.
        const uint32_t mask = opcode == kAgalCrs ? 7 : 0xF;
        arithmetic.Op(opcode, Dst(vt, 2, mask), Src(vt, 0), Src(vt, 1));
        // The comparisons are also written to y alone (mask 2). GLSL's relational functions such
        // as lessThan take vectors and no scalars, so a destination of one component is a case of
        // its own.
        if (opcode >= 41) arithmetic.Op(opcode, Dst(vt, 3, 2), Src(vt, 0), Src(vt, 1));
    }
    // The opcodes with one source. A normalize yields xyz and gets mask 7; the last opcode in the
    // list writes all four components, so vt2 is complete for the add below.
    for (uint32_t opcode : {5u, 8u, 9u, 10u, 12u, 13u, 14u, 15u, 16u, 20u, 21u, 22u})
        arithmetic.Op(opcode, Dst(vt, 2, opcode == kAgalNrm ? 7 : 0xF), Src(vt, 0));
    // fc27 is the last of the 28 fragment constants in AGAL 1, so the top of the range is
    // translated as well.
    arithmetic.Op(kAgalAdd, Dst(op, 0), Src(vt, 2), Src(vc, 27));

    // The 3x3 and 4x3 products write xyz only (mask 7). The mov in front supplies vt0.w, which the
    // m44 reads. The three matrices take vc4-vc6, vc8-vc10 and vc0-vc3, so their rows don't
    // overlap.
    Program matrices(0);
    matrices.Op(kAgalMov, Dst(vt, 0), Src(va, 0))
        .Op(kAgalM33, Dst(vt, 0, 7), Src(va, 0), Src(vc, 4))
        .Op(kAgalM43, Dst(vt, 0, 7), Src(vt, 0), Src(vc, 8))
        .Op(kAgalM44, Dst(op, 0), Src(vt, 0), Src(vc, 0))
        .Op(kAgalMov, Dst(v, 0), Src(va, 1));
    // Relative reads with offsets 3 and -2 stand beside a direct read of vc127, the last vertex
    // constant of AGAL 1, so both kinds of access have to work in one shader.
    Program indirect(0);
    indirect.Op(kAgalM44, Dst(op, 0), Src(va, 0), Indirect(va, 2, 0, 3))
        .Op(kAgalAdd, Dst(v, 0), Src(va, 1), Indirect(va, 2, 1, -2))
        .Op(kAgalMov, Dst(v, 1), Src(vc, 127));
    // Reads v0 and v1, the two varyings that the relative addressing program writes.
    Program twoVaryings(1);
    twoVaryings.Op(kAgalAdd, Dst(op, 0), Src(v, 0), Src(v, 1));

    // kil tests a single component, hence the replicated swizzles. Two of them in a row show that
    // code after a discard still compiles.
    Program kil1(1);
    kil1.Op(kAgalKil, 0, Src(v, 0, xxxx)).Op(kAgalKil, 0, Src(v, 0, yyyy)).Op(kAgalMov, Dst(op, 0), Src(v, 0));
    Program kil2(1, 2);
    kil2.Op(kAgalKil, 0, Src(v, 0, xxxx)).Op(kAgalMov, Dst(op, 0), Src(v, 0));
    // Three samplers in one shader: s0 plain, s1 with a bias of 8 eighths (one level) in the bits
    // from 16 up, and s2 as a cube. vt1 is written in xy only, so the last add reads it through
    // the swizzle xyxy and touches no unwritten component.
    Program textured(1);
    textured.Op(kAgalTex, Dst(vt, 0), Src(v, 0), Sampler(0))
        .Op(kAgalTex, Dst(vt, 1, 3), Src(v, 0), Sampler(1, 0, 0, 0, 0, 0) | uint64_t(8) << 16)
        .Op(kAgalTex, Dst(vt, 2), Src(v, 0), Sampler(2, 1))
        .Op(kAgalAdd, Dst(vt, 0), Src(vt, 0), Src(vt, 2))
        .Op(kAgalAdd, Dst(op, 0), Src(vt, 0), Src(vt, 1, Swz(0, 1, 0, 1)));

    // Standard profile, AGAL 2: conditionals, derivatives, several outputs and depth.
    Program conditional(1, 2);
    // vt0, vt1 and vt2 are written before the first condition, so they hold a value on each path
    // to the outputs. The nesting is ifg, els, then a closed ife, then ine with ifl inside; the
    // three eif in a row close ifl, ine and ifg. Depth is a single component, so od is written
    // with mask 1.
    conditional.Op(kAgalMov, Dst(vt, 0), Src(v, 0))
        .Op(kAgalDdx, Dst(vt, 1), Src(v, 0))
        .Op(kAgalDdy, Dst(vt, 2), Src(v, 0))
        .Op(kAgalIfg, 0, Src(vt, 0, xxxx), Src(vc, 0, xxxx))
        .Op(kAgalMul, Dst(vt, 0), Src(vt, 0), Src(vc, 1))
        .Op(kAgalEls)
        .Op(kAgalIfe, 0, Src(vt, 0, yyyy), Src(vc, 0, yyyy))
        .Op(kAgalSub, Dst(vt, 0), Src(vt, 0), Src(vt, 1))
        .Op(kAgalEif)
        .Op(kAgalIne, 0, Src(vt, 2, xxxx), Src(vc, 0, yyyy))
        .Op(kAgalIfl, 0, Src(vt, 2, yyyy), Src(vc, 0, xxxx))
        .Op(kAgalAdd, Dst(vt, 0), Src(vt, 0), Src(vt, 2))
        .Op(kAgalEif)
        .Op(kAgalEif)
        .Op(kAgalEif)
        .Op(kAgalMov, Dst(op, 0), Src(vt, 0))
        .Op(kAgalMov, Dst(op, 1), Src(vt, 1))
        .Op(kAgalMov, Dst(od, 0, 1), Src(vt, 2, xxxx));
    // When va0.x is not above vc0.x, v0 is not written at all. The fragment program of this pair
    // reads no varying, so the case is about the vertex side being accepted and linked.
    Program conditionalVertex(0, 2);
    conditionalVertex.Op(kAgalMov, Dst(op, 0), Src(va, 0))
        .Op(kAgalIfg, 0, Src(va, 0, xxxx), Src(vc, 0, xxxx))
        .Op(kAgalMov, Dst(v, 0), Src(va, 1))
        .Op(kAgalEif);

    struct Case {
        const char* what;
        Program vertex;
        Program fragment;
        uint32_t level;
    } cases[] = {
        {"a textured pair", PassThroughVertex(), TexturedFragment(), kBaseline},
        {"every arithmetic opcode", Passing(), arithmetic, kBaseline},
        {"the matrix opcodes", matrices, Flat(), kBaseline},
        {"relative addressing", indirect, twoVaryings, kBaseline},
        {"kil in AGAL 1", Passing(), kil1, kBaseline},
        {"kil in AGAL 2", Passing(2), kil2, kStandard},
        {"2D, biased and cube samplers", Passing(), textured, kBaseline},
        {"conditionals, derivatives, outputs and depth", Passing(2), conditional, kStandard},
        {"a varying written under a condition", conditionalVertex, Flat(2), kStandardExtended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GLBackendTestContext::Built b = gl->Build(c.vertex.bytes, c.fragment.bytes, c.level);
        // The ASSERTs below leave the whole test at the first pair that fails; the trace names the
        // pair and the message carries both GLSL texts.
        ASSERT_EQ(b.errorId, 0) << b.message;
        ASSERT_TRUE(b.translated);
        ASSERT_TRUE(b.program) << b.vertexSource << "\n-----\n" << b.fragmentSource;
        EXPECT_NE(b.program->Program(), 0u);
        EXPECT_NE(b.program->VertexShader(), 0u);
        EXPECT_NE(b.program->FragmentShader(), 0u);
        // Programs translated from AGAL carry a table of constant locations. One made from outside
        // text has none, as the location cache test shows.
        EXPECT_TRUE(b.program->ConstantLocations());
    }
}

TEST_F(GLShaderProgramTest, MalformedAndOverLimitProgramsGetTheirErrorsBeforeTranslation) {
    Program eightTemporaries(1);
    // vt7 is written before it is read, so the register number is the one thing wrong with the
    // program.
    eightTemporaries.Op(kAgalMov, Dst(vt, 7), Src(v, 0)).Op(kAgalMov, Dst(op, 0), Src(vt, 7));
    Program tooManyTokens(1);
    // 200 instructions that are fine in themselves; the mov to op after the loop is number 201.
    for (int i = 0; i < 200; ++i) tooManyTokens.Op(kAgalMov, Dst(vt, 0), Src(v, 0));
    tooManyTokens.Op(kAgalMov, Dst(op, 0), Src(vt, 0));
    std::vector<uint8_t> truncated = Passing().bytes;
    // AGAL bytecode has a header of 7 bytes and 24 bytes per instruction, so the first instruction
    // ends at byte 31. Cutting at 30 leaves it one byte short.
    truncated.resize(30);
    struct Case {
        const char* what;
        std::vector<uint8_t> vertex, fragment;
        uint32_t level;
        int32_t id;
    } cases[] = {
        {"temporary 7 under baselineConstrained", Passing().bytes, eightTemporaries.bytes, 0, 3661},
        {"the 201st token of AGAL 1", Passing().bytes, tooManyTokens.bytes, kBaseline, 3629},
        {"a truncated vertex program", truncated, Flat().bytes, kBaseline, 3615},
        {"AGAL 2 under baseline", Passing(2).bytes, Flat(2).bytes, kBaseline, 3725},
        {"versions that differ", Passing(1).bytes, Flat(2).bytes, kStandard, 3757},
    };
    // The last case differs from the others: at the standard level each program is acceptable
    // alone, and the error comes from comparing the two.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GLBackendTestContext::Built b = gl->Build(c.vertex, c.fragment, c.level);
        EXPECT_EQ(b.errorId, c.id);
        EXPECT_FALSE(b.message.empty());
        // A false translated shows that the build ended at the check and the translator did not
        // run.
        EXPECT_FALSE(b.translated);
        EXPECT_FALSE(b.program);
    }
}

TEST_F(GLShaderProgramTest, FragmentConstantsGoOutOnlyWhenTheyChange) {
    auto program = Ready(Passing(), Flat());
    ASSERT_TRUE(program);
    std::vector<float> fc = Registers(GLShaderProgram::kFragmentConstants);
    SetRegister(&fc, 0, 1, 0, 0, 1);
    // The result is the number of uploads made. The array holds every fragment register, but Flat
    // has a uniform for fc0 alone, so 1 is expected.
    EXPECT_EQ(program->UploadFragmentConstants(fc.data()), 1);
    gl->Clear(kClear);
    DrawFullScreen();
    EXPECT_EQ(gl->Pixel(4, 4), 0xFFFF0000u);
    // The same values again send nothing; a changed register is sent alone.
    EXPECT_EQ(program->UploadFragmentConstants(fc.data()), 0);
    SetRegister(&fc, 0, 0, 0, 1, 1);
    // fc5 differs from its remembered value on every later call. If registers without a uniform
    // were counted, the next upload would return 2.
    SetRegister(&fc, 5, 1, 1, 1, 1);  // not used by the program: never sent
    EXPECT_EQ(program->UploadFragmentConstants(fc.data()), 1);
    DrawFullScreen();
    EXPECT_EQ(gl->Pixel(4, 4), 0xFF0000FFu);
    // The shadow is the last value sent: fc0 has its new blue, while fc5 still has its initial 0
    // although the caller's array holds 1.
    EXPECT_EQ(program->FragmentShadow(0)[2], 1.0f);
    EXPECT_EQ(program->FragmentShadow(5)[0], 0.0f);
    // yflip likewise.
    EXPECT_FALSE(program->UploadYflip(1.0f));
    // Ready already sent 1, so the call above was a repeat, and -1 is the first real change.
    EXPECT_TRUE(program->UploadYflip(-1.0f));
    EXPECT_EQ(program->YflipShadow(), -1.0f);
}

TEST_F(GLShaderProgramTest, VertexConstantsOfAnArrayGoOutInRunsOfChangedRegisters) {
    // m44 through vc[va2.x + 0]: the registers are one array.
    Program vertex(0);
    // A relative operand can reach registers that are unknown until the shader runs, so the
    // constants can't be separate uniforms as in the next test.
    vertex.Op(kAgalM44, Dst(op, 0), Src(va, 0), Indirect(va, 1, 2, 0)).Op(kAgalMov, Dst(v, 0), Src(va, 1));
    Program fragment(1);
    fragment.Op(kAgalMov, Dst(op, 0), Src(vc, 0));
    auto program = Ready(vertex, fragment);
    ASSERT_TRUE(program);
    const int32_t* table = program->ConstantLocations();
    ASSERT_TRUE(table);
    EXPECT_NE(table[GLShaderProgram::kArrayEntry], -1);
    // The array spans vc0 to vc249. Each element has its own location in the table, which lets an
    // upload start at any register.
    EXPECT_EQ(table[GLShaderProgram::kHighestVertexEntry], 249);
    for (int32_t i : {0, 1, 100, 249}) EXPECT_NE(table[GLShaderProgram::kVertexEntries + i], -1) << i;

    std::vector<float> vc = Registers(GLShaderProgram::kVertexConstants);
    // The identity at vc0-vc3.
    for (int32_t i = 0; i < 4; ++i) SetRegister(&vc, i, i == 0, i == 1, i == 2, i == 3);
    // All four rows differ from the zeros that uniforms hold after linking, and they are
    // neighbours, so they form one run. vc4 and up are still zero and are not sent.
    EXPECT_EQ(program->UploadVertexConstants(vc.data()), 1);
    EXPECT_EQ(program->UploadVertexConstants(vc.data()), 0);
    // Two runs: vc0 and vc2-vc3 (a translation by one half of the buffer in x).
    SetRegister(&vc, 0, 1, 0, 0, 1);
    SetRegister(&vc, 2, 0, 0, 1, 0.25f);
    SetRegister(&vc, 3, 0, 0, 0, 1.5f);
    // vc1 is unchanged and splits the changes: vc0 is one run, vc2-vc3 the other.
    EXPECT_EQ(program->UploadVertexConstants(vc.data()), 2);
    SetRegister(&vc, 2, 0, 0, 1, 0);
    SetRegister(&vc, 3, 0, 0, 0, 1);
    // Putting vc2 and vc3 back is one run. vc0 keeps w = 1, so the draw below has x' = x + 1 and
    // the other coordinates unchanged.
    EXPECT_EQ(program->UploadVertexConstants(vc.data()), 1);
    std::vector<float> fc = Registers(GLShaderProgram::kFragmentConstants);
    SetRegister(&fc, 0, 0, 1, 0, 1);
    program->UploadFragmentConstants(fc.data());
    // The left half of the buffer as two triangles; va1.x = 0 selects vc0 as the first row.
    gl->Clear(kClear);
    // Unmoved, the quad covers x from -1 to 0 and would light column 1. Moved by 1 it covers 0 to
    // 1, so column 1 (-0.625) stays clear and column 6 (0.625) is lit.
    const std::vector<float> quad = {-1, -1, 0.5f, 1, 0, 0, 0, 0, 0,  -1, 0.5f, 1, 0, 0, 0, 0,
                                     0,  1,  0.5f, 1, 0, 0, 0, 0, -1, -1, 0.5f, 1, 0, 0, 0, 0,
                                     0,  1,  0.5f, 1, 0, 0, 0, 0, -1, 1,  0.5f, 1, 0, 0, 0, 0};
    gl->Draw(quad, 8, {{0, 4}, {4, 4}});
    EXPECT_EQ(gl->Pixel(1, 4), kClear);
    EXPECT_EQ(gl->Pixel(6, 4), 0xFF00FF00u);
}

TEST_F(GLShaderProgramTest, SeparateVertexConstantsAndTheMatrixOpcodes) {
    struct Case {
        const char* what;
        uint32_t opcode;
    } cases[] = {{"m44", kAgalM44}, {"m43, whose w column translates", kAgalM43}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program vertex(0);
        // m43 yields no w, so in the other branch vt0 first takes all of va0 and then gets xyz
        // replaced. Going through a temporary also leaves a single write to op.
        if (c.opcode == kAgalM44)
            vertex.Op(kAgalM44, Dst(op, 0), Src(va, 0), Src(vc, 0));
        else
            vertex.Op(kAgalMov, Dst(vt, 0), Src(va, 0))
                .Op(kAgalM43, Dst(vt, 0, 7), Src(va, 0), Src(vc, 0))
                .Op(kAgalMov, Dst(op, 0), Src(vt, 0));
        vertex.Op(kAgalMov, Dst(v, 0), Src(va, 1));
        auto program = Ready(vertex, Flat());
        ASSERT_TRUE(program);
        const int32_t* table = program->ConstantLocations();
        EXPECT_EQ(table[GLShaderProgram::kArrayEntry], -1);
        // m44 reads the rows vc0-vc3, m43 reads vc0-vc2. vc3 has no uniform in the second case,
        // though the array below fills it.
        EXPECT_EQ(table[GLShaderProgram::kHighestVertexEntry], c.opcode == kAgalM44 ? 3 : 2);
        std::vector<float> vc = Registers(GLShaderProgram::kVertexConstants);
        // x moves right by 1 (half the buffer).
        SetRegister(&vc, 0, 1, 0, 0, 1);
        SetRegister(&vc, 1, 0, 1, 0, 0);
        SetRegister(&vc, 2, 0, 0, 1, 0);
        SetRegister(&vc, 3, 0, 0, 0, 1);
        // Each separate register goes out alone.
        EXPECT_EQ(program->UploadVertexConstants(vc.data()), c.opcode == kAgalM44 ? 4 : 3);
        std::vector<float> fc = Registers(GLShaderProgram::kFragmentConstants);
        SetRegister(&fc, 0, 1, 1, 1, 1);
        program->UploadFragmentConstants(fc.data());
        gl->Clear(kClear);
        // The right edge at -0.02 moves to 0.98, still beyond the last pixel centre at 0.875, so
        // the right half is filled.
        const std::vector<float> quad = {-1, -1, 0.5f, 1, -0.02f, -1, 0.5f, 1, -0.02f, 1, 0.5f, 1,
                                         -1, -1, 0.5f, 1, -0.02f, 1,  0.5f, 1, -1,     1, 0.5f, 1};
        // Both attributes start at float 0: va1 is the position again. It only feeds v0, which
        // Flat does not read.
        gl->Draw(quad, 4, {{0, 4}, {0, 4}});
        EXPECT_EQ(gl->Pixel(1, 4), kClear);
        EXPECT_EQ(gl->Pixel(6, 4), 0xFFFFFFFFu);
    }
}

TEST_F(GLShaderProgramTest, TheVertexEpilogueMultipliesYByYflip) {
    auto program = Ready(Passing(), Flat());
    ASSERT_TRUE(program);
    std::vector<float> fc = Registers(GLShaderProgram::kFragmentConstants);
    SetRegister(&fc, 0, 1, 1, 1, 1);
    program->UploadFragmentConstants(fc.data());
    // The upper half in AGAL's space.
    const std::vector<float> quad = {-1, 0, 0.5f, 1, 1, 0, 0.5f, 1, 1,  1, 0.5f, 1,
                                     -1, 0, 0.5f, 1, 1, 1, 0.5f, 1, -1, 1, 0.5f, 1};
    struct Case {
        float yflip;
        int32_t lit, dark;
    } cases[] = {{1.0f, 6, 1}, {-1.0f, 1, 6}};
    // The quad covers y from 0 to 1. Row 6 has its centre at 0.625 and row 1 at -0.625, so a yflip
    // of -1 swaps the lit and the dark row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yflip);
        // For the first case nothing is sent, as Ready has already uploaded 1.
        program->UploadYflip(c.yflip);
        gl->Clear(kClear);
        gl->Draw(quad, 4, {{0, 4}, {0, 4}});
        EXPECT_EQ(gl->Pixel(4, c.lit), 0xFFFFFFFFu);
        EXPECT_EQ(gl->Pixel(4, c.dark), kClear);
    }
}

TEST_F(GLShaderProgramTest, KilDiscardsWhereItsSourceIsNegativeInBothVersions) {
    struct Case {
        uint32_t version;
        uint32_t level;
    } cases[] = {{1, kBaseline}, {2, kStandard}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Program fragment(1, c.version);
        // The kil comes before the write of the output. v0.x is the pixel's x position, so column
        // 1 (-0.625) is discarded and keeps the clear colour, while column 6 (0.625) is drawn.
        fragment.Op(kAgalKil, 0, Src(v, 0, Swz(0, 0, 0, 0))).Op(kAgalMov, Dst(op, 0), Src(vc, 0));
        auto program = Ready(Passing(c.version), fragment, c.level);
        ASSERT_TRUE(program);
        std::vector<float> fc = Registers(GLShaderProgram::kFragmentConstants);
        SetRegister(&fc, 0, 1, 1, 0, 1);
        program->UploadFragmentConstants(fc.data());
        gl->Clear(kClear);
        DrawFullScreen();
        EXPECT_EQ(gl->Pixel(1, 4), kClear);
        EXPECT_EQ(gl->Pixel(6, 4), 0xFFFFFF00u);
    }
}

TEST_F(GLShaderProgramTest, TexSamplesThroughItsUnitAndBias) {
    // v0 = va1 = (x, y) in -1..3; fc0 maps it to 0..1 over the buffer.
    Program vertex(0);
    vertex.Op(kAgalMov, Dst(op, 0), Src(va, 0)).Op(kAgalMov, Dst(v, 0), Src(va, 1));
    struct Case {
        const char* what;
        uint32_t bias;  // eighths of a level
        bool mipmaps;
    } cases[] = {{"level 0", 0, false}, {"a bias of one level", 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program fragment(1);
        // The coordinate is (v0 + fc1) * fc0 = (x + 1) * 0.5, so the add has to come first. Column
        // 1 gives 0.1875, texel 1 of 8 (red), and column 6 gives 0.8125, texel 6 (blue).
        fragment.Op(kAgalAdd, Dst(vt, 0), Src(v, 0), Src(vc, 1))
            .Op(kAgalMul, Dst(vt, 0), Src(vt, 0), Src(vc, 0))
            .Op(kAgalTex, Dst(op, 0), Src(vt, 0), Sampler(0, 0, 0, 0, c.mipmaps ? 1 : 0, 0) | uint64_t(c.bias) << 16);
        auto program = Ready(vertex, fragment);
        ASSERT_TRUE(program);
        // The left half of the 8x8 texture red, the right half blue; level 1 and up green.
        std::vector<uint32_t> texels(kSize * kSize);
        for (int32_t i = 0; i < kSize * kSize; ++i)
            texels[size_t(i)] = (i % kSize) < kSize / 2 ? 0xFFFF0000 : 0xFF0000FF;
        const uint32_t texture = gl->Texture2D(kSize, kSize, texels, c.mipmaps, {0xFF00FF00});
        // The sampler uniform s0 is set to unit 0 when the program is built, so the texture has to
        // be bound there.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        std::vector<float> fc = Registers(GLShaderProgram::kFragmentConstants);
        SetRegister(&fc, 0, 0.5f, 0.5f, 0, 0);
        SetRegister(&fc, 1, 1, 1, 0, 0);
        program->UploadFragmentConstants(fc.data());
        gl->Clear(kClear);
        DrawFullScreen();
        if (c.mipmaps) {
            // One texel per pixel means level 0, and the bias of 8 eighths raises that to level 1.
            // Green occurs nowhere in level 0, so it proves that the bias was applied.
            EXPECT_EQ(gl->Pixel(1, 4), 0xFF00FF00u);
        } else {
            EXPECT_EQ(gl->Pixel(1, 4), 0xFFFF0000u);
            EXPECT_EQ(gl->Pixel(6, 4), 0xFF0000FFu);
        }
        glDeleteTextures(1, &texture);
    }
}

TEST_F(GLShaderProgramTest, ACubeSamplerReadsTheFaceItsDirectionPoints) {
    Program fragment(1);
    // The direction is a constant, so each pixel of the triangle samples the same point and a
    // single read-back is enough.
    fragment.Op(kAgalTex, Dst(op, 0), Src(vc, 0), Sampler(0, 1, 0, 0, 0, 0));
    auto program = Ready(Passing(), fragment);
    ASSERT_TRUE(program);
    // +x, -x, +y, -y, +z, -z faces, one texel each.
    const uint32_t faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    GLuint cube = 0;
    glGenTextures(1, &cube);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    // The six face targets have consecutive values in GL, starting at +x, so f doubles as the
    // index into faces.
    for (int32_t f = 0; f < 6; ++f)
        glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     &faces[f]);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The component with the largest magnitude picks the face: (0.1, -1, 0.1) points at -y, face
    // 3. The 0.1 values avoid ties between axes.
    struct Case {
        float x, y, z;
        uint32_t face;
    } cases[] = {{1, 0.1f, 0.1f, 0}, {-1, 0.1f, 0.1f, 1}, {0.1f, 1, 0.1f, 2}, {0.1f, -1, 0.1f, 3}, {0.1f, 0.1f, -1, 5}};
    std::vector<float> fc = Registers(GLShaderProgram::kFragmentConstants);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        SetRegister(&fc, 0, c.x, c.y, c.z, 0);
        // Each direction differs from the one before, and the first from zero, so one upload is
        // expected every time.
        EXPECT_EQ(program->UploadFragmentConstants(fc.data()), 1);
        gl->Clear(kClear);
        DrawFullScreen();
        EXPECT_EQ(gl->Pixel(4, 4), faces[c.face]);
    }
    glDeleteTextures(1, &cube);
}

TEST_F(GLShaderProgramTest, SamplerUnitsAreSetRightAfterLinking) {
    // Both reads of sampler 0 below use this same word. The test expects them to share one extra
    // uniform, w0, instead of adding one each.
    const uint64_t twin = Sampler(0, 0, 8) | uint64_t(2) << 40;
    Program fragment(1);
    fragment.Op(kAgalTex, Dst(vt, 0), Src(v, 0), twin)
        .Op(kAgalTex, Dst(vt, 1, 3), Src(v, 0), twin)
        .Op(kAgalTex, Dst(vt, 2), Src(v, 0), Sampler(1))
        .Op(kAgalAdd, Dst(vt, 0), Src(vt, 0), Src(vt, 2))
        .Op(kAgalAdd, Dst(op, 0), Src(vt, 0), Src(vt, 1, Swz(0, 1, 0, 1)));
    // The twin's flags come from the rewriter, never from content: no validation here.
    const Program vertex = Passing();
    ProgramUsage vu, fu;
    // Ready can't be used, since its build validates. The steps are made by hand: analyse both
    // programs, Begin, translate vertex and fragment, then create. The usages must be filled in
    // first because Translate is given them.
    AnalyzeAgalProgram(vertex.bytes.data(), vertex.bytes.size(), &vu);
    AnalyzeAgalProgram(fragment.bytes.data(), fragment.bytes.size(), &fu);
    GLSLShaderTranslator t;
    t.Begin(nullptr);
    ASSERT_TRUE(t.Translate(0, vertex.bytes.data(), vertex.bytes.size(), &vu));
    ASSERT_TRUE(t.Translate(1, fragment.bytes.data(), fragment.bytes.size(), &fu));
    auto program = t.CreateGLProgram();
    ASSERT_TRUE(program);
    // Both binding lists are empty once the program has been created.
    EXPECT_TRUE(t.SamplerBindings().empty());
    EXPECT_TRUE(t.AttributeBindings().empty());
    const char* names[] = {"s0", "w0", "s1"};
    // w0 takes the unit right after s0 and pushes s1 to unit 2, so a unit is not simply the
    // sampler register's number.
    for (int32_t unit = 0; unit < 3; ++unit) {
        // The start value -1 is no valid unit. If a name has no uniform, the query leaves it alone
        // and the comparison fails.
        GLint value = -1;
        glGetUniformiv(program->Program(), glGetUniformLocation(program->Program(), names[unit]), &value);
        EXPECT_EQ(value, unit) << names[unit];
    }
    // Setting the units put no names in the location cache.
    EXPECT_EQ(program->CachedLocationCount(), 0u);
}

TEST_F(GLShaderProgramTest, TheConstantTableListsTheRegistersThatHaveUniforms) {
    Program fragment(1);
    // fc0 and fc3 are read, fc1 and fc2 are not, which leaves a gap below the highest register.
    fragment.Op(kAgalAdd, Dst(vt, 0), Src(v, 0), Src(vc, 0)).Op(kAgalAdd, Dst(op, 0), Src(vt, 0), Src(vc, 3));
    auto program = Ready(Passing(), fragment);
    ASSERT_TRUE(program);
    const int32_t* table = program->ConstantLocations();
    // The highest entry limits how far a walk over the registers has to go; within that range -1
    // marks a register without a uniform. For the vertex side -1 means that no constant is used at
    // all.
    EXPECT_EQ(table[GLShaderProgram::kHighestFragmentEntry], 3);
    EXPECT_NE(table[GLShaderProgram::kFragmentEntries + 0], -1);
    EXPECT_EQ(table[GLShaderProgram::kFragmentEntries + 1], -1);
    EXPECT_EQ(table[GLShaderProgram::kFragmentEntries + 2], -1);
    EXPECT_NE(table[GLShaderProgram::kFragmentEntries + 3], -1);
    EXPECT_EQ(table[GLShaderProgram::kHighestVertexEntry], -1);
    // Passing reads no constants, yet yflip has a location, because the translator's vertex
    // epilogue uses it.
    EXPECT_NE(table[GLShaderProgram::kYflipEntry], -1);
    EXPECT_TRUE(program->CachingDisabled());
    // Setters by name; SetColor scales bytes.
    const uint8_t rgba[4] = {255, 0, 128, 255};
    // Bytes are divided by 255: 255 becomes 1 and 128 about 0.502. The value is read back from GL
    // itself and not from a shadow.
    EXPECT_TRUE(program->SetColor("fc3", rgba));
    float value[4] = {};
    glGetUniformfv(program->Program(), table[GLShaderProgram::kFragmentEntries + 3], value);
    EXPECT_EQ(value[0], 1.0f);
    EXPECT_EQ(value[1], 0.0f);
    EXPECT_FLOAT_EQ(value[2], 128.0f / 255.0f);
    EXPECT_EQ(value[3], 1.0f);
    // Setting a name without a uniform is reported by false.
    EXPECT_FALSE(program->SetColor("fc1", rgba));
    EXPECT_TRUE(program->HasUniform("fc0"));
    EXPECT_FALSE(program->HasUniform("fc2"));
    // ConstantName's one record.
    const char* name = program->ConstantName(0, 12);
    EXPECT_STREQ(name, "vc12");
    // The second call returns the same pointer and overwrites the text, so the earlier "vc12" now
    // reads "fc3". A name must be used before the next call to ConstantName.
    EXPECT_EQ(program->ConstantName(1, 3), name);
    EXPECT_STREQ(name, "fc3");
    EXPECT_TRUE(program->SetVec4Array(program->ConstantName(1, 0), value, 1));
}

TEST_F(GLShaderProgramTest, TheLocationCacheHoldsSixtyFourNames) {
    // A program of outside text keeps the cache on.
    GLSLShaderTranslator t;
    std::string sum = "0.0";
    // Every uniform goes into the sum, because a GLSL linker may drop unused ones and their
    // locations would then be -1.
    for (int32_t i = 0; i < 70; ++i) {
        t.AppendDeclaration(1, ("uniform float u" + std::to_string(i) + ";\n").c_str());
        sum += "+u" + std::to_string(i);
    }
    t.AppendStatement(1, ("gl_FragColor = vec4(" + sum + ");\n").c_str());
    t.AppendStatement(0, "gl_Position = gl_Vertex;\n");
    auto program = t.CreateGLProgram();
    ASSERT_TRUE(program);
    EXPECT_FALSE(program->CachingDisabled());
    EXPECT_FALSE(program->ConstantLocations());
    // All names are pushed before the first c_str() is taken, since a growing vector moves its
    // strings and may invalidate such pointers. Being static, the strings also outlive the
    // program.
    static std::vector<std::string> names;
    names.clear();
    for (int32_t i = 0; i < 70; ++i) names.push_back("u" + std::to_string(i));
    for (const std::string& n : names) EXPECT_GE(program->UniformLocation(n.c_str()), 0);
    // Of the 70 lookups the first 64 filled the cache. The last six were answered without being
    // stored.
    EXPECT_EQ(program->CachedLocationCount(), 64u);
    // The 65th name is still found, every time.
    EXPECT_EQ(program->UniformLocation(names[64].c_str()), glGetUniformLocation(program->Program(), "u64"));
    EXPECT_EQ(program->CachedLocationCount(), 64u);
    EXPECT_EQ(program->UniformLocation("missing"), -1);
    // Turning the cache off empties it. Lookups after that still give the right location and store
    // nothing.
    EXPECT_TRUE(program->SetLocationCaching(false));
    EXPECT_EQ(program->CachedLocationCount(), 0u);
    EXPECT_EQ(program->UniformLocation(names[3].c_str()), glGetUniformLocation(program->Program(), "u3"));
    EXPECT_EQ(program->CachedLocationCount(), 0u);
}

TEST_F(GLShaderProgramTest, AProgramThatDoesNotBuildIsNoProgram) {
    // A fragment shader that does not compile: the vertex shader alone would link, yet it
    // could not draw what was asked.
    GLSLShaderTranslator t;
    t.AppendStatement(0, "gl_Position = gl_Vertex;\n");
    t.AppendStatement(1, "gl_FragColor = undeclared;\n");
    // Creation returns null when a stage fails to compile, even though the other stage is good.
    EXPECT_FALSE(t.CreateGLProgram());

    GLShaderProgram direct;
    direct.SetSource(0, "void main() { gl_Position = gl_Vertex; }");
    direct.SetSource(1, "void main() { gl_FragColor = undeclared; }");
    // The same failure one layer down. The failed shader's name is 0, while the vertex shader that
    // did compile is kept.
    EXPECT_FALSE(direct.Link({}));
    EXPECT_EQ(direct.FragmentShader(), 0u);
    EXPECT_NE(direct.VertexShader(), 0u);
    EXPECT_FALSE(direct.BuildLog().empty());

    // No source at all: a program object without GL objects.
    GLSLShaderTranslator none;
    auto empty = none.CreateGLProgram();
    ASSERT_TRUE(empty);
    // Missing source is not a build failure: the object exists with program name 0, and queries
    // and setters answer false.
    EXPECT_EQ(empty->Program(), 0u);
    EXPECT_FALSE(empty->HasUniform("yflip"));
    EXPECT_FALSE(empty->SetFloat("yflip", 1.0f));
}

// A plain TEST without the fixture, as none of this needs a working OpenGL. malloc stands in as a
// symbol that is surely present in the process.
TEST(DlsymGLContext, LooksEntryPointsUpInTheProcessAndHoldsItsOwnersSlot) {
    // Declared first and so destroyed last: the contexts below are given a pointer to it.
    GLContextOwner owner;
    GLContextBase base(&owner, 1, false);
    // The base class finds no entry point, not even one that exists in the process.
    EXPECT_EQ(base.GetProcAddress("malloc"), nullptr);
    EXPECT_EQ(base.width, 16);
    EXPECT_EQ(owner.Context(1), &base);
    {
        DlsymGLContext context(&owner, 1, true);
        // The newer context takes over slot 1 from base.
        EXPECT_EQ(owner.Context(1), &context);
        EXPECT_NE(context.GetProcAddress("malloc"), nullptr);
        EXPECT_EQ(context.GetProcAddress("no_such_gl_entry_point"), nullptr);
        EXPECT_EQ(context.GetProcAddress(nullptr), nullptr);
    }
    // Destroying the context empties the slot and does not bring base back.
    EXPECT_EQ(owner.Context(1), nullptr);
    // An index the owner has no slot for is tolerated: the context is constructed, and looking the
    // index up gives null.
    DlsymGLContext outside(&owner, 9, false);
    EXPECT_EQ(owner.Context(9), nullptr);
}
