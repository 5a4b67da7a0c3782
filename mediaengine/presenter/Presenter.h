#pragma once
// Presents one stream: keeps what the streamer pushes, hands each sample to the output when the
// presentation clock reaches it, and runs the play states (ready, buffering, playing, paused,
// end of stream), seeks and buffer levels, telling its event listeners of every change.
//
// The outputs decode and show on their host's thread (the player's display nodes and its mixer
// live there), so the presenter keeps no thread of its own: the host calls Present from its
// service step, and the clock, on the steady clock, runs from the first sample presented after
// a start or a seek, standing still while paused or buffering; while the output's sound plays,
// the clock is set to the time being heard at each step. Audio goes out ahead of the
// clock by kAudioLeadNs, so that the mixer never waits for it; video and data when due. Each
// track keeps its decoding order.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/IDecoder.h"
#include "mediaengine/engine/PresenterListener.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/presenter/AudioNode.h"
#include "mediaengine/presenter/PresenterAudioClock.h"
#include "mediaengine/presenter/PresenterDecoderReports.h"
#include "mediaengine/streaming/PresenterSink.h"

class DecodePipeline;
class FramePool;
class FrameProvider;
class MediaSample;
class Metadata;
class PCMAudioSink;
class PresenterPcmPull;
class RequestTracer;
class VideoBuffer;

// Play states, as scripts number them.
enum PresenterPlayState : int32_t {
    kPlayUninitialized = 0,
    kPlayReady = 1,
    kPlayBuffering = 2,
    kPlayPlaying = 3,
    kPlayPaused = 4,
    kPlayEnded = 5,
};

// Buffer levels of OnBufferState.
enum PresenterBufferLevel : int32_t { kBufferEmpty = 1, kBufferLow = 2, kBufferHigh = 3 };

// What the presenter reports, from whichever thread changed it (the streamer's or the host's).
class PresenterEvents {
public:
    virtual ~PresenterEvents() = default;
    virtual void OnBufferState(int32_t level) = 0;
    virtual void OnPlayState(int32_t state) = 0;
    virtual void OnError(int32_t code, bool isError) = 0;
    virtual void OnDecoderInfo(uint8_t platform, uint8_t hardwareDecoder, uint8_t hardwareRender) = 0;
    virtual void OnDimensionChange(int32_t width, int32_t height) = 0;
    virtual void OnSeekOrStepComplete(bool isStep, int32_t result) = 0;
    // Timed data as its time comes: a script data message (AMF0 values) and a tag's attributes
    // (a cue of the manifest); a listener that keeps either adds its own reference.
    virtual void OnMediaData(MediaSample*) {}
    virtual void OnDictionaryData(Metadata*, int64_t /*timeNs*/) {}
    // Playback reached a new bit-rate profile (switchType 0) or period (1).
    virtual void OnStreamSwitch(int64_t /*timeNs*/, int32_t /*switchType*/, int32_t /*bitrate*/,
                                const char* /*description*/, int32_t /*userData*/) {}
    // Playback paused where a period set to pause at its end ended.
    virtual void OnPauseAtPeriodEnd(int32_t /*userData*/) {}
    virtual void OnTrickPlayEnded(int32_t /*result*/) {}
};

// Where the presented samples go, on the host's thread.
class PresenterOutput {
public:
    virtual ~PresenterOutput() = default;
    // Audio, video and their configurations; the output takes no reference it does not add.
    virtual void PresentSample(MediaSample* sample) = 0;
    // What was handed out before a seek or a stop is void.
    virtual void Flush() = 0;
    virtual void Pause(bool paused) = 0;
    // The sound plays at this speed from now on, its pitch kept.
    virtual void SetPlaybackRate(float) {}
    // Whether the presenter is to decode the video the engine can decode (H.264) in its own
    // decode pipeline and hand over the pictures instead of the samples.
    virtual bool TakesPictures() { return false; }
    // A picture of the presenter's pipeline when the clock reaches it; the picture is the
    // pipeline's again after the call.
    virtual void PresentPicture(VideoBuffer*, int64_t /*timeNs*/) {}
    // Whether PresentPicture may come from the presenter's heartbeat thread, which then feeds
    // the pipeline and hands over each picture as its time comes, however seldom the host
    // steps; otherwise the pictures come on the host's steps only.
    virtual bool TakesPicturesOnAnyThread() { return false; }
    // On each host step, after what was due: the pictures handed over since the last step
    // (from whichever thread) go where the host shows them.
    virtual void ShowHandedPictures() {}
    // Whether the presenter's pipeline is to decode the sound the engine can decode (AAC) too;
    // the output then pulls its PCM through Presenter::ReadPcm.
    virtual bool TakesSound() { return false; }
    // Sound in this layout went to the pipeline; no more will come once SoundEnded is called
    // (until a Flush).
    virtual void SoundSubmitted(const AudioFormatLayout&) {}
    virtual void SoundEnded() {}
    // The media time being heard (ns) while the output's sound plays and has sound to play;
    // the presenter's clock then follows it, so that the pictures keep to the sound.
    virtual bool HeardTime(int64_t*) { return false; }
    // The output's own pictures, which the presenter's decoders take first (null: pictures in
    // memory only).
    virtual FrameProvider* PictureProvider() { return nullptr; }
    // The output's own video decoders, which the presenter's pipeline tries before its own
    // (null: none).
    virtual DecoderProvider* VideoDecoders() { return nullptr; }
    // A decoder of the output's own for the whole stream (null: none), which presents by
    // itself on its own clock (IDecoder::GetPlaybackTime) and plays its own sound. The presenter
    // takes it in place of its pipeline when its capabilities list the stream's codecs and set
    // bit 0 of their word, and destroys it.
    virtual IDecoder* CreateDecoder(uint32_t /*videoCodec*/) { return nullptr; }
    // Waits (on the heartbeat's thread) for the display's next refresh; false when the output
    // does not pace its pictures so, and the heartbeat then sleeps until the next is due.
    virtual bool WaitForRefresh() { return false; }
};

class Presenter : public EngineComponent, public PresenterSink, public PresenterLink {
public:
    static constexpr int64_t kAudioLeadNs = 400000000;
    // Video samples go to the presenter's pipeline this far ahead, so that their pictures are
    // decoded when the clock reaches them.
    static constexpr int64_t kPictureLeadNs = 100000000;
    static constexpr int32_t kDefaultBufferMs = 1000;

    explicit Presenter(IEngine* engine);
    ~Presenter() override;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // The host's side.
    void AddEventListener(PresenterEvents* events);
    void RemoveEventListener(PresenterEvents* events);
    // A new output (the video sink): the pipeline made for the old one goes, and a new one
    // decodes again from the last key frame before the position, showing from the position.
    void SetOutput(PresenterOutput* output);
    // The output's graphics go (Suspend) and come back (Resume): a suspended presenter drops its
    // pipeline, its pictures and the sound it decoded, lets the streamer stop downloading, and
    // keeps what it holds (the samples not yet decoded and those of its last two key frames), its
    // position and its play state; on Resume a new pipeline decodes from that key frame and the
    // stream goes on from the same position. SuspendIfIdle suspends only when the pipeline
    // cannot keep its graphics resources.
    void Suspend();
    void SuspendIfIdle();
    void Resume();
    // The same for the graphics resources the five values name (the output's own, passed on
    // to the pipeline's decoders as they are): SuspendFor suspends only when the pipeline cannot
    // let them go and keep decoding; ResumeFor keeps a pipeline that takes them back, else a
    // new one decodes from the position. ResumeFor answers a status code.
    void SuspendFor(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e);
    int32_t ResumeFor(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e);
    bool Suspended();
    int32_t Play();
    int32_t Pause();
    void Stop();
    // period -1: the virtual timeline; -2: the live point. flags bit 0 snaps to a key frame.
    int32_t Seek(int32_t period, int64_t timeNs, int32_t flags);
    int32_t Step(int32_t frames);
    // Fast forward (above 1, at most 128) or rewind (-1 to -128) by the streamer's key frames,
    // or slow motion (0.1 to 1) by the clock's speed; the sound is muted meanwhile. A play,
    // pause or seek ends it, as does the stream's end (told to the listeners as
    // OnTrickPlayEnded with the end's code).
    int32_t SetTrickPlay(float rate);
    // Ends trick play as finished (the streamer stops where it reached, no restart follows)
    // and pauses there; without trick play only pauses. Pause's result.
    int32_t EndTrickPlay();
    // The trick-play rate, or 1 when none.
    float GetTrickPlayRate();
    // Hands out what is due; false when nothing went.
    bool Present();
    // The clock's media time, ns.
    int64_t GetCurrentTime();
    // The time of the last picture handed out; -1 before one.
    int64_t GetFrameTime();
    float GetCurrentFPS();
    int32_t GetDroppedFrames() { return int32_t(DroppedPictures()); }
    int32_t GetBufferLengthMs() { return GetBufferedLengthMs(); }
    int32_t GetBackBufferLengthMs() { return 0; }
    void SetBufferTimeMs(int32_t ms);
    void SetInitialBufferTimeMs(int32_t ms);
    void SetBackBufferTimeMs(int32_t ms) { backBufferMs_ = ms; }
    void SetVolume(const int32_t* percent);
    // Whether the streams started from now on may be decoded by the hardware's decoder; the
    // engine's own decoders remain either way, so the preference is always taken (true).
    bool SetUseHardwareDecoder(bool use);
    // The audio chain of the pipeline's sound: the pull interface, then each filter, then the
    // sink (the last node, the player's output). Neither is owned; null or none: let go.
    // Changing either while the sound plays disconnects it, chains the nodes anew and, for the
    // filters, connects it again; a sink set anew connects on the next Present.
    bool SetAudioSink(IAudioNode* sink);
    void SetAudioFilters(const std::vector<IAudioNode*>& filters);
    bool AudioStarted();
    // The sinks whose play speed the presenter follows (their rate is taken at once).
    void AttachAudioSinks(const std::vector<PCMAudioSink*>& sinks);
    // The clock runs `rate` times as fast from now on, and the output plays its sound so.
    void SetPlaybackRate(float rate);
    float PlaybackRate();
    int32_t Volume() const { return volume_; }
    int32_t State() const { return state_; }
    // Drops every sample held (the streamer goes or starts again).
    void Flush();
    // The PCM the pipeline decoded, for an output that takes the sound (any thread); false
    // when none waits.
    bool ReadPcm(AudioReadRequest& request);
    // The pull interface: the first source of the audio chain of an output that takes the
    // sound, which reads it through ReadPcm.
    PresenterPcmPull* PcmPull() { return pcmPull_.get(); }
    uint32_t BufferedPcmBytes();
    // The pictures dropped because the clock had passed them.
    uint32_t DroppedPictures();
    // The pull interface read `frames` frames of the pipeline's sound, the first of them (media
    // time firstNs, INT64_MAX: none told) heard `delayMs` from now: the audio clock (any thread).
    void OnPcmPulled(int64_t frames, int64_t firstNs, int64_t delayMs);
    // Whether the pull interface may hand out what the pipeline decoded now (any thread): not
    // while the clock stands (paused, buffering), and not when the pictures the streamer
    // delivered end before the sound heard, which asks the host's next step to check the
    // buffer instead.
    bool PullAllowed();
    // A pull the gate let through found nothing: at the drained end the audio clock stands at
    // the last sound delivered; otherwise, once the sound ran, the buffer is to be checked.
    void OnPullEmpty();
    // The pipeline's picture for renderers of their own (null: none; the decode pipeline keeps
    // its pictures to itself), through the same gate as the sound; a picture sets the audio
    // clock to its time.
    void* PullVideoFrame();
    // How long the heartbeat may sleep, ms.
    uint32_t GetWakeDelayMs();
    // Ahead of the last sample of a kind handed out, at least this much of it is to be held
    // while playing; less starts buffering again.
    static constexpr int64_t kLeastAheadNs = 80000000;
    // Where the presenter's timed spans go ("presenter.play", "presenter.newStream", the first
    // picture at a position...); null: none. Not owned.
    void SetTraceRecorder(RequestTracer* tracer) { tracer_ = tracer; }
    // The streamer that feeds it; null: none.
    void SetDataSource(StreamSource* source) { AttachSource(source); }
    // The steady clock the presenter runs on (ns), and its heartbeat's sleeps; null: the
    // machine's. A reader of the test's own makes the heartbeat sleep until it is woken or the
    // reader's time passed the sleep's end.
    using ClockReader = int64_t (*)(void* context);
    void SetClock(ClockReader reader, void* context);
    // The streamer asks playing to start once a little more than the initial buffer is held,
    // though less than the buffer time; any sample that comes cancels it.
    void SetStartEarly();
    // The most samples one heartbeat pass handed the pipeline, and how many it handed in all.
    uint32_t MostFedInAPass();
    uint32_t SamplesFedByHeartbeat();
    // Samples one heartbeat pass hands the pipeline at most, so that showing pictures is not
    // starved by feeding; a pass that used them all up passes again at once.
    static constexpr uint32_t kFeedBudget = 20;

    // PresenterSink: the streamer's side.
    void PushSample(MediaSample* sample, bool moreToCome) override;
    void AttachSource(StreamSource* source) override;
    void ReportResult(int32_t code) override;
    void OnSeekDone(int64_t position, int32_t mode) override;
    void EndOfData(int32_t result) override;
    void OnLiveStartMoved(int64_t) override {}
    void SetStartPosition(int64_t) override {}
    void RaisePositionLimit(int64_t) override {}
    int64_t GetCurrentPosition() override { return GetCurrentTime(); }
    int32_t GetBufferTimeMs() override { return bufferMs_; }
    int32_t GetBufferedLengthMs() override;
    void SetMediaInfo(const StreamMediaInfo& info) override;
    void RefreshCaptions(int32_t) override {}
    void SetTrickPlayOrigin(int64_t origin) override;

    // PresenterLink: the caption component's side.
    void AddListener(PresenterListener* listener) override;
    void RemoveListener(PresenterListener* listener) override;
    int64_t MapMediaTime(int64_t time, int32_t) override { return time; }

private:
    // The steady clock, ns.
    int64_t Now() const;
    // The stream's time at the clock's: during fast trick play the clock counts the key
    // frames' own time from trickBase_.
    int64_t StreamTimeLocked(int64_t now) const;
    // Trick play (PresenterTrickPlay.cpp). Ends it (a TrickPlayEnd kind) and tells the
    // listeners; the host's thread only (the streamer's end waits for its thread).
    void EndTrickPlayInternal(int32_t kind);
    bool FastTrickLocked() const { return trickRate_ != 0 && !(trickRate_ > 0 && trickRate_ < 1); }
    // What was held is void: the streamer restarts (OnSeekDone mode 4) at a new position.
    void AwaitRestartLocked();
    void DropForRestart();
    // The first node's volume: 0 while muted.
    void ApplyVolume();
    int32_t AudibleVolume() const { return muted_ ? 0 : volume_; }
    // Called with the lock held.
    int64_t ClockLocked(int64_t now) const;
    // The heartbeat's clock: the audio clock while the pipeline's sound is pulled, else the
    // steady clock's.
    int64_t HeartbeatClockLocked(int64_t now);
    // Whether playing is to wait for more: less than kLeastAheadNs of a kind is held past the
    // last of it handed out.
    bool RebufferCheckLocked() const;
    uint32_t WakeDelayLocked(int64_t now);
    // The audio clock starts again (nothing heard since).
    void RestartAudioClockLocked();
    void SetStateLocked(int32_t state, std::vector<int32_t>& changes);
    void ReleaseQueuesLocked();
    // A sample the pipeline took: kept from the key frame before the last on (with the
    // configurations in force) for a pipeline made anew at the same position.
    void KeepBehindLocked(MediaSample* s);
    void ReleaseBehindLocked();
    // The pipeline goes (suspension, a new output): its pictures and sound with it.
    void LetPipelineGo(PresenterOutput* output);
    // Suspends unless it is so already, there is no pipeline or `release` let the pipeline keep
    // decoding without the graphics it let go of.
    void SuspendWith(bool (*release)(IDecoder*, const uintptr_t*), const uintptr_t* values);
    void SuspendNow(PresenterOutput* output, StreamSource* source);
    // Resumes, unless the presenter is not suspended and `restore` gave its pipeline back the
    // graphics it had.
    void ResumeWith(bool (*restore)(IDecoder*, const uintptr_t*), const uintptr_t* values);
    // What the last pipeline took since the last key frame goes to the next one, which shows
    // from the position the clock stands at.
    void RebuildAtPosition();
    bool HasMediaLocked() const;
    int64_t LastQueuedTimeLocked() const;
    int32_t BufferedMsLocked() const;
    void Report(const std::vector<int32_t>& states, int32_t bufferLevel);
    // A data sample whose time came, to the listeners it is for; true when playback is to pause
    // there (the end of a period set so).
    bool PresentData(MediaSample* s, const std::vector<PresenterListener*>& listeners,
                     const std::vector<PresenterEvents*>& events);

    // The decode pipeline (PresenterPipeline.cpp). The sample goes to the pipeline, made on
    // the first one; false when the output takes samples or the engine cannot decode it. Sound
    // that went to the pipeline sets *sound to its PCM layout (for SoundSubmitted); a repeated
    // configuration, which does not go, leaves it as it was.
    bool DecodeSample(PresenterOutput* output, MediaSample* s, AudioFormatLayout* sound);
    // Whether the pipeline would decode the sample (H.264 or AAC, for an output that takes it).
    static bool EngineDecodes(PresenterOutput* output, const MediaSample* s);
    // Offers what the pipeline refused before, drains it once `drain` (every sample went to
    // it), and hands the output the pictures that the clock reached (INT64_MIN: it stands,
    // nothing is shown); the times of the pictures shown. *soundEnded: the drain ended the
    // sound (for SoundEnded); *next: the time of the next picture decoded (INT64_MAX: none).
    // firstOnly: the first picture decoded from the position on, whatever its time, and no
    // more (shown while playing waits to start).
    std::vector<int64_t> ServicePipeline(PresenterOutput* output, bool drain, int64_t clock, bool* soundEnded,
                                         int64_t* next = nullptr, bool firstOnly = false);
    // Under pipelineLock_: the picture now on screen, for the reports of its size and kind.
    void NoteOnScreenLocked(VideoBuffer* picture);
    // Whether the pipeline takes samples now (made, not failed).
    bool PipelineTakes(bool video);
    // Pictures shown: the frame time and counts.
    void NoteShownLocked(const std::vector<int64_t>& times);

    // The heartbeat (PresenterHeartbeat.cpp): a thread of the presenter's that, while it plays
    // for an output that takes pictures on any thread, feeds the pipeline what the engine
    // decodes and hands over each picture as the clock reaches it, waking at least every
    // kMostHeartbeatSleepMs while pictures are due. What the host must do on its own thread
    // (the listeners, the sound chain) waits for the host's next step.
    static constexpr int64_t kMostHeartbeatSleepMs = 60;
    static constexpr int64_t kIdleHeartbeatSleepMs = 100;
    void EnsureHeartbeat();
    void StopHeartbeat();
    void WakeHeartbeat();
    static void HeartbeatEntry(Thread* thread, void* presenter);
    void RunHeartbeat();
    // One pass; how long the heartbeat may sleep, ms (0: it passes again at once).
    int64_t HeartbeatPass();
    // The pass's feeding and showing, with the output held.
    int64_t FeedAndShow(PresenterOutput* output);
    // What the heartbeat left for the host's step; what it left is void after a seek.
    void TakeHeartbeatWork(PresenterOutput* output);
    void ForgetHeartbeatWorkLocked();
    // When a picture's sample goes to the pipeline.
    static int64_t FeedTime(const MediaSample* s);
    // What the pipeline holds is void (a seek, a flush); from `showFrom` on (INT64_MIN: at
    // once) the pictures show and the sound plays.
    void FlushPipeline(int64_t showFrom);
    void DropPipeline();
    // Under pipelineLock_.
    bool NewStreamLocked(PresenterOutput* output, uint32_t videoCodec, uint32_t audioCodec);
    // A decoder of the whole stream that presents by itself, taken when it fits the stream.
    bool TakeExternalLocked(IDecoder* candidate, uint32_t videoCodec, uint32_t audioCodec);
    void DestroyPipelineLocked(IDecoder* pipeline);
    // The pipeline and what it holds go (its picture not yet shown with it).
    void ReleasePipelineLocked();
    // A pipeline was taken: from the position on, nothing shown or drained yet.
    void PipelineTakenLocked(const StreamOutputInfo& out);
    // Whether the pipeline is external, and its playback time (INT64_MIN: it leaves the
    // position where it is).
    bool ExternalTime(int64_t* time);
    // The external pipeline drained after its drain was asked for.
    bool ExternalDrained();
    void SubmitPendingLocked();
    void ReleaseCandidateLocked();
    // A configuration unlike the one in force: true when the pipeline lists the stream's codecs
    // and takes the new format, which a marker ahead of the configuration then tells its
    // decoders; otherwise the stream is to change pipelines.
    bool FollowFormatLocked(bool video, int64_t time);
    // Once the pipeline of a stream change drained and showed its last picture, a new one takes
    // what came from the change on (with the sound's configuration in force).
    bool StreamChangeDueLocked();
    void ChangeStream(PresenterOutput* output);
    // Sound of a codec other than the pipeline's (MP3 after AAC, as a stream switching
    // renditions brings it): the pipeline cannot follow it, so the stream changes pipelines
    // there. Under lock_: the time of such a sound at the head of the audio queue (INT64_MIN:
    // none); it waits until the pictures before it went, and no picture from it on goes to the
    // old pipeline.
    int64_t SoundChangeAtLocked() const;
    bool SoundChangeWaitsLocked(int64_t changeAt) const;
    bool PicturesWaitForSoundChangeLocked(int64_t changeAt) const;
    // Under pipelineLock_: whether the sample brings such a change (it then waits for the next
    // pipeline).
    bool NewSoundCodecLocked(MediaSample* s);
    // What the next pipeline did not take, back at the heads of the queues.
    void TakeBackReturned();
    void ForgetStreamChangeLocked();
    // No pipeline could be made (or configured) for the stream.
    void PipelineFailedLocked();
    // Playing waits (a new pipeline or position with queues of a limit, a pause, a pipeline of
    // its own running dry): the pipeline is told once until it is released, which a pipeline
    // playing by itself is when playing starts.
    void HoldPipelineLocked();
    void HoldPipeline();
    void ReleaseHeldPipeline();
    // The audio chain (PresenterSinks.cpp). StartAudio connects the first node with the pull
    // interface when the pipeline has sound; StopAudio disconnects it.
    void StartAudio();
    void StopAudio();
    void StartAudioLocked(const AudioFormatLayout& format, float rate);
    void StopAudioLocked();
    void ChainLocked();
    IAudioNode* FirstNodeLocked() const;
    // The pipeline's reports, on the host's step (PresenterReports.cpp): a decoder's failure
    // (a warning, or the pipeline's end when no decoder could go on), a new layout of its sound,
    // a flush of its pictures, and the changes they bring (the decoder kinds, the pictures'
    // size), to the listeners and the streamer.
    void HandleDecoderReports(const std::vector<PresenterEvents*>& events);
    void ReportChanges(const std::vector<PresenterEvents*>& events);
    static void WakeFromReports(void* presenter);
    // Whether playing may start: enough held for the threshold (the buffer time after running
    // dry, else the smaller of it and the initial buffer time), the stream's end, or an early
    // start the streamer asked for; never while the pipeline holds it back.
    bool ReadyLocked() const;
    // A position was set (a seek, a flush, trick play's restart): its first picture is to be
    // shown before playing starts, and whether it is ready is asked anew.
    void NewPositionLocked();
    // The buffer's state from what is held: filling while less than the buffer time is held
    // (unless running dry), full once a sample came past the buffer time and as much again (at
    // most 5 s more); the level to tell the listeners when it changed (0: unchanged).
    int32_t UpdateBufferStateLocked();
    // Where the clock starts from what is held (INT64_MIN: nothing held); `decoding`: the
    // engine's pipeline decodes from the key frame before a seek's target, which plays from the
    // target.
    int64_t StartPointLocked(bool decoding) const;
    // While playing waits to start and the position's first picture is still to come from the
    // pipeline: the clock's start (fixed from now on), else INT64_MIN.
    int64_t FirstPictureClockLocked(bool decodingPictures);
    // Whether playing waits for the position's first picture to be on screen, for at most
    // kFirstPictureWaitNs after the position was set.
    bool HoldBackLocked(int64_t now, bool decodingPictures);
    static constexpr int64_t kFirstPictureWaitNs = 2000000000;
    // Waits for a wake or until `ms` passed.
    void SleepHeartbeat(int64_t ms);
    // Held by the heartbeat while it uses the output; SetOutput waits for it (counted while it
    // waits, so that a heartbeat passing without sleeps lets it in).
    std::mutex outputLock_;
    std::atomic<int> outputWanted_{0};
    // Held from taking samples off the queues to handing them to the pipeline, so that the
    // host's step and the heartbeat keep each track's order; taken before lock_.
    std::recursive_mutex feedLock_;
    // Starting and stopping the heartbeat (the host's thread and the destructor).
    std::mutex heartbeatControl_;
    Thread heartbeatThread_;
    bool heartbeatLive_ = false;
    std::atomic<bool> heartbeatOn_{false};
    std::atomic<ClockReader> clockReader_{nullptr};
    std::atomic<void*> clockContext_{nullptr};
    std::atomic<uint32_t> mostFed_{0};
    std::atomic<uint32_t> fedByHeartbeat_{0};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool woken_ = false;
    // Under lock_: the heartbeat's pictures not yet told to the listeners, the sound it gave
    // the pipeline and whether it ended it (for the output's sound calls).
    std::vector<int64_t> heartbeatShown_;
    bool soundSubmittedPending_ = false;
    AudioFormatLayout submittedFormat_;
    bool soundEndedPending_ = false;

    // Guards the pipeline and what waits for it; taken without lock_.
    std::mutex pipelineLock_;
    // A picture was shown since the pipeline was made or flushed: until then, with pictures
    // in the stream, no sound is handed out.
    bool pictureShown_ = false;
    IDecoder* pipeline_ = nullptr;
    // Whether a new stream asks the engine for the hardware's decoder.
    bool useHardwareDecoder_ = true;
    // The pipeline is the output's or the hardware's, presenting by itself on its own clock (read
    // without pipelineLock_ for the heartbeat's sleep).
    std::atomic<bool> external_{false};
    bool pipelineVideo_ = false;
    bool pipelineSound_ = false;
    AudioFormatLayout pcmFormat_;
    // The pipeline's picture allocator, from the first stream on; it outlives the pipeline.
    std::unique_ptr<FramePool> pool_;
    FrameProvider* provider_ = nullptr;
    DecoderProvider* decoders_ = nullptr;
    bool pipelineFailed_ = false;
    // No pipeline could be made for the stream: the code to tell the listeners (0: none).
    int32_t decoderFailure_ = 0;
    bool drainRequested_ = false;
    bool pipelineHeld_ = false;
    // What the next pipeline is made with: its queues' limit (the buffer time, at most 3 s;
    // 0: none) and the slow-motion rate set (0: none).
    uint32_t streamLimitMs_ = 0;
    float streamSlowRate_ = 0;
    std::vector<MediaSample*> pendingVideo_;
    std::vector<MediaSample*> pendingAudio_;
    // The format the pipeline was configured with, and the sound's configuration in force.
    EngineStreamFormat streamFormat_;
    MediaSample* streamSoundConfig_ = nullptr;
    // A format the pipeline cannot follow came: it drains, and what came from then on waits
    // for the next pipeline.
    bool streamChange_ = false;
    std::vector<MediaSample*> nextStream_;
    // The sound codec a change of the sound's codec brings (0: none), for the next pipeline;
    // what the next pipeline does not decode goes back to the queues, for the output.
    uint32_t nextSoundCodec_ = 0;
    std::vector<MediaSample*> returned_;
    // The pipeline's sound ended with its stream change (the next one has none).
    bool soundEndedByChange_ = false;
    // Read under lock_ by the feeds: the codec of the sound the pipeline decodes (0: none),
    // and whether a stream change is under way (what is held then waits for the next pipeline:
    // the stream neither ends nor runs dry meanwhile).
    std::atomic<uint32_t> pipelineSoundCodec_{0};
    std::atomic<bool> changePending_{false};
    // A transport stream repeats its configurations; the decoders need each once.
    std::vector<uint8_t> soundConfig_;
    std::vector<uint8_t> videoConfig_;
    // After a seek: the pictures decoded on the way from the key frame to the target are not
    // shown; the last of them waits here in case the stream ends before the target.
    int64_t showFrom_ = INT64_MIN;
    media::VideoFrame candidate_;
    bool hasCandidate_ = false;
    uint32_t dropped_ = 0;
    PresenterDecoderReports reports_{&Presenter::WakeFromReports, this};
    // Under pipelineLock_: the size and kind of the last picture shown, and whether the decode
    // modes are to be told (once a picture is on screen).
    int32_t shownWidth_ = 0, shownHeight_ = 0;
    bool shownOwnKind_ = false;
    bool shownSinceReport_ = false;
    bool modesChanged_ = true;
    int32_t videoKind_ = 1;
    std::unique_ptr<PresenterPcmPull> pcmPull_;
    PresenterAudioClock audioClock_;
    // The output rate of the pipeline's sound (0: none) and the first node of the chain, whose
    // output time anchors the audio clock.
    std::atomic<uint32_t> pcmRate_{0};
    // Under lock_: suspended by the output; what went to the pipeline of its last two key frames.
    bool suspended_ = false;
    std::deque<MediaSample*> behindVideo_;
    std::deque<MediaSample*> behindAudio_;
    MediaSample* keptVideoConfig_ = nullptr;
    MediaSample* keptSoundConfig_ = nullptr;
    std::atomic<IAudioNode*> firstNode_{nullptr};
    // The heartbeat's picture on screen: its media time, the one before, and the wall-clock ms
    // at which it was due.
    int64_t onScreenTime_ = -1;
    int64_t previousOnScreen_ = -1;
    int64_t dueMs_ = 0;
    int64_t nextDue_ = INT64_MAX;
    // Guards the audio chain; taken after pipelineLock_ and lock_, never with either held.
    std::mutex sinkLock_;
    IAudioNode* audioSink_ = nullptr;
    std::vector<IAudioNode*> filters_;
    bool audioStarted_ = false;
    AudioFormatLayout chainFormat_;

    std::mutex lock_;
    std::deque<MediaSample*> audio_;
    std::deque<MediaSample*> video_;
    std::deque<MediaSample*> data_;
    std::vector<PresenterEvents*> events_;
    std::vector<PresenterListener*> listeners_;
    PresenterOutput* output_ = nullptr;
    StreamSource* source_ = nullptr;
    // Read by the pull interface's gate on the audio output's thread.
    std::atomic<int32_t> state_{kPlayUninitialized};
    bool playRequested_ = false;
    bool endOfData_ = false;
    bool awaitingSeek_ = false;
    // The clock: media time originMedia_ at steady time originWall_ while running.
    bool clockSet_ = false;
    bool clockRunning_ = false;
    int64_t originMedia_ = 0;
    int64_t originWall_ = 0;
    int64_t seekTarget_ = INT64_MIN;
    // The clock starts at the seek's target rather than at its key frame.
    bool startAtTarget_ = false;
    int64_t lastFrameTime_ = -1;
    // The time of the latest sound handed out since the start or the last seek.
    std::atomic<int64_t> lastAudioOut_{INT64_MIN};
    // The latest picture time the streamer delivered since the start or the last seek
    // (INT64_MAX once its data ended): the sound is not to be heard past it.
    std::atomic<int64_t> latestVideo_{INT64_MIN};
    // The pull interface found the sound ahead of the pictures, or dry: the host's next step
    // checks whether playing is to wait for more.
    std::atomic<bool> rebufferRequested_{false};
    // A rendition or period of sound alone (a switch marked audio-only): from its switch's
    // arrival until a later switch without the mark is due, the sound plays on without
    // pictures, neither waiting for them nor buffering for them. The stretch itself (under
    // lock_) runs between the two switches' times; the listeners are told where it starts
    // and ends.
    std::atomic<bool> audioOnly_{false};
    bool audioOnlyStretch_ = false;
    bool AudioOnlySwitchHeldLocked() const;
    // Pictures handed out ahead of their time, which counts as theirs when it comes.
    std::deque<int64_t> picturesAhead_;
    // The latest picture handed out (to the pipeline or the output) since the start or the
    // last seek.
    int64_t lastVideoOut_ = INT64_MIN;
    // The latest picture shown since the last seek (the pipeline hands pictures out up to half
    // a frame before their time).
    int64_t lastShown_ = INT64_MIN;
    // The latest picture time the pipeline was given since the start or the last seek; the
    // stream ends once the clock reached it.
    int64_t lastPipelinePicture_ = INT64_MIN;
    // Sample kinds the engine decodes seen in the stream (the pipeline is made for them).
    bool sawH264_ = false;
    bool sawAac_ = false;
    int64_t framesShown_ = 0;
    int64_t firstFrameWall_ = 0;
    int32_t bufferMs_ = kDefaultBufferMs;
    int32_t initialBufferMs_ = kDefaultBufferMs;
    int32_t backBufferMs_ = 0;
    int32_t volume_ = 100;
    double rate_ = 1.0;
    std::vector<PCMAudioSink*> sinks_;
    StreamMediaInfo info_;
    // A size the pipeline reported, for the next report of changes (0: none).
    int32_t pendingWidth_ = 0, pendingHeight_ = 0;
    // The buffer level last told to the listeners (0: none yet, or to be told again), the level
    // the presenter is at (0: none yet), and the times of the latest sample held that fill the
    // buffer time and that make it full (INT64_MAX: none yet).
    int32_t bufferLevel_ = 0;
    int32_t bufferState_ = 0;
    int64_t bufferTargetNs_ = INT64_MAX;
    int64_t bufferFullNs_ = INT64_MAX;
    // Whether the stream has sound (its samples then fill the buffer).
    bool sawAudio_ = false;
    bool startEarly_ = false;
    // Whether playing may start, once found (until it starts or a new position is set).
    bool readyLatch_ = false;
    // The position's first picture: not yet on screen; handed to the output (it is on screen
    // once the host's next step showed what was handed); when the position was set
    // (INT64_MIN: at the first wait).
    bool firstPicturePending_ = true;
    bool firstPictureHanded_ = false;
    int64_t positionSetNs_ = INT64_MIN;
    // A stream change made a new pipeline while playing: the clock stands until its first
    // picture is shown (for at most kFirstPictureWaitNs from when it was made), so that the
    // pictures it decodes while it starts are not passed by the clock.
    bool changeFirstPicture_ = false;
    int64_t changeMadeNs_ = 0;
    void StandForNewPipelineLocked();
    void GoOnAfterNewPipelineLocked(int64_t now);

    // Trick play: the rate (0: none), the media time its clock counts from, the code the
    // stream's end came with, an end for the host's step to handle (an error of the streamer's
    // thread), and whether the streamer's restart is awaited (samples before it are void).
    float trickRate_ = 0;
    int64_t trickBase_ = INT64_MAX;
    int32_t endReason_ = 0;
    bool trickErrorPending_ = false;
    bool restartPending_ = false;
    std::atomic<bool> muted_{false};

    std::atomic<RequestTracer*> tracer_{nullptr};
    // The next picture shown is the first at a new position or of a new pipeline (its span is
    // recorded).
    std::atomic<bool> firstFrameSpan_{true};
};
