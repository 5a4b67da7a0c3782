// The live-range report of verbose output: which values are live after every instruction,
// how many instructions are live, the largest number of values live at once, the side exits.
#pragma once

#include "vm/jit/JitLog.h"
#include "vm/jit/lir/LirBuffer.h"
#include "vm/jit/lir/LirPrinter.h"

namespace corvex {

class LirLiveDump {
public:
    // Walks reader (a fresh backward reader over buffer) and prints the report to out.
    LirLiveDump(LirFilter* reader, Arena* arena, LirBuffer* buffer, JitLog* out);
};

}  // namespace corvex
