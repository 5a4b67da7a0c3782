// The store's boundary table: every caret stop of the paragraph as a source value, in text
// order, so that a caret or word step from any source index is a binary search. Embedded runs
// and the components of ligatures have stops of their own inside one record.
#include "modules/text/layout/GlyphStore.h"

namespace fontengine {

namespace storeboundaries {

constexpr int32_t kSiteBoundaries = 0x20;

struct Table {
    GlyphStore* owner;
    uint32_t* entries = nullptr;
    int32_t count = 0;
    int32_t room = 0;
    bool failed = false;

    void Add(uint32_t source) {
        if (failed) return;
        if (count == room) {
            const int32_t grown = room < 16 ? 16 : room > (1 << 27) ? -1 : room * 2;
            FontEngineAllocator* a = owner->allocator;
            auto* bigger = grown < 0 ? nullptr
                                     : static_cast<uint32_t*>(a->Reallocate(a, entries, sizeof(uint32_t) * size_t(grown)));
            if (bigger == nullptr) {
                failed = true;
                return;
            }
            entries = bigger;
            room = grown;
        }
        entries[count++] = source;
    }
};

// The stops of store; without its end word when a parent's next word takes its place.
void Collect(const GlyphStore* s, Table& t, bool withEnd, int depth) {
    for (int32_t p = 0; p < s->count && !t.failed; ++p) {
        const GlyphStore* nested = NestedStoreOf(s, p);
        if (nested != nullptr && depth < 64) {
            Collect(nested, t, false, depth + 1);
            continue;
        }
        if ((s->clusters[p].source & kSourceAtom) != 0) t.Add(s->clusters[p].source);
        if (const uint32_t* list = s->records[p].attributes->components) {
            for (int32_t b = 0; b < int32_t(list[0]); ++b) {
                const uint32_t word = ComponentBoundaryWord(list, b);
                if ((word & kSourceAtom) != 0) t.Add(word);
            }
        }
    }
    if (withEnd && (s->clusters[s->count].source & kSourceAtom) != 0) t.Add(s->clusters[s->count].source);
}

bool Build(GlyphStore* s) {
    if (s->boundaryCount > 0) return true;
    Table t{s};
    Collect(s, t, true, 0);
    if (t.failed) {
        EngineFree(s->allocator, t.entries);
        SetGlyphStoreStatus(s, MakeStatus(kSiteBoundaries, kModuleGlyphStore, kKindNoMemory));
        return false;
    }
    EngineFree(s->allocator, s->boundaries);
    s->boundaries = t.entries;
    s->boundaryCount = t.count;
    return t.count > 0;
}

int32_t IndexOf(uint32_t entry) { return int32_t(entry & kSourceIndexMask); }
bool Stops(uint32_t entry, bool words) { return (entry & (words ? kSourceWordStart : kSourceAtom)) != 0; }

}  // namespace storeboundaries

int32_t NextBoundary(GlyphStore* store, int32_t sourceIndex, bool words) {
    if (store == nullptr || !storeboundaries::Build(store)) return -1;
    // The first entry past sourceIndex.
    int32_t lo = 0, hi = store->boundaryCount;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (storeboundaries::IndexOf(store->boundaries[mid]) > sourceIndex) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    for (int32_t k = lo; k < store->boundaryCount; ++k) {
        if (storeboundaries::Stops(store->boundaries[k], words)) return storeboundaries::IndexOf(store->boundaries[k]);
    }
    return -1;
}

int32_t PreviousBoundary(GlyphStore* store, int32_t sourceIndex, bool words) {
    if (store == nullptr || !storeboundaries::Build(store)) return -1;
    // The first entry at or past sourceIndex; the one before it is the last below.
    int32_t lo = 0, hi = store->boundaryCount;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (storeboundaries::IndexOf(store->boundaries[mid]) >= sourceIndex) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    for (int32_t k = lo - 1; k >= 0; --k) {
        if (storeboundaries::Stops(store->boundaries[k], words)) return storeboundaries::IndexOf(store->boundaries[k]);
    }
    return -1;
}

}  // namespace fontengine
