/*
 * Collects in one pass over the tokens which registers and components a program touches, along
 * with counts and feature flags, and then derives varying and constant summaries from the masks.
 * Reads and writes of a register go into the same mask, so the result tells use, not direction. It
 * reports no errors: registers out of range are ignored, which makes it usable on rewritten
 * programs with hidden registers too.
 */
#include "kestrel/stage3d/agal/ProgramUsage.h"

namespace kestrel_stage3d {

namespace {

// Registers past the end of the array are dropped one by one, so a span of four starting at the
// last entry marks just that entry.
void MarkRegisters(uint8_t* masks, int32_t size, uint32_t index, int32_t count, uint8_t mask)
{
    for (int32_t r = 0; r < count; ++r)
        if (index + uint32_t(r) < uint32_t(size))
            masks[index + uint32_t(r)] |= mask;
}

void MarkRegister(uint32_t type, uint32_t index, int32_t count, uint8_t mask, ProgramUsage* u)
{
    switch (type) {
    case kAgalAttribute: MarkRegisters(u->attributeMask, kAgalMaxAttributes, index, count, mask); break;
    case kAgalConstant: MarkRegisters(u->constantMask, kAgalMaxConstants, index, count, mask); break;
    case kAgalTemporary: MarkRegisters(u->temporaryMask, kAgalMaxTemporaries, index, count, mask); break;
    case kAgalVarying: MarkRegisters(u->varyingMask, kAgalMaxVaryings, index, count, mask); break;
    case kAgalInlineConstant: MarkRegisters(u->inlineConstantMask, 4, index, count, mask); break;
    case kAgalHiddenTemporary: MarkRegisters(u->hiddenTemporaryMask, 4, index, count, mask); break;
    case kAgalAddressRegister: u->addressRegisterMask |= mask; break;
    default: break;
    }
}

}  // namespace

// registerCount is above 1 for matrix operands, whose rows lie in consecutive registers.
void MarkAgalSourceUsage(uint64_t source, ProgramUsage* usage, int32_t registerCount)
{
    const uint32_t type = AgalSourceTypeByte(source);
    // Marks the register that holds the address, not the constant reached through it, which is
    // unknown until run time. usesIndirect makes AnalyzeAgalProgram mark all constants instead.
    if (AgalSourceIsIndirect(source) && type != kAgalSampler) {
        MarkRegister(AgalSourceIndexTypeByte(source), AgalSourceIndex(source), 1,
                     uint8_t(1u << (AgalSourceIndexComponent(source) & 3)), usage);
        usage->usesIndirect = true;
        return;
    }
    const uint32_t swizzle = AgalSourceSwizzle(source);
    uint8_t mask = 0;
    for (int32_t c = 0; c < 4; ++c)
        mask |= uint8_t(1u << (swizzle >> (2 * c) & 3));
    MarkRegister(type, AgalSourceIndex(source), registerCount, mask, usage);
}

void AnalyzeAgalProgram(const uint8_t* code, size_t length, ProgramUsage* usage)
{
    *usage = ProgramUsage();
    // The summary stays at its defaults when there is no complete header to read.
    if (length < kAgalHeaderSize)
        return;
    usage->programType = code[6];
    usage->version = AgalVersion(code);
    int32_t depth = 0;
    const size_t tokens = AgalTokenCount(length);
    for (size_t k = 0; k < tokens; ++k) {
        const AgalToken t = ReadAgalToken(code, k);
        const uint32_t op = t.opcode;
        if (!AgalIsOperandless(op))
            MarkAgalSourceUsage(t.source1, usage, 1);
        // The second operand is the matrix: three rows for m33 and m43, four for m44.
        if (AgalIsTwoSource(op))
            MarkAgalSourceUsage(t.source2, usage, op == kAgalM33 || op == kAgalM43 ? 3 : op == kAgalM44 ? 4 : 1);
        if (AgalIsIf(op))
            ++depth;
        else if (op == kAgalEif && depth > 0)
            --depth;
        if (!AgalHasNoDestination(op)) {
            const uint32_t index = AgalDestIndex(t.destination);
            const uint8_t mask = uint8_t(AgalDestMaskByte(t.destination) & 0xF);
            switch (AgalDestTypeByte(t.destination)) {
            case kAgalTemporary: MarkRegisters(usage->temporaryMask, kAgalMaxTemporaries, index, 1, mask); break;
            case kAgalOutput: MarkRegisters(usage->outputMask, kAgalMaxColourOutputs, index, 1, mask); break;
            // Writes inside an if are kept apart, since they may not happen; the loop after the
            // walk decides what becomes of them.
            case kAgalVarying:
                MarkRegisters(depth != 0 ? usage->varyingConditionalMask : usage->varyingMask, kAgalMaxVaryings, index,
                              1, mask);
                break;
            case kAgalDepthOutput: usage->depthOutputMask |= mask; break;
            case kAgalHiddenTemporary: MarkRegisters(usage->hiddenTemporaryMask, 4, index, 1, mask); break;
            case kAgalAddressRegister: usage->addressRegisterMask |= mask; break;
            default: break;
            }
        }
        if (op == kAgalSin || op == kAgalCos)
            usage->usesTrigonometry = true;
        if (op == kAgalDdx || op == kAgalDdy)
            usage->usesDerivatives = true;
        if (op == kAgalKil || (op >= kAgalSge && op <= kAgalSne))
            usage->usesKillOrCompare = true;
        if (op == kAgalTed || op == kAgalTex) {
            ++usage->textureCount;
            const uint32_t s = AgalSourceIndex(t.source2);
            // When several tokens use one sampler, the word of the last one stays.
            if (s < uint32_t(kAgalMaxSamplers))
                usage->samplerState[s] = t.source2;
        }
        if (op == kAgalKil)
            ++usage->killCount;
        ++usage->tokenCount;
    }
    // With xyz written unconditionally (7) and xy conditionally (3), the conditional mask is
    // cleared. With 3 and 7 the other way round it stays 7, and varyingMask grows to 7.
    for (int32_t v = 0; v < kAgalMaxVaryings; ++v) {
        const uint8_t conditional = usage->varyingConditionalMask[v];
        if (!conditional)
            continue;
        // A varying written only under a condition needs a default: the rewriter reads the
        // mask that stays.
        if ((conditional & ~usage->varyingMask[v]) == 0)
            usage->varyingConditionalMask[v] = 0;
        else
            usage->varyingMask[v] |= conditional;
    }
    // Must come before the ranges are built, so that they cover the whole scan.
    if (usage->usesIndirect)
        for (uint8_t& m : usage->constantMask)
            m = 15;
    const int32_t scan = usage->programType == kAgalFragmentProgram ? 200 : kAgalMaxConstants;
    for (int32_t c = 0; c < scan;) {
        if (!usage->constantMask[c]) {
            ++c;
            continue;
        }
        int32_t end = c;
        while (end < scan && usage->constantMask[end])
            ++end;
        // There is room for eight ranges. Further ones stretch the last over the gap: if it starts
        // at 40 and the next run is 60 to 62, end is 63 and the count becomes 23.
        if (usage->constantRangeCount < 8) {
            usage->constantRanges[usage->constantRangeCount++] = {int16_t(c), uint16_t(end - c)};
        } else {
            AgalConstantRange& last = usage->constantRanges[7];
            last.count = uint16_t(end - last.start);
        }
        c = end;
    }
    // Runs after the merge above, so varyings written only under a condition are counted too.
    for (int32_t v = 0; v < kAgalMaxVaryings; ++v)
        if (usage->varyingMask[v])
            ++usage->varyingCount;
}

}  // namespace kestrel_stage3d
