// Removal of stores into a method's frame cells that nothing reads before the cells are
// written again or the method leaves: a backward liveness walk over the finished LIR,
// repeated until the sets at the labels settle, then one more walk that turns every
// dead store into a skip. Liveness is kept per 4-byte word, so a 32-bit store only
// defines the low half of its cell.
//
// Readers of the cells other than the LIR's own loads:
// - a call given the address of a cell (the cells base, or the base plus a constant)
//   may read the cells from that address up to the end of the frame, unless the caller's
//   range rule tells the exact cells;
// - when the code is entered again after a throw (catchEntry), every call that is not
//   pure may throw: what is live at the entry, and the cell that records the throwing
//   site, are live there.
// Any other use of the base (stored, compared, offset by a non-constant) leaves every
// store in place.
#pragma once

#include <cstdint>

#include "vm/jit/Arena.h"
#include "vm/jit/lir/LirIns.h"

namespace corvex {

class JitLog;
class LirPrinter;

namespace jit {

struct CellRange {
    int32_t first = 0;
    int32_t end = 0;
};

// The cells a call reads through the frame addresses among its arguments; false when
// the rule does not know the call (the default range applies).
using CallCellRange = bool (*)(const LirIns* call, const LirIns* cellsBase, CellRange* range);

struct FrameStores {
    LirIns* last = nullptr;
    // The cells' base: the frame area's allocp, or the parameter that points at cells
    // the caller owns.
    LirIns* cellsBase = nullptr;
    int32_t cellCount = 0;
    // A label at which the code runs again after a throw, with the cells as they were;
    // null when a throw leaves the frame for good.
    LirIns* catchEntry = nullptr;
    // The cell the exception path reads where the throw happened (with catchEntry).
    int32_t siteCell = -1;
    CallCellRange rangeOf = nullptr;
    // Verbose output: the iteration count (unless iterationLine is off), and with printer
    // the last walk's instructions, each removed store marked.
    JitLog* log = nullptr;
    bool iterationLine = true;
    LirPrinter* printer = nullptr;
};

struct DeadStoreResult {
    int32_t iterations = 0;
    int32_t removed = 0;
    // The base was used in a way the analysis does not follow: nothing was removed.
    bool escaped = false;
};

DeadStoreResult eliminateDeadFrameStores(const FrameStores& frame);

// Stack areas (allocp) that nothing reads, writes or passes once the dead stores are gone
// take no room: the liveq that keeps each to the end becomes a skip (last itself stays).
// Gives how many were dropped.
int32_t dropUnusedAreas(LirIns* last);

}  // namespace jit
}  // namespace corvex
