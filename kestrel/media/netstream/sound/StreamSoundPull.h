#pragma once
// What a stream's mixer channel pulls its sound from: the stream's audio messages decoded on
// the mixer's thread (NetStreamSoundSource), or the sound the stream's own decoder already made
// (DecodedStreamSound). Either is also the stream's clock while its sound plays.
#include <cstdint>

#include "kestrel/media/netstream/NetStreamHost.h"
#include "kestrel/media/netstream/sound/SoundPullClock.h"

class StreamSoundPull {
public:
    virtual ~StreamSoundPull() = default;
    // The mixer's format word of what Pull writes: linear PCM at 5.5, 11, 22 or 44 kHz, 8 or
    // 16 bits, mono or stereo.
    virtual uint32_t MixFlags() const = 0;
    // Up to `frames` frames of the mix format into dst (the mixer's thread); the frames written.
    virtual int32_t Pull(uint8_t* dst, int32_t frames) = 0;
    // While paused Pull gives nothing and everything stays where it is.
    virtual void SetPaused(bool paused) = 0;
    // A live stream that fell behind: one frame in `factor` of the 16-bit sound pulled is
    // dropped (0 plays it whole). The clock counts the media the frames came from.
    virtual void SetCatchUp(uint32_t factor) = 0;
    // The sound plays `rate` times as fast with its pitch kept, where the source can (16-bit
    // sound, rates from 0.5 to 2); others play it as it is.
    virtual void SetPlaybackRate(double) {}
    // What the sound's clock says at `nowMs` (the mixer's millisecond clock), when what the
    // mixer takes is heard `latencyMs` later.
    virtual SoundPullClock::Reading ReadClock(int32_t nowMs, int32_t latencyMs) const = 0;
    // Frames handed to the mixer so far.
    virtual int64_t FramesPulled() const = 0;
    // The last of the sound was pulled and no more comes: the channel that plays it ends.
    virtual bool Ended() const { return false; }
};

// The mix format word of linear PCM (the FLV rate codes stand for anything from their rate to
// below the next).
uint32_t PcmMixFlags(uint32_t sampleRate, int32_t channels, int32_t bytesPerSample);

// How long a device may take no sound before it counts as stopped, and how long after a
// channel started the time waits for its first sound while the device asks for it; sound that
// takes longer holds the pictures no more.
constexpr int32_t kSoundStalledMs = 500;
constexpr int32_t kMostFirstSoundWaitMs = 3000;

// What a pulled sound says of the time (`reading` at the mixer's nowMs, its channel started at
// startedAtMs, what the mixer takes heard latencyMs later): waiting until the device took its
// first sound, nothing once the device stopped taking it, else playing at positionMs. A
// paused sound waits.
SoundClockReading ReadPulledSound(const SoundPullClock::Reading& reading, int32_t nowMs, int32_t startedAtMs,
                                  int32_t latencyMs, bool paused, int64_t positionMs);
