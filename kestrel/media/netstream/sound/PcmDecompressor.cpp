#include "kestrel/media/netstream/sound/PcmDecompressor.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/sound/SoundDescriptor.h"

namespace {
constexpr int32_t kEndOfStream = 4;
}

int32_t PcmDecompressor::OnSetup(SoundDescriptor*, bool, uint8_t)
{
    frame_ = 0;
    status_ = 0;
    return 0;
}

int32_t PcmDecompressor::Decompress(uint8_t* dst, int32_t frames, int32_t*)
{
    if (!descriptor || frames <= 0)
        return 0;
    // A sound that says how many samples it has ends there, whatever its data holds.
    int64_t wanted = frames;
    if (descriptor->sampleCount != 0)
        wanted = std::clamp<int64_t>(int64_t(descriptor->sampleCount) - frame_, 0, wanted);
    const int64_t frameBytes = int64_t(descriptor->Channels()) * ((descriptor->flags & SoundDescriptor::kSixteenBit) ? 2 : 1);
    const int64_t held = descriptor->data ? std::max(descriptor->dataLength, 0) / frameBytes : 0;
    const int64_t n = std::clamp<int64_t>(held - frame_, 0, wanted);
    if (dst && n > 0)
        std::memcpy(dst, descriptor->data + frame_ * frameBytes, size_t(n * frameBytes));
    frame_ += n;
    // A skip past the data still moves the position: later data (a longer block) lines up.
    if (!dst)
        frame_ += wanted - n;
    status_ = n < frames ? kEndOfStream : 0;
    return int32_t(dst ? n : wanted);
}
