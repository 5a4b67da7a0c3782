// A debugger for tests: records each stop (and may act on it), the methods entered and
// the watchpoint checks; reports no exception as handled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/Debugger.h"
#include "vm/core/MethodEnv.h"

namespace corvex {

class TestDebugger : public Debugger {
public:
    static TestDebugger* create(AvmCore* core, int32_t traceLevel = 0) {
        return new (core->getGC(), kAllocFlags) TestDebugger(core, traceLevel);
    }
    TestDebugger(AvmCore* core, int32_t traceLevel) : Debugger(core, traceLevel) {}

    struct Stop {
        int32_t line;
        int32_t depth;
        std::string file;
        bool operator==(const Stop& o) const { return line == o.line && depth == o.depth && file == o.file; }
    };

    void onBreak() override {
        CallStackEntry* e = core()->callStack;
        std::string file;
        if (e && e->file) {
            StringUTF8Buffer utf8(e->file);
            file.assign(utf8.c_str(), size_t(utf8.length()));
        }
        stops.push_back({e ? e->line : 0, e ? e->depth : 0, file});
        if (onStop) onStop(*this);
    }
    bool onException(Exception*, bool) override { return false; }
    void onMethodEntry(MethodEnv* env) override {
        entered.push_back(env->method());
        if (onEntered) onEntered(*this, env);
    }
    bool checkWatchpoints() override {
        watchChecks++;
        return watch && watch();
    }

    std::vector<Stop> stops;
    std::function<void(TestDebugger&)> onStop;
    // Heard once the entered method's frame is linked (core()->callStack).
    std::function<void(TestDebugger&, MethodEnv*)> onEntered;
    std::vector<MethodInfo*> entered;
    std::function<bool()> watch;
    int watchChecks = 0;
};

}  // namespace corvex
