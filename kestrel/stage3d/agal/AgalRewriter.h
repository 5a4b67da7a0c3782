#pragma once
// Lowers a validated AGAL program into one that a translator maps token by token onto its
// target: each option bit replaces one kind of token by a short sequence through registers
// that content cannot name (inline constants, hidden temporaries). The caller analyses the
// result again and uses that summary from then on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/stage3d/agal/ProgramUsage.h"

namespace kestrel_stage3d {

// The rewrites, by bit. The GLSL translator asks for 0, 17 (vertex) and 30; the others are
// for a translator to a target of the shader-model-2 kind.
enum AgalRewriteOption : uint64_t {
    kRewriteMatrices = uint64_t(1) << 0,           // m33, m44, m43 as one dp3/dp4 per row
    kRewriteNormalize = uint64_t(1) << 1,          // nrm as dp3, rsq and mul
    kRewriteDivide = uint64_t(1) << 4,             // div as rcp and mul
    kRewriteSaturate = uint64_t(1) << 5,           // sat as min and max against 1 and 0
    kRewriteIndexCopy = uint64_t(1) << 8,          // indirect reads through the address register
    kRewriteSquareRoot = uint64_t(1) << 9,         // sqt as rsq and rcp
    kRewriteTexMask = uint64_t(1) << 12,           // tex into fewer components than .xyzw
    kRewriteKill = uint64_t(1) << 13,              // kil of a scratch register only
    kRewriteTwoAttributes = uint64_t(1) << 14,     // a token reading two attributes
    kRewriteScalarOps = uint64_t(1) << 16,         // rcp, sqt, rsq, pow, log, exp one component at a time
    kRewritePartialNormalize = uint64_t(1) << 17,  // nrm into fewer components than .xyz
    kRewriteTwoVaryings = uint64_t(1) << 18,       // a token reading two varyings
    kRewriteTexSwizzle = uint64_t(1) << 19,        // tex of swizzled coordinates
    kRewriteCrossSwizzle = uint64_t(1) << 20,      // crs of swizzled sources
    kRewriteIndirectFirst = uint64_t(1) << 21,     // a two-source token whose first source is indirect
    kRewriteOutputWrite = uint64_t(1) << 22,       // outputs written only by a mov
    kRewritePowInPlace = uint64_t(1) << 23,        // pow writing its second source's register
    kRewriteCrossInPlace = uint64_t(1) << 24,      // crs writing one of its sources' registers
    kRewriteMatricesAt25 = uint64_t(1) << 25,      // matrices reading their own destination
    kRewriteMatricesAt26 = uint64_t(1) << 26,      // matrices written with exactly their row mask
    kRewriteTexConstant = uint64_t(1) << 29,       // tex of constant coordinates
    kRewriteCompare = uint64_t(1) << 31,           // sne and seq through slt and sge
    kRewriteDepthWrite = uint64_t(1) << 35,        // the depth output written only by a mov
    kRewriteTwoConstants = uint64_t(1) << 36,      // a token reading two constants
};

// The highest first hidden temporary a caller may ask for.
constexpr uint16_t kAgalMaxFirstScratch = 25;

// Writes the header, the default values of varyings written only under a condition (whose
// conditional masks it clears in usage) and one sequence per input token. False only for a
// firstScratch above 25. Bytes after the last whole token are left out.
bool RewriteAgalProgram(const uint8_t* code, size_t length, uint64_t options, std::vector<uint8_t>* out,
                        ProgramUsage* usage, uint16_t firstScratch);

}  // namespace kestrel_stage3d
