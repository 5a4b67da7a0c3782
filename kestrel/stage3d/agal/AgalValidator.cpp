/*
 * Walks an AGAL program token by token and stops at the first rule it breaks. ValidateAgalProgram
 * checks the header, picks a row of limits from version and profile, then hands both source
 * operands of a token to ValidateAgalSource and checks the destination itself; both use
 * CheckAgalRegisterIndex for bounds. The written components of the temporaries are tracked as
 * masks in BranchState, so a read is judged against what has been written on the path to it.
 * CheckAgalLinkage works on two finished ProgramUsage summaries instead of bytecode. The sink
 * carries the program, operand and token that a failure refers to, so they are set before the
 * checks they describe.
 */
#include "kestrel/stage3d/agal/AgalValidator.h"

#include <cstring>

#include "kestrel/api/PlayerErrorIds.h"

namespace kestrel_stage3d {

namespace E = PlayerErrorId;
using K = AgalErrorSink;

// Bounds depend on the program type for constants and outputs: a vertex program has one output, a
// fragment program as many as limits.colourOutputs.
bool CheckAgalRegisterIndex(uint32_t registerType, uint32_t index, uint32_t programType, const AgalLimits& limits,
                            AgalErrorSink* sink)
{
    const bool fragment = programType == kAgalFragmentProgram;
    // The comparison is unsigned, so a limit of 0 rejects every index, including 0.
    auto within = [&](int32_t count, int32_t id) { return index < uint32_t(count) ? true : sink->Fail(K::kOperand, id); };
    switch (registerType) {
    case kAgalAttribute:
        return within(limits.attributes, E::kAgalAttributeIndexOutOfBounds);
    case kAgalConstant:
        return within(fragment ? limits.fragmentConstants : limits.vertexConstants, E::kAgalConstantIndexOutOfBounds);
    case kAgalTemporary:
        return within(limits.temporaries, E::kAgalTemporaryIndexOutOfBounds);
    case kAgalOutput:
        return within(fragment ? limits.colourOutputs : 1, E::kAgalOutputIndexOutOfBounds);
    case kAgalVarying:
        return within(limits.varyings, E::kAgalVaryingIndexOutOfBounds);
    case kAgalSampler:
        return within(limits.samplers, E::kAgalSamplerIndexOutOfBounds);
    case kAgalDepthOutput:
        if (!fragment)
            return sink->Fail(K::kOperand, E::kAgalDepthOutputInVertex);
        return within(limits.depthOutputs, E::kAgalDepthOutputIndexOutOfBounds);
    // No limit applies to these types here, so any index passes; whether an operand may name them
    // is left to the type checks of the callers.
    case kAgalInlineConstant:
    case kAgalHiddenTemporary:
    case kAgalInlineTemporary:
    case kAgalAddressRegister:
        return true;
    default:
        return sink->Fail(K::kOperand, E::kAgalUnknownRegisterType);
    }
}

namespace {

// The components a swizzle selects, as a mask.
uint8_t SwizzleMask(uint32_t swizzle)
{
    // Each pair of bits names one component, lowest pair first. 0xE4 selects x, y, z, w and gives
    // 15; 0x55 selects y four times and gives 2.
    uint8_t mask = 0;
    for (int32_t c = 0; c < 4; ++c)
        mask |= uint8_t(1u << (swizzle >> (2 * c) & 3));
    return mask;
}

// Sampler words lay out their fields differently from other sources, so they are checked wholly
// here, and the tests for reserved bits, indirect fields and swizzle are skipped for them.
bool ValidateSampler(uint64_t source, uint8_t flags, uint32_t programType, const AgalLimits& limits,
                     AgalErrorSink* sink)
{
    if (!CheckAgalRegisterIndex(kAgalSampler, AgalSourceIndex(source), programType, limits, sink))
        return false;
    if (programType == kAgalVertexProgram)
        return sink->Fail(K::kOperand, E::kAgalSamplerInVertexProgram);
    if (!(flags & kAgalSamplerOperand))
        return sink->Fail(K::kOperand, E::kAgalSamplerNotSecondTexOperand);
    const uint32_t dimension = AgalSamplerDimension(source);
    const uint32_t wrap = AgalSamplerWrap(source);
    if (dimension > 1)
        return sink->Fail(K::kOperand, E::kAgalUnknownSamplerDimension, int32_t(dimension));
    // Runs before the general wrap range test, so dimension 1 with wrap 7 is reported as a cube
    // wrap error and not as an unknown wrap.
    if (dimension == 1 && wrap != 0)
        return sink->Fail(K::kOperand, E::kAgalCubeSamplerWrap);
    if (AgalSamplerFilter(source) >= 6)
        return sink->Fail(K::kOperand, E::kAgalUnknownSamplerFilter, int32_t(AgalSamplerFilter(source)));
    if (AgalSamplerMipmap(source) >= 3)
        return sink->Fail(K::kOperand, E::kAgalUnknownSamplerMipmap, int32_t(AgalSamplerMipmap(source)));
    if (wrap >= 4)
        return sink->Fail(K::kOperand, E::kAgalUnknownSamplerWrap, int32_t(wrap));
    // The mask 0xB leaves out the bit of value 4, the one flag accepted: 4 passes, while 5 fails
    // because 5 & 0xB is 1.
    if (AgalSamplerFlags(source) & 0xB)
        return sink->Fail(K::kOperand, E::kAgalUnknownSamplerFlag, int32_t(AgalSamplerFlags(source)));
    return true;
}

}  // namespace

// The order of the tests matters: unused operands first, then samplers, then reserved bits, then
// the indirect form, and last the direct form. Later steps rely on the earlier ones, for example
// on index having been bounded before it subscripts tempWritten.
bool ValidateAgalSource(uint64_t source, uint8_t flags, uint32_t programType, const uint8_t tempWritten[26],
                        const AgalLimits& limits, AgalErrorSink* sink)
{
    // Operand flags of 0 mean that the opcode has no such operand, and then the whole 64-bit word
    // must be zero.
    if (flags == 0)
        return source == 0 ? true : sink->Fail(K::kOperand, E::kAgalUnusedOperandNotZero);
    const uint32_t type = AgalSourceTypeByte(source);
    const uint32_t indexType = AgalSourceIndexTypeByte(source);
    const uint32_t index = AgalSourceIndex(source);
    if (type == kAgalSampler)
        return ValidateSampler(source, flags, programType, limits, sink);
    if (flags & kAgalSamplerOperand)
        return sink->Fail(K::kOperand, E::kAgalSamplerRequired);
    // Bits 56 to 62 must be clear; bit 63 is left out because it marks an indirect source. Type
    // bytes of 16 and above fail here too, so only 0 to 15 go further.
    if ((source >> 56 & 0x7F) != 0 || AgalSourceIndexComponent(source) > 3 || (type & 0xF0) || (indexType & 0xF0))
        return sink->Fail(K::kOperand, E::kAgalReservedBitsSet);
    if (AgalSourceIsIndirect(source)) {
        if (programType == kAgalFragmentProgram)
            return sink->Fail(K::kOperand, E::kAgalIndirectInFragment);
        if (type != kAgalConstant)
            return sink->Fail(K::kOperand, E::kAgalIndirectNotConstant);
        if (flags & kAgalNoIndirect)
            return sink->Fail(K::kOperand, E::kAgalIndirectNotAllowed);
        // In an indirect source the index field names the register that supplies the address, so
        // it is held to the limit of indexType and not to that of the constants. Fragment programs
        // have already been turned away, hence the fixed vertex type.
        if (!CheckAgalRegisterIndex(indexType, index, kAgalVertexProgram, limits, sink))
            return false;
        if (indexType > kAgalAddressRegister ||
            (indexType != kAgalAttribute && indexType != kAgalConstant && indexType != kAgalTemporary))
            return sink->Fail(K::kOperand, E::kAgalIndirectSourceType);
        // An indirect read uses a single component of the index register, so just that bit has to
        // be written: component 2 needs bit 4 of the mask.
        if (indexType == kAgalTemporary) {
            if (tempWritten[index] == 0)
                return sink->Fail(K::kOperand, E::kAgalTemporaryNotWritten);
            if (!(tempWritten[index] & (1u << AgalSourceIndexComponent(source))))
                return sink->Fail(K::kOperand, E::kAgalTemporaryComponentNotWritten);
        }
        return true;
    }
    // A direct source must leave the fields of the indirect form zero.
    if (indexType != 0 || AgalSourceIndexComponent(source) != 0 || AgalSourceOffset(source) != 0)
        return sink->Fail(K::kOperand, E::kAgalIndirectFieldsNotZero);
    // Operands that span several registers are bounded at each of them: with kAgalFourRegisters
    // and index 5, registers 5, 6, 7 and 8 are checked.
    const uint32_t extra = (flags & kAgalFourRegisters) ? 3 : (flags & kAgalThreeRegisters) ? 2 : 0;
    for (uint32_t r = 0; r <= extra; ++r)
        if (!CheckAgalRegisterIndex(type, index + r, programType, limits, sink))
            return false;
    const uint32_t swizzle = AgalSourceSwizzle(source);
    // A scalar operand must repeat one component; the four values are .xxxx, .yyyy, .zzzz and
    // .wwww.
    if ((flags & kAgalScalarSwizzle) && swizzle != 0x00 && swizzle != 0x55 && swizzle != 0xAA && swizzle != 0xFF)
        return sink->Fail(K::kOperand, E::kAgalScalarSwizzle);
    switch (type) {
    case kAgalAttribute:
        return programType == kAgalFragmentProgram ? sink->Fail(K::kOperand, E::kAgalAttributeReadInFragment) : true;
    case kAgalOutput:
        return sink->Fail(K::kOperand, E::kAgalOutputRead);
    case kAgalVarying:
        return programType == kAgalVertexProgram ? sink->Fail(K::kOperand, E::kAgalVaryingReadInVertex) : true;
    case kAgalTemporary: {
        const uint8_t written = tempWritten[index];
        if (written == 0)
            return sink->Fail(K::kOperand, E::kAgalTemporaryNotWritten);
        // Just the components the swizzle selects have to be written. With only x written (1),
        // .yyyy selects 2, and 2 & ~1 is not zero, so the read fails.
        if (written != 15 && (SwizzleMask(swizzle) & ~written))
            return sink->Fail(K::kOperand, E::kAgalTemporaryComponentNotWritten);
        return true;
    }
    case kAgalConstant:
        return true;
    default:
        if ((type >= 6 && type <= 16) || type == 20 || type == 21)
            return sink->Fail(K::kOperand, E::kAgalUnknownRegisterType);
        return true;
    }
}

namespace {

// The temporaries' written components along the open conditionals.
struct BranchState {
    // State outside any conditional. The copies below are indexed by depth, starting at 1, so
    // their entry 0 stays unused.
    uint8_t base[kAgalMaxTemporaries] = {};
    uint8_t ifCopy[kAgalMaxNesting + 1][kAgalMaxTemporaries] = {};
    uint8_t elseCopy[kAgalMaxNesting + 1][kAgalMaxTemporaries] = {};
    // Tells which copy is live at a level; it must be reset when a level is entered again, or
    // LevelState would return the else copy of an earlier conditional.
    bool elseSeen[kAgalMaxNesting + 1] = {};
    int32_t depth = 0;
    // Points into this same object, so a copied BranchState would still write to the arrays of the
    // original.
    uint8_t* current = base;

    // What is current at level d (the base array at 0).
    uint8_t* LevelState(int32_t d) { return d == 0 ? base : elseSeen[d] ? elseCopy[d] : ifCopy[d]; }
};

}  // namespace

// Each token is checked in a fixed order: opcode, sources, operand combinations, branch
// bookkeeping, destination, then texture and length rules. Sources come before the destination is
// recorded, so a token cannot satisfy its own read of a temporary by writing it.
bool ValidateAgalProgram(const uint8_t* code, size_t length, uint32_t profileLevel, AgalErrorSink* sink,
                         const char* programName)
{
    sink->SetProgramName(programName);
    sink->SetOperandName("");
    sink->SetTokenNumber(0);
    // The header takes 7 bytes and a token 24, so 31 is the shortest program with one token. This
    // also guards the reads of code[0] to code[6] below.
    if (length <= 30)
        return sink->Fail(K::kProgramToken, E::kAgalProgramTooShort);
    if (code[0] != kAgalMagic)
        return sink->Fail(K::kProgramToken, E::kAgalWrongMagic);
    const uint32_t version = AgalVersion(code);
    // The detail passed is 3, the highest version accepted, not the version found.
    if (version >= 4)
        return sink->Fail(K::kProgramDetailToken, E::kAgalBadVersion, 3);
    if (code[5] != kAgalTypeIdentifier)
        return sink->Fail(K::kProgramToken, E::kAgalBadTypeIdentifier);
    if (code[6] >= 2)
        return sink->Fail(K::kProgramToken, E::kAgalBadShaderType);
    if (version == 2 && profileLevel <= 1)
        return sink->Fail(K::kProgramDetailToken, E::kAgalVersionNotInProfile, 2);
    if (version == 3 && profileLevel <= 3)
        return sink->Fail(K::kProgramDetailToken, E::kAgalVersionNotInProfile, 3);
    // The row fixes the limits for the whole walk and also gates opcodes and rules: rows 0 and 1
    // refuse those that need version 2, and rows from 2 on refuse comparisons of identical
    // operands.
    const int32_t row = AgalLimitsRow(version, profileLevel);
    const AgalLimits& limits = kAgalLimits[row];
    const uint32_t programType = code[6];
    const bool fragment = programType == kAgalFragmentProgram;

    BranchState branches;
    uint8_t colourWritten[kAgalMaxColourOutputs] = {};
    uint64_t samplers[kAgalMaxSamplers] = {};
    uint32_t samplersSeen = 0;
    uint32_t previousOp = ~0u;
    const size_t tokens = AgalTokenCount(length);
    for (size_t k = 0; k < tokens; ++k) {
        // Messages and the token limit count from 1, while k counts from 0.
        const int32_t i = int32_t(k + 1);
        sink->SetTokenNumber(i);
        sink->SetOperandName("");
        const AgalToken t = ReadAgalToken(code, k);
        const uint32_t op = t.opcode;
        if (op >= uint32_t(kAgalOpcodeCount))
            return sink->Fail(K::kProgramDetailToken, E::kAgalOpcodeOutOfRange, int32_t(op));
        const AgalOpcodeInfo& info = kAgalOpcodes[op];
        if (AgalIsNotImplemented(op))
            return sink->Fail(K::kProgramOpcodeToken, E::kAgalOpcodeNotImplemented, 0, info.name);
        if (!fragment && AgalIsFragmentOnly(op))
            return sink->Fail(K::kProgramOpcodeToken, E::kAgalFragmentOnlyOpcode, 0, info.name);
        if (row <= 1 && AgalNeedsVersion2(op))
            return sink->Fail(K::kProgramOpcodeToken, E::kAgalOpcodeNeedsVersion2, 0, info.name);
        sink->SetOperandName("source operand 1");
        if (!ValidateAgalSource(t.source1, info.source1, programType, branches.current, limits, sink))
            return false;
        sink->SetOperandName("source operand 2");
        if (!ValidateAgalSource(t.source2, info.source2, programType, branches.current, limits, sink))
            return false;
        // Cleared so that failures concerning the whole token do not name the last operand
        // checked.
        sink->SetOperandName("");
        const bool twoSource = AgalIsTwoSource(op);
        const bool constant1 = AgalSourceTypeByte(t.source1) == kAgalConstant;
        const bool constant2 = AgalSourceTypeByte(t.source2) == kAgalConstant;
        if (!AgalIsOperandless(op)) {
            // An opcode with one source may not take a constant, since its result would not vary;
            // mov is the exception. With two sources just one may be a constant, except for the if
            // opcodes.
            if (!twoSource && op != kAgalMov && constant1)
                return sink->Fail(K::kProgramDetailToken, E::kAgalBothConstants, i);
            if (twoSource && !AgalIsIf(op) && constant1 && constant2)
                return sink->Fail(K::kProgramDetailToken, E::kAgalBothConstants, i);
            // 0xE4 is the identity swizzle .xyzw, the one form a matrix operand may have.
            if (AgalIsMatrix(op) && AgalSourceSwizzle(t.source2) != 0xE4)
                return sink->Fail(K::kProgramOpcodeToken, E::kAgalMatrixSwizzle, 0, info.name);
        }
        if (twoSource && op != kAgalTex && AgalSourceIsIndirect(t.source1) && AgalSourceIsIndirect(t.source2))
            return sink->Fail(K::kProgramOpcodeToken, E::kAgalBothIndirect, 0, info.name);
        // Compares the full operand words, so the same register with a different swizzle still
        // counts as a different operand.
        if (row >= 2 && AgalIsComparison(op) && t.source1 == t.source2)
            return sink->Fail(K::kProgramDetailToken, E::kAgalConstantCondition, i);

        if (AgalIsIf(op)) {
            // Tested before the increment, so the level never exceeds limits.nesting. The new
            // branch starts from a copy of what is written so far, and its own writes stay in that
            // copy.
            if (branches.depth >= limits.nesting)
                return sink->Fail(K::kProgramDetailToken, E::kAgalNestingOverflow, i);
            const int32_t level = ++branches.depth;
            branches.elseSeen[level] = false;
            std::memcpy(branches.ifCopy[level], branches.current, kAgalMaxTemporaries);
            branches.current = branches.ifCopy[level];
        } else if (op == kAgalEls) {
            const int32_t level = branches.depth;
            if (level == 0 || branches.elseSeen[level])
                return sink->Fail(K::kProgramDetailToken, E::kAgalBrokenElseChain, i);
            branches.elseSeen[level] = true;
            // The else branch starts from the enclosing level, which has not changed since the if,
            // so temporaries written only in the if branch are unwritten here.
            std::memcpy(branches.elseCopy[level], branches.LevelState(level - 1), kAgalMaxTemporaries);
            branches.current = branches.elseCopy[level];
        } else if (op == kAgalEif) {
            const int32_t level = branches.depth;
            if (level == 0)
                return sink->Fail(K::kProgramDetailToken, E::kAgalNestingUnderflow, i);
            uint8_t* enclosing = branches.LevelState(level - 1);
            // Only components written in both branches count afterwards. If the if branch wrote xy
            // (3) and the else branch yz (6), the enclosing mask gains y (2). Without an else the
            // branch may be skipped, so its writes are dropped.
            if (branches.elseSeen[level])
                for (int32_t r = 0; r < kAgalMaxTemporaries; ++r)
                    enclosing[r] |= branches.ifCopy[level][r] & branches.elseCopy[level][r];
            branches.depth = level - 1;
            branches.current = enclosing;
            // An eif straight after an if or an els closes a branch with no tokens in it.
            if (AgalIsIf(previousOp) || previousOp == kAgalEls)
                return sink->Fail(K::kProgramDetailToken, E::kAgalEmptyBranch, i);
        }

        if (AgalHasNoDestination(op)) {
            if (t.destination != 0)
                return sink->Fail(K::kProgramOpcodeToken, E::kAgalDestinationNotZero, 0, info.name);
        } else {
            sink->SetOperandName("destination operand");
            const uint32_t type = AgalDestTypeByte(t.destination);
            const uint32_t index = AgalDestIndex(t.destination);
            const uint32_t mask = AgalDestMaskByte(t.destination);
            if (!CheckAgalRegisterIndex(type, index, programType, limits, sink))
                return false;
            if (mask > 15 || (type & 0xF0))
                return sink->Fail(K::kOperand, E::kAgalReservedBitsSet);
            switch (type) {
            case kAgalAttribute:
                return sink->Fail(K::kOperand, E::kAgalAttributeWritten);
            case kAgalConstant:
                return sink->Fail(K::kOperand, E::kAgalConstantWritten);
            case kAgalSampler:
                return sink->Fail(K::kOperand, E::kAgalSamplerWritten);
            case kAgalOutput:
                // A colour output must be written whole, by one token with mask .xyzw.
                if (fragment && mask != 15)
                    return sink->Fail(K::kOperand, E::kAgalOutputColorMask);
                break;
            case kAgalVarying:
                if (fragment)
                    return sink->Fail(K::kOperand, E::kAgalVaryingWrittenInFragment);
                break;
            case kAgalDepthOutput:
                // The depth output takes the x component alone, mask 1.
                if (fragment && mask != 1)
                    return sink->Fail(K::kOperand, E::kAgalDepthOutputMask);
                break;
            case kAgalTemporary:
                break;
            default:
                if (type >= 7 && type <= 15)
                    return sink->Fail(K::kOperand, E::kAgalUnknownRegisterType);
                break;
            }
            if (mask == 0)
                return sink->Fail(K::kOperand, E::kAgalWriteMaskZero);
            if (AgalNeedsXyzMask(op) && mask != 7)
                return sink->Fail(K::kProgramOpcodeToken, E::kAgalDestinationMustMaskW, 0, info.name);
            if (type == kAgalOutput) {
                // Outputs may not depend on a condition, so that each write found here is sure to
                // happen.
                if (branches.depth > 0)
                    return sink->Fail(K::kProgramDetailToken, E::kAgalOutputInConditional, i);
                if (fragment) {
                    // Colour masks are always 15 by now, so any second write to the same output
                    // overlaps the first and fails.
                    if (colourWritten[index] & mask)
                        return sink->Fail(K::kProgramDetailToken, E::kAgalColorOutputRewritten, i);
                    colourWritten[index] |= uint8_t(mask);
                }
            } else if (type == kAgalDepthOutput) {
                if (branches.depth > 0)
                    return sink->Fail(K::kProgramDetailToken, E::kAgalOutputInConditional, i);
            } else if (type == kAgalTemporary) {
                // Goes to the innermost open branch, not to base, and becomes visible outside it
                // only through the merge at eif.
                branches.current[index] |= uint8_t(mask);
            }
            sink->SetOperandName("");
        }

        if ((op == kAgalDdx || op == kAgalDdy) && branches.depth > 0)
            return sink->Fail(K::kProgramDetailToken, E::kAgalDerivativeInConditional, i);
        if (op == kAgalTex) {
            // Inside a conditional the coordinates must come directly from a varying, not from a
            // computed temporary or a constant.
            if (branches.depth > 0 && AgalSourceTypeByte(t.source1) != kAgalVarying)
                return sink->Fail(K::kProgramDetailToken, E::kAgalTexInConditional, i);
            // The second operand passed the sampler check, so s is within limits.samplers. Tokens
            // that share a sampler must agree on everything but the flag bits, which are gathered;
            // XOR leaves exactly the bits that differ.
            const uint32_t s = AgalSourceIndex(t.source2);
            if (samplersSeen & (1u << s)) {
                if ((samplers[s] ^ t.source2) & ~kAgalSamplerFlagBits)
                    return sink->Fail(K::kProgramDetailToken, E::kAgalSamplerRedefined, i);
                samplers[s] |= t.source2 & kAgalSamplerFlagBits;
            } else {
                samplersSeen |= 1u << s;
                samplers[s] = t.source2;
            }
        }
        // Runs after the other checks of the token, so a program of exactly limits.tokens passes,
        // and a token past the limit that breaks another rule is reported for that rule.
        if (i > limits.tokens)
            return sink->Fail(K::kProgramDetailToken, E::kAgalTooManyTokens, i);
        previousOp = op;
    }
    if (branches.depth != 0)
        return sink->Fail(K::kProgramToken, E::kAgalOpenConditional);
    return true;
}

// Expects summaries from AnalyzeAgalProgram, whose varyingMask means components read in a fragment
// program and written in a vertex program. Conditional writes are merged into that mask, so they
// count as written here.
bool CheckAgalLinkage(const ProgramUsage& fragmentUsage, const ProgramUsage& vertexUsage, AgalErrorSink* sink)
{
    if (fragmentUsage.programType != kAgalFragmentProgram)
        return sink->Fail(K::kPlain, E::kAgalFragmentNotFragment);
    if (vertexUsage.programType != kAgalVertexProgram)
        return sink->Fail(K::kPlain, E::kAgalVertexNotVertex);
    for (int32_t v = 0; v < kAgalMaxVaryings; ++v) {
        const uint8_t written = vertexUsage.varyingMask[v];
        // If the fragment program reads xyz (7) and the vertex program writes xy (3), 7 & ~3
        // leaves 4, and z is the missing component.
        if (fragmentUsage.varyingMask[v] & ~written) {
            sink->SetTextError(E::kAgalVaryingNotWritten, std::to_string(v));
            return sink->Fail(K::kText, E::kAgalVaryingNotWritten);
        }
        // Applies even to varyings the fragment program does not read: a vertex program writes all
        // four components or none.
        if (written != 0 && written != 15) {
            sink->SetTextError(E::kAgalVaryingPartlyWritten, std::to_string(v));
            return sink->Fail(K::kText, E::kAgalVaryingPartlyWritten);
        }
    }
    const uint8_t* out = fragmentUsage.outputMask;
    // Output 0 is mandatory and must be complete; the others may be absent, but not partial.
    if (out[0] != 15)
        return sink->Fail(K::kPlain, E::kAgalFragmentOutputPartial);
    for (int32_t e = 1; e < kAgalMaxColourOutputs; ++e)
        if (out[e] != 0 && out[e] != 15)
            return sink->Fail(K::kPlain, E::kAgalFragmentOutputPartial);
    // Starts at 2 because output 0 is known to be written, so output 1 cannot leave a gap. Outputs
    // 0 and 2 without 1 fail.
    for (int32_t e = 2; e < kAgalMaxColourOutputs; ++e)
        if (out[e] != 0)
            for (int32_t lower = 0; lower < e; ++lower)
                if (out[lower] == 0)
                    return sink->Fail(K::kPlain, E::kAgalNonConsecutiveOutputs);
    if (vertexUsage.outputMask[0] != 15)
        return sink->Fail(K::kPlain, E::kAgalVertexOutputPartial);
    if (fragmentUsage.version != vertexUsage.version)
        return sink->Fail(K::kPlain, E::kAgalVersionMismatch);
    return true;
}

}  // namespace kestrel_stage3d
