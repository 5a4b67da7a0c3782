/*
 * Owns the two 64-entry factor tables handed to the inverse transform and refills them when the
 * frame's quantizer index changes. The header parser must store the new index in the struct before
 * it calls the update.
 */
#include <cstring>

#include "kestrel/media/vp6/VP6FrameHeader.h"
#include "kestrel/media/vp6/VP6Memory.h"
#include "kestrel/media/vp6/VP6Tables.h"

namespace codecs {

VP6Dequantizer* VP6DequantizerCreate() {
    auto* d = static_cast<VP6Dequantizer*>(VP6Alloc32(sizeof(VP6Dequantizer)));
    if (d == nullptr) return nullptr;
    std::memset(d, 0, sizeof(*d));
    // No 6-bit index equals -1, so the first update fills the tables. With the 0 left by the
    // clearing, a first frame of index 0 would keep zeroed factors.
    d->lastQuantizer = -1;
    d->lumaTable = static_cast<int16_t*>(VP6Alloc32(64 * sizeof(int16_t)));
    d->chromaTable = static_cast<int16_t*>(VP6Alloc32(64 * sizeof(int16_t)));
    if (d->lumaTable == nullptr || d->chromaTable == nullptr) {
        VP6DequantizerDestroy(d);
        return nullptr;
    }
    std::memset(d->lumaTable, 0, 64 * sizeof(int16_t));
    std::memset(d->chromaTable, 0, 64 * sizeof(int16_t));
    return d;
}

void VP6DequantizerDestroy(VP6Dequantizer* dequantizer) {
    if (dequantizer == nullptr) return;
    VP6AlignedFree(dequantizer->lumaTable);
    VP6AlignedFree(dequantizer->chromaTable);
    VP6AlignedFree(dequantizer);
}

void VP6DequantizerUpdate(VP6Dequantizer* d, int /*version*/) {
    if (d->quantizer == d->lastQuantizer) return;
    d->lastQuantizer = d->quantizer;
    const int16_t ac = static_cast<int16_t>(kVP6AcQuant[d->quantizer] * 4);
    const int16_t dc = static_cast<int16_t>(kVP6DcQuant[d->quantizer] * 4);
    for (int i = 0; i < 64; ++i) d->lumaTable[i] = d->chromaTable[i] = ac;
    // Comes after the loop, which also wrote the AC factor into entry 0.
    d->lumaTable[0] = d->chromaTable[0] = dc;
}

}  // namespace codecs
