/*
 * Runs the channel elements of a raw data block through their SBR elements and gathers the planar
 * results in one buffer. Process uses elementIndex as its slot and advances it, so ResetForBlock
 * has to come before each block for an element to meet its own history again. The elements and the
 * buffer are made on first use and kept until the destructor.
 */
#include "kestrel/media/codecs/SbrDecoder.h"

#include "kestrel/media/codecs/AacChannel.h"
#include "kestrel/media/codecs/AacMemory.h"

namespace codecs {

namespace {

constexpr int32_t kCoreFrame = 1024;
constexpr int32_t kFloatsPerCoreChannel = 4096;  // room for two output channels of 2048

}  // namespace

SbrDecoder::SbrDecoder(int32_t rate, int32_t down, int32_t channels)
    : coreRate(rate), downsampled(down), coreChannels(channels), frameLength(down ? 1024 : 2048) {
    for (Entry& e : entries) e = Entry{-1, nullptr};
}

SbrDecoder::~SbrDecoder() {
    AacRelease(output);
    for (Entry& e : entries) sbr::DestroySbrElement(e.element);
}

int32_t SbrDecoder::Process(const SbrPayload& payload, const float* leftSamples, const float* rightSamples,
                            bool isLfe) {
    const int i = elementIndex;
    if (i >= 64) return -3;
    if (!entries[i].element) {
        entries[i].elementId = payload.previousElementId;
        entries[i].element = sbr::CreateSbrElement(coreRate, kCoreFrame);
    }
    if (!output) {
        const int32_t floats = (coreChannels > 0 ? coreChannels : 1) * kFloatsPerCoreChannel + kFloatsPerCoreChannel;
        output = static_cast<float*>(AacAllocate(size_t(floats) * sizeof(float)));
        outputFloats = output ? floats : 0;
    }
    if (!entries[i].element || !output) return -3;
    // 4. A pair element always gives two channels, with or without its payload in this block.
    int32_t channels = rightSamples ? 2 : 1;
    // Room for two channels is asked for even with mono input, because parametric stereo may fill
    // out1 as well and the final count is known only after the call.
    if (samplesWritten + 2 * frameLength > outputFloats) return -3;
    float* out0 = output + samplesWritten;
    float* out1 = out0 + frameLength;
    if (sbr::ProcessPayload(*entries[i].element, payload, leftSamples, rightSamples, out0, out1, &channels, isLfe) ==
        kSbrOutput) {
        // An element without output leaves the position alone, so the next one writes to the same
        // place.
        samplesWritten += channels * frameLength;
        outChannels += channels;
    }
    elementIndex = i + 1;
    return 0;
}

}  // namespace codecs
