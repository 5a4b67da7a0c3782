// A writer chain over a fresh buffer for LIR tests, a printer, and a small evaluator that
// gives the value an instruction computes for given parameter values.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vm/jit/Arena.h"
#include "vm/jit/lir/LirBuffer.h"
#include "vm/jit/lir/LirCseFilter.h"
#include "vm/jit/lir/LirFoldFilter.h"
#include "vm/jit/lir/LirPrinter.h"
#include "vm/jit/tests/ProcessHeap.h"

namespace corvex::testing {

constexpr uint32_t kCseBit = 1u << 8;

// The instructions from last back to start, as a backward reader gives them.
inline std::vector<LirIns*> readAll(LirIns* last) {
    std::vector<LirIns*> seen;
    LirBufferReader reader(last);
    // The loop has no end test of its own and stops at LIR_start alone, so last must belong to a
    // buffer that opens with one, as LirKit's does. The start instruction is kept as the final
    // element.
    for (LirIns* i = reader.read();; i = reader.read()) {
        seen.push_back(i);
        if (i->isop(LIR_start)) break;
    }
    return seen;
}

// The members build on each other: the arena holds the buffer, the printer and the writers, and
// the writers are given the address of config. Use a kit in place, since a copy's pointers would
// still lead into the first kit.
struct LirKit {
    explicit LirKit(uint32_t configWord = 0, bool fold = true) : config(configWord) {
        buffer = arena.make<LirBuffer>(&arena);
        printer = arena.make<LirPrinter>(&arena);
        buffer->printer = printer;
        bufferWriter = arena.make<LirBufferWriter>(buffer, &config);
        w = bufferWriter;
        // Each filter wraps the writer built so far, so the one made last sees an instruction
        // first: with both on, it passes from fold to CSE to the buffer, and CSE works on what
        // folding has left.
        if (config & kCseBit) w = cse = arena.make<LirCseFilter>(w, &arena, kJitAccessRegions, &config);
        if (fold) w = arena.make<LirFoldFilter>(w);
        // Emitted before a test can write anything, so that readAll has an instruction to stop at.
        startIns = w->emit0(LIR_start);
    }
    // A 64-bit parameter arriving in an argument register.
    LirIns* param(int i) { return w->emitParam(i, 0); }
    std::string text(const LirIns* ins) {
        char buf[LirPrinter::kInsBufSize];
        return printer->formatIns(buf, ins);
    }
    std::string ref(const LirIns* ins) {
        char buf[LirPrinter::kRefBufSize];
        return printer->formatRef(buf, ins);
    }
    // Every line of the buffer from `start` to last, in program order.
    std::string listing(LirIns* last) { return listProgram(printer, last); }

    ProcessHeap heap;  // before the arena, which takes its chunks from it
    Arena arena;
    uint32_t config;
    LirBuffer* buffer;
    LirPrinter* printer;
    LirBufferWriter* bufferWriter;
    LirCseFilter* cse = nullptr;
    LirIns* startIns;
    LirWriter* w;
};

// Evaluates the value operations of the LIR over 64-bit parameter values (raw bits; an
// Int32 result is its low 32 bits, a Double its bit pattern).
class LirEvaluator {
public:
    explicit LirEvaluator(std::map<int, uint64_t> params) : m_params(std::move(params)) {}

    // Walks the operand tree by recursion, with no memory of values already found: an operand
    // shared by two users is evaluated once for each. The lambdas take operands numbered from 1
    // and evaluate them only where a case calls them.
    uint64_t eval(const LirIns* ins) const {
        auto i = [&](int n) { return int32_t(uint32_t(eval(ins->oprnd(n)))); };
        auto q = [&](int n) { return int64_t(eval(ins->oprnd(n))); };
        auto d = [&](int n) { return std::bit_cast<double>(eval(ins->oprnd(n))); };
        // Zero-extends, so an Int32 result has one form whatever its sign: -1 becomes
        // 0x00000000FFFFFFFF.
        auto I = [](int64_t v) { return uint64_t(uint32_t(int32_t(v))); };
        auto D = [](double v) { return std::bit_cast<uint64_t>(v); };
        switch (ins->opcode()) {
            case LIR_paramq: return m_params.at(ins->paramIndex());
            case LIR_immi: return uint32_t(ins->immI());
            case LIR_immq: case LIR_immd: return ins->immQ();
            case LIR_q2i: return I(q(1));
            case LIR_qasd: case LIR_dasq: return eval(ins->oprnd1());
            // Sign-extends where LIR_ui2uq zero-extends: the 32-bit -1 becomes 0xFFFFFFFFFFFFFFFF
            // here and 0x00000000FFFFFFFF there.
            case LIR_i2q: return uint64_t(int64_t(i(1)));
            case LIR_ui2uq: return uint64_t(uint32_t(i(1)));
            case LIR_i2d: return D(i(1));
            case LIR_ui2d: return D(uint32_t(i(1)));
            case LIR_q2d: return D(double(q(1)));
            case LIR_d2i: {
                double v = d(1);
                // C++ leaves an out-of-range cast undefined, so those values and NaN are sorted
                // out first and give INT32_MIN. The bounds allow for truncation: 2147483647.9
                // gives 2147483647 and -2147483648.5 gives -2147483648.
                return I(std::isnan(v) || v >= 2147483648.0 || v <= -2147483649.0 ? INT32_MIN : int32_t(v));
            }
            case LIR_negi: return I(int64_t(0) - i(1));
            case LIR_noti: return I(~i(1));
            // Unsigned arithmetic wraps where signed overflow would be undefined: 0x7FFFFFFF + 1
            // gives 0x80000000.
            case LIR_addi: return I(uint32_t(i(1)) + uint32_t(i(2)));
            case LIR_subi: return I(uint32_t(i(1)) - uint32_t(i(2)));
            case LIR_muli: return I(uint32_t(i(1)) * uint32_t(i(2)));
            case LIR_andi: return I(i(1) & i(2));
            case LIR_ori: return I(i(1) | i(2));
            case LIR_xori: return I(i(1) ^ i(2));
            case LIR_lshi: return I(uint32_t(i(1)) << (i(2) & 31));
            case LIR_rshi: return I(i(1) >> (i(2) & 31));
            case LIR_rshui: return I(uint32_t(i(1)) >> (i(2) & 31));
            // All ones when operand 2 is below operand 1 unsigned, else zero: operands 4 and 3
            // give 0xFFFFFFFF, 4 and 4 give 0, and 4 and -1 give 0 because -1 reads as 4294967295.
            case LIR_specmask: return I(uint32_t(i(2)) < uint32_t(i(1)) ? -1 : 0);
            case LIR_addq: return uint64_t(q(1)) + uint64_t(q(2));
            case LIR_subq: return uint64_t(q(1)) - uint64_t(q(2));
            case LIR_andq: return uint64_t(q(1) & q(2));
            case LIR_orq: return uint64_t(q(1) | q(2));
            case LIR_xorq: return uint64_t(q(1) ^ q(2));
            case LIR_eqi: return i(1) == i(2);
            case LIR_lti: return i(1) < i(2);
            case LIR_gti: return i(1) > i(2);
            case LIR_lei: return i(1) <= i(2);
            case LIR_gei: return i(1) >= i(2);
            case LIR_ltui: return uint32_t(i(1)) < uint32_t(i(2));
            case LIR_gtui: return uint32_t(i(1)) > uint32_t(i(2));
            case LIR_leui: return uint32_t(i(1)) <= uint32_t(i(2));
            case LIR_geui: return uint32_t(i(1)) >= uint32_t(i(2));
            case LIR_eqq: return q(1) == q(2);
            case LIR_ltuq: return uint64_t(q(1)) < uint64_t(q(2));
            case LIR_gtuq: return uint64_t(q(1)) > uint64_t(q(2));
            case LIR_leuq: return uint64_t(q(1)) <= uint64_t(q(2));
            case LIR_geuq: return uint64_t(q(1)) >= uint64_t(q(2));
            // A NaN on either side makes this and the four ordered comparisons below give 0.
            case LIR_eqd: return d(1) == d(2);
            case LIR_ltd: return d(1) < d(2);
            case LIR_gtd: return d(1) > d(2);
            case LIR_led: return d(1) <= d(2);
            case LIR_ged: return d(1) >= d(2);
            case LIR_negd: return D(-d(1));
            case LIR_absd: return D(std::fabs(d(1)));
            case LIR_addd: return D(d(1) + d(2));
            case LIR_subd: return D(d(1) - d(2));
            case LIR_muld: return D(d(1) * d(2));
            case LIR_divd: return D(d(1) / d(2));
            case LIR_cmovi: case LIR_cmovq: case LIR_cmovd:
                // Only the chosen arm is evaluated, and its raw bits pass through unchanged, which
                // is why one line serves all three types.
                return i(1) != 0 ? eval(ins->oprnd2()) : eval(ins->oprnd3());
            default:
                throw std::runtime_error(std::string("no evaluation for ") + lirName(ins->opcode()));
        }
    }

private:
    std::map<int, uint64_t> m_params;
};

// Lets a test compare doubles by their bits, which tells -0.0 from 0.0 and can match a NaN where
// == cannot.
inline uint64_t bitsOf(double d) { return std::bit_cast<uint64_t>(d); }

}  // namespace corvex::testing
