// A writer stage for verbose output: remembers the instructions written since the last
// flush and prints each, behind a prefix, when the code it belongs to is complete (a
// label, a branch, a store, a call...), so that the lines follow the order of the code.
#pragma once

#include "vm/jit/Arena.h"
#include "vm/jit/JitLog.h"
#include "vm/jit/lir/LirBuffer.h"
#include "vm/jit/codegen/PrologueWriter.h"
#include "vm/jit/lir/LirPrinter.h"

namespace corvex {

class LirVerboseWriter : public LirForwardingWriter {
public:
    LirVerboseWriter(LirWriter* out, Arena* arena, LirPrinter* printer, JitLog* log, const char* prefix)
        : LirForwardingWriter(out), m_arena(arena), m_printer(printer), m_log(log), m_prefix(prefix) {}

    // Prints every pending instruction and empties the list.
    void flush();
    void setPrefix(const char* prefix) { m_prefix = prefix; }
    const char* prefix() const { return m_prefix; }

    LirIns* emit0(LirOpcode op) override;
    LirIns* emit1(LirOpcode op, LirIns* a) override;
    LirIns* emit2(LirOpcode op, LirIns* a, LirIns* b) override { return add(out->emit2(op, a, b)); }
    LirIns* emit3(LirOpcode op, LirIns* a, LirIns* b, LirIns* c) override { return add(out->emit3(op, a, b, c)); }
    LirIns* emit4(LirOpcode op, LirIns* a, LirIns* b, LirIns* c, LirIns* d) override {
        return add(out->emit4(op, a, b, c, d));
    }
    LirIns* emitGuard(LirOpcode op, LirIns* cond, GuardRecord* gr) override {
        return addAndFlush(out->emitGuard(op, cond, gr));
    }
    LirIns* emitOverflowGuard(LirOpcode op, LirIns* a, LirIns* b, GuardRecord* gr) override {
        return add(out->emitOverflowGuard(op, a, b, gr));
    }
    LirIns* emitBranch(LirOpcode op, LirIns* cond, LirIns* target) override {
        return addAndFlush(out->emitBranch(op, cond, target));
    }
    LirIns* emitOverflowBranch(LirOpcode op, LirIns* a, LirIns* b, LirIns* target) override {
        return add(out->emitOverflowBranch(op, a, b, target));
    }
    LirIns* emitParam(int32_t index, int32_t kind) override { return add(out->emitParam(index, kind)); }
    LirIns* emitImmInt(int32_t v, bool blind) override { return add(out->emitImmInt(v, blind)); }
    LirIns* emit1Direct(LirOpcode op, LirIns* a) override { return add(out->emit1Direct(op, a)); }
    LirIns* emitImmQuad(uint64_t v, bool blind) override { return add(out->emitImmQuad(v, blind)); }
    LirIns* emitImmFloat(float v, bool blind) override { return add(out->emitImmFloat(v, blind)); }
    LirIns* emitImmFloat4(const float* v, bool blind) override { return add(out->emitImmFloat4(v, blind)); }
    LirIns* emitImmDouble(double v, bool blind) override { return add(out->emitImmDouble(v, blind)); }
    LirIns* emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) override {
        return add(out->emitLoad(op, base, disp, set, q));
    }
    LirIns* emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) override {
        return addAndFlush(out->emitStore(op, value, base, disp, set));
    }
    LirIns* emitCall(const CallDescriptor* ci, LirIns** args) override { return addAndFlush(out->emitCall(ci, args)); }
    LirIns* emitAlloc(int32_t bytes) override { return add(out->emitAlloc(bytes)); }
    LirIns* emitJumpTable(LirIns* index, uint32_t count) override {
        return addAndFlush(out->emitJumpTable(index, count));
    }
    LirIns* emitComment(const char* text) override { return addAndFlush(out->emitComment(text)); }
    // A skip is the buffer's own link, not code: it is never printed.
    LirIns* emitSwizzle(LirIns* a, uint8_t selector) override { return add(out->emitSwizzle(a, selector)); }

private:
    struct Node {
        LirIns* ins;
        Node* next;
    };
    LirIns* add(LirIns* ins);
    LirIns* addAndFlush(LirIns* ins) {
        add(ins);
        flush();
        return ins;
    }

    Arena* m_arena;
    LirPrinter* m_printer;
    JitLog* m_log;
    const char* m_prefix;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
};

}  // namespace corvex
