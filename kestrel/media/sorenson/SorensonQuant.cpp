/*
 * Builds two lookup tables on first use and shares them through a use count: acquiring fills a
 * table from its rule under the lock, and the last release frees it. The pointer getters take no
 * lock, so a caller must hold a use for as long as it reads.
 */
#include "kestrel/media/sorenson/SorensonQuant.h"

#include <algorithm>
#include <mutex>

#include "kestrel/media/yuv/CodecMemory.h"

namespace codecs {

namespace {

struct CountedTable {
    int32_t users = 0;
    int16_t* table = nullptr;
};
CountedTable gDequant, gQuant;
// Decoders and encoders of every player, on their own threads, count their uses under it.
std::mutex gTableLock;

int32_t Quantise(int32_t q, int32_t c) {
    const int32_t sign = c < 0 ? -1 : 1;
    const int32_t magnitude = c < 0 ? -c : c;
    // Division truncates toward zero, which widens the range that becomes 0. For q = 5 and c =
    // -37, (37 - 2) x -1 / 10 gives -3.
    return std::clamp(((magnitude - (q >> 1)) * sign) / (2 * q), -1024, 1023);
}

template <typename Fill>
void Acquire(CountedTable& t, int32_t rowEntries, int32_t low, Fill fill) {
    std::lock_guard<std::mutex> hold(gTableLock);
    // The use counts even if the allocation then fails, so each acquire still needs its release; a
    // later acquire tries the allocation again.
    ++t.users;
    if (t.table) return;
    t.table = static_cast<int16_t*>(CodecMemAlloc(uint32_t(32 * rowEntries) * sizeof(int16_t)));
    if (!t.table) return;
    // Negative values of row q lie in the second half of the row before it. Row 0 has no
    // quantiser, but its space is needed for those of row 1.
    for (int32_t q = 1; q <= 31; ++q)
        for (int32_t v = low; v < low + rowEntries; ++v) t.table[q * rowEntries + v] = static_cast<int16_t>(fill(q, v));
}

void Release(CountedTable& t) {
    std::lock_guard<std::mutex> hold(gTableLock);
    if (t.users <= 0) return;
    if (--t.users == 0) {
        CodecMemFree(t.table);
        t.table = nullptr;
    }
}

}  // namespace

int32_t SorensonDequantise(int32_t q, int32_t level) {
    if (level == 0) return 0;
    const int32_t magnitude = level < 0 ? -level : level;
    // Even quantisers give one less, so the magnitude is always odd for odd q too: q = 4 with
    // level -3 gives -(4 x 7 - 1) = -27, and q = 5 with level 3 gives 35.
    int32_t r = q * (2 * magnitude + 1) - ((q & 1) == 0 ? 1 : 0);
    r = level < 0 ? -r : r;
    return std::clamp(r, -2048, 2047);
}

void SorensonDequantTableAcquire() { Acquire(gDequant, 2048, -1024, SorensonDequantise); }
void SorensonDequantTableRelease() { Release(gDequant); }
void SorensonQuantTableAcquire() { Acquire(gQuant, 4096, -2048, Quantise); }
void SorensonQuantTableRelease() { Release(gQuant); }
const int16_t* SorensonDequantTable() { return gDequant.table; }
const int16_t* SorensonQuantTable() { return gQuant.table; }

}  // namespace codecs
