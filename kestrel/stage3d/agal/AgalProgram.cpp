/*
 * Tables that describe the AGAL opcodes and limit programs, with the functions that decode a token
 * and choose a row of limits. The opcode value itself indexes the opcode table, so its rows must
 * stay in the order of the AgalOpcode enum.
 */
#include "kestrel/stage3d/agal/AgalProgram.h"

#include <algorithm>

namespace kestrel_stage3d {

// The numbers are sums of AgalSourceFlag: tex has 66 = 64 + 2, a register that may not be
// indirect, and 72 = 64 + 8, a sampler.
const AgalOpcodeInfo kAgalOpcodes[kAgalOpcodeCount] = {
    {"mov", 2, 0},  {"add", 2, 2},  {"sub", 2, 2},  {"mul", 2, 2},   {"div", 2, 2},  {"rcp", 2, 0},
    {"min", 2, 2},  {"max", 2, 2},  {"frc", 2, 0},  {"sqt", 2, 0},   {"rsq", 2, 0},  {"pow", 2, 2},
    {"log", 2, 0},  {"exp", 2, 0},  {"nrm", 2, 0},  {"sin", 2, 0},   {"cos", 2, 0},  {"crs", 2, 2},
    {"dp3", 2, 2},  {"dp4", 2, 2},  {"abs", 2, 0},  {"neg", 2, 0},   {"sat", 2, 0},  {"m33", 2, 16},
    {"m44", 2, 32}, {"m43", 2, 16}, {"ddx", 2, 0},  {"ddy", 2, 0},   {"ife", 1, 1},  {"ine", 1, 1},
    {"ifg", 1, 1},  {"ifl", 1, 1},  {"els", 0, 0},  {"eif", 0, 0},   {"___", 0, 0},  {"___", 0, 0},
    {"___", 0, 0},  {"___", 0, 0},  {"ted", 0, 0},  {"kil", 1, 0},   {"tex", 66, 72}, {"sge", 2, 2},
    {"slt", 2, 2},  {"sgn", 2, 0},  {"seq", 2, 2},  {"sne", 2, 2},
};

const AgalLimits kAgalLimits[kAgalLimitRows] = {
    {8, 128, 28, 7, 8, 8, 1, 0, 200, 0},
    {8, 128, 28, 8, 8, 8, 1, 0, 200, 0},
    {8, 250, 64, 26, 8, 8, 1, 0, 1024, 4},
    {8, 250, 64, 26, 10, 16, 4, 1, 1024, 4},
    {16, 250, 200, 26, 10, 16, 4, 1, 2048, 4},
};

bool AgalIsTwoSource(uint32_t op)
{
    switch (op) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 11: case 17: case 18: case 19: case 23: case 24:
    case 25: case 28: case 29: case 30: case 31: case 40: case 41: case 42: case 44: case 45:
        return true;
    default:
        return false;
    }
}

AgalToken ReadAgalToken(const uint8_t* code, size_t k)
{
    // Nothing here checks k against the length. Token 1 starts at byte 7 + 24 = 31.
    const uint8_t* p = code + kAgalHeaderSize + k * kAgalTokenSize;
    auto u32 = [](const uint8_t* b) {
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    };
    auto u64 = [&](const uint8_t* b) { return uint64_t(u32(b)) | uint64_t(u32(b + 4)) << 32; };
    return {u32(p), u32(p + 4), u64(p + 8), u64(p + 16)};
}

int32_t AgalLimitsRow(uint32_t version, uint32_t profileLevel)
{
    // Clamped while still unsigned, so a huge level ends at row 4 and not at a negative index.
    const int32_t level = int32_t(std::min<uint32_t>(profileLevel, kAgalLimitRows - 1));
    if (version == 1)
        return level == 0 ? 0 : 1;
    // Level 4 gives row 3 here, while level 0 stays at row 0.
    if (version == 2)
        return std::min(level, 3);
    return level;
}

}  // namespace kestrel_stage3d
