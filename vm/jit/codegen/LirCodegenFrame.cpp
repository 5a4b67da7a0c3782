// The frame as the removal of dead stores sees it, and which cells the helpers that are
// given cell addresses read.
#include <algorithm>

#include "vm/jit/codegen/EnvironmentHelpers.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"

namespace corvex {
namespace {

// The cell an argument addresses: the cells base itself or base + a constant; -1 else.
int32_t cellOf(const LirIns* a, const LirIns* base) {
    if (a == base) return 0;
    if (!a->isop(LIR_addq) || a->oprnd1() != base || !a->oprnd2()->isop(LIR_immq)) return -1;
    return int32_t(a->oprnd2()->immQ() / 8);
}

// The scope lookup reads the depth entries from its scopes address (the with base lies
// among them); the global scope only the first; the iteration step its two locals; the
// catch none. Other
// helpers given an address fall back to the default: every cell from there on.
bool helperCellRange(const LirIns* call, const LirIns* base, jit::CellRange* range) {
    const jit::HelperTable& h = jit::helpers();
    const CallDescriptor* d = call->callInfo();
    if (d == &h.findProperty) {
        const int32_t first = cellOf(call->callArg(1), base);
        const LirIns* depth = call->callArg(2);
        if (first < 0 || !depth->isop(LIR_immi) || depth->immI() < 0) return false;
        const LirIns* with = call->callArg(5);
        const int32_t withCell = with->isop(LIR_immq) ? -2 : cellOf(with, base);
        if (withCell == -1 || (withCell >= 0 && (withCell < first || withCell >= first + depth->immI()))) return false;
        *range = {first, first + depth->immI()};
        return true;
    }
    if (d == &h.globalScope) {
        const int32_t first = cellOf(call->callArg(1), base);
        if (first < 0) return false;
        *range = {first, first + 1};
        return true;
    }
    // The catch writes the exception into its entry and reads no cell.
    if (d == &h.beginCatch) {
        *range = {0, 0};
        return true;
    }
    // The late link writes the cell of the array left out (null, not made) and reads none.
    if (d->address == h.linkRecordLateWithCell.address) {
        *range = {0, 0};
        return true;
    }
    // An element of a rest array left out reads and may make only the array's own cell; it is
    // called cold, through a copy of the descriptor.
    if (d->address == jit::environmentHelpers().restArgument.address) {
        const int32_t cell = cellOf(call->callArg(3), base);
        if (cell < 0) return false;
        *range = {cell, cell + 1};
        return true;
    }
    if (d == &h.hasNext2) {
        const int32_t a = cellOf(call->callArg(1), base), b = cellOf(call->callArg(2), base);
        if (a < 0 || b < 0) return false;
        *range = {std::min(a, b), std::max(a, b) + 1};
        return true;
    }
    return false;
}

}  // namespace

jit::FrameStores LirCodegen::frameStores() const {
    jit::FrameStores f;
    f.last = m_last;
    f.cellsBase = m_vars;
    f.cellCount = std::max(m_frameSize, 1);
    // Where a throw comes back to, in a method with exception handlers.
    f.catchEntry = m_catchEntry;
    f.rangeOf = &helperCellRange;
    return f;
}

}  // namespace corvex
