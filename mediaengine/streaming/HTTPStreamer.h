#pragma once
// Plays one adaptive or single-file stream: loads the main manifest into a
// timeline of periods, chooses bit-rate profiles, downloads and parses the
// segments on its own "HTTPStreamer" thread and pushes the samples, in time
// order, to the presenter.
#include <atomic>
#include <cstdint>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/NetworkingParams.h"
#include "mediaengine/engine/SampleSink.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/KernelArray.h"
#include "mediaengine/streaming/BitrateSelector.h"
#include "mediaengine/streaming/ManifestTrackListener.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/streaming/PresenterSink.h"
#include "mediaengine/streaming/SampleCollector.h"
#include "mediaengine/streaming/StreamerListenerFanout.h"

class DecryptionInfo;
class INet;
class LoaderComponent;
class ManifestBase;
class ManifestFactory;
class Metadata;
class ParserComponent;
class PeriodTimeline;
class ClosedCaptionsControl;
class SegmentDecryptor;
class SegmentSet;
struct DecryptionState;
struct SegmentRequest;

// One key of the stream: the decryptor made for it and its method. An HLS
// stream needs one whatever its key tags say: each segment hands the
// decryptor its own key bytes and IV.
struct KeyEntry {
    SegmentDecryptor* decryptor = nullptr;  // owned by the streamer's key table
    int32_t method = 0;
};

enum StreamerState : int32_t {
    kStreamerNone = 0,
    kStreamerLoadMainManifest = 1,
    kStreamerStreaming = 2,
    kStreamerPaused = 3,
    kStreamerTrickPlay = 4,
    kStreamerEndOfStream = 5,
    kStreamerStopped = 6,
    kStreamerRefreshOnly = 7,
    kStreamerSuspended = 8,
    kStreamerEnded = 9,
};

// A caption segment of the set being collected, its loader opened ahead so
// that the captions do not wait on the network after the media.
struct WebVTTCacheEntry {
    LoaderComponent* loader = nullptr;  // opened, not yet read; the streamer's
    UTF8String url;
    int64_t offset = 0;
    int64_t length = INT64_MAX;
    bool skipped = false;
};

// One track's download figures for the segment it is reading.
struct DownloadStats {
    int64_t sizeBytes = 0;
    int32_t downloadTimeMs = 0;
    int64_t minTime = INT64_MAX;
    int64_t maxTime = 0;
    int32_t latencyMs = 0;
    UTF8String customHeader;
};

// Appends a record's figures to a download notification text; periodIndex is
// the timeline's current period.
void DownloadStatsText(UTF8StringBuilder& text, const DownloadStats& record, int32_t periodIndex);
// The URL with its authority replaced; empty for a URL without a scheme or "//".
UTF8String ReplaceUrlAuthority(const UTF8String& url, const char* authority);
// What names a segment file apart from its host: the text after an absolute
// URL's authority, any other URL whole.
UTF8String UrlPath(const UTF8String& url);

class HTTPStreamer : public EngineComponent, public StreamSource, public ISampleSink {
public:
    explicit HTTPStreamer(IEngine* engine);
    ~HTTPStreamer() override;
    HTTPStreamer(const HTTPStreamer&) = delete;
    HTTPStreamer& operator=(const HTTPStreamer&) = delete;

    // 1 when the thread was started; 17, 15, 18, 68 or 27 when refused.
    int32_t Load(const UTF8String& url, int32_t kind, int32_t loaderType, int64_t loadArgument);
    int32_t GetTimeline(PeriodTimeline** out);
    // The captions found a CEA-608 channel (kind 0) or CEA-708 service (kind 1) in the data.
    void OnCaptionServiceSeen(int32_t kind, int32_t index);
    // The caption component the manifests and trick play reach through the timeline.
    void SetClosedCaptions(ClosedCaptionsControl* component);
    // The caption channel is present at the presenter's position.
    void SetCaptionChannelPresent(int32_t kind, int32_t index);
    // Another manifest for the timeline (inserted content); 17 without a timeline.
    int32_t LoadManifest(int32_t kind, const UTF8String& url, int64_t userValue);
    // A track of a period chosen: 1 when the streamer seeks to show it, 65 when nothing is
    // fetched again, 19 without a timeline or in trick play, else the timeline's answer.
    int32_t SelectTrack(int32_t period, int32_t type, int32_t index, const UTF8String& name, bool* changed);
    int32_t SeekToPeriodTime(int32_t period, int64_t time) { return Seek(time, period, false, 1); }
    bool CanTrickPlay(float rate);
    bool CheckTrickPlay(float rate) override { return CanTrickPlay(rate); }
    // The request headers and networking flags to use from now on; the trace client is cleared.
    void SetNetworkingParams(const NetworkingParams& config);
    // The context every request of the stream goes through (not owned; it outlives the
    // streamer); its reachability changes reach the streamer.
    void SetNetworkContext(INet* context);
    void SetListener(StreamerListener* listener) { listenerFanout.Add(listener); }
    void RemoveListener(StreamerListener* listener) { listenerFanout.Remove(listener); }
    int32_t AttachPresenter(PresenterSink* sink);
    // Minutes between reloads of a live stream's main manifest (0 or below: never).
    void SetMasterUpdateInterval(int32_t minutes) { mainUpdateIntervalMin = minutes; }
    // Timeline edits: another manifest's period inserted at a virtual time or
    // a period's local time, a range removed by virtual or local times (ns).
    // 17 without a timeline, else the timeline's answer.
    int32_t InsertByVirtualTime(int64_t time, int32_t manifestId, int64_t userData, int64_t replaceNs,
                                bool atReadPosition, InsertionResult* out);
    int32_t InsertByLocalTime(int32_t period, int64_t localTime, int32_t manifestId, int64_t userData,
                              int64_t replaceNs, bool atReadPosition, InsertionResult* out);
    int32_t RemoveByVirtualTime(int64_t start, int64_t end, bool withReplacement);
    // mode 1: the presenter is not told of the cut.
    int32_t RemoveByLocalTime(int32_t period, int64_t start, int64_t end, bool withReplacement, int32_t mode);
    // Parameters of the manifest server every main manifest is asked through
    // (the streamer keeps a reference); null for none.
    void SetManifestServerParameters(Metadata* parameters);
    // The tag subscription handed to the timeline at the next load.
    int32_t SetSubscribedTags(void* tags) {
        subscribedTags = tags;
        return 0;
    }
    // The start time the main manifest prefers (ns); -1 without a timeline or a preference.
    int64_t GetMediaPreferredStartTime() { return timeline ? timeline->GetMediaPreferredStartTime() : -1; }
    int32_t SetPauseAtPeriodEnd(int32_t period, int64_t value);
    void ClearPauseAtPeriodEnd(int32_t period);
    void SetManifestOnlyMode() { loadMode = 1; }
    void SetDetachedMode();
    void SetNormalMode();
    void SetClient(RequestTracer* tracer) { networkConfiguration.tracer = tracer; }
    void SetDownloadAhead(int64_t ns);
    void SetABRParameters(const SelectorParameters& p);
    void SetBandwidth(int32_t bps);
    int32_t GetPerceivedBandwidth();
    BitrateProfile* GetCurrentProfile();
    int64_t GetLiveStartPosition();
    int32_t SeekToLivePoint();
    // 35 (the presenter cannot decode the profile): seeks again at the position.
    int32_t SeekOnEvent(int32_t event, int64_t position);
    // Downloads stop at this virtual time (0: no hold point).
    void SetHoldAt(int64_t time);
    int32_t ResumeAfterEnded();
    // Fast forward (speed above 0) or rewind from origin: key frames only,
    // placed on a clock that runs at the speed, with silent audio. Always 0.
    int32_t StartTrickPlay(int64_t origin, float speed) override;
    // Back to normal streaming; the position where it resumes.
    int64_t EndTrickPlay(int32_t endKind, bool wait) override;
    int64_t GetTimestampOffset() const { return timestampOffset; }
    NetworkingParams* GetNetworkingParams() { return &networkConfiguration; }
    int32_t State();
    BitrateSelector* Selector() { return &abr; }

    // StreamSource: what the presenter drives the streamer by.
    int32_t SetPlayState(int32_t state) override;
    int32_t SeekToVirtualTime(int64_t time, bool toKeyFrame) override;
    void SetBufferTime(int32_t ms) override;
    void SetPlaybackRate(float rate) override { playbackRate = rate; }
    int32_t GetMediaInfo(StreamMediaInfo* out) override;
    bool HasKeys() override { return hasKeys; }
    // The size the decoder found for the video shown from time on: the playing
    // profile takes it.
    void OnVideoDimensions(int64_t time, int32_t width, int32_t height) override;
    void NoteProfilePlaying(int64_t time, BitrateProfile* profile) override;
    void SuspendDownloads() override { downloadsSuspended = true; }
    void ResumeDownloads() override;

    // The first track parser's answer (0 without parsers).
    int32_t ReleaseManifest(int32_t manifestId);
    // The track being parsed: its segment data ended (or the pass leaves it
    // alone) / its segment is to be fetched again; merged into the cursor
    // moves once the pass is over.
    void MarkTrackFinished() { finishedTracks |= 1u << (currentTrack & 31); }
    void MarkTrackRedownload() { redownloadTracks |= 1u << (currentTrack & 31); }
    void SetPassResult(int32_t code) { passResult = code; }

    // ISampleSink: what the track parsers deliver into.
    int32_t OnSample(MediaSample* sample, int32_t reserved) override;
    void SetSource(IMediaSource*) override {}
    void OnError(int32_t status) override { SetPassResult(status); }
    void OnEndOfStream(int32_t) override { MarkTrackFinished(); }
    void RequestRedownload() override { MarkTrackRedownload(); }

private:
    // Thread and lifecycle.
    static void ThreadBody(Thread*, void* self);
    void Run();
    void ApplyPendingSeek();
    // Records the seek and stops the running pass; the thread applies it.
    int32_t Seek(int64_t target, int32_t periodIndex, bool toKeyFrame, int32_t mode);
    void Stop(bool abort);
    void Close();
    void PushEndOfStream();
    void Wait(int64_t ns);

    // The main manifest.
    void LoadAndParseMainManifest();
    bool UpdateLiveManifest();
    // Reloads the main manifest once its interval has passed (live streams only).
    void CheckMainUpdate();
    // 0, 86 (the new main manifest did not load) or the timeline's update
    // answer (90: the changes wait for apply).
    int32_t UpdateMainManifest(bool apply);
    bool ProbeNetwork();
    static void OnReachability(void* self, bool reachable);

    // One streaming turn and what follows from its result.
    void StreamingTurn();
    int32_t AbrSwitchCheck();
    void HandleResult(int32_t code);
    void Recovery(int32_t code);
    void Hold(int32_t code);
    // direction: 1 up, 0 down; -1 takes the selector's last switch.
    void SendProfileChange(int32_t changeKind, int32_t streamType, bool pauseAtEnd = false, int64_t pauseValue = 0,
                           int32_t direction = -1);
    void SendMediaInfo(int32_t streamType, const StreamMediaInfo& info);
    void SendProfileList();
    // Queues the tag's cue in the collector's events, at its offset from the collected media.
    void QueueCueEvent(Metadata* tag, SampleCollector& c, bool lastSegment);
    // Checks the collected audio and video against what was delivered;
    // false when the set was dropped to be fetched again from re-aligned positions.
    bool AlignCollected(SegmentSet* set, SampleCollector& c, bool resetSet, bool withSwitch);
    void DropCollected(SampleCollector& c, bool notify);
    bool FailoverAllowed();
    void FlushParsers(bool discard);
    void DropTrackState();
    void SetAlignmentMasks(uint32_t advance, uint32_t redownload);

    // Downloads.
    void CollectSegmentSet(SegmentRequest& request, SampleCollector& collector);
    int32_t DownloadSegmentSet(SegmentSet* set, int32_t baseTrack, SampleCollector& collector,
                               ManifestBase* manifest, bool cacheable);
    void MergeParserMediaInfo(StreamMediaInfo& out);
    // Fills the caption segment cache from the request's text sets and opens their loaders.
    void CacheWebVTT(SegmentRequest& request, bool live);
    // The opened loader of a cached caption segment, taken out of the cache; null when none.
    LoaderComponent* TakeCachedLoader(const UTF8String& url, int64_t offset, int64_t length);
    void ClearWebVTTCache();
    // The caption sets, each in turn on the track base, until one fails (passResult says);
    // each fetched set is marked delivered.
    void DownloadTextSets(KernelArray<SegmentSet*>& sets, int32_t base, SampleCollector& collector,
                          ManifestBase* manifest, bool live);
    // The caption segments a text track choice left undelivered between what plays and
    // the cursor (to the end once the stream was fetched to it), fetched with the tracks'
    // state aside; their documents go to the presenter at once.
    void FetchSubtitlesBehind();
    // The first parser's format, then each further parser's audio and video
    // where it has them: any codec word but 1, or (anyCodecWord false) minCodec and above.
    void MergeParserFormats(StreamMediaInfo& out, int32_t minCodec, bool anyCodecWord);
    bool GrowTracks(int32_t n);  // false when an array cannot grow
    // The index the parser read with the segment's headers (an MP4 file's
    // "sidx") tells the set where the subsegments lie; false when it has none.
    bool HandSegmentIndex(ParserComponent* parser, SegmentSet* set, int32_t stream);
    void ShrinkTracks(int32_t n);
    // A loader of the stream's kind; measured: its transfers feed the bandwidth estimate.
    LoaderComponent* NewLoader(bool measured = true);
    // A loader or parser goes only after whatever reads from it let go of it.
    void DestroyLoader(LoaderComponent* loader);
    void DestroyParser(ParserComponent* parser);
    void DestroyDecryptor(SegmentDecryptor* decryptor);
    // Feeds the track's parser from the loader: directly, or through the
    // track's decryptor when the segment is encrypted as a whole. 0 or a failure.
    int32_t Connect(int32_t track, LoaderComponent* loader, DecryptionInfo* key, bool endsResource);
    void SetSegmentError(const UTF8String& url);
    // The key table: the entry for key (found, or added with a new decryptor)
    // in index; 0 or 56 when no decryptor could be made.
    int32_t PrepareKey(DecryptionInfo* key, int32_t* index);
    // Once per load, the key of the first segment, so that it is fetched early.
    void PrepareFirstKey();
    // Makes the decryptor of key the current track's; 0 or PrepareKey's failure.
    int32_t PrepareTrackKey(DecryptionInfo* key);
    // Connects the track's loader, its decryptor (for whole-segment keys) and
    // its parser, with the track's own decryption state, before its bytes flow.
    void WireTrack(int32_t track, int32_t method);
    // Decrypts a sample with encrypted ranges through the active key entry.
    void DecryptSample(MediaSample* sample);
    void RemoveKeys();
    void AnnounceDownload(int32_t track, SegmentSet* set, int32_t stream, int32_t parserType);

    // An initialisation section a track's parser read: a parser that holds it
    // needs it again only when the stream names another.
    struct InitSection {
        UTF8String url;
        int64_t offset = 0;
        int64_t length = 0;
        bool Same(const UTF8String& u, int64_t o, int64_t l) const {
            return url.length && o == offset && l == length && UTF8String::Compare(u, url) == 0;
        }
    };
    // The per-track working state of the current profile, set aside while a
    // look-back or splice downloads with fresh parsers and loaders.
    struct TrackStateSave {
        KernelArray<ParserComponent*> parsers;
        KernelArray<LoaderComponent*> loaders;
        KernelArray<DecryptionState*> buffers;
        KernelArray<SegmentDecryptor*> decryptors;
        KernelArray<UTF8String> urls;
        KernelArray<InitSection> inits;
        KernelArray<int64_t> sampleTimes, offsets, lengths;
        uint32_t finished = 0, redownload = 0;
    };
    void SetTrackStateAside(TrackStateSave& saved);
    // Lets go of what the temporary download made and restores saved.
    void PutTrackStateBack(TrackStateSave& saved);
    // Downloads the set step sets before the cursor in front of what c holds;
    // false when there is no such set (or the download failed: passResult says).
    bool LookBack(SampleCollector& c, int32_t step);
    // The media time of the first key frame of the set after the cursor's
    // (fetched with the track state aside); INT64_MAX when there is none.
    int64_t KeyFrameAhead();
    // A set whose media ends before the seek target (media time target - w): the sets after
    // the cursor's are read, whole, into c until its media reaches the target; the cursor steps
    // over them with its next move (setsReadAhead). The request takes the last set's end
    // marks and setEnd its end. False when a download failed (passResult says) or the
    // streamer quits or aborts.
    bool ReadOnToTarget(SegmentRequest& request, SampleCollector& c, int64_t w, int64_t target, int64_t* setEnd);
    // After a switch: the previous profile's pictures up to the new profile's
    // first key frame (and its sound up to the new sound) go in front of c.
    void SpliceSwitch(SampleCollector& c);
    void DropPreviousParsers();

    // Sending.
    void Send(SampleCollector& c, int64_t skip, int64_t endLimit, int64_t readPosition, bool lastSegment,
              uint32_t advanceMask);
    void PushGap(int64_t length);
    // After a timeline edit: a cut of length at time announced to the presenter
    // when it lies before what plays (kind 21 before the presenter's position).
    void AnnounceEdit(int64_t editPoint, int64_t position, int64_t length, int64_t time);
    void AnnounceInsert(int32_t periodIndex, int64_t at, int64_t position);
    void AfterEdit(bool prefetch);
    void AfterRemoval(bool readHeadChanged, bool currentRemoved);

    // Trick play.
    void TrickPlayTurn();
    // The first turn after StartTrickPlay: a trick-play profile and the seek
    // to the origin. False when the turn ends there.
    bool InitializeTrickPlay(int32_t* result);
    // Until the thread signals that it let go of its working sets.
    void WaitForAck();
    void EndTrickPlayOnError(int32_t code);
    // Re-aligns the timeline when the collected video lies too far from
    // where the set should be; true when the set is dropped.
    bool TrickPlayRedownload(SegmentSet* set, SampleCollector& c, int64_t position);
    void SendTrickPlaySet(SegmentSet* set, SampleCollector& c, int32_t skip);
    // Pushes one video sample on the trick-play clock, with the repeats of
    // the last key frame and the silent audio before it; false once trick
    // play stopped.
    bool PushTrickPlaySample(MediaSample* s);
    void PushSilentAudioUpTo(int64_t time);
    void ReleaseRepeatSamples();
    void CreateSilentAudio();
    void Notify(int32_t code, const UTF8String& text, bool error) { listenerFanout.OnNotification(code, text, error); }
    void NotifyPeriod(int32_t code);
    int64_t NowMs();

    Mutex lock;
    Thread thread;
    Event wakeEvent;
    Event ackEvent;
    bool threadStarted = false;

    std::atomic<bool> seekApplied{false};
    std::atomic<bool> prefetchRequested{false};
    uint32_t advanceMask = 0;
    uint32_t redownloadMask = 0;
    std::atomic<bool> networkDown{false};  // written by the context's watch thread
    INet* networkContext = nullptr;
    bool skipAnnounced = false;
    bool syncTestDone = false;
    int32_t setsReadAhead = 0;  // sets after the cursor's already read and sent: the next move steps over them
    int32_t alignDrops = 0;  // sets dropped in a row to re-align; bounded so that a stream cannot loop
    int32_t liveRefreshIntervalMs = 10000;
    int32_t nextRefreshWaitMs = 10000;
    UTF8String url;
    int64_t loadArgument = 0;
    ManifestFactory* manifestFactory = nullptr;
    PeriodTimeline* timeline = nullptr;
    StreamerListenerFanout listenerFanout;
    int32_t failureCount = 0;

    // Per track of the current segment set.
    KernelArray<ParserComponent*> trackParsers;
    // The parsers of the profile switched away from, kept for one turn: the
    // send step may fetch that profile's set once more to fill the gap up to
    // the new profile's first key frame.
    KernelArray<ParserComponent*> previousTrackParsers;
    KernelArray<LoaderComponent*> segmentLoaders;
    KernelArray<UTF8String> trackUrls;
    KernelArray<InitSection> trackInits;  // per track, the one its parser read last
    KernelArray<int64_t> lastSampleTimes;
    KernelArray<int64_t> rangeOffsets;
    KernelArray<int64_t> rangeLengths;
    KernelArray<DownloadStats> downloadStats;
    KernelArray<SegmentDecryptor*> trackDecryptors;  // the key table's, not owned
    KernelArray<DecryptionState*> segmentBuffers;    // per track its decryption state, counted
    KernelArray<KeyEntry> keyTable;
    KernelArray<WebVTTCacheEntry> openSegments;  // under lock
    LoaderComponent* networkProbe = nullptr;     // the probe being read, under lock: Stop cancels it
    ManifestTrackListener trackListener;  // the current period's manifest, for the parsers
    int32_t activeKeyIndex = -1;
    bool firstKeyPrepared = false;
    std::atomic<int32_t> currentTrack{0};
    int32_t laggingTrack = 0;
    uint32_t excludedTracks = 0;

    BitrateSelector abr;
    StreamMediaInfo mediaInfo;
    StreamMediaInfo previousMediaInfo;
    int32_t manifestKind = 0;
    std::atomic<int32_t> state{kStreamerNone};
    int32_t loaderType = 15;
    PresenterSink* presenter = nullptr;
    std::atomic<int32_t> desiredPlayState{3};
    float playbackRate = 1.0f;
    int64_t downloadAheadNs = 2000000000;
    bool wholeSegmentPass = false;
    int64_t lastLiveRefreshMs = 0;
    uint32_t lastMainUpdateMs = 0;  // engine clock; 0 until the first check arms the timer
    int32_t mainUpdateIntervalMin = -1;
    bool mainUpdatePending = false;
    Metadata* manifestServerParameters = nullptr;  // one reference held
    void* subscribedTags = nullptr;
    int32_t seekPeriodIndex = -1;
    std::atomic<int64_t> seekTarget{INT64_MAX};
    int64_t audioPosition = 0;
    int64_t videoPosition = 0;
    int64_t sentPosition = 0;
    int64_t mediaBase = INT64_MAX;
    int64_t timestampOffset = 0;
    int64_t eventShift = 0;
    int64_t lastLiveStart = INT64_MAX;
    int32_t discontinuityCount = 0;
    bool keyFrameAlign = false;
    bool needsSync = false;
    bool skippedSegment = false;
    bool periodJustChanged = false;
    bool discontinuity = true;
    std::atomic<int32_t> abortState{0};
    std::atomic<int32_t> passResult{0};
    std::atomic<uint32_t> finishedTracks{0};
    std::atomic<uint32_t> redownloadTracks{0};
    bool trackSwitched = false;
    bool audioOnlyProfile = false;
    SampleCollector* sampleCollector = nullptr;
    int64_t sampleTimeShift = 0;
    int64_t holdAt = INT64_MAX;
    bool playRequested = false;
    std::atomic<bool> quitRequested{false};
    bool mediaInfoPending = false;
    int32_t trackMediaMask = 0;
    int32_t seekMode = 1;
    bool abrCheckPending = true;
    int64_t videoEndLimit = INT64_MAX;
    int64_t audioEndLimit = INT64_MAX;
    bool audioLimitReached = false;
    bool videoLimitReached = false;
    int32_t lastReportedBandwidth = -1;
    UTF8String errorDetail;
    bool decoderFailover = false;
    float trickPlaySpeed = 0;
    int64_t trickPlayOrigin = INT64_MAX;
    std::atomic<bool> trickPlayInitialized{false};
    std::atomic<bool> trickPlayEndRequested{false};
    bool trickPlayReposition = false;
    int64_t trickPlayLastStart = 0;
    int32_t trickPlayEndKind = 0;
    bool trickKeptFirst = false;  // a sample other than a frame was pushed in this set
    bool trickFirstVisited = false;
    MediaSample* lastKeyFrame = nullptr;
    MediaSample* lastRepeatSample = nullptr;
    int32_t trickRedownloads = 0;
    ClosedCaptionsControl* closedCaptions = nullptr;
    bool captionsWereEnabled = false;
    std::atomic<bool> subtitlesBehind{false};  // a text track was chosen: fetch what lies behind
    bool endAnnounced = false;                 // the thread's: the presenter was told the end
    MediaSample* silentAACConfig = nullptr;
    MediaSample* silentAAC = nullptr;
    MediaSample* silentAC3 = nullptr;
    MediaSample* silentEAC3 = nullptr;
    bool hasKeys = false;
    std::atomic<bool> downloadsSuspended{false};
    int32_t loadMode = 0;
    int32_t switchReason = 0;
    NetworkingParams networkConfiguration;
    int32_t emptySetCount = 0;
    bool failoverSwitched = false;
    int64_t programTimeBase = 0;
    int64_t segmentSetEnd = INT64_MAX;
    bool periodChanged = false;
    bool timelineEdited = false;
    int32_t currentPeriodId = 0;
};
