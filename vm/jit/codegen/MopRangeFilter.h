// Domain memory accesses of compiled code, checked inline: the domain environment and the
// guard words are read once, at the method's entry; the memory's base and size (and the
// guard record's agreement with them) once per block, and each access is
// range-checked against that size, failing into one shared path that raises what the
// interpreter raises. The filter sits at the top of the code writer's LIR chain, so that it
// sees every label and call: after either the memory may be another (script ran, or another
// edge arrives), and everything is read and checked afresh.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

class MopRangeFilter : public LirWriter {
public:
    // env: the method environment; noScript: helper calls that cannot run script (and so
    // cannot replace or resize the memory) beside the pure ones. Made in the compile-time
    // arena, which runs no destructor: the filter owns nothing.
    // safepoint: the interrupt check's call (which may take a sample first), which runs no
    // script but may stop the thread
    // while another thread's task replaces or resizes a memory they share.
    using NoScriptCalls = std::array<const CallDescriptor*, 2>;
    MopRangeFilter(LirWriter* out, LirIns* env, NoScriptCalls noScript, const CallDescriptor* safepoint)
        : LirWriter(out), m_env(env), m_noScript(noScript), m_safepoint(safepoint) {}

    // Written in the prologue of a method whose body has domain memory instructions: the
    // method's domain environment, as the code writer read it (0 where a link of the chain
    // to it is missing; it stays the same for the whole call) and the guard
    // words, which every block's integrity check then uses. Without it each block walks
    // from the method environment to the domain itself.
    // With loadMemoryAtEntry, for a method whose body has nothing that may run script, the
    // memory's base and size are read and checked at the entry as well, once for the whole
    // call (the body cannot replace or resize the memory, and every entry runs the prologue
    // again); a failed integrity check then leaves every range check failing, so that each
    // access raises the error where the interpreter raises it.
    void loadAtEntry(LirIns* domain);
    // The memory's part of it, for a body with nothing that may run script (written after
    // loadAtEntry and before the body starts); beginBody marks that start.
    void loadMemoryAtEntry();
    void beginBody() { m_inBody = true; }
    // At the method's end: what loadAtEntry read stays live to there (it is used in loops).
    void keepEntryValuesLive();
    // The body is written: what follows (the shared failure path) does not return into it.
    void endBody() { m_bodyDone = true; }
    // Whether the body called something that may run script although the memory was read
    // at the entry: the method must be written again without that.
    bool entryMemoryBroken() const { return m_entryBroken; }

    // The 64-bit address of width bytes at index, every check written before it; each failing
    // check's branch is appended to failures (their target raises the error).
    LirIns* address(LirIns* index, int32_t width, std::vector<LirIns*>* failures);

    LirIns* emit0(LirOpcode op) override;
    LirIns* emitCall(const CallDescriptor* ci, LirIns** args) override;

    // How many range checks were written; how many accesses used one written before.
    int32_t checksWritten() const { return m_checks; }
    int32_t checksShared() const { return m_shared; }

    // The widest range one index's checks are merged over.
    static constexpr int64_t kWindow = 1024;

private:
    void forget();
    // Base, size and limit of the current block, read and integrity-checked on first use.
    void loadMemory(std::vector<LirIns*>* failures);
    // The same reads, and the integrity check's compare (1 when base and size agree with
    // the guard record) without its branch.
    LirIns* loadMemoryIntact(std::vector<LirIns*>* failures);
    // The exclusive limit of an access of width bytes: the index is in range below it.
    LirIns* rangeLimit(int32_t width);
    // Reads and checks the memory and writes the entry's cells.
    void storeEntryCells();
    // The domain environment through the method environment's links; the branch taken
    // where a link is missing is appended to missing for each.
    LirIns* walkToDomain(LoadQualifier q, std::vector<LirIns*>* missing);
    // One of the process's domain guard words.
    LirIns* guardWord(const uint64_t* at, LoadQualifier q);

    LirIns* m_env;
    NoScriptCalls m_noScript;
    // Read at the entry, or null: the domain environment and the guard words A and B.
    LirIns* m_domain = nullptr;
    LirIns* m_guardA = nullptr;
    LirIns* m_guardB = nullptr;
    // Written at the entry (loadMemoryAtEntry), and again after each safepoint: the base
    // (64 bits), the size (0 when the integrity check failed) and the mask of that check
    // (all ones when it held, else 0), which blocks read instead of checking themselves.
    LirIns* m_entryCells = nullptr;
    // The check's mask as the current block read it, or null (a size the block checked).
    LirIns* m_sizeMask = nullptr;
    const CallDescriptor* m_safepoint;
    bool m_inBody = false;
    bool m_bodyDone = false;
    bool m_entryBroken = false;
    LirIns* m_base = nullptr;
    LirIns* m_size = nullptr;
    // The range the current check proved in memory: [index + low, index + high).
    LirIns* m_checkedIndex = nullptr;
    LirIns* m_checkedMask = nullptr;
    int64_t m_low = 0;
    int64_t m_high = 0;
    int32_t m_checks = 0;
    int32_t m_shared = 0;
};

}  // namespace corvex
