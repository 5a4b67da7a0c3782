// What each name and property instruction of a method found when it last ran, in a
// table of the method's own with one place per instruction, assigned when the table
// is made: the interpreter reaches an instruction's place from its address with one
// load, instead of probing a table shared by all code.
//
// A place keeps untraced pointers to collected objects, so every answer carries the
// generation of the name tables it was found under and holds only while that is
// current; the core moves the generation on before every sweep (the only time the
// objects named can go), when a script's initializer fails (its global object is
// dropped) and whenever a name table or script map changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "vm/core/LookupCache.h"

namespace corvex {

class GC;
class PoolObject;
class ScriptObject;
class Traits;

struct NameSite {
    // The number of lowest local scopes whose types a kept scope search can guard.
    static constexpr int32_t kGuards = 3;
    static constexpr uint32_t kNoSlot = ~uint32_t(0);
    // The slot kind of a place that knows no slot: no kind's reader takes it.
    static constexpr int32_t kNoSlotKind = -1;
    // The slot kind of a property instruction whose name binds nothing in objects of the
    // key vtable, which are plain (ScriptObject::isPlainDynamic): their own table, at
    // slotOffset in the object, under ownKey, answers first.
    static constexpr int32_t kOwnDynamic = -2;

    // A name instruction (getlex, findproperty, findpropstrict): the method environment
    // it ran in. A property or slot instruction (getproperty, setproperty, getslot,
    // setslot and their global forms): the vtable of the object it met (whose traits
    // give the slot). Null while nothing is kept.
    const void* key;
    uint64_t generation;
    // A name instruction whose search ended at a script: that script's global object; at
    // an outer scope of the environment: that scope's object, as fixed for the key.
    // Null when a local scope gave the answer: it is then taken from the scope (origin,
    // originIndex), and the slot below holds for holders of holderVTable only.
    ScriptObject* holder;
    // The holder when the answer depended on no scope's type (guardCount 0), else null:
    // the common answer, taken with one test.
    ScriptObject* plainHolder;
    // A findproperty or findpropstrict whose next instruction is a getlex of the same
    // name (or a second search and a getproperty of it), with such a holder: the holder,
    // which then answers that getlex as well (from the slot below, pairLength being the
    // length of them all), and plainHolder is null.
    ScriptObject* pairedHolder;
    // The slot the name binds in the holder (a getlex or a paired search) or in objects of
    // the key vtable (a property instruction); kNoSlot and kNoSlotKind when it binds none.
    uint32_t slotOffset;
    int16_t slotKind;
    uint8_t pairLength;
    // A paired search whose getlex is followed by an increment or decrement and a
    // setproperty of the same name (a top-level x++): the length of all four, 0 for
    // none, the step they add and whether it wraps to 32 bits (increment_i,
    // decrement_i), so that the place runs them as one.
    uint8_t updateLength;
    int8_t updateStep;
    bool updateWraps;
    // A paired search whose next instruction is a getproperty of the same name, which
    // takes the holder off the stack: the pair leaves only the value.
    bool pairConsumes;
    Traits* slotType;
    const void* holderVTable;
    int32_t originIndex;
    uint8_t origin;
    // The instruction's length in bytes, so that a kept answer needs no operand decoded.
    uint8_t length;
    // The answer depended on the types of guardCount local scopes from guardFrom on,
    // which were guards[guardFrom..]. The scope depth and which scopes are with scopes
    // are the same at every execution of one instruction (the verifier merges only
    // equal scope stacks), and no answer is kept under a with scope.
    uint8_t guardFrom;
    uint8_t guardCount;
    Traits* guards[kGuards];
    // For kOwnDynamic: the name's key in the table (an interned string, not an index), and
    // the pair index where the last object held it with its table's capacity code (-1 for
    // none yet).
    uintptr_t ownKey;
    int32_t ownIndex;
    int32_t ownCapacityCode;
};

// The place of a call instruction, laid in the bytes of a NameSite: the plain function
// it last entered directly, as an atom, and that call's entry (PropertySiteCache::Entry,
// with a direct entry), kept under generation, a value of keptCallsGeneration(). The
// function is known by its address, so the generation moves before every reap and every
// sweep, the times a function may be freed and another take its address.
struct CallSite {
    uintptr_t function;
    uint64_t generation;
    PropertySiteCache::Entry entry;
};
static_assert(sizeof(CallSite) <= sizeof(NameSite) && alignof(CallSite) <= alignof(NameSite));

// Never 0, so that the empty place, whose generation is 0, never holds.
extern std::atomic<uint64_t> g_keptCallsGeneration;
inline uint64_t keptCallsGeneration() { return g_keptCallsGeneration.load(std::memory_order_relaxed); }
// Voids every call instruction's place.
void keptCallsChanged();

class NameSiteTable {
public:
    // A table for code (length bytes, a method body of pool): one place for every
    // getlex, findproperty, findpropstrict, getproperty and setproperty whose multiname
    // has no run-time parts, and for every getslot, setslot, getglobalslot,
    // setglobalslot and call (a CallSite). Leaf memory of gc: the places are never traced.
    static NameSiteTable* build(GC* gc, PoolObject* pool, const uint8_t* code, uint32_t length);

    // The place of the instruction at pc, an address in the code the table was made
    // for. An instruction without one gets the table's empty place, which never holds.
    [[gnu::returns_nonnull]] NameSite* at(const uint8_t* pc) { return atOperands(pc + 1); }
    // The place of the instruction whose opcode lies just before operands: at(operands - 1)
    // without the subtraction, which a handler would otherwise keep apart in a register.
    [[gnu::returns_nonnull]] NameSite* atOperands(const uint8_t* operands) { return atOperands(m_biasedIndex, operands); }
    // The same with the table's biasedIndex() held by the caller, so that the index's
    // load need not wait for the table's own.
    [[gnu::returns_nonnull]] NameSite* atOperands(uintptr_t biasedIndex, const uint8_t* operands) {
        uint16_t i;
        std::memcpy(&i, reinterpret_cast<const void*>(biasedIndex - 2 + reinterpret_cast<uintptr_t>(operands) * 2),
                    sizeof i);
        return reinterpret_cast<NameSite*>(reinterpret_cast<uintptr_t>(m_sites) + uintptr_t(i) * kUnit);
    }
    uintptr_t biasedIndex() const { return m_biasedIndex; }
    // Whether s may be filled: the empty place stays empty.
    bool isPlace(const NameSite* s) const { return s != &m_sites[0]; }
    uint32_t placeCount() const { return m_count; }

private:
    // Places are numbered by their distance from the empty one in units of 8 bytes, in
    // 16 bits: a method has as many places as that can number, the rest run unkept.
    static constexpr uint32_t kUnit = 8;
    static_assert(sizeof(NameSite) % kUnit == 0);
    static constexpr uint32_t kMaxPlaces = 0xFFFF / (sizeof(NameSite) / kUnit);

    NameSiteTable() = default;
    // The address of the index entry of pc is m_biasedIndex + 2 * pc.
    uintptr_t m_biasedIndex;
    uint32_t m_count;
    // The empty place, then m_count places, then the index: one 16-bit place number
    // for each byte of code.
    NameSite m_sites[1];
};

}  // namespace corvex
