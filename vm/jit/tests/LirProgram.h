// A hand-written LIR fragment as the method compiler starts one, assembled and run, for the
// program tests of the back end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vm/jit/lir/ReverseLister.h"
#include "vm/jit/tests/CodeMemoryChecks.h"
#include "vm/jit/tests/LirTestKit.h"
#include "vm/jit/x64/Assembler.h"

namespace corvex {

// The code generator's exit record, as far as the tests need one.
struct GuardRecord {
    int id;
    uint8_t* exitJump = nullptr;  // where the exit's jump to the shared epilogue lies
};

namespace testing {

// A fragment as the method compiler starts one: start and the five callee-saved values.
struct Program {
    explicit Program(uint32_t config = kCseBit) : kit(config) {
        static const char* const kSaved[] = {"rbx", "r12", "r13", "r14", "r15"};
        for (int i = 0; i < 5; ++i) kit.printer->addName(kit.w->emitParam(i, 1), kSaved[i]);
    }
    LirWriter* w() { return kit.w; }
    LirIns* arg(int i) { return w()->emitParam(i, 0); }
    LirIns* argi(int i) { return w()->emit1(LIR_q2i, arg(i)); }
    LirIns* argd(int i) { return w()->emit1(LIR_qasd, arg(i)); }
    LirIns* imm(int32_t v) { return w()->emitImmInt(v, false); }
    LirIns* immd(double v) { return w()->emitImmDouble(v, false); }

    // Assembles the program ending in `last`; null with the error code when it was declined.
    void* assemble(LirIns* last, uint32_t logFlags = 0) {
        fragment.buffer = kit.buffer;
        fragment.lastIns = last;
        assembler = std::make_unique<Assembler>(&memory, &log, logFlags, chunkLimit);
        assembler->setLongBranches(longBranches);
        assembler->startFragment(&fragment);
        LirBufferReader reader(last);
        assembler->assemble(&fragment, &reader);
        void* code = assembler->finishFragment(&fragment);
        // Whatever happened, no chunk is left writable.
        testing::expectNoWritableChunk(memory);
        return code;
    }
    // Calls fn(a, b) with known values in the callee-saved registers; answers kClobbered when
    // any of them differs after the call.
    static constexpr int64_t kClobbered = -0x5eed;
    int64_t callChecked(void* fn, int64_t a, int64_t b) {
        static const int kSaved[] = {RBX, R12, R13, R14, R15};
        const uint64_t key = 0x0123456789abcdefull;
        Assembler t(&memory, &log, 0);
        // Written backwards; in execution order: push the five, load the keys, call, compare
        // each register with its key, pick the result or the marker, pop, return.
        t.ret();
        for (int r : kSaved) t.pop(r);
        t.cmovNot64(X64Cond::E, RAX, R10);
        for (int i = 4; i >= 1; --i) t.alu64(X64Alu::Or, RBX, kSaved[i]);
        for (int i = 4; i >= 0; --i) {
            t.alu64(X64Alu::Xor, kSaved[i], R11);
            t.movqImm64(R11, key + uint64_t(i));
        }
        t.movqImm64(R10, uint64_t(kClobbered));
        t.call(static_cast<uint8_t*>(fn));
        for (int i = 4; i >= 0; --i) t.movqImm64(kSaved[i], key + uint64_t(i));
        for (int i = 4; i >= 0; --i) t.push(kSaved[i]);
        auto check = reinterpret_cast<int64_t (*)(int64_t, int64_t)>(t.finish());
        return check(a, b);
    }

    // sum = 0; i = n; do { atTop(); sum += i; i -= 1 } while (i > 0); return sum. The loop-
    // carried values live in memory (an allocp), as the method compiler keeps its frame;
    // a 64-bit value that atTop reads is kept live across the back edge.
    LirIns* sumDownFrom(LirIns* n, const std::function<void()>& atTop = {}, LirIns* readAtTop = nullptr) {
        LirIns* vars = w()->emitAlloc(8);
        w()->emitStore(LIR_sti, imm(0), vars, 0, 1);
        w()->emitStore(LIR_sti, n, vars, 4, 1);
        LirIns* top = w()->emit0(LIR_label);
        if (atTop) atTop();
        LirIns* sum = w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
        LirIns* i = w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal);
        w()->emitStore(LIR_sti, w()->emit2(LIR_addi, sum, i), vars, 0, 1);
        LirIns* next = w()->emit2(LIR_subi, i, imm(1));
        w()->emitStore(LIR_sti, next, vars, 4, 1);
        w()->emitBranch(LIR_jt, w()->emit2(LIR_gti, next, imm(0)), top);
        if (readAtTop) w()->emit1(LIR_liveq, readAtTop);
        return w()->emit1(LIR_reti, w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal));
    }

    std::string listing(LirIns* last) {
        LirBufferReader reader(last);
        StringJitLog out;
        ReverseLister lister(&reader, &kit.arena, kit.printer, "LIR", &out);
        while (!lister.read()->isop(LIR_start)) {
        }
        lister.finish();
        return out.text();
    }

    LirKit kit;
    // Bytes asked of the code memory per chunk (0: a whole free block).
    size_t chunkLimit = 0;
    // Every jump, call and address load in its absolute form.
    bool longBranches = false;
    JitCodeMemory memory;
    StringJitLog log;
    Fragment fragment;
    std::unique_ptr<Assembler> assembler;
};

}  // namespace testing
}  // namespace corvex
