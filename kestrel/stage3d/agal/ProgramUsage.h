#pragma once
// What one AGAL program uses, summarised for the translators, the rewriter and the draw
// checks: component masks (bit 0 x ... bit 3 w) per register, the samplers' operands as the
// program declares them, and the runs of constants it reads.
#include <cstddef>
#include <cstdint>

#include "kestrel/stage3d/agal/AgalProgram.h"

namespace kestrel_stage3d {

struct AgalConstantRange {
    int16_t start;
    uint16_t count;
};

struct ProgramUsage {
    uint8_t programType = 0;
    uint8_t spare0[3] = {};
    uint32_t version = 0;
    uint8_t spare1[4] = {};
    int32_t tokenCount = 0;
    int32_t varyingCount = 0;
    uint8_t spare2[16] = {};
    uint64_t samplerState[kAgalMaxSamplers] = {};
    uint8_t attributeMask[kAgalMaxAttributes] = {};
    uint8_t varyingMask[kAgalMaxVaryings] = {};
    uint8_t varyingConditionalMask[kAgalMaxVaryings] = {};
    uint8_t constantMask[kAgalMaxConstants] = {};
    uint8_t outputMask[kAgalMaxColourOutputs] = {};
    uint8_t temporaryMask[kAgalMaxTemporaries] = {};
    uint8_t depthOutputMask = 0;
    uint8_t inlineConstantMask[4] = {};
    uint8_t hiddenTemporaryMask[4] = {};
    uint8_t addressRegisterMask = 0;
    bool usesIndirect = false;
    bool usesTrigonometry = false;
    bool usesKillOrCompare = false;
    bool usesDerivatives = false;
    uint8_t spare3[2] = {};
    int32_t textureCount = 0;
    int32_t killCount = 0;
    int32_t constantRangeCount = 0;
    AgalConstantRange constantRanges[8] = {};
};

// Fills the summary of a program that passed validation (the rewriter's output is analysed
// the same way). Registers outside the summary's arrays are left out, so any bytes are safe.
void AnalyzeAgalProgram(const uint8_t* code, size_t length, ProgramUsage* usage);
// ORs the components a source reads into the summary, over registerCount registers.
void MarkAgalSourceUsage(uint64_t source, ProgramUsage* usage, int32_t registerCount);

}  // namespace kestrel_stage3d
