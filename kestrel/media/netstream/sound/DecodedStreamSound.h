#pragma once
// The sound a stream's own decoder made, on its way to the stream's mixer channel: the mixer's
// thread pulls it from the decoder's PCM through the stream (NetStream::PullDecodedAudio), and
// the pulls drive the stream's sound clock. The stream detaches it before it goes, so that a
// channel the mixer still holds then pulls silence.
#include <cstdint>
#include <mutex>

#include "kestrel/media/netstream/sound/CatchUpReducer.h"
#include "kestrel/media/netstream/sound/StreamSoundPull.h"

class NetStream;

class DecodedStreamSound final : public StreamSoundPull {
public:
    DecodedStreamSound(NetStream* stream, uint32_t mixFlags);
    DecodedStreamSound(const DecodedStreamSound&) = delete;
    DecodedStreamSound& operator=(const DecodedStreamSound&) = delete;

    uint32_t MixFlags() const override { return mixFlags_; }
    int32_t Pull(uint8_t* dst, int32_t frames) override;
    void SetPaused(bool paused) override;
    void SetCatchUp(uint32_t factor) override;
    SoundPullClock::Reading ReadClock(int32_t nowMs, int32_t latencyMs) const override;
    int64_t FramesPulled() const override;
    // The stream lets go: no pull reaches it after this returns.
    void Detach();

private:
    mutable std::mutex lock_;
    NetStream* stream_;
    const uint32_t mixFlags_;
    const int32_t bytesPerFrame_;
    bool paused_ = true;
    SoundCatchUp catchUp_;
    int64_t framesPulled_ = 0;
    SoundPullClock clock_;
};
