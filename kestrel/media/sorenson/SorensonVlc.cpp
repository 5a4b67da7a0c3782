// Decode trees, encode tables and the encoder's coefficient index, and their use counts.
#include "kestrel/media/sorenson/SorensonVlc.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "kestrel/media/yuv/CodecMemory.h"

namespace codecs {

namespace {

constexpr int32_t kNodeEntries = 256;

VlcDecodeNode* NewNode() {
    auto* n = static_cast<VlcDecodeNode*>(CodecMemAlloc(sizeof(VlcDecodeNode) * kNodeEntries));
    if (n) std::memset(n, 0, sizeof(VlcDecodeNode) * kNodeEntries);
    return n;
}

// Decoders and encoders are opened and closed on the threads of every video pipeline and
// player of the process, so the counts are kept under a lock; a count this wide never wraps to
// a value that would free the tables under their users.
std::mutex gCountLock;

// The trees themselves are freed only with gTreesLock exclusive, which every picture holds
// shared while it decodes. Writers pass gTreesGate first and keep it while they wait, so that
// pictures of other decoders, starting one after another, cannot keep the release out.
// Lock order: gCountLock, gTreesGate, gTreesLock.
std::mutex gTreesGate;
std::shared_mutex gTreesLock;

struct DecodeTrees {
    int32_t users = 0;
    // Changes whenever trees are freed or put in place (both locks held): a use counted on an
    // earlier generation was dropped with the trees it counted on.
    uint64_t generation = 1;
    VlcDecodeNode* trees[kVlcTableCount] = {};
};
DecodeTrees gDecode;

using TreeSet = VlcDecodeNode* [kVlcTableCount];

struct EncodeTables {
    int32_t users = 0;
    VlcEncodeTable* tables[kVlcTableCount] = {};
};
EncodeTables gEncode;

SorensonCoefficientIndex gCoefficientIndex;

void FreeTrees(TreeSet& trees) {
    for (auto*& t : trees) {
        VlcDecodeTreeFree(t);
        t = nullptr;
    }
}

// Built outside the locks: an allocation may change the heap's status, whose callbacks release.
bool BuildTrees(TreeSet& trees) {
    for (int32_t id = 0; id < kVlcTableCount; ++id) {
        if (VlcDecodeTreeBuild(SorensonSourceTable(SorensonVlcTableId(id)), &trees[id]) != 0) {
            FreeTrees(trees);
            return false;
        }
    }
    return true;
}

// The trees swapped with the given ones, no picture reading them meanwhile.
void SwapTrees(TreeSet& other) {
    std::lock_guard<std::mutex> gate(gTreesGate);
    std::unique_lock<std::shared_mutex> write(gTreesLock);
    for (int32_t id = 0; id < kVlcTableCount; ++id) std::swap(gDecode.trees[id], other[id]);
    ++gDecode.generation;
}

// Drops one use, or none for a use of freed trees; the trees go (after the locks) with the last.
int32_t DropUse(const uint64_t* generation) {
    TreeSet gone = {};
    int32_t left = 0;
    {
        std::lock_guard<std::mutex> hold(gCountLock);
        if (gDecode.users <= 0 || (generation && *generation != gDecode.generation)) return gDecode.users;
        if (--gDecode.users == 0) SwapTrees(gone);
        left = gDecode.users;
    }
    FreeTrees(gone);
    return left;
}

}  // namespace

int32_t VlcDecodeTreeBuild(const VlcSourceTable& source, VlcDecodeNode** root) {
    *root = NewNode();
    if (!*root) return 1;
    for (int32_t i = 0; i < source.count; ++i) {
        const int32_t length = source.entries[i].length;
        const uint32_t code = static_cast<uint16_t>(source.entries[i].code);
        const int32_t symbol = source.first + i;
        if (length <= 0 || length > 16) continue;
        if (length <= 8) {
            const uint32_t start = code << (8 - length);
            for (uint32_t k = 0; k < (1u << (8 - length)); ++k) (*root)[start + k] = {symbol, length, nullptr};
            continue;
        }
        // The first 8 bits select a child shared by every code with that prefix.
        VlcDecodeNode& prefix = (*root)[code >> (length - 8)];
        if (!prefix.child) {
            prefix.child = NewNode();
            if (!prefix.child) {
                VlcDecodeTreeFree(*root);
                *root = nullptr;
                return 1;
            }
        }
        const uint32_t rest = code & ((1u << (length - 8)) - 1);
        const uint32_t start = rest << (16 - length);
        for (uint32_t k = 0; k < (1u << (16 - length)); ++k) prefix.child[start + k] = {symbol, length, nullptr};
    }
    return 0;
}

void VlcDecodeTreeFree(VlcDecodeNode* root) {
    if (!root) return;
    for (int32_t i = 0; i < kNodeEntries; ++i) CodecMemFree(root[i].child);
    CodecMemFree(root);
}

int32_t SorensonDecoderVlcTablesAcquire(uint64_t* generation) {
    TreeSet spare = {};
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(gCountLock);
            if (gDecode.users > 0 || spare[0]) {
                if (gDecode.users <= 0) {
                    SwapTrees(spare);
                    gDecode.users = 0;
                }
                ++gDecode.users;
                if (generation) *generation = gDecode.generation;
                break;
            }
        }
        if (!BuildTrees(spare)) return 1;
    }
    // Trees built while another user put its own in place.
    FreeTrees(spare);
    return 0;
}

int32_t SorensonDecoderVlcTablesRelease() { return DropUse(nullptr); }

int32_t SorensonDecoderVlcTablesReleaseUse(uint64_t generation) { return DropUse(&generation); }

void SorensonDecoderVlcTablesReleaseAll() {
    while (SorensonDecoderVlcTablesRelease() > 0) {
    }
}

const VlcDecodeNode* SorensonDecodeTree(SorensonVlcTableId id) { return gDecode.trees[id]; }

SorensonDecodeTreesHold::SorensonDecodeTreesHold(uint64_t* generation) {
    for (;;) {
        {
            std::lock_guard<std::mutex> gate(gTreesGate);
            gTreesLock.lock_shared();
        }
        if (*generation == gDecode.generation) {
            held_ = true;
            return;
        }
        gTreesLock.unlock_shared();
        // The trees this core counted on were freed, and its use with them.
        if (SorensonDecoderVlcTablesAcquire(generation) != 0) return;
    }
}

SorensonDecodeTreesHold::~SorensonDecodeTreesHold() {
    if (held_) gTreesLock.unlock_shared();
}

int32_t VlcEncodeTableBuild(const VlcSourceTable& source, VlcEncodeTable** table) {
    *table = static_cast<VlcEncodeTable*>(CodecMemAlloc(sizeof(VlcEncodeTable)));
    if (!*table) return 1;
    (*table)->entries = static_cast<VlcEncodeEntry*>(CodecMemAlloc(sizeof(VlcEncodeEntry) * uint32_t(source.count)));
    if (!(*table)->entries) {
        CodecMemFree(*table);
        *table = nullptr;
        return 1;
    }
    (*table)->count = source.count;
    (*table)->first = source.first;
    for (int32_t i = 0; i < source.count; ++i)
        (*table)->entries[i] = {source.first + i, static_cast<uint16_t>(source.entries[i].code),
                                source.entries[i].length};
    return 0;
}

void VlcEncodeTableFree(VlcEncodeTable* table) {
    if (!table) return;
    CodecMemFree(table->entries);
    CodecMemFree(table);
}

void VlcEncodeSymbol(int32_t symbol, const VlcEncodeTable* table, BitReader* writer) {
    const int32_t index = symbol - table->first;
    if (index < 0 || index >= table->count) {
        writer->error = kSorensonSymbolOutsideTable;
        return;
    }
    BitWriterPut(writer, uint32_t(table->entries[index].code), table->entries[index].length);
}

int32_t SorensonEncoderVlcTablesAcquire() {
    std::lock_guard<std::mutex> hold(gCountLock);
    if (gEncode.users == 0) {
        for (int32_t id = 0; id < kVlcTableCount; ++id) {
            if (VlcEncodeTableBuild(SorensonSourceTable(SorensonVlcTableId(id)), &gEncode.tables[id]) != 0) {
                for (auto*& t : gEncode.tables) {
                    VlcEncodeTableFree(t);
                    t = nullptr;
                }
                return 1;
            }
        }
    }
    ++gEncode.users;
    return 0;
}

void SorensonEncoderVlcTablesRelease() {
    std::lock_guard<std::mutex> hold(gCountLock);
    if (gEncode.users == 0) return;
    if (--gEncode.users == 0)
        for (auto*& t : gEncode.tables) {
            VlcEncodeTableFree(t);
            t = nullptr;
        }
}

const VlcEncodeTable* SorensonEncodeTable(SorensonVlcTableId id) { return gEncode.tables[id]; }

void SorensonBuildCoefficientIndex() {
    std::memset(&gCoefficientIndex, 0, sizeof gCoefficientIndex);
    for (int32_t s = 0; s < kTcoefEscape; ++s) {
        const int32_t run = kTcoefRun[s], level = kTcoefLevel[s];
        if (s < kTcoefLastStart)
            gCoefficientIndex.notLast[run * 12 + level] = static_cast<uint8_t>(s + 1);
        else
            gCoefficientIndex.last[run * 3 + level] = static_cast<uint8_t>(s + 1);
    }
}

const SorensonCoefficientIndex& SorensonGetCoefficientIndex() { return gCoefficientIndex; }

}  // namespace codecs
