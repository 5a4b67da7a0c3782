#pragma once
// Programmable shaders in memory: 32-bit tokens in the Direct3D 9 shader byte-code layout
// (version token, instructions with their parameter tokens, comments, end token). The
// presenter builds its colour-conversion programs into it and the GLSL generator reads it.
#include <cstdint>
#include <memory>
#include <string>

namespace shadertoken {

// Instruction opcodes (low 16 bits of an instruction token).
enum Opcode : uint32_t {
    kNop = 0, kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kRcp = 6, kRsq = 7, kDp3 = 8, kDp4 = 9,
    kMin = 10, kMax = 11, kSlt = 12, kSge = 13, kExp = 14, kLog = 15, kLit = 16, kDst = 17, kLrp = 18,
    kFrc = 19, kM4x4 = 20, kM4x3 = 21, kM3x4 = 22, kM3x3 = 23, kM3x2 = 24, kCall = 25, kCallNz = 26,
    kLoop = 27, kRet = 28, kEndLoop = 29, kLabel = 30, kDcl = 31, kPow = 32, kCrs = 33, kSgn = 34,
    kAbs = 35, kNrm = 36, kSinCos = 37, kRep = 38, kEndRep = 39, kIf = 40, kIfC = 41, kElse = 42,
    kEndIf = 43, kBreak = 44, kBreakC = 45, kMova = 46, kDefB = 47, kDefI = 48,
    kTexCoord = 64, kTexKill = 65, kTex = 66, kTexBem = 67, kTexBemL = 68, kTexReg2AR = 69,
    kTexReg2GB = 70, kTexM3x2Pad = 71, kTexM3x2Tex = 72, kTexM3x3Pad = 73, kTexM3x3Tex = 74,
    kTexM3x3Spec = 76, kTexM3x3VSpec = 77, kExpP = 78, kLogP = 79, kCnd = 80, kDef = 81,
    kTexReg2RGB = 82, kTexDp3Tex = 83, kTexM3x2Depth = 84, kTexDp3 = 85, kTexM3x3 = 86, kTexDepth = 87,
    kCmp = 88, kBem = 89, kDp2Add = 90, kDsx = 91, kDsy = 92, kTexLdd = 93, kSetP = 94, kTexLdl = 95,
    kBreakP = 96,
    kLastCostedOpcode = 96,
    kComment = 0xFFFE,
    kEnd = 0xFFFF,
};

// Register types of a parameter token.
enum RegisterType : uint32_t {
    kTemp = 0, kInput = 1, kConst = 2, kTexture = 3, kRastOut = 4, kAttrOut = 5, kOutput = 6,
    kConstInt = 7, kColorOut = 8, kDepthOut = 9, kSampler = 10, kConst2 = 11, kConst3 = 12,
    kConst4 = 13, kConstBool = 14, kLoopReg = 15, kTempFloat16 = 16, kMiscType = 17, kLabelReg = 18,
    kPredicate = 19,
};

constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr uint32_t kPixelShader20 = 0xFFFF0200;
constexpr uint32_t kPixelShader2x = 0xFFFF0201;
constexpr uint32_t kFullMask = 0xF;
constexpr uint32_t kIdentitySwizzle = 0xE4;

inline uint32_t OpcodeOf(uint32_t token) { return token & 0xFFFF; }
inline uint32_t LengthOf(uint32_t token) { return (token >> 24) & 0xF; }
inline uint32_t InstructionToken(uint32_t opcode, uint32_t length, uint32_t control = 0)
{
    return opcode | (control & 0xFF) << 16 | (length & 0xF) << 24;
}
inline uint32_t TypeOf(uint32_t param) { return (param >> 28 & 7) | (param >> 11 & 3) << 3; }
inline uint32_t NumberOf(uint32_t param) { return param & 0x7FF; }
inline uint32_t RegisterBits(uint32_t type, uint32_t number)
{
    return 0x80000000u | (type & 7) << 28 | (type >> 3 & 3) << 11 | (number & 0x7FF);
}
// A destination: write mask bits 0-3 = x, y, z, w; result modifier and shift as stored.
inline uint32_t Dest(uint32_t type, uint32_t number, uint32_t mask = kFullMask, uint32_t modifier = 0,
                     uint32_t shift = 0)
{
    return RegisterBits(type, number) | (mask & 0xF) << 16 | (modifier & 0xF) << 20 | (shift & 0xF) << 24;
}
// Swizzle from the components (0 x ... 3 w) read into x, y, z and w.
constexpr uint32_t Swizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 2 | z << 4 | w << 6; }
constexpr uint32_t Replicate(uint32_t c) { return Swizzle(c, c, c, c); }
inline uint32_t Source(uint32_t type, uint32_t number, uint32_t swizzle = kIdentitySwizzle, uint32_t modifier = 0)
{
    return RegisterBits(type, number) | (swizzle & 0xFF) << 16 | (modifier & 0xF) << 24;
}

}  // namespace shadertoken

// The record AnalyseResources fills; the limits are set by the caller.
struct ShaderResourceUsage {
    enum Entry {
        kSlots, kFragmentSlotLimit, kVertexSlotLimit, kAluSlots, kAluLimit, kTextureSlots, kTextureLimit,
        kConstants, kFragmentConstantLimit, kVertexConstantLimit, kTemporaries, kTemporaryLimit, kInputs,
        kInputLimit, kIndirections, kIndirectionLimit, kSecondTextures, kSecondTextureLimit, kEntryCount
    };
    int32_t entries[kEntryCount] = {};
    int32_t& operator[](Entry e) { return entries[e]; }
    int32_t operator[](Entry e) const { return entries[e]; }
};

// Where a Stage3D program that exceeds a limit is reported: the error id, the limit, the count
// the analysis found and whether the program is a vertex program.
class Stage3DErrorSink {
public:
    virtual ~Stage3DErrorSink() = default;
    virtual void ReportLimit(int32_t errorId, int32_t limit, int32_t count, bool isVertex) = 0;
};

// Limit failures, by error id.
enum ShaderLimitError : int32_t {
    kTooManyInstructions = 3715, kTooManyAluInstructions = 3716, kTooManyTextureInstructions = 3717,
    kTooManyConstants = 3718, kTooManyTemporaries = 3719, kTooManyVaryings = 3720,
    kTooManyIndirectReads = 3721,
};

// Compares an analysed program with its limits; the first excess goes to the sink (which may be
// null) and answers false.
bool CheckResourceLimits(const ShaderResourceUsage& usage, Stage3DErrorSink* sink, bool vertexProgram);
// The text of a limit error: programKind names the program ("vertex", "fragment").
std::string ShaderLimitMessage(int32_t errorId, const std::string& programKind, int32_t limit, int32_t count);

class ShaderTokenBuffer {
public:
    static constexpr uint32_t kInitialCapacity = 16;
    // Constants c0-c12 stay free for the program's uniforms.
    static constexpr int32_t kPresenterFirstConstant = 13;

    ShaderTokenBuffer();
    // The version token first; constants for InsertConstant from firstFreeConstant on.
    ShaderTokenBuffer(uint32_t versionToken, int32_t firstFreeConstant);

    void Reserve(uint64_t extra);
    // Reserves and appends one instruction with its parameter tokens.
    void Append(std::initializer_list<uint32_t> tokens);
    // Appends the end token once.
    void AppendEnd();
    // A constant definition right after the version token; answers the register.
    int32_t InsertConstant(int32_t reg, float x, float y, float z, float w);
    int64_t AnalyseResources(ShaderResourceUsage* out) const;

    const uint32_t* Items() const { return items_.get(); }
    int64_t Count() const { return count_; }
    uint32_t Capacity() const { return capacity_; }
    int32_t nextConstant = 0;

private:
    void Grow(uint32_t newCapacity);
    std::unique_ptr<uint32_t[]> items_;
    int64_t count_ = 0;
    uint32_t capacity_ = kInitialCapacity;
    bool endAppended_ = false;
};
