/*
 * Holds a run of glyphs as two parallel arrays, records and cluster words, with one word more than
 * records so that the end of the run has a boundary too. Text is decoded into fresh records, which
 * later calls expand, ligate, nest, substitute, restore or move, editing both arrays together.
 * Expansion and removal work through a gap that slides along the arrays and can be held open over
 * a pass of edits. Records point to one shared default attribute block until a value differs.
 * Ownership of what records point to moves with them, and the first failure is kept in the store's
 * status.
 */
#include "modules/text/layout/GlyphStore.h"

#include <algorithm>
#include <cstring>

namespace fontengine {

namespace {

// Comparing a record's pointer with the address of this block is the test for whether the record
// owns its attributes.
constexpr GlyphAttributes kDefaultAttributes = {0, 3, 3, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, nullptr, nullptr, 0};
constexpr uint32_t kFreshFlags2 = 3u | 255u << 12;

// The number of the failing step goes into the status, so that equal kinds of failure can be told
// apart. Inserting a name in the middle would renumber the ones after it.
enum StoreSite : int32_t {
    kSiteCreate = 1,
    kSiteGrowRecords,
    kSiteGrowClusters,
    kSiteBadText,
    kSiteCopyAttributes,
    kSiteComponents,
    kSiteNest,
    kSiteReplace,
    kSiteObjectBox,
    kSiteEmbeddedBox,
};

// The cast only lets records hold one pointer type for shared and private blocks. Nothing may
// write through the result; WritableAttributes makes a private block first.
GlyphAttributes* Shared() { return const_cast<GlyphAttributes*>(&kDefaultAttributes); }

// Frees a private block together with its component list and, recursively, the store of records
// set aside for an undo. The record ends on the shared block, so a second call does nothing.
void ReleaseAttributes(GlyphStore* store, GlyphRecord& r) {
    if (r.attributes != Shared()) {
        EngineFree(store->allocator, r.attributes->components);
        DestroyGlyphStore(r.attributes->saved);
        EngineFree(store->allocator, r.attributes);
    }
    r.attributes = Shared();
}

// The component list of a ligature over records [first, last] (indices ascending, every record
// in between counted, skipped marks too): cut at every inner atom or word boundary and at the
// inner boundaries of the records' own lists. Stored on the first record; none when uncut.
void BuildComponents(GlyphStore* store, int32_t first, int32_t last) {
    constexpr uint32_t kCut = kSourceAtom | kSourceWordStart;
    constexpr uint32_t kSynthesized = 1u << 25;
    int64_t room = 0;
    // An upper bound for the boundaries: one per record plus those in its own list. The sum is
    // 64-bit, so that many long lists cannot overflow it.
    for (int32_t p = first; p <= last; ++p) room += 1 + ComponentBoundaryCount(store, p);
    int32_t n = 0;
    // The exact number of cuts, needed only to learn whether there are any; an uncut ligature gets
    // no list.
    for (int32_t p = first; p <= last; ++p) {
        n += ComponentBoundaryCount(store, p) + (p > first && (store->clusters[p].source & kCut) != 0 ? 1 : 0);
    }
    if (n == 0) return;
    // The list is a count followed by segment flags and boundary words in turn, ending with flags.
    // Three plain records with a cut before the second and the third give {2, flags, word, flags,
    // word, flags}: six words of the eight reserved.
    auto* list = static_cast<uint32_t*>(EngineAllocate(store->allocator, sizeof(uint32_t) * size_t(2 * room + 2)));
    if (list == nullptr) {
        SetGlyphStoreStatus(store, MakeStatus(kSiteComponents, kModuleGlyphStore, kKindNoMemory));
        return;
    }
    int32_t at = 0;
    uint32_t current = 0;
    for (int32_t p = first; p <= last; ++p) {
        // A cut in front of this record closes the open segment and starts an empty one. The first
        // record's own boundary lies outside the ligature and is not a cut.
        if (p > first && (store->clusters[p].source & kCut) != 0) {
            list[1 + 2 * at] = current;
            list[2 + 2 * at] = store->clusters[p].source;
            ++at;
            current = 0;
        }
        const uint32_t* own = store->records[p].attributes->components;
        if (own == nullptr) {
            // A plain record sets bit 0 of its segment unless its bit 25 is set, so a segment made
            // up of such records alone keeps the bit clear.
            current |= (store->records[p].flags & kSynthesized) == 0 ? 1u : 0u;
            continue;
        }
        // The first segment of a record that is itself a ligature continues the segment already
        // open, so its bit is merged instead of starting a new one.
        current |= ComponentSegmentFlags(own, 0) & 1;
        // The remaining segments are copied with the boundaries before them. The last one is left
        // open, because the next record may still belong to it.
        for (int32_t j = 0; j < int32_t(own[0]); ++j) {
            list[1 + 2 * at] = current;
            list[2 + 2 * at] = ComponentBoundaryWord(own, j);
            ++at;
            current = ComponentSegmentFlags(own, j + 1);
        }
    }
    list[0] = uint32_t(at);
    list[1 + 2 * at] = current;
    // Asked for only now, so that a failure leaves the first record as it was and just the new
    // list has to be freed.
    GlyphAttributes* a = WritableAttributes(store, first);
    if (a == nullptr) {
        EngineFree(store->allocator, list);
        return;
    }
    // The old list could not go earlier: the loop above read it as the first record's own.
    EngineFree(store->allocator, a->components);
    a->components = list;
}

// What a record owns besides its attributes: a nested store and its embedded box, or an
// object's box.
void ReleaseOwned(GlyphStore* store, GlyphRecord& r) {
    // The low three bits of the flags are the record's kind. Kind 4 owns both pointers, kind 7
    // only object; in other kinds the pointers are borrowed and must not be freed.
    const uint32_t kind = r.flags & 7;
    if (kind == 4) {
        DestroyGlyphStore(static_cast<GlyphStore*>(r.object));
        EngineFree(store->allocator, r.font);
        r.object = r.font = nullptr;
    } else if (kind == 7) {
        EngineFree(store->allocator, r.object);
        r.object = nullptr;
    }
}

// Room for at least n records and n + 1 cluster words. Growing by half again at least, so that
// expansions one record at a time do not copy the paragraph each time.
bool Grow(GlyphStore* store, int32_t n) {
    if (n <= store->capacity) return true;
    constexpr int32_t kMaxRecords = int32_t(1) << 28;
    // The limit of 2^28 also keeps the growth by half below the 32-bit range. A negative request
    // is refused the same way.
    if (n < 0 || n > kMaxRecords) {
        SetGlyphStoreStatus(store, MakeStatus(kSiteGrowRecords, kModuleGlyphStore, kKindNoMemory));
        return false;
    }
    // With room for 100 records, a request for 101 gives 150. The first allocation is exactly what
    // was asked for.
    if (store->capacity > 0) n = std::min(kMaxRecords, std::max(n, store->capacity + store->capacity / 2));
    auto* records = static_cast<GlyphRecord*>(
        store->allocator->Reallocate(store->allocator, store->records, sizeof(GlyphRecord) * size_t(n)));
    if (records == nullptr) {
        SetGlyphStoreStatus(store, MakeStatus(kSiteGrowRecords, kModuleGlyphStore, kKindNoMemory));
        return false;
    }
    // Stored before the second reallocation, because the old pointer is no longer valid. If the
    // cluster words then fail to grow, capacity still has its old value, which both arrays can
    // hold.
    store->records = records;
    auto* clusters = static_cast<ClusterWord*>(
        store->allocator->Reallocate(store->allocator, store->clusters, sizeof(ClusterWord) * size_t(n + 1)));
    if (clusters == nullptr) {
        SetGlyphStoreStatus(store, MakeStatus(kSiteGrowClusters, kModuleGlyphStore, kKindNoMemory));
        return false;
    }
    store->clusters = clusters;
    store->capacity = n;
    return true;
}

// Records [from, to) were copied elsewhere: the source no longer owns what they point to.
void Disown(GlyphStore* source, int32_t from, int32_t to) {
    // The slots stay in the source, but releasing them later frees nothing that the new owner
    // uses. Without this both stores would free the same blocks.
    for (int32_t k = from; k < to; ++k) {
        GlyphRecord& r = source->records[k];
        r.attributes = Shared();
        if ((r.flags & 7) == 4 || (r.flags & 7) == 7) r.object = nullptr;
        if ((r.flags & 7) == 4) r.font = nullptr;
    }
}

// A record before anything but its code is known, made once. Records are copied from it where
// they stay: one built aside on the stack was read back in wide moves right after its narrow
// stores, which the processor cannot forward, and a fill of each record ran as a string
// instruction, whose start costs more than the copy.
const GlyphRecord& FreshRecord() {
    static const GlyphRecord fresh = [] {
        GlyphRecord r;
        std::memset(&r, 0, sizeof r);
        r.attributes = Shared();
        r.size = 2048;
        r.flags2 = kFreshFlags2;
        return r;
    }();
    return fresh;
}

void MakeFreshRecord(GlyphRecord& r, int32_t code) {
    r = FreshRecord();
    r.code = code;
}

void CloseGap(GlyphStore* store) {
    // With no gap only the start is reset, so that positions and stored indices are the same
    // everywhere.
    if (store->gapSize == 0) {
        store->gapStart = 0;
        return;
    }
    // Pushing the gap to the end makes the records contiguous. The end word is not moved by that,
    // so it is fetched separately from beyond the gap: with 5 records and a gap of 2, from index 7
    // to index 5.
    MoveGap(store, store->count);
    store->clusters[store->count] = store->clusters[store->count + store->gapSize];
    store->gapStart = 0;
    store->gapSize = 0;
}

// Closes the gap unless a pass of edits keeps it open.
void SettleGap(GlyphStore* store) {
    if (store->gapEdits == 0) CloseGap(store);
}

// A gap of at least need after position gapStart. Inside a pass of edits it takes all the
// free room, so that expansions one after another grow the store only now and then; outside
// it is exactly need, so that the rest of the run moves once, as far as it has to.
bool WidenGap(GlyphStore* store, int32_t need) {
    if (store->gapSize >= need) return true;
    if (store->count > store->capacity - need && !Grow(store, store->count + need)) return false;
    // Example outside a pass: 10 records, start 4, need 2 and no gap yet. Six records and seven
    // words move up by two, the seventh being the end word.
    const int32_t size = store->gapEdits != 0 ? store->capacity - store->count : need;
    const int32_t at = store->gapStart, tail = store->count - at;
    // Source and target overlap whenever the tail is longer than the shift, hence memmove. Both
    // arrays have to shift by the same amount, or one stored index would no longer serve both.
    std::memmove(&store->records[at + size], &store->records[at + store->gapSize], sizeof(GlyphRecord) * size_t(tail));
    std::memmove(&store->clusters[at + size], &store->clusters[at + store->gapSize],
                 sizeof(ClusterWord) * size_t(tail + 1));
    store->gapSize = size;
    return true;
}

}  // namespace

const GlyphAttributes& DefaultGlyphAttributes() { return kDefaultAttributes; }

void SetGlyphStoreStatus(GlyphStore* store, EngineStatus value) {
    // Later failures are often consequences of the first, so the first is the one kept. The call
    // accepts a null store.
    if (store != nullptr && store->status == 0) store->status = value;
}

namespace {

// Inline where text is appended, which decodes each code point twice.
inline int32_t DecodeUtf16At(const void* text, int32_t* index, int32_t to) {
    const auto* units = static_cast<const uint16_t*>(text);
    uint32_t u = units[*index];
    // Advanced before the unit is judged, so a caller gets past invalid input too.
    ++*index;
    if (u >= 0xD800 && u <= 0xDBFF) {
        // The bound is tested before the second unit is read, so a lead surrogate at the end of
        // the range reads nothing beyond it.
        if (*index < to && units[*index] >= 0xDC00 && units[*index] <= 0xDFFF) {
            uint32_t low = units[*index];
            ++*index;
            // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            return int32_t(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        }
        return -1;
    }
    // A trail surrogate without a lead is invalid, like a lead without a trail.
    if (u >= 0xDC00 && u <= 0xDFFF) return -1;
    return int32_t(u);
}

}  // namespace

int32_t DecodeUtf16(const void* text, int32_t* index, int32_t to) { return DecodeUtf16At(text, index, to); }

// Returns null for a failed status, a null allocator or no memory for the store itself. If just
// the first arrays cannot be allocated, the store is still returned with its own status set, so
// callers have to look at that as well.
GlyphStore* CreateGlyphStore(FontEngineAllocator* allocator, EngineStatus* status, int32_t paragraphLevel) {
    if (StatusFailed(status) || allocator == nullptr) return nullptr;
    auto* store = static_cast<GlyphStore*>(EngineAllocate(allocator, sizeof(GlyphStore)));
    if (store == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteCreate, kModuleGlyphStore, kKindNoMemory));
        return nullptr;
    }
    std::memset(store, 0, sizeof *store);
    store->allocator = allocator;
    store->paragraphLevel = paragraphLevel;
    // Position 0 can hold a substitution, so "none" needs a value below it.
    store->lastSaved = -1;
    // Even an empty store has its end word, which the first appended text then takes over.
    if (Grow(store, 1)) store->clusters[0] = {0, kFreshBoundary, 0};
    return store;
}

// Empties the store for another paragraph but keeps its arrays and their capacity. The status is
// left alone.
void ResetGlyphStore(GlyphStore* store, int32_t paragraphLevel) {
    if (store == nullptr) return;
    // The loop below uses positions as stored indices, which holds only once the gap is closed.
    CloseGap(store);
    store->gapEdits = 0;
    for (int32_t i = 0; i < store->count; ++i) {
        GlyphRecord& r = store->records[i];
        // Most records own nothing: the checks of the release calls, made here.
        const uint32_t kind = r.flags & 7;
        if (kind == 4 || kind == 7) ReleaseOwned(store, r);
        if (r.attributes != Shared()) ReleaseAttributes(store, r);
    }
    store->count = 0;
    store->paragraphLevel = paragraphLevel;
    store->hasTracking = 0;
    store->lastSaved = -1;
    store->boundaryCount = 0;  // the text is gone; the next query builds the table again
    // The array can be null here when the store's first allocation failed.
    if (store->clusters != nullptr) store->clusters[0] = {0, kFreshBoundary, 0};
}

// The reset comes first, since it releases what the records own, nested stores included, while the
// records still exist. The store goes last because its allocator pointer is needed for the other
// frees.
void DestroyGlyphStore(GlyphStore* store) {
    if (store == nullptr) return;
    ResetGlyphStore(store, 0);
    EngineFree(store->allocator, store->records);
    EngineFree(store->allocator, store->clusters);
    EngineFree(store->allocator, store->boundaries);
    EngineFree(store->allocator, store);
}

namespace {

// The records of the text's code points after the last; nothing changes when the text holds
// invalid content.
template <typename Decode>
void AppendDecoded(GlyphStore* store, const void* text, int32_t from, int32_t to, Decode decode, int32_t sourceIndex) {
    int32_t n = 0;
    // The first pass only counts and checks, so that invalid text leaves no partial records and
    // the arrays grow at most once.
    for (int32_t i = from; i < to; ++n) {
        if (decode(text, &i, to) < 0) {
            SetGlyphStoreStatus(store, MakeStatus(kSiteBadText, kModuleGlyphStore, kKindBadArgument));
            return;
        }
    }
    if (!Grow(store, store->count + n)) return;
    // The count is used as a stored index, so text is appended with the gap closed.
    int32_t at = store->count;
    for (int32_t i = from; i < to; ++at) {
        int32_t before = i;
        int32_t code = decode(text, &i, to);
        MakeFreshRecord(store->records[at], code);
        // The first code point overwrites the former end word, whose boundary now belongs to this
        // record. The index shares the word with the flag bits.
        store->clusters[at] = {uint32_t(sourceIndex) | kSourceCharacterStart, kFreshBoundary, 0};
        // Counts source units, not code points: from index 10, a letter and a surrogate pair get
        // words for 10 and 11, and the end word holds 13.
        sourceIndex += i - before;
    }
    store->count = at;
    store->clusters[at] = {uint32_t(sourceIndex) | kSourceCharacterStart, kFreshBoundary, 0};
}

}  // namespace

void AppendText(GlyphStore* store, const void* text, int32_t from, int32_t to, TextDecoder decoder,
                int32_t sourceIndex) {
    // After a failure no more text is added, so a run with an error does not go on growing. An
    // empty range is no error.
    if (store == nullptr || store->status != 0 || text == nullptr || decoder == nullptr || from >= to) return;
    // Nearly all text comes as UTF-16: its decoding is inlined rather than called through the
    // pointer.
    if (decoder == DecodeUtf16) {
        AppendDecoded(store, text, from, to, [](const void* t, int32_t* i, int32_t e) { return DecodeUtf16At(t, i, e); },
                      sourceIndex);
    } else {
        AppendDecoded(store, text, from, to, decoder, sourceIndex);
    }
}

// Takes a stored index, not a position. The block lies outside the record array, so the returned
// pointer survives growth and gap moves until the record's attributes are released.
GlyphAttributes* WritableAttributes(GlyphStore* store, int32_t index) {
    GlyphRecord& r = store->records[index];
    if (r.attributes != Shared()) return r.attributes;
    auto* own = static_cast<GlyphAttributes*>(EngineAllocate(store->allocator, sizeof(GlyphAttributes)));
    if (own == nullptr) {
        SetGlyphStoreStatus(store, MakeStatus(kSiteCopyAttributes, kModuleGlyphStore, kKindNoMemory));
        return nullptr;
    }
    *own = kDefaultAttributes;
    // Attached only after it was filled with the defaults, so the record reads the same as before
    // until the caller writes.
    r.attributes = own;
    return own;
}

namespace {

// Takes a position and maps it past the gap itself. An index outside the run is ignored.
void SetTracking(GlyphStore* store, int32_t index, int32_t GlyphAttributes::*field, int32_t value) {
    if (store == nullptr || index < 0 || index >= store->count) return;
    const int32_t at = StoredIndex(store, index);
    if (store->records[at].attributes->*field == value) return;
    GlyphAttributes* own = WritableAttributes(store, at);
    if (own == nullptr) return;
    own->*field = value;
    // The mark is only raised here; setting a value back to 0 does not lower it. It therefore says
    // that tracking may be present, and a reset clears it.
    if (value != 0) store->hasTracking = 1;
}

}  // namespace

void SetTrackingLeading(GlyphStore* store, int32_t index, int32_t value) {
    SetTracking(store, index, &GlyphAttributes::trackingLeading, value);
}

void SetTrackingTrailing(GlyphStore* store, int32_t index, int32_t value) {
    SetTracking(store, index, &GlyphAttributes::trackingTrailing, value);
}

// Slides the gap so that it starts at position at, copying just the records between the old and
// new start. The caller must keep at within 0 and count.
void MoveGap(GlyphStore* store, int32_t at) {
    const int32_t from = store->gapStart, size = store->gapSize;
    // Without a gap nothing is copied; the start is merely noted, as the place where WidenGap will
    // open one.
    if (size == 0 || at == from) {
        store->gapStart = at;
        return;
    }
    // Words move with the record after them; the end word stays where it is.
    if (at < from) {
        // Moving a gap of 2 from 5 to 3 carries records 3 and 4 to slots 5 and 6.
        std::memmove(&store->records[at + size], &store->records[at], sizeof(GlyphRecord) * size_t(from - at));
        std::memmove(&store->clusters[at + size], &store->clusters[at], sizeof(ClusterWord) * size_t(from - at));
    } else {
        std::memmove(&store->records[from], &store->records[from + size], sizeof(GlyphRecord) * size_t(at - from));
        std::memmove(&store->clusters[from], &store->clusters[from + size], sizeof(ClusterWord) * size_t(at - from));
    }
    store->gapStart = at;
}

void BeginGapEdits(GlyphStore* store) {
    // A count rather than a flag, so that a pass can run inside another and only the outermost end
    // closes the gap.
    if (store != nullptr) ++store->gapEdits;
}

void EndGapEdits(GlyphStore* store) {
    if (store == nullptr || store->gapEdits == 0) return;
    if (--store->gapEdits == 0) CloseGap(store);
}

// Replaces the record at a position by n records that inherit its values and differ in their
// codes. A failed store, a bad index or n below 1 changes nothing.
void ExpandGlyph(GlyphStore* store, int32_t index, const int32_t* codes, int32_t n) {
    if (store == nullptr || store->status != 0 || index < 0 || index >= store->count || n < 1) return;
    // A one-to-one change needs no room and keeps the attributes, the component list included.
    if (n == 1) {
        store->records[StoredIndex(store, index)].code = codes[0];
        return;
    }
    // With the gap right behind the glyph, the glyph's position equals its stored index and the
    // copies land in free slots.
    MoveGap(store, index + 1);
    if (!WidenGap(store, n - 1)) return;
    const GlyphRecord original = store->records[index];
    // The copies' private attributes are made in the gap first: when memory runs out the
    // store keeps the one record as it was.
    for (int32_t k = 1; k < n; ++k) {
        GlyphRecord& r = store->records[index + k];
        r = original;
        r.code = codes[k];
        if (original.attributes == Shared()) continue;
        auto* own = static_cast<GlyphAttributes*>(EngineAllocate(store->allocator, sizeof(GlyphAttributes)));
        if (own == nullptr) {
            // The count still excludes these slots, so freeing the finished blocks is all the
            // cleanup needed.
            for (int32_t j = 1; j < k; ++j) EngineFree(store->allocator, store->records[index + j].attributes);
            SetGlyphStoreStatus(store, MakeStatus(kSiteCopyAttributes, kModuleGlyphStore, kKindNoMemory));
            SettleGap(store);
            return;
        }
        *own = *original.attributes;
        // The component list and the saved records stay with the first glyph alone; a second
        // pointer to them would be freed twice.
        own->components = nullptr;
        own->saved = nullptr;
        own->savedLength = 0;
        r.attributes = own;
    }
    // The visible record changes only after all copies were made.
    store->records[index].code = codes[0];
    // Permission mask 15, break type 1, pair adjustment 1.
    for (int32_t k = 1; k < n; ++k) store->clusters[index + k] = {0, uint16_t(15 | 1 << 4 | 1 << 7), 0};
    // The copies become part of the run by moving the gap's start past them. Expanding position 4
    // to three glyphs with a gap of 2 leaves start 7, no gap and two more records.
    store->gapStart = index + n;
    store->gapSize -= n - 1;
    store->count += n - 1;
    SettleGap(store);
}

// Merges the records [first, end) into the first one. A range of one record just gets the new
// code.
void LigateRecords(GlyphStore* store, int32_t first, int32_t end, int32_t code) {
    if (store == nullptr || first < 0 || end > store->count || end - first < 1) return;
    const int32_t removed = end - first - 1;
    if (removed > 0) MoveGap(store, first);
    // With the gap at first, the records from first on lie together from here.
    const int32_t at = StoredIndex(store, first);
    // Must run before the loop below, which releases the component lists it reads.
    if (removed > 0) BuildComponents(store, at, at + removed);
    GlyphRecord& head = store->records[at];
    head.code = code;
    // Bit 24 stays set on the ligature only if every merged record had it; zero holds nothing but
    // that bit, so the AND with whole flag words is enough.
    uint32_t zero = head.flags & (1u << 24);
    for (int32_t i = at + 1; i <= at + removed; ++i) {
        zero &= store->records[i].flags;
        ReleaseAttributes(store, store->records[i]);
    }
    head.flags = (head.flags & ~(1u << 24)) | zero;
    if (removed == 0) return;
    // The head steps down in front of the gap, and the gap then swallows its old slot and the
    // merged records. Ligating [3, 6) in a run of 10 leaves 8 records, with the gap starting at 4
    // and two slots larger.
    store->records[first] = head;
    store->clusters[first] = store->clusters[at];
    store->gapStart = first + 1;
    store->gapSize += removed;
    store->count -= removed;
    SettleGap(store);
}

void LigateMarked(GlyphStore* store, const int32_t* indices, int32_t n, int32_t code) {
    if (store == nullptr || indices == nullptr || n < 1) return;
    // The whole list is checked before anything changes, so a duplicate, descending or outside
    // position leaves the run untouched.
    for (int32_t k = 0; k < n; ++k)
        if (indices[k] < 0 || indices[k] >= store->count || (k > 0 && indices[k] <= indices[k - 1])) return;
    if (n > 1) {
        // The component list is built over a range of stored indices, which must not contain the
        // gap. Starting the gap at the first position puts the whole range behind it.
        MoveGap(store, indices[0]);
        BuildComponents(store, StoredIndex(store, indices[0]), StoredIndex(store, indices[n - 1]));
    }
    GlyphRecord& head = store->records[StoredIndex(store, indices[0])];
    head.code = code;
    uint32_t zero = head.flags & (1u << 24);
    // Only the marked records count here; the flags of skipped ones have no say in bit 24.
    for (int32_t k = 1; k < n; ++k) zero &= store->records[StoredIndex(store, indices[k])].flags;
    head.flags = (head.flags & ~(1u << 24)) | zero;
    // Front to back, so that an open gap only moves forward; each removal shifts the later
    // positions down by one.
    for (int32_t k = 1; k < n; ++k) RemoveRecord(store, indices[k] - (k - 1));
}

void RemoveRecord(GlyphStore* store, int32_t index) {
    if (store == nullptr || index < 0 || index >= store->count) return;
    // The record now follows the gap directly, so enlarging the gap by one removes it and its
    // cluster word without copying the rest.
    MoveGap(store, index);
    const int32_t at = StoredIndex(store, index);
    ReleaseAttributes(store, store->records[at]);
    // The first word stays: the next record takes it in place of its own.
    if (index == 0) store->clusters[at + 1] = store->clusters[at];
    ++store->gapSize;
    --store->count;
    SettleGap(store);
}

// Splits off the records from a position on into a new store. The caller has to use start, because
// the new store may hold unused slots before them; on failure null is returned and the records
// stay.
GlyphStore* DetachRecords(GlyphStore* store, int32_t from, int32_t* start) {
    if (store == nullptr || start == nullptr || store->status != 0 || from < 0 || from > store->count) return nullptr;
    EngineStatus status = 0;
    GlyphStore* aside = CreateGlyphStore(store->allocator, &status, store->paragraphLevel);
    const int32_t n = store->count - from;
    if (aside == nullptr) return nullptr;
    aside->hasTracking = store->hasTracking;
    // Whichever part is shorter is copied: when the records kept are fewer, the new store takes
    // the arrays as they are and the store gets a copy of what it keeps.
    if (from < n && store->gapSize == 0) {
        auto* records = static_cast<GlyphRecord*>(EngineAllocate(store->allocator, sizeof(GlyphRecord) * size_t(store->capacity)));
        auto* clusters =
            static_cast<ClusterWord*>(EngineAllocate(store->allocator, sizeof(ClusterWord) * size_t(store->capacity + 1)));
        // Both arrays must exist before either store changes, so a failure has nothing to undo.
        if (records == nullptr || clusters == nullptr) {
            EngineFree(store->allocator, records);
            EngineFree(store->allocator, clusters);
            DestroyGlyphStore(aside);
            return nullptr;
        }
        std::memcpy(records, store->records, sizeof(GlyphRecord) * size_t(from));
        // The extra word is the boundary at the split. Both stores need it: one as its end word,
        // the other as the word of its first record.
        std::memcpy(clusters, store->clusters, sizeof(ClusterWord) * size_t(from + 1));
        EngineFree(aside->allocator, aside->records);
        EngineFree(aside->allocator, aside->clusters);
        aside->records = store->records;
        aside->clusters = store->clusters;
        aside->capacity = store->capacity;
        aside->count = store->count;
        // The leading records are still counted in the new store, but their blocks now belong to
        // the copies kept in the old one.
        Disown(aside, 0, from);
        store->records = records;
        store->clusters = clusters;
        store->count = from;
        *start = from;
        return aside;
    }
    if (!Grow(aside, n)) {
        DestroyGlyphStore(aside);
        return nullptr;
    }
    std::memcpy(aside->records, &store->records[from], sizeof(GlyphRecord) * size_t(n));
    std::memcpy(aside->clusters, &store->clusters[from], sizeof(ClusterWord) * size_t(n + 1));
    aside->count = n;
    // Cutting the count gives up ownership: slots beyond it are not visited by a reset.
    store->count = from;
    *start = 0;
    return aside;
}

// Moves records to the end of this store and leaves empty shells in the source. Their blocks are
// later freed through this store's allocator, so both stores must share one.
bool AppendRecords(GlyphStore* store, GlyphStore* source, int32_t from, int32_t to) {
    if (store == nullptr || source == nullptr || from < 0 || to > source->count || to < from) return false;
    const int32_t n = to - from;
    if (n == 0) return true;
    if (!Grow(store, store->count + n)) return false;
    std::memcpy(&store->records[store->count], &source->records[from], sizeof(GlyphRecord) * size_t(n));
    // The range's first word is left out: at the joint the store's own end word stays as the
    // boundary.
    std::memcpy(&store->clusters[store->count + 1], &source->clusters[from + 1], sizeof(ClusterWord) * size_t(n));
    store->count += n;
    Disown(source, from, to);
    return true;
}

namespace {

// Finds the nearest record at or below from that holds an undo, or -1. It reads slots directly, so
// the gap must be closed.
int32_t HighestSaved(const GlyphStore* s, int32_t from) {
    for (int32_t i = from; i >= 0; --i) {
        if (s->records[i].attributes->saved != nullptr) return i;
    }
    return -1;
}

}  // namespace

// Moves the records [first, end) into a store of their own and leaves one record of kind 4 in
// their place, which owns that store.
void NestRecords(GlyphStore* store, int32_t first, int32_t end) {
    if (store == nullptr || store->status != 0 || first < 0 || end > store->count || end <= first) return;
    EngineStatus status = 0;
    GlyphStore* nested = CreateGlyphStore(store->allocator, &status, store->paragraphLevel);
    const int32_t n = end - first;
    if (nested != nullptr && nested->status == 0) Grow(nested, n);
    GlyphAttributes* head = nullptr;
    // The new record keeps a private copy of the first record's attributes. It is allocated up
    // front, with everything else that can fail, so that a failure changes only the status.
    if (nested != nullptr && nested->status == 0 && store->records[first].attributes != Shared()) {
        head = static_cast<GlyphAttributes*>(EngineAllocate(store->allocator, sizeof(GlyphAttributes)));
        if (head == nullptr) SetGlyphStoreStatus(nested, MakeStatus(kSiteNest, kModuleGlyphStore, kKindNoMemory));
    }
    if (nested == nullptr || nested->status != 0) {
        SetGlyphStoreStatus(store, nested != nullptr ? nested->status : status);
        DestroyGlyphStore(nested);
        return;
    }
    // The originals need no disowning: the first slot is rewritten below and the others are
    // overwritten or fall beyond the count.
    std::memcpy(nested->records, &store->records[first], sizeof(GlyphRecord) * size_t(n));
    std::memcpy(nested->clusters, &store->clusters[first], sizeof(ClusterWord) * size_t(n + 1));
    nested->count = n;
    nested->hasTracking = store->hasTracking;
    // A hyphenation set aside inside the range goes with it and is undone from there.
    nested->lastSaved = HighestSaved(nested, n - 1);
    GlyphRecord& r = store->records[first];
    if (head != nullptr) {
        *head = *r.attributes;
        // The lists and the undo went along with the original block into the nested store, which
        // will free them.
        head->components = nullptr;
        head->saved = nullptr;
        head->savedLength = 0;
    }
    r.attributes = head != nullptr ? head : Shared();
    r.flags = (r.flags & ~7u) | 4;
    r.object = nested;
    r.font = nullptr;  // the embedded box, made when first written
    const int32_t tail = store->count - end;
    // Nesting [3, 6) in a run of 10 puts the old record 6 at 4 and leaves 8 records. The nested
    // record keeps the word of the first one.
    std::memmove(&store->records[first + 1], &store->records[end], sizeof(GlyphRecord) * size_t(tail));
    std::memmove(&store->clusters[first + 1], &store->clusters[end], sizeof(ClusterWord) * size_t(tail + 1));
    store->count -= n - 1;
}

// Puts a range of source's records in place of [first, end). With keep the old records come back
// in a new store owned by the caller; without it the result is null on success too, so only the
// status tells a failure.
GlyphStore* ReplaceRange(GlyphStore* store, int32_t first, int32_t end, GlyphStore* source, int32_t sourceFirst,
                         int32_t sourceEnd, bool keep) {
    if (store == nullptr || source == nullptr || store->status != 0 || first < 0 || end < first ||
        end > store->count || sourceFirst < 0 || sourceEnd < sourceFirst || sourceEnd > source->count) {
        return nullptr;
    }
    const int32_t replaced = end - first, m = sourceEnd - sourceFirst, change = m - replaced;
    GlyphStore* kept = nullptr;
    if (keep) {
        EngineStatus status = 0;
        kept = CreateGlyphStore(store->allocator, &status, 0);
        if (kept != nullptr && replaced > 1) Grow(kept, replaced);
        if (kept == nullptr || kept->status != 0) {
            SetGlyphStoreStatus(store, kept != nullptr ? kept->status
                                                       : MakeStatus(kSiteReplace, kModuleGlyphStore, kKindNoMemory));
            DestroyGlyphStore(kept);
            return nullptr;
        }
    }
    // The last step that can fail. Nothing has been moved or released yet, so giving up leaves the
    // store intact.
    if (change > 0 && !Grow(store, store->count + change)) {
        DestroyGlyphStore(kept);
        return nullptr;
    }
    if (kept != nullptr) {
        // A plain copy is enough: the old slots are overwritten without being released, so the
        // kept store becomes the only owner.
        std::memcpy(kept->records, &store->records[first], sizeof(GlyphRecord) * size_t(replaced));
        std::memcpy(kept->clusters, &store->clusters[first], sizeof(ClusterWord) * size_t(replaced + 1));
        kept->count = replaced;
        kept->lastSaved = replaced > 0 ? HighestSaved(kept, replaced - 1) : -1;
    } else {
        for (int32_t i = first; i < end; ++i) {
            ReleaseOwned(store, store->records[i]);
            ReleaseAttributes(store, store->records[i]);
        }
    }
    const int32_t tail = store->count - end;
    std::memmove(&store->records[first + m], &store->records[end], sizeof(GlyphRecord) * size_t(tail));
    // The word at end moves with the tail, so the boundary behind the range stays the store's own.
    std::memmove(&store->clusters[first + m], &store->clusters[end], sizeof(ClusterWord) * size_t(tail + 1));
    if (m > 0) {
        std::memcpy(&store->records[first], &source->records[sourceFirst], sizeof(GlyphRecord) * size_t(m));
        // Starts at 1 because the word before the range is kept as well; only boundaries inside
        // the new records come from the source.
        for (int32_t k = 1; k < m; ++k) store->clusters[first + k] = source->clusters[sourceFirst + k];
    }
    Disown(source, sourceFirst, sourceEnd);
    store->count += change;
    return kept;
}

// Replaces a range so that it can be undone, and returns the change in the number of records. The
// result 0 can mean equal lengths or a failure. An empty replacement is refused, since its first
// record is where the undo is kept.
int32_t SubstituteRange(GlyphStore* store, int32_t first, int32_t end, GlyphStore* source, int32_t sourceFirst,
                        int32_t sourceEnd) {
    if (store == nullptr || sourceEnd <= sourceFirst) return 0;
    GlyphStore* saved = ReplaceRange(store, first, end, source, sourceFirst, sourceEnd, true);
    if (saved == nullptr) return 0;
    const int32_t m = sourceEnd - sourceFirst, change = m - (end - first);
    GlyphAttributes* a = WritableAttributes(store, first);
    if (a == nullptr || a->saved != nullptr) {
        // Nowhere to keep the undo: the replaced records go back at once.
        SetGlyphStoreStatus(store, MakeStatus(kSiteReplace, kModuleGlyphStore, kKindNoMemory));
        const EngineStatus status = store->status;
        // ReplaceRange does nothing while a failure is set, so the status is lifted for the way
        // back. The arrays do not shrink, so the old records still have room.
        store->status = 0;
        ReplaceRange(store, first, first + m, saved, 0, saved->count, false);
        store->status = status;
        DestroyGlyphStore(saved);
        return 0;
    }
    a->saved = saved;
    a->savedLength = m;
    // If the highest undo lay before end, the new one at first is now the highest; otherwise it
    // shifts. Replacing [4, 6) by three records takes a highest of 9 to 10.
    store->lastSaved = store->lastSaved < end ? first : store->lastSaved + change;
    return store->status != 0 ? 0 : change;
}

// Undoes the substitution kept at index and returns the change in length. With all it repeats,
// since a restored record may itself carry an older undo.
int32_t RestoreRange(GlyphStore* store, int32_t index, bool all) {
    int32_t change = 0;
    while (store != nullptr && index >= 0 && index < store->count && store->records[index].attributes->saved != nullptr) {
        GlyphAttributes* a = store->records[index].attributes;
        GlyphStore* saved = a->saved;
        const int32_t length = a->savedLength;
        // Taken off the record first: ReplaceRange releases this record's attributes, and would
        // otherwise destroy the very store it copies from.
        a->saved = nullptr;
        a->savedLength = 0;
        const EngineStatus status = store->status;
        store->status = 0;  // an earlier failure must not stop the undo
        const int32_t restored = saved->count;
        ReplaceRange(store, index, index + length, saved, 0, restored, false);
        if (store->status != 0) {
            // No room to put them back: the substitution stays, undoable later.
            a->saved = saved;
            a->savedLength = length;
            // An earlier failure takes precedence over the one just met.
            if (status != 0) store->status = status;
            break;
        }
        store->status = status;
        const int32_t inner = saved->lastSaved;
        DestroyGlyphStore(saved);
        change += restored - length;
        // Positions in the saved store count from its own start, hence the added index. The search
        // below index is right when the substitution undone was the highest one, as it is in
        // RestoreFrom.
        store->lastSaved = inner >= 0 ? inner + index : HighestSaved(store, index - 1);
        if (!all) break;
    }
    return change;
}

int32_t RestoreFrom(GlyphStore* store, int32_t first) {
    if (store == nullptr) return 0;
    int32_t change = 0;
    // Going from back to front, a change in length does not shift the positions still to be
    // visited. The count limits the start because a split may have shortened the run since.
    for (int32_t i = std::min(store->lastSaved, store->count - 1); i >= first && i >= 0; --i) {
        change += RestoreRange(store, i, true);
    }
    return change;
}

// Moves the record at from, or the pair starting there, in front of the record at dest. A longer
// range still moves no more than two records, and dest is counted before the move.
void MoveRecords(GlyphStore* store, int32_t from, int32_t to, int32_t dest) {
    if (store == nullptr || from < 0 || to <= from || from >= store->count || dest < 0 || dest > store->count) return;
    if (from <= dest && dest <= to) return;
    const int32_t k = to - from >= 2 && from + 1 < store->count ? 2 : 1;
    // Copied out first, because the shifts below overwrite their slots.
    GlyphRecord group[2] = {store->records[from], k == 2 ? store->records[from + 1] : GlyphRecord{}};
    // Boundaries stay where they are, except the one inside a pair, which moves with it.
    const ClusterWord inner = k == 2 ? store->clusters[from + 1] : ClusterWord{};
    int32_t landing;
    if (dest < from) {
        std::memmove(&store->records[dest + k], &store->records[dest], sizeof(GlyphRecord) * size_t(from - dest));
        if (k == 2) {
            // For a pair moved from 5 to 2, words 3 to 5 go up to 4 to 6, which frees word 3 for
            // the boundary inside the pair.
            std::memmove(&store->clusters[dest + 2], &store->clusters[dest + 1], sizeof(ClusterWord) * size_t(from - dest));
        }
        landing = dest;
    } else {
        if (dest < from + k) return;
        std::memmove(&store->records[from], &store->records[from + k], sizeof(GlyphRecord) * size_t(dest - from - k));
        if (k == 2) {
            std::memmove(&store->clusters[from + 1], &store->clusters[from + 2], sizeof(ClusterWord) * size_t(dest - from - 2));
        }
        // Taking the group out lowers everything behind it: one record moved from 2 to 5 lands at
        // 4, after the former records 3 and 4.
        landing = dest - k;
    }
    for (int32_t j = 0; j < k; ++j) store->records[landing + j] = group[j];
    if (k == 2) store->clusters[landing + 1] = inner;
}

void SetRecordLevel(GlyphStore* store, int32_t index, uint32_t level) {
    uint32_t& f = store->records[index].flags;
    // The level fills bits 4 to 10; a larger value is cut to seven bits instead of spilling into
    // its neighbours.
    f = (f & ~(0x7Fu << 4)) | (level & 0x7F) << 4;
}

void SetRecordBreakClass(GlyphStore* store, int32_t index, uint32_t breakClass) {
    uint32_t& f = store->records[index].flags;
    // Bits 17 to 23. Bit 24 just above is the one ligation combines and must stay as it is.
    f = (f & ~(0x7Fu << 17)) | (breakClass & 0x7F) << 17;
}

void ObjectBox(const GlyphStore* store, int32_t index, int32_t out[4]) {
    const GlyphRecord& r = store->records[index];
    const auto* box = (r.flags & 7) == 7 ? static_cast<const int32_t*>(r.object) : nullptr;
    // Another kind of record, or an object whose box was not set yet, reads as four zeros.
    for (int k = 0; k < 4; ++k) out[k] = box != nullptr ? box[k] : 0;
}

void SetObjectBox(GlyphStore* store, int32_t index, const int32_t box[4]) {
    GlyphRecord& r = store->records[index];
    if ((r.flags & 7) != 7) return;
    auto* own = static_cast<int32_t*>(r.object);
    // The box is allocated at the first write and reused afterwards; ReleaseOwned frees it.
    // Records of another kind are ignored, as their object is something else.
    if (own == nullptr) {
        own = static_cast<int32_t*>(EngineAllocate(store->allocator, sizeof(int32_t) * 4));
        if (own == nullptr) {
            SetGlyphStoreStatus(store, MakeStatus(kSiteObjectBox, kModuleGlyphStore, kKindNoMemory));
            return;
        }
        r.object = own;
    }
    for (int k = 0; k < 4; ++k) own[k] = box[k];
}

void SetEmbeddedBox(GlyphStore* store, int32_t index, const int32_t box[8]) {
    GlyphRecord& r = store->records[index];
    // A nested record has its store in object, so its box of eight values goes in font. In other
    // kinds font is not the record's own and must not be written.
    if ((r.flags & 7) != 4) return;
    auto* own = static_cast<int32_t*>(r.font);
    if (own == nullptr) {
        own = static_cast<int32_t*>(EngineAllocate(store->allocator, sizeof(int32_t) * 8));
        if (own == nullptr) {
            SetGlyphStoreStatus(store, MakeStatus(kSiteEmbeddedBox, kModuleGlyphStore, kKindNoMemory));
            return;
        }
        r.font = own;
    }
    for (int k = 0; k < 8; ++k) own[k] = box[k];
}

void MakeObjectRecord(GlyphStore* store, int32_t index) {
    GlyphRecord& r = store->records[index];
    if ((r.flags & 7) == 7) return;
    // A nested record stays as it is: clearing its pointers would lose the store and the box it
    // owns.
    if ((r.flags & 7) == 4) return;
    // A character's object is its locale, which is not the record's to free.
    r.object = nullptr;
    // Both pointers are cleared before the kind changes. With kind 7 a non-null object is taken
    // for an owned box, which SetObjectBox would write to and ReleaseOwned would free.
    r.font = nullptr;
    r.flags = (r.flags & ~7u) | 7u;
}

}  // namespace fontengine
