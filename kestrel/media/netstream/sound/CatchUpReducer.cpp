#include "kestrel/media/netstream/sound/CatchUpReducer.h"

int32_t DecimatingReducer::Reduce(int16_t* samples, uint32_t count, uint32_t factor, uint32_t,
                                  const uint32_t* formatFlags) {
    if (factor == 0 || !samples) return static_cast<int32_t>(count);
    const uint32_t width = formatFlags && (*formatFlags & 1) ? 2 : 1;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const bool drop = position_ % factor == 0;
        position_ = (position_ + 1) % factor;
        if (drop) continue;
        for (uint32_t c = 0; c < width; ++c) samples[kept * width + c] = samples[i * width + c];
        ++kept;
    }
    return static_cast<int32_t>(kept);
}
