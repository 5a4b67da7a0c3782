/*
 * Reads a kern table in either of its two layouts into a short list of usable subtables, then
 * answers pair queries by summing what each of them says. Creation records only offsets and
 * formats; the kerning values stay in the table and are read through the same reader at every
 * lookup, so the reader must outlive the Kerning object, which does not free it. A subtable whose
 * data offset is 0 is kept in the list but skipped. A table with nothing usable gives null without
 * setting a status.
 */
#include "modules/text/engine/Kerning.h"

namespace fontengine {

namespace kerning {
namespace {

// Tells the failure points of CreateKerning apart in the status it reports.
enum KerningSite : int32_t {
    kSiteVersion = 1,
    kSiteRecord = 2,
    kSiteEntries = 3,
};

constexpr uint32_t kNewerLayout = 0x00010000;
constexpr uint32_t kPairSize = 6;

// A null status pointer counts as no failure.
bool Failed(EngineStatus* status) { return status != nullptr && *status != 0; }

}  // namespace
}  // namespace kerning

Kerning* CreateKerning(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* kern) {
    using namespace kerning;
    if (Failed(status) || kern == nullptr) return nullptr;
    // The layout.
    const uint32_t version = kern->ReadU32(kern, status, 0);
    uint32_t count, at;
    // The older layout starts with a 16-bit version and a 16-bit count, so with version 0 the
    // 32-bit word is the count itself: 0x00000002 means two subtables starting at byte 4.
    const bool newer = version == kNewerLayout;
    if (newer) {
        count = kern->ReadU32(kern, status, 4);
        at = 8;
    } else if (version > 0xFFFF) {
        SetEngineStatus(status, MakeStatus(kSiteVersion, kModuleKern, kKindMalformed));
        return nullptr;
    } else {
        count = version;
        at = 4;
    }
    if (count == 0 || Failed(status)) return nullptr;
    // A table cannot hold more subtables than it has bytes for their headers.
    const uint32_t headerSize = newer ? 8 : 6;
    // Bounds the allocation by the table's real size: a 20-byte older table claiming 60000
    // subtables is cut to 20 / 6 = 3.
    if (count > kern->Length(kern) / headerSize) count = kern->Length(kern) / headerSize;
    if (count == 0) return nullptr;
    auto* k = static_cast<Kerning*>(EngineAllocate(allocator, sizeof(Kerning)));
    if (k == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteRecord, kModuleKern, kKindNoMemory));
        return nullptr;
    }
    *k = Kerning{allocator, kern, count, nullptr};
    k->subtables = static_cast<KerningSubtable*>(EngineAllocate(allocator, sizeof(KerningSubtable) * count));
    if (k->subtables == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteEntries, kModuleKern, kKindNoMemory));
        DestroyKerning(k);
        return nullptr;
    }
    bool anyUsed = false;
    for (uint32_t i = 0; i < count && !Failed(status); ++i) {
        KerningSubtable& s = k->subtables[i];
        s = KerningSubtable{0, at, 0, 0};
        uint32_t length;
        if (!newer) {
            // The older layout.
            length = kern->ReadU16(kern, status, at + 2);
            const uint32_t coverage = kern->ReadU16(kern, status, at + 4);
            s.format = coverage >> 8;
            // The low three bits must say horizontal, not minimum values and not cross-stream.
            // Coverage 0x0001 is taken as format 0, while 0x0003 is skipped.
            if ((coverage & 7) == 1) {
                if (s.format == 2) {
                    s.highestPair = -1;
                    s.data = at + 6;
                } else if (s.format == 0) {
                    // The pair count follows the 6-byte header, and the pairs start after 8 bytes
                    // of search fields. An empty list gives -1, which keeps the lookup's search
                    // from starting.
                    s.highestPair = int32_t(kern->ReadU16(kern, status, at + 6)) - 1;
                    s.data = at + 14;
                }
            }
        } else {
            // The newer layout.
            length = kern->ReadU32(kern, status, at);
            const uint32_t coverage = kern->ReadU16(kern, status, at + 4);
            s.format = coverage & 0xFF;
            // Vertical and cross-stream subtables are passed over, as are those with a nonzero
            // variation tuple index. The header is 8 bytes here, so pairs start at 16 instead of
            // 14.
            if ((coverage & 0xC000) == 0 && kern->ReadU16(kern, status, at + 6) == 0) {
                if (s.format == 0) {
                    s.highestPair = int32_t(kern->ReadU16(kern, status, at + 8)) - 1;
                    s.data = at + 16;
                } else if (s.format == 2) {
                    s.highestPair = -1;
                    s.data = at + 8;
                }
            }
        }
        anyUsed |= s.data != 0;
        // A length that does not move on ends the walk: later subtables cannot be found.
        if (length == 0 || uint64_t(at) + length > 0xFFFFFFFFu) {
            // Entries past this one were never filled in, so the count is cut to keep lookups away
            // from them.
            k->count = i + 1;
            break;
        }
        at += length;
    }
    if (Failed(status) || !anyUsed) {
        DestroyKerning(k);
        return nullptr;
    }
    return k;
}

void DestroyKerning(Kerning* kerning) {
    if (kerning == nullptr) return;
    EngineFree(kerning->allocator, kerning->subtables);
    EngineFree(kerning->allocator, kerning);
}

int32_t KerningPairValue(EngineStatus* status, Kerning* kerning, uint32_t left, uint32_t right) {
    using namespace kerning;
    if (kerning == nullptr || Failed(status)) return 0;
    FontTableReader* r = kerning->reader;
    int32_t sum = 0;
    for (uint32_t i = 0; i < kerning->count; ++i) {
        const KerningSubtable& s = kerning->subtables[i];
        if (s.data == 0) continue;
        if (s.format == 0) {
            // Pairs are sorted by the left glyph in the high half and the right in the low half,
            // so one 32-bit comparison orders them. With five pairs the search starts at index 2,
            // byte 12 of the pair data.
            const uint32_t key = (left & 0xFFFF) << 16 | (right & 0xFFFF);
            // Signed 64-bit bounds let the upper one fall to -1 when the key lies below the first
            // pair.
            int64_t lo = 0, hi = s.highestPair;
            while (lo <= hi) {
                const int64_t mid = (lo + hi) / 2;
                const uint64_t at = s.data + kPairSize * uint64_t(mid);
                // Stops before the offset could be cut to 32 bits and wrap round to the table's
                // start.
                if (at > 0xFFFFFFF0u) break;
                const uint32_t pair = r->ReadU32(r, status, uint32_t(at));
                if (Failed(status)) return 0;
                if (pair == key) {
                    sum += r->ReadS16(r, status, uint32_t(at + 4));
                    break;
                }
                if (pair < key)
                    lo = mid + 1;
                else
                    hi = mid - 1;
            }
        } else if (s.format == 2) {
            // Both class table offsets count from the start of the subtable, not from its data.
            // Each class table holds a first glyph, a count and then one 16-bit value per glyph.
            const uint32_t leftTable = s.offset + r->ReadU16(r, status, s.data + 2);
            const uint32_t rightTable = s.offset + r->ReadU16(r, status, s.data + 4);
            const uint32_t leftFirst = r->ReadU16(r, status, leftTable);
            const uint32_t leftCount = r->ReadU16(r, status, leftTable + 2);
            const uint32_t rightFirst = r->ReadU16(r, status, rightTable);
            const uint32_t rightCount = r->ReadU16(r, status, rightTable + 2);
            if (Failed(status)) return 0;
            // A glyph outside either range adds nothing, and the remaining subtables are still
            // consulted.
            if (left < leftFirst || left >= leftFirst + leftCount || right < rightFirst ||
                right >= rightFirst + rightCount)
                continue;
            const uint32_t leftValue = r->ReadU16(r, status, leftTable + 4 + 2 * (left - leftFirst));
            const uint32_t rightValue = r->ReadU16(r, status, rightTable + 4 + 2 * (right - rightFirst));
            // The class values are byte offsets already, so they are added without scaling: 40 and
            // 6 select the value 46 bytes into the subtable.
            sum += r->ReadS16(r, status, s.offset + leftValue + rightValue);
        }
    }
    // A failed read discards the partial sum.
    return Failed(status) ? 0 : sum;
}

}  // namespace fontengine
