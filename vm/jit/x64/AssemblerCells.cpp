// Frame cells kept in registers. A stack area whose address nothing keeps (it is only the
// base of its own loads and stores, or passed to calls) is written by its stores alone, so a
// register can stand for what one of its cells holds: a load of the cell then reads the
// register, and the register is loaded from the cell wherever it has to be given up. Every
// store still writes the cell, so whatever reads the frame (a handler after a throw, a
// helper, the interpreter on the way out) finds it there. At a loop's backward branch the
// cells the loop reads get registers, so that what a turn stores reaches the next turn's
// reads without a trip through memory.
#include <algorithm>
#include <map>
#include <tuple>
#include <cstdio>

#include "vm/jit/x64/Assembler.h"

namespace corvex {

namespace {

constexpr RegisterSet kCellGeneral = regs::kGeneral & regs::kManaged;
constexpr RegisterSet kCellXmm = regs::kXmm;
constexpr size_t kCellLoopScan = 4096;

bool isXmmCell(LirOpcode op) { return op == LIR_ldd; }

int32_t cellLoadBytes(LirOpcode op) { return op == LIR_ldi ? 4 : 8; }

int32_t cellStoreBytes(LirOpcode op) {
    switch (op) {
        case LIR_sti2c: return 1;
        case LIR_sti2s: return 2;
        case LIR_sti: case LIR_stf: case LIR_std2f: return 4;
        case LIR_stf4: return 16;
        default: return 8;
    }
}

// The load that reads back what a store of op writes, whole.
LirOpcode wholeLoadFor(LirOpcode store) {
    switch (store) {
        case LIR_sti: return LIR_ldi;
        case LIR_stq: return LIR_ldq;
        case LIR_std: return LIR_ldd;
        default: return LIR_start;
    }
}

// How many operand words of an instruction name other instructions (0 for the kinds whose
// words are not instructions, or that may take an area's address without keeping it).
int addressOperands(LirOpcode op) {
    if (op >= LIR_livei && op <= LIR_livef4) return 0;
    switch (lirOperandKind(op)) {
        case LirOperandKind::Op1: case LirOperandKind::Swizzle: return 1;
        case LirOperandKind::Op2: return 2;
        case LirOperandKind::Op3: return 3;
        case LirOperandKind::Op4: return 4;
        default: return 0;
    }
}

// Whether a way leads from the loop's label (at head) to its backward branch (at back)
// through no call but a cold one.
bool callFreeTurn(const std::vector<LirIns*>& code, const std::unordered_map<const LirIns*, size_t>& labels,
                  size_t head, size_t back) {
    std::vector<bool> seen(back - head + 1, false);
    std::vector<size_t> next{head + 1};
    auto follow = [&](const LirIns* label) {
        const auto found = labels.find(label);
        if (found != labels.end() && found->second > head && found->second <= back) next.push_back(found->second);
    };
    while (!next.empty()) {
        const size_t at = next.back();
        next.pop_back();
        if (at > back || seen[at - head]) continue;
        seen[at - head] = true;
        if (at == back) return true;
        LirIns* ins = code[at];
        const LirOpcode op = ins->opcode();
        if (isCallOpcode(op) && !ins->callInfo()->isCold()) continue;
        if (op == LIR_j) {
            follow(ins->branchTarget());
            continue;
        }
        if (op == LIR_jtbl) {
            for (uint32_t i = 0; i < ins->jumpTableSize(); i++) follow(ins->jumpTargets()[i]);
            continue;
        }
        if (op == LIR_jt || op == LIR_jf || isOverflowBranchOpcode(op)) follow(ins->branchTarget());
        if (isRetOpcode(op) || op == LIR_x || op == LIR_unreachable) continue;
        next.push_back(at + 1);
    }
    return false;
}

}  // namespace

void Assembler::findLoopCells(Fragment* fragment) {
    m_loopCells.clear();
    m_loopKept.clear();
    m_cellAreas.clear();
    m_cellCount = 0;
    if (!fragment->lastIns) return;
    std::vector<LirIns*> code;
    for (LirIns* ins = fragment->lastIns; !ins->isop(LIR_start); ins = previousIns(ins)) code.push_back(ins);
    std::reverse(code.begin(), code.end());
    // The areas, and the sums of an area and a constant, which only calls may take.
    std::vector<const LirIns*> sums;
    std::vector<const LirIns*> kept;
    for (LirIns* ins : code)
        if (ins->isop(LIR_allocp) && !ins->isFrameFloor() &&
            !(fragment->buffer && ins == fragment->buffer->joinCell) && ins != fragment->locatedArea)
            kept.push_back(ins);
    if (kept.empty()) return;
    auto isKept = [&](uint64_t w) { return std::find(kept.begin(), kept.end(), reinterpret_cast<LirIns*>(w)) != kept.end(); };
    auto sumOf = [&](uint64_t w) -> const LirIns* {
        auto* p = reinterpret_cast<const LirIns*>(w);
        return std::find(sums.begin(), sums.end(), p) != sums.end() ? p->oprnd1() : nullptr;
    };
    std::vector<const LirIns*> escaped;
    // An operand word that is an area or its sum: the area's address is kept by what reads it.
    auto escapes = [&](uint64_t w) {
        if (isKept(w))
            escaped.push_back(reinterpret_cast<const LirIns*>(w));
        else if (const LirIns* area = sumOf(w))
            escaped.push_back(area);
    };
    for (LirIns* ins : code) {
        const LirOpcode op = ins->opcode();
        if (op == LIR_addq && isKept(ins->word(1)) && ins->oprnd2()->isop(LIR_immq)) {
            sums.push_back(ins);
            continue;
        }
        if (isLoadOpcode(op)) {
            if (sumOf(ins->word(1))) escapes(ins->word(1));
            continue;
        }
        if (isStoreOpcode(op)) {
            escapes(ins->word(1));
            if (sumOf(ins->word(2))) escapes(ins->word(2));
            continue;
        }
        for (int i = 1, n = addressOperands(op); i <= n; i++) escapes(ins->word(i));
    }
    for (const LirIns* area : kept)
        if (std::find(escaped.begin(), escaped.end(), area) == escaped.end()) m_cellAreas.push_back(area);
    if (m_cellAreas.empty()) return;
    // A cell read or written in two widths (a word here, a quad there) stays in memory: a
    // load of the whole after a store of a part waits for the store to reach the cache.
    struct Access {
        const LirIns* area;
        int32_t disp, bytes;
        LirOpcode load;
    };
    std::vector<Access> accesses;
    for (LirIns* ins : code) {
        const LirOpcode op = ins->opcode();
        const bool load = isLoadOpcode(op);
        if (!load && !isStoreOpcode(op)) continue;
        const LirIns* base = load ? ins->loadBase() : ins->storeBase();
        if (std::find(m_cellAreas.begin(), m_cellAreas.end(), base) == m_cellAreas.end()) continue;
        const LirOpcode whole = load ? (op == LIR_ldi || op == LIR_ldq || op == LIR_ldd ? op : LIR_start) : wholeLoadFor(op);
        accesses.push_back(Access{base, ins->disp(), load ? (whole == LIR_start ? 16 : cellLoadBytes(op)) : cellStoreBytes(op), whole});
    }
    // Each cell is looked at once, however many loops load it.
    std::map<std::tuple<const LirIns*, int32_t, LirOpcode>, bool> mixedCells;
    auto mixed = [&](const LirIns* cell) {
        const int32_t d = cell->disp(), n = cellLoadBytes(cell->opcode());
        const auto key = std::make_tuple(cell->loadBase(), d, cell->opcode());
        if (const auto found = mixedCells.find(key); found != mixedCells.end()) return found->second;
        const bool two = std::any_of(accesses.begin(), accesses.end(), [&](const Access& a) {
            return a.area == cell->loadBase() && a.disp < d + n && d < a.disp + a.bytes &&
                   (a.disp != d || a.load != cell->opcode());
        });
        mixedCells.emplace(key, two);
        return two;
    };
    // Each loop's label: where its last backward branch lies, and whether a turn can go
    // through no call but a cold one to any of its backward branches.
    struct Loop {
        size_t head = 0, back = 0;
        bool callFree = false;
    };
    std::unordered_map<const LirIns*, size_t> labels;
    std::unordered_map<const LirIns*, Loop> loops;
    for (size_t at = 0; at < code.size(); at++) {
        LirIns* ins = code[at];
        const LirOpcode op = ins->opcode();
        if (op == LIR_label) {
            labels.emplace(ins, at);
            continue;
        }
        if (op != LIR_j && op != LIR_jt && op != LIR_jf) continue;
        const auto head = labels.find(ins->branchTarget());
        if (head == labels.end() || at - head->second > kCellLoopScan) continue;
        Loop& loop = loops[head->first];
        loop.head = head->second;
        loop.back = at;
        if (!loop.callFree) loop.callFree = callFreeTurn(code, labels, head->second, at);
    }
    // The cells each loop loads. A call on every way through a turn takes the registers
    // back and has them loaded again after it, where the turn may not read them (and where
    // a turn's add to a cell in memory would do): such a loop keeps its cells in memory. A
    // call on a slow way only reloads there.
    for (const auto& [label, loop] : loops) {
        if (!loop.callFree) continue;
        std::vector<LirIns*> loads;
        for (size_t i = loop.head + 1; i < loop.back && loads.size() < kLoopCellsPerKind * 2; i++) {
            LirIns* load = code[i];
            if (!cellLoad(load) || mixed(load)) continue;
            const bool seen = std::any_of(loads.begin(), loads.end(), [&](const LirIns* l) {
                return l->loadBase() == load->loadBase() && l->disp() == load->disp() && l->opcode() == load->opcode();
            });
            if (!seen) loads.push_back(load);
        }
        if (!loads.empty()) m_loopCells[label] = std::move(loads);
    }
}

bool Assembler::cellLoad(const LirIns* load) const {
    const LirOpcode op = load->opcode();
    if (op != LIR_ldi && op != LIR_ldq && op != LIR_ldd) return false;
    if (load->loadQualifier() != LoadQualifier::Normal) return false;
    const LirIns* base = load->loadBase();
    return base->isop(LIR_allocp) && std::find(m_cellAreas.begin(), m_cellAreas.end(), base) != m_cellAreas.end();
}

bool Assembler::isCellValue(const LirIns* v) const {
    const auto* p = reinterpret_cast<const uint64_t*>(v);
    return p >= &m_cellWords[0][0] && p < &m_cellWords[0][0] + sizeof m_cellWords / sizeof(uint64_t);
}

LirIns* Assembler::cellValueFor(const LirIns* load, bool make) {
    for (int i = 0; i < m_cellCount; i++) {
        auto* v = reinterpret_cast<LirIns*>(&m_cellWords[i][2]);
        if (v->loadBase() == load->loadBase() && v->disp() == load->disp() && v->opcode() == load->opcode()) return v;
    }
    if (!make || m_cellCount == kMaxCellValues) return nullptr;
    // A copy of the load (its words below the header) that no code reads: it stands for
    // the cell in the register state.
    uint64_t* words = m_cellWords[m_cellCount++];
    words[0] = load->word(2);
    words[1] = load->word(1);
    auto* v = reinterpret_cast<LirIns*>(&words[2]);
    v->initHeader(load->opcode());
    if (m_printer) {
        char base[LirPrinter::kRefBufSize];
        m_printer->formatRef(base, load->loadBase(), false);
        char name[LirPrinter::kRefBufSize + 16];
        std::snprintf(name, sizeof name, "%s[%d]", base, int(load->disp()));
        m_printer->addName(v, name);
    }
    return v;
}

LirIns* Assembler::cellInRegister(const LirIns* load) {
    LirIns* v = cellValueFor(load, false);
    return v && v->inReg() && m_regs.active[v->reg()] == v ? v : nullptr;
}

void Assembler::copyCell(int to, int from, bool word) {
    if (to == from) return;
    if (word)
        alu32(X64Alu::Mov, to, from);
    else
        emitRegisterMove(to, from);
}

bool Assembler::readCell(LirIns* load) {
    if (!cellLoad(load)) return false;
    if (LirIns* v = cellInRegister(load)) {
        // The cell's register holds what the load would read.
        const int rc = v->reg();
        m_regs.usePriority[rc] = m_regs.priorityCounter++;
        const RegisterSet kind = isXmmCell(load->opcode()) ? kCellXmm : kCellGeneral;
        const int r = takeResultRegister(load, kind & ~regs::bit(rc));
        releaseValue(load);
        queueNote("  <= from %s", v);
        copyCell(r, rc, load->isop(LIR_ldi));
        return true;
    }
    // Inside a loop that keeps the cell in a register, or where ways join, the load's
    // register stands for the cell from here up: the cell is read where the register has to
    // be given up.
    if (m_inCold || !load->inReg() || load->inSlot()) return false;
    LirIns* v = cellValueFor(load, joinRead(load));
    if (!v || !(loopKeeps(v) || joinRead(load))) return false;
    const int r = load->reg();
    m_regs.retire(r);
    m_regs.add(v, r);
    queueNote("  <= kept %s", v);
    return true;
}

void Assembler::writeCells(LirIns* store) {
    const LirIns* base = store->storeBase();
    if (!m_cellCount || !base->isop(LIR_allocp)) return;
    const int32_t d = store->disp();
    const int32_t n = cellStoreBytes(store->opcode());
    for (int i = 0; i < m_cellCount; i++) {
        auto* v = reinterpret_cast<LirIns*>(&m_cellWords[i][2]);
        if (v->loadBase() != base || !v->inReg() || m_regs.active[v->reg()] != v) continue;
        const int32_t vd = v->disp();
        if (vd + cellLoadBytes(v->opcode()) <= d || d + n <= vd) continue;
        if (vd != d || wholeLoadFor(store->opcode()) != v->opcode()) {
            // Part of the cell changes: it is read again after the store.
            evictValue(v);
            continue;
        }
        // After the store the cell's register holds the stored value.
        const int r = v->reg();
        const bool word = v->isop(LIR_ldi);
        m_regs.retire(r);
        LirIns* value = store->storeValue();
        queueNote("  <= into %s", v);
        if (value->inReg()) {
            copyCell(r, value->reg(), word);
        } else if (value->isImm() && canRematerialize(value)) {
            rematerialize(value, r);
        } else if (word && !upperHalfClear(value)) {
            // A word's register is zero above it, as the load leaves it.
            alu32(X64Alu::Mov, r, getRegisterFor(value, kCellGeneral & ~regs::bit(r)));
        } else {
            getRegisterFor(value, regs::bit(r));
        }
    }
}

void Assembler::evictCells(const LirIns* area) {
    for (int i = 0; i < m_cellCount; i++) {
        auto* v = reinterpret_cast<LirIns*>(&m_cellWords[i][2]);
        if (v->loadBase() == area && v->inReg() && m_regs.active[v->reg()] == v) evictValue(v);
    }
}

void Assembler::keepLoopCells(const LirIns* branch) {
    const auto found = m_loopCells.find(branch->branchTarget());
    if (found == m_loopCells.end()) return;
    int taken[2] = {0, 0};
    for (const LirIns* load : found->second) {
        const bool xmm = isXmmCell(load->opcode());
        if (taken[xmm] == int(kLoopCellsPerKind) || cellInRegister(load)) continue;
        const RegisterSet free = m_regs.free & m_regs.managed & (xmm ? kCellXmm : kCellGeneral);
        if (!free) continue;
        LirIns* v = cellValueFor(load, true);
        if (!v) return;
        m_regs.allocate(v, free);
        taken[xmm]++;
        m_loopKept.emplace_back(branch->branchTarget(), v);
    }
}

bool Assembler::joinRead(const LirIns* load) const {
    if (m_inCold || !cellLoad(load)) return false;
    const LirIns* p = load;
    for (int steps = 0; steps < 3; steps++) {
        p = previousIns(p);
        if (p->isop(LIR_label)) return true;
        if (!p->isImm()) return false;
    }
    return false;
}

int Assembler::cellForCompare(LirIns* load, bool truthTest) {
    if (present(load) || !cellLoad(load)) return -1;
    if (LirIns* v = cellInRegister(load)) {
        m_regs.usePriority[v->reg()] = m_regs.priorityCounter++;
        return v->reg();
    }
    // A Boolean's test where the ways that made it join (a count's test at a loop's head
    // would lose the add its turn makes in memory).
    if (!truthTest || !joinRead(load)) return -1;
    LirIns* v = cellValueFor(load, true);
    return v ? m_regs.allocate(v, kCellGeneral) : -1;
}

bool Assembler::loopKeeps(const LirIns* v) const {
    return std::any_of(m_loopKept.begin(), m_loopKept.end(), [&](const auto& k) { return k.second == v; });
}

void Assembler::leaveLoop(const LirIns* label) {
    std::erase_if(m_loopKept, [&](const auto& k) { return k.first == label; });
}

void Assembler::loadCell(LirIns* v, int r) {
    int32_t disp = v->disp();
    const int base = getBaseRegister(v->loadBase(), disp, regs::kBaseCapable & regs::kManaged);
    switch (v->opcode()) {
        case LIR_ldi: movlLoad(r, disp, base); break;
        case LIR_ldq: movqLoad(r, disp, base); break;
        default: movsdLoad(r, disp, base); break;
    }
}

}  // namespace corvex
