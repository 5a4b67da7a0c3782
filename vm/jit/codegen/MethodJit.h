// The method compiler that the execution manager calls: it drives the verifier with the
// code writer, assembles the LIR into code memory and installs an entry that runs the
// code inside the method's frame record. Methods it cannot translate are declined and
// counted; they run in the interpreter.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "vm/exec/JitCompiler.h"
#include "vm/jit/JitCodeManager.h"
#include "vm/jit/JitLog.h"
#include "vm/jit/codegen/LirCodegen.h"

namespace corvex {

class MethodJit : public JitCompiler {
public:
    struct Stats {
        uint32_t compiled = 0;
        uint32_t declined = 0;
        // Methods moved from the interpreter into compiled code in the middle of a loop.
        uint32_t replaced = 0;
        // Invokers made for compiled and native methods.
        uint32_t invokers = 0;
        // Bytecode bytes of the methods compiled, and the processor time their compiles
        // took (verification included), for the compile throughput.
        uint64_t bytecodeBytes = 0;
        uint64_t compileNanos = 0;
        // Stores into frame cells removed because nothing read them.
        uint64_t deadStores = 0;
        // Compiles (of methods or invokers, taken or declined) that left a chunk of code
        // memory writable; always 0 unless the code memory lost track of a chunk.
        uint32_t leftWritable = 0;
        // Why methods were declined, with how many each.
        std::map<std::string, uint32_t> reasons;
    };

    MethodJit() = default;
    void* compileMethod(ExecMgr* mgr, MethodInfo* m, MethodSignature* ms, Toplevel* toplevel,
                        AbcEnv* abcEnv) override;
    bool runFromLoop(ExecMgr* mgr, MethodEnv* env, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv,
                     OsrDescriptor* osr, Atom* result) override;
    void* compileInvoker(ExecMgr* mgr, MethodInfo* m) override;

    const Stats& stats() const { return m_stats; }
    // For the methods compiled from now on.
    void setElementFastPaths(const LirCodegen::ElementFastPaths& paths) { m_elementPaths = paths; }
    // Off: switches compare their index with the cases rather than jump through a table.
    void setJumpTables(bool on) { m_jumpTables = on; }
    // On: every jump, call and address load of the code made from now on takes its absolute
    // form, whatever lies within a relative reach.
    void setLongBranches(bool on) { m_longBranches = on; }
    // The code of a pool lives in the pool's code manager (JitCodeManager::forPool), made
    // on its first compile and freed with the pool.
    // One line per method compiled or declined, for the runner's verbose option.
    void setTrace(JitLog* log) { m_trace = log; }
    // The LIR of every method compiled, as the back end gets it.
    void setListing(JitLog* log) { m_listing = log; }
    // Told of every method compiled from now on, with its code and source positions.
    void setListener(JitListener* listener) { m_listener = listener; }

private:
    void* declineMethod(MethodInfo* m, const std::string& why);
    // At the end of every compile: counts a chunk still writable, and makes it executable
    // all the same, so that no code stays both reachable and writable.
    void checkNoWritableChunk(AvmCore* core);
    // With osr, the code gets an entry at its loop header, whose frame state it stores.
    void* compile(ExecMgr* mgr, MethodInfo* m, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv,
                  OsrDescriptor* osr);

    StringJitLog m_assemblerLog;
    JitLog* m_trace = nullptr;
    JitLog* m_listing = nullptr;
    JitListener* m_listener = nullptr;
    Stats m_stats;
    LirCodegen::ElementFastPaths m_elementPaths;
    bool m_jumpTables = true;
    bool m_longBranches = false;
};

}  // namespace corvex
