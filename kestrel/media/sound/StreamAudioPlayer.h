#pragma once
// The player of audio that arrives as messages (a NetStream's, or a microphone's played back
// locally): it decodes each message, applies its sound transform and queues the PCM to an
// output device of its own, keeping the delay between arrival and playback small. It holds
// playback until the estimated network jitter is queued, shortens buffers when too much is
// queued, and drops audio past 3000 ms. Speech codecs (G.711, Speex, or any codec when asked)
// go through the Speex jitter buffer instead and are pulled by the output a frame at a time.
//
// Threads: PushMessage on the thread that delivers messages, under the output lock;
// BufferPlayed and PullBuffer on the output's thread. Lock order: output lock, then the state
// lock or the jitter lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kestrel/media/netstream/sound/CatchUpReducer.h"
#include "kestrel/media/sound/AudioTranscoder.h"
#include "kestrel/media/sound/JitterEstimator.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/sound/SoundXform.h"

class CorePlayer;
class NetStream;
class RtmpMessage;
class SecurityContext;
class SoundDecompressor;
class StreamAudioOutput;
class StreamAudioRegistry;
struct AudioDeviceBuffer;
struct JitterBuffer_;

// The timeline a player's sound plays on (a clip that plays a stream): whether it shows on the
// stage, and the stream-sound transforms of the clip and of every clip it sits in, up to its
// level. Asked on the thread that pushes the message.
class StreamAudioTimeline {
public:
    virtual bool Shown() const = 0;
    virtual SoundXform ChainTransform() const = 0;

protected:
    ~StreamAudioTimeline() = default;
};

class StreamAudioPlayer {
public:
    // Messages of this stream id carry their sound transform in a trailer behind their data.
    static constexpr uint32_t kTrailerStreamId = 0xFFFFFF;
    static constexpr int32_t kTrailerBytes = 20;
    // Buffers carry this much beyond a message's samples.
    static constexpr int32_t kBufferSlack = 2960;
    static constexpr uint32_t kInitialFormat = 0x52;
    static constexpr int32_t kInitialSamples = 256;
    static constexpr int32_t kMostConcealed = 4;
    // Every decoder writes at most this many bytes a frame (16-bit stereo), whatever the
    // format claims: blocks have room for that.
    static constexpr int32_t kMostFrameBytes = 4;

    // Joins the registry, whose outputs it plays through. The source stream (null for a
    // microphone) lends its AAC configuration record to a decoder made mid-stream.
    StreamAudioPlayer(StreamAudioRegistry* registry, CorePlayer* player, NetStream* netStream = nullptr);
    ~StreamAudioPlayer();
    StreamAudioPlayer(const StreamAudioPlayer&) = delete;
    StreamAudioPlayer& operator=(const StreamAudioPlayer&) = delete;

    // One audio message (owned from here on). hasTarget: a timeline plays it (without one no
    // transform applies); transform: the stream's own or the timeline chain's, null for none,
    // in which case a message of kTrailerStreamId applies its trailer.
    void PushMessage(RtmpMessage* message, bool hasTarget = true, const SoundXform* transform = nullptr);
    // The same for a timeline's sound: nothing applies without a timeline or while it is not
    // shown; an explicit transform (the stream's) applies, else the message's trailer, else
    // the transforms of the timeline's chain.
    void PushMessage(RtmpMessage* message, const StreamAudioTimeline* timeline, const SoundXform* transform);
    NetStream* Source() const { return netStream_; }
    // Whose sound this is, as the mixer's channels carry it (null: the player's own, readable
    // by every script): SoundMixer.areSoundsInaccessible asks it of every stream audio player.
    void SetContent(std::shared_ptr<SecurityContext> content);
    std::shared_ptr<SecurityContext> Content();
    void SetEnabled(bool enabled);
    void Reset(bool full);
    bool IsPlaying();
    // The media time being heard (ms).
    int32_t CurrentTimeMs();
    int32_t GetSampleRate() const;
    bool IsPullMode() const;
    // Output thread: fills the block with one decoded frame of the jitter buffer; frames, -1
    // in push mode or without a decoder.
    int32_t PullBuffer(AudioDeviceBuffer* block);
    // Output thread: the block was played or is handed back.
    void BufferPlayed(AudioDeviceBuffer* block);

    // The output in use from here on (the enhanced-mode switch); the old one goes.
    void ReplaceOutput(std::unique_ptr<StreamAudioOutput> output);
    // The output stopped and opened again (another output device), or stopped; under the
    // output lock, as messages use it.
    void ReopenOutput();
    void StopOutput();
    StreamAudioRegistry* Registry() const { return registry_; }
    StreamAudioOutput* Output() const { return output_.get(); }
    // The NetStream's useJitterBuffer: every codec is pulled through the jitter buffer.
    void SetUseJitterBuffer(bool on) { useJitterBuffer_ = on; }
    bool UseJitterBuffer() const { return useJitterBuffer_.load(); }
    // "Convert8kAnd16kAudio": speech is played as 11 or 22 kHz PCM.
    void SetConvertSpeech(bool on) { passThrough_ = !on; }
    // The player's global transform, asked for at every buffer.
    void SetGlobalTransform(std::function<bool(SoundXform*)> global) { global_ = std::move(global); }
    // The millisecond clock of arrivals and play times; the platform's unless a test sets one.
    void SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

    uint32_t FormatFlags() const { return formatFlags_.load(); }
    int32_t FramesPerBuffer() const { return format_.sampleCount; }
    int32_t FrameBytes() const { return SoundFrameBytes(formatFlags_.load()); }
    bool Silent();
    // The sound this player holds: queued to the output, and held back in the catch-up
    // processor until it completes a converter frame.
    int32_t QueuedMs();
    // Of that, what the catch-up processor holds.
    int32_t CatchUpHeldMs();
    bool Buffering();
    int32_t EstimateMs();
    // The catch-up level of the last decoded buffer (0: none).
    int32_t CatchUpLevel() const { return catchUpLevel_; }
    StreamAudioPlayer* next = nullptr;  // the registry's link

private:
    int64_t Now() const;
    int32_t MessageMs(uint32_t flags, int32_t samples) const;
    int32_t SkipMessage(const RtmpMessage* message) const;
    void HandleMessage(RtmpMessage* message, bool hasTarget, const SoundXform* transform, bool messageHasXform,
                       const SoundXform& messageXform);
    AudioDeviceBuffer* GetBuffer(int32_t capacity);
    void MarkFree(AudioDeviceBuffer* block);
    int32_t DecodeToOutput(const RtmpMessage* message, bool hasTarget, const SoundXform* transform);
    // queuedMs_ and what the catch-up holds; under stateLock.
    int32_t QueueLengthMs() const { return queuedMs_ + heldMs_; }
    // Shortens (or, at level 0, passes) the block's frames through the catch-up processor,
    // made on first use; the frames the block holds now.
    int32_t CatchUp(AudioDeviceBuffer* block, int32_t frames, int32_t level);
    // What the catch-up processor holds goes to the output in a block of its own, and the
    // processor goes.
    void FlushCatchUp();
    void ApplyTransform(AudioDeviceBuffer* block, bool hasTarget, const SoundXform* transform);
    void PutJitterPacket(const RtmpMessage* message);
    void MakeJitterBuffer(int32_t step);
    void DestroyDecoder();
    int32_t PullFrameSamples(int32_t* frameMs) const;

    StreamAudioRegistry* registry_;
    CorePlayer* player_;
    NetStream* netStream_;
    int32_t queuedMs_ = 0;
    bool buffering_ = true;
    bool silent_ = true;
    AudioDeviceBuffer* buffers_ = nullptr;
    JitterEstimator estimator_;
    int32_t clockBase_ = 0, lastTime_ = 0;
    int64_t clockAt_ = 0;
    SoundDescriptor format_;
    std::atomic<uint32_t> formatFlags_{kInitialFormat};
    std::atomic<SoundDecompressor*> decoder_{nullptr};
    int32_t skipMs_ = 0;
    std::recursive_mutex stateLock_;
    std::atomic<bool> enabled_{true};
    std::recursive_mutex outputLock_;
    std::unique_ptr<StreamAudioOutput> output_;
    AudioTranscoder transcoder_;
    bool passThrough_ = true;
    std::unique_ptr<CatchUpReducer> catchUp_;
    int32_t catchUpLevel_ = 0;
    // The sound inside catchUp_ (ms, under stateLock): part of the queue length, in no buffer.
    int32_t heldMs_ = 0;
    // The media time at the end of the last decoded block.
    int32_t lastEndTime_ = 0;
    std::atomic<bool> useJitterBuffer_{false};
    JitterBuffer_* jitterBuffer_ = nullptr;
    int32_t jitterStep_ = 20;
    int32_t lastPacketTime_ = 0;
    int32_t packetSpan_ = 40;
    std::mutex jitterLock_;
    // The output thread's own descriptor and packet store for pull-mode decoding.
    SoundDescriptor pullFormat_;
    uint8_t packetBytes_[4096] = {};
    int32_t frameMs_ = 0;
    int32_t remainingMs_ = 0, packetEndTime_ = 0;
    int32_t concealed_ = 0;
    bool decodedPacket_ = false;  // the decoder has had a packet since the last reset
    // What pulled frames apply: whether a target plays them, and the last message's own
    // transform (the identity without one).
    bool pullHasXform_ = false;
    SoundXform pullXform_;
    std::function<bool(SoundXform*)> global_;
    std::function<int64_t()> clock_;
    std::mutex contentLock_;
    std::shared_ptr<SecurityContext> content_;
};
