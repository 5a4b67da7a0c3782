#pragma once
// The one mixer of the process: the list of playing channels of every player, opened and
// closed on demand, and the mix of all of them into the 44.1 kHz 16-bit stereo buffers the
// output device plays. The output device is a subclass (the platform's sound output, or a
// capture sink) that implements the device operations below.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/PlatformCriticalSection.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/SoundXform.h"

class CSoundChannel;
class SecurityContext;
class SoundPlayerLink;
struct SoundDescriptor;

// One output buffer record; `consumed` and `next` belong to the device's queue.
struct SoundBuffer {
    int32_t state = 0;  // 0 free, 1 filled
    uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t index = 0;
    int32_t consumed = 0;
    SoundBuffer* next = nullptr;
};

class CSoundMixer {
public:
    static constexpr int32_t kMaxChannels = 32;
    static constexpr int32_t kMaxBuffers = 2;
    static constexpr int32_t kLowPriorityLimit = 8;
    // Idle output closes after this many 44.1 kHz samples of silence (10 s).
    static constexpr int32_t kIdleCloseSamples = 441000;

    CSoundMixer() = default;
    virtual ~CSoundMixer();
    CSoundMixer(const CSoundMixer&) = delete;
    CSoundMixer& operator=(const CSoundMixer&) = delete;

    // ---- the device operations
    virtual bool IsOutputSilent() = 0;
    virtual bool OpenDevice(const uint32_t* format) = 0;
    virtual bool CloseDevice(bool keep) = 0;
    virtual void ConfigureDevice(uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes) = 0;
    virtual void ShutdownDevice() = 0;
    virtual bool IsDeviceOpen() = 0;
    virtual void BufferAllocated(SoundBuffer*) {}
    virtual void BufferWillFill(SoundBuffer*) {}
    virtual void QueueBuffer(SoundBuffer* buffer) = 0;

    // ---- device control (main thread unless stated)
    void Init();
    void OpenOutput();
    void CloseOutputDevice(bool keep);
    void CloseForPlayer(SoundPlayerLink* player);
    void ResumeForPlayer(SoundPlayerLink* player);
    void CloseIfIdle();
    // Once per frame of a player: channels that ended while mixing leave the list (their
    // completions go to their players), the player's pending channels start and idle
    // output closes.
    void ServiceFrame(SoundPlayerLink* player);
    void Shutdown();
    uint8_t* GetScratchBlock();
    // Render thread, mixer lock held.
    void BufferDone(int32_t index, int32_t latencyMs);
    // How long after a buffer is mixed it starts to be heard: the buffers queued ahead of it
    // and the device's own latency (the last one it reported).
    virtual int32_t MixLatencyMs() const;
    void FillBuffer(int32_t index, bool silence);

    // ---- channels
    bool AddChannel(CSoundChannel* channel, int32_t priority);
    bool StartChannel(CSoundChannel* channel);
    void StartPendingChannels(SoundPlayerLink* player);
    void RemoveStoppedChannels();
    void StopSound(const SoundDescriptor* descriptor);
    // Every channel whose descriptor reads memory of `buffer` (its dataBuffer): whoever owns
    // that memory frees it only after this.
    void StopSoundsOfBuffer(const void* buffer);
    void StopPlayerSounds(SoundPlayerLink* player);
    // Every channel the timeline started; with `name`, only those playing a sound character
    // exported under that name, ignoring ASCII case.
    void StopTargetSounds(const void* ownerTimeline, const char* name);
    void StopAllChannels();
    // Every channel the movie's code made, whose transforms come from one of its timelines, or
    // that plays in a sandbox whose root it is: the movie goes.
    void StopMovieSounds(const void* movie);
    // Channels whose transforms came from `timeline` take them from its movie's root timeline
    // instead (none when it is that root); a timeline that goes calls it before its state is
    // freed.
    void RetargetTimeline(CSoundChannel::TimelineLink* timeline);
    // The scripts' stop-all: every channel of the player whose content the caller may read.
    void StopAllAccessible(const SecurityContext* caller, SoundPlayerLink* player);
    bool IsSoundPlaying(const SoundDescriptor* descriptor);
    // Some channel, or some stream audio player of the process, plays content the caller may
    // not read; `which` (when given) gets the sandbox of the first such sound.
    bool AreSoundsInaccessible(const SecurityContext* caller, std::shared_ptr<SecurityContext>* which = nullptr);
    // The same question for the channels heard in the last mixed buffer (what the spectrum
    // shows).
    bool IsSpectrumInaccessible(const SecurityContext* caller, std::shared_ptr<SecurityContext>* which = nullptr);
    // The caller may read what a channel of `owner` plays (a channel without one is anyone's).
    static bool MayReadSound(const SecurityContext* caller, const SecurityContext* owner);
    bool HasPlayerSounds(SoundPlayerLink* player);
    bool IsPlayerAudible(SoundPlayerLink* player);

    // The mixer lock: the render thread holds it for a whole fill.
    PlatformCriticalSection& Lock() { return lock_; }

    // Renders one channel's buffer into its scratch block (44.1 kHz 16-bit stereo).
    void RenderChannel(CSoundChannel* channel, int32_t index, uint8_t* dst);

    CSoundChannel* channels = nullptr;
    int32_t idleBuffers = 0;
    int32_t bufferFrames44k = 0;
    int32_t bufferCount = 0;
    bool initialised = false;
    bool opening = false;
    int32_t bufferFrames = 0;
    int32_t bufferBytes = 0;
    uint8_t* buffers[kMaxBuffers] = {};
    int32_t scratchBytes = 0;
    int32_t scratchUsed = 0;
    uint8_t* scratch[kMaxChannels] = {};
    int32_t accumulator[1024] = {};
    bool removalPending = false;
    bool completionsPending = false;
    SoundBuffer soundBuffers[kMaxBuffers];
    uint32_t format = 0;
    int32_t playTime[kMaxBuffers] = {};
    std::atomic<int32_t> deviceLatencyMs{0};  // written by the render thread
    // Whether mixes keep their waveform and who was heard in them: on once a script channel
    // was added, and then for the life of the mixer (nothing else reads the waveform).
    bool captureSpectrum = false;
    // The first 512 frames of the last mixed buffer, planar (512 left samples, then 512
    // right; 0 beyond a shorter buffer), for the scripts' spectrum; rewritten by every mix
    // while capturing, without the lock.
    static constexpr int32_t kSnapshotFrames = 512;
    int16_t snapshot[2 * kSnapshotFrames] = {};
    // The spectrum sandbox of each channel heard in the last mixed buffer, in mix order;
    // written by the render thread under the mixer lock while capturing. Weak, so that the
    // render thread never ends a sandbox's life.
    std::weak_ptr<SecurityContext> waveContexts[kMaxChannels];
    // Hears every mixed buffer (interleaved 16-bit frames at the rate, with the channels) on
    // the render thread: the enhanced microphone's echo to expect. None: nobody listens.
    using PlayedSoundListener = std::function<void(const int16_t* samples, int32_t frames, int32_t rate, int32_t channels)>;
    void SetPlayedSoundListener(PlayedSoundListener listener);
    // Whether any mixer of the process has its output device open (the microphone's echo
    // suppression).
    static bool AnyOutputOpen();
    // While on, every mixed buffer is appended raw to "AudioData.pcm" in the diagnostic folder
    // of the player of the first channel, opened when the first buffer is mixed. Turning it off
    // closes the file.
    static void SetAudioDataLogging(bool enabled);
    static bool AudioDataLogging();
    static constexpr const char* kAudioDataFileName = "AudioData.pcm";

protected:
    // The close sequence: the device closes and the channels forget their play times.
    void CloseSequence(bool keep);

private:
    // Keeps the process's count of open outputs in step with this mixer's device.
    void CountOpenOutput();
    bool countedOpen_ = false;
    std::mutex playedSoundLock_;
    PlayedSoundListener playedSound_;
    void StopWhere(const std::function<bool(CSoundChannel*)>& match);
    void MixBuffer(int32_t index);
    // Appends a mixed buffer to the audio data log when logging is on.
    static void CapturePCM(SoundPlayerLink* player, const uint8_t* data, int32_t bytes);
    void TakeSnapshot(const int16_t* out, int32_t frames);
    void FreeBuffers();
    // The effective transform of a channel (own, timeline, player), and whether one applies.
    bool EffectiveTransform(CSoundChannel* channel, SoundXform* out);
    int32_t RenderEventSource(CSoundChannel* channel, uint8_t*& dst, int32_t n);
    int32_t RenderStreamSource(CSoundChannel* channel, int32_t index, uint8_t*& dst, int32_t n);

    PlatformCriticalSection lock_;
};

// Milliseconds on the process's monotonic clock (the mixer's play times).
int32_t SoundMilliseconds();
// Tests move that clock by hand through `source`; null gives the monotonic clock back.
void SetSoundMillisecondsSource(int32_t (*source)());
