#include "vm/exec/NameSites.h"

#include <cstddef>
#include <new>

#include "gc/GC.h"
#include "vm/core/AvmCore.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {

bool hasNameSite(uint8_t op) {
    switch (op) {
        case OP_getlex:
        case OP_findpropstrict:
        case OP_findproperty:
        case OP_getproperty:
        case OP_setproperty:
        case OP_getslot:
        case OP_setslot:
        case OP_getglobalslot:
        case OP_setglobalslot:
        case OP_call:
            return true;
        default:
            return false;
    }
}

// A slot instruction's operand is the slot's index (from 1), fixed for the instruction.
bool isSlotInstruction(uint8_t op) { return uint32_t(op - OP_getslot) < 4; }

// Calls place(offset) for each instruction of code that gets a place, in code order,
// and returns how many there were. Verified code decodes from its start to its end;
// should the walk lose step in bytes no path reaches, an instruction gets no place (and
// runs unkept) or an unused byte gets one: a place is only ever filled by the
// instruction at its address.
template <class Place>
uint32_t walkNameSites(PoolObject* pool, const uint8_t* code, uint32_t length, uint32_t most, Place place) {
    uint32_t count = 0;
    const uint8_t* const end = code + length;
    for (const uint8_t* p = code; p < end && count < most;) {
        const uint8_t* const at = p;
        const uint8_t op = *p;
        uint32_t imm30 = 0, imm30b = 0;
        int32_t imm24 = 0, imm8 = 0;
        AvmCore::readOperands(&p, end, &imm30, &imm24, &imm30b, &imm8);
        if (op == OP_lookupswitch) {
            // The case count, then one more offset than it says.
            uint64_t cases = 0;
            for (int shift = 0; p < end && shift < 35; shift += 7) {
                const uint8_t b = *p++;
                cases |= uint64_t(b & 0x7F) << shift;
                if (!(b & 0x80)) break;
            }
            cases = (cases & 0xFFFFFFFFu) + 1;
            if (cases * 3 > uint64_t(end - p)) break;
            p += cases * 3;
        }
        if (p > end) break;
        if (!hasNameSite(op)) continue;
        // A call's operand is its argument count, which may be 0.
        if (op != OP_call && imm30 == 0) continue;
        if (op != OP_call && !isSlotInstruction(op)) {
            if (int64_t(imm30) >= pool->multinameCount) continue;
            if (pool->getPrecomputedMultiname(imm30)->flags & (Multiname::RTNS | Multiname::RTNAME)) continue;
        }
        place(uint32_t(at - code));
        count++;
    }
    return count;
}

}  // namespace

std::atomic<uint64_t> g_keptCallsGeneration{1};

void keptCallsChanged() {
    if (g_keptCallsGeneration.fetch_add(1, std::memory_order_relaxed) + 1 == 0)
        g_keptCallsGeneration.store(1, std::memory_order_relaxed);
}

NameSiteTable* NameSiteTable::build(GC* gc, PoolObject* pool, const uint8_t* code, uint32_t length) {
    const uint32_t count = walkNameSites(pool, code, length, kMaxPlaces, [](uint32_t) {});
    const size_t indexEntries = length ? length : 1;
    const size_t sitesBytes = offsetof(NameSiteTable, m_sites) + (size_t(count) + 1) * sizeof(NameSite);
    void* block = gc->alloc(sitesBytes + indexEntries * sizeof(uint16_t), GCAllocFlags::Zero);
    NameSiteTable* table = ::new (block) NameSiteTable;
    table->m_count = count;
    const uintptr_t index = reinterpret_cast<uintptr_t>(block) + sitesBytes;
    table->m_biasedIndex = index - reinterpret_cast<uintptr_t>(code) * 2;
    uint16_t next = sizeof(NameSite) / kUnit;
    walkNameSites(pool, code, length, count, [&](uint32_t offset) {
        const uintptr_t entry = index + uintptr_t(offset) * 2;
        std::memcpy(reinterpret_cast<void*>(entry), &next, sizeof next);
        next = uint16_t(next + sizeof(NameSite) / kUnit);
    });
    return table;
}

}  // namespace corvex
