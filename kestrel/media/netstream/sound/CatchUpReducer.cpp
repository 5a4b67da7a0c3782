#include "kestrel/media/netstream/sound/CatchUpReducer.h"

#include "kestrel/media/sound/SoundDescriptor.h"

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

void SoundCatchUp::Set(uint32_t factor, uint32_t mixFlags) {
    const uint32_t next = factor >= 2 && (mixFlags & SoundDescriptor::kSixteenBit) ? factor : 0;
    if (next != factor_) reducer_.Restart();
    factor_ = next;
    mixFlags_ = mixFlags;
}

int32_t SoundCatchUp::Apply(uint8_t* samples, int32_t frames, int32_t bytesPerFrame) {
    if (factor_ == 0 || frames <= 0) return frames;
    const uint32_t flags = mixFlags_ & SoundDescriptor::kStereo ? 1 : 0;
    return reducer_.Reduce(reinterpret_cast<int16_t*>(samples), uint32_t(frames), factor_,
                           uint32_t(frames) * uint32_t(bytesPerFrame), &flags);
}
