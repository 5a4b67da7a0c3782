/*
 * Walks the tokens once and builds two texts side by side: declarations found to be needed and the
 * statements of main. GenerateGLSL makes a fresh Translation for each shader; Run splits the
 * stream into instructions, tries to fuse dot products, and hands the rest to Instruction, which
 * formats operands and appends statements. Formatting a source has side effects: it may declare a
 * uniform or ask for an extension. Result can therefore join the pieces only after Run has ended.
 * Sampler declarations must come before the texture reads that use them, because their kind picks
 * the function.
 */
#include "kestrel/platform/mac/GLSLSourceGenerator.h"

#include <atomic>
#include <bitset>
#include <cstring>

#include "core/PlayerNumberText.h"
#include "kestrel/platform/mac/ShaderTokenBuffer.h"

using namespace shadertoken;

namespace {

// These limits size the declaration records below; a register number is compared with its limit
// before it is used as an index.
constexpr int kMaxTemporaries = 256;
constexpr int kMaxConstants = 384;
constexpr int kMaxSamplers = 164;
// Indexed by component number, so 0 to 3 stand for x to w. GLSL accepts either letter set but not
// a mix of both within one suffix.
const char kLetters[4] = {'r', 'g', 'b', 'a'};

// Numbers the loops of every translation in the process, so loop variables never collide.
std::atomic<int32_t> gLoopCounter{0};

// The values equal the type field of a sampler declaration and also index the name, function and
// mask tables in Declare and Texture, so those tables must keep this order.
enum SamplerKind : uint8_t { kUndeclared = 0, k1D = 1, k2D = 2, kCube = 3, k3D = 4, k1DShadow = 5, k2DShadow = 6 };

// Source modifiers (bits 24-27 of a source token).
enum SourceModifier : uint32_t {
    kModNone = 0, kModNegate = 1, kModBias = 2, kModBiasNegate = 3, kModSign = 4, kModSignNegate = 5,
    kModComplement = 6, kModTimesTwo = 7, kModTimesTwoNegate = 8, kModDivideZ = 9, kModDivideW = 10,
    kModAbs = 11, kModAbsNegate = 12, kModNot = 13,
};
constexpr uint32_t kResultSaturate = 1;

// The number of components a destination writes, 0 to 4: a mask of 0111 gives 3. It sets the width
// of source suffixes and picks the clamp bounds.
int MaskBits(uint32_t dest) { return __builtin_popcount((dest >> 16) & 0xF); }
uint32_t MaskOf(uint32_t dest) { return (dest >> 16) & 0xF; }

// The opcodes written as an assignment to their destination.
bool AssignsDestination(uint32_t op)
{
    switch (op) {
    case kMov: case kAdd: case kSub: case kMad: case kMul: case kRcp: case kRsq: case kDp3: case kDp4:
    case kMin: case kMax: case kExp: case kLog: case kLrp: case kFrc: case kM4x4: case kM4x3: case kM3x4:
    case kM3x3: case kM3x2: case kPow: case kCrs: case kAbs: case kNrm: case kSinCos: case kTex: case kCmp:
    case kDp2Add: case kDsx: case kDsy: case kTexLdd: case kSetP:
        return true;
    default:
        return false;
    }
}

// Names a register without swizzle or mask. The same register can read differently by side: the
// colour output is written as gl_FragColor but read back as gl_LastFragColor. `bare` is set for a
// label used as a source, which takes neither suffix nor modifier.
std::string RegisterName(uint32_t param, bool asSource, bool* bare)
{
    const uint32_t n = NumberOf(param);
    const std::string num = std::to_string(n);
    *bare = false;
    switch (TypeOf(param)) {
    case kTemp: return "r" + num;
    case kInput: return "gl_Color";
    case kConst: case kConst2: case kConst3: case kConst4: return "c" + num;
    case kTexture: return "gl_TexCoord[" + num + "]";
    case kOutput: return "o" + num;
    case kConstInt: return "i" + num;
    case kColorOut: return asSource ? "gl_LastFragColor" : "gl_FragColor";
    case kDepthOut: return "oD";
    case kSampler: return "s" + num;
    case kConstBool: return "b" + num;
    case kLoopReg: return "aL";
    case kTempFloat16: return asSource ? num : "t" + num;
    case kMiscType: return asSource ? num : "m" + num;
    case kLabelReg:
        if (asSource) *bare = true;
        return asSource ? "l" + num : "L" + num;
    case kPredicate: return "p" + num;
    default: return num;
    }
}

// Writes a pixel shader's instructions as GLSL declarations and a body.
class Translation {
public:
    explicit Translation(uint32_t target) : target_(target) {}
    void Run(const uint32_t* items, int64_t count);
    std::string Result() const;

private:
    std::string FormatDestination(uint32_t dest, int component = -1);
    std::string FormatSource(uint32_t src, int count, int component = -1);
    std::string Open(uint32_t dest) const;
    std::string FormatResultClose(uint32_t dest) const;
    void DeclareTemporary(uint32_t dest);
    void DeclareConstants(uint32_t src);
    void DeclareMatrixConstant(uint32_t firstRow, int rows);
    void Statement(uint32_t dest, const std::string& expression);
    std::string Comparison(uint32_t instruction) const;
    void Declare(uint32_t usage, uint32_t reg);
    void Define(const uint32_t* p);
    void Texture(uint32_t instruction, const uint32_t* p, bool derivatives);
    void Compare(const uint32_t* p);
    bool IdentityMove(uint32_t dest, uint32_t src) const;
    void Matrix(uint32_t dest, uint32_t vector, uint32_t firstRow, int rows, int columns);
    int64_t FusedDotProducts(const uint32_t* items, int64_t at, int64_t count);
    std::string LabelName(uint32_t reg) const;
    void Instruction(uint32_t token, const uint32_t* p, int64_t params);

    uint32_t target_;
    // Kept apart because a register's need for a declaration shows up only while the body is being
    // written, yet the declaration has to stand before main.
    std::string declarations_, body_;
    // A set bit means the register is already declared; a second declaration of one name would not
    // compile.
    std::bitset<kMaxTemporaries> temporaries_;
    // Set for uniforms and for constants defined in the shader alike, so one number never gets
    // both.
    std::bitset<kMaxConstants> constants_;
    // The SamplerKind of each declared sampler, by register number.
    uint8_t samplers_[kMaxSamplers] = {};
    // Set during the walk and read by Result, which writes the matching extension directive.
    bool framebufferFetch_ = false;
    bool rectangleSamplers_ = false;
};

// A component of 0 or more names just that one and ignores the mask. Otherwise the mask becomes
// the suffix, 0101 giving ".rb", and a full mask gives none.
std::string Translation::FormatDestination(uint32_t dest, int component)
{
    bool bare;
    std::string s = RegisterName(dest, false, &bare);
    if (component >= 0) return s + "." + kLetters[component & 3];
    const uint32_t mask = MaskOf(dest);
    if (mask != kFullMask) {
        s += '.';
        for (int i = 0; i < 4; ++i)
            if (mask & (1u << i)) s += kLetters[i];
    }
    return s;
}

// Formats an operand as an expression. With a component, one letter is taken through the swizzle;
// otherwise `count` letters are. Each swizzle entry has two bits, lowest first: 0x1B reads 3, 2,
// 1, 0, so a count of 4 gives ".abgr" and a count of 2 gives ".ab".
std::string Translation::FormatSource(uint32_t src, int count, int component)
{
    // Each read passes through here, so a constant becomes a uniform on its first use.
    DeclareConstants(src);
    // gl_LastFragColor exists only under the framebuffer fetch extension, so reading it back has
    // to request that.
    if (TypeOf(src) == kColorOut) framebufferFetch_ = true;
    bool bare;
    std::string s = RegisterName(src, true, &bare);
    if (bare) return s;
    const uint32_t swizzle = (src >> 16) & 0xFF;
    if (component >= 0) {
        s += '.';
        s += kLetters[(swizzle >> (2 * component)) & 3];
    } else if (count >= 4) {
        // The identity swizzle is left out, which also keeps a plain name plain for operands that
        // are not vectors.
        if (swizzle != kIdentitySwizzle) {
            s += '.';
            for (int i = 0; i < 4; ++i) s += kLetters[(swizzle >> (2 * i)) & 3];
        }
    } else if (count > 0) {
        s += '.';
        for (int i = 0; i < count; ++i) s += kLetters[(swizzle >> (2 * i)) & 3];
    }
    // Every modifier gives a balanced expression, so that any combination still parses.
    switch ((src >> 24) & 0xF) {
    case kModNegate: return "-(" + s + ")";
    case kModBias: return "(" + s + " - 0.5)";
    case kModBiasNegate: return "-(" + s + " - 0.5)";
    case kModSign: return "(" + s + " * 2.0 - 1.0)";
    case kModSignNegate: return "-(" + s + " * 2.0 - 1.0)";
    case kModComplement: return "(1.0 - " + s + ")";
    case kModTimesTwo: return "(" + s + " * 2.0)";
    case kModTimesTwoNegate: return "-(" + s + " * 2.0)";
    case kModAbs: return "abs(" + s + ")";
    case kModAbsNegate: return "-abs(" + s + ")";
    case kModNot: return "!" + s;
    default: return s;
    }
}

// Writes the opening half of the result modifiers; FormatResultClose must follow with the same
// token or the parentheses do not balance. The clamp is opened first, so the scale lies inside it
// and is applied before saturation.
std::string Translation::Open(uint32_t dest) const
{
    std::string s;
    if (((dest >> 20) & 0xF) == kResultSaturate) s += "clamp(";
    if ((dest >> 24) & 0xF) s += "(";
    return s;
}

// With saturation, shift 1 and three written components, an expression e comes out as
// clamp((e)*2.0, vec3(0.0,0.0,0.0), vec3(1.0,1.0,1.0)).
std::string Translation::FormatResultClose(uint32_t dest) const
{
    std::string s;
    const uint32_t shift = (dest >> 24) & 0xF;
    if (shift) {
        // A four-bit signed scale: 1-7 multiply, 8-15 (that is -8 to -1) divide.
        const bool divide = shift & 8;
        // Shift 1 gives power 1 and ")*2.0"; shift 15 gives 16 - 15 = 1 and ")/2.0"; shift 14
        // gives power 2 and ")/4.0".
        const int power = divide ? int(16 - shift) : int(shift);
        s += divide ? ")/" : ")*";
        s += std::to_string(1 << power);
        // A float factor keeps the product a float in GLSL 1.10, which converts nothing implicitly.
        s += ".0";
    }
    if (((dest >> 20) & 0xF) == kResultSaturate) {
        static const char* const kBounds[5] = {
            ")", ", 0.0, 1.0)", ", vec2(0.0,0.0), vec2(1.0,1.0))", ", vec3(0.0,0.0,0.0), vec3(1.0,1.0,1.0))",
            ", vec4(0.0,0.0,0.0,0.0), vec4(1.0,1.0,1.0,1.0))"};
        // The bounds are chosen by the number of written components, so that they have the width
        // of the value being clamped.
        s += kBounds[MaskBits(dest)];
    }
    return s;
}

void Translation::DeclareConstants(uint32_t src)
{
    const uint32_t number = NumberOf(src);
    // The range check has to precede test, which throws for a position outside the bitset.
    if (TypeOf(src) != kConst || number >= kMaxConstants || constants_.test(number)) return;
    constants_.set(number);
    declarations_ += "uniform  vec4 c" + std::to_string(number) + ";\n";
}

// The rows of a matrix operand are consecutive vector uniforms, each declared once, so the
// program object feeds them like any other constant.
void Translation::DeclareMatrixConstant(uint32_t firstRow, int rows)
{
    for (int i = 0; i < rows; ++i) DeclareConstants(firstRow + uint32_t(i));
}

// Other register types return at once, being built-in names or declared elsewhere. Repeated calls
// for one register are harmless, and several callers rely on that.
void Translation::DeclareTemporary(uint32_t dest)
{
    if (TypeOf(dest) != kTemp) return;
    const uint32_t n = NumberOf(dest);
    if (n >= kMaxTemporaries || temporaries_.test(n)) return;
    temporaries_.set(n);
    declarations_ += " vec4 r" + std::to_string(n) + ";\n";
}

// The common way out for assignments. The caller has already formatted the expression, so any
// uniforms it needs are in the declarations by now.
void Translation::Statement(uint32_t dest, const std::string& expression)
{
    DeclareTemporary(dest);
    body_ += FormatDestination(dest) + " = " + Open(dest) + expression + FormatResultClose(dest) + ";\n";
}

std::string Translation::Comparison(uint32_t instruction) const
{
    static const char* const kComparisons[7] = {"", " > ", " == ", " >= ", " < ", " != ", " <= "};
    // The comparison is in bits 16-23 of the instruction token: 1 gives " > " and 5 gives " != ".
    // The bound keeps other values out of the table.
    const uint32_t c = (instruction >> 16) & 0xFF;
    return c < 7 ? kComparisons[c] : "";
}

void Translation::Declare(uint32_t usage, uint32_t reg)
{
    // Only samplers need text here. Inputs and texture coordinates are read through GLSL
    // built-ins, which must not be declared.
    if (TypeOf(reg) != kSampler) return;
    static const char* const kNames[7] = {"", "1D", "2D", "Cube", "3D", "1DShadow", "2DShadow"};
    // The type is in bits 27-30: a usage token of 0x10000000 gives 2, a sampler2D.
    const uint32_t kind = (usage >> 27) & 0xF;
    const uint32_t n = NumberOf(reg);
    if (kind < 1 || kind > 6) return;
    std::string line = "uniform sampler";
    line += kNames[kind];
    // Rectangle textures have their own sampler type, and Texture makes the same test to pick the
    // matching function. The two must agree or the shader will not compile.
    if (kind == k2D && target_ == kGLTextureRectangle) {
        line += "Rect";
        rectangleSamplers_ = true;
    }
    declarations_ += line + " s" + std::to_string(n) + ";\n";
    // Texture looks the kind up here later, as the instruction itself carries only the sampler's
    // number.
    if (n < kMaxSamplers) samplers_[n] = uint8_t(kind);
}

// The player's own number text, so that a constant reads the same in every locale and C
// library; GLSL then needs a point or an exponent to take it as a float.
std::string FloatText(float f)
{
    std::string s = PlayerNumberText(double(f));
    // The text "1" becomes "1.0", while "0.5" and anything with an exponent stay as they are.
    if (s.find('.') == std::string::npos && s.find('e') == std::string::npos) s += ".0";
    return s;
}

void Translation::Define(const uint32_t* p)
{
    const uint32_t n = NumberOf(p[0]);
    float v[4];
    // The four tokens after the register hold the bit patterns of floats, so they are copied as
    // bits; a conversion of the integers would give other values.
    std::memcpy(v, p + 1, sizeof v);
    declarations_ += "const  vec4 c" + std::to_string(n) + " = vec4 (" + FloatText(v[0]) + ", " + FloatText(v[1]) +
                     ", " + FloatText(v[2]) + ", " + FloatText(v[3]) + ");\n";
    // Marks the constant as declared, so that a later read does not add a uniform with the same
    // name.
    if (n < kMaxConstants) constants_.set(n);
}

// Builds the whole sampling statement in a local string. The instruction's control field picks the
// form: 1 is a projected read, 2 adds a level-of-detail bias, 0 is a plain read.
void Translation::Texture(uint32_t instruction, const uint32_t* p, bool derivatives)
{
    const uint32_t dest = p[0], coord = p[1], sampler = p[2];
    const uint32_t s = NumberOf(sampler);
    const uint8_t kind = s < kMaxSamplers ? samplers_[s] : uint8_t(kUndeclared);
    const uint32_t control = (instruction >> 16) & 0xFF;
    const bool projected = control == 1, bias = control == 2;
    static const char* const kFunctions[7] = {"", "texture1D", "texture2D", "textureCube", "texture3D", "shadow1D",
                                              "shadow2D"};
    static const char* const kMasks[7] = {"", ".x", ".xy", ".xyz", ".xyz", ".xyz", ".xyz"};
    static const char* const kProjectedMasks[7] = {"", ".xy", ".xyz", ".xyzw", ".xyzw", ".xyzw", ".xyzw"};
    DeclareTemporary(dest);
    std::string text = FormatDestination(dest) + " = " + Open(dest);
    text += kind == k2D && target_ == kGLTextureRectangle ? "texture2DRect" : kFunctions[kind];
    text += projected ? "Proj(" : "(";
    bool bare;
    text += RegisterName(sampler, true, &bare) + ", ";
    // Parentheses around a formatted operand let the coordinate mask apply to the whole
    // expression, as in (-(r0)).xy.
    const std::string coordinate =
        TypeOf(coord) == kTexture ? RegisterName(coord, true, &bare) : "(" + FormatSource(coord, 4) + ")";
    text += coordinate;
    text += projected ? kProjectedMasks[kind] : kMasks[kind];
    // The bias is carried in the fourth component of the coordinate and becomes the last argument.
    if (bias) text += ", (" + coordinate + ").w";
    if (derivatives) text += ", " + FormatSource(p[3], 4) + ", " + FormatSource(p[4], 4);
    text += ")" + FormatResultClose(dest) + ";\n";
    body_ += text;
}

// Picks b where a is at least zero and c elsewhere, component by component. GLSL's ?: takes a
// single bool, so a vector condition has to be split up.
void Translation::Compare(const uint32_t* p)
{
    const uint32_t dest = p[0], a = p[1], b = p[2], c = p[3];
    const int n = MaskBits(dest);
    const uint32_t swizzle = (a >> 16) & 0xFF;
    // These swizzles repeat one component four times, 0x55 being y in each place. One test then
    // decides for the whole result and a single ?: is enough.
    if (swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xAA || swizzle == 0xFF) {
        Statement(dest, "(" + FormatSource(a, -1, 0) + " >= 0.0) ? " + FormatSource(b, n) + " : " + FormatSource(c, n));
        return;
    }
    DeclareTemporary(dest);
    // The results go to locals first, so a destination that is also an operand is not overwritten
    // before all components are computed. The braces limit the names to this block, so the next
    // comparison can declare them again.
    std::string text = "{ float a, b, c, d;\n";
    static const char kNames[4] = {'a', 'b', 'c', 'd'};
    for (int i = 0; i < n; ++i) {
        text += kNames[i];
        text += " = " + Open(dest) + "(" + FormatSource(a, -1, i) + " >= 0.0) ? " + FormatSource(b, -1, i) + " : " +
                FormatSource(c, -1, i) + FormatResultClose(dest) + ";\n";
    }
    text += FormatDestination(dest) + " = ";
    if (n == 1) {
        text += "a";
    } else {
        text += "vec" + std::to_string(n) + "(";
        for (int i = 0; i < n; ++i) text += std::string(i ? ", " : "") + kNames[i];
        text += ")";
    }
    body_ += text + "; }\n";
}

// True when a move would leave its register unchanged. Only written components count: with mask
// 0011 and swizzle 0x04, x reads x and y reads y, so the move is dropped even though z and w would
// read x.
bool Translation::IdentityMove(uint32_t dest, uint32_t src) const
{
    if (TypeOf(dest) != TypeOf(src) || NumberOf(dest) != NumberOf(src)) return false;
    if ((dest >> 20) & 0xFF) return false;  // result modifier or shift
    // A source modifier changes the value, so a negated move onto itself has to stay.
    if ((src >> 24) & 0xF) return false;
    const uint32_t mask = MaskOf(dest), swizzle = (src >> 16) & 0xFF;
    for (uint32_t i = 0; i < 4; ++i)
        if ((mask & (1u << i)) && ((swizzle >> (2 * i)) & 3) != i) return false;
    return true;
}

// A product with rows consecutive constant registers from firstRow: one dot product per row
// the destination writes, so each row is an ordinary vector uniform.
void Translation::Matrix(uint32_t dest, uint32_t vector, uint32_t firstRow, int rows, int columns)
{
    // Components beyond the row count have no row to come from and are cut off: a full mask with 3
    // rows becomes 0111, and an empty result writes nothing.
    const uint32_t mask = MaskOf(dest) & ((1u << rows) - 1);
    if (!mask) return;
    DeclareTemporary(dest);
    DeclareMatrixConstant(firstRow, rows);
    // The statement is given the clipped mask, so the destination is as wide as the vector built
    // below.
    const uint32_t clipped = (dest & ~(0xFu << 16)) | mask << 16;
    std::string expression;
    int written = 0;
    for (int i = 0; i < rows; ++i) {
        // A row whose component is not written gets no dot product, though its uniform has been
        // declared.
        if (!(mask & (1u << i))) continue;
        expression += std::string(written++ ? ", " : "") + "dot(" + FormatSource(vector, columns) + ", " +
                      FormatSource(firstRow + uint32_t(i), columns) + ")";
    }
    // A single dot product stays a plain float, since GLSL has no one-component vector
    // constructor.
    if (written > 1) expression = "vec" + std::to_string(written) + "(" + expression + ")";
    Statement(clipped, expression);
}

// A run of DP3 or DP4 into .x, .y, .z, .w of one register with one vector and consecutive
// constant rows is a matrix product; answers the tokens consumed, 0 when there is no run.
int64_t Translation::FusedDotProducts(const uint32_t* items, int64_t at, int64_t count)
{
    const uint32_t token = items[at];
    const uint32_t op = OpcodeOf(token);
    constexpr int64_t kLength = 4;  // instruction, destination, two sources
    // The length is tested before the destination is read, which keeps the access inside the
    // buffer. A run can begin only with an instruction that writes x alone.
    if (LengthOf(token) != 3 || at + kLength > count || MaskOf(items[at + 1]) != 1) return 0;
    const uint32_t dest = items[at + 1], vector = items[at + 2], row = items[at + 3];
    int rows = 1;
    for (; rows < 4; ++rows) {
        const int64_t next = at + rows * kLength;
        if (next + kLength > count) break;
        const uint32_t d = items[next + 1];
        // Whole source tokens are compared, so swizzle and modifier must match as well. The row
        // token has to equal the first plus the row index, which means the next register number
        // with all else the same.
        if (OpcodeOf(items[next]) != op || LengthOf(items[next]) != 3 || TypeOf(d) != TypeOf(dest) ||
            NumberOf(d) != NumberOf(dest) || MaskOf(d) != (1u << rows) || items[next + 2] != vector ||
            items[next + 3] != row + uint32_t(rows))
            break;
    }
    // A shorter run is left to be translated one instruction at a time: DP3 needs at least two
    // rows, DP4 at least three.
    if (rows < (op == kDp3 ? 2 : 3)) return 0;
    // The single-component masks are merged into one: three rows give (1 << 3) - 1 = 0111.
    Matrix((dest & ~(0xFu << 16)) | ((1u << rows) - 1) << 16, vector, row, rows, op == kDp3 ? 3 : 4);
    return rows * kLength;
}

std::string Translation::LabelName(uint32_t reg) const
{
    bool bare;
    return RegisterName(reg, false, &bare);
}

// Translates one instruction. `params` may be smaller than the length its token states when the
// buffer ends early, so each case checks need before it touches an operand.
void Translation::Instruction(uint32_t token, const uint32_t* p, int64_t params)
{
    const uint32_t op = OpcodeOf(token);
    // Operands an opcode reads; a truncated instruction is left out.
    auto need = [&](int64_t n) { return params >= n; };
    // Without operands the destination is 0, so the values derived from it can still be computed
    // without a read past the end.
    const uint32_t dest = params > 0 ? p[0] : 0;
    const int n = MaskBits(dest);
    auto src = [&](int i, int count) { return FormatSource(p[i], count); };
    // The destination is declared before its sources, which may declare constants.
    const bool dropped = op == kMov && need(2) && IdentityMove(dest, p[1]);
    // Operands are formatted before Statement is entered, so its own declaration would land after
    // theirs. Declaring here fixes the order, and the later call finds the bit set. A dropped move
    // must not declare a register that nothing else may use.
    if (need(1) && AssignsDestination(op) && !dropped) DeclareTemporary(dest);
    auto unary = [&](const char* fn, int count) {
        if (need(2)) Statement(dest, std::string(fn) + "(" + src(1, count) + ")");
    };
    switch (op) {
    case kMov:
        if (need(2) && !dropped) Statement(dest, src(1, n));
        break;
    case kAdd: if (need(3)) Statement(dest, src(1, n) + " + " + src(2, n)); break;
    case kSub: if (need(3)) Statement(dest, src(1, n) + " - " + src(2, n)); break;
    case kMul: if (need(3)) Statement(dest, src(2, n) + " * " + src(1, n)); break;
    case kMad: if (need(4)) Statement(dest, src(1, n) + " * " + src(2, n) + " + " + src(3, n)); break;
    // The Direct3D operands are weight, value at 1, value at 0, while mix takes them in reverse.
    // Weight 0.25 with 8 and 4 becomes mix(4, 8, 0.25), which is 5.
    case kLrp: if (need(4)) Statement(dest, "mix(" + src(3, n) + ", " + src(2, n) + ", " + src(1, n) + ")"); break;
    case kDp2Add:
        // The dot product takes two components of each operand and the addend is reduced to one,
        // so the sum is a scalar.
        if (need(4)) Statement(dest, "dot(" + src(1, 2) + ", " + src(2, 2) + ") + " + src(3, 1));
        break;
    case kDp3: if (need(3)) Statement(dest, "dot(" + src(1, 3) + ", " + src(2, 3) + ")"); break;
    case kDp4: if (need(3)) Statement(dest, "dot(" + src(1, 4) + ", " + src(2, 4) + ")"); break;
    case kMin: if (need(3)) Statement(dest, "min(" + src(1, n) + ", " + src(2, n) + ")"); break;
    case kMax: if (need(3)) Statement(dest, "max(" + src(1, n) + ", " + src(2, n) + ")"); break;
    case kPow: if (need(3)) Statement(dest, "pow(" + src(1, n) + ", " + src(2, n) + ")"); break;
    case kCrs: if (need(3)) Statement(dest, "cross(" + src(1, n) + ", " + src(2, n) + ")"); break;
    case kSetP: if (need(3)) Statement(dest, src(1, n) + Comparison(token) + src(2, n)); break;
    case kRcp: if (need(2)) Statement(dest, "1.0/(" + src(1, n) + ")"); break;
    case kRsq: unary("inversesqrt", n); break;
    case kExp: unary("exp2", n); break;
    case kLog: unary("log2", n); break;
    case kFrc: unary("fract", n); break;
    case kAbs: unary("abs", n); break;
    case kNrm: unary("normalize", 3); break;
    case kDsx: unary("dFdx", n); break;
    case kDsy: unary("dFdy", n); break;
    case kSinCos:
        if (!need(2)) break;
        DeclareTemporary(dest);
        // Direct3D puts the cosine in x and the sine in y, both of the one scalar source; a
        // component that is not written gets no line.
        if (MaskOf(dest) & 1) body_ += "r" + std::to_string(NumberOf(dest)) + ".r = cos(" + src(1, 1) + ");\n";
        if (MaskOf(dest) & 2) body_ += "r" + std::to_string(NumberOf(dest)) + ".g = sin(" + src(1, 1) + ");\n";
        break;
    case kCmp: if (need(4)) Compare(p); break;
    case kTex: if (need(3)) Texture(token, p, false); break;
    case kTexLdd: if (need(5)) Texture(token, p, true); break;
    case kTexKill:
        // Discards when any written component is negative; a float comparison, as GLSL 1.10 wants.
        if (!need(1)) break;
        // lessThan and any accept only vectors, so a single component needs a plain comparison.
        // The operand has the layout of a destination and is formatted as one, its mask choosing
        // what is tested.
        if (n <= 1)
            body_ += "if (" + Open(dest) + FormatDestination(dest) + FormatResultClose(dest) + " < 0.0) discard;\n";
        else
            body_ += "if (any(lessThan(" + Open(dest) + FormatDestination(dest) + FormatResultClose(dest) + ", vec" +
                     std::to_string(n) + "(0.0)))) discard;\n";
        break;
    // A count of 4 adds no suffix under the identity swizzle, so a boolean register appears as
    // plain "b0"; a component suffix on a bool would not compile. The opened brace is closed by
    // the matching end instruction.
    case kIf: if (need(1)) body_ += "if (" + FormatSource(p[0], 4) + ")\n{\n"; break;
    case kIfC:
        if (need(2)) body_ += "if (" + FormatSource(p[0], 1) + Comparison(token) + FormatSource(p[1], 1) + ")\n{\n";
        break;
    case kBreakP: if (need(1)) body_ += "if (" + FormatSource(p[0], 1) + ") break;\n"; break;
    case kBreakC:
        if (need(2))
            body_ += "if (" + FormatSource(p[0], 1) + Comparison(token) + FormatSource(p[1], 1) + ") break;\n";
        break;
    case kBreak: body_ += "break;\n"; break;
    case kElse: body_ += "} else {\n"; break;
    case kEndIf: case kEndRep: case kRet: body_ += "}\n"; break;
    case kRep:
        if (need(1)) {
            // A valid identifier made unique by the process-wide counter.
            const std::string v = "loop" + std::to_string(gLoopCounter.fetch_add(1));
            body_ += "for (int " + v + " = 0; " + v + " < " + FormatSource(p[0], 1) + "; " + v + "++)\n{\n";
        }
        break;
    // Rows: 4, 3, 4, 3, 2; columns: 4, 4, 3, 3, 3.
    case kM4x4: if (need(3)) Matrix(dest, p[1], p[2], 4, 4); break;
    case kM4x3: if (need(3)) Matrix(dest, p[1], p[2], 3, 4); break;
    case kM3x4: if (need(3)) Matrix(dest, p[1], p[2], 4, 3); break;
    case kM3x3: if (need(3)) Matrix(dest, p[1], p[2], 3, 3); break;
    case kM3x2: if (need(3)) Matrix(dest, p[1], p[2], 2, 3); break;
    case kCall: if (need(1)) body_ += LabelName(p[0]) + "();\n"; break;
    case kCallNz:
        // The label is the first operand and the condition the second, the reverse of their order
        // in the text.
        if (need(2)) body_ += "if (" + FormatSource(p[1], 4) + ") " + LabelName(p[0]) + "();\n";
        break;
    case kLabel: if (need(1)) body_ += "\nconst void " + LabelName(p[0]) + "()\n{\n"; break;
    case kDcl: if (need(2)) Declare(p[0], p[1]); break;
    case kDef: if (need(5)) Define(p); break;
    case kDefB:
        if (need(2)) {
            bool bare;
            // A nonzero value of any size reads as true.
            declarations_ += "bool " + RegisterName(p[0], false, &bare) + " = " + (p[1] ? "true" : "false") + ";\n";
        }
        break;
    case kDefI:
        if (need(2)) {
            bool bare;
            declarations_ += "int " + RegisterName(p[0], false, &bare) + " = " + std::to_string(p[1]) + ";\n";
        }
        break;
    default:
        break;  // no rule: skipped
    }
}

// Steps from instruction to instruction by the lengths stored in the tokens. A closing end token
// is taken off first, and the walk starts at 1 because item 0 is the version token.
void Translation::Run(const uint32_t* items, int64_t count)
{
    if (count > 0 && items[count - 1] == kEndToken) --count;
    for (int64_t i = 1; i < count;) {
        const uint32_t token = items[i];
        if ((token & 0xFFFF) == kComment) {
            // A comment's length is in bits 16-30: a length of 3 moves on 4 tokens. Its data must
            // be skipped whole, since it would otherwise be read as instructions.
            i += 1 + ((token >> 16) & 0x7FFF);
            continue;
        }
        // Fusion is tried before the normal path because it looks ahead over several instructions.
        // An answer of 0 has written nothing, so the instruction is then translated as usual.
        if (OpcodeOf(token) == kDp3 || OpcodeOf(token) == kDp4) {
            if (const int64_t fused = FusedDotProducts(items, i, count)) {
                i += fused;
                continue;
            }
        }
        const int64_t length = LengthOf(token);
        // Clips the operands to what the buffer holds: a length of 3 with two tokens left gives 2,
        // and a case that needs three writes nothing. The step below still uses the full length,
        // which ends the loop.
        const int64_t params = std::min<int64_t>(length, count - i - 1);
        Instruction(token, items + i + 1, params);
        i += 1 + length;
    }
}

// Leaves the object unchanged, but the text is complete only after Run, which fills both strings
// and sets the extension flags.
std::string Translation::Result() const
{
    // Extension directives come before anything else, where every compiler accepts them.
    std::string s;
    if (rectangleSamplers_) s += "#extension GL_ARB_texture_rectangle : enable\n";
    if (framebufferFetch_) s += "#extension GL_NV_shader_framebuffer_fetch : enable\n";
    s += declarations_;
    s += "void main(void)\n{\n";
    s += body_;
    s += "}\n";
    return s;
}

}  // namespace

void GenerateGLSL(const ShaderTokenBuffer& tokens, std::string* source, uint32_t textureTarget)
{
    // Two tokens leave room for only the version and the end marker, so there is no instruction to
    // translate and `source` stays untouched.
    if (tokens.Count() <= 2) return;
    Translation t(textureTarget);
    t.Run(tokens.Items(), tokens.Count());
    *source += t.Result();
}
