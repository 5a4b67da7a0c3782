// The five variable-length code tables of Sorenson Spark (the H.263 baseline codes of the
// macroblock type and chroma pattern for intra and inter pictures, the luma pattern, the vector
// differences and the coefficients), as decode trees for the decoders and as encode tables for
// the encoder; each set is process-wide and counted by its users.
#pragma once
#include <cstdint>

#include "kestrel/media/sorenson/SorensonBits.h"

namespace codecs {

// A source table: count entries {code length, code value} for symbols first to first + count - 1.
struct VlcSourceEntry {
    int16_t length;
    int16_t code;
};
struct VlcSourceTable {
    int16_t count;
    int16_t first;
    const VlcSourceEntry* entries;
};

enum SorensonVlcTableId { kVlcMcbpcIntra, kVlcMcbpcInter, kVlcCbpy, kVlcMvd, kVlcTcoef, kVlcTableCount };

// Stuffing symbols of the two MCBPC tables and the coefficient escape.
constexpr int32_t kMcbpcIntraStuffing = 8;
constexpr int32_t kMcbpcInterStuffing = 20;
constexpr int32_t kTcoefEscape = 102;
constexpr int32_t kTcoefLastStart = 58;  // symbols from here on end their block

const VlcSourceTable& SorensonSourceTable(SorensonVlcTableId id);
// Run and level of each coefficient symbol below the escape.
extern const uint8_t kTcoefRun[102];
extern const uint8_t kTcoefLevel[102];
// Raster position of each zigzag position.
extern const uint8_t kSorensonZigzag[64];

// 256 entries per node, indexed by the next 8 bits; a filled entry holds the symbol and the full
// code length, a prefix entry a child node.
struct VlcDecodeNode {
    int32_t symbol;
    int32_t length;
    VlcDecodeNode* child;
};

int32_t VlcDecodeTreeBuild(const VlcSourceTable& source, VlcDecodeNode** root);
void VlcDecodeTreeFree(VlcDecodeNode* root);
// Reads one symbol into *symbol; an unused code records error 12 and a code longer than the
// data error 4, neither consuming anything nor writing *symbol. Inline: it reads every code.
inline void VlcDecodeSymbol(const VlcDecodeNode* tree, BitReader* reader, int32_t* symbol) {
    const uint32_t bits = BitReaderPeek32(reader);
    const VlcDecodeNode* e = &tree[bits >> 24];
    uint32_t looked = 8;
    if (e->child) e = &e->child[(bits >> 16) & 0xFF], looked = 16;
    if (e->length == 0) {
        // An unused code that reaches past the data may be a code the data was cut inside.
        reader->error = looked > BitReaderBitsLeft(reader) ? kSorensonDataExhausted : kSorensonInvalidCode;
        return;
    }
    if (uint32_t(e->length) > BitReaderBitsLeft(reader)) {
        reader->error = kSorensonDataExhausted;
        return;
    }
    reader->position += uint32_t(e->length);
    *symbol = e->symbol;
}

// The decoders' trees: the first user builds all five; 0 on success. A decoder core passes
// generation to learn which trees its use counts on.
int32_t SorensonDecoderVlcTablesAcquire(uint64_t* generation = nullptr);
// Drops one use (nothing at 0 or below) and frees the trees when none is left; the new count.
// Freeing waits for the pictures being decoded and starts a new generation of trees.
int32_t SorensonDecoderVlcTablesRelease();
// Drops a core's use, unless the trees it counted on were freed since (the use went with them).
int32_t SorensonDecoderVlcTablesReleaseUse(uint64_t generation);
// Releases until no use is left, freeing the trees whatever the users: the heap is aborting.
void SorensonDecoderVlcTablesReleaseAll();
// Valid while a SorensonDecodeTreesHold is held (or a use taken without a core).
const VlcDecodeNode* SorensonDecodeTree(SorensonVlcTableId id);

// The trees held for one picture of a core. The out-of-memory release runs on whichever thread
// changes the heap's status, so it waits for the picture to end; a use whose trees went since
// is taken again first, building them anew. held() is false when they cannot be built.
class SorensonDecodeTreesHold {
public:
    explicit SorensonDecodeTreesHold(uint64_t* generation);
    ~SorensonDecodeTreesHold();
    SorensonDecodeTreesHold(const SorensonDecodeTreesHold&) = delete;
    SorensonDecodeTreesHold& operator=(const SorensonDecodeTreesHold&) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false;
};

struct VlcEncodeEntry {
    int32_t symbol;
    int32_t code;
    int16_t length;
};
struct VlcEncodeTable {
    int16_t count;
    int16_t first;
    VlcEncodeEntry* entries;
};

int32_t VlcEncodeTableBuild(const VlcSourceTable& source, VlcEncodeTable** table);
void VlcEncodeTableFree(VlcEncodeTable* table);
// Writes the code of symbol, or records error 13 for a symbol outside the table.
void VlcEncodeSymbol(int32_t symbol, const VlcEncodeTable* table, BitReader* writer);
// The encoders' tables, counted likewise; acquire gives 0 on success.
int32_t SorensonEncoderVlcTablesAcquire();
void SorensonEncoderVlcTablesRelease();
const VlcEncodeTable* SorensonEncodeTable(SorensonVlcTableId id);

// (run, level) of a coefficient to its symbol + 1, 0 when it has no code: last 0 at
// run x 12 + level (runs 0-26, levels 1-12), last 1 at run x 3 + level (runs 0-40, levels 1-3).
struct SorensonCoefficientIndex {
    uint8_t notLast[325];
    uint8_t last[124];
};
void SorensonBuildCoefficientIndex();
const SorensonCoefficientIndex& SorensonGetCoefficientIndex();

}  // namespace codecs
