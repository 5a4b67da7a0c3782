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

// The rewrites, by bit; the GLSL translator asks for these (the others are the token
// translator's).
enum AgalRewriteOption : uint64_t {
    kRewriteMatrices = uint64_t(1) << 0,           // m33, m44, m43 as one dp3/dp4 per row
    kRewritePartialNormalize = uint64_t(1) << 17,  // nrm into fewer components than .xyz
    kRewriteMatricesAt25 = uint64_t(1) << 25,      // matrices reading their own destination
    kRewriteMatricesAt26 = uint64_t(1) << 26,      // matrices written with exactly their row mask
};

// The highest first hidden temporary a caller may ask for.
constexpr uint16_t kAgalMaxFirstScratch = 25;

// Writes the header, the default values of varyings written only under a condition (whose
// conditional masks it clears in usage) and one sequence per input token. False only for a
// firstScratch above 25. Bytes after the last whole token are left out.
bool RewriteAgalProgram(const uint8_t* code, size_t length, uint64_t options, std::vector<uint8_t>* out,
                        ProgramUsage* usage, uint16_t firstScratch);

}  // namespace kestrel_stage3d
