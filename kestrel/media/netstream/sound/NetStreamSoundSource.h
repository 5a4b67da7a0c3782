#pragma once
// The sound of a playing stream on its way to the mixer: the player's thread hands over each
// audio message as its time comes, and the mixer's thread pulls PCM, decoded on that thread by
// the pipeline's audio codec (MP3, AAC, ADPCM, PCM, Nellymoser, G.711, Speex). The source plays
// nothing until it holds a little sound ahead (messages arrive at the frame rate, the mixer
// pulls whole buffers), and falls back to waiting when it runs dry.
//
// The source is also the stream's clock while its sound plays: each pull maps the frames the
// mixer took onto the media time of the sound in them, so the stream can ask which media time
// is being heard and show its pictures by it.
//
// NetStreamSoundDecompressor is the sound decompressor of the stream's mixer channel: it owns
// the channel's descriptor and reads the source (this one, or the sound the stream's own
// decoder made).
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/sound/CatchUpReducer.h"
#include "kestrel/media/netstream/sound/PlaybackRateScaler.h"
#include "kestrel/media/netstream/sound/StreamSoundPull.h"
#include "kestrel/media/sound/SoundDescriptor.h"

class CorePlayer;
namespace KestrelVideo {
class Payload;
class VideoCodec;
}  // namespace KestrelVideo

class NetStreamSoundSource final : public StreamSoundPull {
public:
    // Sound held ahead before the first frames play, and the most kept waiting: past it the
    // oldest messages go (a mixer that stopped pulling).
    static constexpr uint32_t kPrimeMs = 150;
    static constexpr size_t kMostMessages = 2048;

    explicit NetStreamSoundSource(CorePlayer* player);
    ~NetStreamSoundSource() override;
    NetStreamSoundSource(const NetStreamSoundSource&) = delete;
    NetStreamSoundSource& operator=(const NetStreamSoundSource&) = delete;

    // Sets the decoder up for a message's first byte (codec, rate, size and channels); false
    // when no decoder plays it.
    bool Configure(uint8_t formatByte);
    // Whether a message of this first byte plays on the configured decoder.
    bool Plays(uint8_t formatByte) const;
    // The mixer's format word of what Pull writes: 5.5, 11, 22 or 44 kHz, 8 or 16 bits,
    // mono or stereo.
    uint32_t MixFlags() const override { return mixFlags_; }

    // An audio message body (its first byte the format) at its time.
    void Push(const uint8_t* body, uint32_t length, uint32_t timeMs);
    // Drops what is waiting or under way (a seek, a new play).
    void Reset();
    // While paused Pull gives nothing and everything stays where it is.
    void SetPaused(bool paused) override;
    void SetCatchUp(uint32_t factor) override;
    uint32_t CatchUpFactor() const;
    void SetPlaybackRate(double rate) override;
    // The speed the sound plays at (1 unless a rate from 0.5 to 2 was set on 16-bit sound).
    double PlaybackRate() const;

    // Up to `frames` frames of the mix format into dst; the frames written.
    int32_t Pull(uint8_t* dst, int32_t frames) override;
    // The span of the sound waiting to be decoded, in ms.
    uint32_t QueuedMs() const;
    // Frames handed to the mixer so far.
    int64_t FramesPulled() const override;

    // What the sound's clock says at `nowMs` (the mixer's millisecond clock), when what the
    // mixer takes is heard `latencyMs` later.
    using Reading = SoundPullClock::Reading;
    Reading ReadClock(int32_t nowMs, int32_t latencyMs) const override;
    static constexpr int32_t kMostDriftMs = SoundPullClock::kMostDriftMs;

private:
    using Clock = std::chrono::steady_clock;
    // Whether enough waits to start playing (lock held).
    bool PrimedLocked();
    void DropLocked();
    void ConfigureScalerLocked();

    mutable std::mutex lock_;
    CorePlayer* player_;
    KestrelVideo::VideoCodec* codec_ = nullptr;
    uint8_t formatByte_ = 0;
    uint32_t mixFlags_ = 0;
    int32_t bytesPerFrame_ = 2;
    std::deque<KestrelVideo::Payload*> waiting_;
    bool playing_ = false;
    bool packetInCodec_ = false;
    Clock::time_point lastPush_{};
    int64_t framesPulled_ = 0;
    SoundPullClock clock_;
    bool paused_ = false;
    SoundCatchUp catchUp_;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 1;
    double rate_ = 1.0;
    PlaybackRateScaler scaler_;
    // Decoded sound on its way through the scaler.
    std::vector<uint8_t> scratch_;
};

class NetStreamSoundDecompressor final : public SoundDecompressor {
public:
    NetStreamSoundDecompressor(CorePlayer* player, std::shared_ptr<StreamSoundPull> source);
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t* mediaTimeOut) override;
    // The end of stream once the source's sound ended, which ends the channel.
    int32_t GetStatus() override;
    // The channel's descriptor: the source's mix format, with no end of its own.
    SoundDescriptor descriptor;

private:
    std::shared_ptr<StreamSoundPull> source_;
};
