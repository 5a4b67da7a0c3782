/*
 * Decodes a block one packet at a time into a buffer of 256 samples and hands them out across
 * calls of any size. A new block rewinds the byte offset alone, and the next packet is decoded
 * only once the buffer is used up.
 */
#include "kestrel/media/netstream/sound/NellymoserDecompressor.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/sound/SoundDescriptor.h"

using namespace codecs::Nellymoser;

NellymoserDecompressor::NellymoserDecompressor(CorePlayer* owner) : SoundDecompressor(owner)
{
    // With a null handle no packet is decoded and the destructor has nothing to destroy.
    if (CreateDecoder(&handle_) != kOk) handle_ = nullptr;
}

NellymoserDecompressor::~NellymoserDecompressor()
{
    if (handle_) DestroyDecoder(&handle_);
}

int32_t NellymoserDecompressor::OnSetup(SoundDescriptor*, bool, uint8_t)
{
    inputOffset_ = 0;
    return 0;
}

int32_t NellymoserDecompressor::Decompress(uint8_t* dst, int32_t frames, int32_t*)
{
    const int32_t wanted = std::max(frames, 0);
    int16_t* out = reinterpret_cast<int16_t*>(dst);
    const uint8_t* data = descriptor ? descriptor->data : nullptr;
    const int32_t length = descriptor && data ? descriptor->dataLength : 0;
    int32_t done = 0;
    while (done < wanted) {
        if (position_ < kFrameSamples) {
            const int32_t n = std::min(wanted - done, kFrameSamples - position_);
            if (out) std::memcpy(out + done, buffer_ + position_, size_t(n) * sizeof(int16_t));
            position_ += n;
            done += n;
            continue;
        }
        // A packet cut short by the end of the block is left for no one: the
        // samples already handed out in this call still count.
        if (length - inputOffset_ < kFrameBytes || !handle_) break;
        // Skipping 600 samples from an empty buffer passes over two packets (512) and decodes the
        // third for the other 88, so its remaining 168 are ready for the next call.
        if (!out && wanted - done > kFrameSamples) {
            inputOffset_ += kFrameBytes;
            done += kFrameSamples;
            continue;
        }
        std::memset(buffer_, 0, sizeof(buffer_));
        codecs::NellymoserBuffers b{buffer_, 0, const_cast<uint8_t*>(data + inputOffset_), kFrameBytes, 0, 0, 0, 0};
        if (Decode(handle_, &b) != kOk) break;
        // Both counters move only after a successful decode; until then the buffer still counts as
        // empty.
        inputOffset_ += kFrameBytes;
        position_ = 0;
    }
    return done;
}
