// The first writer of the verifier's emit pass: records the static scopes that new
// activations, classes and functions are created in, and checks them against scopes
// recorded before. Everything is then passed on unchanged.
#pragma once

#include "vm/exec/CodeWriter.h"

namespace corvex {

class Verifier;

class ScopeCaptureWriter : public CodeWriter {
public:
    ScopeCaptureWriter(Verifier* verifier, CodeWriter* next) : CodeWriter(next), m_verifier(verifier) {}

    void write(const FrameState* state, const uint8_t* pc, uint32_t opcode, Traits* type) override;
    void writeWithOperand(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand,
                          Traits* type) override;

private:
    void captureActivation();
    void captureClass(const FrameState* state, uint32_t classIndex);
    void captureFunction(const FrameState* state, uint32_t methodIndex);

    Verifier* const m_verifier;
};

}  // namespace corvex
