#pragma once
// The AGAL bytecode layout: the 7-byte header, 24-byte tokens (opcode, destination, two
// sources) in little-endian order, the fields of their operands, the opcode table and the
// per-profile limits that a program is checked against.
#include <cstddef>
#include <cstdint>

namespace kestrel_stage3d {

constexpr uint8_t kAgalMagic = 0xA0;
constexpr uint8_t kAgalTypeIdentifier = 0xA1;
constexpr size_t kAgalHeaderSize = 7;
constexpr size_t kAgalTokenSize = 24;
constexpr int32_t kAgalOpcodeCount = 46;

enum AgalProgramType : uint8_t { kAgalVertexProgram = 0, kAgalFragmentProgram = 1 };

enum AgalRegisterType : uint32_t {
    kAgalAttribute = 0,
    kAgalConstant = 1,
    kAgalTemporary = 2,
    kAgalOutput = 3,
    kAgalVarying = 4,
    kAgalSampler = 5,
    kAgalDepthOutput = 6,
    // The rewriter's own registers, never accepted from content.
    kAgalInlineConstant = 17,
    kAgalHiddenTemporary = 18,
    kAgalInlineTemporary = 19,
    kAgalAddressRegister = 22,
};

enum AgalOpcode : uint32_t {
    kAgalMov = 0, kAgalAdd = 1, kAgalSub = 2, kAgalMul = 3, kAgalDiv = 4, kAgalRcp = 5, kAgalMin = 6,
    kAgalMax = 7, kAgalFrc = 8, kAgalSqt = 9, kAgalRsq = 10, kAgalPow = 11, kAgalLog = 12, kAgalExp = 13,
    kAgalNrm = 14, kAgalSin = 15, kAgalCos = 16, kAgalCrs = 17, kAgalDp3 = 18, kAgalDp4 = 19, kAgalAbs = 20,
    kAgalNeg = 21, kAgalSat = 22, kAgalM33 = 23, kAgalM44 = 24, kAgalM43 = 25, kAgalDdx = 26, kAgalDdy = 27,
    kAgalIfe = 28, kAgalIne = 29, kAgalIfg = 30, kAgalIfl = 31, kAgalEls = 32, kAgalEif = 33, kAgalTed = 38,
    kAgalKil = 39, kAgalTex = 40, kAgalSge = 41, kAgalSlt = 42, kAgalSgn = 43, kAgalSeq = 44, kAgalSne = 45,
};

// Flags of a source operand in the opcode table; 0 means the source is unused.
enum AgalSourceFlag : uint8_t {
    kAgalScalarSwizzle = 1,
    kAgalRegisterOperand = 2,
    kAgalSamplerOperand = 8,
    kAgalThreeRegisters = 16,
    kAgalFourRegisters = 32,
    kAgalNoIndirect = 64,
};

struct AgalOpcodeInfo {
    const char* name;
    uint8_t source1;
    uint8_t source2;
};
// Indexed by opcode (0 to 45).
extern const AgalOpcodeInfo kAgalOpcodes[kAgalOpcodeCount];

bool AgalIsTwoSource(uint32_t op);
inline bool AgalHasNoDestination(uint32_t op) { return (op >= 28 && op <= 39) || op == 43; }
inline bool AgalIsNotImplemented(uint32_t op) { return (op >= 34 && op <= 38) || op == 43; }
inline bool AgalIsOperandless(uint32_t op) { return op >= 32 && op <= 38; }
inline bool AgalIsFragmentOnly(uint32_t op) { return op == 26 || op == 27 || op == 39 || op == 40 || AgalIsNotImplemented(op); }
inline bool AgalNeedsVersion2(uint32_t op) { return op >= 26 && op <= 33; }
inline bool AgalIsIf(uint32_t op) { return op >= 28 && op <= 31; }
inline bool AgalIsComparison(uint32_t op) { return AgalIsIf(op) || op == 41 || op == 42 || op == 44 || op == 45; }
inline bool AgalIsMatrix(uint32_t op) { return op >= 23 && op <= 25; }
inline bool AgalNeedsXyzMask(uint32_t op) { return op == 14 || op == 17 || op == 23 || op == 25; }

// One token as read from the program.
struct AgalToken {
    uint32_t opcode;
    uint32_t destination;
    uint64_t source1;
    uint64_t source2;
};
// Token k (from 0) of a program whose length holds it.
AgalToken ReadAgalToken(const uint8_t* code, size_t k);
inline size_t AgalTokenCount(size_t length)
{
    return length < kAgalHeaderSize ? 0 : (length - kAgalHeaderSize) / kAgalTokenSize;
}
inline uint32_t AgalVersion(const uint8_t* code)
{
    return uint32_t(code[1]) | uint32_t(code[2]) << 8 | uint32_t(code[3]) << 16 | uint32_t(code[4]) << 24;
}

// Destination fields.
inline uint32_t AgalDestIndex(uint32_t d) { return d & 0xFFFF; }
inline uint32_t AgalDestMaskByte(uint32_t d) { return d >> 16 & 0xFF; }
inline uint32_t AgalDestTypeByte(uint32_t d) { return d >> 24 & 0xFF; }

// Source fields (`AgalSource`); the type bytes keep their reserved high bits, which the
// checks reject.
inline uint32_t AgalSourceIndex(uint64_t s) { return uint32_t(s & 0xFFFF); }
inline int32_t AgalSourceOffset(uint64_t s) { return int8_t(s >> 16 & 0xFF); }
inline uint32_t AgalSourceSwizzle(uint64_t s) { return uint32_t(s >> 24 & 0xFF); }
inline uint32_t AgalSourceTypeByte(uint64_t s) { return uint32_t(s >> 32 & 0xFF); }
inline uint32_t AgalSourceIndexTypeByte(uint64_t s) { return uint32_t(s >> 40 & 0xFF); }
inline uint32_t AgalSourceIndexComponent(uint64_t s) { return uint32_t(s >> 48 & 0xFF); }
inline bool AgalSourceIsIndirect(uint64_t s) { return s >> 63 != 0; }

// Sampler operand fields.
inline uint32_t AgalSamplerDimension(uint64_t s) { return uint32_t(s >> 44 & 0xF); }
inline uint32_t AgalSamplerFlags(uint64_t s) { return uint32_t(s >> 48 & 0xF); }
inline uint32_t AgalSamplerWrap(uint64_t s) { return uint32_t(s >> 52 & 0xF); }
inline uint32_t AgalSamplerMipmap(uint64_t s) { return uint32_t(s >> 56 & 0xF); }
inline uint32_t AgalSamplerFilter(uint64_t s) { return uint32_t(s >> 60 & 0xF); }
constexpr uint64_t kAgalSamplerFlagBits = uint64_t(0xF) << 48;

// The swizzle that repeats one component.
inline uint8_t ReplicateComponent(uint8_t c) { return uint8_t(c | c << 2 | c << 4 | c << 6); }

// The limits of one row (`AgalLimits`).
struct AgalLimits {
    int32_t attributes;
    int32_t vertexConstants;
    int32_t fragmentConstants;
    int32_t temporaries;
    int32_t varyings;
    int32_t samplers;
    int32_t colourOutputs;
    int32_t depthOutputs;
    int32_t tokens;
    int32_t nesting;
};
constexpr int32_t kAgalLimitRows = 5;
extern const AgalLimits kAgalLimits[kAgalLimitRows];
// The row a program of this version uses at a profile level (0 to 4).
int32_t AgalLimitsRow(uint32_t version, uint32_t profileLevel);

// The register counts the usage summary holds.
constexpr int32_t kAgalMaxAttributes = 16;
constexpr int32_t kAgalMaxConstants = 250;
constexpr int32_t kAgalMaxTemporaries = 26;
constexpr int32_t kAgalMaxVaryings = 10;
constexpr int32_t kAgalMaxSamplers = 16;
constexpr int32_t kAgalMaxColourOutputs = 4;
constexpr int32_t kAgalMaxNesting = 4;

}  // namespace kestrel_stage3d
