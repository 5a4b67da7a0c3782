// Register state and allocation of the assembler: operands get registers at their last use,
// results give them up at their definition; values that must leave a register are restored
// (rebuilt or reloaded) where they are needed and spilled right after they are computed.
#include <cstdio>

#include "base/DebugAssert.h"
#include "vm/jit/x64/Assembler.h"

namespace corvex {

namespace {

bool isXmm(int r) { return r >= 16; }

}  // namespace

RegisterSet resultRegisterHint(const LirIns* value) {
    switch (value->opcode()) {
        case LIR_calli: return regs::bit(RAX);
        case LIR_calld: case LIR_callf: case LIR_callf4: return regs::bit(XMM0);
        case LIR_paramq: {
            int index = value->paramIndex();
            if (value->paramKind() == 0) return index < 6 ? regs::bit(regs::kArgRegisters[index]) : regs::kManaged;
            if (value->paramKind() == 1) return index < 5 ? regs::bit(regs::kSavedRegisters[index]) : regs::kManaged;
            if (value->paramKind() == LirIns::kParamFloatArgument && index < 8) return regs::bit(XMM0 + index);
            return regs::kManaged;
        }
        default: return 0;
    }
}

void RegisterState::add(LirIns* value, int r) {
    KESTREL_DEBUG_ASSERT((free & regs::bit(r)) != 0);
    value->setReg(r);
    active[r] = value;
    usePriority[r] = priorityCounter++;
    free &= ~regs::bit(r);
}

void RegisterState::retire(int r) {
    if (LirIns* v = active[r]) v->clearReg();
    active[r] = nullptr;
    free |= regs::bit(r) & managed;
}

int RegisterState::allocate(LirIns* value, RegisterSet allowed) {
    int r;
    RegisterSet f = free & allowed;
    if (f) {
        // 1. Callee-saved and hinted registers first, the lowest of the first non-empty set.
        RegisterSet s = f & regs::kCalleeSaved;
        RegisterSet h = resultRegisterHint(value);
        RegisterSet pick = (s & h) ? (s & h) : (f & h) ? (f & h) : s ? s : f;
        r = regs::lowest(pick);
    } else {
        // 2. The cheapest victim: rebuildable values cost nothing, others their last use.
        RegisterSet candidates = allowed & managed & ~free;
        KESTREL_DEBUG_ASSERT(candidates != 0);
        r = -1;
        int32_t best = 0;
        for (int i = 0; i < 32; ++i) {
            if (!(candidates & regs::bit(i))) continue;
            int32_t cost = owner->canRematerialize(active[i]) ? 0 : usePriority[i];
            if (r < 0 || cost < best) r = i, best = cost;
        }
        owner->evictValue(active[r]);
    }
    // 3. Record it.
    add(value, r);
    return r;
}

int SpillSlots::slotsFor(const LirIns* value) {
    if (value->isop(LIR_allocp)) return value->allocWords();
    switch (value->type()) {
        case LirType::Int64: case LirType::Double: return 2;
        case LirType::Float4: return 4;
        default: return 1;
    }
}

int SpillSlots::reserve(LirIns* value) {
    int n = slotsFor(value);
    int top = int(highest);
    if (n <= 1) {
        // 1. The lowest free slot, else one more.
        for (int i = 1; i <= top; ++i) {
            if (!owner[i]) {
                owner[i] = value;
                return i;
            }
        }
        if (top > kSlots - 2) return 0;
        highest = uint32_t(top + 1);
        owner[highest] = value;
        return int(highest);
    }
    // 2. Runs end on even slots (8-byte alignment), float4 runs on multiples of 4.
    bool quad = value->type() == LirType::Float4 && !value->isop(LIR_allocp);
    int step = quad ? 4 : 2;
    int e = quad ? n + ((4 - n % 4) % 4) : n + n % 2;
    for (; e <= top; e += step) {
        bool empty = true;
        for (int i = e; i > e - n && empty; --i) empty = owner[i] == nullptr;
        if (!empty) continue;
        for (int i = e; i > e - n; --i) owner[i] = value;
        return e;
    }
    // 3. Grow the area, padded for alignment.
    int pad = quad ? (4 - top % 4) % 4 : (n + top) % 2;
    if (kSlots - 1 - top < n + pad) return 0;
    for (int i = top + 1; i <= top + pad; ++i) owner[i] = nullptr;
    for (int i = top + pad + 1; i <= top + pad + n; ++i) owner[i] = value;
    highest = uint32_t(top + pad + n);
    return int(highest);
}

int32_t Assembler::stackOffsetOf(LirIns* value) {
    // Taken from the stack pointer (frameBaseOf), below every slot and the outgoing area.
    if (value->isFrameFloor()) return 0;
    if (!value->inSlot()) {
        int index = m_slots.reserve(value);
        if (index == 0) m_error = kErrorSlotsExhausted;
        value->setSlotIndex(index);
    }
    return -4 * value->slotIndex();
}

bool Assembler::canRematerialize(const LirIns* v) const {
    // A cell's register is loaded from the cell again.
    if (isCellValue(v)) return true;
    switch (v->opcode()) {
        case LIR_allocp:
            return true;
        case LIR_immi:
            return !v->isBlind() || fitsInt8(v->immI());
        case LIR_immq:
            return !v->isBlind() || fitsInt8(int64_t(v->immQ()));
        case LIR_immd: case LIR_immf: case LIR_immf4:
            return !v->isBlind();
        case LIR_addq: {
            LirIns* a = v->oprnd1();
            LirIns* b = v->oprnd2();
            return a->inReg() && a->reg() != R12 && (regs::kBaseCapable & regs::bit(a->reg())) && b->isop(LIR_immq) &&
                   fitsInt32(int64_t(b->immQ())) && (!b->isBlind() || fitsInt8(int64_t(b->immQ())));
        }
        case LIR_addi: {
            LirIns* a = v->oprnd1();
            LirIns* b = v->oprnd2();
            return a->inReg() && a->reg() != R12 && (regs::kBaseCapable & regs::bit(a->reg())) && b->isop(LIR_immi) &&
                   (!b->isBlind() || fitsInt8(b->immI()));
        }
        default:
            return false;
    }
}

int Assembler::scratchRegister(RegisterSet allowed) {
    // A placeholder with no preference; it is released at once.
    static thread_local uint64_t placeholderWord;
    placeholderWord = uint64_t(LIR_label) << LirIns::kOpcodeShift;
    auto* placeholder = reinterpret_cast<LirIns*>(&placeholderWord);
    int r = m_regs.allocate(placeholder, allowed);
    m_regs.retire(r);
    return r;
}

void Assembler::loadImm32(int r, int32_t v, bool hardened) {
    if (hardened && !fitsInt8(v)) {
        // In execution order: movl r, v ^ K; xorl r, K.
        alu32Imm(X64Alu::Xor, r, int32_t(m_k32));
        movlImm(r, int32_t(uint32_t(v) ^ m_k32));
        return;
    }
    movlImm(r, v);
}

void Assembler::loadImm64(int r, uint64_t v, bool clobberFlags, bool hardened) {
    if (v <= 0xFFFFFFFFu) {
        if (v == 0 && clobberFlags)
            alu32(X64Alu::Xor, r, r);
        else if (hardened && !fitsInt8(int32_t(uint32_t(v))))
            loadImm32(r, int32_t(uint32_t(v)), true);
        else
            movlImm(r, int32_t(uint32_t(v)));
    } else if (fitsInt32(int64_t(v)) && (!hardened || fitsInt8(int64_t(v)))) {
        movqImm32(r, int32_t(int64_t(v)));
    } else if (fitsInt32(int64_t(v))) {
        // Sign-extended halves: in execution order movqi32 r, v ^ K; movqi32 s, K; xorq r, s.
        int s = scratchRegister(regs::kGeneral & regs::kManaged & ~regs::bit(r));
        alu64(X64Alu::Xor, r, s);
        movqImm32(s, int32_t(m_k32));
        movqImm32(r, int32_t(uint32_t(v) ^ m_k32));
    } else if (hardened) {
        // In execution order: movq r, v ^ K; movq s, K; xorq r, s.
        int s = scratchRegister(regs::kGeneral & regs::kManaged & ~regs::bit(r));
        alu64(X64Alu::Xor, r, s);
        movqImm64(s, m_k64);
        movqImm64(r, v ^ m_k64);
    } else {
        // A constant near the code (an address of code or of what lies beside it) is made
        // from the code's own address, shorter than the 64-bit immediate. The lea's room is
        // made first: the displacement counts from where the lea ends (the 64-bit immediate
        // asks for its own room, and may start a new chunk, as it needs no reach).
        ensureRoom(8);
        const int64_t fromCode = int64_t(v - reinterpret_cast<uint64_t>(m_code));
        if (!m_longBranches && fitsInt32(fromCode))
            leaRip(r, int32_t(fromCode));
        else
            movqImm64(r, v);
    }
}

void Assembler::rematerialize(LirIns* value, int r) {
    if (isCellValue(value)) return loadCell(value, r);
    if (canRematerialize(value)) {
        switch (value->opcode()) {
            case LIR_allocp:
                leaq(r, stackOffsetOf(value), frameBaseOf(value));
                return;
            case LIR_immi:
                movlImm(r, value->immI());
                return;
            case LIR_immq:
                loadImm64(r, value->immQ(), false);
                return;
            // Constants are read from their copies where one is in reach; none of the forms
            // touches the flags.
            case LIR_immf: {
                if (loadPooledConstant(LIR_immf, r, uint32_t(value->immQ()), 0)) return;
                // In execution order: the bits into a scratch register, then into r.
                int g = scratchRegister(regs::kGeneral & regs::kManaged);
                movdToXmm(r, g);
                movlImm(g, int32_t(uint32_t(value->immQ())));
                return;
            }
            case LIR_immd: {
                if (loadPooledConstant(LIR_immd, r, value->immQ(), 0)) return;
                int g = scratchRegister(regs::kGeneral & regs::kManaged);
                movqToXmm(r, g);
                loadImm64(g, value->immQ(), false);
                return;
            }
            case LIR_immf4:
                lowerImmFloat4(value, r);
                return;
            case LIR_addq:
                leaq(r, int32_t(int64_t(value->oprnd2()->immQ())), value->oprnd1()->reg());
                return;
            case LIR_addi:
                leal(r, value->oprnd2()->immI(), value->oprnd1()->reg());
                return;
            default:
                break;
        }
    }
    int32_t disp = stackOffsetOf(value);
    switch (value->type()) {
        case LirType::Int64: movqLoad(r, disp, RBP); break;
        case LirType::Double: movsdLoad(r, disp, RBP); break;
        case LirType::Float: movssLoad(r, disp, RBP); break;
        case LirType::Float4: movupsLoad(r, disp, RBP); break;
        default: movlLoad(r, disp, RBP); break;
    }
}

void Assembler::emitSpill(int r, int32_t disp, int words) {
    if (!isXmm(r)) {
        if (words == 2)
            movqStore(disp, RBP, r);
        else
            movlStore(disp, RBP, r);
    } else if (words == 2) {
        movsdStore(disp, RBP, r);
    } else if (words == 4) {
        movupsStore(disp, RBP, r);
    } else {
        movssStore(disp, RBP, r);
    }
}

void Assembler::emitRegisterMove(int dst, int src) {
    if (!isXmm(dst) && !isXmm(src))
        alu64(X64Alu::Mov, dst, src);
    else if (!isXmm(dst))
        movqFromXmm(dst, src);
    else if (isXmm(src))
        movaps(dst, src);
    else
        movqToXmm(dst, src);
}

void Assembler::queueNote(const char* fmt, const LirIns* value) {
    if (!(m_logFlags & kLogVerbose) || !m_printer) return;
    char name[LirPrinter::kRefBufSize];
    m_printer->formatRef(name, value, true);
    char note[LirPrinter::kRefBufSize + 32];
    std::snprintf(note, sizeof note, fmt, name);
    m_notes += note;
}

// Both state lines start in the column where instruction text would start without bytes.
static const char kStateIndent[] = "                          ";

void Assembler::printSlotLine() {
    if (!m_printer) return;
    std::string line = std::string(kStateIndent) + "AR";
    char name[LirPrinter::kRefBufSize];
    char piece[LirPrinter::kRefBufSize + 32];
    for (uint32_t i = 1; i <= m_slots.highest && i < uint32_t(SpillSlots::kSlots); ++i) {
        LirIns* value = m_slots.owner[i];
        if (!value) continue;
        // A run is listed once, from its lowest slot; the value's slot index is its highest.
        uint32_t n = uint32_t(SpillSlots::slotsFor(value));
        m_printer->formatRef(name, value, true);
        if (n <= 1)
            std::snprintf(piece, sizeof piece, " %u(%s)", 4 * i, name);
        else
            std::snprintf(piece, sizeof piece, " %u-%u(%s)", 4 * i, 4 * (i + n) - 4, name);
        line += piece;
        while (i < m_slots.highest && m_slots.owner[i + 1] == value) ++i;
    }
    outputLine(line);
}

void Assembler::printRegisterLine() {
    if (!m_printer) return;
    std::string line = std::string(kStateIndent) + "RR";
    char name[LirPrinter::kRefBufSize];
    char piece[LirPrinter::kRefBufSize + 32];
    for (RegisterSet set = m_regs.activeSet(); set; set &= set - 1) {
        int r = regs::lowest(set);
        LirIns* value = m_regs.active[r];
        if (!value) continue;
        // A caller's callee-saved value that stays where it arrived says nothing.
        if (value->isop(LIR_paramq) && value->paramKind() == LirIns::kParamSaved && value->paramIndex() < 5 &&
            regs::kSavedRegisters[value->paramIndex()] == r)
            continue;
        m_printer->formatRef(name, value, true);
        std::snprintf(piece, sizeof piece, " %s(%s)", x64Name64(r), name);
        line += piece;
    }
    outputLine(line);
}

void Assembler::printLirLine(LirIns* ins) {
    if (!m_printer) return;
    char text[LirPrinter::kInsBufSize];
    m_printer->formatIns(text, ins);
    if (ins->isop(LIR_comment)) return outputLine(text);
    char line[LirPrinter::kInsBufSize + 32];
    std::snprintf(line, sizeof line, "    %s (in reg? %d)", text, ins->inReg() ? ins->reg() : -1);
    outputLine(line);
}

void Assembler::evictValue(LirIns* value) {
    KESTREL_DEBUG_ASSERT(value->inReg());
    int r = value->reg();
    queueNote("  <= restore %s", value);
    rematerialize(value, r);
    m_regs.retire(r);
}

int Assembler::getRegisterFor(LirIns* value, RegisterSet allowed) {
    // 1. A stack allocation owns its slots before it is addressed.
    if (value->isop(LIR_allocp) && !value->inSlot()) stackOffsetOf(value);
    // 2. Not in a register yet.
    if (!value->inReg()) return m_regs.allocate(value, allowed);
    // 3. Already in an allowed register.
    int r = value->reg();
    if (allowed & regs::bit(r)) {
        m_regs.usePriority[r] = m_regs.priorityCounter++;
        return r;
    }
    // 4. Elsewhere: the code below still finds it in r, through a move from the new register.
    m_regs.retire(r);
    int r2 = m_regs.allocate(value, allowed);
    emitRegisterMove(r, r2);
    return r2;
}

void Assembler::getRegisterPair(RegisterSet allowedA, LirIns* a, int& ra, RegisterSet allowedB, LirIns* b, int& rb) {
    if (a == b) {
        ra = rb = getRegisterFor(a, allowedA & allowedB);
    } else if (b->inReg() && (allowedB & regs::bit(b->reg()))) {
        rb = b->reg();
        m_regs.usePriority[rb] = m_regs.priorityCounter++;
        ra = getRegisterFor(a, allowedA & ~regs::bit(rb));
    } else {
        ra = getRegisterFor(a, allowedA);
        rb = getRegisterFor(b, allowedB & ~regs::bit(ra));
    }
}

int Assembler::getBaseRegister(LirIns* base, int32_t& disp, RegisterSet allowed) {
    if (base->isop(LIR_allocp)) {
        disp += stackOffsetOf(base);
        return frameBaseOf(base);
    }
    return getRegisterFor(base, allowed);
}

void Assembler::getValueAndBaseRegisters(RegisterSet allowedValue, LirIns* value, int& rv, RegisterSet allowedBase,
                                         LirIns* base, int& rb, int32_t& disp) {
    if (base->isop(LIR_allocp)) {
        disp += stackOffsetOf(base);
        rb = frameBaseOf(base);
        rv = getRegisterFor(value, allowedValue);
        return;
    }
    getRegisterPair(allowedValue, value, rv, allowedBase, base, rb);
}

int Assembler::takeResultRegister(LirIns* value, RegisterSet allowed) {
    int r = getRegisterFor(value, allowed);
    if (value->inSlot()) {
        queueNote("  <= spill %s", value);
        int words = value->type() == LirType::Float4                                        ? 4
                    : value->type() == LirType::Int64 || value->type() == LirType::Double ? 2
                                                                                           : 1;
        emitSpill(r, -4 * value->slotIndex(), words);
    }
    return r;
}

void Assembler::assignRegister(LirIns* value, int r) {
    if (value->isop(LIR_allocp) && !value->inSlot()) stackOffsetOf(value);
    m_regs.add(value, r);
}

void Assembler::releaseValue(LirIns* value) {
    if (value->inReg()) m_regs.retire(value->reg());
    if (value->inSlot()) {
        for (int i = value->slotIndex(); i > 0 && m_slots.owner[i] == value; --i) m_slots.owner[i] = nullptr;
        value->setFlag(LirIns::kInSlotBit, false);
    }
}

void Assembler::flushRegister(int r) {
    if (LirIns* v = m_regs.active[r]) evictValue(v);
}

void Assembler::dropAllRegisters() {
    for (int r = 0; r < 32; ++r)
        if (m_regs.active[r]) m_regs.retire(r);
}

void Assembler::evictRegisters(RegisterSet mask) {
    RegisterSet set = mask & m_regs.activeSet();
    for (int r = 0; r < 32; ++r)
        if ((set & regs::bit(r)) && m_regs.active[r]) evictValue(m_regs.active[r]);
}

void Assembler::evictForCall(RegisterSet keep) {
    // 1. Callee-saved registers survive the call; only rebuildable values leave them.
    RegisterSet saved = m_regs.activeSet() & regs::kCalleeSaved & ~keep;
    for (int r = 0; r < 32; ++r) {
        if (!(saved & regs::bit(r))) continue;
        if (LirIns* v = m_regs.active[r]; v && canRematerialize(v)) evictValue(v);
    }
    // 2. Everything else the call may clobber is reloaded after it.
    evictRegisters(m_regs.activeSet() & ~regs::kCalleeSaved & ~keep);
}

int32_t Assembler::saveCellOffset(int r) {
    auto* owner = reinterpret_cast<LirIns*>(&m_saveCells[r][1]);
    if (!owner->inSlot()) {
        owner->initHeader(LIR_immq);
        return stackOffsetOf(owner);
    }
    return -4 * owner->slotIndex();
}

int Assembler::reloadAroundColdCall(RegisterSet keep, ColdSave* saves) {
    // Rebuildable values are rebuilt after the call, as at any call; they run after the
    // loads below, which may give them their operands back.
    const RegisterSet clobbered = m_regs.activeSet() & ~regs::kCalleeSaved & ~keep;
    for (int r = 0; r < 32; ++r) {
        LirIns* v = (clobbered & regs::bit(r)) ? m_regs.active[r] : nullptr;
        if (v && (canRematerialize(v) || v->type() == LirType::Float4)) evictValue(v);
    }
    int n = 0;
    for (int r = 0; r < 32; ++r) {
        LirIns* v = (clobbered & regs::bit(r)) ? m_regs.active[r] : nullptr;
        if (!v) continue;
        queueNote("  <= reload %s", v);
        const int32_t disp = saveCellOffset(r);
        if (isXmm(r))
            movsdLoad(r, disp, RBP);
        else
            movqLoad(r, disp, RBP);
        m_regs.retire(r);
        saves[n++] = ColdSave{r, v};
    }
    // Callee-saved registers keep their values, as at any call.
    const RegisterSet saved = m_regs.activeSet() & regs::kCalleeSaved & ~keep;
    for (int r = 0; r < 32; ++r)
        if (LirIns* v = (saved & regs::bit(r)) ? m_regs.active[r] : nullptr; v && canRematerialize(v)) evictValue(v);
    return n;
}

void Assembler::saveAroundColdCall(const ColdSave* saves, int count) {
    for (int i = 0; i < count; ++i) {
        const auto [r, v] = saves[i];
        // Before the arguments are placed the value may sit anywhere: the cell is r's all
        // the same, since the load after the call puts it back into r.
        int src;
        if (v->inReg()) {
            src = v->reg();
        } else if (m_regs.free & m_regs.managed & regs::bit(r)) {
            m_regs.add(v, r);
            src = r;
        } else {
            src = m_regs.allocate(v, isXmm(r) ? regs::kXmm : regs::kGeneral & regs::kManaged);
        }
        queueNote("  <= save %s", v);
        const int32_t disp = saveCellOffset(r);
        if (isXmm(src))
            movsdStore(disp, RBP, src);
        else
            movqStore(disp, RBP, src);
    }
}

void Assembler::assignCalleeSavedParams(const LirBuffer* buffer) {
    for (int i = 0; i < LirBuffer::kSavedParams; ++i)
        if (LirIns* p = buffer->savedParams[i]) m_regs.add(p, regs::kSavedRegisters[i]);
}

void Assembler::assignArgumentParams(const LirBuffer* buffer) {
    for (LirIns* p : {buffer->stateParam, buffer->firstArgParam})
        if (p && p->paramIndex() < 6) m_regs.add(p, regs::kArgRegisters[p->paramIndex()]);
}

void Assembler::reserveCalleeSavedParamSlots(const LirBuffer* buffer) {
    for (int i = 0; i < LirBuffer::kSavedParams; ++i)
        if (LirIns* p = buffer->savedParams[i]; p && !p->inSlot()) stackOffsetOf(p);
}

}  // namespace corvex
