#pragma once
// The decoded form of a pixel shader: a flat list of scalar three-address
// instructions over numbered slots. Each slot becomes one register of four
// lanes in the interpreter, one lane per pixel of a pass.
#include <cstdint>

enum ShaderOp : uint8_t {
    kShaderMove = 0,
    kShaderAdd = 1,
    kShaderSubtract = 2,
    kShaderMultiply = 3,
    kShaderDivide = 4,
    kShaderMin = 5,
    kShaderMax = 6,
    kShaderMod = 7,
    kShaderPow = 8,
    kShaderStep = 9,
    kShaderAtan2 = 10,
    kShaderAbs = 11,
    kShaderReciprocal = 12,
    kShaderSin = 13,
    kShaderCos = 14,
    kShaderTan = 15,
    kShaderAsin = 16,
    kShaderAcos = 17,
    kShaderAtan = 18,
    kShaderSign = 19,
    kShaderSqrt = 20,
    kShaderRsqrt = 21,
    kShaderExp = 22,
    kShaderExp2 = 23,
    kShaderLog = 24,
    kShaderLog2 = 25,
    kShaderFloor = 26,
    kShaderCeil = 27,
    kShaderFract = 28,
    kShaderFloatEqual = 29,
    kShaderFloatNotEqual = 30,
    kShaderFloatLess = 31,
    kShaderFloatLessEqual = 32,
    kShaderFloatToInt = 33,
    kShaderIntAdd = 48,
    kShaderIntSubtract = 49,
    kShaderIntMultiply = 50,
    kShaderIntDivide = 51,
    kShaderNot = 52,
    kShaderOr = 53,
    kShaderAnd = 54,
    kShaderXor = 55,
    kShaderIntEqual = 56,
    kShaderIntNotEqual = 57,
    kShaderIntLess = 58,
    kShaderIntLessEqual = 59,
    kShaderIntToFloat = 60,
    kShaderAndIfNonZero = 61,
    kShaderHeader = 129,
    kShaderEnd = 130,
    kShaderConstant = 131,
    kShaderSample = 132,
    kShaderCoordX = 133,
    kShaderCoordY = 134,
    kShaderOutput = 135,
    kShaderSelect = 136,
    kShaderIf = 137,
    kShaderElse = 138,
    kShaderEndIf = 139,
};

// Binary operations compute dst = left OP src, unary ones dst = OP(src).
// The header (first instruction) holds: dst the instruction count with
// header, output and end; src the output type (1 to 4 floats); left the
// register count; extra the greatest texture index used plus 1; aux1 the
// precision flag.
struct ShaderInstruction {
    uint8_t op = 0;
    uint8_t aux1 = 0;  // sample: 1 linear, 0 nearest
    uint8_t aux2 = 0;  // sample, output: write mask (8 x, 4 y, 2 z, 1 w)
    uint8_t aux3 = 0;  // sample: input slot (texture index + 1); coordinates, output: slot 0
    int32_t dst = 0;
    int32_t src = 0;
    int32_t left = 0;
    int32_t extra = 0;  // select: value when the condition is not 1; constant: the value
};

// Write-mask bits of one component, x to w.
constexpr uint8_t kShaderMaskX = 8, kShaderMaskY = 4, kShaderMaskZ = 2, kShaderMaskW = 1;
inline bool ShaderMaskHas(uint8_t mask, int32_t component) { return (mask & (8 >> component)) != 0; }
