// The stages that let the code writer keep the method's entry apart from its body: the
// entry is written into a buffer of its own, and values that the body wants made once at
// the entry can still be added to it while the body is written into a second buffer. The
// body's first instruction is a skip back to the entry's last one, so that reading the
// body backwards passes on into the complete entry.
#pragma once

#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

// A stage that hands every operation unchanged to out, which can be changed: the code
// writer's own stage, whose out moves from the entry's buffer to the body's.
class LirForwardingWriter : public LirWriter {
public:
    explicit LirForwardingWriter(LirWriter* out) : LirWriter(out) {}
    void setOut(LirWriter* next) { out = next; }
};

// Remembers the last instruction written through it into the entry's buffer.
class PrologueWriter : public LirForwardingWriter {
public:
    explicit PrologueWriter(LirWriter* out) : LirForwardingWriter(out) {}

    // The instruction a reader of the body goes on with once it passes the body's start.
    LirIns* last() const { return m_last; }

    LirIns* emit0(LirOpcode op) override { return keep(out->emit0(op)); }
    LirIns* emit1(LirOpcode op, LirIns* a) override { return keep(out->emit1(op, a)); }
    LirIns* emit2(LirOpcode op, LirIns* a, LirIns* b) override { return keep(out->emit2(op, a, b)); }
    LirIns* emit3(LirOpcode op, LirIns* a, LirIns* b, LirIns* c) override { return keep(out->emit3(op, a, b, c)); }
    LirIns* emit4(LirOpcode op, LirIns* a, LirIns* b, LirIns* c, LirIns* d) override {
        return keep(out->emit4(op, a, b, c, d));
    }
    LirIns* emitGuard(LirOpcode op, LirIns* cond, GuardRecord* gr) override { return keep(out->emitGuard(op, cond, gr)); }
    // Overflow checks, comments and skips are instructions of the buffer too: one left
    // out here would fall out of the code when it was the entry's last.
    LirIns* emitOverflowGuard(LirOpcode op, LirIns* a, LirIns* b, GuardRecord* gr) override {
        return keep(out->emitOverflowGuard(op, a, b, gr));
    }
    LirIns* emitBranch(LirOpcode op, LirIns* cond, LirIns* target) override {
        return keep(out->emitBranch(op, cond, target));
    }
    LirIns* emitOverflowBranch(LirOpcode op, LirIns* a, LirIns* b, LirIns* target) override {
        return keep(out->emitOverflowBranch(op, a, b, target));
    }
    LirIns* emitParam(int32_t index, int32_t kind) override { return keep(out->emitParam(index, kind)); }
    LirIns* emitImmInt(int32_t v, bool blind) override { return keep(out->emitImmInt(v, blind)); }
    LirIns* emit1Direct(LirOpcode op, LirIns* a) override { return keep(out->emit1Direct(op, a)); }
    LirIns* emitImmQuad(uint64_t v, bool blind) override { return keep(out->emitImmQuad(v, blind)); }
    LirIns* emitImmFloat(float v, bool blind) override { return keep(out->emitImmFloat(v, blind)); }
    LirIns* emitImmFloat4(const float* v, bool blind) override { return keep(out->emitImmFloat4(v, blind)); }
    LirIns* emitImmDouble(double v, bool blind) override { return keep(out->emitImmDouble(v, blind)); }
    LirIns* emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) override {
        return keep(out->emitLoad(op, base, disp, set, q));
    }
    LirIns* emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) override {
        return keep(out->emitStore(op, value, base, disp, set));
    }
    LirIns* emitCall(const CallDescriptor* ci, LirIns** args) override { return keep(out->emitCall(ci, args)); }
    LirIns* emitAlloc(int32_t bytes) override { return keep(out->emitAlloc(bytes)); }
    LirIns* emitJumpTable(LirIns* index, uint32_t count) override { return keep(out->emitJumpTable(index, count)); }
    LirIns* emitComment(const char* text) override { return keep(out->emitComment(text)); }
    LirIns* emitSkip(LirIns* previous) override { return keep(out->emitSkip(previous)); }
    LirIns* emitSwizzle(LirIns* a, uint8_t selector) override { return keep(out->emitSwizzle(a, selector)); }

private:
    LirIns* keep(LirIns* ins) {
        if (ins) m_last = ins;
        return ins;
    }

    LirIns* m_last = nullptr;
};

}  // namespace corvex
