#pragma once
// One playing sound: the descriptor it reads, the decoder it owns, and the play position,
// loops, envelope and transform the mixer needs. Reference counted; the mixer's list holds
// one reference while the channel is in it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/media/sound/SoundPositionRecord.h"
#include "kestrel/media/sound/SoundXform.h"

struct SoundDescriptor;
class SoundDecompressor;
class SoundPlayerLink;
class CatchUpReducer;
class CSoundMixer;
class SecurityContext;

// The script object a channel plays for: the channel keeps it while it plays, and the
// player tells it on its own thread once the channel ended, when the channel asked for that.
class SoundCompletionTarget {
public:
    virtual ~SoundCompletionTarget() = default;
    virtual void SoundCompleted() = 0;
    // The mixer started a script channel `startSamples` (44.1 kHz) into its sound: what it
    // reports as its position until the first mix says more.
    virtual void SoundStarted(int32_t /*startSamples*/) {}
    // The movie whose code made the sound, for identity only; null when none is known.
    virtual const void* Movie() const { return nullptr; }
};

// The NetStream audio a streaming channel plays: how far it must catch up (0, or one frame in
// that many is dropped).
class NetStreamAudioSource {
public:
    virtual ~NetStreamAudioSource() = default;
    virtual uint32_t CatchUpFactor() const = 0;
};

class CSoundChannel {
public:
    // Sync flags of a sound start.
    static constexpr uint32_t kSyncNoMultiple = 1;
    static constexpr uint32_t kSyncStop = 2;
    static constexpr int32_t kEndOfSound = 0x7FFFFFFF;

    // The stream source supplies the next block; false when it has none now.
    using StreamCallback = bool (*)(CSoundChannel* channel);
    // Where a timeline's transforms come from and whether its stream has finished: the
    // movie side implements it for the timelines it owns.
    class TimelineLink {
    public:
        virtual ~TimelineLink() = default;
        virtual void EffectiveTransform(SoundXform* out) = 0;
        virtual bool StreamFinished() = 0;
        // The movie the timeline belongs to, for identity only; null for none.
        virtual const void* Movie() const { return nullptr; }
        // The timeline of that movie's root, which takes over the channels of a timeline
        // that goes; itself when it is that root (or has none).
        virtual TimelineLink* MovieRootTimeline() { return this; }
    };

    explicit CSoundChannel(SoundPlayerLink* player);
    virtual ~CSoundChannel();
    CSoundChannel(const CSoundChannel&) = delete;
    CSoundChannel& operator=(const CSoundChannel&) = delete;

    void AddRef() { ++refCount; }
    void Release();
    // Stops the channel when it is in a mixer.
    void Stop();
    void SetTransform(const SoundXform& xf);
    // The same for a channel that may be playing: under its mixer's lock, which the mixer's
    // thread reads the transform under.
    void ChangeTransform(const SoundXform& xf);
    // The timeline whose transforms the channel follows (null: the player's global one alone),
    // changed as ChangeTransform changes the transform.
    void ChangeTransformTimeline(TimelineLink* timeline);
    // Output buffer `index` starts to be heard at `time` (ms).
    virtual void BufferPlayed(int32_t index, int32_t time);
    // The timeline frame a streaming sound has reached; `now` is the millisecond clock.
    int32_t GetStreamFrame(int32_t now, double* fraction) const;
    // Gives the channel its NetStream rate adjuster (once): one that drops frames for stereo
    // sound, one that speeds mono sound up with its pitch kept.
    void EnableRateAdjust();
    // `frames` decoded frames at `buffer` (room for `capacityBytes`) through the rate adjuster at
    // `speedFactor`: the frames now in the buffer. What the adjuster made beyond the room waits
    // in `overflow` for the next buffer.
    int32_t AdjustRate(uint8_t* buffer, int32_t capacityBytes, int32_t frames, uint32_t speedFactor);
    // Adds an envelope point; points past the eighth are not kept.
    void AddEnvelopePoint(int32_t position, uint16_t left, uint16_t right);

    SoundPlayerLink* player = nullptr;
    CSoundMixer* mixer = nullptr;
    CSoundChannel* next = nullptr;
    std::atomic<int32_t> refCount{0};
    bool stopRequested = false;
    void* ownerTimeline = nullptr;          // stop-by-target
    TimelineLink* transformTimeline = nullptr;
    const void* soundCharacter = nullptr;   // the sound character played, or null
    // That character's export name, read when sounds are stopped by name; it lives with the
    // character, which stops its channels before it goes. Null or empty: none.
    const std::string* soundExportName = nullptr;
    bool characterOfMovie = false;          // the character belongs to a movie (completion)
    SoundDescriptor* descriptor = nullptr;  // not owned
    SoundEnvelope envelope;
    uint32_t syncFlags = 0;
    int32_t loops = 0;
    int32_t inPoint = 0;
    int32_t outPoint = kEndOfSound;
    StreamCallback streamCallback = nullptr;
    void* streamSource = nullptr;  // what the stream callback reads
    TimelineLink* streamTimeline = nullptr;
    NetStreamAudioSource* netStreamAudio = nullptr;  // not owned
    int32_t framesInBuffer[2] = {0, 0};
    // 44.1 kHz samples played out: wide, since a long stream passes 2^31 samples in 13.5 hours.
    int64_t framesPlayed = 0;
    int32_t framesLastPlayed = 0;
    int32_t lastPlayedTime = 0;
    int32_t startTime = 0;
    int32_t blockFrames = 0;
    int32_t blockSeek = 0;
    bool seekPending = false;
    bool fadeIn = true;
    bool silentBlock = false;
    bool sourceExhausted = false;
    int32_t priority = 0;
    int32_t starvedFlag = 0;
    int32_t envelopePosition = 0;
    int32_t position = 0;
    int32_t endPosition = 0;
    bool hasPreviousFrame = false;
    uint8_t previousFrame[4] = {};
    SoundDecompressor* decoder = nullptr;  // owned
    SoundXform* transform = nullptr;       // owned; null = none
    bool startPending = false;
    bool peaksWanted = false;
    int32_t leftPeak = 0, rightPeak = 0;
    bool notifyCompletion = false;
    bool wantsCompletionEvent = false;  // a script object waits for "onSoundComplete"
    SoundPositionRecord* positionRecord = nullptr;  // play position in 44.1 kHz samples
    // A script channel: content of file-format version 9 and lower sees its position count on
    // through the loops (by `loopedSamples`, 44.1 kHz samples of the loops played), later
    // content sees it start again with each loop.
    bool scriptSound = false;
    int32_t loopedSamples = 0;
    // The sandbox of the content that owns the sound (what stopping all sounds and the
    // accessibility question check), and the one the spectrum of what it played is
    // recorded with; null: content anything may reach.
    std::shared_ptr<SecurityContext> securityContext;
    std::shared_ptr<SecurityContext> spectrumContext;
    // Told of the end (with wantsCompletionEvent); it also keeps the position record alive.
    std::shared_ptr<SoundCompletionTarget> completionTarget;
    static constexpr int32_t kOverflowBytes = 8192;
    CatchUpReducer* rateAdjuster = nullptr;  // owned; null = none
    alignas(int16_t) uint8_t overflow[kOverflowBytes] = {};
    uint8_t* overflowRead = overflow;
    int32_t overflowFrames = 0;
};
