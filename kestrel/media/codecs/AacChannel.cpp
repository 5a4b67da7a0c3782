/*
 * Sets up and frees one channel's memory: a single block of 3 * 1024 floats, split into three
 * buffers, and the side structures the channel owns.
 */
#include "kestrel/media/codecs/AacChannel.h"

#include "kestrel/media/codecs/AacMemory.h"

namespace codecs {

AacChannel::~AacChannel()
{
    AacRelease(timeSignal);  // the three buffers share one block
    AacDelete(ltp);
    AacDelete(jointStereo);
    AacDelete(prediction);
    AacDelete(tns);
    AacDelete(sbrPayload);
}

bool AacChannel::Init(AacDecoderState* owner)
{
    state = owner;
    previousWindowShape = -1;
    auto* block = static_cast<float*>(AacAllocate(3 * 1024 * sizeof(float)));
    sbrPayload = AacNew<SbrPayload>();
    if (!block || !sbrPayload) {
        // timeSignal is not set yet, so the destructor would miss this block.
        AacRelease(block);
        return false;
    }
    timeSignal = block;
    spectrumValues = block + 1024;
    overlap = block + 2048;
    return true;
}

}  // namespace codecs
