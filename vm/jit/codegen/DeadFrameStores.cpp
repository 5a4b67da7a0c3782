/*
 * Removes stores to a method's frame cells that nothing reads afterwards, by walking the LIR from
 * its last instruction back to LIR_start with a bit set of live 4-byte words. The pass first
 * checks that it understands every use of the frame's address and gives up otherwise. If a jump
 * goes back or there is a catch entry, it repeats the walk until the labels' live sets settle; a
 * last walk then turns dead stores into skips. dropUnusedAreas is separate: it removes the markers
 * that keep stack areas alive when nothing else uses those areas.
 */
#include "vm/jit/codegen/DeadFrameStores.h"

#include <algorithm>
#include <vector>

#include "vm/jit/JitLog.h"
#include "vm/jit/lir/LirBuffer.h"
#include "vm/jit/lir/LirPrinter.h"

namespace corvex::jit {
namespace {

// Bytes touched in memory, not the size of the value: LIR_std2f takes a double but writes 4.
int32_t accessWidth(LirOpcode op) {
    switch (op) {
        case LIR_ldc2i: case LIR_lduc2ui: case LIR_sti2c: return 1;
        case LIR_lds2i: case LIR_ldus2ui: case LIR_sti2s: return 2;
        case LIR_ldi: case LIR_ldf: case LIR_ldf2d: case LIR_sti: case LIR_stf: case LIR_std2f: return 4;
        case LIR_ldf4: case LIR_stf4: return 16;
        default: return 8;
    }
}

// LIR_jtbl is not among these: it has many targets, and its users handle it apart.
bool isEdge(LirOpcode op) {
    return op == LIR_j || op == LIR_jt || op == LIR_jf || op == LIR_brsavpc || isOverflowBranchOpcode(op);
}

// Calls fn with every instruction operand of ins (not labels, guard records or texts).
template <class F>
void forEachOperand(const LirIns* ins, F&& fn) {
    const LirOpcode op = ins->opcode();
    auto use = [&](LirIns* o) {
        if (o) fn(o);
    };
    switch (lirOperandKind(op)) {
        case LirOperandKind::Op1:
            if (op != LIR_comment) use(ins->oprnd1());
            break;
        case LirOperandKind::Op2:
            use(ins->oprnd1());
            if (!isEdge(op) && !isGuardOpcode(op)) use(ins->oprnd2());
            break;
        case LirOperandKind::Op3:
            use(ins->oprnd1());
            use(ins->oprnd2());
            if (!isOverflowGuardOpcode(op) && !isOverflowBranchOpcode(op)) use(ins->oprnd3());
            break;
        case LirOperandKind::Op4:
            for (int i = 1; i <= 4; i++) use(ins->oprnd(i));
            break;
        case LirOperandKind::Load:
        case LirOperandKind::Swizzle:
        case LirOperandKind::JumpTable: use(ins->oprnd1()); break;
        case LirOperandKind::Store:
            use(ins->oprnd1());
            use(ins->oprnd2());
            break;
        case LirOperandKind::Call:
            for (int i = 0; i < ins->callInfo()->argArrayLength(); i++) use(ins->callArgs()[i]);
            break;
        default: break;
    }
}

// Kept from walk to walk, except that reached is cleared at the start of each. live only ever
// grows, which is what makes the repeated walks end.
struct LabelSets {
    BitSet* live;
    // Reached in some walk (its set is recorded) / in the walk under way.
    bool recorded = false;
    bool reached = false;
    // Some edge read the set before the walk reached the label.
    bool pending = false;
};

class Pass {
public:
    // Two words for each 8-byte cell, so a 4-byte access can be tracked by itself: 3 cells give 6
    // words. At least one cell is assumed, which keeps the set from being empty.
    explicit Pass(const FrameStores& f)
        : m_f(f),
          m_words(size_t(2 * std::max(f.cellCount, 1))),
          m_live(&m_arena, m_words),
          m_labels(makeArenaMap<ArenaMap<const LirIns*, LabelSets*>>(&m_arena)) {}

    // The cell a frame address points at, or -1 when ins is none.
    int32_t addressedCell(const LirIns* ins) const {
        if (ins == m_f.cellsBase) return 0;
        if (!ins->isop(LIR_addq)) return -1;
        const LirIns* k = ins->oprnd1() == m_f.cellsBase ? ins->oprnd2()
                          : ins->oprnd2() == m_f.cellsBase ? ins->oprnd1() : nullptr;
        if (!k || !k->isop(LIR_immq)) return -1;
        // The offset is unsigned, so a negative one is huge and refused. With 3 cells, 16 gives
        // cell 2, while 12 (not on a cell) and 24 (past the end) give -1.
        const uint64_t bytes = k->immQ();
        if (bytes % 8 || bytes / 8 >= uint64_t(m_f.cellCount)) return -1;
        return int32_t(bytes / 8);
    }
    bool isFrameAddress(const LirIns* ins) const { return ins == m_f.cellsBase || addressedCell(ins) >= 0; }

    // Checks that every use of the base is one the walks understand; notes whether some
    // jump goes back to a label placed before it.
    bool usesUnderstood(bool* backward) {
        ArenaMap<const LirIns*, bool> seen = makeArenaMap<ArenaMap<const LirIns*, bool>>(&m_arena);
        *backward = false;
        // Going backwards, a label placed after a jump has been seen by the time the jump is met;
        // a target not seen yet lies before it, so the jump goes back.
        for (LirIns* ins = m_f.last; !ins->isop(LIR_start); ins = previousIns(ins)) {
            const LirOpcode op = ins->opcode();
            if (op == LIR_label) seen[ins] = true;
            if (isEdge(op) && ins->branchTarget() && !seen.count(ins->branchTarget())) *backward = true;
            if (op == LIR_jtbl)
                for (uint32_t i = 0; i < ins->jumpTableSize(); i++)
                    if (ins->jumpTargets()[i] && !seen.count(ins->jumpTargets()[i])) *backward = true;
            bool fine = true;
            forEachOperand(ins, [&](LirIns* o) {
                if (!isFrameAddress(o)) return;
                if (isCallOpcode(op)) return;
                if (o == m_f.cellsBase) {
                    if (op == LIR_liveq || addressedCell(ins) >= 0) return;
                    if ((isLoadOpcode(op) || isStoreOpcode(op)) && accessIsInside(ins)) return;
                }
                // A computed cell address may only be a call's argument. A load through base + 16
                // ends the pass, while a load from the base with displacement 16 is understood,
                // because the walks read only the displacement.
                fine = false;
            });
            if (!fine) return false;
        }
        return true;
    }

    DeadStoreResult run() {
        DeadStoreResult r;
        bool backward = false;
        if (!m_f.last || !m_f.cellsBase || !usesUnderstood(&backward)) {
            r.escaped = true;
            return r;
        }
        // Without an edge back (or the way in after a throw) one walk sees every label before
        // the edges to it: there is no analysis to report on.
        if (backward || m_f.catchEntry) {
            r.iterations = analyzeFrameLiveness();
            if (m_f.log && m_f.iterationLine)
                m_f.log->printf("killing dead stores after %d LA iterations.\n", r.iterations);
        }
        r.removed = killDeadStores();
        return r;
    }

private:
    // Walks until no label's set grows after an edge read it; answers the walks made.
    int32_t analyzeFrameLiveness() {
        // For a simple loop, the first walk reads the label's empty set at the jump back, then
        // reaches the label and grows the set, which asks for a second walk. If nothing grows in
        // that one, the answer is 2.
        int32_t iterations = 0;
        do {
            m_changed = false;
            walk(false, nullptr);
            iterations++;
        } while (m_changed);
        return iterations;
    }
    int32_t killDeadStores() {
        int32_t removed = 0;
        walk(true, &removed);
        return removed;
    }

    // The access of a load or store whose base is the cells base lies within the frame.
    bool accessIsInside(const LirIns* ins) const {
        const LirIns* base = isLoadOpcode(ins->opcode()) ? ins->loadBase() : ins->storeBase();
        if (base != m_f.cellsBase) return false;
        // Storing the base itself would let the address out to where its uses can't be followed.
        if (isStoreOpcode(ins->opcode()) && ins->storeValue() == m_f.cellsBase) return false;
        const int64_t d = ins->disp();
        return d >= 0 && d + accessWidth(ins->opcode()) <= int64_t(m_words) * 4;
    }

    // A word touched in part counts as live: a one-byte load at byte 5 sets word 1.
    void setWords(int64_t firstByte, int64_t endByte) {
        for (int64_t w = firstByte / 4; w * 4 < endByte && w < int64_t(m_words); w++) m_live.set(size_t(w));
    }
    void setCells(int32_t first, int32_t end) { setWords(int64_t(first) * 8, int64_t(end) * 8); }
    void setAll() { setWords(0, int64_t(m_words) * 4); }

    LabelSets* setsOf(const LirIns* label) {
        LabelSets*& s = m_labels[label];
        if (!s) s = m_arena.make<LabelSets>(LabelSets{m_arena.make<BitSet>(&m_arena, m_words)});
        return s;
    }
    // Adds what is live at label; a label not reached yet in this walk is pending, and a
    // later growth of its set asks for another walk.
    void addLabel(const LirIns* label) {
        LabelSets* s = setsOf(label);
        if (!s->reached) s->pending = true;
        // Never expected: the analysis ran wherever an edge goes back.
        if (m_sweeping && !s->recorded) return setAll();
        m_live.unionWith(*s->live);
    }

    void mergeLiveAtLabel(const LirIns* label) {
        LabelSets* s = setsOf(label);
        // The union has to come first: with the tests swapped, a label that is not pending would
        // never get its set filled.
        if (s->live->unionWith(m_live) && s->pending) m_changed = true;
        s->recorded = s->reached = true;
    }

    void walk(bool kill, int32_t* removed) {
        m_sweeping = kill;
        m_live.clear();
        for (auto& [label, sets] : m_labels) sets->reached = false;
        LirIns* ins = m_f.last;
        while (!ins->isop(LIR_start)) {
            LirIns* prev = previousIns(ins);
            const LirOpcode op = ins->opcode();
            bool dead = false;
            if (isRetOpcode(op) || op == LIR_unreachable) {
                // Nothing after this point runs in this frame, so no word is live before it.
                m_live.clear();
            } else if (op == LIR_j || op == LIR_jtbl) {
                m_live.clear();
                if (op == LIR_j) {
                    addLabel(ins->branchTarget());
                } else {
                    for (uint32_t i = 0; i < ins->jumpTableSize(); i++)
                        if (ins->jumpTargets()[i]) addLabel(ins->jumpTargets()[i]);
                }
            } else if (isEdge(op)) {
                // The fall-through path stays possible, so the target's words are added to the
                // live ones instead of replacing them.
                if (ins->branchTarget()) addLabel(ins->branchTarget());
            } else if (isGuardOpcode(op)) {
                // An exit may resume elsewhere with the frame as it is.
                setAll();
            } else if (op == LIR_label) {
                mergeLiveAtLabel(ins);
            } else if (isLoadOpcode(op) && ins->loadBase() == m_f.cellsBase) {
                setWords(ins->disp(), ins->disp() + accessWidth(op));
            } else if (isStoreOpcode(op) && ins->storeBase() == m_f.cellsBase) {
                const int64_t from = ins->disp(), to = from + accessWidth(op);
                // The store is dead only if no word it touches is live, tested before its own
                // words are cleared. An 8-byte store at 8 tests and clears words 2 and 3; a 2-byte
                // store at 10 tests word 2 but clears none, since the word's other half still
                // comes from an earlier store.
                dead = true;
                for (int64_t w = from / 4; w * 4 < to; w++) dead = dead && !m_live.get(size_t(w));
                // Only words the store writes whole are defined by it.
                for (int64_t w = (from + 3) / 4; w * 4 + 4 <= to; w++) m_live.reset(size_t(w));
            } else if (isCallOpcode(op)) {
                call(ins);
            }
            if (kill && m_f.log && m_f.printer) {
                char buf[LirPrinter::kInsBufSize];
                m_f.log->printf(dead ? "- %s\n" : "  %s\n", m_f.printer->formatIns(buf, ins));
            }
            if (kill && dead) {
                // Done after the printing above, which needs the instruction intact, and with prev
                // fetched before the instruction is overwritten.
                convertToSkip(ins, prev);
                ++*removed;
            }
            ins = prev;
        }
    }

    void call(const LirIns* ins) {
        CellRange range;
        if (m_f.rangeOf && m_f.rangeOf(ins, m_f.cellsBase, &range)) {
            setCells(range.first, range.end);
        } else {
            const CallDescriptor* ci = ins->callInfo();
            for (int i = 0; i < ci->argArrayLength(); i++) {
                const LirIns* a = ins->callArgs()[i];
                // How far the callee reads is unknown, so everything from the passed cell to the
                // frame's end is live: with 5 cells, passing cell 2 keeps cells 2 to 4.
                if (isFrameAddress(a)) setCells(addressedCell(a), m_f.cellCount);
            }
        }
        // A call that isn't pure may throw, so what the catch entry reads is live before it, and
        // so is the site cell, if there is one (it is negative otherwise).
        if (m_f.catchEntry && !ins->callInfo()->isPure()) {
            addLabel(m_f.catchEntry);
            if (m_f.siteCell >= 0) setCells(m_f.siteCell, m_f.siteCell + 1);
        }
    }

    const FrameStores& m_f;
    // Declared before the sets and the map, which are built from it in this order.
    Arena m_arena;
    size_t m_words;
    BitSet m_live;
    ArenaMap<const LirIns*, LabelSets*> m_labels;
    bool m_changed = false;
    bool m_sweeping = false;
};

}  // namespace

DeadStoreResult eliminateDeadFrameStores(const FrameStores& frame) { return Pass(frame).run(); }

int32_t dropUnusedAreas(LirIns* last) {
    // Keepers are judged only after the whole walk, since a use of the area may stand before or
    // after its keeper.
    std::vector<LirIns*> keepers;
    std::vector<const LirIns*> used;
    for (LirIns* ins = last; !ins->isop(LIR_start); ins = previousIns(ins)) {
        if (ins->isop(LIR_liveq) && ins->oprnd1()->isop(LIR_allocp)) {
            keepers.push_back(ins);
            continue;
        }
        forEachOperand(ins, [&](LirIns* o) {
            if (o->isop(LIR_allocp)) used.push_back(o);
        });
    }
    int32_t dropped = 0;
    for (LirIns* keeper : keepers) {
        // The last instruction stays even when its area is unused, so last is still a valid place
        // to start a walk. A store into the area counts as a use, so areas can become unused once
        // dead stores are gone.
        if (keeper == last || std::find(used.begin(), used.end(), keeper->oprnd1()) != used.end()) continue;
        convertToSkip(keeper, previousIns(keeper));
        dropped++;
    }
    return dropped;
}

}  // namespace corvex::jit
