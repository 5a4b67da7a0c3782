/*
 * Gives a link in a writer chain its default behaviour: every method here passes its arguments
 * unchanged to the same method of next. A writer overrides the calls it handles, and must call the
 * base method or next itself if the writers behind it are to see them too. next is used without a
 * null test, so a chain has to end in a writer that overrides everything, as EmptyWriter does.
 */
#include "vm/exec/CodeWriter.h"

namespace corvex {

void CodeWriter::write(const FrameState* state, const uint8_t* pc, uint32_t opcode, Traits* type) {
    next->write(state, pc, opcode, type);
}

void CodeWriter::writeWithOperand(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand,
                                  Traits* type) {
    next->writeWithOperand(state, pc, opcode, operand, type);
}

void CodeWriter::writeWithTwoOperands(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand1,
                                      uint32_t operand2, Traits* type) {
    next->writeWithTwoOperands(state, pc, opcode, operand1, operand2, type);
}

void CodeWriter::writeDirectCall(const FrameState* state, const uint8_t* pc, uint32_t opcode, MethodInfo* callee,
                                 int32_t id, uint32_t argc, Traits* returnType) {
    next->writeDirectCall(state, pc, opcode, callee, id, argc, returnType);
}

void CodeWriter::writeDropUnder(const FrameState* state, const uint8_t* pc, uint32_t count) {
    next->writeDropUnder(state, pc, count);
}

void CodeWriter::writeNullCheck(const FrameState* state, uint32_t index) { next->writeNullCheck(state, index); }

void CodeWriter::writeCoercion(const FrameState* state, uint32_t index, Traits* type) {
    next->writeCoercion(state, index, type);
}

void CodeWriter::writeExtra1() { next->writeExtra1(); }
void CodeWriter::writeExtra2() { next->writeExtra2(); }

void CodeWriter::writePrologue(const FrameState* state, const uint8_t* pc, VerifierInfo* verifier) {
    next->writePrologue(state, pc, verifier);
}

void CodeWriter::writeEpilogue(const FrameState* state) { next->writeEpilogue(state); }
void CodeWriter::beginBlock(const FrameState* state) { next->beginBlock(state); }

void CodeWriter::instructionVerified(const FrameState* state, const uint8_t* pc, uint32_t opcode) {
    next->instructionVerified(state, pc, opcode);
}

void CodeWriter::beforeInstruction(const FrameState* state, const uint8_t* pc) { next->beforeInstruction(state, pc); }
// An override that releases its own state must still forward the call, or the writers behind it
// keep what they built.
void CodeWriter::cleanup() { next->cleanup(); }

}  // namespace corvex
