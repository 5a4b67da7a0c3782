// Common-subexpression filter: returns an instruction written earlier instead of writing an
// equal one again (immediates, pure operations, guards already taken, loads from memory that
// cannot have changed, calls of pure functions), answers a load of the word the last store
// wrote with the stored value, and remembers the outcome of guarded conditions. Sits below the folding filter, so it sees canonical forms.
#pragma once

#include <unordered_map>

#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

class LirCseFilter : public LirWriter {
public:
    enum ValueKind {
        kSmallImmI = 0, kImmI, kImmQ, kImmD, kOp1, kOp2, kOp3, kOp4, kCall, kImmF, kImmF4, kValueKinds
    };
    static constexpr int kMaxLoadTables = 34;
    // Small non-negative integers use a direct table: slot 2 * value + blind.
    static constexpr int32_t kSmallImmLimit = 17;

    LirCseFilter(LirWriter* out, Arena* arena, int regionCount, const uint32_t* config);

    LirIns* emit0(LirOpcode op) override;
    LirIns* emit1(LirOpcode op, LirIns* a) override;
    LirIns* emit2(LirOpcode op, LirIns* a, LirIns* b) override;
    LirIns* emit3(LirOpcode op, LirIns* a, LirIns* b, LirIns* c) override;
    LirIns* emit4(LirOpcode op, LirIns* a, LirIns* b, LirIns* c, LirIns* d) override;
    LirIns* emitGuard(LirOpcode op, LirIns* cond, GuardRecord* gr) override;
    LirIns* emitOverflowGuard(LirOpcode op, LirIns* a, LirIns* b, GuardRecord* gr) override;
    LirIns* emitImmInt(int32_t v, bool blind) override;
    LirIns* emitImmQuad(uint64_t v, bool blind) override;
    LirIns* emitImmFloat(float v, bool blind) override;
    LirIns* emitImmFloat4(const float* v, bool blind) override;
    LirIns* emitImmDouble(double v, bool blind) override;
    LirIns* emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) override;
    LirIns* emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) override;
    LirIns* emitCall(const CallDescriptor* ci, LirIns** args) override;

    int suspendDepth = 0;

    uint32_t valueCapacity(ValueKind k) const { return m_values[k].capacity; }
    uint32_t valueCount(ValueKind k) const { return m_values[k].count; }

private:
    struct Table {
        LirIns** slots = nullptr;
        uint32_t capacity = 0;
        uint32_t count = 0;
    };
    // What an entry is compared by; built for a new request or from a stored instruction.
    struct Key {
        int kind = 0;  // ValueKind, or kValueKinds + n for the load tables
        LirOpcode op = LIR_start;
        LirIns* operands[4] = {};
        uint64_t bits = 0;
        float lanes[4] = {};
        bool blind = false;
        int32_t disp = 0;
        const CallDescriptor* ci = nullptr;
        LirIns** args = nullptr;
        uint32_t hash = 0;
        bool matches(const LirIns* ins) const;
    };
    static Key keyOf(int kind, const LirIns* ins);
    static uint32_t hashOf(Key& key);

    void initTable(Table& t, uint32_t capacity);
    void emptyTable(Table& t);
    void clearAll();
    // The slot holding an equal entry, or the empty slot where it would go.
    uint32_t find(const Table& t, const Key& key) const;
    void insert(Table& t, int kind, uint32_t slot, LirIns* ins);
    bool suspended() const { return suspendDepth > 0; }
    bool effectiveBlind(bool blind) const;
    int loadTableFor(LirOpcode op, uint8_t compact, LoadQualifier q) const;
    Table& tableOf(int kind) { return kind < kValueKinds ? m_values[kind] : m_loads[kind - kValueKinds]; }
    // Looks the key up: a hit is returned; on a miss `pass` writes the instruction, which is
    // recorded unless suspended.
    template <typename Pass>
    LirIns* reuseOr(Key& key, Pass pass);

    Table m_values[kValueKinds];
    uint8_t m_regionCount;
    uint8_t m_loadTableCount;
    uint8_t m_constTable;
    uint8_t m_multipleTable;
    Table m_loads[kMaxLoadTables];
    AccessSet m_pendingStores = 0;
    // Per region, the last store into it, while nothing after it (another store into the
    // region, a call that may store, a label) can have changed what it wrote: a load of the
    // same word of the same region by the same base is its value.
    struct LastStore {
        LirOpcode load = LIR_start;
        LirIns* value = nullptr;
        LirIns* base = nullptr;
        int32_t disp = 0;
    };
    static constexpr int kForwardedRegions = 8;
    LastStore m_lastStores[kForwardedRegions];
    void forgetStores(AccessSet set);
    Arena* m_arena;
    std::unordered_map<LirIns*, bool, std::hash<LirIns*>, std::equal_to<LirIns*>,
                       ArenaAllocator<std::pair<LirIns* const, bool>>>
        m_known;
    const uint32_t* m_config;
};

}  // namespace corvex
