// What the verifier hands every verified instruction to: a chain of writers, each
// forwarding what it does not handle to the next. The verifier only calls the head.
#pragma once

#include <cstdint>

namespace corvex {

class FrameState;
class MethodInfo;
class Traits;
class VerifierInfo;

class CodeWriter {
public:
    explicit CodeWriter(CodeWriter* next) : next(next) {}
    virtual ~CodeWriter() {}

    // An instruction without decoded operands (or whose operands the writer reads itself).
    virtual void write(const FrameState* state, const uint8_t* pc, uint32_t opcode, Traits* type);
    virtual void writeWithOperand(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand,
                                  Traits* type);
    virtual void writeWithTwoOperands(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand1,
                                      uint32_t operand2, Traits* type);
    // A call whose callee is known: a dispatch id, a method id, or 0 through an interface.
    virtual void writeDirectCall(const FrameState* state, const uint8_t* pc, uint32_t opcode, MethodInfo* callee,
                                 int32_t id, uint32_t argc, Traits* returnType);
    virtual void writeDropUnder(const FrameState* state, const uint8_t* pc, uint32_t count);
    virtual void writeNullCheck(const FrameState* state, uint32_t index);
    virtual void writeCoercion(const FrameState* state, uint32_t index, Traits* type);
    // Never called by the verifier; the compiler's writer gives them meaning.
    virtual void writeExtra1();
    virtual void writeExtra2();
    virtual void writePrologue(const FrameState* state, const uint8_t* pc, VerifierInfo* verifier);
    virtual void writeEpilogue(const FrameState* state);
    virtual void beginBlock(const FrameState* state);
    virtual void instructionVerified(const FrameState* state, const uint8_t* pc, uint32_t opcode);
    virtual void beforeInstruction(const FrameState* state, const uint8_t* pc);
    // Verification failed: release what was built.
    virtual void cleanup();

    // Not fixed: the verifier puts the writers it embeds in front of a new chain for
    // its second pass.
    CodeWriter* next;
};

// The end of a chain: does nothing with anything.
class EmptyWriter : public CodeWriter {
public:
    EmptyWriter() : CodeWriter(nullptr) {}
    void write(const FrameState*, const uint8_t*, uint32_t, Traits*) override {}
    void writeWithOperand(const FrameState*, const uint8_t*, uint32_t, uint32_t, Traits*) override {}
    void writeWithTwoOperands(const FrameState*, const uint8_t*, uint32_t, uint32_t, uint32_t, Traits*) override {}
    void writeDirectCall(const FrameState*, const uint8_t*, uint32_t, MethodInfo*, int32_t, uint32_t,
                         Traits*) override {}
    void writeDropUnder(const FrameState*, const uint8_t*, uint32_t) override {}
    void writeNullCheck(const FrameState*, uint32_t) override {}
    void writeCoercion(const FrameState*, uint32_t, Traits*) override {}
    void writeExtra1() override {}
    void writeExtra2() override {}
    void writePrologue(const FrameState*, const uint8_t*, VerifierInfo*) override {}
    void writeEpilogue(const FrameState*) override {}
    void beginBlock(const FrameState*) override {}
    void instructionVerified(const FrameState*, const uint8_t*, uint32_t) override {}
    void beforeInstruction(const FrameState*, const uint8_t*) override {}
    void cleanup() override {}
};

}  // namespace corvex
