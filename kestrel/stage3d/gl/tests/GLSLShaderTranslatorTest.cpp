// The GLSL the translator writes for AGAL programs, compared as text: declarations from the
// usage summary, one statement per token, the epilogue, and the device variants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/stage3d/gl/GLSLShaderTranslator.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"

using namespace kestrel_stage3d;
using namespace agaltest;

namespace {

struct Translation {
    bool ok = false;
    std::string declarations;
    std::string body;
};

// Takes the translator from the caller, so that a test can put both programs of one upload through
// it or look at its bindings afterwards. The texts are copied even when ok is false.
Translation Translated(GLSLShaderTranslator& t, const Program& p, const char* vendor = nullptr,
                       const char* renderer = nullptr) {
    ProgramUsage usage;
    AnalyzeAgalProgram(p.bytes.data(), p.bytes.size(), &usage);
    // Byte 6 of an AGAL header is the program's kind, 0 vertex or 1 fragment, behind the magic
    // byte, four version bytes and the shader tag. It also selects which of the translator's texts
    // is read back.
    const int32_t kind = p.bytes[6];
    Translation r;
    r.ok = t.TranslateForDevice(kind, p.bytes.data(), p.bytes.size(), &usage, vendor, renderer, false);
    r.declarations = t.Declarations(kind);
    r.body = t.Body(kind);
    return r;
}

Translation Translated(const Program& p, const char* vendor = nullptr, const char* renderer = nullptr) {
    GLSLShaderTranslator t;
    t.Begin(nullptr);
    return Translated(t, p, vendor, renderer);
}

// A fragment program that writes vt0-vt2 first, then the token under test.
Program Fragment(uint32_t version = 1) {
    Program p(1, version);
    // These three moves become the prefix that the statement test strips, so a change here must be
    // made there too.
    p.Op(0, Dst(vt, 0), Src(v, 0)).Op(0, Dst(vt, 1), Src(v, 0)).Op(0, Dst(vt, 2), Src(v, 0));
    return p;
}

// Ends a vertex body. AGAL depth runs from 0 to w and OpenGL's from -w to w: z = 0 gives -w and z
// = w gives w. The uniform yflip multiplies y, and the ddy statement uses it as well.
const char kVertexEpilogue[] = "gl_Position = vec4(outpos.x, yflip*outpos.y, outpos.z*2.0 - outpos.w, outpos.w);\n";

}  // namespace

// Appends one token to the shared fragment program and compares the statement it yields. A
// destination mask picks which positions of the source swizzle are printed: mask 3 with wzyx takes
// the first two, hence t2.wz, and mask 1 takes the first, hence t1.w. dp3 and crs work on whole
// vectors, so they keep the full swizzle whatever the mask. The sampler's bias is a signed byte in
// eighths at bit 16: 4 gives 0.5, and 0xF8 is -8 and gives -1.
TEST(GLSLShaderTranslator, StatementsFollowTheFormsOfTheirOpcodes) {
    // Swz takes the component read at x, y, z and w in turn, so 3, 2, 1, 0 spells wzyx.
    const uint32_t wzyx = Swz(3, 2, 1, 0), xxxx = Swz(0, 0, 0, 0);
    struct Case {
        const char* what;
        uint32_t opcode;
        uint32_t destination;
        uint64_t source1;
        uint64_t source2;
        const char* line;
    } cases[] = {
        {"mask x reads one swizzled component", 0, Dst(vt, 0, 1), Src(vt, 1, wzyx), 0, "t0.x=float(t1.w);\n"},
        {"mask 15 with xyzw has no suffix", 0, Dst(vt, 0), Src(vt, 1), 0, "t0=vec4(t1);\n"},
        {"mask 15 with xxxx prints it", 0, Dst(vt, 0), Src(vt, 1, xxxx), 0, "t0=vec4(t1.xxxx);\n"},
        {"add into xy", 1, Dst(vt, 0, 3), Src(vt, 1), Src(vt, 2, wzyx), "t0.xy=vec2(t1.xy + t2.wz);\n"},
        {"rcp", 5, Dst(vt, 0, 3), Src(vt, 1), 0, "t0.xy=vec2(1.0)/t1.xy;\n"},
        {"pow", 11, Dst(vt, 0, 1), Src(vt, 1), Src(vt, 2), "t0.x=float(pow(abs(t1.x),t2.x));\n"},
        {"sqt", 9, Dst(vt, 0, 1), Src(vt, 1), 0, "t0.x=float(sqrt(abs(t1.x)));\n"},
        {"neg", 21, Dst(vt, 0), Src(vt, 1), 0, "t0=vec4(t1 * -1.0);\n"},
        {"sat", 22, Dst(vt, 0), Src(vt, 1), 0, "t0=vec4(clamp(t1,0.0,1.0));\n"},
        {"dp3 reads full swizzles", 18, Dst(vt, 0, 1), Src(vt, 1), Src(vt, 2, wzyx),
         "t0.x=float(dot(vec3(t1),vec3(t2.wzyx)));\n"},
        {"crs", 17, Dst(vt, 0, 7), Src(vt, 1), Src(vt, 2), "t0.xyz=vec3(cross(vec3(t1),vec3(t2)));\n"},
        {"ife compares first components", 28, 0, Src(vt, 0, Swz(1, 1, 1, 1)), Src(vt, 1, xxxx),
         "if (float(t0.y)==float(t1.x)) {;\n"},
        {"ifl", 31, 0, Src(vt, 0), Src(vt, 1), "if (float(t0.x)<float(t1.x)) {;\n"},
        {"els", 32, 0, 0, 0, "} else {;\n"},
        {"eif", 33, 0, 0, 0, "};\n"},
        {"sge into one component is scalar", 41, Dst(vt, 0, 2), Src(vt, 1), Src(vt, 2), "t0.y=float(t1.y>=t2.y);\n"},
        {"sge into two is per component", 41, Dst(vt, 0, 3), Src(vt, 1), Src(vt, 2),
         "t0.xy=vec2(greaterThanEqual(t1.xy,t2.xy));\n"},
        {"sne into one component", 45, Dst(vt, 0, 8), Src(vt, 1), Src(vt, 2), "t0.w=float(t1.w!=t2.w);\n"},
        {"seq per component", 44, Dst(vt, 0), Src(vt, 1), Src(vt, 2), "t0=vec4(equal(t1,t2));\n"},
        {"ddx", 26, Dst(vt, 0), Src(vt, 1), 0, "t0=vec4(dFdx(t1));\n"},
        {"ddy follows the flip", 27, Dst(vt, 0), Src(vt, 1), 0, "t0=vec4(-yflip*dFdy(t1));\n"},
        {"a fragment constant", 0, Dst(vt, 0), Src(vc, 3), 0, "t0=vec4(fc3);\n"},
        {"tex without bias", 40, Dst(vt, 0), Src(v, 0), Sampler(0), "t0=vec4(texture2D(s0,vec2(v0)));\n"},
        {"tex into xy", 40, Dst(vt, 0, 3), Src(v, 0), Sampler(0), "t0.xy=vec2(texture2D(s0,vec2(v0)).xy);\n"},
        {"tex with a bias in eighths", 40, Dst(vt, 0, 3), Src(v, 0), Sampler(0) | uint64_t(4) << 16,
         "t0.xy=vec2(texture2D(s0,vec2(v0),float(0.500000)).xy);\n"},
        {"a negative bias", 40, Dst(vt, 0), Src(v, 0), Sampler(1) | uint64_t(0xF8) << 16,
         "t0=vec4(texture2D(s1,vec2(v0),float(-1.000000)));\n"},
        {"cube sampler", 40, Dst(vt, 0), Src(v, 0), Sampler(0, 1), "t0=vec4(textureCube(s0,vec3(v0)));\n"},
        {"ted takes source 1's w", 38, Dst(vt, 0), Src(v, 0), Sampler(0),
         "t0=vec4(texture2DLod(s0,vec2(v0),float(v0.w)));\n"},
        {"depth output", 0, Dst(od, 0, 1), Src(vt, 1), 0,
         "tmp_FragDepth=float(t1.x);\ngl_FragDepth = clamp(tmp_FragDepth,0.0,1.0);\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p = Fragment();
        p.Op(c.opcode, c.destination, c.source1, c.source2);
        const Translation r = Translated(p);
        ASSERT_TRUE(r.ok);
        const std::string prefix = "t0=vec4(v0);\nt1=vec4(v0);\nt2=vec4(v0);\n";
        // An assertion that ends the test, because a body shorter than the prefix would make the
        // substr below throw.
        ASSERT_EQ(r.body.substr(0, prefix.size()), prefix);
        EXPECT_EQ(r.body.substr(prefix.size()), c.line);
    }
}

TEST(GLSLShaderTranslator, DeclarationsComeFromTheUsage) {
    // A vertex program without relative addressing declares the constants it reads.
    Program vertex(0);
    // The registers used have gaps: constants 0 and 4, varyings 1 and 3, attributes 0, 2 and 5. A
    // declaration for anything between them would break the exact comparison.
    vertex.Op(0, Dst(vt, 0), Src(va, 0))
        .Op(1, Dst(vt, 0), Src(vt, 0), Src(vc, 0))
        .Op(1, Dst(op, 0), Src(vt, 0), Src(vc, 4))
        .Op(0, Dst(v, 1), Src(va, 2))
        .Op(0, Dst(v, 3), Src(va, 5));
    GLSLShaderTranslator t;
    t.Begin(nullptr);
    const Translation r = Translated(t, vertex);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(
        r.declarations,
        "uniform float yflip;\nuniform vec4 vc0;\nuniform vec4 vc4;\nvec4 t0;\nvarying vec4 v1;\nvarying vec4 v3;\n"
        "attribute vec4 a0;\nattribute vec4 a2;\nattribute vec4 a5;\nvec4 outpos;\n");
    EXPECT_EQ(r.body, "t0=vec4(a0);\nt0=vec4(t0 + vc0);\noutpos=vec4(t0 + vc4);\nv1=vec4(a2);\nv3=vec4(a5);\n" +
                          std::string(kVertexEpilogue));
    // Attribute locations are dense, in register order.
    ASSERT_EQ(t.AttributeBindings().size(), 3u);
    const char* names[] = {"a0", "a2", "a5"};
    for (int32_t i = 0; i < 3; ++i) {
        // The location is the rank among the attributes read, so a5 gets location 2 and not 5.
        EXPECT_EQ(t.AttributeBindings()[size_t(i)].value, i);
        EXPECT_STREQ(t.AttributeBindings()[size_t(i)].name, names[i]);
    }
}

TEST(GLSLShaderTranslator, RelativeAddressingDeclaresOneConstantArray) {
    Program vertex(0);
    // Indirect names the index register, its component and an offset: 1, 2, 5 reads the constant
    // at int(a1.z)+5. The cast through int8_t turns 200 into 200 - 256 = -56.
    vertex.Op(0, Dst(vt, 0), Indirect(va, 1, 2, 5))
        .Op(1, Dst(op, 0), Src(vt, 0), Src(vc, 7))
        .Op(0, Dst(v, 0), Indirect(va, 1, 0, int32_t(int8_t(200))));
    GLSLShaderTranslator t;
    t.Begin(nullptr);
    const Translation r = Translated(t, vertex);
    ASSERT_TRUE(r.ok);
    // Once one read is relative, the direct read of constant 7 goes through the array too, so vc7
    // gets no uniform of its own.
    EXPECT_EQ(r.declarations.find("uniform vec4 vc7;"), std::string::npos);
    EXPECT_NE(r.declarations.find("uniform vec4 vcarrr[250];\n"), std::string::npos);
    EXPECT_NE(r.body.find("t0=vec4(vcarrr[int(a1.z)+5]);\n"), std::string::npos);
    EXPECT_NE(r.body.find("outpos=vec4(t0 + vcarrr[7]);\n"), std::string::npos);
    // An offset byte of 200 is -56.
    EXPECT_NE(r.body.find("v0=vec4(vcarrr[int(a1.x)+-56]);\n"), std::string::npos);
    EXPECT_TRUE(t.UsesConstantArray());
    // The fragment program of the same upload keeps its own registers.
    Program fragment(1);
    fragment.Op(1, Dst(op, 0), Src(v, 0), Src(vc, 2));
    // The same translator is used without a Begin between: the fragment program has its own texts,
    // and UsesConstantArray then answers for this later translation.
    const Translation f = Translated(t, fragment);
    EXPECT_NE(f.declarations.find("uniform vec4 fc2;\n"), std::string::npos);
    EXPECT_EQ(f.body, "gl_FragColor=vec4(v0 + fc2);\n");
    EXPECT_FALSE(t.UsesConstantArray());
}

TEST(GLSLShaderTranslator, SamplerUnitsCountTwins) {
    // Format field 2 with special flag 8 makes a twin.
    const uint64_t twin = Sampler(0, 0, 8) | uint64_t(2) << 40;
    Program fragment(1);
    // The first token writes all four components and the second just xy, so both textures of the
    // twin are read.
    fragment.Op(40, Dst(vt, 0), Src(v, 0), twin)
        .Op(40, Dst(vt, 1, 3), Src(v, 0), twin)
        .Op(40, Dst(vt, 2), Src(v, 0), Sampler(1))
        .Op(0, Dst(op, 0), Src(vt, 2));
    GLSLShaderTranslator t;
    t.Begin(nullptr);
    const Translation r = Translated(t, fragment);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.declarations.find("uniform sampler2D s0;\nuniform sampler2D w0;\nuniform sampler2D s1;\n"),
              std::string::npos);
    ASSERT_EQ(t.SamplerBindings().size(), 3u);
    const char* names[] = {"s0", "w0", "s1"};
    for (int32_t i = 0; i < 3; ++i) {
        // A twin takes two units, s0 at 0 and w0 at 1, which pushes sampler register 1 up to unit
        // 2.
        EXPECT_EQ(t.SamplerBindings()[size_t(i)].value, i);
        EXPECT_STREQ(t.SamplerBindings()[size_t(i)].name, names[i]);
    }
    // A twin read with all four components comes from its second texture.
    EXPECT_NE(r.body.find("t0=vec4(texture2D(w0,vec2(v0)));\n"), std::string::npos);
    EXPECT_NE(r.body.find("t1.xy=vec2(texture2D(s0,vec2(v0)).xy);\n"), std::string::npos);
}

TEST(GLSLShaderTranslator, KillAndOutputsFollowTheVersion) {
    // Version 1 (the baseline profiles): each kil opens a block the epilogue closes.
    Program v1 = Fragment(1);
    // Two kills nest two blocks, so the epilogue has to write two closing branches; with one
    // missing the GLSL would not compile. The colour write sits in the inner block and runs when
    // both values are at least 0.
    v1.Op(39, 0, Src(vt, 0, Swz(0, 0, 0, 0))).Op(39, 0, Src(vt, 1, Swz(1, 1, 1, 1))).Op(0, Dst(op, 0), Src(vt, 2));
    const Translation one = Translated(v1);
    ASSERT_TRUE(one.ok);
    EXPECT_NE(one.body.find("if(float(t0.x)>=0.0) {\n;\nif(float(t1.y)>=0.0) {\n;\ngl_FragColor=vec4(t2);\n"
                            "} else { discard;}\n} else { discard;}\n"),
              std::string::npos);
    // Version 2 (the standard profiles): a one-line discard.
    Program v2 = Fragment(2);
    v2.Op(39, 0, Src(vt, 0, Swz(0, 0, 0, 0))).Op(0, Dst(op, 0), Src(vt, 2));
    const Translation two = Translated(v2);
    ASSERT_TRUE(two.ok);
    // The comparison is reversed against version 1: here the condition names the case that
    // discards, there the case that goes on.
    EXPECT_NE(two.body.find("if(float(t0.x)<0.0) discard;\n;\ngl_FragColor=vec4(t2);\n"), std::string::npos);
    EXPECT_EQ(two.body.find("else"), std::string::npos);
    // Version 2 writing two colour outputs uses gl_FragData; version 1 gl_FragColor.
    Program mrt = Fragment(2);
    mrt.Op(0, Dst(op, 0), Src(vt, 0)).Op(0, Dst(op, 1), Src(vt, 1));
    const Translation outputs = Translated(mrt);
    EXPECT_NE(outputs.body.find("gl_FragData[0]=vec4(t0);\ngl_FragData[1]=vec4(t1);\n"), std::string::npos);
}

TEST(GLSLShaderTranslator, DeviceVariants) {
    Program nrm = Fragment();
    nrm.Op(14, Dst(vt, 0, 7), Src(vt, 1)).Op(0, Dst(op, 0), Src(vt, 0));
    const Translation plain = Translated(nrm);
    EXPECT_NE(plain.body.find("t0.xyz=vec3(normalize(t1.xyz));\n"), std::string::npos);
    // The Adreno form first assigns the source to the highp variable ht and normalises the value
    // of that assignment, so both the declarations and the statement differ from the plain form.
    const Translation adreno = Translated(nrm, "Qualcomm", "Adreno (TM) 330");
    EXPECT_NE(adreno.declarations.find("highp vec4 ht;\n"), std::string::npos);
    EXPECT_NE(adreno.body.find("t0.xyz=vec3(normalize((ht.xyz=t1.xyz)));\n"), std::string::npos);
    // In a vertex program the same renderer needs nothing.
    Program vertex(0);
    // nrm is in this program too, so the missing ht comes from the program's kind and not from a
    // missing token.
    vertex.Op(14, Dst(vt, 0, 7), Src(va, 0)).Op(0, Dst(op, 0), Src(va, 0));
    EXPECT_EQ(Translated(vertex, "Qualcomm", "Adreno (TM) 320").declarations.find("ht;"), std::string::npos);

    // The Tegra kill mode writes a colour of its own and discards at the end.
    Program kil = Fragment(1);
    kil.Op(39, 0, Src(vt, 0, 0)).Op(0, Dst(op, 0), Src(vt, 2));
    // A failed kill sets dodiscard in place of discarding at once, and the colour goes to outColor
    // so that the epilogue can decide at the end.
    const Translation tegra = Translated(kil, "NVIDIA Corporation", "NVIDIA Tegra");
    EXPECT_NE(
        tegra.declarations.find("vec4 outColor = vec4(1.0, 1.0, 1.0, 1.0);\nbool dodiscard=false;\nfloat dummy;\n"),
        std::string::npos);
    EXPECT_NE(
        tegra.body.find("outColor=vec4(t2);\n} else { dodiscard=true;}\n"
                        "dummy = outColor.r / 100.0 + outColor.b;\n"
                        "if (dodiscard && ((outColor.r + outColor.b * 100.0) / 100.0 - dummy) < 0.1) { discard; }\n"
                        "gl_FragColor=outColor;\n"),
        std::string::npos);
    // A later version discards in place and writes gl_FragColor as ever.
    Program kil2 = Fragment(2);
    kil2.Op(39, 0, Src(vt, 0, 0)).Op(0, Dst(op, 0), Src(vt, 2));
    const Translation tegra2 = Translated(kil2, "NVIDIA Corporation", "NVIDIA Tegra");
    EXPECT_EQ(tegra2.declarations.find("outColor"), std::string::npos);
    EXPECT_NE(tegra2.body.find("gl_FragColor=vec4(t2);\n"), std::string::npos);
    // Either string alone is no Tegra.
    EXPECT_EQ(Translated(kil, nullptr, "NVIDIA Tegra").declarations.find("outColor"), std::string::npos);
}

TEST(GLSLShaderTranslator, MatricesAndConditionalVaryingsArriveLowered) {
    Program vertex(0, 2);
    // A matrix product, then a varying written inside an if. Lowering splits the first into four
    // dot products with constants 0 to 3, gathered in the hidden temporary intt0 and moved to the
    // output. It also puts a write of zeros to v0 at the top, so that the varying has a value when
    // the branch is not taken.
    vertex.Op(24, Dst(op, 0), Src(va, 0), Src(vc, 0))
        .Op(30, 0, Src(va, 0, 0), Src(vc, 4, 0))
        .Op(0, Dst(v, 0), Src(va, 0))
        .Op(33);
    ProgramUsage usage;
    AnalyzeAgalProgram(vertex.bytes.data(), vertex.bytes.size(), &usage);
    GLSLShaderTranslator t;
    t.Begin(nullptr);
    ASSERT_TRUE(t.Translate(0, vertex.bytes.data(), vertex.bytes.size(), &usage));
    // The caller's summary is the lowered program's.
    EXPECT_EQ(usage.hiddenTemporaryMask[0], 0xF);
    // The write at the top is unconditional, so no component of v0 counts as conditional any more.
    // The hidden mask above is 1 + 2 + 4 + 8, one bit for each dot product.
    EXPECT_EQ(usage.varyingConditionalMask[0], 0);
    EXPECT_EQ(t.Declarations(0).find("vec4 intt0;\n") != std::string::npos, true);
    // The literal vector in the first line is read as xxxx, its first component, which gives 0 in
    // all four places.
    EXPECT_EQ(t.Body(0),
              "v0=vec4(vec4(0.000000,1.000000,0.000000,0.000000).xxxx);\n"
              "intt0.x=float(dot(vec4(a0),vec4(vc0)));\n"
              "intt0.y=float(dot(vec4(a0),vec4(vc1)));\n"
              "intt0.z=float(dot(vec4(a0),vec4(vc2)));\n"
              "intt0.w=float(dot(vec4(a0),vec4(vc3)));\n"
              "outpos=vec4(intt0);\n"
              "if (float(a0.x)>=float(vc4.x)) {;\n"
              "v0=vec4(a0);\n"
              "};\n" +
                  std::string(kVertexEpilogue));
}

TEST(GLSLShaderTranslator, StatesAndTextsOfTheKinds) {
    GLSLShaderTranslator t;
    EXPECT_EQ(t.State(0), GLSLShaderTranslator::kEmpty);
    // Appended text alone moves a kind to kText, while a successful Translate gives kTranslated
    // below.
    EXPECT_TRUE(t.AppendStatement(1, "gl_FragColor=vec4(1.0);\n"));
    EXPECT_EQ(t.State(1), GLSLShaderTranslator::kText);
    // The kinds are 0 and 1; text for kind 2 is refused and the result says so.
    EXPECT_FALSE(t.AppendDeclaration(2, "x"));
    // A header-only program gives declarations and the epilogue only.
    Program empty(0);
    ProgramUsage usage;
    AnalyzeAgalProgram(empty.bytes.data(), empty.bytes.size(), &usage);
    ASSERT_TRUE(t.Translate(0, empty.bytes.data(), empty.bytes.size(), &usage));
    EXPECT_EQ(t.State(0), GLSLShaderTranslator::kTranslated);
    // yflip and outpos are declared without any token, since the epilogue uses both.
    EXPECT_EQ(t.Declarations(0), "uniform float yflip;\nvec4 outpos;\n");
    EXPECT_EQ(t.Body(0), kVertexEpilogue);
    // The name has 70 characters and 63 are kept. The call with kind 7 after it leaves no record.
    t.AddUniformName(0, 3, "a-name-longer-than-sixty-three-characters-is-cut-to-fit-its-record-xyz");
    t.AddUniformName(7, 3, "ignored");
    ASSERT_EQ(t.UniformNames(0).size(), 1u);
    EXPECT_EQ(std::string(t.UniformNames(0)[0].name).size(), 63u);
    EXPECT_TRUE(t.UniformNames(1).empty());
    // Begin empties the texts and states; bindings stay.
    t.AddAttributeBinding(0, "a0");
    t.Begin(nullptr);
    EXPECT_EQ(t.State(0), GLSLShaderTranslator::kEmpty);
    EXPECT_EQ(t.State(1), GLSLShaderTranslator::kEmpty);
    EXPECT_TRUE(t.Body(1).empty());
    EXPECT_EQ(t.AttributeBindings().size(), 1u);
    EXPECT_EQ(t.Message(), "");
}

TEST(GLSLShaderTranslator, ProgramsThatCannotBeTranslatedAreRefusedWithNothingWritten) {
    // A validated program never holds these; an unchecked one must not make text or crash.
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
    } cases[] = {
        {"opcode out of range", Program(1).Op(46, Dst(vt, 0), Src(v, 0)).bytes},
        {"opcode without a form", Program(1).Op(35, Dst(vt, 0), Src(v, 0)).bytes},
        {"huge opcode", Program(1).Op(0xFFFFFFFF, 0, 0, 0).bytes},
        {"shorter than a header", {0xA0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GLSLShaderTranslator t;
        ProgramUsage usage;
        // The analysis runs first on the same broken bytes, so it has to survive them as well; the
        // translation gets whatever summary that leaves.
        AnalyzeAgalProgram(c.code.data(), c.code.size(), &usage);
        EXPECT_FALSE(t.Translate(1, c.code.data(), c.code.size(), &usage));
        // A refusal leaves no half-written text: the kind stays as empty as before the call.
        EXPECT_EQ(t.State(1), GLSLShaderTranslator::kEmpty);
        EXPECT_TRUE(t.Declarations(1).empty());
        EXPECT_TRUE(t.Body(1).empty());
    }
    // Register numbers beyond the summary's arrays print names and nothing is read outside.
    Program wild(1);
    // The opcodes here are ordinary and the register numbers are wild, so translation succeeds.
    // Names are printed from the numbers alone, and the summary's arrays must not be indexed with
    // them.
    wild.Op(40, Dst(vt, 60000), Src(v, 65535), Sampler(65535)).Op(0, Dst(op, 0), Src(17, 9));
    GLSLShaderTranslator t;
    ProgramUsage usage;
    AnalyzeAgalProgram(wild.bytes.data(), wild.bytes.size(), &usage);
    ASSERT_TRUE(t.Translate(1, wild.bytes.data(), wild.bytes.size(), &usage));
    EXPECT_NE(t.Body(1).find("t60000=vec4(texture2D(s65535,vec2(v65535)));\n"), std::string::npos);
}
