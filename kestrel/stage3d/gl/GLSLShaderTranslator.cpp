/*
 * Turns AGAL bytecode into GLSL text, one statement per token, by filling printf-like forms from a
 * table indexed by opcode. TranslateForDevice lowers the program, refuses opcodes without a form,
 * and then runs Declare, Statements and Epilogue, which append to the declaration and body texts
 * kept per shader kind. Declare must come first: it decides whether constants are an array or
 * separate uniforms, and SourceName reads that choice while statements are printed. It also
 * records the attribute locations and sampler units that go with the names it prints. Hand-written
 * GLSL can be added through the same append methods.
 */
#include "kestrel/stage3d/gl/GLSLShaderTranslator.h"

#include <charconv>
#include <cstring>

#include "kestrel/stage3d/agal/AgalProgram.h"
#include "kestrel/stage3d/agal/AgalRewriter.h"
#include "kestrel/stage3d/gl/GLShaderProgram.h"

namespace kestrel_stage3d {

namespace {

// How a form's "%s" are filled, in order: T the destination's type, S1 and S2 the sources,
// X the suffix of the texture reads.
enum Fills : uint8_t { kFillNone, kFillS1, kFillTS1, kFillTS1S2, kFillS1S2, kFillTS2S1X };

// Statements takes the write, read and swizzle flags from the form finally chosen, but
// kScalarSources from the table row.
enum FormFlag : uint8_t {
    kWritesDestination = 1,
    kReadsSource1 = 2,
    kReadsSource2 = 4,
    kScalarSources = 8,  // sources print one component
    kFullSwizzles = 16,  // sources print all four components whatever the mask
    kSpecial = 32,       // SelectOpcodeForm may replace the row
};

// A null format makes TranslateForDevice refuse the program before any text is written, so
// Statements can use the row unchecked.
struct OpcodeForm {
    const char* format;  // null: the opcode has no form
    Fills fills;
    uint8_t flags;
};

constexpr uint8_t kUnary = kWritesDestination | kReadsSource1;
constexpr uint8_t kBinary = kWritesDestination | kReadsSource1 | kReadsSource2;
constexpr uint8_t kCompare = kReadsSource1 | kReadsSource2 | kScalarSources;
constexpr uint8_t kTexture = kBinary | kFullSwizzles | kSpecial;

// Indexed by opcode.
const OpcodeForm kForms[kAgalOpcodeCount] = {
    {"%s(%s)", kFillTS1, kUnary},                                           // mov
    {"%s(%s + %s)", kFillTS1S2, kBinary},                                   // add
    {"%s(%s - %s)", kFillTS1S2, kBinary},                                   // sub
    {"%s(%s * %s)", kFillTS1S2, kBinary},                                   // mul
    {"%s(%s / %s)", kFillTS1S2, kBinary},                                   // div
    {"%s(1.0)/%s", kFillTS1, kUnary},                                       // rcp
    {"%s(min(%s,%s))", kFillTS1S2, kBinary},                                // min
    {"%s(max(%s,%s))", kFillTS1S2, kBinary},                                // max
    {"%s(fract(%s))", kFillTS1, kUnary},                                    // frc
    {"%s(sqrt(abs(%s)))", kFillTS1, kUnary},                                // sqt
    {"%s(inversesqrt(abs(%s)))", kFillTS1, kUnary},                         // rsq
    {"%s(pow(abs(%s),%s))", kFillTS1S2, kBinary},                           // pow
    {"%s(log2(abs(%s)))", kFillTS1, kUnary},                                // log
    {"%s(exp2(%s))", kFillTS1, kUnary},                                     // exp
    {"%s(normalize(%s))", kFillTS1, kUnary | kSpecial},                     // nrm
    {"%s(sin(%s))", kFillTS1, kUnary},                                      // sin
    {"%s(cos(%s))", kFillTS1, kUnary},                                      // cos
    {"%s(cross(vec3(%s),vec3(%s)))", kFillTS1S2, kBinary | kFullSwizzles},  // crs
    {"%s(dot(vec3(%s),vec3(%s)))", kFillTS1S2, kBinary | kFullSwizzles},    // dp3
    {"%s(dot(vec4(%s),vec4(%s)))", kFillTS1S2, kBinary | kFullSwizzles},    // dp4
    {"%s(abs(%s))", kFillTS1, kUnary},                                      // abs
    {"%s(%s * -1.0)", kFillTS1, kUnary},                                    // neg
    {"%s(clamp(%s,0.0,1.0))", kFillTS1, kUnary},                            // sat
    {nullptr, kFillNone, 0},                                                // m33 (lowered)
    {nullptr, kFillNone, 0},                                                // m44 (lowered)
    {nullptr, kFillNone, 0},                                                // m43 (lowered)
    {"%s(dFdx(%s))", kFillTS1, kUnary},                                     // ddx
    {"%s(-yflip*dFdy(%s))", kFillTS1, kUnary},                              // ddy
    {"if (float(%s)==float(%s)) {", kFillS1S2, kCompare},                   // ife
    {"if (float(%s)!=float(%s)) {", kFillS1S2, kCompare},                   // ine
    {"if (float(%s)>=float(%s)) {", kFillS1S2, kCompare},                   // ifg
    {"if (float(%s)<float(%s)) {", kFillS1S2, kCompare},                    // ifl
    {"} else {", kFillNone, 0},                                             // els
    {"}", kFillNone, 0},                                                    // eif
    {nullptr, kFillNone, 0},
    {nullptr, kFillNone, 0},
    {nullptr, kFillNone, 0},
    {nullptr, kFillNone, 0},
    {"%s(texture2DLod(%s,vec2(%s)%s)", kFillTS2S1X, kTexture},                       // ted
    {"if(float(%s)>=0.0) {\n", kFillS1, kReadsSource1 | kScalarSources | kSpecial},  // kil
    {"%s(texture2D(%s,vec2(%s)%s)", kFillTS2S1X, kTexture},                          // tex
    {"%s(greaterThanEqual(%s,%s))", kFillTS1S2, kBinary | kSpecial},                 // sge
    {"%s(lessThan(%s,%s))", kFillTS1S2, kBinary | kSpecial},                         // slt
    {"%s(sign(%s))", kFillTS1, kUnary},                                              // sgn
    {"%s(equal(%s,%s))", kFillTS1S2, kBinary | kSpecial},                            // seq
    {"%s(notEqual(%s,%s))", kFillTS1S2, kBinary | kSpecial},                         // sne
};

// The replacements SelectOpcodeForm picks.
constexpr OpcodeForm kNormalizeThroughHighp = {"%s(normalize((ht.xyz=%s)))", kFillTS1, kUnary};
// The texture forms open three parentheses and close two. The suffix closes the sampling call
// itself, so that it can put a bias or level before that parenthesis and a swizzle after it.
constexpr OpcodeForm kCubeLod = {"%s(textureCubeLod(%s,vec3(%s)%s)", kFillTS2S1X, kBinary | kFullSwizzles};
constexpr OpcodeForm kCube = {"%s(textureCube(%s,vec3(%s)%s)", kFillTS2S1X, kBinary | kFullSwizzles};
constexpr OpcodeForm kKillDiscard = {"if(float(%s)<0.0) discard;\n", kFillS1, kReadsSource1 | kScalarSources};
// GLSL's greaterThanEqual and its relatives take vectors, so a one-component result needs the
// plain operator: float(t0.x>=t1.x).
constexpr OpcodeForm kScalarSge = {"%s(%s>=%s)", kFillTS1S2, kBinary};
constexpr OpcodeForm kScalarSlt = {"%s(%s<%s)", kFillTS1S2, kBinary};
constexpr OpcodeForm kScalarSeq = {"%s(%s==%s)", kFillTS1S2, kBinary};
constexpr OpcodeForm kScalarSne = {"%s(%s!=%s)", kFillTS1S2, kBinary};

// The rows of inline constants (register type 17) the rewriter may read.
constexpr float kInlineConstants[4][4] = {
    {0.0f, 1.0f, 0.0f, 0.0f},
    {-1.55009923e-06f, -2.17013894e-05f, 0.00260416674f, 0.00026041668f},
    {-0.020833334f, -0.125f, 1.0f, 0.5f},
    {0.159154937f, 0.5f, 6.28318548f, -3.14159274f},
};

constexpr int32_t kVertexConstantUniforms = 250;
constexpr int32_t kFragmentConstantUniforms = 200;
// Formats 2 and 6 both match, since 6 without bit 2 is 2.
constexpr uint32_t kSamplerTwinFormat = 2;  // the format field with bit 2 ignored
constexpr uint32_t kSamplerTwinFlag = 8;

// Rewriter options for each kind; bit 30 handles compressed textures with alpha.
constexpr uint64_t kVertexRewrite = 0x20001;
constexpr uint64_t kFragmentRewrite = 9;
// The bits of kFragmentRewrite plus bit 30, so the device flag changes that one rewrite option.
constexpr uint64_t kFragmentDeviceRewrite = 0x40000009;

const char kComponents[] = "xyzw";

// GLSL wants a point whatever the process's locale, and six digits as C's %f gives them.
std::string FixedSix(float value) {
    // The longest float needs a sign, 39 digits, a point and six decimals, 47 characters in all.
    // to_chars writes no terminator, so the string is built from its end pointer.
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, double(value), std::chars_format::fixed, 6);
    return std::string(text, r.ptr);
}

// Numbered("vc", 7) gives "vc7"; declarations and uses share it, so their names agree.
std::string Numbered(const char* prefix, int64_t n) { return prefix + std::to_string(n); }

// Fills a form's "%s" in order; values a form does not consume are ignored.
std::string Fill(const char* format, const std::string* values, size_t count) {
    // With "%s(%s + %s)" and the values vec2, t0.xy and t1.xy the result is vec2(t0.xy + t1.xy).
    // Inserted values are not scanned again, and a "%s" beyond count prints nothing.
    std::string out;
    size_t next = 0;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next < count) out += values[next];
            ++next;
            ++p;
            continue;
        }
        out += *p;
    }
    return out;
}

bool IsTwinSampler(uint64_t sampler) {
    // The format sits in bits 40 to 43 of the sampler word.
    const uint32_t format = uint32_t(sampler >> 40 & 0xF);
    return (format & ~4u) == kSamplerTwinFormat && (AgalSamplerFlags(sampler) & kSamplerTwinFlag) != 0;
}

// The text is pasted after "sampler", giving sampler2D, samplerCube or sampler3D.
const char* DimensionName(uint32_t dimension) {
    switch (dimension) {
        case 0:
            return "2D";
        case 1:
            return "Cube";
        case 2:
            return "3D";
        default:
            return "";
    }
}

// ".xy" for a mask of x and y; nothing for all four. Counts the components.
std::string WriteMaskSwizzle(uint32_t mask, int32_t* count) {
    if (mask == 15) {
        *count = 4;
        return std::string();
    }
    std::string s = ".";
    *count = 0;
    // A mask of 5 has bits 0 and 2 set and gives ".xz" with a count of 2.
    for (int32_t c = 0; c < 4; ++c)
        if (mask & (1u << c)) {
            s += kComponents[c];
            ++*count;
        }
    return s;
}

void AddBinding(std::vector<GLSLShaderTranslator::Binding>* list, int32_t value, const char* name) {
    // The zeroed name keeps its last byte as terminator, because strncpy copies at most one byte
    // less than the array holds; a longer name is cut. A null name is stored as an empty one.
    GLSLShaderTranslator::Binding b{value, {}};
    std::strncpy(b.name, name ? name : "", sizeof b.name - 1);
    list->push_back(b);
}

}  // namespace

void GLSLShaderTranslator::Begin(void*) { Reset(); }

void GLSLShaderTranslator::Reset() {
    // Both kinds are cleared together. Back at kEmpty, the next append marks its kind as kText
    // again.
    for (size_t k = 0; k < 2; ++k) {
        declarations_[k].clear();
        body_[k].clear();
        state_[k] = kEmpty;
    }
}

// Without a renderer string the Tegra path is off and adrenoNormalize_ keeps the value it had.
bool GLSLShaderTranslator::Translate(int32_t kind, const uint8_t* code, size_t length, ProgramUsage* usage) {
    return TranslateForDevice(kind, code, length, usage, nullptr, nullptr, false);
}

void GLSLShaderTranslator::AddUniformName(int32_t kind, int32_t index, const char* name) {
    // A name for any other kind is dropped, as Slot is applied just to these two.
    if (kind == kVertexShaderKind || kind == kFragmentShaderKind) AddBinding(&uniformNames_[Slot(kind)], index, name);
}

void GLSLShaderTranslator::AddAttributeBinding(int32_t location, const char* name) {
    AddBinding(&attributes_, location, name);
}

void GLSLShaderTranslator::AddSamplerBinding(int32_t unit, const char* name) { AddBinding(&samplers_, unit, name); }

bool GLSLShaderTranslator::Append(std::array<std::string, 2>* texts, int32_t kind, const char* text) {
    if (kind != kVertexShaderKind && kind != kFragmentShaderKind) return false;
    (*texts)[Slot(kind)] += text;
    // Only an empty slot becomes kText. TranslateForDevice sets kTranslated before it appends, so
    // its own appends do not change the state.
    if (state_[Slot(kind)] == kEmpty) state_[Slot(kind)] = kText;
    return true;
}

bool GLSLShaderTranslator::AppendDeclaration(int32_t kind, const char* text) {
    return Append(&declarations_, kind, text);
}

bool GLSLShaderTranslator::AppendStatement(int32_t kind, const char* text) { return Append(&body_, kind, text); }

// Needs a non-null usage that already describes this code, because the output masks are read
// before lowering. On success usage describes the lowered program; on failure it and the texts are
// unchanged, though the workaround and output flags may have been set.
bool GLSLShaderTranslator::TranslateForDevice(int32_t kind, const uint8_t* code, size_t length, ProgramUsage* usage,
                                              const char* vendor, const char* renderer, bool deviceFlag) {
    // The length test has to precede AgalVersion, which reads the header.
    if ((kind != kVertexShaderKind && kind != kFragmentShaderKind) || !code || length < kAgalHeaderSize) return false;
    const uint32_t version = AgalVersion(code);
    // 1. The Tegra candidate.
    const bool tegra = vendor && renderer && std::strcmp(vendor, "NVIDIA Corporation") == 0 &&
                       std::strcmp(renderer, "NVIDIA Tegra") == 0;
    // 2. The nrm workaround, decided only when the renderer is known.
    if (renderer)
        adrenoNormalize_ = kind == kFragmentShaderKind && (std::strcmp(renderer, "Adreno (TM) 330") == 0 ||
                                                           std::strcmp(renderer, "Adreno (TM) 320") == 0);
    // 3. Colour outputs past the first.
    multipleOutputs_ =
        version >= 2 && (usage->outputMask[1] != 0 || usage->outputMask[2] != 0 || usage->outputMask[3] != 0);
    // 4. Lowering.
    const uint64_t options = kind == kVertexShaderKind ? kVertexRewrite
                             : deviceFlag              ? kFragmentDeviceRewrite
                                                       : kFragmentRewrite;
    std::vector<uint8_t> rewritten;
    // Lowering works on a copy, so a refused program leaves the caller's usage as it was.
    ProgramUsage lowered = *usage;
    if (!RewriteAgalProgram(code, length, options, &rewritten, &lowered, 0)) return false;
    const uint8_t* text = code;
    size_t textLength = length;
    // An empty result means the original code is translated as it stands. Otherwise the usage is
    // analysed again, since declarations must match the registers of the rewritten code.
    if (!rewritten.empty()) {
        AnalyzeAgalProgram(rewritten.data(), rewritten.size(), &lowered);
        text = rewritten.data();
        textLength = rewritten.size();
    }
    // A token without a form (an opcode that validation refuses) would print nothing sound.
    for (size_t k = 0; k < AgalTokenCount(textLength); ++k) {
        const uint32_t op = ReadAgalToken(text, k).opcode;
        if (op >= uint32_t(kAgalOpcodeCount) || !kForms[op].format) return false;
    }
    *usage = lowered;
    // Only version 1 closes its kil blocks at the end, where the workaround's colour is
    // written out; a later version discards at once and needs none.
    const bool tegraKill = tegra && usage->killCount != 0 && version == 1;
    // 5. and 6.
    state_[Slot(kind)] = kTranslated;
    // These three run in this order: Declare sets useConstantArray_, which Statements depends on,
    // and Epilogue closes the blocks that Statements left open.
    Declare(kind, *usage, tegraKill);
    Statements(kind, text, textLength, version, tegraKill);
    Epilogue(kind, *usage, version, tegraKill);
    return true;
}

// Prints a declaration for each register the usage marks as used, and records the attribute and
// sampler bindings on the way.
void GLSLShaderTranslator::Declare(int32_t kind, const ProgramUsage& usage, bool tegraKill) {
    auto declare = [&](const std::string& line) { AppendDeclaration(kind, line.c_str()); };
    const bool vertex = kind == kVertexShaderKind;
    if (usage.depthOutputMask) declare("float tmp_FragDepth;\n");
    // Separate uniforms are the normal case; a vertex program with indirect reads switches to the
    // array. An index known at run time cannot pick a uniform by name, so the whole array of 250
    // is declared.
    bool separateConstants = true;
    if (vertex) {
        declare("uniform float yflip;\n");
        if (usage.usesIndirect) {
            declare("uniform vec4 vcarrr[" + std::to_string(kVertexConstantUniforms) + "];\n");
            useConstantArray_ = true;
            separateConstants = false;
        }
    } else if (usage.usesDerivatives) {
        // The ddy form multiplies by yflip, so a fragment program with derivatives needs the
        // uniform too.
        declare("uniform float yflip;\n");
    }
    if (separateConstants) {
        const int32_t n = vertex ? kVertexConstantUniforms : kFragmentConstantUniforms;
        for (int32_t i = 0; i < n; ++i)
            if (usage.constantMask[i]) declare(Numbered(vertex ? "uniform vec4 vc" : "uniform vec4 fc", i) + ";\n");
        useConstantArray_ = false;
    }
    for (int32_t i = 0; i < 4; ++i)
        if (usage.hiddenTemporaryMask[i]) declare(Numbered("vec4 intt", i) + ";\n");
    for (int32_t i = 0; i < kAgalMaxTemporaries; ++i)
        if (usage.temporaryMask[i]) declare(Numbered("vec4 t", i) + ";\n");
    if (adrenoNormalize_) declare("highp vec4 ht;\n");
    for (int32_t i = 0; i < kAgalMaxVaryings; ++i)
        if (usage.varyingMask[i]) declare(Numbered("varying vec4 v", i) + ";\n");
    // Locations are dense: the k-th attribute in register order gets location k, as the draw
    // path feeds its used streams.
    int32_t location = 0;
    // If a program uses a0 and a3, they get locations 0 and 1, not 0 and 3.
    for (int32_t i = 0; i < kAgalMaxAttributes; ++i)
        if (usage.attributeMask[i]) {
            declare(Numbered("attribute vec4 a", i) + ";\n");
            AddAttributeBinding(location++, Numbered("a", i).c_str());
        }
    // Sampler j's unit is j plus the twins before it; a twin takes the next unit.
    int32_t unit = 0;
    // With a twin at s0 and a plain s1, s0 takes unit 0, w0 unit 1 and s1 unit 2. A slot without a
    // sampler still uses up a unit, because continue runs both increments.
    for (int32_t j = 0; j < kAgalMaxSamplers; ++j, ++unit) {
        const uint64_t sampler = usage.samplerState[j];
        if (AgalSourceTypeByte(sampler) != kAgalSampler) continue;
        const std::string dimension = DimensionName(AgalSamplerDimension(sampler));
        declare("uniform sampler" + dimension + Numbered(" s", j) + ";\n");
        AddSamplerBinding(unit, Numbered("s", j).c_str());
        if (IsTwinSampler(sampler)) {
            declare("uniform sampler" + dimension + Numbered(" w", j) + ";\n");
            ++unit;
            AddSamplerBinding(unit, Numbered("w", j).c_str());
        }
    }
    if (vertex) declare("vec4 outpos;\n");
    // The workaround collects the colour in outColor and the kills in dodiscard; Epilogue reads
    // both at the end of the program. White is the colour if no statement writes one.
    if (tegraKill) {
        declare("vec4 outColor = vec4(1.0, 1.0, 1.0, 1.0);\n");
        declare("bool dodiscard=false;\n");
        declare("float dummy;\n");
    }
}

// Returns the left side of an assignment and sets type to the constructor matching its width:
// temporary 2 with mask 7 gives "t2.xyz" and "vec3".
std::string GLSLShaderTranslator::DestinationName(int32_t kind, uint32_t destination, bool tegraKill,
                                                  std::string* type) const {
    const uint32_t index = AgalDestIndex(destination);
    std::string name;
    switch (AgalDestTypeByte(destination)) {
        case kAgalTemporary:
            name = Numbered("t", index);
            break;
        // GLSL does not let one shader write both gl_FragColor and gl_FragData, so the choice is
        // made for the whole program and not per register.
        case kAgalOutput:
            if (kind == kVertexShaderKind)
                name = "outpos";
            else if (tegraKill)
                name = "outColor";
            else if (multipleOutputs_)
                name = "gl_FragData[" + std::to_string(index) + "]";
            else
                name = "gl_FragColor";
            break;
        case kAgalVarying:
            name = Numbered("v", index);
            break;
        // Depth is a lone float, so the mask is skipped and the return comes before a swizzle
        // could be added.
        case kAgalDepthOutput:
            *type = "float";
            return "tmp_FragDepth";
        case kAgalHiddenTemporary:
            name = Numbered("intt", index);
            break;
        default:
            break;
    }
    int32_t count = 0;
    name += WriteMaskSwizzle(AgalDestMaskByte(destination) & 0xF, &count);
    *type = count == 1 ? "float" : count == 2 ? "vec2" : count == 3 ? "vec3" : "vec4";
    return name;
}

// Prints a source operand in three steps: an indirect array read or a register name, then its
// swizzle. mask selects the component positions to print; destMask is used to choose between a
// sampler and its twin.
std::string GLSLShaderTranslator::SourceName(int32_t kind, uint64_t source, uint32_t mask, bool scalar,
                                             uint32_t destMask) const {
    const uint32_t type = AgalSourceTypeByte(source);
    const uint32_t index = AgalSourceIndex(source);
    std::string name;
    if (AgalSourceIsIndirect(source) && type != kAgalSampler) {
        // 1. vcarrr[int(index register component) + base]: the index register is named as a
        // direct read of one component, in the vertex program's naming.
        const uint64_t indexRegister = (uint64_t(index) & 0xFFFF) |
                                       uint64_t(ReplicateComponent(uint8_t(AgalSourceIndexComponent(source) & 3)))
                                           << 24 |
                                       uint64_t(AgalSourceIndexTypeByte(source)) << 32;
        // A base of 4 indexed by a1.x prints vcarrr[int(a1.x)+4]. The operand's own swizzle is
        // then added after the bracket like that of any register.
        name = "vcarrr[int(" + SourceName(kVertexShaderKind, indexRegister, mask, true, destMask) + ")+" +
               std::to_string(AgalSourceOffset(source)) + "]";
    } else {
        // 2. The register by its type.
        switch (type) {
            case kAgalAttribute:
                name = Numbered("a", index);
                break;
            case kAgalConstant:
                // The names have to follow what Declare printed: an array element when the array
                // was declared, otherwise vc or fc with the number.
                if (useConstantArray_)
                    name = "vcarrr[" + std::to_string(index) + "]";
                else
                    name = Numbered(kind == kVertexShaderKind ? "vc" : "fc", index);
                break;
            case kAgalTemporary:
                name = Numbered("t", index);
                break;
            case kAgalVarying:
                name = Numbered("v", index);
                break;
            case kAgalSampler:
                // The twin is read when all four components are written, the main sampler
                // otherwise. The return skips the swizzle step, as a sampler has no components.
                return Numbered(IsTwinSampler(source) && destMask == 15 ? "w" : "s", index);
            case kAgalInlineConstant:
                // The table has four rows, so the test keeps the read within it. The row is
                // printed as a literal and needs no uniform: 0.159154937 comes out as 0.159155.
                if (index < 4) {
                    const float* row = kInlineConstants[index];
                    name = "vec4(" + FixedSix(row[0]) + "," + FixedSix(row[1]) + "," + FixedSix(row[2]) + "," +
                           FixedSix(row[3]) + ")";
                }
                break;
            case kAgalHiddenTemporary:
                name = Numbered("intt", index);
                break;
            case kAgalInlineTemporary:
                // Statements names each such macro after the token that defines it, so the index
                // here has to be that token's position.
                name = Numbered("inltmp", index);
                break;
            default:
                break;
        }
    }
    // 3. The swizzle.
    const uint32_t swizzle = AgalSourceSwizzle(source);
    // Each position takes two bits, lowest first: 0 is x and 3 is w.
    auto component = [&](int32_t position) { return kComponents[swizzle >> (2 * position) & 3]; };
    if (scalar) {
        name += '.';
        name += component(0);
    } else if (mask == 15) {
        // 0xE4 is 11 10 01 00 in binary, which reads x, y, z, w from the low end. That is the
        // identity, so nothing is printed.
        if (swizzle != 0xE4) {
            name += '.';
            for (int32_t c = 0; c < 4; ++c) name += component(c);
        }
    } else {
        name += '.';
        // Components follow the destination's positions: mask 5 with a swizzle of 0xE4 gives
        // ".xz", and mask 3 with a swizzle of 0 gives ".xx".
        for (int32_t c = 0; c < 4; ++c)
            if (mask & (1u << c)) name += component(c);
    }
    return name;
}

// Prints each token as one line: pick the row, swap in a special form if needed, name the
// operands, fill the form. The tokens must have passed the opcode check in TranslateForDevice,
// since kForms is indexed directly.
void GLSLShaderTranslator::Statements(int32_t kind, const uint8_t* code, size_t length, uint32_t version,
                                      bool tegraKill) {
    const size_t tokens = AgalTokenCount(length);
    for (size_t i = 0; i < tokens; ++i) {
        const AgalToken t = ReadAgalToken(code, i);
        // 1. The row; 2. its replacement and the suffix of texture reads.
        const OpcodeForm& row = kForms[t.opcode];
        // A copy, so a replacement affects this token alone and the shared table stays constant.
        OpcodeForm form = row;
        const uint32_t destMask = AgalDestMaskByte(t.destination) & 0xF;
        std::string suffix;
        if (row.flags & kSpecial) {
            int32_t unused = 0;
            switch (t.opcode) {
                case kAgalNrm:
                    if (adrenoNormalize_) form = kNormalizeThroughHighp;
                    break;
                case kAgalSge:
                case kAgalSlt:
                case kAgalSeq:
                case kAgalSne:
                    // These are the four masks with a single bit; wider masks keep the vector
                    // comparison from the table.
                    if (destMask == 1 || destMask == 2 || destMask == 4 || destMask == 8)
                        form = t.opcode == kAgalSge   ? kScalarSge
                               : t.opcode == kAgalSlt ? kScalarSlt
                               : t.opcode == kAgalSeq ? kScalarSeq
                                                      : kScalarSne;
                    break;
                case kAgalKil:
                    // From version 2 on the kill stands alone. The table's form for version 1
                    // opens a block instead, which Epilogue has to close.
                    if (version >= 2) form = kKillDiscard;
                    break;
                case kAgalTex: {
                    // The bias is a signed byte counting eighths: 0xFC is -4, which prints as
                    // ",float(-0.500000)". Without the signed cast it would read as 252.
                    const int32_t bias = int8_t(t.source2 >> 16 & 0xFF);
                    if (bias != 0) suffix = ",float(" + FixedSix(float(bias) * 0.125f) + ")";
                    // For a mask of 7 the suffix is ").xyz", and the line becomes
                    // t0.xyz=vec3(texture2D(s0,vec2(v0)).xyz).
                    suffix += ")" + WriteMaskSwizzle(destMask, &unused);
                    if (AgalSamplerDimension(t.source2) == 1) form = kCube;
                    break;
                }
                case kAgalTed: {
                    // The level of detail is source 1's w.
                    const std::string lod =
                        SourceName(kFragmentShaderKind, (t.source1 & ~(uint64_t(0xFF) << 24)) | uint64_t(0xFF) << 24,
                                   15, true, destMask);
                    // A swizzle byte of 0xFF makes every position read component 3, and a scalar
                    // read prints the first position, so a coordinate in v0 gives v0.w whatever
                    // its own swizzle.
                    suffix = ",float(" + lod + "))" + WriteMaskSwizzle(destMask, &unused);
                    if (AgalSamplerDimension(t.source2) == 1) form = kCubeLod;
                    break;
                }
                default:
                    break;
            }
        }
        // 3. and 4. The operands.
        std::string destination, type, source1, source2;
        // This call also sets type, which the forms use as constructor; a form that writes nothing
        // leaves both strings empty.
        if (form.flags & kWritesDestination) destination = DestinationName(kind, t.destination, tegraKill, &type);
        const bool scalar = (row.flags & kScalarSources) != 0;
        // A dot product into t0.x has a mask of 1 but needs whole vectors:
        // t0.x=float(dot(vec3(t1),vec3(t2))). Other forms narrow their sources to the width of the
        // destination.
        const uint32_t sourceMask = (form.flags & kFullSwizzles) ? 15 : destMask;
        if (form.flags & kReadsSource1) source1 = SourceName(kind, t.source1, sourceMask, scalar, destMask);
        if (form.flags & kReadsSource2) source2 = SourceName(kind, t.source2, sourceMask, scalar, destMask);
        // 5. The statement.
        std::string values[4];
        size_t count = 0;
        switch (form.fills) {
            case kFillNone:
                break;
            case kFillS1:
                values[count++] = source1;
                break;
            case kFillTS1:
                values[count++] = type;
                values[count++] = source1;
                break;
            case kFillTS1S2:
                values[count++] = type;
                values[count++] = source1;
                values[count++] = source2;
                break;
            case kFillS1S2:
                values[count++] = source1;
                values[count++] = source2;
                break;
            // The sampler is AGAL's second source but GLSL's first argument, so the sources change
            // places.
            case kFillTS2S1X:
                values[count++] = type;
                values[count++] = source2;
                values[count++] = source1;
                values[count++] = suffix;
                break;
        }
        const uint32_t destType = AgalDestTypeByte(t.destination);
        std::string line;
        // An inline temporary becomes a macro holding the expression, numbered by its token. A
        // #define ends at the newline, and a semicolon would be pasted into each expression that
        // uses it, so none is added.
        if (destType == kAgalInlineTemporary)
            line = Numbered("#define inltmp", int64_t(i)) + " ";
        else if (form.flags & kWritesDestination)
            line = destination + "=";
        line += Fill(form.format, values, count);
        line += destType == kAgalInlineTemporary ? "\n" : ";\n";
        AppendStatement(kind, line.c_str());
        // 6. The depth output is clamped into GL's.
        if (destType == kAgalDepthOutput) AppendStatement(kind, "gl_FragDepth = clamp(tmp_FragDepth,0.0,1.0);\n");
    }
}

void GLSLShaderTranslator::Epilogue(int32_t kind, const ProgramUsage& usage, uint32_t version, bool tegraKill) {
    if (kind == kVertexShaderKind) {
        // y follows the back end's flip; depth goes from AGAL's 0..1 to GL's -w..w.
        AppendStatement(kind, "gl_Position = vec4(outpos.x, yflip*outpos.y, outpos.z*2.0 - outpos.w, outpos.w);\n");
        return;
    }
    // Later versions discard inside the statement itself, so they have no open blocks to close.
    if (usage.killCount <= 0 || version != 1) return;
    // Each kil of version 1 opened a block holding the rest of the program.
    for (int32_t k = 0; k < usage.killCount; ++k)
        AppendStatement(kind, tegraKill ? "} else { dodiscard=true;}\n" : "} else { discard;}\n");
    if (tegraKill) {
        // The test in the next statement recomputes this sum in another form, so the difference is
        // about zero and dodiscard alone decides. With r 0.5 and b 0.25, dummy is 0.005 + 0.25 =
        // 0.255, and (0.5 + 25.0) / 100.0 is 0.255 as well.
        AppendStatement(kind, "dummy = outColor.r / 100.0 + outColor.b;\n");
        AppendStatement(kind,
                        "if (dodiscard && ((outColor.r + outColor.b * 100.0) / 100.0 - dummy) < 0.1) { discard; }\n");
        // The program's colour writes went to outColor, so they reach the real output here.
        AppendStatement(kind, "gl_FragColor=outColor;\n");
    }
}

// The caller owns the program that is returned.
std::unique_ptr<ShaderProgram> GLSLShaderTranslator::CreateProgram() { return CreateGLProgram(); }

}  // namespace kestrel_stage3d
