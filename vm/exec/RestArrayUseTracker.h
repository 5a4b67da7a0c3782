// Finds out, while the verifier type-checks a method, whether its rest array (or its
// arguments array) is only ever read through its length and by index. Such a method
// need not build the array: the verifier marks it LAZY_REST and turns those reads into
// reads of the arguments themselves. Any other use of the array ends the analysis.
//
// The tracker follows which operand-stack slots hold the array: a marked slot is one
// that got it from the array's local and has not yet been consumed by a qualifying read.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/exec/CodeWriter.h"

namespace corvex {

class AvmCore;
class FrameState;
class MethodSignature;
class Multiname;
class PoolObject;

class RestArrayUseTracker : public CodeWriter {
public:
    // The frame index of the top of a state's operand stack (stack base + depth - 1);
    // the verifier, which owns the frame states, supplies it.
    typedef int32_t (*StackTop)(const FrameState* state);

    // Enabled for a method with a rest array, or with an arguments array and only
    // untyped parameters, unless a debugger is attached (it shows the array).
    RestArrayUseTracker(CodeWriter* next, MethodInfo* info, const MethodSignature* ms, StackTop stackTop);

    bool isEnabled() const { return enabled; }
    // Before the emit pass: forwards to chain from now on and forgets the marks.
    void startPass(CodeWriter* chain);

    // Whether a getproperty on the stack of state, naming name and consuming n values
    // (the receiver and the run-time name parts), reads the array's length or an element
    // and so may read the arguments directly. Consumes the receiver's mark.
    bool qualifies(const FrameState* state, const Multiname& name, int32_t n);

    void write(const FrameState* state, const uint8_t* pc, uint32_t opcode, Traits* type) override;
    void writeWithOperand(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand,
                          Traits* type) override;
    void writeWithTwoOperands(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand1,
                              uint32_t operand2, Traits* type) override;
    void writeDirectCall(const FrameState* state, const uint8_t* pc, uint32_t opcode, MethodInfo* callee, int32_t id,
                         uint32_t argc, Traits* returnType) override;
    void instructionVerified(const FrameState* state, const uint8_t* pc, uint32_t opcode) override;
    // A block entered while a slot is marked: the array would flow into a join point,
    // where another path may hold something else in that slot.
    void beginBlock(const FrameState* state) override;

    // Operands of an instruction as the code lays them out: the first and second U30.
    struct Operands {
        uint32_t first = 0;
        uint32_t second = 0;
    };

    // ---- the analysis itself, on frame indices (the writer operations come here)
    // The instruction opcode, about to consume values from the stack whose top is at
    // frame index top, with the given operands.
    void consume(int32_t top, uint32_t opcode, const Operands& operands);
    // The instruction has been applied; top is the new top of the stack.
    void verified(int32_t top, uint32_t opcode, const Operands& operands);
    bool qualifies(int32_t top, const Multiname& name, int32_t n);
    void enterBlock();
    bool isMarked(int32_t index) const;

private:
    // The operands: from the code when the opcode written is the one there, else the
    // ones the verifier passed with its rewritten instruction.
    static Operands operandsAt(const uint8_t* pc, uint32_t opcode, Operands given);
    // How many values below and at the top the instruction reads.
    int64_t valuesRead(uint32_t opcode, const Operands& operands) const;
    int32_t runtimeNameParts(uint32_t multinameIndex) const;
    bool writesRestLocal(uint32_t opcode, const Operands& operands) const;
    void disable() { enabled = false; }
    void setMark(int32_t index);
    void clearMark(int32_t index);

    bool enabled = false;
    AvmCore* core;
    MethodInfo* info;
    PoolObject* pool;
    int32_t frameSize;
    int32_t restLocal;
    std::vector<uint8_t> marks;
    int32_t liveMarks = 0;
    StackTop stackTop;
};

}  // namespace corvex
