#include "vm/jit/lir/LirLiveDump.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvex {

namespace {

// Operands that a live instruction keeps live.
int liveOperandCount(const LirIns* x) {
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

bool endsBlock(LirOpcode op) {
    return op == LIR_jt || op == LIR_jf || isGuardOpcode(op) || isOverflowGuardOpcode(op) ||
           isOverflowBranchOpcode(op) || op == LIR_brsavpc || op == LIR_j || op == LIR_jtbl || isRetOpcode(op);
}

}  // namespace

LirLiveDump::LirLiveDump(LirFilter* reader, Arena*, LirBuffer* buffer, JitLog* out) {
    struct Retired {
        LirIns* ins;
        std::vector<LirIns*> liveAfter;
    };
    std::vector<LirIns*> live;  // insertion order
    std::vector<Retired> retired;
    unsigned total = 0, exits = 0;
    size_t largest = 0;
    auto isLive = [&](LirIns* v) { return std::find(live.begin(), live.end(), v) != live.end(); };
    auto addLive = [&](LirIns* v) {
        if (v && !v->isImm() && !isLive(v)) live.push_back(v);
    };

    // 1. The state parameter is live throughout.
    if (buffer->stateParam && !buffer->stateParam->isImm()) live.push_back(buffer->stateParam);
    for (LirIns* x = reader->read(); !x->isop(LIR_start); x = reader->read()) {
        // 2-3. Roots: values someone used, instructions without a value, impure calls.
        total += 1;
        LirOpcode op = x->opcode();
        bool impureCall = isCallOpcode(op) && !x->callInfo()->isPure();
        if (op != LIR_paramq && (x->isResultLive() || x->type() == LirType::Void || impureCall)) {
            addLive(x);
            if (isGuardOpcode(op) || isOverflowGuardOpcode(op)) exits += 1;
        }
        if (!isLive(x)) continue;
        // 4a. Retire x with the values live after it.
        Retired r{x, {}};
        for (LirIns* v : live)
            if (v->type() != LirType::Void) r.liveAfter.push_back(v);
        largest = std::max(largest, r.liveAfter.size());
        live.erase(std::find(live.begin(), live.end(), x));
        retired.push_back(std::move(r));
        // 4b. Its operands become live.
        if (isCallOpcode(op)) {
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
        if (!blockEnded && it->ins->isop(LIR_label)) out->printf("\n");
        std::string liveText;
        for (LirIns* v : it->liveAfter) {
            char ref[LirPrinter::kRefBufSize];
            printer->formatRef(ref, v, true);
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
