// The assembler's walk over a fragment, last instruction first: each instruction is lowered
// into machine code written backwards, labels and branches keep the register assignment of
// every edge in agreement, and guards get exit blocks in a chunk of their own.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/DebugAssert.h"
#include "vm/jit/x64/Assembler.h"

namespace corvex {

namespace {

constexpr RegisterSet kGeneralManaged = regs::kGeneral & regs::kManaged;
constexpr RegisterSet kXmmManaged = regs::kXmm;
constexpr int kArgXmmCount = 8;

X64Cond intCondition(LirOpcode op) {
    switch (op) {
        case LIR_eqi: case LIR_eqq: return X64Cond::E;
        case LIR_lti: case LIR_ltq: return X64Cond::L;
        case LIR_gti: case LIR_gtq: return X64Cond::G;
        case LIR_lei: case LIR_leq: return X64Cond::LE;
        case LIR_gei: case LIR_geq: return X64Cond::GE;
        case LIR_ltui: case LIR_ltuq: return X64Cond::B;
        case LIR_gtui: case LIR_gtuq: return X64Cond::A;
        case LIR_leui: case LIR_leuq: return X64Cond::BE;
        default: return X64Cond::AE;
    }
}

bool isIntCompare(LirOpcode op) {
    switch (op) {
        case LIR_eqi: case LIR_lti: case LIR_gti: case LIR_lei: case LIR_gei: case LIR_ltui: case LIR_gtui:
        case LIR_leui: case LIR_geui: case LIR_eqq: case LIR_ltq: case LIR_gtq: case LIR_leq: case LIR_geq:
        case LIR_ltuq: case LIR_gtuq: case LIR_leuq: case LIR_geuq:
            return true;
        default:
            return false;
    }
}

bool isFloatCompare(LirOpcode op) { return (op >= LIR_eqd && op <= LIR_ged) || (op >= LIR_eqf && op <= LIR_gef); }

// The double compare of the same order as a float one (both groups run eq, lt, gt, le, ge).
LirOpcode doubleCompare(LirOpcode op) { return op >= LIR_eqf ? LirOpcode(op - LIR_eqf + LIR_eqd) : op; }

}  // namespace

void Assembler::decline(LirIns* ins) {
    if (m_error == 0) {
        m_error = kErrorUnsupported;
        m_declined = ins;
    }
}

void Assembler::startFragment(Fragment* fragment) {
    m_fragment = fragment;
    m_regs.init(this);
    m_slots.highest = 0;
    m_error = 0;
    m_declined = nullptr;
    m_labels.clear();
    m_patches.clear();
    m_tables.clear();
    m_pendingLive.clear();
    m_stackArgBytes = 0;
    m_epilogue = nullptr;
    m_exitJumpSlots.clear();
    m_pool.clear();
    m_calls = false;
    m_stackParams = false;
    m_frameReturns.clear();
    m_coldBranch = nullptr;
    m_coldEntry = m_coldJoin = nullptr;
    m_coldEntries.clear();
    m_inCold = false;
    m_coldCode = m_coldLow = nullptr;
    if (fragment->buffer) setPrinter(fragment->buffer->printer);
    // A callee-saved register whose caller value the fragment does not carry as a parameter
    // is never handed out: nothing would put the caller's value back.
    for (int i = 0; i < LirBuffer::kSavedParams; ++i) {
        if (fragment->buffer && fragment->buffer->savedParams[i]) continue;
        m_regs.managed &= ~regs::bit(regs::kSavedRegisters[i]);
        m_regs.free &= ~regs::bit(regs::kSavedRegisters[i]);
    }
    ensureCodeChunk();
    m_verboseMark = m_code;
}

void Assembler::assemble(Fragment* fragment, LirFilter* reader) {
    if (m_error) return;
    m_fragment = fragment;
    m_labelBranches.clear();
    m_joins.clear();
    findLoopCells(fragment);
    if (fragment->lastIns) {
        // The walk meets each label after the branches that come after it: those (a loop's)
        // count twice, so that no join takes their label.
        auto count = [&](LirIns* label, LirIns* branch) {
            if (!label) return;
            LabelBranches& b = m_labelBranches[label];
            b.count += b.placed ? 1 : 2;
            if (!b.placed) b.backward = true;
            b.one = branch;
        };
        for (LirIns* ins = fragment->lastIns; !ins->isop(LIR_start); ins = previousIns(ins)) {
            const LirOpcode op = ins->opcode();
            if (op == LIR_label) {
                m_labelBranches[ins].placed = true;
                continue;
            }
            if (op == LIR_j || op == LIR_jt || op == LIR_jf || op == LIR_brsavpc || isOverflowBranchOpcode(op)) {
                count(ins->branchTarget(), ins);
            } else if (op == LIR_jtbl) {
                for (uint32_t i = 0; i < ins->jumpTableSize(); i++) {
                    count(ins->jumpTargets()[i], ins);
                    if (ins->jumpTargets()[i]) m_labelBranches[ins->jumpTargets()[i]].table = true;
                }
            }
        }
    }
    assembleBody(reader);
    if (!m_error) resolvePatches();
}

uint8_t* Assembler::finishFragment(Fragment* fragment) {
    uint8_t* patchEntry = nullptr;
    if (!m_error) {
        patchEntry = emitFrameSetup();
        if (m_exitCode) keepChunk(m_exitStart, m_exitEnd, m_exitFloor, m_exitCode);
    } else if (m_exitCode) {
        m_memory->free(m_exitStart, m_exitEnd);
    }
    m_exitCode = nullptr;
    fragment->codeStart = finish();
    fragment->patchEntry = fragment->codeStart ? patchEntry : nullptr;
    // Discarded code: no record may keep a place in it, which a later patch would write into.
    if (!fragment->codeStart)
        for (uint8_t** slot : m_exitJumpSlots) *slot = nullptr;
    m_exitJumpSlots.clear();
    return fragment->codeStart;
}

uint8_t* Assembler::emitFrameSetup() {
    // Code that calls nothing and keeps nothing in the frame (no spill slot, save cell or
    // stack area: every one of those is a slot) makes none, and each return returns at
    // once: its first byte becomes the ret.
    if (m_slots.highest == 0 && m_stackArgBytes == 0 && !m_calls && !m_epilogue && !m_exitCode && !m_stackParams) {
        for (uint8_t* at : m_frameReturns) *at = 0xC3;
        return m_code;
    }
    // In execution order: push rbp; mov rbp, rsp; sub rsp, F.
    uint32_t frame = (m_stackArgBytes + 4 * m_slots.highest + 19) & ~15u;
    if (m_fragment) m_fragment->frameBytes = frame > 15 ? frame : 0;
    if (frame > 15) {
        if (fitsInt8(frame))
            alu64Imm8(X64Alu::Sub, RSP, int8_t(frame));
        else
            alu64Imm(X64Alu::Sub, RSP, int32_t(frame));
    }
    uint8_t* patchEntry = m_code;
    if (m_logFlags & kLogVerbose) verboseLine("[patch entry]");
    alu64(X64Alu::Mov, RBP, RSP);
    push(RBP);
    if (m_logFlags & kLogVerbose) verboseLine("[prologue]");
    return patchEntry;
}

void Assembler::markLive(LirIns* ins) {
    auto mark = [](LirIns* v) {
        if (v) v->setFlag(LirIns::kResultLiveBit, true);
    };
    LirOpcode op = ins->opcode();
    if (isCallOpcode(op)) {
        for (int i = 0; i < ins->callInfo()->argArrayLength(); ++i) mark(ins->callArgs()[i]);
        return;
    }
    switch (lirOperandKind(op)) {
        case LirOperandKind::Op1: case LirOperandKind::Load: case LirOperandKind::Swizzle:
            if (op != LIR_comment && op != LIR_file && op != LIR_line && op != LIR_pc) mark(ins->oprnd1());
            break;
        case LirOperandKind::Store:
            mark(ins->oprnd1());
            mark(ins->oprnd2());
            break;
        case LirOperandKind::Op2:
            if (isGuardOpcode(op) || op == LIR_j || op == LIR_jt || op == LIR_jf || op == LIR_brsavpc) {
                mark(ins->oprnd1());
            } else {
                mark(ins->oprnd1());
                mark(ins->oprnd2());
            }
            break;
        case LirOperandKind::Op3:
            mark(ins->oprnd1());
            mark(ins->oprnd2());
            if (isCmovOpcode(op)) mark(ins->oprnd3());
            break;
        case LirOperandKind::Op4:
            for (int i = 1; i <= 4; ++i) mark(ins->oprnd(i));
            break;
        case LirOperandKind::JumpTable:
            mark(ins->oprnd1());
            break;
        default:
            break;
    }
}

namespace {

// The arguments a call passes (an indirect call's target is not one).
int argumentCount(const LirIns* call) {
    const CallDescriptor* ci = call->callInfo();
    return ci->argArrayLength() - (ci->isIndirect() ? 1 : 0);
}

}  // namespace

LirIns* Assembler::coldPathBranch(LirIns* end, LirIns* after, LirIns** calls) {
    if (!after || !after->isop(LIR_label)) return nullptr;
    // Up to two calls: a method that links its record late links it first on such a path.
    int n = 0;
    calls[0] = calls[1] = nullptr;
    if (isCallOpcode(end->opcode())) calls[n++] = end;
    LirIns* p = end;
    for (int steps = 0; steps < 10; steps++) {
        p = previousIns(p);
        const LirOpcode op = p->opcode();
        if (op == LIR_jt || op == LIR_jf) {
            // At most six arguments each: none on the stack, which bounds the path's code.
            bool fallsIn = n > 0 && p->branchTarget() == after && !p->condition()->isImm();
            for (int i = 0; i < n; i++) fallsIn = fallsIn && argumentCount(calls[i]) <= 6;
            return fallsIn ? p : nullptr;
        }
        if (isCallOpcode(op)) {
            if (n == 2) return nullptr;
            calls[n++] = p;
        } else if (!isImmOpcode(op)) {
            return nullptr;
        }
    }
    return nullptr;
}

void Assembler::startColdPath(LirIns* ins, LirIns* after) {
    LirIns* calls[2];
    LirIns* branch = coldPathBranch(ins, after, calls);
    if (!branch) return;
    // What the path can take at most: moves into the target's registers, the saves and
    // reloads of a cold call around each call, the arguments, the calls and the jump back.
    const RegisterState& target = labelState(after)->regs;
    size_t live = 0;
    for (LirIns* v : target.active)
        if (v) live++;
    size_t most = 0;
    for (LirIns* call : calls)
        if (call) most += 64 + 10 * size_t(argumentCount(call)) + 30 * live;
    if (!enterColdArea(most)) return;
    m_coldBranch = branch;
    if (m_logFlags & kLogVerbose) outputLine("----------------------------------- ## END cold path");
    // A call that joins again goes back to the target.
    if (!ins->isop(LIR_unreachable)) jmp(labelState(after)->address);
}

namespace {

// What the slow way of a cold join may hold: values, memory and calls, no control flow.
bool coldJoinOpcode(LirOpcode op) {
    if (isImmOpcode(op) || isLoadOpcode(op) || isStoreOpcode(op) || isCallOpcode(op)) return true;
    switch (op) {
        case LIR_addq: case LIR_subq: case LIR_andq: case LIR_orq: case LIR_xorq: case LIR_lshq: case LIR_rshq:
        case LIR_rshuq: case LIR_addi: case LIR_subi: case LIR_andi: case LIR_ori: case LIR_xori: case LIR_lshi:
        case LIR_rshi: case LIR_rshui: case LIR_i2q: case LIR_ui2uq: case LIR_q2i: case LIR_i2d: case LIR_q2d:
        case LIR_skip: case LIR_file: case LIR_line: case LIR_comment:
            return true;
        default: return false;
    }
}

}  // namespace

void Assembler::startColdJoin(LirIns* ins, LirIns* after) {
    const LabelState* join = labelState(after);
    if (!join || !join->address) return;
    // What the path can take at most: its jump back, each instruction with restores of its
    // operands, and at each call its arguments and a restore (a cold call: a save and a
    // reload) of every register a call clobbers.
    size_t most = 16;
    int calls = 0;
    bool holdsIns = false;
    LirIns* p = previousIns(after);
    for (int steps = 0; steps < 48 && !p->isop(LIR_label); steps++, p = previousIns(p)) {
        const LirOpcode op = p->opcode();
        if (!coldJoinOpcode(op)) return;
        if (isCallOpcode(op)) {
            if (++calls > 2 || argumentCount(p) > 6) return;
            const size_t clobbered = size_t(__builtin_popcount(regs::kManaged & ~regs::kCalleeSaved));
            most += 64 + 10 * size_t(argumentCount(p)) + 20 * clobbered;
        } else {
            most += 32;
        }
        holdsIns = holdsIns || p == ins;
    }
    if (!p->isop(LIR_label) || !holdsIns || calls == 0) return;
    LirIns* entry = p;
    LirIns* jump = previousIns(entry);
    if (!jump->isop(LIR_j) || jump->branchTarget() != after) return;
    // Entered only by branches of the fast way, which come before it.
    const auto found = m_labelBranches.find(entry);
    if (found == m_labelBranches.end() || found->second.backward || found->second.table || labelState(entry))
        return;
    if (!enterColdArea(most)) return;
    m_coldEntry = entry;
    m_coldJoin = after;
    if (m_logFlags & kLogVerbose) outputLine("----------------------------------- ## END cold path");
    jmp(join->address);
}

void Assembler::enterColdJoin(LirIns* label) {
    // The entry keeps the registers the slow way's code took: each branch to it brings them
    // there on its own path (jumpToColdEntry).
    m_coldEntry = m_coldJoin = nullptr;
    saveLabelState(label, m_code);
    m_coldEntries.push_back(label);
    leaveColdPath();
}

bool Assembler::enterColdArea(size_t most) {
    ensureCodeChunk();
    // A path may fill a fresh portion; one that may take more takes a portion of its size.
    if (most > kLongestColdPath) return false;
    if (!m_coldCode || size_t(m_coldCode - m_coldLow) < most) {
        // A new portion at the bottom of the chunk, above those taken before; the code
        // that runs keeps room of its own.
        const size_t portion = std::max(kColdPortion, most);
        uint8_t* low = m_chunkFloor;
        if (size_t(m_code - low) < 2 * portion) return false;
        m_coldLow = low;
        m_chunkFloor += portion;
        m_coldCode = low + portion;
    }
    std::swap(m_code, m_coldCode);
    m_inCold = true;
    m_verboseMark = m_code;
    return true;
}

uint8_t* Assembler::leaveColdPath() {
    uint8_t* path = m_code;
    leaveColdArea();
    if (m_logFlags & kLogVerbose) {
        char line[64];
        std::snprintf(line, sizeof line, "%p:", static_cast<void*>(path));
        outputLine(line);
        outputLine("----------------------------------- ## BEGIN cold path");
    }
    return path;
}

void Assembler::leaveColdArea() {
    std::swap(m_code, m_coldCode);
    m_inCold = false;
    m_verboseMark = m_code;
}

void Assembler::assembleBody(LirFilter* reader) {
    // The instruction after the one being lowered (the one lowered last).
    LirIns* after = nullptr;
    for (LirIns* ins = reader->read(); !ins->isop(LIR_start) && !m_error; after = ins, ins = reader->read()) {
        LirOpcode op = ins->opcode();
        // Values nobody reads produce nothing.
        bool impureCall = isCallOpcode(op) && !ins->callInfo()->isPure();
        // An overflow check leaves or jumps whether or not its value is read.
        bool overflowCheck = isOverflowGuardOpcode(op) || isOverflowBranchOpcode(op);
        if (!ins->isResultLive() && ins->type() != LirType::Void && op != LIR_paramq && !impureCall && !overflowCheck)
            continue;
        markLive(ins);
        m_branch = ins;
        if (!m_inCold && after && after->isop(LIR_label) && op != LIR_label) startColdJoin(ins, after);
        if ((m_logFlags & (kLogVerbose | kLogSlots)) == (kLogVerbose | kLogSlots)) printSlotLine();
        if ((m_logFlags & (kLogVerbose | kLogRegisters)) == (kLogVerbose | kLogRegisters)) printRegisterLine();
        switch (op) {
            case LIR_regfence: evictRegisters(m_regs.managed); break;
            case LIR_unreachable:
                dropAllRegisters();
                if (!m_inCold) startColdPath(ins, after);
                break;
            case LIR_skip: case LIR_file: case LIR_line: case LIR_comment: case LIR_xbarrier: break;
            case LIR_memfence: break;  // orders nothing the processor would reorder
            case LIR_safe: case LIR_endsafe:
                // The code address of this point, for whoever asked with the cell.
                if (ins->oprnd1()) *reinterpret_cast<uint8_t**>(ins->oprnd1()) = m_code;
                break;
            case LIR_pc:
                if (ins->oprnd1()->isop(LIR_immq))
                    *reinterpret_cast<uint8_t**>(ins->oprnd1()->immQ()) = m_code;
                else
                    decline(ins);
                break;
            case LIR_paramq: lowerParam(ins); break;
            case LIR_allocp:
                evictCells(ins);
                if (ins->inReg()) evictValue(ins);
                if (ins == m_fragment->locatedArea && ins->inSlot() && !ins->isFrameFloor()) {
                    m_fragment->locatedAreaOffset = stackOffsetOf(ins);
                    m_fragment->locatedAreaPlaced = true;
                }
                releaseValue(ins);
                break;
            case LIR_reti: case LIR_retq: case LIR_retd: case LIR_retf: case LIR_retf4: lowerReturn(ins); break;
            case LIR_livei: case LIR_liveq: case LIR_lived: case LIR_livef: case LIR_livef4:
                if (ins->oprnd1()->isop(LIR_allocp))
                    stackOffsetOf(ins->oprnd1());
                else
                    m_pendingLive.push_back(ins);
                break;
            case LIR_ldc2i: case LIR_lds2i: case LIR_lduc2ui: case LIR_ldus2ui: case LIR_ldi: case LIR_ldq:
            case LIR_ldd: case LIR_ldf: case LIR_ldf2d: case LIR_ldf4:
                if (present(ins)) lowerLoad(ins);
                break;
            case LIR_sti2c: case LIR_sti2s: case LIR_sti: case LIR_stq: case LIR_std: case LIR_std2f: case LIR_stf:
            case LIR_stf4:
                lowerStore(ins);
                break;
            case LIR_callv: case LIR_calli: case LIR_callq: case LIR_calld: case LIR_callf: case LIR_callf4:
                if (!impureCall && !present(ins)) break;
                // A slow call that a branch skips and that joins again where the branch goes.
                if (!m_inCold && ins->callInfo()->isCold()) startColdPath(ins, after);
                lowerCall(ins);
                break;
            case LIR_j: lowerJump(ins->branchTarget()); break;
            case LIR_jt: case LIR_jf: lowerBranch(ins); break;
            case LIR_label: lowerLabel(ins); break;
            case LIR_jtbl: lowerJumpTable(ins); break;
            case LIR_x:
                m_fragment->exitCount += 1;
                jmp(exitFor(ins));
                break;
            case LIR_xt: case LIR_xf: lowerGuard(ins); break;
            case LIR_immi: case LIR_immq: case LIR_immd: case LIR_immf: case LIR_immf4:
                if (present(ins)) lowerImm(ins);
                break;
            case LIR_eqi: case LIR_lti: case LIR_gti: case LIR_lei: case LIR_gei: case LIR_ltui: case LIR_gtui:
            case LIR_leui: case LIR_geui: case LIR_eqq: case LIR_ltq: case LIR_gtq: case LIR_leq: case LIR_geq:
            case LIR_ltuq: case LIR_gtuq: case LIR_leuq: case LIR_geuq:
                if (present(ins)) lowerIntCondition(ins);
                break;
            case LIR_eqd: case LIR_ltd: case LIR_gtd: case LIR_led: case LIR_ged: case LIR_eqf: case LIR_ltf:
            case LIR_gtf: case LIR_lef: case LIR_gef:
                if (present(ins)) lowerFloatCondition(ins);
                break;
            case LIR_eqf4:
                if (present(ins)) lowerFloat4Equal(ins);
                break;
            case LIR_negi: case LIR_noti:
                if (present(ins)) lowerNegNot(ins);
                break;
            case LIR_addi: case LIR_subi: case LIR_muli: case LIR_andi: case LIR_ori: case LIR_xori: case LIR_lshi:
            case LIR_rshi: case LIR_rshui:
                if (present(ins)) lowerIntArith(ins, false);
                break;
            case LIR_addq: case LIR_subq: case LIR_andq: case LIR_orq: case LIR_xorq: case LIR_lshq: case LIR_rshq:
            case LIR_rshuq:
                if (present(ins)) lowerIntArith(ins, true);
                break;
            case LIR_specmask:
                if (present(ins)) lowerSpecMask(ins);
                break;
            case LIR_addd: case LIR_subd: case LIR_muld: case LIR_divd: case LIR_addf: case LIR_subf: case LIR_mulf:
            case LIR_divf: case LIR_addf4: case LIR_subf4: case LIR_mulf4: case LIR_divf4: case LIR_minf:
            case LIR_maxf: case LIR_minf4: case LIR_maxf4: case LIR_cmpgtf4: case LIR_cmpltf4: case LIR_cmpgef4:
            case LIR_cmplef4: case LIR_cmpeqf4: case LIR_cmpnef4:
                if (present(ins)) lowerFloatArith(ins);
                break;
            case LIR_dotf4: case LIR_dotf3: case LIR_dotf2:
                if (present(ins)) lowerDotProduct(ins);
                break;
            case LIR_modd:
                if (present(ins)) lowerRemainderDouble(ins);
                break;
            case LIR_negd: case LIR_absd: case LIR_negf: case LIR_absf: case LIR_negf4: case LIR_absf4:
                if (present(ins)) lowerFloatSign(ins);
                break;
            case LIR_sqrtd: case LIR_sqrtf: case LIR_sqrtf4: case LIR_recipf: case LIR_rsqrtf: case LIR_recipf4:
            case LIR_rsqrtf4:
                if (present(ins)) lowerFloatRoot(ins);
                break;
            case LIR_i2q: case LIR_ui2uq: case LIR_q2i: case LIR_q2d: case LIR_i2d: case LIR_d2i: case LIR_dasq:
            case LIR_qasd: case LIR_i2f: case LIR_ui2d: case LIR_ui2f: case LIR_f2d: case LIR_d2f: case LIR_f2i:
            case LIR_f2f4: case LIR_f4x: case LIR_f4y: case LIR_f4z: case LIR_f4w: case LIR_swzf4:
                if (present(ins)) lowerConversion(ins);
                break;
            case LIR_ffff2f4:
                if (present(ins)) lowerFloat4Build(ins);
                break;
            case LIR_addxovi: case LIR_subxovi: case LIR_mulxovi: lowerOverflowGuard(ins); break;
            case LIR_addjovi: case LIR_subjovi: case LIR_muljovi: case LIR_addjovq: case LIR_subjovq:
                lowerOverflowBranch(ins);
                break;
            case LIR_divi: case LIR_modi:
                if (present(ins)) lowerDivide(ins);
                break;
            case LIR_cmovi: case LIR_cmovq:
                if (present(ins)) lowerConditionalMove(ins);
                break;
            case LIR_cmovd: case LIR_cmovf: case LIR_cmovf4:
                if (present(ins)) lowerFloatConditionalMove(ins);
                break;
            case LIR_specfence: lfence(); break;
            case LIR_pushstate: lowerPushState(); break;
            case LIR_popstate: lowerPopState(); break;
            case LIR_restorepc: lowerRestorePc(); break;
            case LIR_brsavpc: lowerSavePc(ins); break;
            default: decline(ins); break;
        }
        if (m_logFlags & kLogLir) printLirLine(ins);
    }
    if (m_coldBranch || m_coldEntry) {
        // The walk stopped inside a cold path: the code is unusable.
        if (!m_error) decline(m_coldBranch ? m_coldBranch : m_coldEntry);
        m_coldBranch = m_coldEntry = m_coldJoin = nullptr;
        leaveColdArea();
    }
}

// ---- Values --------------------------------------------------------------------------------

void Assembler::lowerParam(LirIns* ins) {
    int index = ins->paramIndex();
    int arrival;
    if (ins->paramKind() == 0 && index < 6)
        arrival = regs::kArgRegisters[index];
    else if (ins->paramKind() == 1 && index < 5)
        arrival = regs::kSavedRegisters[index];
    else if (ins->paramKind() == LirIns::kParamFloatArgument && index < kArgXmmCount)
        arrival = XMM0 + index;
    else if (ins->paramKind() == 0)
        return lowerStackParam(ins);
    else
        return decline(ins);
    if (!present(ins)) return;
    // A parameter defined earlier that sits in this arrival register would overwrite it
    // before it is read: it moves to its slot instead.
    if (LirIns* other = m_regs.active[arrival]; other && other != ins) evictValue(other);
    if (ins->inSlot()) emitSpill(arrival, -4 * ins->slotIndex(), 2);
    if (ins->inReg() && ins->reg() != arrival) emitRegisterMove(ins->reg(), arrival);
    releaseValue(ins);
}

void Assembler::lowerStackParam(LirIns* ins) {
    // Past the sixth, an integer argument lies in the caller's outgoing area, above the
    // return address and the saved rbp: the code needs its frame to reach it.
    if (!present(ins)) return;
    m_stackParams = true;
    const int32_t disp = 16 + 8 * (ins->paramIndex() - 6);
    // In execution order: the load, then the copy into its slot.
    int r;
    if (ins->inReg()) {
        r = ins->reg();
    } else {
        // Only values defined before it hold registers here: the other parameters.
        const RegisterSet scratch = m_regs.free & regs::kGeneral & regs::kManaged;
        if (!scratch) return decline(ins);
        r = regs::lowest(scratch);
    }
    if (ins->inSlot()) emitSpill(r, -4 * ins->slotIndex(), 2);
    movqLoad(r, disp, RBP);
    releaseValue(ins);
}

void Assembler::lowerReturn(LirIns* ins) {
    // In execution order: mov rsp, rbp; pop rbp; ret.
    ret();
    pop(RBP);
    alu64(X64Alu::Mov, RSP, RBP);
    m_frameReturns.push_back(m_code);
    dropAllRegisters();
    assignCalleeSavedParams(m_fragment->buffer);
    getSpecificRegister(ins->oprnd1(), ins->isop(LIR_reti) || ins->isop(LIR_retq) ? RAX : XMM0);
}

void Assembler::lowerImm(LirIns* ins) {
    if (ins->isop(LIR_immf) || ins->isop(LIR_immf4)) {
        int r = takeResultRegister(ins, kXmmManaged);
        releaseValue(ins);
        if (ins->isop(LIR_immf4)) return lowerImmFloat4(ins, r);
        const uint32_t bits = uint32_t(ins->immQ());
        if (bits == 0) return xorps(r);
        // A constant from the program never appears as written in the code's memory.
        if (!ins->isBlind() && loadPooledConstant(LIR_immf, r, bits, 0)) return;
        return loadLanePattern(r, bits, false, ins->isBlind());
    }
    if (ins->isop(LIR_immd)) {
        int r = takeResultRegister(ins, kXmmManaged);
        releaseValue(ins);
        if (ins->immQ() == 0) {
            xorps(r);
            return;
        }
        if (!ins->isBlind() && loadPooledConstant(LIR_immd, r, ins->immQ(), 0)) return;
        int g = scratchRegister(kGeneralManaged);
        movqToXmm(r, g);
        loadImm64(g, ins->immQ(), false, ins->isBlind());
        return;
    }
    int r = takeResultRegister(ins, kGeneralManaged);
    releaseValue(ins);
    // A definition runs where no flags are live (a compare is written at the branch or the
    // move that reads it, and restores keep the flags): zero is the 2-byte xor.
    if (ins->isop(LIR_immq)) return loadImm64(r, ins->immQ(), true, ins->isBlind());
    if (ins->immI() == 0) return alu32(X64Alu::Xor, r, r);
    loadImm32(r, ins->immI(), ins->isBlind());
}

void Assembler::enableBlinding() {
    // A caller without a source of its own gets keys from a fresh one.
    JitNoise fresh;
    JitNoise* noise = m_noise ? m_noise : &fresh;
    const uint32_t k32 = noise->getRandomWord();
    const uint32_t high = noise->getRandomWord(), low = noise->getRandomWord();
    setBlindingKeys(k32, uint64_t(high) << 32 | low);
}

int Assembler::conditionRegister(LirIns* cond) { return getRegisterFor(cond, kGeneralManaged); }

void Assembler::lowerIntCondition(LirIns* ins) {
    int r = takeResultRegister(ins, kGeneralManaged);
    releaseValue(ins);
    // In execution order: cmp a, b; setcc r; movzx r, r.
    movzx8(r, r);
    setcc(intCondition(ins->opcode()), r);
    compareIntOperands(ins, ins);
}

bool Assembler::loadReadAtCompare(LirIns* compare, LirIns* user, LirIns* load) {
    const LirOpcode width = compare->opcode() >= LIR_eqq ? LIR_ldq : LIR_ldi;
    if (present(load) || !load->isop(width)) return false;
    // Nothing between the load and the compare's use may write memory: only the compare
    // itself, constants and a load of its other operand may lie between them.
    LirIns* other = load == compare->oprnd1() ? compare->oprnd2() : compare->oprnd1();
    LirIns* p = user;
    for (int steps = 0; steps < 4; steps++) {
        p = previousIns(p);
        if (p == load) return true;
        if (p != compare && !p->isop(LIR_immi) && !p->isop(LIR_immq) && !p->isFrameFloor() &&
            !(p == other && isLoadOpcode(p->opcode())))
            return false;
    }
    return false;
}

bool Assembler::compareMaskedBits(LirIns* compare, LirIns* masked, int32_t v) {
    const bool quad = compare->isop(LIR_eqq);
    if ((!quad && !compare->isop(LIR_eqi)) || !masked->isop(quad ? LIR_andq : LIR_andi) || present(masked))
        return false;
    LirIns* x = masked->oprnd1();
    LirIns* k = masked->oprnd2();
    if (x == k || !plainImmediate(k)) return false;
    const int64_t m = quad ? (k->isop(LIR_immq) ? int64_t(k->immQ()) : -1) : (k->isop(LIR_immi) ? k->immI() : -1);
    if (m <= 0 || m > 0x7fffffff || (m & (m + 1)) != 0 || v < 0 || v > m) return false;
    // The registers are settled before the code is written: a value displaced for the
    // scratch register comes back after the test.
    const int rx = getRegisterFor(x, kGeneralManaged);
    if (v == 0) {
        testlImm(rx, int32_t(m));
        return true;
    }
    const int t = scratchRegister(kGeneralManaged & ~regs::bit(rx));
    // In execution order: leal t, -v(x); testl t, m.
    testlImm(t, int32_t(m));
    leal(t, -v, rx);
    return true;
}

void Assembler::compareIntOperands(LirIns* ins, LirIns* user) {
    bool quad = ins->opcode() >= LIR_eqq;
    LirIns* a = ins->oprnd1();
    LirIns* b = ins->oprnd2();
    bool immB = plainImmediate(b) &&
                ((b->isop(LIR_immi) && !quad) || (b->isop(LIR_immq) && b->immQ() == uint64_t(int64_t(int32_t(b->immQ())))));
    if (immB && a != b) {
        int32_t v = quad ? int32_t(int64_t(b->immQ())) : b->immI();
        if (compareMaskedBits(ins, a, v)) return;
        // A cell that a register holds is compared there (nothing writes it in between).
        const bool truthTest = ins->isop(LIR_eqi) && v == 0;
        if (int rc = loadReadAtCompare(ins, user, a) ? cellForCompare(a, truthTest) : -1; rc >= 0) {
            if (quad)
                fitsInt8(v) ? alu64Imm8(X64Alu::Cmp, rc, int8_t(v)) : alu64Imm(X64Alu::Cmp, rc, v);
            else
                fitsInt8(v) ? alu32Imm8(X64Alu::Cmp, rc, int8_t(v)) : alu32Imm(X64Alu::Cmp, rc, v);
            return;
        }
        // A word loaded for this compare alone is compared where it lies.
        if (loadReadAtCompare(ins, user, a)) {
            int32_t disp = a->disp();
            const int base = getBaseRegister(a->loadBase(), disp, regs::kBaseCapable & regs::kManaged);
            quad ? cmpqMemImm(disp, base, v) : cmplMemImm(disp, base, v);
            return;
        }
        int ra = getRegisterFor(a, kGeneralManaged);
        if (quad)
            fitsInt8(v) ? alu64Imm8(X64Alu::Cmp, ra, int8_t(v)) : alu64Imm(X64Alu::Cmp, ra, v);
        else
            fitsInt8(v) ? alu32Imm8(X64Alu::Cmp, ra, int8_t(v)) : alu32Imm(X64Alu::Cmp, ra, v);
        return;
    }
    // Likewise a word loaded for this compare alone against a value in a register.
    for (LirIns* load : {b, a}) {
        if (a == b || !loadReadAtCompare(ins, user, load)) continue;
        LirIns* held = load == b ? a : b;
        // The stack's floor (the stack check's) is the stack pointer itself.
        const bool floor = quad && held->isFrameFloor();
        const int r = floor ? RSP : getRegisterFor(held, kGeneralManaged);
        int32_t disp = load->disp();
        LirIns* base = load->loadBase();
        RegisterSet baseSet = regs::kBaseCapable & regs::kManaged;
        if (base != held && !floor) baseSet &= ~regs::bit(r);
        const int rb = getBaseRegister(base, disp, baseSet);
        load == b ? cmpRegMem(quad, r, disp, rb) : cmpMemReg(quad, disp, rb, r);
        return;
    }
    int ra, rb;
    if (quad && a != b && (a->isFrameFloor() || b->isFrameFloor())) {
        ra = a->isFrameFloor() ? RSP : getRegisterFor(a, kGeneralManaged);
        rb = b->isFrameFloor() ? RSP : getRegisterFor(b, kGeneralManaged);
    } else {
        getRegisterPair(kGeneralManaged, a, ra, kGeneralManaged, b, rb);
    }
    quad ? alu64(X64Alu::Cmp, ra, rb) : alu32(X64Alu::Cmp, ra, rb);
}

void Assembler::lowerFloatCondition(LirIns* ins) {
    const LirOpcode op = doubleCompare(ins->opcode());
    // Equality needs ZF set and PF clear: both flags go into one register, its low and its
    // high byte, so only rax..rbx will do.
    constexpr RegisterSet kHighByte = 0xFu;
    int r = takeResultRegister(ins, op == LIR_eqd ? kHighByte : kGeneralManaged);
    releaseValue(ins);
    // In execution order: ucomisd a, b; set r (sete low, setnp high, andb low, high); movzx r.
    movzx8(r, r);
    if (op == LIR_eqd) {
        andbLowHigh(r);
        setnpHigh(r);  // parity clear: the operands were ordered
        setcc(X64Cond::E, r);
    } else {
        setcc(op == LIR_ltd || op == LIR_gtd ? X64Cond::A : X64Cond::AE, r);
    }
    compareFloatOperands(ins);
}

void Assembler::compareFloatOperands(LirIns* ins) {
    const bool single = ins->opcode() >= LIR_eqf;
    const LirOpcode op = doubleCompare(ins->opcode());
    LirIns* a = ins->oprnd1();
    LirIns* b = ins->oprnd2();
    // Unordered (NaN) sets ZF, PF and CF: "above" and "above or equal" are false for it, so
    // lt and le compare the operands the other way round; equality also needs PF clear.
    if (op == LIR_ltd || op == LIR_led) std::swap(a, b);
    int ra, rb;
    getRegisterPair(kXmmManaged, a, ra, kXmmManaged, b, rb);
    single ? ucomiss(ra, rb) : ucomisd(ra, rb);
}

void Assembler::lowerNegNot(LirIns* ins) {
    int r = takeResultRegister(ins, kGeneralManaged);
    releaseValue(ins);
    ins->isop(LIR_negi) ? negl(r) : notl(r);
    int ra = getRegisterFor(ins->oprnd1(), kGeneralManaged);
    if (ra != r) alu32(X64Alu::Mov, r, ra);
}

bool Assembler::plainImmediate(const LirIns* k) {
    if (!k->isBlind()) return true;
    // A marked constant may still be written as it is when it is that small.
    if (k->isop(LIR_immi)) return fitsInt8(k->immI());
    if (k->isop(LIR_immq)) return fitsInt8(int64_t(k->immQ()));
    return false;
}

bool Assembler::blindSplit(LirOpcode op, bool quad, const LirIns* a, const LirIns* b) const {
    if (a == b || plainImmediate(b)) return false;
    int64_t v = 0;
    if (!quad && b->isop(LIR_immi))
        v = b->immI();
    else if (quad && b->isop(LIR_immq) && int64_t(b->immQ()) == int32_t(b->immQ()))
        v = int64_t(b->immQ());
    else
        return false;
    switch (op) {
        case LIR_andi: case LIR_ori: case LIR_xori: case LIR_andq: case LIR_orq: case LIR_xorq: return true;
        case LIR_addi: case LIR_subi: return true;
        // The two immediates are sign-extended one by one: their sum is the constant only
        // when the second part fits 32 bits without wrapping.
        case LIR_addq: case LIR_subq: return fitsInt32(v - int64_t(int32_t(m_k32)));
        default: return false;
    }
}

bool Assembler::scaledWithConstant(LirIns* ins) {
    // x << k plus or with a constant, the shift kept in no register: one lea (an int made an
    // atom: its value shifted up and the tag put below it). An or is a sum when the constant
    // lies below the shifted bits.
    const LirOpcode op = ins->opcode();
    if (op != LIR_addq && op != LIR_orq) return false;
    LirIns* scaled = ins->oprnd1();
    LirIns* k = ins->oprnd2();
    if (scaled == k || scaled->inReg() || !scaled->isop(LIR_lshq) || !scaled->oprnd2()->isop(LIR_immi)) return false;
    if (!k->isop(LIR_immq) || !plainImmediate(k)) return false;
    const int32_t shift = scaled->oprnd2()->immI();
    const int64_t c = int64_t(k->immQ());
    if (shift < 1 || shift > 3 || c != int32_t(c) || (op == LIR_orq && (c < 0 || c >= (int64_t(1) << shift))))
        return false;
    const int r = takeResultRegister(ins, kGeneralManaged);
    releaseValue(ins);
    // rsp is never an index.
    const int ri = getRegisterFor(scaled->oprnd1(), kGeneralManaged & ~regs::bit(RSP));
    leaqScaled(r, int32_t(c), ri, shift);
    return true;
}

void Assembler::lowerIntArith(LirIns* ins, bool quad) {
    LirOpcode op = ins->opcode();
    LirIns* a = ins->oprnd1();
    LirIns* b = ins->oprnd2();
    LirIns* sumBase = nullptr;
    LirIns* sumIndex = nullptr;
    int sumShift = 0;
    if (op == LIR_addq && scaledSum(ins, &sumBase, &sumIndex, &sumShift)) {
        // An int whose instruction cleared the upper half is its own widening.
        if (sumIndex->isop(LIR_ui2uq) && !sumIndex->inReg() && upperHalfClear(sumIndex->oprnd1()))
            sumIndex = sumIndex->oprnd1();
        const int r = takeResultRegister(ins, kGeneralManaged);
        releaseValue(ins);
        // lea reads both operands before it writes r: either may sit in r.
        int rb = 0, ri = 0;
        const RegisterSet baseSet = regs::kBaseCapable & regs::kManaged;
        getRegisterPair(baseSet, sumBase, rb, baseSet, sumIndex, ri);
        leaqIndexed(r, 0, rb, ri, sumShift);
        return;
    }
    if (scaledWithConstant(ins)) return;
    bool shift = op == LIR_lshi || op == LIR_rshi || op == LIR_rshui || op == LIR_lshq || op == LIR_rshq ||
                 op == LIR_rshuq;
    X64Shift shiftOp = (op == LIR_lshi || op == LIR_lshq) ? X64Shift::Shl
                       : (op == LIR_rshi || op == LIR_rshq) ? X64Shift::Sar
                                                             : X64Shift::Shr;
    X64Alu alu = X64Alu::Add;
    switch (op) {
        case LIR_subi: case LIR_subq: alu = X64Alu::Sub; break;
        case LIR_andi: case LIR_andq: alu = X64Alu::And; break;
        case LIR_ori: case LIR_orq: alu = X64Alu::Or; break;
        case LIR_xori: case LIR_xorq: alu = X64Alu::Xor; break;
        default: break;
    }
    bool immB = plainImmediate(b) && b->isop(LIR_immi) && a != b;
    bool immQ = plainImmediate(b) && b->isop(LIR_immq) && a != b && int64_t(b->immQ()) == int32_t(b->immQ());
    // A variable shift count lives in rcx; the shifted value never does.
    RegisterSet resultSet = shift && !immB ? kGeneralManaged & ~regs::bit(RCX) : kGeneralManaged;
    int r = takeResultRegister(ins, resultSet);
    releaseValue(ins);
    if (shift && immB) {
        shiftByImm(shiftOp, quad, r, b->immI() & (quad ? 63 : 31));
    } else if (shift) {
        // The count's register is settled before the shift is written: a value evicted from
        // rcx is reloaded after the shift, not before it.
        getSpecificRegister(b, RCX);
        shiftByCl(shiftOp, quad, r);
    } else if (op == LIR_muli && immB) {
        int ra = getRegisterFor(a, kGeneralManaged);
        imuli(r, ra, b->immI());
        return;
    } else if (blindSplit(op, quad, a, b)) {
        // Two immediates, neither of them the constant: in execution order op r, first; op
        // r, second.
        const int32_t v = quad ? int32_t(b->immQ()) : b->immI();
        const int32_t k = int32_t(m_k32);
        int32_t first = k, second = int32_t(uint32_t(v) - uint32_t(k));
        if (alu == X64Alu::And) {
            first = v | ~k;
            second = v | k;
        } else if (alu == X64Alu::Or) {
            first = v & k;
            second = v & ~k;
        } else if (alu == X64Alu::Xor) {
            second = v ^ k;
        }
        quad ? alu64Imm(alu, r, second) : alu32Imm(alu, r, second);
        quad ? alu64Imm(alu, r, first) : alu32Imm(alu, r, first);
    } else if ((immB && !quad) || (immQ && quad)) {
        int32_t v = quad ? int32_t(b->immQ()) : b->immI();
        // A sum with a constant of a value that lives on, in one lea rather than a copy and
        // the add (the flags it leaves are read by nothing).
        const int held = a->inReg() ? a->reg() : -1;
        if ((alu == X64Alu::Add || (alu == X64Alu::Sub && v != INT32_MIN)) && held >= 0 && held != r && held != R12 &&
            (regs::kBaseCapable & regs::bit(held))) {
            m_regs.usePriority[held] = m_regs.priorityCounter++;
            const int32_t disp = alu == X64Alu::Sub ? -v : v;
            quad ? leaq(r, disp, held) : leal(r, disp, held);
            return;
        }
        if (quad)
            fitsInt8(v) ? alu64Imm8(alu, r, int8_t(v)) : alu64Imm(alu, r, v);
        else
            fitsInt8(v) ? alu32Imm8(alu, r, int8_t(v)) : alu32Imm(alu, r, v);
    } else if (op == LIR_addq && a != b && a->inReg() && a->reg() != r && (regs::kBaseCapable & regs::bit(a->reg()))) {
        // A sum of a word that lives on and another, in one lea (which reads both before it
        // writes r: the other may sit in r).
        const RegisterSet set = regs::kBaseCapable & regs::kManaged;
        int ra = 0, rb = 0;
        getRegisterPair(set, a, ra, set, b, rb);
        leaqIndexed(r, 0, ra, rb, 0);
        return;
    } else {
        int rb = getRegisterFor(b, (a == b ? kGeneralManaged : kGeneralManaged & ~regs::bit(r)));
        if (op == LIR_muli)
            imull(r, rb);
        else
            quad ? alu64(alu, r, rb) : alu32(alu, r, rb);
    }
    // An operand read here for the last time is made in the result's register: no copy.
    if (!a->inReg() && (m_regs.free & m_regs.managed & regs::bit(r))) {
        assignRegister(a, r);
        return;
    }
    int ra = getRegisterFor(a, shift ? kGeneralManaged & ~regs::bit(RCX) : kGeneralManaged);
    if (ra != r) quad ? alu64(X64Alu::Mov, r, ra) : alu32(X64Alu::Mov, r, ra);
}

// All ones when the index (operand 2) is below the bound (operand 1) as unsigned numbers,
// else 0, computed from the carry alone: a mispredicted bounds branch cannot carry an
// out-of-range index into the load it guards.
void Assembler::lowerSpecMask(LirIns* ins) {
    LirIns* bound = ins->oprnd1();
    LirIns* index = ins->oprnd2();
    int r = takeResultRegister(ins, kGeneralManaged);
    releaseValue(ins);
    // In execution order: cmpl index, bound; sbbl r, r (the borrow alone decides r, so the
    // operands may sit anywhere, r included: both are read before r is written).
    alu32(X64Alu::Sbb, r, r);
    int ri = 0, rb = 0;
    getRegisterPair(kGeneralManaged, index, ri, kGeneralManaged, bound, rb);
    alu32(X64Alu::Cmp, ri, rb);
}

void Assembler::lowerConditionalMove(LirIns* ins) {
    bool quad = ins->isop(LIR_cmovq);
    LirIns* cond = ins->oprnd1();
    LirIns* t = ins->oprnd2();
    LirIns* f = ins->oprnd3();
    int r = takeResultRegister(ins, kGeneralManaged);
    releaseValue(ins);
    const LirOpcode cop = cond->opcode();
    if ((isIntCompare(cop) || isFloatCompare(cop) || cop == LIR_eqf4) && cond != t && cond != f) {
        // On the compare's own flags, as a branch takes them: cmp; mov r, rf; cmovcc r, rt. A
        // floating equality moves rf back when the operands were unordered (cmovp), so NaN
        // takes the value the compare's Boolean would choose; rf is then read after r is
        // written and never shares it.
        const FlagTest holds = flagTest(cond, false);
        getRegisterFor(t, kGeneralManaged & ~regs::bit(r));
        auto cmov = [&](X64Cond c, int from) { quad ? cmovNot64(invert(c), r, from) : cmovNot32(invert(c), r, from); };
        // A constant value if false that no code below holds in a register goes straight into
        // the result (a move of a constant leaves the flags as they are).
        const bool constantIfFalse =
            f != t && !holds.hasUnlessIf && !f->inReg() && !f->isBlind() &&
            (quad ? f->isop(LIR_immq) && int64_t(f->immQ()) == int64_t(int32_t(f->immQ())) : f->isop(LIR_immi));
        if (constantIfFalse) {
            if (holds.hasOrIf) cmov(holds.orIf, t->reg());
            cmov(holds.cond, t->reg());
            quad ? movqImm32(r, int32_t(int64_t(f->immQ()))) : movlImm(r, f->immI());
            testCondition(cond, ins);
            return;
        }
        if (f != t)
            getRegisterFor(f, kGeneralManaged & ~regs::bit(t->reg()) & ~(holds.hasUnlessIf ? regs::bit(r) : 0));
        const int rt = t->reg(), rf = f->reg();
        if (f != t) {
            if (holds.hasUnlessIf) cmov(holds.unlessIf, rf);
            if (holds.hasOrIf) cmov(holds.orIf, rt);
            cmov(holds.cond, rt);
        }
        if (rf != r) quad ? alu64(X64Alu::Mov, r, rf) : alu32(X64Alu::Mov, r, rf);
        testCondition(cond, ins);
        return;
    }
    // Every operand gets its register before anything is written, each without evicting the
    // ones placed before it: the value if true never shares the result's register.
    getRegisterFor(t, kGeneralManaged & ~regs::bit(r));
    if (f != t) getRegisterFor(f, kGeneralManaged & ~regs::bit(t->reg()));
    if (cond != t && cond != f)
        getRegisterFor(cond, kGeneralManaged & ~regs::bit(t->reg()) & ~regs::bit(f->reg()));
    int rt = t->reg(), rf = f->reg(), rc = cond->reg();
    // In execution order: cmp rc, 0; mov r, rf; cmovne r, rt.
    if (f != t) quad ? cmovNot64(X64Cond::E, r, rt) : cmovNot32(X64Cond::E, r, rt);
    if (rf != r) quad ? alu64(X64Alu::Mov, r, rf) : alu32(X64Alu::Mov, r, rf);
    alu32Imm8(X64Alu::Cmp, rc, 0);
}

void Assembler::lowerFloatConditionalMove(LirIns* ins) {
    LirIns* cond = ins->oprnd1();
    LirIns* t = ins->oprnd2();
    LirIns* f = ins->oprnd3();
    int r = takeResultRegister(ins, kXmmManaged);
    releaseValue(ins);
    // The value if false is read after r is written: it never shares r.
    RegisterSet taken = 0;
    const int rf = operandRegister(f, kXmmManaged & ~regs::bit(r), taken);
    const int rt = operandRegister(t, kXmmManaged, taken);
    // In execution order: the test; movaps r, t; j(holds) done; movaps r, f; done:
    uint8_t* done = m_code;
    if (f != t) {
        movaps(r, rf);
        jumpOn(flagTest(cond, false), done);
    }
    if (rt != r) movaps(r, rt);
    testCondition(cond, ins);
}

bool Assembler::upperHalfClear(const LirIns* v) {
    switch (v->opcode()) {
        case LIR_ldi: case LIR_lduc2ui: case LIR_ldus2ui: case LIR_addi: case LIR_subi: case LIR_andi: case LIR_ori:
        case LIR_xori: case LIR_q2i:
        // 32-bit products, shifts and conditional moves (which clear the upper half whether
        // they move or not).
        case LIR_muli: case LIR_lshi: case LIR_rshi: case LIR_rshui: case LIR_cmovi:
        // Compares made into a word end with a byte's 32-bit zero extension.
        case LIR_eqi: case LIR_lti: case LIR_gti: case LIR_lei: case LIR_gei: case LIR_ltui: case LIR_gtui:
        case LIR_leui: case LIR_geui: case LIR_eqq: case LIR_ltq: case LIR_gtq: case LIR_leq: case LIR_geq:
        case LIR_ltuq: case LIR_gtuq: case LIR_leuq: case LIR_geuq: case LIR_eqd: case LIR_ltd: case LIR_gtd:
        case LIR_led: case LIR_ged: case LIR_eqf: case LIR_ltf: case LIR_gtf: case LIR_lef: case LIR_gef:
            return true;
        default: return false;
    }
}

namespace {

bool isXmmType(LirType t) { return t == LirType::Double || t == LirType::Float || t == LirType::Float4; }

}  // namespace

RegisterSet Assembler::callResultSet(const LirIns* v, RegisterSet allowed) const {
    if (v->inReg() || !isCallOpcode(v->opcode()) || isXmmType(v->type())) return allowed;
    return (m_regs.free & allowed & regs::bit(RAX)) ? regs::bit(RAX) : allowed;
}

void Assembler::lowerConversion(LirIns* ins) {
    LirOpcode op = ins->opcode();
    const bool toXmm = isXmmType(ins->type());
    const bool fromXmm = isXmmType(ins->oprnd1()->type());
    // A conversion into an XMM register clears it first (its old lanes are no input then),
    // which must not clear the operand.
    const bool clears = op == LIR_i2d || op == LIR_i2f || op == LIR_q2d || op == LIR_ui2d || op == LIR_ui2f ||
                        op == LIR_f2d || op == LIR_d2f;
    int r = takeResultRegister(ins, toXmm ? kXmmManaged : kGeneralManaged);
    releaseValue(ins);
    RegisterSet operandSet = fromXmm ? kXmmManaged : kGeneralManaged;
    if (clears && fromXmm) operandSet &= ~regs::bit(r);
    LirIns* a = ins->oprnd1();
    if (!fromXmm && !a->inReg()) {
        // A call's word result is taken where it arrives, in rax, rather than moved into
        // another register for the conversion; an int whose instruction cleared the upper
        // half is made in the result's register, where it is its own widening.
        if (callResultSet(a, operandSet) != operandSet)
            operandSet = callResultSet(a, operandSet);
        else if (op == LIR_ui2uq && upperHalfClear(a) && (operandSet & regs::bit(r)))
            operandSet = regs::bit(r);
    }
    int ra = getRegisterFor(a, operandSet);
    // A 32-bit load or operation cleared the upper half already (as do the 32-bit restores
    // and moves that keep the value since).
    if (op == LIR_ui2uq && r == ra && upperHalfClear(ins->oprnd1())) return;
    switch (op) {
        case LIR_i2q: movsxd(r, ra); return;
        case LIR_ui2uq: case LIR_q2i: alu32(X64Alu::Mov, r, ra); return;
        case LIR_q2d: cvtsq2sd(r, ra); break;
        case LIR_i2d: cvtsi2sd(r, ra); break;
        case LIR_i2f: cvtsi2ss(r, ra); break;
        // An unsigned int is converted as the 64-bit integer it zero-extends to, exactly.
        case LIR_ui2d: cvtsq2sd(r, ra); break;
        case LIR_ui2f: cvtsq2ss(r, ra); break;
        case LIR_f2d: cvtss2sd(r, ra); break;
        case LIR_d2f: cvtsd2ss(r, ra); break;
        case LIR_d2i: cvttsd2si(r, ra); return;
        case LIR_f2i: cvttss2si(r, ra); return;
        case LIR_dasq: movqFromXmm(r, ra); return;
        case LIR_qasd: movqToXmm(r, ra); return;
        case LIR_f2f4: case LIR_f4x: pshufd(r, ra, 0x00); return;
        case LIR_f4y: pshufd(r, ra, 0x55); return;
        case LIR_f4z: pshufd(r, ra, 0xAA); return;
        case LIR_f4w: pshufd(r, ra, 0xFF); return;
        case LIR_swzf4: pshufd(r, ra, ins->swizzle()); return;
        default: KESTREL_DEBUG_ASSERT(!"not a conversion"); return;
    }
    xorps(r);
    // The 32-bit value zero-extended in place: its low half, all its uses read, is unchanged.
    if (op == LIR_ui2d || op == LIR_ui2f) alu32(X64Alu::Mov, ra, ra);
}

bool Assembler::scaledAddress(LirOpcode op, LirIns* address, LirIns** base, LirIns** index, int* shift) {
    if (op != LIR_ldi && op != LIR_ldq && op != LIR_ldd && op != LIR_sti && op != LIR_stq && op != LIR_std &&
        op != LIR_sti2c)
        return false;
    // An address computed for another use anyway is taken as it is.
    if (address->inReg()) return false;
    return scaledSum(address, base, index, shift);
}

bool Assembler::scaledSum(LirIns* address, LirIns** base, LirIns** index, int* shift) {
    if (!address->isop(LIR_addq) || address->oprnd1()->isop(LIR_allocp)) return false;
    LirIns* scaled = address->oprnd2();
    // A widened int (a masked domain-memory offset) is an index as it stands.
    if (scaled->isop(LIR_ui2uq) || scaled->isop(LIR_i2q)) {
        *base = address->oprnd1();
        *index = scaled;
        *shift = 0;
        return true;
    }
    if (scaled->inReg() || !scaled->isop(LIR_lshq) || !scaled->oprnd2()->isop(LIR_immi)) return false;
    const int32_t k = scaled->oprnd2()->immI();
    if (k < 0 || k > 3) return false;
    *base = address->oprnd1();
    *index = scaled->oprnd1();
    *shift = k;
    return true;
}

bool Assembler::indexedAddress(LirOpcode op, LirIns* address, LirIns** base, LirIns** index, int* shift) {
    if (!scaledAddress(op, address, base, index, shift)) return false;
    // An int whose instruction cleared the upper half is its own widening (no move into
    // another register for it).
    LirIns* wide = *index;
    if (wide->isop(LIR_ui2uq) && !wide->inReg() && upperHalfClear(wide->oprnd1())) *index = wide->oprnd1();
    return true;
}

bool Assembler::joinInRegister(LirIns* load) {
    const LirOpcode op = load->opcode();
    const LirOpcode st = op == LIR_ldq ? LIR_stq : op == LIR_ldd ? LIR_std : op == LIR_ldi ? LIR_sti : LIR_start;
    if (st == LIR_start || !load->loadBase()->isop(LIR_allocp)) return false;
    // In a register or a slot for the code that reads it (not read at all: nothing to join).
    if (!present(load) || m_inCold) return false;
    const bool written = !(m_fragment->buffer && load->loadBase() == m_fragment->buffer->joinCell);
    // The scratch cell's other words may meet at the same label (a pair of reads): their
    // loads after it and their stores on each way lie between, and are passed over.
    const auto sibling = [&](LirIns* p, bool loads) {
        if (written || p->isop(LIR_label)) return false;
        if (loads ? !isLoadOpcode(p->opcode()) || p->loadBase() != load->loadBase() || p->disp() == load->disp()
                  : !isStoreOpcode(p->opcode()) || p->storeBase() != load->loadBase() || p->disp() == load->disp())
            return false;
        return true;
    };
    LirIns* label = previousIns(load);
    while (sibling(label, true)) label = previousIns(label);
    if (!label->isop(LIR_label)) return false;
    // The jump of a label that only a jump reaches, when it has no other.
    const auto onlyJumpTo = [&](LirIns* l) -> LirIns* {
        const auto found = m_labelBranches.find(l);
        if (found == m_labelBranches.end() || found->second.count != 1) return nullptr;
        return found->second.one->isop(LIR_j) ? found->second.one : nullptr;
    };
    LirIns* jump = onlyJumpTo(label);
    if (!jump) return false;
    LirIns* stores[RegisterJoin::kWays] = {previousIns(label), previousIns(jump), nullptr};
    // A join whose jump comes from an inner join's label, with nothing between (an element
    // read whose index may not be an int, and whose list may not be a plain one): the inner
    // one's two ways come into the same register.
    if (stores[1]->isop(LIR_label)) {
        LirIns* inner = stores[1];
        LirIns* innerJump = onlyJumpTo(inner);
        if (!innerJump) return false;
        stores[1] = previousIns(inner);
        stores[2] = previousIns(innerJump);
    }
    for (LirIns*& s : stores) {
        if (!s) continue;
        while (sibling(s, false)) s = previousIns(s);
        if (!s->isop(st) || s->storeBase() != load->loadBase() || s->disp() != load->disp()) return false;
    }
    if (stores[0] == stores[1] || stores[0] == stores[2] || stores[1] == stores[2]) return false;
    // A cell that stays written gains only the load, and not at the price of a store that
    // would add to memory in place or of a move that clears an int's high half.
    if (written && st == LIR_sti) return false;
    for (LirIns* s : stores) {
        if (!s) continue;
        LirIns* v = s->storeValue();
        if (written && lirOperandKind(v->opcode()) == LirOperandKind::Op2 && v->oprnd1()->isop(op) &&
            v->oprnd1()->loadBase() == load->loadBase() && v->oprnd1()->disp() == load->disp())
            return false;
    }
    // Other joins may start and end on the way from the label to the jump.
    RegisterJoin join;
    join.load = load;
    for (int i = 0; i < RegisterJoin::kWays; i++) join.stores[i] = stores[i];
    m_joins.push_back(join);
    queueNote("  <= joined %s", load);
    return true;
}

bool Assembler::storeIntoJoin(LirIns* store) {
    size_t at = 0;
    int which = -1;
    for (; at < m_joins.size() && which < 0; at++)
        for (int i = 0; i < RegisterJoin::kWays; i++)
            if (store == m_joins[at].stores[i]) which = i;
    if (which < 0) return false;
    RegisterJoin& join = m_joins[--at];
    LirIns* joined = join.load;
    join.stores[which] = nullptr;
    const bool last = std::all_of(std::begin(join.stores), std::end(join.stores), [](LirIns* s) { return !s; });
    if (last) m_joins.erase(m_joins.begin() + ptrdiff_t(at));
    // Both ways come in with the label's registers: the joined value is in its register there,
    // or only in its slot, which each way then writes.
    const bool inReg = joined->inReg() && m_regs.active[joined->reg()] == joined;
    if (!inReg && !joined->inSlot()) {
        decline(store);
        return true;
    }
    const int words = joined->type() == LirType::Int32 ? 1 : 2;
    LirIns* value = store->storeValue();
    if (inReg) {
        const int r = joined->reg();
        m_regs.retire(r);
        // After the move below.
        if (joined->inSlot()) {
            queueNote("  <= spill %s", joined);
            emitSpill(r, -4 * joined->slotIndex(), words);
        }
        if (store->isop(LIR_sti)) {
            // The load gave a zero-extended word, whatever the value's high half holds.
            const int rv = value->inReg() ? value->reg() : getRegisterFor(value, kGeneralManaged & regs::bit(r));
            // A value made by a 32-bit instruction in that register is zero-extended already.
            if (rv != r || !upperHalfClear(value)) alu32(X64Alu::Mov, r, rv);
        } else if (value->inReg()) {
            emitRegisterMove(r, value->reg());
        } else {
            getRegisterFor(value, regs::bit(r));
        }
    } else {
        const int rv = getRegisterFor(value, isXmmType(value->type()) ? kXmmManaged : kGeneralManaged);
        queueNote("  <= spill %s", joined);
        emitSpill(rv, -4 * joined->slotIndex(), words);
    }
    if (last && joined->inSlot()) releaseValue(joined);
    // Any other cell (a frame cell, say) may be read again later: it is still written.
    const bool stored = !(m_fragment->buffer && store->storeBase() == m_fragment->buffer->joinCell);
    return !stored;
}

void Assembler::lowerLoad(LirIns* ins) {
    if (cellInRegister(ins) && readCell(ins)) return;
    if (joinInRegister(ins)) return;
    if (readCell(ins)) return;
    LirOpcode op = ins->opcode();
    int r = takeResultRegister(ins, isXmmType(ins->type()) ? kXmmManaged : kGeneralManaged);
    releaseValue(ins);
    int32_t disp = ins->disp();
    // A base that lives on in a register no base may use (r12) is moved there after the
    // load: it must not come from the result's register, which the load overwrites.
    LirIns* b = ins->loadBase();
    RegisterSet baseSet = regs::kBaseCapable & regs::kManaged;
    LirIns* scaledBase = nullptr;
    LirIns* index = nullptr;
    int shift = 0;
    if (indexedAddress(op, b, &scaledBase, &index, &shift)) {
        for (LirIns* v : {scaledBase, index})
            if (v->inReg() && !(baseSet & regs::bit(v->reg()))) baseSet &= ~regs::bit(r);
        int rb, ri;
        getRegisterPair(baseSet, scaledBase, rb, baseSet, index, ri);
        loadIndexed(op, r, disp, rb, ri, shift);
        return;
    }
    // A sum with a constant that no code below keeps in a register goes into the
    // displacement: the sum is then not made for this load.
    while (b->isop(LIR_addq) && !b->inReg() && b->oprnd2()->isop(LIR_immq) && !b->oprnd2()->isBlind()) {
        const int64_t sum = int64_t(disp) + int64_t(b->oprnd2()->immQ());
        if (sum != int64_t(int32_t(sum))) break;
        disp = int32_t(sum);
        b = b->oprnd1();
    }
    if (b->inReg() && !(baseSet & regs::bit(b->reg()))) baseSet &= ~regs::bit(r);
    int base = getBaseRegister(b, disp, baseSet);
    switch (op) {
        case LIR_ldc2i: loadExtend(X64Extend::SignByte, r, disp, base); break;
        case LIR_lds2i: loadExtend(X64Extend::SignShort, r, disp, base); break;
        case LIR_lduc2ui: loadExtend(X64Extend::ZeroByte, r, disp, base); break;
        case LIR_ldus2ui: loadExtend(X64Extend::ZeroShort, r, disp, base); break;
        case LIR_ldi: movlLoad(r, disp, base); break;
        case LIR_ldq: movqLoad(r, disp, base); break;
        case LIR_ldf: movssLoad(r, disp, base); break;
        case LIR_ldf2d:
            cvtss2sd(r, r);
            movssLoad(r, disp, base);
            break;
        case LIR_ldf4: movupsLoad(r, disp, base); break;
        default: movsdLoad(r, disp, base); break;
    }
}

bool Assembler::lowerReadModifyWrite(LirIns* store) {
    const bool quad = store->isop(LIR_stq);
    LirIns* v = store->storeValue();
    if ((!quad && !store->isop(LIR_sti)) || present(v)) return false;
    X64Alu alu = X64Alu::Add;
    switch (v->opcode()) {
        case LIR_addi: case LIR_addq: alu = X64Alu::Add; break;
        case LIR_subi: case LIR_subq: alu = X64Alu::Sub; break;
        case LIR_andi: case LIR_andq: alu = X64Alu::And; break;
        case LIR_ori: case LIR_orq: alu = X64Alu::Or; break;
        case LIR_xori: case LIR_xorq: alu = X64Alu::Xor; break;
        default: return false;
    }
    if ((v->type() == LirType::Int64) != quad) return false;
    LirIns* load = v->oprnd1();
    LirIns* k = v->oprnd2();
    if (!load->isop(quad ? LIR_ldq : LIR_ldi) || present(load) || load->loadQualifier() != LoadQualifier::Normal ||
        load->loadBase() != store->storeBase() || load->disp() != store->disp() || k->isBlind() || k == load)
        return false;
    // A constant operand, or, into a frame word, a value in a register (the address takes none).
    const bool inRegister = !k->isImm() && store->storeBase()->isop(LIR_allocp) && (k->type() == v->type());
    int32_t imm = 0;
    if (quad && k->isop(LIR_immq) && int64_t(int32_t(k->immQ())) == int64_t(k->immQ()))
        imm = int32_t(k->immQ());
    else if (!quad && k->isop(LIR_immi))
        imm = k->immI();
    else if (!inRegister)
        return false;
    // Only the operation and constants lie between the load and the store: nothing else
    // reads the loaded word or the result, and nothing writes memory there.
    LirIns* p = store;
    for (int steps = 0;; steps++) {
        p = previousIns(p);
        if (p == load) break;
        if (steps == 3 || (p != v && !p->isop(LIR_immi) && !p->isop(LIR_immq))) return false;
    }
    int32_t disp = store->disp();
    if (inRegister) {
        int rk = 0, rb = 0;
        getValueAndBaseRegisters(kGeneralManaged, k, rk, regs::kBaseCapable & regs::kManaged, store->storeBase(), rb,
                                 disp);
        aluMemReg(alu, quad, disp, rb, rk);
        // Read here rather than by the operation, which is not lowered.
        k->setFlag(LirIns::kResultLiveBit, true);
    } else {
        const int rb = getBaseRegister(store->storeBase(), disp, regs::kBaseCapable & regs::kManaged);
        aluMemImm(alu, quad, disp, rb, imm);
    }
    // The operation and its load make nothing of their own now.
    v->setFlag(LirIns::kResultLiveBit, false);
    return true;
}

void Assembler::lowerStore(LirIns* ins) {
    writeCells(ins);
    if (!m_joins.empty() && storeIntoJoin(ins)) return;
    if (m_error) return;
    if (lowerReadModifyWrite(ins)) return;
    LirOpcode op = ins->opcode();
    // A constant that fits the instruction goes straight into memory (a marked one only
    // when it is small enough to be written as it is).
    LirIns* value = ins->storeValue();
    const bool immInt = (op == LIR_sti || op == LIR_sti2s || op == LIR_sti2c) && value->isop(LIR_immi);
    const bool immQuad =
        op == LIR_stq && value->isop(LIR_immq) && int64_t(int32_t(value->immQ())) == int64_t(value->immQ());
    if ((immInt || immQuad) && plainImmediate(value)) {
        int32_t disp = ins->disp();
        const int rb = getBaseRegister(ins->storeBase(), disp, regs::kBaseCapable & regs::kManaged);
        if (op == LIR_sti2c)
            movbStoreImm(disp, rb, int8_t(value->immI()));
        else if (op == LIR_sti2s)
            movsStoreImm(disp, rb, int16_t(value->immI()));
        else if (immInt)
            movlStoreImm(disp, rb, value->immI());
        else
            movqStoreImm32(disp, rb, int32_t(int64_t(value->immQ())));
        return;
    }
    RegisterSet valueSet = isXmmType(value->type()) ? kXmmManaged
                           : op == LIR_sti2c        ? regs::kByteStorable
                                                    : kGeneralManaged;
    int32_t disp = ins->disp();
    LirIns* scaledBase = nullptr;
    LirIns* index = nullptr;
    int shift = 0;
    // A byte's value must be in a register that has a low byte: one of the address's may not.
    if (indexedAddress(op, ins->storeBase(), &scaledBase, &index, &shift) &&
        (op != LIR_sti2c || (value != scaledBase && value != index))) {
        const RegisterSet addressSet = regs::kBaseCapable & regs::kManaged;
        int rb, ri;
        getRegisterPair(addressSet, scaledBase, rb, addressSet, index, ri);
        // The value keeps clear of the address's registers unless it is one of its values.
        const int rv = value == scaledBase ? rb
                       : value == index    ? ri
                                           : getRegisterFor(value, valueSet & ~regs::bit(rb) & ~regs::bit(ri));
        storeIndexed(op, disp, rb, ri, shift, rv);
        return;
    }
    // A 32-bit store of a quad's low half (a call's int result) writes it from the quad's
    // register: the q2i, read by nothing else, makes no move. The quad is read here in its
    // place, so it is live now, whatever made it.
    if (op == LIR_sti && value->isop(LIR_q2i) && !present(value) && !value->oprnd1()->isop(LIR_immq)) {
        value->setFlag(LirIns::kResultLiveBit, false);
        value = value->oprnd1();
        value->setFlag(LirIns::kResultLiveBit, true);
    }
    valueSet = callResultSet(value, valueSet);
    int rv, rb;
    getValueAndBaseRegisters(valueSet, value, rv, regs::kBaseCapable & regs::kManaged, ins->storeBase(), rb, disp);
    switch (op) {
        case LIR_sti2c: movbStore(disp, rb, rv); break;
        case LIR_sti2s: movsStore(disp, rb, rv); break;
        case LIR_sti: movlStore(disp, rb, rv); break;
        case LIR_stq: movqStore(disp, rb, rv); break;
        case LIR_stf: movssStore(disp, rb, rv); break;
        case LIR_stf4: movupsStore(disp, rb, rv); break;
        case LIR_std2f: {
            // In execution order: xorps t, t; cvtsd2ss t, v; movss [b + d], t.
            const int t = scratchRegister(kXmmManaged & ~regs::bit(rv));
            movssStore(disp, rb, t);
            cvtsd2ss(t, rv);
            xorps(t);
            break;
        }
        default: movsdStore(disp, rb, rv); break;
    }
}

void Assembler::lowerCall(LirIns* ins) {
    m_calls = true;
    const CallDescriptor* ci = ins->callInfo();
    // Every call written to the cold area runs seldom: the values it clobbers are saved
    // and reloaded around it there, so that the code that runs writes no stack copy of them.
    const bool cold = ci->isCold() || m_inCold;
    // An indirect descriptor calls the address its first argument (the last array
    // element) gives; the other arguments follow as usual.
    const bool indirect = ci->isIndirect();
    const int n = ci->argCount() - (indirect ? 1 : 0);
    if (n < 0) return decline(ins);
    int gp = 0, xmm = 0;
    uint32_t stackBytes = 0;
    // Where argument i (call order) goes: a register, or an offset in the outgoing area.
    int argRegister[8];
    int32_t argOffset[8];
    // Source argument i is array element n - 1 - i; its type is the group of that element.
    uint32_t types[8] = {};
    ci->getArgTypes(types);
    for (int i = 0; i < n; ++i) {
        uint32_t code = types[n - 1 - i];
        argRegister[i] = -1;
        if (code == kCallDouble || code == kCallFloat || code == kCallFloat4) {
            if (xmm < kArgXmmCount) argRegister[i] = XMM0 + xmm++;
        } else if (code == kCallInt32 || code == kCallUint32 || code == kCallQuad) {
            if (gp < 6) argRegister[i] = regs::kArgRegisters[gp++];
        } else {
            return decline(ins);
        }
        if (argRegister[i] < 0) {
            // Eight floating registers take every floating argument a descriptor can
            // hold: a four-float value never reaches the stack.
            if (code == kCallFloat4) return decline(ins);
            argOffset[i] = int32_t(stackBytes);
            stackBytes += 8;
        }
    }
    if (stackBytes > m_stackArgBytes) m_stackArgBytes = stackBytes;
    // The general registers this call's arguments arrive in: a 32-bit argument is widened
    // from a register outside them, else a later argument placed in that register would be
    // overwritten when the 32-bit value is put back for its widening.
    RegisterSet argumentRegisters = 0;
    for (int i = 0; i < n; ++i)
        if (argRegister[i] >= 0 && argRegister[i] < XMM0) argumentRegisters |= regs::bit(argRegister[i]);
    // The result arrives in rax or xmm0. It keeps that register while the values the call
    // clobbers are put back after it: a constant put back through a scratch register must
    // not take the one the result's spill reads.
    // Which arguments of a cold call sat in a register before it: the others, when they
    // have a stack copy already, are loaded from it on the call's own path.
    bool argumentHeld[8] = {};
    for (int i = 0; i < n; ++i) argumentHeld[i] = ins->callArg(i)->inReg();
    RegisterSet result = 0;
    const int resultRegister = isXmmType(ins->type()) ? XMM0 : RAX;
    // Around a cold call the value the result displaces keeps a register too.
    if (LirIns* occupant = m_regs.active[resultRegister]; cold && occupant && occupant != ins)
        displaceValue(occupant, regs::bit(resultRegister));
    if (present(ins)) result = regs::bit(takeResultRegister(ins, regs::bit(resultRegister)));
    ColdSave saves[32];
    int saveCount = 0;
    if (cold)
        saveCount = reloadAroundColdCall(result, saves);
    else
        evictForCall(result);
    if (present(ins)) releaseValue(ins);
    if (indirect) {
        // In execution order: the target into rax, then "call rax".
        put(rr(0, 0x40, {0xFF}, 0xD0, 0, RAX), 8, "call (%s)", x64Name64(RAX));
        getSpecificRegister(ins->callArg(n), RAX);
    } else {
        call(reinterpret_cast<uint8_t*>(ci->address));
    }
    for (int i = 0; i < n; ++i) {
        LirIns* arg = ins->callArg(i);
        int r = argRegister[i];
        uint32_t code = types[n - 1 - i];
        if (r < 0) {
            // The outgoing area at rsp. A 32-bit value is widened in its own register:
            // every other use of it reads the low half only.
            if (code == kCallDouble) {
                movsdStoreRsp(argOffset[i], getRegisterFor(arg, kXmmManaged));
                continue;
            }
            if (code == kCallFloat) {
                movssStoreRsp(argOffset[i], getRegisterFor(arg, kXmmManaged));
                continue;
            }
            int g = getRegisterFor(arg, kGeneralManaged);
            movqStore(argOffset[i], RSP, g);
            if (code == kCallInt32) movsxd(g, g);
            else if (code == kCallUint32) alu32(X64Alu::Mov, g, g);
            continue;
        }
        // Integer arguments are passed widened: a 32-bit value is extended to 64 bits.
        if (code == kCallInt32 || code == kCallUint32) {
            if (LirIns* other = m_regs.active[r]; other && other != arg) evictValue(other);
            if (arg->isop(LIR_immi) && !arg->isBlind()) {
                // A constant arrives widened already.
                const int32_t v = arg->immI();
                loadImm64(r, code == kCallInt32 ? uint64_t(int64_t(v)) : uint64_t(uint32_t(v)), false);
                continue;
            }
            int ra = getRegisterFor(arg, (kGeneralManaged & ~regs::kCalleeSaved & ~argumentRegisters) | regs::bit(r));
            if (code == kCallInt32)
                movsxd(r, ra);
            else
                alu32(X64Alu::Mov, r, ra);
            continue;
        }
        getSpecificRegister(arg, r);
    }
    if (cold) {
        for (int i = 0; i < n; ++i) {
            LirIns* arg = ins->callArg(i);
            if (!argumentHeld[i] && arg->inReg() && arg->inSlot() && !canRematerialize(arg)) evictValue(arg);
        }
    }
    saveAroundColdCall(saves, saveCount);
}

namespace {

// The multiplier and shift that turn a signed 32-bit division by d (2 <= |d| < 2^31) into
// the high word of a product: the quotient of every dividend, as idiv gives it.
struct DivisionMagic {
    int32_t multiplier;
    int shift;
};

DivisionMagic divisionMagic(int32_t d) {
    const uint32_t two31 = 0x80000000u;
    const uint32_t ad = d < 0 ? 0u - uint32_t(d) : uint32_t(d);
    const uint32_t t = two31 + (uint32_t(d) >> 31);
    const uint32_t anc = t - 1 - t % ad;
    int p = 31;
    uint32_t q1 = two31 / anc, r1 = two31 - q1 * anc, q2 = two31 / ad, r2 = two31 - q2 * ad, delta;
    do {
        p++;
        q1 *= 2;
        r1 *= 2;
        if (r1 >= anc) q1++, r1 -= anc;
        q2 *= 2;
        r2 *= 2;
        if (r2 >= ad) q2++, r2 -= ad;
        delta = ad - r2;
    } while (q1 < delta || (q1 == delta && r1 == 0));
    const uint32_t m = q2 + 1;
    return {int32_t(d < 0 ? 0u - m : m), p - 32};
}

}  // namespace

void Assembler::lowerDivide(LirIns* ins) {
    // modi's operand is its divi; each writes the division of its own. idiv faults on a
    // zero divisor and on the quotient 2^31 (-2^31 / -1), which a program may ask for: the
    // divisors 0 and -1 never reach it. x / 0 is 0 remainder x, x / -1 is -x (wrapping)
    // remainder 0, so that x = quotient * divisor + remainder holds for every pair.
    LirIns* division = ins->isop(LIR_modi) ? ins->oprnd1() : ins;
    if (!division->isop(LIR_divi)) return decline(ins);
    LirIns* a = division->oprnd1();
    LirIns* b = division->oprnd2();
    const bool remainder = ins->isop(LIR_modi);
    const int result = remainder ? RDX : RAX;
    const int other = remainder ? RAX : RDX;
    takeResultRegister(ins, regs::bit(result));
    releaseValue(ins);
    if (LirIns* v = m_regs.active[other]) evictValue(v);
    if (!b->isop(LIR_immi)) return lowerVariableDivide(a, b);
    const int32_t c = b->immI();
    if (c == 0 || c == -1) {
        // In execution order: the dividend into eax; (x / 0) mov edx, eax; xor eax, eax
        // or (x / -1) xor edx, edx; neg eax.
        if (c == 0) {
            alu32(X64Alu::Xor, RAX, RAX);
            alu32(X64Alu::Mov, RDX, RAX);
        } else {
            negl(RAX);
            alu32(X64Alu::Xor, RDX, RDX);
        }
        getSpecificRegister(a, RAX);
        return;
    }
    if (c != 1 && c != INT32_MIN && !b->isBlind()) {
        // idiv takes tens of cycles; a product by the divisor's reciprocal a few. In execution
        // order: movsxd rdx, eax; imulq rdx, rdx, m; sarq rdx, 32 (the product's high word);
        // addl/subl edx, eax where the multiplier's sign differs from the divisor's; sarl edx, s;
        // t = edx >>> 31; addl edx, t (a negative quotient rounds towards 0): the quotient.
        // Then movl eax, edx, or for the remainder imuli t, edx, c; movl edx, eax; subl edx, t.
        const DivisionMagic m = divisionMagic(c);
        const int t = scratchRegister(kGeneralManaged & ~regs::bit(RAX) & ~regs::bit(RDX));
        if (remainder) {
            alu32(X64Alu::Sub, RDX, t);
            alu32(X64Alu::Mov, RDX, RAX);
            imuli(t, RDX, c);
        } else {
            alu32(X64Alu::Mov, RAX, RDX);
        }
        alu32(X64Alu::Add, RDX, t);
        shiftByImm(X64Shift::Shr, false, t, 31);
        alu32(X64Alu::Mov, t, RDX);
        if (m.shift) shiftByImm(X64Shift::Sar, false, RDX, m.shift);
        if (c > 0 && m.multiplier < 0) alu32(X64Alu::Add, RDX, RAX);
        if (c < 0 && m.multiplier > 0) alu32(X64Alu::Sub, RDX, RAX);
        shiftByImm(X64Shift::Sar, true, RDX, 32);
        imulqi(RDX, RDX, m.multiplier);
        movsxd(RDX, RAX);
        if (LirIns* v = m_regs.active[RDX]) evictValue(v);
        getSpecificRegister(a, RAX);
        return;
    }
    // In execution order: the dividend into eax; edx = eax >> 31; d = divisor; idiv d.
    int d = scratchRegister(kGeneralManaged & ~regs::bit(RAX) & ~regs::bit(RDX));
    idivl(d);
    loadImm32(d, c, b->isBlind());
    shiftByImm(X64Shift::Sar, false, RDX, 31);
    alu32(X64Alu::Mov, RDX, RAX);
    if (LirIns* v = m_regs.active[RDX]) evictValue(v);
    getSpecificRegister(a, RAX);
}

void Assembler::lowerVariableDivide(LirIns* a, LirIns* b) {
    // The divisor keeps its register through the whole sequence, read at several points.
    const int d = getRegisterFor(b, kGeneralManaged & ~regs::bit(RAX) & ~regs::bit(RDX));
    // In execution order:
    //     leal edx, 1(d); cmpl edx, 1; jbe special    (d is 0 or -1)
    //     movl edx, eax; sarl edx, 31; idivl d; jmp done
    // special:                                        (d all zeros or all ones)
    //     movl edx, d; notl edx; andl edx, eax        (remainder: x & ~d)
    //     negl eax; andl eax, d                       (quotient: -x & d)
    // done:
    uint8_t* done = m_code;
    alu32(X64Alu::And, RAX, d);
    negl(RAX);
    alu32(X64Alu::And, RDX, RAX);
    notl(RDX);
    alu32(X64Alu::Mov, RDX, d);
    uint8_t* special = m_code;
    jmp(done);
    idivl(d);
    shiftByImm(X64Shift::Sar, false, RDX, 31);
    alu32(X64Alu::Mov, RDX, RAX);
    jcc(X64Cond::BE, special);
    alu32Imm8(X64Alu::Cmp, RDX, 1);
    leal(RDX, 1, d);
    if (a == b)
        alu32(X64Alu::Mov, RAX, d);
    else
        getSpecificRegister(a, RAX);
}

// ---- Branches, labels and exits -----------------------------------------------------------

Assembler::LabelState* Assembler::labelState(LirIns* label) {
    for (auto& [l, s] : m_labels)
        if (l == label) return &s;
    return nullptr;
}

void Assembler::saveLabelState(LirIns* label, uint8_t* address) {
    if (LabelState* s = labelState(label)) {
        *s = LabelState{m_regs, address};
        return;
    }
    m_labels.emplace_back(label, LabelState{m_regs, address});
}

namespace {

RegisterSet wantedRegisters(const RegisterState& saved) {
    RegisterSet wanted = 0;
    for (int r = 0; r < 32; ++r)
        if (saved.active[r]) wanted |= regs::bit(r);
    return wanted;
}

// The register the other side of a merge holds v in, as a set (empty when it holds it in
// none).
RegisterSet wantedPlace(const RegisterState& saved, const LirIns* v) {
    for (int r = 0; r < 32; ++r)
        if (saved.active[r] == v) return regs::bit(r);
    return 0;
}

}  // namespace

void Assembler::displaceValue(LirIns* v, RegisterSet avoid, RegisterSet preferred) {
    // A register move costs less than the stack copy a restore needs, which the value's
    // definition would have to write on every path.
    const int r = v->reg();
    const RegisterSet kind = r >= XMM0 ? kXmmManaged : kGeneralManaged;
    // The register a merge's other side wants v in, when it is free, takes one move where
    // a spare one took two (the second when the merge later placed v there).
    const RegisterSet place = m_regs.free & m_regs.managed & kind & preferred;
    const RegisterSet spare = place ? place : m_regs.free & m_regs.managed & kind & ~avoid;
    if (!spare) return evictValue(v);
    const int r2 = __builtin_ctz(spare);
    m_regs.retire(r);
    m_regs.add(v, r2);
    emitRegisterMove(r, r2);
}

void Assembler::mergeUnion(const RegisterState& saved) {
    const RegisterSet wanted = wantedRegisters(saved);
    std::vector<std::pair<int, LirIns*>> place;
    bool moved = false;
    for (int r = 0; r < 32; ++r) {
        LirIns* cur = m_regs.active[r];
        LirIns* want = saved.active[r];
        if (want && want != cur) {
            place.emplace_back(r, want);
            if (cur) {
                displaceValue(cur, wanted, wantedPlace(saved, cur));
                moved = true;
            }
        }
    }
    // Each wanted register is free now; a value held elsewhere moves into it.
    for (auto [r, v] : place) getSpecificRegister(v, r);
    if (moved && (m_logFlags & kLogVerbose)) outputLine("## merging registers (union) with existing edge");
}

void Assembler::mergeIntersect(const RegisterState& saved) {
    const RegisterSet wanted = wantedRegisters(saved);
    std::vector<std::pair<int, LirIns*>> place;
    bool moved = false;
    for (int r = 31; r >= 0; --r) {
        LirIns* cur = m_regs.active[r];
        LirIns* want = saved.active[r];
        if (cur == want) continue;
        if (want) place.emplace_back(r, want);
        if (!cur) continue;
        if (const RegisterSet at = wantedPlace(saved, cur))
            displaceValue(cur, wanted, at);
        else
            evictValue(cur);
        moved = true;
    }
    for (auto [r, v] : place) getSpecificRegister(v, r);
    if (moved && (m_logFlags & kLogVerbose)) outputLine("## merging registers (intersect) with existing edge");
}

void Assembler::keepPendingLiveValues(RegisterSet excluded) {
    reserveCalleeSavedParamSlots(m_fragment->buffer);
    for (LirIns* live : m_pendingLive) {
        LirIns* v = live->oprnd1();
        // A float4 constant gets a stack copy only where a restore asks for one.
        if (!v->isop(LIR_immf4)) stackOffsetOf(v);
        if (v->isImm()) continue;
        const bool xmm = live->isop(LIR_lived) || live->isop(LIR_livef) || live->isop(LIR_livef4);
        getRegisterFor(v, (xmm ? kXmmManaged : kGeneralManaged) & ~excluded);
    }
    m_pendingLive.clear();
}

void Assembler::branchTo(const X64Cond* cond, LirIns* label, JumpSpelling spelling) {
    LabelState* s = labelState(label);
    uint8_t* target = s ? s->address : nullptr;
    if (cond)
        jcc(*cond, target, spelling);
    else
        jmp(target);
    if (!target) {
        // The absolute form: the patch goes into the literal after FF 25.
        uint8_t* at = m_code;
        const bool conditional = at[0] != 0xFF;
        if (conditional) at += 2;
        m_patches.push_back(Patch{at, label, conditional});
    }
}

void Assembler::countExit(uint32_t* counter) {
    // In execution order: push rax; rax = counter; incl (rax); pop rax. Only the load has a
    // listing line.
    static const uint8_t kPopRax = 0x58, kIncAtRax[2] = {0xFF, 0x00}, kPushRax = 0x50;
    ensureRoom(16);
    writeBytes(&kPopRax, 1);
    writeBytes(kIncAtRax, 2);
    m_verboseMark = m_code;
    loadImm64(RAX, reinterpret_cast<uint64_t>(counter), false);
    ensureRoom(1);
    writeBytes(&kPushRax, 1);
    m_verboseMark = m_code;
}

void Assembler::lowerLabel(LirIns* ins) {
    if (ins == m_coldEntry) return enterColdJoin(ins);
    if ((m_logFlags & kLogCountExits) && ins == m_fragment->loopLabel && m_fragment->loopCounter)
        countExit(m_fragment->loopCounter);
    if (LabelState* s = labelState(ins)) {
        RegisterState saved = s->regs;
        mergeIntersect(saved);
        labelState(ins)->address = m_code;
        leaveLoop(ins);
    } else {
        saveLabelState(ins, m_code);
    }
    if (m_logFlags & kLogVerbose) {
        char name[LirPrinter::kRefBufSize] = "label";
        if (m_printer) m_printer->formatRef(name, ins, true);
        std::string text = std::string("[") + name + "]";
        verboseLine(text.c_str());
    }
}

void Assembler::lowerJump(LirIns* target) {
    dropAllRegisters();
    LabelState* s = labelState(target);
    if (s && s->address) {
        RegisterState saved = s->regs;
        mergeUnion(saved);
        // The label's code may follow right here (the slow way between went to the cold area).
        if (labelState(target)->address != m_code) jmp(labelState(target)->address);
        return;
    }
    keepPendingLiveValues(0);
    if (s) {
        mergeIntersect(RegisterState(s->regs));
    } else {
        keepLoopCells(m_branch);
        saveLabelState(target, nullptr);
    }
    branchTo(nullptr, target);
}

void Assembler::lowerBranch(LirIns* ins) {
    LirIns* cond = ins->condition();
    LirIns* target = ins->branchTarget();
    if (ins == m_coldBranch) {
        m_coldBranch = nullptr;
        // The path starts with what takes the registers from where the branch leaves them
        // (the target's assignment) to where its code wants them.
        RegisterState saved = labelState(target)->regs;
        mergeUnion(saved);
        uint8_t* path = leaveColdPath();
        // The branch goes to the path; the code that runs falls through to the target.
        jumpOn(flagTest(cond, ins->isop(LIR_jt)), path);
        testCondition(cond, ins);
        return;
    }
    if (cond->isop(LIR_immi)) {
        bool taken = (cond->immI() != 0) == ins->isop(LIR_jt);
        if (taken) lowerJump(target);
        return;
    }
    if (isFloatCompare(cond->opcode())) return lowerFloatBranch(ins->isop(LIR_jf), cond, target);
    // A compare jumps on its own flags rather than on a Boolean made of them.
    conditionalJumpTo(flagTest(cond, ins->isop(LIR_jf)), target);
    // Restores never touch the flags, so the test may come before them.
    testCondition(cond, ins);
}

void Assembler::lowerFloatBranch(bool onFalse, LirIns* cond, LirIns* target) {
    // In execution order: ucomisd or ucomiss; the jumps (two for an equality).
    conditionalJumpTo(flagTest(cond, onFalse), target);
    compareFloatOperands(cond);
}

Assembler::FlagTest Assembler::flagTest(const LirIns* cond, bool onFalse) {
    const LirOpcode op = cond->opcode();
    FlagTest t{X64Cond::NE};
    if (isIntCompare(op) || op == LIR_eqf4) t.spelling = onFalse ? JumpSpelling::WhenFalse : JumpSpelling::WhenTrue;
    if (isIntCompare(op)) {
        t.cond = intCondition(op);
    } else if (op == LIR_eqf4) {
        t.cond = X64Cond::E;  // no lane differs
    } else if (isFloatCompare(op)) {
        const LirOpcode d = doubleCompare(op);
        if (d == LIR_eqd) {
            if (onFalse) return FlagTest{X64Cond::NE, true, X64Cond::P};
            return FlagTest{X64Cond::E, false, X64Cond::O, true, X64Cond::P};
        }
        t.cond = d == LIR_ltd || d == LIR_gtd ? X64Cond::A : X64Cond::AE;
    }
    if (onFalse) t.cond = invert(t.cond);
    return t;
}

void Assembler::jumpOn(const FlagTest& t, uint8_t* target) {
    // In execution order: (j(unlessIf) past;) (j(orIf) target;) j(cond) target; past:
    uint8_t* past = m_code;
    jcc(t.cond, target, t.spelling);
    if (t.hasOrIf) jcc(t.orIf, target);
    if (t.hasUnlessIf) jcc(t.unlessIf, past);
}

void Assembler::conditionalJumpTo(const FlagTest& t, LirIns* target) {
    LabelState* s = labelState(target);
    if (s && s->address && !m_inCold &&
        std::find(m_coldEntries.begin(), m_coldEntries.end(), target) != m_coldEntries.end() &&
        jumpToColdEntry(t, target))
        return;
    if (s && s->address) {
        RegisterState saved = s->regs;
        mergeUnion(saved);
        jumpOn(t, labelState(target)->address);
        return;
    }
    keepPendingLiveValues(0);
    if (s) {
        mergeIntersect(RegisterState(s->regs));
    } else {
        evictRegisters(m_regs.managed);
        keepLoopCells(m_branch);
        saveLabelState(target, nullptr);
    }
    // Each jump to the label is patched on its own; the one past them keeps its place (a
    // patched jump keeps its length).
    uint8_t* past = m_code;
    branchTo(&t.cond, target, t.spelling);
    if (t.hasOrIf) branchTo(&t.orIf, target);
    if (t.hasUnlessIf) jcc(t.unlessIf, past);
}

int Assembler::orderRegisterMoves(const RegisterMove* moves, int count, RegisterSet spare, RegisterMove* order) {
    // One whose target no pending move still reads goes first; a cycle goes through a spare
    // register of its kind, which takes one source's value and gives it to its readers.
    RegisterMove pending[32];
    std::copy(moves, moves + count, pending);
    bool done[32] = {};
    int n = 0;
    for (int left = count; left > 0;) {
        bool progress = false;
        for (int i = 0; i < count; ++i) {
            if (done[i]) continue;
            bool read = false;
            for (int j = 0; j < count; ++j) read = read || (!done[j] && j != i && pending[j].src == pending[i].dst);
            if (read) continue;
            order[n++] = pending[i];
            done[i] = true;
            left--;
            progress = true;
        }
        if (progress) continue;
        int i = 0;
        while (done[i]) i++;
        const RegisterSet kind = spare & (pending[i].dst >= XMM0 ? kXmmManaged : kGeneralManaged);
        if (!kind) return -1;
        const int temp = regs::lowest(kind);
        spare &= ~regs::bit(temp);
        order[n++] = RegisterMove{temp, pending[i].src};
        const int from = pending[i].src;
        for (int j = 0; j < count; ++j)
            if (!done[j] && pending[j].src == from) pending[j].src = temp;
    }
    return n;
}

bool Assembler::jumpToColdEntry(const FlagTest& t, LirIns* entry) {
    const RegisterState want = labelState(entry)->regs;
    uint8_t* address = labelState(entry)->address;
    // Each value the entry wants comes from the register the fast way holds it in here, from
    // a register it is given here that was free (its stretch of the fast way grows, no code),
    // or is rebuilt or reloaded in the stub, after the moves.
    RegisterMove moves[32];
    int moveCount = 0;
    LirIns* loads[32] = {};
    RegisterSet sources = 0;
    RegisterSet wanted = 0;
    for (int r = 0; r < 32; ++r) {
        LirIns* v = want.active[r];
        if (!v) continue;
        wanted |= regs::bit(r);
        if (v->inReg()) {
            if (m_regs.active[v->reg()] != v) return false;
            continue;
        }
        if (v->type() == LirType::Float4) return false;
        // A rebuild that reads no register: a constant without a scratch register, an
        // area's address, a frame cell; anything else reloads from its own slot.
        const bool rebuilt = canRematerialize(v);
        const bool plain = v->isop(LIR_immi) || v->isop(LIR_immq) || v->isop(LIR_allocp) ||
                           (isCellValue(v) && v->loadBase()->isop(LIR_allocp));
        if (rebuilt && !plain) return false;
        if (!rebuilt) {
            const RegisterSet kind = r >= XMM0 ? kXmmManaged : kGeneralManaged;
            const RegisterSet free = m_regs.free & m_regs.managed & kind;
            if (free) {
                m_regs.add(v, (free & regs::bit(r)) ? r : regs::lowest(free));
                continue;
            }
        }
        loads[r] = v;
    }
    for (int r = 0; r < 32; ++r) {
        LirIns* v = want.active[r];
        if (!v || loads[r] || v->reg() == r) continue;
        moves[moveCount++] = RegisterMove{r, v->reg()};
        sources |= regs::bit(v->reg());
    }
    int loadCount = 0;
    for (LirIns* v : loads) loadCount += v ? 1 : 0;
    if (moveCount == 0 && loadCount == 0) {
        jumpOn(t, address);
        return true;
    }
    RegisterMove order[64];
    const int orderCount = orderRegisterMoves(moves, moveCount, m_regs.managed & ~wanted & ~sources, order);
    if (orderCount < 0) return false;
    const size_t most = 16 + 24 * size_t(orderCount + loadCount);
    // A stub written right below the entry (the last branch to it, the first the walk meets)
    // falls through into it.
    const bool below = m_coldCode == address && size_t(m_coldCode - m_coldLow) >= most;
    if (!enterColdArea(most)) return false;
    if (m_logFlags & kLogVerbose) outputLine("----------------------------------- ## END cold path");
    // Written backwards: the jump to the entry, the loads, the moves.
    if (!below) jmp(address);
    for (int r = 31; r >= 0; --r) {
        if (!loads[r]) continue;
        queueNote("  <= restore %s", loads[r]);
        rematerialize(loads[r], r);
    }
    for (int i = orderCount - 1; i >= 0; --i) emitRegisterMove(order[i].dst, order[i].src);
    uint8_t* stub = leaveColdPath();
    jumpOn(t, stub);
    return true;
}

void Assembler::testCondition(LirIns* cond, LirIns* user) {
    const LirOpcode op = cond->opcode();
    if (isIntCompare(op)) return compareIntOperands(cond, user);
    if (isFloatCompare(op)) return compareFloatOperands(cond);
    if (op == LIR_eqf4) return compareFloat4Operands(cond, scratchRegister(kGeneralManaged));
    int rc = conditionRegister(cond);
    alu32Imm8(X64Alu::Cmp, rc, 0);
}

void Assembler::lowerGuard(LirIns* ins) {
    LirIns* cond = ins->condition();
    // A known condition leaves always or never: no test, and no exit when it never leaves.
    if (cond->isop(LIR_immi)) {
        if ((cond->immI() != 0) != ins->isop(LIR_xt)) return;
        m_fragment->exitCount += 1;
        return jmp(exitFor(ins));
    }
    m_fragment->exitCount += 1;
    uint8_t* exit = exitFor(ins);
    jumpOn(flagTest(cond, ins->isop(LIR_xf)), exit);
    testCondition(cond, ins);
}

void Assembler::lowerOverflowGuard(LirIns* ins) {
    m_fragment->exitCount += 1;
    jcc(X64Cond::O, exitFor(ins));
    lowerOverflowArithmetic(ins);
}

void Assembler::lowerOverflowBranch(LirIns* ins) {
    // Steps of a conditional branch, on the overflow of the arithmetic written before it.
    conditionalJumpTo(FlagTest{X64Cond::O}, ins->branchTarget());
    lowerOverflowArithmetic(ins);
}

void Assembler::lowerOverflowArithmetic(LirIns* ins) {
    // The value is unused, but the overflow still leaves or jumps: it is computed into a
    // register that nothing reads.
    if (!present(ins)) getRegisterFor(ins, kGeneralManaged);
    const LirOpcode op = ins->opcode();
    const bool quad = op == LIR_addjovq || op == LIR_subjovq;
    const bool mul = op == LIR_mulxovi || op == LIR_muljovi;
    const X64Alu alu = op == LIR_addxovi || op == LIR_addjovi || op == LIR_addjovq ? X64Alu::Add : X64Alu::Sub;
    LirIns* a = ins->oprnd1();
    LirIns* b = ins->oprnd2();
    int r = takeResultRegister(ins, kGeneralManaged);
    releaseValue(ins);
    // A constant that may appear in the code is the instruction's immediate (imul's three-
    // operand form sets the overflow flag as the two-operand one does).
    const bool imm = a != b && plainImmediate(b) &&
                     (quad ? b->isop(LIR_immq) && int64_t(b->immQ()) == int32_t(b->immQ()) : b->isop(LIR_immi));
    if (imm) {
        const int32_t v = quad ? int32_t(b->immQ()) : b->immI();
        if (mul) {
            imuli(r, getRegisterFor(a, kGeneralManaged), v);
            return;
        }
        if (quad)
            fitsInt8(v) ? alu64Imm8(alu, r, int8_t(v)) : alu64Imm(alu, r, v);
        else
            fitsInt8(v) ? alu32Imm8(alu, r, int8_t(v)) : alu32Imm(alu, r, v);
    } else {
        int rb = getRegisterFor(b, a == b ? kGeneralManaged : kGeneralManaged & ~regs::bit(r));
        if (mul)
            imull(r, rb);
        else
            quad ? alu64(alu, r, rb) : alu32(alu, r, rb);
    }
    // A branch's operand read for the last time is made in the result's register (what the
    // branch's target reads holds its register there already).
    if (isOverflowBranchOpcode(op) && !a->inReg() && (m_regs.free & m_regs.managed & regs::bit(r))) {
        assignRegister(a, r);
        return;
    }
    int ra = getRegisterFor(a, kGeneralManaged);
    if (ra != r) quad ? alu64(X64Alu::Mov, r, ra) : alu32(X64Alu::Mov, r, ra);
}

void Assembler::swapCodeStreams() {
    std::swap(m_chunkStart, m_exitStart);
    std::swap(m_chunkFloor, m_exitFloor);
    std::swap(m_chunkEnd, m_exitEnd);
    std::swap(m_code, m_exitCode);
    // Each chunk keeps its cold portions; the next cold path takes a fresh one.
    m_coldCode = m_coldLow = nullptr;
    if (!m_code) newCodeChunk();
    m_verboseMark = m_code;
}

uint8_t* Assembler::exitFor(LirIns* guard) {
    if (m_logFlags & kLogVerbose) {
        char line[96];
        std::snprintf(line, sizeof line, "----------------------------------- ## END exit block %p",
                      static_cast<void*>(guard));
        outputLine(line);
    }
    // 1-2. The exit starts with the registers as they are at the guard.
    RegisterState atGuard = m_regs;
    dropAllRegisters();
    // 3. Exit blocks go to their own chunk.
    swapCodeStreams();
    // 4. Leave through the shared epilogue with the guard record as the result.
    if (!m_epilogue) {
        ret();
        pop(RBP);
        m_epilogue = m_code;
    }
    // The record keeps where its jump lies, to send it straight to the exit's target later.
    jumpToPatchable(m_epilogue);
    if (m_fragment->exitJumpSlot)
        if (uint8_t** slot = m_fragment->exitJumpSlot(guard->guardRecord())) {
            *slot = m_code;
            m_exitJumpSlots.push_back(slot);
        }
    alu64(X64Alu::Mov, RSP, RBP);
    if ((m_logFlags & kLogCountExits) && m_fragment->exitCounter)
        if (uint32_t* counter = m_fragment->exitCounter(guard->guardRecord())) countExit(counter);
    loadImm64(RAX, reinterpret_cast<uint64_t>(guard->guardRecord()), true);
    // 5-6. The caller's callee-saved values go back into their registers.
    assignCalleeSavedParams(m_fragment->buffer);
    assignArgumentParams(m_fragment->buffer);
    mergeIntersect(atGuard);
    // 7. Back to the main code.
    uint8_t* block = m_code;
    swapCodeStreams();
    m_regs = atGuard;
    for (int r = 0; r < 32; ++r)
        if (m_regs.active[r]) m_regs.active[r]->setReg(r);
    if (m_logFlags & kLogVerbose) {
        char line[64];
        std::snprintf(line, sizeof line, "%p:", static_cast<void*>(block));
        outputLine(line);
        outputLine("----------------------------------- ## BEGIN exit block (LIR_xt|LIR_xf)");
    }
    return block;
}

void Assembler::jumpThroughTable(uint8_t* table, int index) {
    ensureRoom(32);
    if (fitsInt32(int64_t(reinterpret_cast<intptr_t>(table)))) return jmpTable(index, table);
    int s = scratchRegister(regs::kGeneral & regs::kManaged & ~regs::bit(index) & ~regs::bit(R13));
    jmpTable(index, s);
    // The table lies just above, in the same chunk: a lea reaches it.
    loadImm64(s, reinterpret_cast<uint64_t>(table), true);
}

void Assembler::listTableEntry(uint32_t i, const LirIns* target) {
    if (!(m_logFlags & kLogVerbose)) return;
    char name[LirPrinter::kRefBufSize] = "?";
    if (m_printer) m_printer->formatRef(name, target, false);
    char line[LirPrinter::kRefBufSize + 32];
    std::snprintf(line, sizeof line, "   %u: [&%s]", i, name);
    outputLine(line);
}

void Assembler::lowerJumpTable(LirIns* ins) {
    uint32_t n = ins->jumpTableSize();
    LirIns** targets = ins->jumpTargets();
    // The table and the jump go into one chunk: a table that a fresh chunk cannot hold
    // with room to spare is declined.
    if (size_t(n) * 8 + 64 > m_memory->chunkSize() / 2) return decline(ins);
    dropAllRegisters();
    // 1. Targets already placed decide where values are; they must not disagree, since no
    // code can run between the jump and a target to reconcile them.
    bool backward = false;
    for (uint32_t i = n; i-- > 0;) {
        LabelState* s = targets[i] ? labelState(targets[i]) : nullptr;
        if (!s) {
            backward = true;
            continue;
        }
        for (int r = 0; r < 32; ++r) {
            LirIns* want = s->regs.active[r];
            if (!want) continue;
            if ((m_regs.active[r] && m_regs.active[r] != want) || (want->inReg() && want->reg() != r))
                return decline(ins);
            if (!m_regs.active[r]) m_regs.add(want, r);
        }
        listTableEntry(i, targets[i]);
    }
    if (m_logFlags & kLogVerbose) outputLine("forward edges");
    int index = getRegisterFor(ins->oprnd1(), regs::kBaseCapable & regs::kManaged & ~regs::bit(R13));
    // 2. Targets still to come expect what the jump leaves in registers.
    if (backward) {
        keepPendingLiveValues(regs::bit(index));
        RegisterState copy = m_regs;
        copy.active[index] = nullptr;
        copy.free |= regs::bit(index);
        for (uint32_t i = n; i-- > 0;) {
            if (!targets[i]) return decline(ins);
            if (!labelState(targets[i])) {
                RegisterState saved = m_regs;
                m_regs = copy;
                saveLabelState(targets[i], nullptr);
                m_regs = saved;
                listTableEntry(i, targets[i]);
            }
        }
        if (m_logFlags & kLogVerbose) outputLine("backward edges");
    }
    // 3. The table lies in the code right above the jump, and is filled when the walk is
    // over; its line stands next to the jump's.
    ensureRoom(size_t(n) * 8 + 64);
    m_code -= size_t(n) * 8;
    std::memset(m_code, 0, size_t(n) * 8);
    uint8_t* table = m_code;
    m_verboseMark = m_code;
    m_tables.emplace_back(table, ins);
    if (m_logFlags & kLogVerbose) {
        char line[64];
        std::snprintf(line, sizeof line, "[%p]:", static_cast<void*>(table));
        outputLine(line);
    }
    jumpThroughTable(table, index);
}

void Assembler::resolvePatches() {
    for (auto [table, ins] : m_tables) {
        for (uint32_t i = 0; i < ins->jumpTableSize(); ++i) {
            LabelState* s = labelState(ins->jumpTargets()[i]);
            if (!s || !s->address) {
                m_error = kErrorLabelNeverPlaced;
                return;
            }
            uint64_t target = reinterpret_cast<uint64_t>(s->address);
            std::memcpy(table + 8 * i, &target, 8);
        }
    }
    for (const Patch& p : m_patches) {
        LabelState* s = labelState(p.label);
        if (!s || !s->address) {
            m_error = kErrorLabelNeverPlaced;
            return;
        }
        // Loop back edges are all patched: where the label is near, the absolute jump
        // becomes a direct one, in the same bytes.
        uint8_t* at = p.branch;
        // Where the direct form ends: the jcc rel32 written over the short jcc, or the jmp.
        const uint8_t* end = p.conditional ? at + 4 : at + 5;
        if (!m_longBranches && fitsRel32(end, s->address)) {
            if (p.conditional) {
                // j!cc +14; jmp [rip]; target  ->  jcc rel32; a 10-byte nop (run only when
                // the branch is not taken, so that a loop's turn runs one instruction)
                static const uint8_t kNop10[10] = {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
                const uint8_t cond = uint8_t(invert(X64Cond(at[-2] & 0x0F)));
                at[-2] = 0x0F;
                at[-1] = uint8_t(0x80 | cond);
                std::memcpy(at + 4, kNop10, sizeof kNop10);
                at -= 2;
            } else {
                at[0] = 0xE9;
                std::memset(at + 5, 0xCC, 9);
            }
        }
        patchBranch(at, s->address);
        if (m_error) return;
    }
}

}  // namespace corvex
