/*
 * Prints a listing of the live instructions, each with the values live after it. The constructor
 * does all the work in two passes. The first reads backward to LIR_start, keeping a live set: an
 * instruction found in the set is retired with a snapshot, and its operands then join. The second
 * walks the retired list from its end, which restores program order for printing.
 */
#include "vm/jit/lir/LirLiveDump.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvex {

namespace {

// Operands that a live instruction keeps live.
int liveOperandCount(const LirIns* x) {
    // Counts only operand words that point to values. Branch targets and guard records are left
    // out, so jt has one operand and an overflow guard two. Anything not matched reaches the final
    // 2, as stores and binary operations do; a new opcode of another shape must be listed above
    // it, or the caller would treat a non-operand word as an instruction.
    LirOpcode op = x->opcode();
    if (op <= LIR_allocp || op == LIR_pc || op == LIR_comment || op == LIR_safe || op == LIR_endsafe ||
        op == LIR_j || op == LIR_label || op == LIR_x || op == LIR_xbarrier || isImmOpcode(op) ||
        op == LIR_memfence || op == LIR_restorepc ||
        op == LIR_pushstate || op == LIR_popstate || op == LIR_specfence || isPlaceholderOpcode(op))
        return 0;
    if ((op >= LIR_reti && op <= LIR_livef4) || op == LIR_file || op == LIR_line || isLoadOpcode(op) ||
        op == LIR_jt || op == LIR_jf || op == LIR_jtbl || op == LIR_xt || op == LIR_xf || op == LIR_brsavpc ||
        op == LIR_swzf4 || op == LIR_dasq || op == LIR_qasd || (op >= LIR_i2q && op <= LIR_d2i) || op == LIR_f2f4 ||
        (op >= LIR_f4x && op <= LIR_f4w))
        return 1;
    if (lirOperandKind(op) == LirOperandKind::Op1) return 1;  // negi, modi, noti, the float unary operations
    if (isCmovOpcode(op)) return 3;
    if (op == LIR_ffff2f4) return 4;
    return 2;
}

// Decides where the listing gets a blank line. Labels are absent because the print loop handles
// them itself.
bool endsBlock(LirOpcode op) {
    return op == LIR_jt || op == LIR_jf || isGuardOpcode(op) || isOverflowGuardOpcode(op) ||
           isOverflowBranchOpcode(op) || op == LIR_brsavpc || op == LIR_j || op == LIR_jtbl || isRetOpcode(op);
}

}  // namespace

LirLiveDump::LirLiveDump(LirFilter* reader, Arena* arena, LirBuffer* buffer, JitLog* out) {
    // Everything lives in the caller's arena, which goes after the dump.
    using InsList = std::vector<LirIns*, ArenaAllocator<LirIns*>>;
    struct Retired {
        LirIns* ins;
        LirIns** liveAfter;
        size_t count;
    };
    // The live set: membership by map, and the order values joined it, which the report keeps.
    ArenaMap<LirIns*, bool> isLive = makeArenaMap<ArenaMap<LirIns*, bool>>(arena);
    InsList live{ArenaAllocator<LirIns*>(arena)};
    std::vector<Retired, ArenaAllocator<Retired>> retired{ArenaAllocator<Retired>(arena)};
    unsigned total = 0, exits = 0;
    size_t largest = 0;
    // Immediates are never tracked, and a value used twice joins once. The map and the list must
    // hold the same values, so each removal from one is matched in the other.
    auto addLive = [&](LirIns* v) {
        if (v && !v->isImm() && isLive.emplace(v, true).second) live.push_back(v);
    };

    // 1. The state parameter is live throughout.
    if (buffer->stateParam) addLive(buffer->stateParam);
    for (LirIns* x = reader->read(); !x->isop(LIR_start); x = reader->read()) {
        // 2-3. Roots: values someone used, instructions without a value, impure calls.
        total += 1;
        LirOpcode op = x->opcode();
        bool impureCall = isCallOpcode(op) && !x->callInfo()->isPure();
        // A Void instruction is never an operand that carries a value, so it joins here just to be
        // retired at once. A paramq is no root: it shows up only if a later instruction uses it or
        // it is the state parameter.
        if (op != LIR_paramq && (x->isResultLive() || x->type() == LirType::Void || impureCall)) {
            addLive(x);
            if (isGuardOpcode(op) || isOverflowGuardOpcode(op)) exits += 1;
        }
        // An instruction outside the set is dead here: it counts in total but is not listed and
        // keeps no operands live.
        if (!isLive.erase(x)) continue;
        // 4a. Retire x with the values live after it; it leaves the set in the same pass.
        Retired r{x, static_cast<LirIns**>(arena->allocate(live.size() * sizeof(LirIns*))), 0};
        size_t kept = 0;
        // The snapshot still includes x when it has a value. With live = {a, x, b}, all three are
        // recorded and the set shrinks to {a, b} in the same order.
        for (LirIns* v : live) {
            if (v->type() != LirType::Void) r.liveAfter[r.count++] = v;
            if (v != x) live[kept++] = v;
        }
        live.resize(kept);
        largest = std::max(largest, r.count);
        retired.push_back(r);
        // 4b. Its operands become live.
        if (isCallOpcode(op)) {
            // A call's operand words hold the descriptor and the argument array, not values, so
            // its arguments, including an indirect target, are taken from the array.
            for (int i = 0; i < x->callInfo()->argArrayLength(); ++i) addLive(x->callArgs()[i]);
        } else {
            int n = liveOperandCount(x);
            for (int i = 1; i <= n; ++i) addLive(x->oprnd(i));
        }
    }

    LirPrinter* printer = buffer->printer;
    out->printf("  Live instruction count %d, total %u, max pressure %d\n", int(retired.size()), total, int(largest));
    if (exits) out->printf("  Side exits %u\n", exits);
    out->printf("  Showing LIR instructions with live-after variables\n");
    out->printf("\n");
    bool blockEnded = true;
    for (auto it = retired.rbegin(); it != retired.rend(); ++it) {
        // Starting with blockEnded true, and testing it here, avoids a leading blank line and a
        // doubled one when a label follows a block end.
        if (!blockEnded && it->ins->isop(LIR_label)) out->printf("\n");
        std::string liveText;
        for (size_t i = 0; i < it->count; ++i) {
            LirIns* v = it->liveAfter[i];
            char ref[LirPrinter::kRefBufSize];
            printer->formatRef(ref, v, true);
            // A reference that would bring the text to 4000 characters is left out, while a
            // shorter one after it may still fit.
            if (liveText.size() + std::strlen(ref) + 1 < 4000) liveText += std::string(ref) + " ";
        }
        char ins[LirPrinter::kInsBufSize];
        printer->formatIns(ins, it->ins);
        if (std::strlen(ins) < 28)
            out->printf("  %-30s %s\n", ins, liveText.c_str());
        else
            out->printf("  %-30s\n  %-30s %s\n", ins, "", liveText.c_str());
        blockEnded = endsBlock(it->ins->opcode());
        if (blockEnded) out->printf("\n");
    }
}

}  // namespace corvex
