#pragma once
// The buffer of a playing stream: one time-ordered list of incoming messages per media kind
// (audio, video, data, the fourth kind), what is admitted, how much is buffered, and the
// buffering state with the playback clock and the status notices it raises (Buffer.Full,
// Buffer.Empty, Buffer.Flush and the notices the stream requests). The lists own their
// messages. The stream's intake and its service step share it under `lock`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kestrel/net/rtmp/RtmpMessage.h"

class CSoundChannel;
class DecodedStreamSound;
class NetStream;
struct SoundClockReading;

class PlaybackQueue {
public:
    static constexpr int kKinds = 4;

    explicit PlaybackQueue(NetStream* owner);
    ~PlaybackQueue();
    PlaybackQueue(const PlaybackQueue&) = delete;
    PlaybackQueue& operator=(const PlaybackQueue&) = delete;

    // Back to an empty buffer that waits for a key frame and for its buffer time; keepBuffer
    // instead keeps what is queued (a resumed pause).
    void Restart(bool awaitAck, bool keepBuffer);
    // Takes the message (deleting it when it is not admitted).
    void Enqueue(RtmpMessage* message, bool bypass);
    RtmpMessage* PopHeadLocked(int kind);
    // The caller holds `lock`.
    RtmpMessage* PopHead(int kind);
    RtmpMessage* PeekHead(int kind) const { return heads_[kind]; }
    double QueuedTime(int kind);
    // A data message of the older value format (type 18) into the data list; any other is
    // deleted.
    void AppendDataMessage(RtmpMessage* message);
    // The server answered a seek by cutting what it sent: every queued message from timeMs on
    // goes, sound older than what was already played is dropped until newer sound comes, and
    // with endVideoSequence an H.264 end of sequence follows the last picture kept.
    void Truncate(uint32_t timeMs, bool endVideoSequence);
    // All of the source arrived: an H.264 end of sequence follows the last picture queued,
    // unless one is there already.
    void EndVideoSequence();
    // How much is buffered, in ms: the span of every list, with the play position and what
    // was handed on counted when includeClock. 0 when nothing is.
    uint32_t BufferLength(bool includeClock);
    uint32_t BufferLengthLocked(bool includeClock);
    size_t QueuedCount(int kind);
    // The later of the last queued sound's and picture's times (0 with neither).
    uint32_t LatestQueuedTime();
    // The payload bytes waiting in a kind's list.
    uint64_t QueuedBytes(int kind);

    void SetBufferTime(uint32_t ms);
    // Ends buffering when the buffer holds its time (or the source is done); the caller holds
    // `lock`.
    void CheckBufferFull(const RtmpMessage* message);
    void StartBuffering();
    void MarkSourceComplete();
    // Whether a flush notice was waiting (it is then the caller's to raise).
    bool TakeFlushNotice();
    // Anchors the clock at the position (playback starts or resumes).
    void StartClock(int32_t positionMs);
    void StopClock();
    // The play position: the time of the sound being heard while the stream's sound plays
    // (held at the anchor until the first of it is heard, and running on by itself past its
    // end or once no output takes it), else the connection clock from the anchor.
    uint32_t Clock();
    // The stream's own decoder plays its sound: a channel of the player's mixer pulls it, and
    // the samples the device takes drive Clock. A mixer that refuses the channel (it plays
    // all it may) leaves the stream to play on without sound: queued and later sound goes.
    // Main thread, without the queue's lock.
    void StartAudio();
    // Sound back after its track went while the clock ran on by itself: the clock is anchored
    // where it got to before the new channel starts, so that the channel counts its sound from
    // there (a waiting channel reads the anchor) and not from where the track went.
    void StartAudioWhereTheClockIs();
    // The channel goes with its sound (nothing without one), and so does a channel still
    // playing out a track that went unless endPlayOut is false. Main thread.
    void ReleaseAudio(bool endPlayOut = true);
    // The sound track went: its channel leaves the clock and plays out, for at most forMs of
    // the mixer's clock, what the decoder still holds of the track (what was due is heard),
    // then leaves the mixer. Any thread that may take the queue's lock.
    void PlayOutAudio(int32_t forMs);
    // A live stream that fell behind plays its sound fast: one frame in `factor` goes (0:
    // played whole again).
    void EnableCatchUp(uint32_t factor);
    // The channel's sound holds while the stream pauses or waits for its buffer.
    void SetAudioPaused(bool paused);
    bool HasAudioChannel();
    // What the channel says of the time: nothing without one or once the device stopped taking
    // its sound, waiting until the device took the first of it, else the position heard.
    SoundClockReading AudioReading();
    // How fast a live stream's clock catches up while more than its bufferTimeMax is
    // buffered: one ms every 16, 32 or 64 ms of the connection clock (16 the further behind);
    // 0 when it need not (or the stream is recorded or a file).
    int32_t CatchUpRate();
    // Raises the notices collected since the last check (at most every 100 ms).
    void CheckStatusNotices();
    void RequestSeekNotice(uint32_t ms);

    // The back buffer: while in-buffer seeking applies, a copy of every message played (handed
    // to the decoder or the outputs, or delivered to the client) is kept, oldest first by kind,
    // for backBufferTime behind the play position, so that a seek back inside it needs no
    // server. Trimming keeps video from a key frame on, and the last H.264 configuration and
    // onMetaData trimmed away are kept to be put back in front of a seek's restart point.
    void RetainPlayed(const RtmpMessage* message);
    // The span kept behind the play position, in ms (0 with nothing kept).
    uint32_t BackBufferLength();
    // The most messages any one kind keeps.
    uint32_t BackBufferCount();
    // The time of the oldest message kept (video's when any is kept, else sound's); -1 none.
    int64_t OldestBackBufferedTime();
    // The seek inside what is kept and queued: video restarts at the key frame before timeMs
    // (its H.264 configuration in front), sound at timeMs with its AAC configuration after an
    // empty sound message, data with the onMetaData in force; what lies before goes into the
    // back buffer. False (nothing moved) when timeMs is outside both the video and the sound
    // range.
    bool Reposition(uint32_t timeMs);
    // The presentation time `frames` playable messages after (before, when negative) the one at
    // the play position, walking what is kept and queued; 0xFFFFFFFF when there is none.
    uint32_t FindStepTarget(int32_t frames);
    // A "NetStream.Step.Notify" is owed.
    void RequestStepNotice();
    // A data message whose first value is the string "onMetaData".
    static bool IsOnMetaData(const RtmpMessage* message);

    // The in-buffer seek in progress (0: none): what plays at exactly its time is not kept.
    uint32_t seekPositionMs = 0;

    std::recursive_mutex lock;
    uint32_t bufferTimeMs = 0;
    bool buffering = true;
    bool sourceComplete = false;
    bool recordedStream = false;
    bool waitForKeyFrame = true;
    bool skipStaleAudio = false;
    bool emptyAllowed = false;
    bool flushNotice = false;
    bool playStartNotice = false;
    bool playStopNotice = false;
    bool seekNotice = false;
    bool stepNotice = false;
    // A pause or resume the stream served itself (the server was told with "pauseRaw").
    bool pauseNotice = false;
    bool unpauseNotice = false;
    // The owed "pause"s the stream sent on its own after a "pauseRaw": the script was told of
    // the pause already, so the server's notice that answers each is not passed on.
    int32_t ownPausesSent = 0;
    // The queue goes on buffering while the stream is paused.
    bool holdWhilePaused = false;
    // A play2 switch was asked for and the server has not yet told of its transition.
    bool switchPending = false;
    uint32_t seekNoticeTimeMs = 0;
    int64_t bufferEmptyAtMs = -1;
    int64_t bufferFullAtMs = -1;
    int32_t streamPositionMs = -1;
    int32_t lastQueuedVideoMs = -1;
    uint32_t clockStartMs = 0xFFFFFFFF;
    // Read by the mixer's thread as it counts the sound it takes.
    std::atomic<int32_t> clockBaseMs{0};
    // The sound's clock (written by the mixer's thread): the 44.1 kHz samples the device took
    // since the anchor, what the drift of the sound's own time stamps moved it by (subtracted),
    // and the time played (both counters advance together).
    std::atomic<int32_t> playedSamples{0};
    std::atomic<double> clockAdjustMs{0};
    std::atomic<double> playedMs{0};
    std::atomic<double> playedMsTotal{0};
    // The stream time of the sound the device took: the anchor plus the samples counted, less
    // the drift's adjustment (no lock: the fields are atomic).
    double CountedSoundMs() const {
        return double(clockBaseMs.load()) + double(playedSamples.load()) * 1000.0 / 44100.0 - clockAdjustMs.load();
    }
    // The playback channel in the player's mixer (counted here while it plays); null while no
    // sound plays.
    CSoundChannel* audioChannel = nullptr;
    // The channel was started since the last reset.
    bool audioStarted = false;
    // The mix format of the sound the channel plays (rate bits 2-3, bit 1 16-bit, bit 0 stereo).
    uint32_t soundFormat = 0;
    // The last position the sound gave and the connection clock then; -1 before one.
    int64_t lastClockMs = -1;
    int64_t lastClockAtMs = -1;
    int64_t lastCatchUpMs = 0;
    int64_t lastNoticeCheckMs = -1000;

private:
    void DeleteAll();
    // An H.264 end of sequence at timeMs after the video list's last message, when that is
    // H.264; whether one was added. The caller holds `lock`.
    bool AppendEndOfSequence(uint32_t timeMs);
    // Hands the H.264 sequence headers of the video list to the stream (older movies only).
    void KeepQueuedVideoConfiguration();
    void DeleteBackBuffer();
    // Joins a kind's back buffer in front of its forward list (all of it forward).
    void JoinBack(int kind);
    // Makes `first` the forward head of the kind; what came before it is the back buffer (all
    // of it with a null first).
    void SplitAt(int kind, RtmpMessage* first);
    void Recount(int kind);
    // Joins the kind's back buffer forward and makes the first message at or after timeMs the
    // forward head, a copy of the last configuration before it (isConfig; fallback when none)
    // re-stamped to timeMs in front of it.
    void RestartAt(int kind, uint32_t timeMs, bool (*isConfig)(const RtmpMessage*), const RtmpMessage* fallback);
    void TrimBackBuffer(int kind, uint32_t timeMs, bool staleVideo);
    // Back-buffer video from the head up to first (or spare, or the end); sound and data from
    // the head while drop holds. The configurations and onMetaData among them are kept aside.
    void DropVideoUpTo(const RtmpMessage* first, const RtmpMessage* spare);
    // The kind's back-buffer head while drop holds; the last of them that isConfig replaces kept.
    void DropBackWhile(int kind, const std::function<bool(const RtmpMessage*)>& drop,
                       bool (*isConfig)(const RtmpMessage*), RtmpMessage*& kept);
    void DropAudioWhile(const std::function<bool(const RtmpMessage*)>& drop);
    void DropDataWhile(const std::function<bool(const RtmpMessage*)>& drop);
    // The stream's play position, in ms.
    int64_t PositionMs() const;

    // The audio position at the mixer's nowMs (lock held, channel there): what the device took,
    // into its last pull as far as it has played, less what the mixer holds ahead.
    double AudioPositionMs(int32_t nowMs);
    SoundClockReading AudioReadingLocked(int32_t nowMs);
    int32_t MixLatencyMs();

    NetStream* owner_;
    std::shared_ptr<DecodedStreamSound> audioPull_;
    // The channel of a track that went, playing out what was due of it (PlayOutAudio).
    CSoundChannel* playOutChannel_ = nullptr;
    std::shared_ptr<DecodedStreamSound> playOutPull_;
    bool audioPaused_ = true;
    uint32_t catchUpFactor_ = 0;
    int32_t audioStartedAtMs_ = 0;  // the mixer's clock when the channel started
    RtmpMessage* heads_[kKinds] = {};
    RtmpMessage* tails_[kKinds] = {};
    size_t counts_[kKinds] = {};
    RtmpMessage* backHeads_[kKinds] = {};
    RtmpMessage* backTails_[kKinds] = {};
    size_t backCounts_[kKinds] = {};
    RtmpMessage* lastVideoConfig_ = nullptr;
    RtmpMessage* lastMetaDataMessage_ = nullptr;
};
