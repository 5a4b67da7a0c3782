#pragma once
// The sound a stream's own decoder made, on its way to the playback queue's channel in the
// mixer: the mixer's thread pulls it from the decoder's PCM through the stream
// (NetStream::PullDecodedAudio) and counts what it took into the queue's clock: the 44.1 kHz
// samples played, the drift of the sound's own time stamps from them, and when the device last
// took sound. Once the decoder ended its sound and a pull finds nothing left, the sound has
// ended and its channel leaves the mixer. The queue detaches it before the channel goes, so that a channel the mixer still
// holds then pulls silence.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "kestrel/media/netstream/sound/CatchUpReducer.h"
#include "kestrel/media/netstream/sound/StreamSoundPull.h"

class CSoundChannel;
class NetStream;
class PlaybackQueue;

class DecodedStreamSound final : public StreamSoundPull {
public:
    // A drift of the sound's time stamps from the samples counted up to this is jitter; more
    // moves the clock onto the time stamps.
    static constexpr int32_t kMostDriftMs = 50;
    // An hour of 44.1 kHz samples: the count wraps there, the clock's base taking the hour.
    static constexpr int32_t kWrapSamples = 158760000;

    DecodedStreamSound(NetStream* stream, PlaybackQueue* queue, uint32_t mixFlags);
    DecodedStreamSound(const DecodedStreamSound&) = delete;
    DecodedStreamSound& operator=(const DecodedStreamSound&) = delete;

    uint32_t MixFlags() const override { return mixFlags_; }
    int32_t Pull(uint8_t* dst, int32_t frames) override;
    void SetPaused(bool paused) override;
    void SetCatchUp(uint32_t factor) override;
    // started: sound was taken; mediaMs: the queue's audio position (without the device's
    // time since the last pull); the pull and ask times on the mixer's millisecond clock.
    SoundPullClock::Reading ReadClock(int32_t nowMs, int32_t latencyMs) const override;
    int64_t FramesPulled() const override;
    // The mixer's clock when the device took sound last and the time before; equal while the
    // device is not pulling. lastPullMs is how long the sound of the last pull lasts.
    struct PullTimes {
        int32_t lastAtMs = 0;
        int32_t beforeAtMs = 0;
        double lastPullMs = 0;
    };
    PullTimes Pulls() const;
    // The last pull came up short: nothing was left to play.
    bool Starved() const { return starved_.load(); }
    // A pull came up short once the decoder had ended its sound.
    bool Ended() const override { return ended_.load(); }
    // The stream lets go: no pull reaches it after this returns.
    void Detach();
    // The track went: the channel plays what the decoder still holds of it, counting nothing
    // into the queue's clock, and ends once that is played or the mixer's clock reaches
    // endAtMs, whichever comes first.
    void PlayOut(int32_t endAtMs);
    // The mixer's channel this sound plays on, whose own count of frames wraps with the
    // clock's: without it the channel would reach the end of its count after some 13 hours
    // and leave the mixer. Only the mixer's thread, inside a pull, touches that count.
    void CountFor(CSoundChannel* channel);

private:
    int32_t PlayOutPull(uint8_t* dst, int32_t frames, int32_t nowMs);

    mutable std::mutex lock_;
    NetStream* stream_;
    PlaybackQueue* queue_;
    CSoundChannel* channel_ = nullptr;
    const uint32_t mixFlags_;
    const int32_t bytesPerFrame_;
    bool paused_ = true;
    SoundCatchUp catchUp_;
    int64_t framesPulled_ = 0;
    PullTimes pulls_;
    bool asked_ = false;
    bool playingOut_ = false;
    int32_t playOutEndAtMs_ = 0;
    int32_t lastAskAtMs_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<bool> starved_{false};
    std::atomic<bool> ended_{false};
};
