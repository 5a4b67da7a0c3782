#pragma once
// Where a playing stream's sound goes in the player: one channel of the player's mixer per
// stream, playing the stream's audio messages through a NetStreamSoundSource, with the
// stream's own sound transform (NetStream.soundTransform of either script language) over the
// mixer's global one. A change of sound format mid-stream starts a channel for the new format.
// It is the stream's clock while it plays: the media time heard is the source's reading, set
// back by what the mixer holds ahead of the listener; an output that stops taking sound (no
// device pulls) is no clock, so the stream then runs on its own.
// Everything here runs on the player's thread; the mixer's thread only reads the source.
#include <cstdint>
#include <memory>

#include "kestrel/media/netstream/NetStreamHost.h"
#include "kestrel/media/netstream/sound/StreamSoundPull.h"
#include "kestrel/media/sound/SoundXform.h"

class CorePlayer;
class CSoundChannel;
class NetStream;
class NetStreamSoundSource;
class StreamSoundPull;

class StreamSoundOutput final : public NetStreamMediaSink {
public:
    // Without a player (or a mixer) the sound is dropped.
    explicit StreamSoundOutput(CorePlayer* player);
    ~StreamSoundOutput();
    StreamSoundOutput(const StreamSoundOutput&) = delete;
    StreamSoundOutput& operator=(const StreamSoundOutput&) = delete;

    void OnAudioMessage(RtmpMessage* message) override;
    void OnVideoMessage(RtmpMessage* message) override;
    void OnMediaReset() override;
    void OnPause(bool paused) override;
    SoundClockReading SoundClock() override;
    bool TakesSoundAhead() override { return true; }
    bool PlaysSound(uint8_t formatByte) override;
    void SetSoundCatchUp(uint32_t factor) override;
    // The sound the stream's own decoder made plays through the stream's own channel of the
    // same mixer instead.
    bool TakesDecodedMedia() override { return true; }
    PlaybackSound PlaybackSoundOutput() override;
    // The channel plays what `pull` makes (sound decoded elsewhere, such as by the media
    // engine): started unless it plays it already, started again when the mixer let it go or
    // the pull's format changed.
    bool PlayPulledSound(const std::shared_ptr<StreamSoundPull>& pull);
    static constexpr int32_t kStalledMs = kSoundStalledMs;
    static constexpr int32_t kMostFirstSoundWaitMs = ::kMostFirstSoundWaitMs;

    // The sound plays `rate` times as fast, its pitch kept (rates from 0.5 to 2 on 16-bit sound).
    void SetPlaybackRate(double rate);
    void SetTransform(const SoundXform& xf);
    const SoundXform& Transform() const { return xform_; }
    // The stream whose sound this is (not owned; its owner sets null before it goes): a channel
    // started is read as the stream's content (NetStream::SoundOrigin).
    void SetStream(NetStream* stream) { stream_ = stream; }
    // The channel ends (the stream closed or the player goes); a later message starts another.
    void Stop();
    // Frames of the stream's sound the mixer took so far, over every channel.
    int64_t FramesPlayed() const;
    bool Playing() const { return channel_ != nullptr; }
    // The span of the sound waiting to be heard, in ms.
    uint32_t QueuedMs() const;
    // How long after the mixer takes sound it is heard, ms (0 without a mixer). Any thread.
    int32_t MixLatencyMs() const;

private:
    bool StartChannel(uint8_t formatByte);
    // A channel of the mixer that pulls from `pull`.
    bool StartChannel(std::shared_ptr<StreamSoundPull> pull);

    CorePlayer* player_;
    NetStream* stream_ = nullptr;
    // What the channel pulls from; the message source when it plays the stream's messages.
    std::shared_ptr<StreamSoundPull> pull_;
    std::shared_ptr<NetStreamSoundSource> source_;
    CSoundChannel* channel_ = nullptr;  // counted here while it plays
    SoundXform xform_;
    int64_t framesBefore_ = 0;
    bool paused_ = false;
    uint32_t catchUp_ = 0;
    double playbackRate_ = 1.0;
    int32_t startedAtMs_ = 0;  // the mixer's clock when the channel started
    // A format no decoder plays is not tried again for every message.
    int32_t refusedFormat_ = -1;
};
