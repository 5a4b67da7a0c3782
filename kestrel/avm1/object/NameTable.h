#pragma once
// The player's table of interned names: every property and variable name of ActionScript 1
// and 2 is one StringRep16 per distinct text, so that names compare by pointer (and, where
// case does not matter, by their lower-case twins). The table keeps no name alive: names that
// nothing else refers to leave it when the heap sweeps. Integer names of small integers are
// cached the same way.
#include <cstdint>
#include <vector>

#include "core/StringRep16.h"
#include "gc/GCRoot.h"

namespace avm1 {

class NameTable {
public:
    static constexpr uint32_t kInitialCapacity = 1024;
    static constexpr uint32_t kIntegerCacheSize = 100;
    // Integer names above this are never cached.
    static constexpr int32_t kLargestCachedInteger = 999999;

    explicit NameTable(corvex::GC* gc);
    ~NameTable();
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    // The interned name of the units (legacy text below version 6); an empty text gives
    // the empty name.
    StringRep16* InternUnits(const uint16_t* units, int32_t count, bool legacy);
    // The interned name of a string's text; a new entry reuses the string itself.
    StringRep16* InternString(StringRep16* s, bool legacy);
    // The name of 8-bit text by a movie version's rules (UTF-8 from 6, the code page before;
    // the system's lead bytes unless `isLeadByte` is given).
    StringRep16* MakeName(const char* text, int32_t version, bool (*isLeadByte)(uint8_t) = nullptr);
    // The decimal name of an integer, cached for small ones.
    StringRep16* IntName(int32_t i, bool legacy);
    StringRep16* Empty() const { return empty_; }
    bool IsInterned(StringRep16* s) const { return s && s->FoldedTwin() != nullptr; }
    // Whether units hold one of a variable path's (':', '/', '.'): a name without reads as a
    // plain variable's. Interned names keep the answer (StringRep16::HasPathUnits).
    static bool HasPathUnit(const uint16_t* u, int32_t n)
    {
        constexpr uint64_t kPathUnits = (uint64_t(1) << ':') | (uint64_t(1) << '/') | (uint64_t(1) << '.');
        for (int32_t i = 0; i < n; ++i)
            if (u[i] < 64 && ((kPathUnits >> u[i]) & 1))
                return true;
        return false;
    }

    // The sweep of the heap: entries whose string is not marked leave the table.
    void Sweep();

    uint32_t Capacity() const { return capacity_; }
    uint32_t Live() const { return live_; }
    uint32_t Deleted() const { return deleted_; }
    uint32_t IntegerCacheSize() const { return uint32_t(integers_.size()); }

private:
    // A slot: 0 empty, 1 deleted, else the string's address with its first unit AND 7.
    static constexpr uintptr_t kEmpty = 0;
    static constexpr uintptr_t kDeletedSlot = 1;
    static int32_t Hash(const uint16_t* units, int32_t count);
    static StringRep16* SlotString(uintptr_t slot) { return reinterpret_cast<StringRep16*>(slot & ~uintptr_t(7)); }
    void Rebuild();
    void Insert(StringRep16* s);
    // Finishes a new entry: its integer value and its lower-case twin.
    void Complete(StringRep16* s);
    // `integer`: the units are the decimal text of this integer, which finishes a new entry
    // without reading them again.
    StringRep16* Lookup(const uint16_t* units, int32_t count, bool legacy, StringRep16* reuse,
                        const int32_t* integer = nullptr);
    // The new entry of text the table lacks, at the slot a failed lookup would leave.
    StringRep16* Add(uint32_t index, int64_t firstDeleted, uintptr_t filter, const uint16_t* units, int32_t count,
                     bool legacy, StringRep16* reuse, const int32_t* integer);
    // A new entry that is a cached integer's decimal text goes into the cache.
    void NoteInteger(StringRep16* s, const uint16_t* units, int32_t count, const int32_t* integer);

    class Sweeper;

    corvex::GC* gc_;
    uintptr_t* slots_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t live_ = 0;
    uint32_t deleted_ = 0;
    std::vector<StringRep16*> integers_;
    // The largest integer whose decimal text entered the table without entering the cache
    // (-1: none). A cache entry of an integer above it that is null means the table lacks the
    // text, as both forget a name in the same sweep: its lookup need compare no texts.
    int32_t uncachedInteger_ = -1;
    StringRep16* empty_ = nullptr;
    // Keeps the empty name, and hooks the table's sweep into the heap's.
    corvex::GCRoot* root_ = nullptr;
    Sweeper* sweeper_ = nullptr;
};

}  // namespace avm1
