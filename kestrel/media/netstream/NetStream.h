#pragma once
// The object behind a script's NetStream: its commands (play, play2, pause, resume,
// togglePause, seek, close), its source, the playback queue with its clock and notices, the
// per-tick service that hands media on as its time comes and delivers data messages to the
// client at theirs, and the status events.
//
// Status events of a progressive play, in order: "NetStream.Play.Start" once the file is
// recognised, "NetStream.Buffer.Full" when the buffer time is buffered, "NetStream.Seek.Notify"
// (or "NetStream.Seek.InvalidTime", "NetStream.Seek.Failed") for seeks, "NetStream.Pause.Notify"
// and "NetStream.Unpause.Notify", "NetStream.Buffer.Flush" when the file has all arrived,
// "NetStream.Play.Stop" when it has played out, and "NetStream.Buffer.Empty" when the buffer
// runs dry after a Full; "NetStream.Play.StreamNotFound" (error) when nothing plays.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/media/netstream/AppendParserChain.h"
#include "kestrel/media/netstream/GrowableArray.h"
#include "kestrel/media/netstream/NetStreamHost.h"
#include "kestrel/media/netstream/NetStreamSource.h"
#include "kestrel/media/netstream/NetStreamVideoHost.h"
#include "kestrel/media/netstream/PlaybackQueue.h"
#include "kestrel/media/netstream/PublishQueue.h"
#include "kestrel/media/netstream/StreamCodecEvents.h"
#include "kestrel/media/netstream/StreamStatsRing.h"
#include "kestrel/media/netstream/VideoMessageQueue.h"
#include "kestrel/media/netstream/ZeroBufferQueue.h"
#include "kestrel/media/sound/SoundXform.h"
#include "host/TSafeThread.h"
#include "host/TThreadWait.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmfpPeerName.h"
#include "kestrel/net/rtmp/RtmfpStreamSettings.h"
#include "kestrel/net/rtmp/RtmpMessageStream.h"

class MicrophoneStreamFeed;
class NetStream;
class ProgressiveReader;
class SecurityContext;
class StreamAudioPlayer;
class StreamSoundChannel;

// What gives a publishing stream its pictures (a camera of the player's): told when the stream
// goes or takes another source.
class StreamVideoSource {
public:
    virtual void RemoveStream(NetStream* stream) = 0;

protected:
    ~StreamVideoSource() = default;
};

// Where a publishing stream's sound comes from (a player's microphone instance): it hands the
// stream its audio messages through QueueMicrophonePacket until the stream lets go of it
// (RemoveStream) or it lets go of the stream (ForgetAudioSource).
class StreamAudioSource {
public:
    virtual void RemoveStream(NetStream* stream) = 0;

protected:
    ~StreamAudioSource() = default;
};

// A timeline that plays a stream's sound (ActionScript 1 and 2 attachAudio). The first target
// controls the sound the stream's own decoder makes: its channel follows the target's timeline
// (the Sound object made on it, the timelines above it). A stream whose outputs play its audio
// messages as they are hands the target those messages of a server instead of its own queues.
// Player's thread.
class NetStreamSoundTarget {
public:
    // One audio message, owned from here on.
    virtual void PlayStreamAudio(RtmpMessage* message, NetStream* stream) = 0;
    // The timeline whose sound settings the stream's channel follows; null when it has none
    // (any more): the player's root movie's then.
    virtual CSoundChannel::TimelineLink* SoundTimeline() { return nullptr; }
    // The stream goes: it is no target's source any more.
    virtual void SoundSourceGone(NetStream* stream) = 0;
    // The stream audio player the target plays the sound through, when it has one.
    virtual StreamAudioPlayer* StreamSound() { return nullptr; }

protected:
    ~NetStreamSoundTarget() = default;
};

class NetStream : public RtmpStreamHandler {
public:
    enum Mode : int32_t { kIdle = 0, kPublishing = 1, kPlaying = 2 };
    // The audio format value of a stream without audio.
    static constexpr int32_t kNoAudio = 2048;

    // A stream of a connection; a connection made with a null URL plays progressively.
    NetStream(NetConnection* connection, NetStreamHost* host, NetStreamClient* client, bool scriptStream = true);
    virtual ~NetStream();
    // What the server sends for the stream (media, data, status, stream events).
    void HandleStreamMessage(std::unique_ptr<RtmpMessage> message) override;
    void HandleConnectionClosed() override;
    void HandlePeerSideOpened(bool opened) override;
    // A command on the stream's channel (after the server gave the stream its id). With a
    // reply handler it takes the connection's next call id, and the answer (on the stream's
    // id) goes to the handler; without one its transaction id is 0.
    void SendStreamCommand(const std::string& name, std::vector<AMFValue> args,
                           NetConnection::ReplyHandler reply = {});
    // The id the server answered a script's own "createStream" call with becomes the stream's:
    // its channels and publish queue take it, a buffer time set goes to the server, and the
    // commands and data that waited for an id go out under it. Nothing for a stream without a
    // connected server (progressive, not yet connected) or whose id is a peer's or its own.
    void TakeServerStreamId(uint32_t id);
    // The stream moves to another connection (both connected): it leaves the old one and
    // starts again on the new one, whose server gives it an id with its next command; a paused
    // stream tells the new server it is paused. False (nothing changed) otherwise.
    bool MoveToConnection(NetConnection* connection);
    // After a move: the stream's id and channels start afresh on its connection.
    void Reattach();
    // The channel a message of the type leaves on, and its index.
    RtmpMessageStream& ChannelFor(uint8_t type);
    static int ChannelIndexFor(uint8_t type);
    // Sends a command or an answer on its channel, counted in the stream's meters.
    void QueueOnChannel(RtmpMessage* message);
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    // A stream command by name ("play", "play2", "pause", "resume", "togglePause", "seek",
    // "close", "receiveAudio", "receiveVideo"), with its own arguments; seek takes seconds.
    // Answers the command's result (whether it was taken). A command the stream leaves to its
    // server goes there with `reply` as its responder (see SendStreamCommand).
    bool DispatchCommand(const std::string& command, std::vector<AMFValue> args,
                         NetConnection::ReplyHandler reply = {});
    // The source operation a command name stands for ("play", "play2", "seek", "pause",
    // "publish"), matched ignoring case, "loadMetadata" as "play2"; any other name as it is.
    static std::string SourceOperationName(const std::string& command);
    // The responder of the seek or step being dispatched, for the "seekRaw" of one the stream
    // serves from its buffer (empty once taken, and outside the dispatch).
    NetConnection::ReplyHandler TakeCommandReply() {
        NetConnection::ReplyHandler taken = std::move(commandReply_);
        commandReply_ = nullptr;
        return taken;
    }
    // The per-tick step: the source's intake, media due to the sink, data messages due to the
    // client, the end of play, the notices.
    void Service();
    void Close(bool fromScript);
    // The close a status handler asked for, when one waits.
    void PerformDeferredClose();
    // A data message of the script's (send): the handler's name and its values, on the
    // stream's channel to the server (once the stream has its id). Nothing for a stream of a
    // connection made with null, nor for one that neither publishes nor subscribes to a far
    // peer.
    void SendData(const std::string& handler, const std::vector<AMFValue>& values);

    // Publishing. The source of the stream's sound (null: none); the one before lets go of the
    // stream, and what it sent that waits is dropped.
    void AttachAudioSource(StreamAudioSource* source);
    StreamAudioSource* AudioSource() const { return audioSource_; }
    // The source goes: the stream forgets it without telling it, and still sends what came.
    void ForgetAudioSource(StreamAudioSource* source);
    // Any thread: one audio message of the source, sent at the stream's next service step.
    void QueueMicrophonePacket(RtmpMessage* message);
    // Player's thread: the source's messages that wait, oldest first, taken out.
    std::vector<std::unique_ptr<RtmpMessage>> TakeSourceAudio();
    // The source of the stream's pictures (null: none); the one before lets go of the stream.
    void AttachVideoSource(StreamVideoSource* source);
    StreamVideoSource* VideoSource() const { return videoSource_; }
    // The source goes: the stream forgets it without telling it.
    void ForgetVideoSource(StreamVideoSource* source);
    // Whether media sent now would go out: the stream publishes on an open connection and has
    // its id (and, in a group, the group took its name).
    bool CanSendMedia() const;
    // A media message of the stream's own (audio or video, stamped in its source's
    // milliseconds) to the server, restamped on the stream's clock and never before the last
    // of its kind (the stamp it left with to `sentAt`); false (and dropped) when it cannot go
    // now. A picture that could not go is counted.
    bool SendMediaMessage(std::unique_ptr<RtmpMessage> message, uint32_t* sentAt = nullptr);
    // One already stamped on the stream's clock (a mark at a time after a message sent), sent
    // with that stamp.
    bool SendStampedMediaMessage(std::unique_ptr<RtmpMessage> message);
    // The codec the camera's encoder makes for the stream (7: H.264, any other Sorenson Spark)
    // and the H.264 profile and level it is asked for (profile_idc, level_idc).
    void SetVideoCodecSetting(uint8_t id) { videoCodecSetting_ = id; }
    uint8_t VideoCodecSetting() const { return videoCodecSetting_; }
    void SetH264Settings(int32_t profile, int32_t level)
    {
        h264Profile_ = profile;
        h264Level_ = level;
    }
    int32_t H264Profile() const { return h264Profile_; }
    int32_t H264Level() const { return h264Level_; }
    uint32_t UnsentVideoFrames() const { return unsentVideoFrames_; }
    void NoteUnsentVideoFrame() { unsentVideoFrames_++; }

    // The timelines that play the stream's sound (replaceAll: the others stop being targets).
    void AddSoundTarget(NetStreamSoundTarget* target, bool replaceAll);
    void RemoveSoundTarget(NetStreamSoundTarget* target);
    bool HasSoundTargets();
    // The timeline the stream's sound follows: the first target's, else the root movie's (null:
    // the global transform alone).
    CSoundChannel::TimelineLink* SoundTargetTimeline();
    // The playing channel of the stream's own sound follows SoundTargetTimeline from now on.
    void UpdateSoundTarget();
    // The stream's media state and its AAC configuration record: the record is the payload of
    // the last AAC sequence header the server sent (format byte, packet type 0, the
    // configuration), so that a player that starts mid-stream can configure its decoder.
    void LockAudio();
    void UnlockAudio();
    // Under LockAudio; empty when none came.
    const std::vector<uint8_t>& AacConfigurationRecord() const { return aacConfigRecord_; }

    void SetBufferTime(uint32_t ms);
    // A script's bufferTime, in seconds: whole milliseconds up to 4294967295 (also for NaN), never
    // below 0, and at least 100 on a connection to null.
    void SetScriptBufferTime(double seconds);
    static uint32_t ScriptBufferTimeMs(double seconds, bool progressive);
    // A script's bufferTimeMax (whole milliseconds, truncated, never negative): kept only while
    // the stream buffers and plays no file (appended bytes count as no file).
    void SetScriptBufferTimeMax(double seconds);
    uint32_t BufferTimeMs() const { return bufferTimeMs; }
    // Script-visible time, in seconds.
    double Time();
    // In ms: what a publisher's connection has yet to take, what a player has yet to play.
    uint32_t BufferLength() {
        if (mode == kPublishing) return publishQueue_.Span();
        return zeroBufferActive ? zeroBufferQueue.Span() : playbackQueue.BufferLength(true);
    }
    // A plane made for the old outputs goes before they do.
    void SetMediaSink(NetStreamMediaSink* sink);
    // Whose pictures a script reads when it draws the stream's video: a file's are the data of
    // its URL (with the sandbox identity of that data, null when the player keeps none); a
    // server's are readable only once the server granted it ("|RtmpSampleAccess"), under the
    // connection's URL; bytes the script appended itself are its own.
    struct PictureOrigin {
        std::shared_ptr<SecurityContext> context;
        std::string url;
        bool granted = false;
    };
    PictureOrigin VideoOrigin() const;
    // Whose sound a script reads (the mixer's sample and spectrum checks): a file's is the data
    // of its URL; a server's is that of the connection's URL, readable only while the server
    // grants the sound (the context's answer follows the grant); null for the script's own
    // appended bytes, or when the player keeps no sandbox.
    std::shared_ptr<SecurityContext> SoundOrigin();
    // The URL of what plays: a progressive stream's resolved URL; a server's stream name under
    // its connection's URL, unless the name is a URL itself. Empty before a play names one.
    std::string StreamUrl() const;
    // What the sound says of the time: the zero-buffer sound channel's while there is one, else
    // the sink's (nothing without a sink).
    SoundClockReading ReadSoundClock();
    // Where the playback queue's channel plays: the outputs' mixer (none without outputs).
    NetStreamMediaSink::PlaybackSound PlaybackSoundOutput();
    // The player's mixer refused the playback channel: the stream plays on without sound,
    // and sound that comes is dropped.
    void RefuseSound();
    bool soundRefused = false;
    // The playback queue's channel goes with its sound.
    void ReleasePlaybackSound();
    // NetStream.soundTransform, once the script set one (null before).
    const SoundXform* StreamSoundTransform() const { return hasSoundTransform_ ? &soundTransform_ : nullptr; }
    // Zero-buffer play has a sound channel of its own, when the host offers stream audio
    // players; other play has none. Main thread, under both queue locks.
    void UpdateSoundChannel();
    // What the sound channel has waiting to be heard, ms (0 without one).
    int32_t SoundChannelQueuedMs();
    // How far behind the live edge the stream plays, ms: the longer of what waits in the
    // zero-buffer queue and what waits to be heard (in the stream's own sound channel, or the
    // `mixerMs` its script's mixer channel holds).
    double LiveDelayMs(double mixerMs);
    // The sound channel takes the player's global sound transform as it is now (main thread).
    void PassGlobalSoundTransform();
    // NetStream.soundTransform: the zero-buffer sound plays with it (the mixer's channel has
    // its own copy).
    void SetStreamSoundTransform(const SoundXform& xf);
    // The stream audio player the stream's sound goes through: the first sound target's, else
    // the zero-buffer sound channel's; null for sound that plays through the mixer.
    StreamAudioPlayer* GetAudioOutput();
    // NetStream.useJitterBuffer: the flag of the player above. It is kept by the stream too, so
    // that one set before play reaches the sound channel that play makes.
    void SetUseJitterBuffer(bool on);
    bool UseJitterBuffer();
    // How far ahead of the play position sound is handed to the sink: the sound output takes
    // it ahead and plays it out by its own clock.
    uint32_t SoundLeadMs() const;
    // The span of media the decoder may queue for the buffer time (0: no limit, no buffer).
    int32_t DecoderQueueLimitMs() const;
    // What the sink holds goes (the server sends the media again).
    void DropSinkMedia();

    // The information object of a status event: a server's own as it came, else one built of
    // code, level, description (when given) and details (when given).
    static AMFValue StatusInfo(const std::string& code, const std::string& level, const std::string& description,
                               const AMFValue& details);
    // Raises a status event on the script object.
    void DispatchStatus(const std::string& code, const std::string& level, const std::string& description = {},
                        const AMFValue& details = AMFValue::Undefined());
    // The intake: a message into the playback queue (null only wakes the stream).
    void EnqueueMessage(RtmpMessage* message, bool wake);
    // A data message into the playback queue's data list (null only wakes the stream).
    void EnqueueDataMessage(RtmpMessage* message, bool wake);
    // The server's stream begin (user control event 0, begin) and stream-is-recorded (event 4)
    // for the stream. A begin answers the seek or resume that restarted the queue; one that
    // comes on the server's own while the stream plays or played out (a live publisher that
    // started again) starts playback anew, its time from the first media that comes.
    void OnStreamBegin(bool begin);
    // The server's user control events 43 to 45 for the stream: what it sent from timeMs on
    // is cut (and the pictures before end with an H.264 end of sequence when asked).
    void OnServerTruncate(uint32_t timeMs, bool endVideoSequence);
    // The head of a media kind of the queue in use (the zero-buffer queue while active); it
    // stays queued.
    RtmpMessage* PeekHead(int kind);

    // The decoder feed. Offers the message (the head of its queue) to the decoder as a payload,
    // after what waits in pendingPayloads: true when it left its queue (taken, filtered, or a
    // video information frame consumed), false when it stays to be offered again. With no
    // message only pendingPayloads is flushed. open goes to the decoder's Decode.
    bool SubmitPayload(RtmpMessage* message, bool open);
    // Hands due media to the decoder, oldest first (pictures first at equal times), up to
    // the feed's horizon; a kind the decoder refuses leaves the other going. The count of
    // messages that left their queue.
    uint32_t FeedDecoder();
    // Turns an audio payload into PCM payloads for the decoder (appended to pendingPayloads);
    // false when the transcoder neither took it nor gave sound.
    bool TranscodeAudioPayload(KestrelVideo::Payload* payload);
    // After a decoder reset or seek: the held H.264 header and the last key frame go to the
    // decoder again before the next message.
    void ResubmitHeldHeaders();
    // Whether played messages are kept for seeking back inside the buffer.
    bool BackBufferEnabled();
    // Gives the stream a decoder (one reference taken; null drops it): while it has one, the
    // service step hands media to it instead of to the media sink.
    void SetDecoder(KestrelVideo::VideoCodec* codec);
    // Lets go of everything kept for the decoder (pending, held and retained payloads).
    void ReleaseDecoderPayloads();

    // Decoder setup: the stream's own pipeline made and configured from what it plays.
    // The sound header byte of the queued audio (the first non-empty one; 175 for sound that
    // starts 300 ms or more after the pictures or is empty; kNoAudio without sound).
    uint32_t DetectAudioFormat();
    // streamFormat from the queue heads (data messages before 10 ms are delivered first);
    // false when the stream is not ready to start.
    bool PrepareStreamFormat();
    // Whether enough is buffered to start the decoder.
    bool ReadyToStartDecoding();
    // (Re)creates and configures the decoder; fails the play ("NetStream.Play.Failed") when no
    // decoder takes the stream, ends it ("NetStream.Play.Stop") when there is nothing to play.
    void SetUpDecoder();
    // Keeps the message as the held H.264 sequence header.
    void HoldAvcSequenceHeader(RtmpMessage* message);
    void FailPlayback();
    // The fed mark of the video texture the first target feeds, when it feeds one.
    void MarkTextureFed(bool fed);

    // The decode path: with outputs that take decoded media (NetStreamMediaSink::
    // TakesDecodedMedia), a playing stream makes its own decoder once enough is buffered, hands
    // it the queued messages, shows its pictures on the outputs as their time comes and lets the
    // outputs' mixer channel pull its sound. A stream whose media no decoder of the path takes
    // hands its messages to the outputs as they are.
    // Up to `frames` frames of the decoder's sound (in outputFormat's PCM form) into dst, with
    // the media time of the first in timeMs; 0 without a decoder. Runs on the mixer's thread.
    // playingOut: the channel of a track that went plays what is left of it; -1 once the
    // sound that comes is of after the track (it stays for the next pull).
    int32_t PullDecodedAudio(uint8_t* dst, int32_t frames, uint32_t* timeMs, bool playingOut = false);
    // The decoder made the last of its sound and all of it was pulled: nothing more comes
    // for the channel (a new decoder starts a channel of its own). Mixer's thread.
    bool DecodedSoundEnded();
    // Before the message (the head of its kind, audio or video) goes to the stream's own
    // decoder: true when it is to wait, its format being new to the decoder. A format the
    // decoder takes by reconfiguring is announced to it (and the message then passes); any
    // other sets decoderResetPending.
    bool CheckFormatChange(RtmpMessage* message, int kind);
    // Whether the codec lists the format's video and sound, and the stream's host can show its
    // pictures; sound it does not list counts when it lists linear PCM and the format has video
    // (viaTranscoder: through the transcoder).
    bool DecoderSupports(KestrelVideo::VideoCodec* codec, const KestrelVideo::StreamFormat& format,
                         bool* viaTranscoder, uint32_t* capabilityFlags = nullptr);
    // The stream seeks to its own time (the script's stream through the dispatcher); nothing
    // while its start is still to be chosen or for appended bytes.
    void ReseekAtCurrentTime();
    // The service step, then the size of a decoder that presents by itself into streamFormat.
    void RefreshVideoSize();
    // The connection clock time at which the stream's next picture is due, for the player's
    // wake-up; 4294967295 when it needs none (no decoder of its own with pictures, or paused).
    double NextVideoDueTime();
    // The play time the last service step went by.
    int32_t lastPlayTimeMs = 0;
    // False only while the decoder presents by itself and has not yet marked its first picture.
    bool VideoReadyToDraw() const;
    // What the decoder told (recorded on its threads, acted on by the service step).
    StreamCodecEvents decoderEvents;
    // The decoder is to be drained and made again (a format it cannot take by reconfiguring),
    // and was told that nothing more comes.
    bool decoderResetPending = false;
    bool endOfStreamSent = false;
    // The decoder's sound up to nowMs goes unheard: no output pulls it. The first block not yet
    // due is kept for the next PullDecodedAudio.
    void DrainUnheardSound(int32_t nowMs);
    // The picture due at nowMs onto the outputs; true when a new one was shown.
    bool PresentVideoFrame(int32_t nowMs);
    // The picture on screen goes back to the decoder.
    void ReleaseCurrentFrame();
    // The stream's own decoder goes, with its picture and its sound.
    void StopDecodePath();
    // StopDecodePath, then a decoder is made again at the next tick.
    void RequestDecoderRestart();
    // Movies of version 7 and below draw a Video from a bitmap of its own: every video target
    // lets go of what its last render built and draws the frame just shown.
    void UpdateLegacyVideoBitmaps(const KestrelVideo::VideoFrame& frame);
    // The player's broadcasts. After a display change: a decoder that does not hand its
    // pictures to the processor (or a host that asks) is made again, and the host lets go of
    // its surfaces. When the screen geometry changes: the plane rectangle is to be given anew.
    // When another stream asks for the hardware decoder: nothing, as no stream here holds one
    // (the hardware row of the codec table needs a platform slice decoder, which our host never
    // makes).
    void ResyncVideoOutput();
    void InvalidatePlaneRect();
    void ReleaseHardwareDecoder(bool keepOthers);
    // The plane rectangle last given to the decoder (x, y, width, height); an x of -1 asks for
    // a new one.
    int32_t lastPlaneRect[4] = {0, 0, 0, 0};
    // A seek to targetMs starts (the sources call it once they sent or made it).
    void BeginSeek(int32_t targetMs);
    // A seek reached its target at reachedMs: the next tick tells the script.
    void CheckSeekComplete(int32_t reachedMs);
    bool seekCompletePending = false;
    // The seek in progress is a frame step.
    bool stepping = false;
    // Playback starts again (a play, a seek, a resume the server answers): the stream's own
    // decoder goes and, with outputs that take decoded media, another is made from what comes.
    void RestartDecodePath();
    // Whether the stream decodes with a decoder it made itself.
    bool DecodesItself() const { return ownsDecoder_; }
    // Held while `decoder` is replaced on the player's thread and while the mixer's thread
    // pulls from it; nothing that calls out runs under it.
    std::recursive_mutex decoderLock;
    // The data feeder ("NetStreamDataFeeder"): while the stream decodes with a decoder of its
    // own, a thread of its own hands the decoder what it takes between the service steps,
    // passing every 15 ms or when woken (by media that came, or the decoder's state). Its
    // passes and the player's thread exclude each other through playbackLock: the service
    // step, the commands and the intake hold it, and a pass holds it with both queue locks
    // (taken in that order, and only when all three are free, so that a stop never waits on a
    // pass that waits for the player's thread).
    std::recursive_mutex playbackLock;
    void StartFeeder();
    // The feeder ends; on return no pass runs.
    void StopFeeder();
    void WakeFeeder() { feederWait.Signal(); }
    bool FeederRunning() const { return feederThread.IsRunning(); }
    // Messages the feeder handed to the decoder (and left their queue) so far.
    uint32_t FedByFeeder() const { return fedByFeeder_.load(); }
    TSafeThread feederThread{129};
    TThreadWait feederWait{&feederThread};
    std::atomic<bool> feederRunning{false};
    // The picture on screen (one of the decoder's frames), empty when none.
    KestrelVideo::VideoFrame lastFrame{};
    int32_t lastFrameTimeMs = -1;
    // Set while the service step is to (re)create the decoder once the stream is ready.
    bool decoderRestartPending = false;
    // The codec id of the latest video and the sound header byte of the stream's audio.
    uint32_t videoCodecId = KestrelVideo::kNoCodec;
    uint32_t audioFormatByte = KestrelVideo::kNoCodec;
    // ActionScript 2's videocodec and audiocodec: the codec id of the pictures and the sound
    // format of the sound that played (2048 and 128 before any).
    uint32_t VideoCodecWord() const { return videoCodecId != KestrelVideo::kNoCodec ? videoCodecId : sinkVideoCodec_; }
    int32_t AudioCodecWord() const { return audioFormat >> 4; }
    std::unique_ptr<NetStreamVideoHost> videoHost;
    // The first video target is a stage video: the pictures go into its plane's buffers.
    bool onStageVideo = false;
    // A picture onto the stage video's plane, or the plane of the video texture the first
    // target feeds: true when the plane shows it; false when the stream is on neither or the
    // plane could not take it (the outputs' nodes then show it).
    bool ShowFrameOnStagePlane(const KestrelVideo::VideoFrame& frame);
    // A picture of the stage video's (or a video texture's) hardware decoder found nothing to
    // show it: the decoder is made again once the frame is given back.
    bool stageDecoderLost_ = false;
    // The frame's 4:2:0 picture into a buffer of the host's output plane, which takes it as its
    // picture; false when the frame is of another kind or the plane could not take it.
    bool UploadToOutputPlane(const KestrelVideo::VideoFrame& frame);
    // Follows the outputs off a stage video or onto one (off, the plane goes), and onto a video
    // texture or off it.
    void FollowStageVideoTarget();
    int32_t GetPlayTime();
    bool DeliverDueDataMessage(RtmpMessage* message);
    void DispatchDataMessage(const uint8_t* payload, uint32_t length, uint32_t timeMs);

    // Bytes of the script's own for a stream started with play(null), and the script's
    // "resetBegin", "resetSeek" and "endSequence".
    void AppendBytes(const uint8_t* bytes, size_t length);
    void AppendBytesAction(const std::string& action);
    // A place the script may seek to in the bytes it appended (onSeekPoint on the client).
    void DispatchSeekPoint(uint32_t timeMs, uint64_t position);
    // A notice the next service step raises.
    void PostSeekNotify(double seekPointSeconds);

    // The player's suspension (its own pause, not the script's): a playing stream holds its
    // time where it is, its decoder, feed and sound wait, and nobody is told; on resume it goes
    // on from that position once its buffer allows, its feeder woken at once. A stream
    // suspended twice stays suspended once; resuming one that was not suspended does nothing.
    void SuspendForSleep();
    void ResumeAfterSleep();
    bool Suspended() const { return suspended_; }
    // The player asks the stream to pause: unless suspended, a playing stream stops where it
    // is as a script's pause would stop it, but raises nothing and tells no server; the
    // script's resume lets it go on.
    void RequestPause();
    // Pictures play now: the stream shows pictures, is neither paused nor suspended, and has not
    // played out (the display is kept awake meanwhile).
    bool ShowsVideoNow() { return mode == kPlaying && !paused && !suspended_ && !playbackEnded && DecodedFrames() > 0; }
    // The play position in ms when the stream was suspended.
    int32_t SuspendedPositionMs() const { return suspendedPositionMs_; }

    // Drops the reader and its downloads.
    void CloseProgressiveReader();
    void ResetPlayback();
    void NotifySeekStart(int32_t targetMs);
    // A seek served from what the stream holds, when in-buffer seeking applies and the target
    // lies inside it (false otherwise, nothing changed): the outputs and the decoder start
    // again from the queue's restart point, "NetStream.Seek.Notify" follows with
    // ";client-inBufferSeek", the server is told with "seekRaw" (args: the seek's own, in ms)
    // and, for a recorded stream, asked to go on sending when a forward seek left less than
    // the buffer time queued, or to hold off when far more than it is.
    bool InBufferSeek(int32_t targetMs, const std::vector<AMFValue>& args, bool forward, bool keepPosition);
    // The stream holds far more than it needs (over max(90 s, 3 x the queue's buffer time)):
    // the server is to hold off, and is not asked to go on while this lasts.
    bool BufferOverfull();
    // The player resumes (and the script's resume does the same): a stream that has no
    // decoder draining it, or whose decoder waits to be made again, asks the server to go on
    // with the transmission it held off, unless it is paused or still holds far too much;
    // its feeder is woken in any case. A stream whose decoder runs is left alone.
    void ResumeTransmit();
    // Every seek's reset of what the decoding went by: no picture shown, the video kept for a
    // re-feed dropped (flushVideo), a held-off server let go on unless something drains the
    // stream or it is paused, and the feeder woken.
    void ResetDecodeState(bool flushVideo);
    // step(frames): an in-buffer seek to the picture `frames` before or after the one shown;
    // false (nothing moved) without in-buffer seeking, a buffer time or such a picture.
    bool Step(int32_t frames);
    uint32_t ConnectionTime() { return host_->ConnectionTime(); }
    // The playback queue's buffer filled (any thread): the player wakes now, and its sound is
    // made ready at the next service step (NetStreamHost::WakeForStream, PrepareStreamSound).
    void OnBufferFull() {
        bufferFilled_.store(true);
        host_->WakeForStream();
    }
    NetStreamHost* Host() { return host_; }
    NetStreamClient* Client() { return client_; }
    NetConnection* Connection() { return connection_; }
    bool HasScriptStream() const { return scriptStream_; }
    // The stored onMetaData payload (empty when none came).
    const std::vector<uint8_t>& MetaDataMessage() const { return metaDataMessage; }

    // The meters of the stream's info. A message received (or queued for sending) on the
    // stream, by its type; a server's buffer-empty (31) or buffer-ready (32) event; a payload
    // handed to the decoder at its media time.
    void RecordMessageBytes(uint32_t size, uint8_t messageType);
    void RecordBufferMarker(int16_t event);
    void RecordDecoderInput(uint32_t mediaTimeMs, uint32_t length, uint8_t type);
    // The frame-rate meter: a frame shown (true), or a service tick without one.
    void CountFrame(bool newFrame);
    // A publisher's media went out: the stream's time follows its clock, and a picture counts
    // in the frame rate.
    void UpdatePublishTime(bool newFrame);
    // The play's line of the statistics log (written once for the rates counted since the
    // last; nothing when none were): frame rates, codec, bitrates, size, decoding and URL.
    void LogPlaybackStatistics();
    // Whether a stream URL names an encrypted protocol (rtmpe, rtmpte), white space before it
    // and case aside.
    static bool IsEncryptedStreamUrl(const std::string& url);
    // Rates and counts by message type: 0 all, 8 or 40 audio, 9 or 41 video, 18 or 50 data,
    // 51 video messages (100 each); other kinds 0.
    double GetBytesPerSecond(int kind);
    double GetByteCount(int kind);
    double GetMaxBytesPerSecond();
    double GetPlaybackBytesPerSecond();
    // The smoothed round trip of the stream's RTMFP flow (0 without one), and the share of its
    // audio (kind 8) or video (kind 9) flow's fragments that were given up (without a flow,
    // the fallback the connection told; 0 for other kinds).
    double GetSmoothedRoundTripTime();
    double GetLossRate(int kind);
    // The loss rate of audio (kind 8) or video (kind 9) told while no flow carries the kind;
    // other kinds are ignored.
    void SetLossFallback(int kind, double rate);
    // The pictures the decoder dropped, as its last statistics told.
    double GetDroppedFrames() const { return droppedFrames; }
    // What waits in the buffer: index 0 audio, 1 video, 2 data; in bytes, and in seconds (with
    // what went to the decoder ahead of the play time counted when includeDecoder).
    double GetBufferByteLength(int index, bool includeDecoder);
    double GetBufferLength(int index, bool includeDecoder);
    double CurrentFps();
    uint32_t DecodedFrames();
    // The progressive reader's byte counts; 0 without one.
    double BytesLoaded();
    double BytesTotal();
    // The value of the stored onMetaData / onXMPData message (undefined when none came).
    AMFValue GetInfoMetaData() const { return StoredDataValue(metaDataMessage, "onMetaData"); }
    AMFValue GetInfoXmpData() const { return StoredDataValue(xmpDataMessage, "onXMPData"); }
    // Whether the stream plays live: it plays without a buffer, or the server has not said it
    // is recorded.
    bool IsLive() const { return zeroBufferActive || !playbackQueue.recordedStream; }
    // Whether the decoder's pictures come from a hardware path (its output mode 2 or 3).
    bool IsHardwareDecoding() const {
        return outputFormat.outputMode == KestrelVideo::kOutputSoftware ||
               outputFormat.outputMode == KestrelVideo::kOutputHardware;
    }
    // The decoder's own description; false without a decoder or when it has none.
    bool GetDecoderDescription(KestrelString& text) { return decoder && decoder->GetDescription(text); }

    PlaybackQueue playbackQueue;
    // A stream of a server that plays with a buffer time of 0 takes its messages here and plays
    // them as they come.
    ZeroBufferQueue zeroBufferQueue{[this] { return ConnectionTime(); }};
    bool zeroBufferActive = false;
    AppendParserChain appendParsers{this};
    Mode mode = kIdle;
    bool paused = false;
    // A status event is being delivered to the script; a close the script asks for meanwhile
    // waits (closeDeferred) for the service step, or for the next play or publish, so that
    // nothing the delivering code still holds goes from under it.
    bool inStatusDispatch = false;
    bool closeDeferred = false;
    uint32_t bufferTimeMs = 100;
    // The script's buffer time is 0 (the stream plays what comes as it comes): the playback
    // queue neither starts buffering nor raises its notices.
    bool bufferTimeIsZero = false;
    uint32_t bufferTimeMaxMs = 0;
    // How much a paused server stream may go on buffering (back to 600 s at every close), and
    // how much of what played is kept for seeking back inside the buffer.
    static constexpr uint32_t kDefaultMaxPauseBufferTimeMs = 600000;
    uint32_t maxPauseBufferTimeMs = kDefaultMaxPauseBufferTimeMs;
    uint32_t backBufferTimeMs = 30000;
    // A script's pause or back buffer time: seconds to whole milliseconds, truncated, never
    // negative.
    static uint32_t WholeMilliseconds(double seconds);
    double timeSeconds = 0;
    bool timeHeld = true;
    int32_t heldTimeMs = 0;
    bool playbackEnded = false;
    bool endReported = false;
    bool endPending = false;
    bool seeking = false;
    int32_t seekTargetMs = -1;
    bool needFirstFrame = false;
    int32_t lastAudioFedMs = 0;
    // The span between the last two sound messages given to the decoder (0: not known).
    int32_t audioStepMs_ = 0;
    // The decoder took sound again after its track had gone (or began without one): the
    // next tick gives it a playback channel.
    std::atomic<bool> soundReturned_{false};
    int32_t lastVideoFedMs = 0;
    // The decoder's statistics as the last service tick read them: the bytes of video it had
    // queued and the pictures it dropped in all.
    uint32_t decoderQueuedVideo = 0;
    double droppedFrames = 0;
    double audioLossFallback = 0;
    double videoLossFallback = 0;
    int32_t audioFormat = kNoAudio;
    bool progressiveStarted = false;
    bool receiveAudio = true;
    bool receiveVideo = true;
    uint32_t streamId = 0;
    std::string resourceName;
    // The URL of the connection the stream plays or publishes on (the info's uri): empty for a
    // connection to null, and from a close until the next play or publish.
    std::string uri;
    // The server said it started playing, and then that it stopped (nothing more comes).
    bool serverPlayStarted = false;
    bool serverStopSeen = false;
    // The name published (empty when the stream publishes nothing) and the clock, in seconds,
    // that the publishing stream's time counts from.
    std::string publishName;
    double publishTimeOriginSeconds = 0;
    // A publish starts: the media's times count from the stream's clock again.
    void ResetPublishClocks();

    // Peer to peer. What the stream was made with (the script's peerID): "directConnections"
    // makes a publisher to the connection's peer streams, a group specifier ("G:" or "g:"
    // first) a stream of the connection's group; any other text but "connectToVantor" is a far
    // peer's id, and such a stream subscribes to that peer (it never publishes).
    // A group stream joins its group now only with `joinGroup` (the user's yes); JoinGroup later.
    void SetPeerInfo(const std::string& peerId, bool joinGroup = true);
    // The connection's status about this stream ("NetStream.Connect.Success", "...Failed",
    // "...Rejected"), queued for the connection's next service.
    void QueueConnectionStatus(const char* code, const char* level = "error");
    // The answer came: on a yes the stream joins its group, on a no it stays out for good.
    // Nothing waits for it in the stream: its script may use it only once it joined.
    void JoinGroup(bool allowed = true);
    bool IsGroupStream() const;
    // A group stream whose name the group has not taken (yet): what it sends has no one to go
    // to, and the connection would hand it to the server.
    bool GroupHasNotTakenItsName() const { return IsGroupStream() && publishName.empty(); }
    RtmfpPeerName peerName;
    // The nonces of the session the stream's first peer flow went on, in lower-case
    // hexadecimal; empty until then.
    std::string nearNonceText;
    std::string farNonceText;
    // The near (or far) nonce text, taken from the connection once its first peer flow went.
    std::string PeerNonce(bool near);
    bool peerSubscriber = false;
    bool directPublisher = false;
    // The connection's peer-to-peer layer made this stream for a far subscriber, whose stream
    // id it takes: it waits among the connection's unconnected peer streams until the far
    // end's "play" names what a direct publisher of the connection publishes. Its far peer is
    // the one of that id (hexadecimal; empty: unknown).
    void BecomePeerStream(uint32_t id, const std::string& farPeerId = std::string());
    bool IsPeerStream() const { return peerStream_; }
    // The stream's id is one a server gave (a direct publisher's and a peer stream's are not).
    bool HasServerStream() const {
        return streamId != 0 && !directPublisher && !peerStream_ && !peerSubscriber && !IsGroupStream();
    }
    // The stream's id is one of the connection's peer-to-peer side (a far subscriber's, or one
    // of its own that subscribes to a far peer).
    bool HasPeerStreamId() const { return streamId != 0 && (peerStream_ || peerSubscriber || IsGroupStream()); }
    // A peer stream that a direct publisher of the connection serves now.
    bool IsDirectSubscriber();
    // A peer stream: the name its far end asked to play, with a leading "/"; what it last
    // asked for (receiveAudio, receiveVideo, pause); its pictures are dropped up to the next
    // key frame after its video flow was full.
    std::string playName;
    bool receiveAudioFlag = true;
    bool receiveVideoFlag = true;
    bool peerPaused = false;
    bool awaitingKeyFrame = false;
    // A subscriber of a direct publisher: the publisher's stream time when it left it.
    double peerTimeOffsetSeconds = 0;
    // What a publisher grants its subscribers ("|RtmpSampleAccess").
    bool audioSampleAccess = false;
    bool videoSampleAccess = false;
    // Whether each kind travels reliably to peers (audio 2: never set, reads as true); a
    // setting a subscriber made itself is not overwritten by its publisher's.
    int32_t audioReliable = 2;
    bool audioReliableSet = false;
    bool videoReliable = true;
    bool videoReliableSet = false;
    bool dataReliable = true;
    bool dataReliableSet = false;
    enum ReliabilityKind : uint32_t { kReliableAudio = 1, kReliableVideo = 2, kReliableData = 4, kReliableAll = 7 };
    // A play started: voice then goes to peers reliably unless the script said otherwise.
    bool playStarted = false;
    // Hands the reliability settings and the play state to the connection's RTMFP side.
    void SendPeerSettings();
    // Copies the publisher's settings of the kinds given to its subscribers.
    void PropagateReliability(uint32_t kinds);
    // The stream's own setting of one kind: kept against its publisher's and handed to its
    // subscribers.
    void SetReliability(ReliabilityKind kind, bool reliable);
    // A direct publisher's subscribers, in the order they came; guarded by peerStreamsLock.
    std::recursive_mutex peerStreamsLock;
    std::vector<NetStream*> peerStreams;
    uint32_t CountPeerSubscribers();
    // A group stream's subscribers: the neighbors its group's multicast stream reaches.
    uint32_t CountGroupSubscribers();
    // Whether the publisher's client lets the subscriber connect (onPeerConnect; no such
    // method, or an answer that is not a boolean, lets it).
    bool NotifyPeerConnect(NetStream* subscriber);
    // Time stamp of an outgoing message at the connection clock nowMs.
    uint32_t StreamTime(uint32_t nowMs);
    // The one way a message of the stream leaves (ownership passes): a direct publisher copies
    // it to each subscriber that wants its kind and never sends it itself; audio and video that
    // may be held wait in the publish queue while it is in use; otherwise it goes on the
    // channel (0 audio, 1 video, 2 data and commands, 3 the fourth).
    void SubmitOutgoingMessage(RtmpMessage* message, int channel, bool mayHold);
    // The publish queue is in use while the stream publishes with a buffer time.
    void ApplyPublishBufferTime();
    const PublishQueue& Publishing() const { return publishQueue_; }
    // An onStatus command on the data channel (to a peer, or through a publisher to its
    // subscribers).
    void SendStatusMessage(const std::string& level, const std::string& code, const std::string& description);
    // "|RtmpSampleAccess" with the two grants, on the data channel.
    void SendSampleAccess();
    // Publishing as a direct publisher or into the group; true once handled.
    bool PublishDirect(const std::vector<AMFValue>& args);
    bool PublishToGroup(const std::vector<AMFValue>& args);
    // A group stream's play: the group's multicast stream of the name, or none.
    bool PlayInGroup(const std::vector<AMFValue>& args);
    // A group stream that closes: the group stops carrying what it played or published for it.
    void LeaveGroupStream();
    // Opens the stream's side with its far peer or group; false only when a standing
    // connection refuses it.
    bool OpenPeerSide();
    // A group stream whose join waits for the user's answer.
    bool groupAwaitsAnswer_ = false;
    // "NetStream.Connect.Success" for a side that opened, "...Failed" for one that did not;
    // a side that opens with the connection is told of once that stands.
    void ReportGroupJoin(bool opened);
    bool groupSideWaits_ = false;
    // A direct or group publisher that closes tells its subscribers it unpublished and lets
    // them go back to waiting.
    void UnpublishOnClose();
    // A direct publisher's subscribers wait among the connection's unconnected peer streams
    // again, each keeping the publisher's stream time of now when keepTime.
    void ReleasePeers(bool keepTime);
    std::unique_ptr<NetStreamSource> source;
    ProgressiveReader* progressiveLoader = nullptr;
    std::vector<uint8_t> metaDataMessage;
    std::vector<uint8_t> xmpDataMessage;
    RtmpMessage* heldCompleteMessage = nullptr;
    double metadataFrameRate = 0;
    // What "|RtmpSampleAccess" granted: scripts may read the stream's sound, its pictures.
    bool audioSampleAccessGranted = false;
    bool videoSampleAccessGranted = false;

    // What the decoder is fed with. Bit 0x80 of stateFlags: the stream decodes on the
    // decoder's threads, and every payload taken is also retained for a re-feed. Bit 0x10:
    // the stream asked the server to hold off its transmission ("stopTransmit") because it
    // held far too much, and asks it to go on once it holds less than its buffer time, or is
    // resumed without a running decoder (ResumeTransmit).
    enum : uint32_t { kTransmitHeldState = 0x10, kDecodeThreadsState = 0x80 };
    KestrelVideo::VideoCodec* decoder = nullptr;
    // Makes the decoder each set-up configures (one reference; null: the set-up fails); the
    // video pipeline when not given.
    std::function<KestrelVideo::VideoCodec*()> makeDecoder;
    KestrelVideo::VideoCodec* audioTranscoder = nullptr;
    bool audioViaTranscoder = false;
    KestrelVideo::StreamFormat streamFormat{};
    KestrelVideo::OutputFormat outputFormat{};
    uint32_t stateFlags = 0;
    // Payloads due to the decoder before any new message; one reference each.
    KestrelVideo::GrowableArray<KestrelVideo::Payload*> pendingPayloads;
    // The latest H.264 sequence header, key frame and AAC sequence header the decoder took.
    KestrelVideo::Payload* heldAvcHeader = nullptr;
    KestrelVideo::Payload* lastKeyFrame = nullptr;
    KestrelVideo::Payload* lastAacPayload = nullptr;
    VideoMessageQueue videoMessageQueue;
    // Between the video information frames that start and end a seek on the client's side.
    bool clientSeekActive = false;
    // An empty audio message came last: its time stands for sound.
    bool timeSynthesized = false;
    bool inBufferSeek = false;
    // A play2 switch's offset (ms) up to which the old stream's media plays until the server
    // tells of the transition (or cuts what it sent); 0xFFFFFFFF: no limit.
    uint32_t switchPointMs = 0xFFFFFFFF;
    // A seek or resume went to the server and the server has not begun the stream since:
    // media that arrives before that (and before a Play.Start) is dropped.
    bool awaitingServerAck = false;
    // The server told of the seek it was waited on ("NetStream.Seek.Notify" from the server):
    // an end it sends after that ends the stream from the target (a target past the end).
    bool serverSeekNoticed = false;

private:
    // Asks the server to hold off its transmission, or to go on with it, and keeps whether it
    // holds off in kTransmitHeldState.
    void HoldTransmit(bool hold);
    // A held-off transmission goes on once the stream played down to its buffer time.
    void CheckHeldTransmit();
    // Tells the decoder the queue limit of the buffer time.
    void ApplyDecoderQueueLimit();
    // No message later than this goes to the decoder (unsigned; 0xFFFFFFFF: no limit): the
    // switch point while one is kept, and a little past the picture a paused step or seek goes to.
    uint32_t FeedHorizon() const;
    // A step or a seek while the stream stays paused: the decoder takes what leads up to the
    // picture sought, which is shown once decoded (and the seek then completes).
    void ShowPausedStep();
    // A paused step or seek of a stream without pictures completes once its media came.
    void CompleteSoundOnlySeek();
    bool PausedStepPending() const { return paused && seeking; }
    static void FeederMain(void* self);
    // The source has given all it has: a progressive file read to its end, or a server's stream
    // after its Play.Stop.
    bool SourceEnded() const {
        return progressiveLoader || progressiveStarted ? playbackQueue.sourceComplete : serverStopSeen;
    }
    // Holds the time at a picture that comes more than kLongestHoleMs after the play time in
    // a progressive file without sound (true: the feed stops there until the hold is let go).
    static constexpr int64_t kLongestHoleMs = 10000;
    bool JumpsAHole(int32_t videoTimeMs);
    // The decoder refused a picture (at `videoMs`) for want of the sound before it, and no
    // sound is queued or on its way: the sound track is taken as gone. The time holds where
    // it is and plays on without sound (true: the feed stops there until the hold is let go).
    bool SoundRanDry(int32_t videoMs);
    // Sound at `timeMs` that comes well after the sound given before it, which has not yet all
    // played: a silence is marked from where that sound ends, so the later sound plays at its
    // own time rather than at once. Sound that already ran out starts when it comes.
    static constexpr int32_t kSoundHoleMs = 250;
    void MarkSoundHole(int32_t timeMs);
    // One pass of the feeder; false when the locks were busy.
    bool FeederPass();
    // Whether the stream is in a state to be fed (playing, its start chosen).
    bool FeedWanted();
    std::atomic<uint32_t> fedByFeeder_{0};
    // Takes the head of its kind off the queue in use.
    void RemoveQueued(RtmpMessage* message);
    static void Keep(KestrelVideo::Payload*& slot, KestrelVideo::Payload* payload);

    // Hands the media whose time has come to the sink; notices the end of play.
    void Feed();
    // One message off its queue (audio or video kind) to the sink, kept for seeking back when
    // that applies and counted.
    void HandToSink(RtmpMessage* message, int kind);
    // A video message went to the outputs: a picture counts, its codec is the stream's.
    void NotePictureHandedOn(const RtmpMessage& message);
    uint32_t sinkVideoCodec_ = KestrelVideo::kNoCodec;
    void FeedZeroBuffer();
    // A server's stream switches between buffered and zero-buffer play with its buffer time.
    void SwitchZeroBuffer(bool on);
    void UpdateSinkHold();
    // Before the first media plays: whether the outputs play its codecs; when not the play
    // ends with "NetStream.Play.Failed" and "NetStream.Play.Stop" (false).
    bool CheckPlayableFormat(RtmpMessage* audioHead, RtmpMessage* videoHead);
    // "NetStream.Video.DimensionChange" when the pictures shown change their size.
    void CheckPictureSize();
    void ApplyMetaDataHints(const std::vector<AMFValue>& values);
    // A file that played out without a completion notice of its own tells an ActionScript 3
    // client of a movie of version 12 or later as if it had one (onPlayStatus and the event).
    void DeliverPlayComplete();
    static AMFValue StoredDataValue(const std::vector<uint8_t>& message, const char* name);

    // A server's audio message of zero-buffer play: to the sound targets when there are any
    // (true: taken).
    bool ForwardIncomingAudio(std::unique_ptr<RtmpMessage>& message);
    void KeepAacConfiguration(const RtmpMessage& message);
    std::recursive_mutex soundTargetLock_;
    std::vector<NetStreamSoundTarget*> soundTargets_;
    std::mutex mediaStateLock_;
    std::mutex aacConfigLock_;
    std::vector<uint8_t> aacConfigRecord_;

    void HandleCommandMessage(const RtmpMessage& message);
    // The commands a peer stream's far end sends (play, pause, closeStream, receiveAudio,
    // receiveVideo); false for any other name.
    bool HandlePeerCommand(const RtmpCommand& command);
    void HandlePeerPlay(const RtmpCommand& command);
    void HandlePeerCloseStream();
    // Leaves every list of peers on the stream's connection (the stream goes or moves).
    void LeavePeerLists();
    bool peerStream_ = false;
    // A user control StreamBegin for the stream's id, on its data channel.
    void SendStreamBegin();
    // The base of StreamTime's stamps (-1: not yet taken).
    std::mutex timeBaseLock_;
    int64_t baseStamp_ = -1;
    int64_t baseClock_ = -1;
    // A server's call of the stream's client; answered on the stream's channel when asked.
    void HandleServerCall(const RtmpCommand& command);
    void SendCallAnswer(double transactionId, bool found, const AMFValue& result);
    void HandleUserControl(const RtmpMessage& message);
    void HandleAggregate(const RtmpMessage& message);
    // The stream takes the server's id for its channels and the connection's messages.
    void Attach(uint32_t id);
    // SetBufferLength with the playback queue's time, or with the one given.
    void SendBufferLength();
    void SendBufferLength(uint32_t ms);
    // A new buffer time: a server is told it; a stream playing from a peer or a group buffers
    // afresh.
    void TellBufferTime();
    // What waited for the stream's id goes out, in order.
    void SendWaiting();

    // The microphone's packets go out, while the stream publishes (dropped while not).
    void SendMicrophonePackets();
    bool SubmitMediaMessage(std::unique_ptr<RtmpMessage> message, bool restamp, uint32_t* sentAt);
    // A source's time stamp on the stream's clock: each kind keeps its source's spacing from
    // the first message after the publish started (or after a jump of more than
    // kPublishClockSlackMs from the clock), and never goes back.
    uint32_t MapPublishTime(int kind, uint32_t sourceMs);
    struct PublishClock {
        bool anchored = false;
        uint32_t sourceOrigin = 0;
        uint32_t streamOrigin = 0;
        uint32_t last = 0;
    };
    static constexpr int64_t kPublishClockSlackMs = 2000;
    PublishClock publishClocks_[2];
    std::unique_ptr<MicrophoneStreamFeed> microphoneFeed_;
    StreamAudioSource* audioSource_ = nullptr;
    StreamVideoSource* videoSource_ = nullptr;
    uint32_t unsentVideoFrames_ = 0;
    uint8_t videoCodecSetting_ = 2;
    int32_t h264Profile_ = 66;  // baseline
    int32_t h264Level_ = 21;    // 2.1

    NetConnection* connection_;
    void TakeConnectionUri();
    // The kind of connection the stream made its source for (none: a source given from
    // outside, which stays).
    enum SourceKind { kNoSourceKind, kProgressiveSource, kServerSource };
    SourceKind sourceMadeFor_ = kNoSourceKind;
    // The stream's message channels to its server: sound, pictures, data and commands, and a
    // fourth kind. Sound weighs most with the connection's scheduler and keeps at most 1000
    // waiting messages (the oldest 500 go when it is full).
    enum Channel { kAudioChannel, kVideoChannel, kDataChannel, kFourthChannel, kChannels };
    RtmpMessageStream channels_[kChannels];
    // Binds the channels to the connection's scheduler, each empty, with the stream's id.
    void RegisterChannels();
    void UnbindChannels();
    bool creatingStream_ = false;
    // A command to the server kept until it can go, with what takes its answer (none: it is
    // sent with transaction id 0).
    struct StreamCall {
        std::string name;
        std::vector<AMFValue> args;
        NetConnection::ReplyHandler reply;
    };
    // Commands waiting for the stream id.
    std::vector<StreamCall> waiting_;
    NetConnection::ReplyHandler commandReply_;
    // Data messages sent before the stream had its id.
    static constexpr size_t kMaxDataBeforeAttach = 64;
    // The values of a received command that are read, its name and transaction id among them.
    static constexpr size_t kMaxCommandValues = 64;
    std::vector<std::vector<AMFValue>> dataWaiting_;
    // Commands given before the connection stood, kept (a few) until it does.
    static constexpr size_t kMaxCommandsBeforeConnect = 16;
    std::vector<StreamCall> beforeConnect_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Meters 0 video bytes, 1 audio bytes, 2 data bytes, 3 all bytes, 4 video messages,
    // 5 decoder input, 6 decoder audio input, 7 decoder input by the clock.
    enum { kVideoMeter, kAudioMeter, kDataMeter, kAllMeter, kVideoMessageMeter, kDecoderMeter, kDecoderAudioMeter,
           kDecoderClockMeter, kMeters };
    StreamStatsRing* Meter(int kind);
    std::mutex statsLock_;
    StreamStatsRing stats_[kMeters];
    std::mutex frameRateLock_;
    uint32_t decodedFrames_ = 0;
    uint32_t frameTimes_[16] = {};
    uint32_t frameWindowStart_ = 0;
    uint32_t frameWindowEnd_ = 0;
    double currentFps_ = 0;
    // The rates the meter gave while the statistics log was on, for the play's line.
    double renderRateSum_ = 0;
    uint32_t renderRateSamples_ = 0;
    // A close starts the count and the rate afresh.
    void ResetFrameRateMeter();
    bool frameShownThisTick_ = false;
    NetStreamHost* host_;
    // The server's sound context handed out, whose answer follows audioSampleAccessGranted.
    std::weak_ptr<SecurityContext> soundOrigin_;
    void ApplySoundGrant();
    // A publishing stream's audio and video while it has a buffer time (after host_: its
    // clock is the connection's).
    PublishQueue publishQueue_{[this] { return ConnectionTime(); }};
    NetStreamClient* client_;
    std::atomic<bool> bufferFilled_{false};
    NetStreamMediaSink* mediaSink_ = nullptr;
    // The sink last told the stream's URL, and the name it was told for.
    NetStreamMediaSink* urlToldTo_ = nullptr;
    std::string urlToldFor_;
    void TellSinkUrl();
    bool scriptStream_;
    bool closed_ = false;
    bool sinkPaused_ = false;
    bool suspended_ = false;
    int32_t suspendedPositionMs_ = 0;
    // The clock stops at the position, which becomes the held time the feed starts it from
    // again; a stream already holding its time (paused, buffering, its start not yet chosen)
    // keeps its own.
    void HoldTimeAt(int32_t positionMs);
    // The catch-up factor the sink's sound was last given.
    uint32_t soundCatchUp_ = 0;
    // The record the decoder adds its dropped pictures to, for the whole play.
    KestrelVideo::CodecStatistics decoderStatistics_{};
    bool formatChecked_ = false;
    // The decoder is the stream's own (SetUpDecoder made it); the decode path refused the
    // media, which then goes to the outputs as messages until the next play or seek.
    bool ownsDecoder_ = false;
    bool decodePathRefused_ = false;
    // The block a drain took from the decoder that was not due yet (under decoderLock): the
    // decoder cannot be looked into without taking, and this sound is still to be heard.
    struct HeldSoundBlock {
        uint8_t bytes[4096];
        uint32_t count = 0;
        uint32_t offset = 0;
        uint32_t time = 0;
    } heldSound_;
    // The sound track went (SoundRanDry) with its sound up to this time handed on (to the end
    // of its last message): its channel plays that out as it is due (PlaybackQueue::
    // PlayOutAudio); what of it comes out of the decoder for any other pull is past its time
    // and is dropped, never heard late in the silence after it (-1: none; under decoderLock).
    // A seek or a new decoder forgets it, and so does the first later sound.
    int64_t goneSoundUntilMs_ = -1;
    // The bytes of one frame of the decoder's PCM (outputFormat's).
    uint32_t DecodedFrameBytes() const;
    // The held block belongs to the decoder's position: a seek or a new decoder drops it.
    void DropHeldSound();
    void ForgetGoneSound();
    // Sound at this time belongs to the track that went (decoderLock held).
    bool IsGoneSound(uint32_t time) const;
    bool DecodedMediaWanted() { return mediaSink_ && mediaSink_->TakesDecodedMedia() && !decodePathRefused_; }
    // The service step's part for the stream's own decoder: what it told, a reset it needs.
    // False when the stream is not to be fed this tick (the decoder drains, or is being made).
    bool ServiceDecoder();
    // The decoder played out what it was given (after EndOfStream): its codecs said so.
    bool DecoderEnded() const;
    // Sound or pictures of some length wait in the queue the stream plays from.
    bool MediaQueuedAfterEnd();
    // At the end of the source: the stream's own decoder is told that nothing more comes, and
    // answers whether it has played out what it holds by positionMs (its last picture shown).
    bool DecoderPlayedOut(int32_t positionMs);
    // The outputs' channel plays the decoder's sound in its current format (a new channel).
    // The playback channel follows a change of the decoder's sound format: a channel for the
    // new format takes over at the position the old one reached.
    void RestartPlaybackSound();
    // The start of play, once the buffer is full, from the queued media: the first media's
    // time, or for the decoder's own sound the sound's, pictures that lead it starting at most
    // half a second earlier. False with nothing queued.
    bool ChooseStartTime();
    // The picture size the scripts were last told of (0 before the first picture).
    int32_t pictureWidth_ = 0;
    int32_t pictureHeight_ = 0;
    bool seekNotifyPending_ = false;
    double seekNotifyPoint_ = 0;
    // The target the completed seek was for (the description names it).
    int32_t completedSeekTargetMs_ = -1;
    // Media messages handed on (to the outputs or the decoder) since the seek began: only
    // media of the new position counts towards its completion.
    std::atomic<uint32_t> mediaSinceSeek_{0};
    // "NetStream.Seek.Complete" once a seek reached its target.
    void ReportSeekComplete();
    // An audio message of zero-buffer play, heard at once through the sound channel.
    void PlayZeroBufferSound(RtmpMessage* message);
    SoundXform soundTransform_;
    bool hasSoundTransform_ = false;
    bool useJitterBuffer_ = false;

public:
    // Last, so that it goes first: its player reads the stream's AAC configuration.
    std::unique_ptr<StreamSoundChannel> soundChannel;
};
