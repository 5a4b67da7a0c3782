// The routine the entry of code compiled at a loop header calls when the interpreter moves
// a running call into it (ExecMgr::currentOsr set): the interpreter's frame goes into the
// compiled frame, which then carries on at the loop header.
#pragma once

#include "vm/jit/lir/LirIns.h"

namespace corvex::jit {

// (method frame record, debugger's call-stack entry area or 0, cells, tags or 0).
const CallDescriptor& osrAdjustFrame();

}  // namespace corvex::jit
