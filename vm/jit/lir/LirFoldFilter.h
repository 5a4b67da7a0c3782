// Folding filter: evaluates operations on immediates, applies algebraic identities, turns
// guards and branches on known conditions into nothing or unconditional forms, and puts
// immediates second. Keeps no state besides `out`.
#pragma once

#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

class LirFoldFilter : public LirWriter {
public:
    explicit LirFoldFilter(LirWriter* out) : LirWriter(out) {}

    LirIns* emit1(LirOpcode op, LirIns* a) override;
    LirIns* emit2(LirOpcode op, LirIns* a, LirIns* b) override;
    LirIns* emit3(LirOpcode op, LirIns* a, LirIns* b, LirIns* c) override;
    LirIns* emit4(LirOpcode op, LirIns* a, LirIns* b, LirIns* c, LirIns* d) override;
    LirIns* emitGuard(LirOpcode op, LirIns* cond, GuardRecord* gr) override;
    LirIns* emitOverflowGuard(LirOpcode op, LirIns* a, LirIns* b, GuardRecord* gr) override;
    LirIns* emitBranch(LirOpcode op, LirIns* cond, LirIns* target) override;
    LirIns* emitOverflowBranch(LirOpcode op, LirIns* a, LirIns* b, LirIns* target) override;
    LirIns* emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) override;

private:
    LirIns* foldBothImm(LirOpcode op, LirIns* a, LirIns* b);
    // Overflow-checked int32 arithmetic on immediates; null when it overflows.
    LirIns* foldOverflowImm(LirOpcode op, LirIns* a, LirIns* b);
};

}  // namespace corvex
