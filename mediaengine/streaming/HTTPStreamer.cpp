/*
 * Drives a stream from a worker thread and takes the requests that steer it. Load checks its
 * arguments, tears down the previous stream and starts the thread, whose Run loop serves pending
 * prefetches and seeks first and then does one turn of work for the current state. Requests such
 * as Seek or SelectTrack leave flags and targets behind and signal wakeEvent, and the thread acts
 * on them at its next turn. Samples come back through OnSample, which filters them into the
 * current collector. Stop has to join the thread before Close destroys the timeline and track
 * state that the thread works on.
 */
#include "mediaengine/streaming/HTTPStreamer.h"

#include <algorithm>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/manifests/HLSAttributes.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/net/NetContext.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/streaming/PeriodTimeline.h"

namespace {

constexpr int64_t kStreamerPollNs = 10000000;  // waits poll the quit flag this often

// Which loader a URL needs: 15 a local file, 16 HTTP(S), 0 neither.
int32_t LoaderTypeForUrl(const UTF8String& url) {
    const char* u = url.c_str();
    if (!u) return 0;
    if (strncasecmp(u, "http://", 7) == 0 || strncasecmp(u, "https://", 8) == 0) return kHTTPLoader;
    // The scheme tests ignore case. A URL with none of these prefixes still counts as a local file
    // unless ClassifyURL answers 2.
    if (strncasecmp(u, "file://", 7) == 0 || ClassifyURL(url) != 2) return kLocalFileLoader;
    return 0;
}

}  // namespace

HTTPStreamer::HTTPStreamer(IEngine* e)
    : abr(e && e->GetSettings() ? e->GetSettings()->value2 : 30000) {
    engine = e;
    type = kHTTPStreamer;
    lock.Init();
    thread.Create();
    wakeEvent.Init(false);
    ackEvent.Init(false);
}

// The order matters: the network callback is detached first so that it cannot reach a
// half-destroyed object, Close then joins the thread, and the events and the mutex go last because
// the thread and Close use them.
HTTPStreamer::~HTTPStreamer() {
    SetNetworkContext(nullptr);
    Close();
    ReleaseRepeatSamples();
    for (MediaSample* s : {silentAACConfig, silentAAC, silentAC3, silentEAC3})
        if (s) s->Release();
    if (manifestServerParameters) manifestServerParameters->Release();
    ackEvent.Destroy();
    wakeEvent.Destroy();
    thread.Destroy();
    lock.Destroy();
}

// Whole milliseconds, rounded down: 1999999 ns gives 1. Without a kernel each reading is 0, so
// elapsed times come out as 0 too.
int64_t HTTPStreamer::NowMs() {
    IKernel* k = GetKernel();
    return k ? k->GetMonotonicTime() / 1000000 : 0;
}

void HTTPStreamer::Wait(int64_t ns) {
    // In small steps, so that a quit request ends any wait.
    int64_t left = ns;
    while (!quitRequested && left > 0) {
        // A wait of 25 ms runs as steps of 10, 10 and 5 ms, with the quit flag read before each; a
        // signal on wakeEvent ends the whole wait, not just the step.
        const int64_t step = std::min(left, kStreamerPollNs);
        if (wakeEvent.Wait(&step)) return;
        left -= step;
    }
}

int32_t HTTPStreamer::State() { return state.load(); }

void HTTPStreamer::NotifyPeriod(int32_t code) {
    char text[48];
    snprintf(text, sizeof text, "periodIndex::=%d", timeline ? timeline->GetCurrentPeriodIndex() : 0);
    Notify(code, UTF8String(text), false);
}

int32_t HTTPStreamer::GetTimeline(PeriodTimeline** out) {
    if (!timeline) return kNoTimeline;
    *out = timeline;
    return kSuccess;
}

void HTTPStreamer::OnCaptionServiceSeen(int32_t kind, int32_t index) {
    // Marked at the position sent so far, whereas SetCaptionChannelPresent marks the position the
    // presenter is playing.
    if (timeline) timeline->SetCaptionChannelPresent(sentPosition, kind, index);
}

void HTTPStreamer::SetClosedCaptions(ClosedCaptionsControl* component) {
    MutexLocker l(&lock);
    closedCaptions = component;
    if (timeline) timeline->SetClosedCaptions(component);
}

void HTTPStreamer::SetCaptionChannelPresent(int32_t kind, int32_t index) {
    if (timeline && presenter) timeline->SetCaptionChannelPresent(presenter->GetCurrentPosition(), kind, index);
}

int32_t HTTPStreamer::LoadManifest(int32_t kind, const UTF8String& url, int64_t userValue) {
    if (!timeline) return kWaitingForInit;
    const int32_t r = timeline->LoadManifest(kind, url, userValue);
    // Set whatever the timeline answered. The prefetch itself runs on the streamer's thread, and
    // the signal cuts short a wait that the thread may be in.
    prefetchRequested = true;
    wakeEvent.Signal();
    return r;
}

int32_t HTTPStreamer::SelectTrack(int32_t period, int32_t type, int32_t index, const UTF8String& name,
                                  bool* changed) {
    bool flag = false;
    if (changed) *changed = false;
    if (!timeline || state == kStreamerTrickPlay) return kInvalidOperation;
    {
        // The lock covers the choice alone and is released before the seek or the presenter call
        // below. A failure returns here with changed already filled in.
        MutexLocker l(&lock);
        const int32_t r = timeline->SelectTrack(period, type, index, name, &flag);
        if (changed) *changed = flag;
        if (r != kSuccess) return r;
    }
    if (type == 3) {
        // The cues of another rendition come from its own segments: those of what was fetched
        // already are fetched again by the thread, without a seek.
        subtitlesBehind = true;
        wakeEvent.Signal();
    }
    if (!playRequested) return kSuccess;
    if (flag) {
        // Only a change to what plays now is fetched again, from where it plays.
        int64_t position = presenter ? presenter->GetCurrentPosition() : 0;
        // The lookup gets a copy by pointer, so position keeps the virtual time that the clamp and
        // the seek need.
        int64_t local = position;
        const int32_t playing = timeline->GetPeriodIndexAt(&local);
        // A change to a period whose manifest is not the playing one needs no seek: nothing on
        // screen depends on it.
        if (!timeline->SharesManifest(period, playing)) return kSuccess;
        // The upper bound is raised to at least the start, because std::clamp is undefined when
        // its bounds are reversed, as they would be if the end lay before the start.
        position = std::clamp(position, timeline->GetVirtualStartTime(),
                              std::max(timeline->GetVirtualStartTime(), timeline->GetVirtualEndTime()));
        Seek(position, -1, true, 2);
        return 1;
    }
    if (type == 3 && presenter) presenter->RefreshCaptions(2);
    return kNullOperation;
}

bool HTTPStreamer::CanTrickPlay(float rate) {
    // Rates above 0 up to maxPlayoutRate need no trick-play support from the stream. With a
    // maximum of 2, 1.5 passes here, while 4 or -1 depends on the period at the playing position.
    if (rate > 0 && rate <= abr.Parameters().maxPlayoutRate) return true;
    if (!timeline) return false;
    int64_t position = presenter ? presenter->GetCurrentPosition() : 0;
    return timeline->SupportsTrickPlay(timeline->GetPeriodIndexAt(&position));
}

void HTTPStreamer::SetNetworkingParams(const NetworkingParams& c) { networkConfiguration.Assign(c); }

void HTTPStreamer::SetNetworkContext(INet* context) {
    if (context == networkContext) return;
    // The context calls one listener: the one it called for this streamer must not outlive it.
    if (networkContext) networkContext->SetNetworkChangeListener(nullptr, nullptr);
    networkContext = context;
    if (context) context->SetNetworkChangeListener(&HTTPStreamer::OnReachability, this);
}

void HTTPStreamer::OnReachability(void* self, bool reachable) {
    auto* s = static_cast<HTTPStreamer*>(self);
    // Notifies only on the change from reachable to unreachable. The exchange stores the new value
    // and returns the old one, so a repeated report of the same state ends here, and a return of
    // the network just clears the flag.
    if (s->networkDown.exchange(!reachable) == !reachable || reachable) return;
    s->Notify(kNetworkDown, UTF8String(""), false);
    s->prefetchRequested = true;
}

void HTTPStreamer::SetManifestServerParameters(Metadata* parameters) {
    MutexLocker l(&lock);
    // The new reference is taken before the old one is dropped, so passing the object already held
    // cannot destroy it in between.
    if (parameters) parameters->AddRef();
    if (manifestServerParameters) manifestServerParameters->Release();
    manifestServerParameters = parameters;
}

int32_t HTTPStreamer::SetPauseAtPeriodEnd(int32_t period, int64_t value) {
    return timeline ? timeline->SetPauseAtPeriodEnd(period, value) : int32_t(kWaitingForInit);
}

void HTTPStreamer::ClearPauseAtPeriodEnd(int32_t period) {
    if (timeline) timeline->ClearPauseAtPeriodEnd(period);
}

void HTTPStreamer::SetDetachedMode() {
    loadMode = 2;
    // Only a stream in the refresh-only state moves to paused. The compare-exchange leaves any
    // other state alone, even one the thread sets at this very moment.
    int32_t expected = kStreamerRefreshOnly;
    state.compare_exchange_strong(expected, kStreamerPaused);
}

void HTTPStreamer::SetNormalMode() {
    loadMode = 0;
    int32_t expected = kStreamerRefreshOnly;
    state.compare_exchange_strong(expected, kStreamerPaused);
}

void HTTPStreamer::SetBufferTime(int32_t ms) {
    MutexLocker l(&lock);
    abr.SetBufferTime(ms);
}

void HTTPStreamer::SetABRParameters(const SelectorParameters& p) {
    MutexLocker l(&lock);
    abr.SetParameters(p);
}

void HTTPStreamer::SetBandwidth(int32_t bps) {
    MutexLocker l(&lock);
    abr.SetBandwidth(bps);
}

int32_t HTTPStreamer::GetPerceivedBandwidth() {
    MutexLocker l(&lock);
    return abr.GetPerceivedBandwidth();
}

BitrateProfile* HTTPStreamer::GetCurrentProfile() { return abr.CurrentProfile(); }

void HTTPStreamer::SetDownloadAhead(int64_t ns) {
    MutexLocker l(&lock);
    downloadAheadNs = ns;
}

void HTTPStreamer::ResumeDownloads() {
    downloadsSuspended = false;
    wakeEvent.Signal();
}

int32_t HTTPStreamer::ResumeAfterEnded() {
    MutexLocker l(&lock);
    int32_t expected = kStreamerEnded;
    if (state.compare_exchange_strong(expected, kStreamerStreaming)) wakeEvent.Signal();
    return kSuccess;
}

int64_t HTTPStreamer::GetLiveStartPosition() {
    if (!timeline) return 0;
    // Without a presenter to ask, a buffer of 40000 ms is assumed.
    return timeline->GetLiveStartTime(presenter ? presenter->GetBufferTimeMs() : 40000);
}

int32_t HTTPStreamer::SetPlayState(int32_t wanted) {
    MutexLocker l(&lock);
    desiredPlayState = wanted;
    // Outside these two states the wish is only stored. Run sets playRequested itself once the
    // stream reaches streaming, which covers a play request made during the manifest load.
    if (wanted == 2 && (state == kStreamerStreaming || state == kStreamerPaused)) {
        playRequested = true;
        wakeEvent.Signal();
    }
    return kSuccess;
}

void HTTPStreamer::SetHoldAt(int64_t time) {
    // INT64_MAX stands for no hold point, so comparing a position with holdAt needs no special
    // case for 0.
    holdAt = time == 0 ? INT64_MAX : time;
    wakeEvent.Signal();
}

int32_t HTTPStreamer::SeekOnEvent(int32_t event, int64_t position) {
    MutexLocker l(&lock);
    if (event != kVideoProfileNotSupported || !timeline) return kSuccess;
    const int64_t start = timeline->GetVirtualStartTime();
    // The position is brought into the timeline's range first. Seek locks again while this lock is
    // held, so the call relies on the mutex being re-entrant.
    return Seek(position < start ? start : std::min(position, timeline->GetVirtualEndTime()), -1, true, 3);
}

int32_t HTTPStreamer::AttachPresenter(PresenterSink* sink) {
    if (sink != presenter) {
        if (presenter) presenter->AttachSource(nullptr);
        // Detaching stops the thread while presenter still points to the old sink, so the thread
        // never sees the pointer vanish in the middle of a turn.
        if (!sink) Stop(true);
        presenter = sink;
        if (sink) sink->AttachSource(this);
    }
    return 1;
}

int32_t HTTPStreamer::SeekToVirtualTime(int64_t t, bool toKeyFrame) {
    if (!timeline) return kWaitingForInit;
    if (t < timeline->GetVirtualStartTime() || t > timeline->GetVirtualEndTime()) return kInvalidSeekTime;
    const int64_t live = GetLiveStartPosition();
    // On a live timeline the target is capped at the live start. With a window of 0 to 100 s and a
    // live start of 60 s, a request for 80 s goes to 60 s and one for 30 s stays as it is.
    return Seek(live == -1 || !timeline->IsDynamic() ? t : std::min(t, live), -1, toKeyFrame, 1);
}

int32_t HTTPStreamer::SeekToLivePoint() {
    if (!timeline) return kWaitingForInit;
    const int64_t live = GetLiveStartPosition();
    if (live == -1 || !timeline->IsDynamic()) return kInvalidOperation;
    return Seek(live, -1, true, 1);
}

int32_t HTTPStreamer::Seek(int64_t target, int32_t periodIndex, bool toKeyFrame, int32_t mode) {
    if (!timeline) return kWaitingForInit;
    char detail[128];
    snprintf(detail, sizeof detail, "pts: %f, period: %d, tokey: %s", double(target) * 1e-9, periodIndex,
             toKeyFrame ? "true" : "false");
    TraceSpan span(networkConfiguration.tracer, "streamer.seek", detail);
    {
        MutexLocker l(&lock);
        // One pending seek is held. A second call before the thread's next turn overwrites the
        // first, so the last target wins.
        seekPeriodIndex = periodIndex;
        seekTarget = target;
        seekApplied = false;
        keyFrameAlign = toKeyFrame;
        seekMode = mode;
        // The running pass stops at its next read; the thread applies the
        // seek before its next turn. Only the loaders are aborted from here:
        // the parsers belong to the streamer's thread.
        abortState = 1;
        for (LoaderComponent* loader : segmentLoaders)
            if (loader) loader->Abort();
        for (WebVTTCacheEntry& e : openSegments)
            if (e.loader) e.loader->Abort();
        timeline->ResetSubtitleCaches(INT64_MIN, INT64_MAX);
        wakeEvent.Signal();
    }
    return kSuccess;
}

int32_t HTTPStreamer::GetMediaInfo(StreamMediaInfo* out) {
    if (!timeline) return kWaitingForInit;
    MutexLocker l(&lock);
    // A further parser speaks for a medium when it has one (codec word other than 1).
    if (trackParsers.count) MergeParserFormats(mediaInfo, kCodecNone + 1, true);
    *out = mediaInfo;
    return kSuccess;
}

int32_t HTTPStreamer::ReleaseManifest(int32_t manifestId) {
    MutexLocker l(&lock);
    ParserComponent* first = trackParsers.count ? trackParsers[0] : nullptr;
    return first ? first->ReleaseManifest(manifestId) : kSuccess;
}

// Owns the sample from here on: each path releases it or hands it to the collector. The return
// value is 0 throughout, and a stop of the pass is signalled through abortState and the parsers'
// Abort.
int32_t HTTPStreamer::OnSample(MediaSample* s, int32_t) {
    if (!s) return 0;
    // As an unsigned number, a negative track index becomes huge, so the single comparison with
    // count rejects it as well. The times recorded below are media times, taken before
    // sampleTimeShift is subtracted.
    const uint32_t track = uint32_t(currentTrack.load());
    if (sampleCollector && track < downloadStats.count) {
        DownloadStats& d = downloadStats[track];
        d.minTime = std::min(d.minTime, s->time);
        d.maxTime = std::max(d.maxTime, s->time);
    }
    // Mask 3 takes video from this track and mask 1 takes audio; the other medium is dropped. Mask
    // 0 lets both through.
    if ((trackMediaMask == 3 && s->kind == kMediaAudio) || (trackMediaMask == 1 && s->kind == kMediaVideo)) {
        s->Release();
        return 0;
    }
    // A decoder configuration arrives before the pictures that need it, so an unsupported profile
    // is refused here: higher choices are excluded, the pass is aborted and a new selector check
    // is requested. The lock is released before the listener is notified.
    if ((s->sampleType == kSampleAVCConfig || s->sampleType == kSampleHEVCConfig) && engine &&
        !engine->CheckDecoderSupport(s) && state != kStreamerStopped) {
        abr.ExcludeAbove();
        {
            MutexLocker l(&lock);
            decoderFailover = true;
            advanceMask = redownloadMask = 0;
            abrCheckPending = true;
            switchReason = 3;
            abortState = 1;
            // The caption segments opened ahead belong to the refused profile's step.
            ClearWebVTTCache();
            for (ParserComponent* p : trackParsers)
                if (p) p->Abort();
        }
        s->Release();
        // With no profile left to fall back to, the failure becomes final, and Run leaves its loop
        // on the stopped state.
        if (!abr.HasUsableProfile()) {
            state = kStreamerStopped;
            Notify(kVideoProfileNotSupported, timeline ? timeline->FormatPeriodError() : UTF8String(""), true);
        }
        return 0;
    }
    if (s->kind == kMediaVideo && s->time >= videoEndLimit) videoLimitReached = true;
    if (s->kind == kMediaAudio && s->time >= audioEndLimit) audioLimitReached = true;
    // A video-only track is complete at the video limit and an audio-only track at the audio
    // limit. A track with both needs both: if video has reached its limit and audio has not, the
    // samples of either medium are still collected.
    const bool complete = (trackMediaMask == 3 && videoLimitReached) ||
                          ((trackMediaMask == 1 || (trackMediaMask == 0 && videoLimitReached)) && audioLimitReached);
    if (complete) {
        // The value 2 keeps this planned end apart from the 1 that Seek, Stop and a refused
        // decoder set.
        abortState = 2;
        if (track < trackParsers.count && trackParsers[track]) trackParsers[track]->Abort();
        s->Release();
        return 0;
    }
    if (s->kind == kMediaAudio) {
        const BitrateProfile* p = abr.CurrentProfile();
        if (p && p->audioOnly) s->flags |= kSampleFlagAudioOnly;
    }
    s->time -= sampleTimeShift;
    if (sampleCollector) {
        AddToCollector(*sampleCollector, s);
        if (track < lastSampleTimes.count) lastSampleTimes[track] = s->time;
    } else {
        s->Release();
    }
    return 0;
}

int32_t HTTPStreamer::Load(const UTF8String& newUrl, int32_t kind, int32_t newLoaderType, int64_t argument) {
    TraceSpan span(networkConfiguration.tracer, "streamer.load", newUrl.c_str());
    if (!presenter && loadMode == 0) return kWaitingForInit;
    if (kind < 2 || kind > 5) return kUnsupportedConfig;
    if (!newUrl.data || newUrl.length == 0) return kInvalidParameter;
    if (LoaderTypeForUrl(newUrl) != newLoaderType) return kProtocolNotSupported;
    // Called before the lock is taken, because Close joins the old thread and that thread takes
    // the lock in its turns. Arguments are checked earlier, so a refused call up to this point
    // leaves the running stream untouched.
    Close();
    MutexLocker l(&lock);
    abr.FullReset();
    manifestKind = kind;
    loaderType = newLoaderType;
    loadArgument = argument;
    const int32_t factoryType = kind == 3 ? kHLSManifestFactory : kind == 4 || kind == 6 ? kSingleFileManifestFactory
                                : kind == 5 ? kDASHManifestFactory : kind == 2 ? 24 : kUnknownComponent;
    manifestFactory = engine ? dynamic_cast<ManifestFactory*>(engine->CreateComponent(factoryType)) : nullptr;
    if (!manifestFactory) return kComponentCreationFailure;
    url = newUrl;
    state = kStreamerLoadMainManifest;
    // Close left the quit and abort flags set; both have to be cleared before the thread starts,
    // or Run would return at once.
    quitRequested = false;
    abortState = 0;
    if (timeline) timeline->ResumeReads();
    wakeEvent.Reset();
    threadStarted = thread.Start("HTTPStreamer", ThreadBody, this);
    return threadStarted ? 1 : int32_t(kGenericError);
}

void HTTPStreamer::ThreadBody(Thread*, void* self) { static_cast<HTTPStreamer*>(self)->Run(); }

void HTTPStreamer::Run() {
    while (!quitRequested) {
        // The exchange consumes the request before the work starts, so one made meanwhile is kept
        // for the next turn. When the network is down, the request is put back and tried again
        // after 3 s, or sooner on a signal.
        if (prefetchRequested.exchange(false) && timeline && timeline->PrefetchPeriod(&abr) == kNetworkDown) {
            Notify(kNetworkDown, UTF8String(""), false);
            prefetchRequested = true;
            Wait(3000000000);
        }
        // Seeks are applied between turns, when no pass is using the parsers. A seek that fails
        // resets the mode to 1.
        if (seekTarget != INT64_MAX && !seekApplied && state != kStreamerStopped) {
            ApplyPendingSeek();
            if (!seekApplied) seekMode = 1;
        }
        while (downloadsSuspended && !quitRequested) Wait(kWaitForever);
        if (subtitlesBehind.exchange(false)) FetchSubtitlesBehind();
        // The end is told once each time the stream reaches it, whatever wakes the thread after.
        if (State() != kStreamerEndOfStream) endAnnounced = false;
        switch (State()) {
            case kStreamerLoadMainManifest: LoadAndParseMainManifest(); break;
            case kStreamerStreaming: StreamingTurn(); break;
            case kStreamerTrickPlay: TrickPlayTurn(); break;
            case kStreamerPaused: {
                MutexLocker l(&lock);
                for (LoaderComponent* loader : segmentLoaders)
                    if (loader) loader->Pause(false);
            }
                [[fallthrough]];
            case kStreamerRefreshOnly: {
                const int64_t before = NowMs();
                Wait(int64_t(nextRefreshWaitMs) * 1000000);
                // The live manifest is reloaded only after a full, undisturbed wait. A wake-up
                // means a request is pending, and that goes first.
                if (!quitRequested && !wakeEvent.IsSignalled() && NowMs() - before >= nextRefreshWaitMs)
                    UpdateLiveManifest();
                break;
            }
            case kStreamerEndOfStream:
                if (!endAnnounced) {
                    PushEndOfStream();
                    if (presenter) presenter->EndOfData(passResult);
                    endAnnounced = true;
                }
                // Tells a caller waiting on ackEvent that the thread is idle and has finished its
                // turn.
                ackEvent.Signal();
                Wait(kWaitForever);
                break;
            case kStreamerStopped: quitRequested = true; break;
            case kStreamerSuspended:
                ackEvent.Signal();
                Wait(kWaitForever);
                break;
            default: Wait(kWaitForever); break;
        }
        {
            MutexLocker l(&lock);
            // In mode 1, manifest only, play and pause wishes do not move the state. Otherwise 3
            // pauses a running stream, and any other wish resumes a paused one, into trick play if
            // a speed is set.
            if (loadMode != 1) {
                const int32_t s = State();
                if (desiredPlayState == 3 && (s == kStreamerStreaming || s == kStreamerTrickPlay))
                    state = kStreamerPaused;
                else if (s == kStreamerPaused && desiredPlayState != 3)
                    state = trickPlaySpeed != 0 ? kStreamerTrickPlay : kStreamerStreaming;
                // Play asked for while the main manifest loaded: the stream plays now, and track
                // choices and timeline edits are to act on what plays.
                if (desiredPlayState == 2 && State() == kStreamerStreaming) playRequested = true;
            }
        }
        // Requests that signal store their flag or state first, and the loop tests those again
        // before it waits, so clearing a signal raised during this turn loses no request.
        wakeEvent.Reset();
    }
}

void HTTPStreamer::PushEndOfStream() {
    // Segment failures counted on the way are reported as one error at the end of the stream, and
    // the count then starts afresh.
    if (failureCount != 0) {
        Notify(kFileNotFound, errorDetail, true);
        failureCount = 0;
    }
    if (!presenter) return;
    MediaSample* s = CreateMediaSample(engine ? engine->GetBufferPool() : nullptr, kMediaVideo,
                                       kSampleEndOfSequence, sentPosition, nullptr, 0);
    if (!s) return;
    s->videoCodec = mediaInfo.videoCodec;
    presenter->PushSample(s, false);
}

void HTTPStreamer::ApplyPendingSeek() {
    MutexLocker l(&lock);
    if (abrCheckPending) {
        AbrSwitchCheck();
        abrCheckPending = false;
    }
    if (!presenter || !timeline) {
        seekTarget = INT64_MAX;
        return;
    }
    int64_t target = seekTarget;
    bool ok = true;
    if (seekPeriodIndex == -1) {
        // A live window can move on between the request and this turn, so a target that has fallen
        // behind its start is moved up to the start. On a static timeline the same target is
        // refused.
        if (target < timeline->GetVirtualStartTime() && timeline->IsDynamic()) target = timeline->GetVirtualStartTime();
        ok = target >= timeline->GetVirtualStartTime() && target <= timeline->GetVirtualEndTime();
    }
    const int32_t periodBefore = timeline->GetCurrentPeriodIndex();
    int64_t position = target;
    if (ok) {
        if (seekPeriodIndex == -1) {
            ok = timeline->SeekByVirtualTime(target, 0) == kSuccess;
        } else {
            ok = timeline->SeekInPeriod(seekPeriodIndex, target, 0) == kSuccess;
            const PeriodInfo* info = ok ? timeline->GetPeriodInfo(seekPeriodIndex, 0) : nullptr;
            // The period times are in milliseconds and the target is in nanoseconds. A local
            // target of 5 s in a period with virtual start 60000 and local start 2000 becomes 5 s
            // + 58 s = 63 s of virtual time.
            if (info) target += (info->virtualStartTime - info->localStartTime) * 1000000;
        }
        position = timeline->GetReadPosition(false);
    }
    if (!ok) {
        // A refused seek is reported and forgotten; positions, parsers and play state stay as they
        // were.
        presenter->ReportResult(kInvalidSeekTime);
        seekTarget = INT64_MAX;
        timelineEdited = false;
        return;
    }
    seekTarget = target;
    FlushParsers(seekMode == 2);
    downloadStats.Clear();
    discontinuity = needsSync = true;
    audioPosition = videoPosition = sentPosition = position;
    abr.SetDirectChoices(3);
    state = kStreamerStreaming;
    advanceMask = redownloadMask = 0;
    setsReadAhead = 0;
    desiredPlayState = 2;
    mediaBase = INT64_MAX;
    // Marks the target as consumed, so Run does not apply it again although seekTarget keeps its
    // value. The abort raised by Seek is lifted only now, after the parsers were flushed and the
    // positions moved.
    seekApplied = true;
    abortState = 0;
    timeline->ResumeReads();
    eventShift = 0;
    presenter->OnSeekDone(target, seekMode);
    // Within the same period a selector check is enough. After a move to another period, the
    // profile change is announced for data, audio and video, and clearing the id keeps it from
    // being announced twice.
    if (timeline->GetCurrentPeriodIndex() == periodBefore) {
        abrCheckPending = true;
    } else if (currentPeriodId != 0) {
        SendProfileChange(1, kMediaData);
        SendProfileChange(1, kMediaAudio);
        SendProfileChange(1, kMediaVideo);
        currentPeriodId = 0;
    }
    timelineEdited = false;
}

// Flags go first, then the aborts that break off blocking reads, then the join. The lock is
// released before the join because the thread needs it to finish its turn. A second call finds
// threadStarted false and skips the join.
void HTTPStreamer::Stop(bool abort) {
    quitRequested = true;
    wakeEvent.Signal();
    abortState = 1;
    downloadsSuspended = false;
    {
        MutexLocker l(&lock);
        for (LoaderComponent* loader : segmentLoaders)
            if (loader) loader->Abort();
        for (WebVTTCacheEntry& e : openSegments)
            if (e.loader) e.loader->Abort();
        if (networkProbe) networkProbe->Abort();
    }
    if (timeline) timeline->AbortReads();
    if (threadStarted) {
        thread.Join(&kWaitForever);
        threadStarted = false;
    }
    // The thread is gone: its parsers can be stopped and its files forgotten.
    if (abort) {
        MutexLocker l(&lock);
        for (ParserComponent* p : trackParsers)
            if (p) p->Abort();
        trackUrls.Clear();
    }
    abr.FullReset();
}

void HTTPStreamer::Close() {
    // The thread has to be gone before anything below is destroyed. The track state and keys are
    // dropped before the timeline, and the pointers are cleared so that a repeated Close does
    // nothing twice.
    Stop(true);
    if (manifestFactory && engine) engine->DestroyComponent(manifestFactory);
    manifestFactory = nullptr;
    MutexLocker l(&lock);
    DropTrackState();
    trackListener.SetManifest(nullptr);
    RemoveKeys();
    if (timeline && engine) engine->DestroyComponent(timeline);
    timeline = nullptr;
}
