#pragma once
// The sound a stream's own decoder made, on its way to the stream's mixer channel: the mixer's
// thread pulls it from the decoder's PCM through the stream (NetStream::PullDecodedAudio), and
// the pulls drive the stream's sound clock. The stream detaches it before it goes, so that a
// channel the mixer still holds then pulls silence.
#include <cstdint>

#include "kestrel/media/netstream/sound/ClockedSoundPull.h"

class NetStream;

class DecodedStreamSound final : public ClockedSoundPull {
public:
    DecodedStreamSound(NetStream* stream, uint32_t mixFlags);
    DecodedStreamSound(const DecodedStreamSound&) = delete;
    DecodedStreamSound& operator=(const DecodedStreamSound&) = delete;

    uint32_t MixFlags() const override { return mixFlags_; }
    int32_t Pull(uint8_t* dst, int32_t frames) override;
    // The stream lets go: no pull reaches it after this returns.
    void Detach();

private:
    NetStream* stream_;
    const uint32_t mixFlags_;
    const int32_t bytesPerFrame_;
};
