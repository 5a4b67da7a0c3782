// Computes the operand-stack and scope-stack heights of a method body by following its
// control flow the way the verifier does: from the entry and from each exception handler
// reachable from a covered instruction, with equal heights required where paths join.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace abcasm {

struct CodeInstruction {
    const std::string* file = nullptr;
    int line = 0;
    int column = 0;
    bool raw = false;               // bytes given as such: the flow cannot be followed
    uint8_t opcode = 0;
    std::vector<int64_t> values;    // numeric operands (argument counts, registers)
    int runtimeNameParts = 0;       // stack values a multiname operand takes; -1 unknown
    std::vector<size_t> targets;    // branch targets as instruction indexes
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct CodeHandler {
    size_t from = 0, to = 0, target = 0;  // instruction indexes; to and from may equal the count
};

struct StackHeights {
    uint32_t maxStack = 0;
    uint32_t maxScope = 0;
};

// Throws AsmError at the instruction's place when the heights cannot be known: raw bytes
// on a reached path, an underflow, heights that differ where paths join, or an unknown
// multiname operand.
StackHeights computeStackHeights(const std::vector<CodeInstruction>& code, const std::vector<CodeHandler>& handlers);

// The highest register the code names, plus one; 0 when it names none.
uint32_t registersUsed(const std::vector<CodeInstruction>& code);

}  // namespace abcasm
