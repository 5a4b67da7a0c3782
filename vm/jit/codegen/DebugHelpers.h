// The routines compiled code calls while a debugger is attached: the entry and exit of a
// method's call-stack entry (which the debugger reads the frame through) and the source
// lines and files of the body, each doing what the interpreter does at the same point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/jit/lir/LirIns.h"

namespace corvex::jit {

struct DebugHelperTable {
    // (env, entry area, cells, tags, offset cell or 0): links the call-stack entry built
    // in the area.
    CallDescriptor debugEnter;
    // (env, entry area): the entry of a call that a throw left, linked again as the
    // innermost when one of the call's handlers catches it.
    CallDescriptor debugResume;
    // (env, entry area, cells, tags, offset cell): a call that moves from the interpreter
    // into compiled code takes over the interpreter's entry: the entry built in the area
    // replaces it, with its file and line, and no new entry is reported.
    CallDescriptor debugAdopt;
    // (env, entry area): unlinks it; the caller's line is reported again.
    CallDescriptor debugExit;
    // (core, line) and (core, file string).
    CallDescriptor debugLine, debugFile;
};
const DebugHelperTable& debugHelpers();

// The room a call-stack entry takes in a compiled frame.
size_t callStackEntryBytes();

}  // namespace corvex::jit
