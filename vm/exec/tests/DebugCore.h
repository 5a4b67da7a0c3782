// A booted world's core whose embedder attaches a test debugger, as a player with
// debugging on does.
#pragma once

#include "vm/core/tests/TestDebugger.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {

class DebugCore : public BootCore {
public:
    explicit DebugCore(GC* gc) : BootCore(gc) {}
    Debugger* createDebugger(int32_t traceLevel) override {
        made = TestDebugger::create(this, traceLevel);
        return made;
    }
    TestDebugger* made = nullptr;
};

}  // namespace corvex
