// Fast forward and rewind: only key frames are fetched and sent, on a clock
// that runs at the trick-play speed, the last key frame repeated to keep the
// picture rate and silent audio under it so that the presenter's clock runs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/manifests/SegmentSet.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/streaming/ClosedCaptionsControl.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/streaming/SampleCollector.h"
#include "mediaengine/streaming/SilentAudioFrames.h"

namespace {

// Eight pictures a second on the presenter's clock. The repeat test is strictly greater, so a gap
// of exactly 125 ms gets no repeat, while a gap of 500 ms gets three, at 125, 250 and 375 ms after
// the last picture.
constexpr int64_t kRepeatIntervalNs = 125000000;
constexpr int32_t kMaxTrickRedownloads = 5;
constexpr int32_t kDisposableFrame = 6;  // a frame nothing refers to

const char* const kEndNames[] = {"Play", "Pause", "SlowMo", "Seek", "EOS", "Error", "Ended"};

bool IsTrickPicture(int32_t type) {
    return type == kSampleKeyFrame || type == kSampleAVCConfig || type == kSampleHEVCConfig;
}

bool IsConfig(int32_t type) { return type == kSampleAVCConfig || type == kSampleHEVCConfig; }

// Null on either side counts as different. Two empty payloads are equal, and their data pointers
// are not read.
bool SamePayload(const MediaSample* a, const MediaSample* b) {
    return a && b && a->size == b->size && (a->size == 0 || memcmp(a->data, b->data, size_t(a->size)) == 0);
}

// Gives up one reference for each entry but leaves the pointers in the list, so the caller must
// not use those entries again.
void ReleaseFrom(KernelArray<MediaSample*>& list, uint32_t from) {
    for (uint32_t i = from; i < list.count; ++i) list[i]->Release();
}

}  // namespace

// A slot that is already filled is kept, so the samples are made once and serve later trick plays
// too. A slot whose creation failed stays null and is tried again at the next start; until then
// PushSilentAudioUpTo sends nothing for that codec.
void HTTPStreamer::CreateSilentAudio() {
    MediaBufferPool* pool = engine ? engine->GetBufferPool() : nullptr;
    auto make = [&](MediaSample*& slot, int32_t type, int32_t codec, const uint8_t* bytes, int32_t size) {
        if (slot) return;
        slot = CreateMediaSample(pool, kMediaAudio, type, 0, bytes, size);
        if (slot) slot->audioCodec = codec;
    };
    make(silentAACConfig, kSampleAACConfig, kCodecAAC, kSilentAACConfig, int32_t(sizeof kSilentAACConfig));
    make(silentAAC, kSampleAudioFrame, kCodecAAC, kSilentAACFrame, int32_t(sizeof kSilentAACFrame));
    make(silentAC3, kSampleAudioFrame, kCodecAC3, kSilentAC3Frame, int32_t(sizeof kSilentAC3Frame));
    make(silentEAC3, kSampleAudioFrame, kCodecEAC3, kSilentEAC3Frame, int32_t(sizeof kSilentEAC3Frame));
}

void HTTPStreamer::ReleaseRepeatSamples() {
    if (lastKeyFrame) lastKeyFrame->Release();
    if (lastRepeatSample) lastRepeatSample->Release();
    lastKeyFrame = lastRepeatSample = nullptr;
}

// A fresh copy of a stored sample at its own time.
static MediaSample* CopyAt(IEngine* engine, const MediaSample* from, int64_t time) {
    MediaSample* s = CloneMediaSample(engine ? engine->GetBufferPool() : nullptr, *from);
    if (!s) return nullptr;
    // The repeat is what the first one showed: clear, with its marks.
    s->ranges.Clear();
    s->duration = 0;
    s->time = time;
    s->flags = from->flags & ~kSampleFlagEncrypted;
    s->decodeTime = time;
    return s;
}

// Works in two locked steps with a wait between them. The first aborts the running pass and asks
// for the Suspended state, the second sets up trick play once the thread has answered. The lock
// must be free during the wait, because the thread takes it within its own turns.
int32_t HTTPStreamer::StartTrickPlay(int64_t origin, float speed) {
    char text[96];
    snprintf(text, sizeof text, "%3.0fx, pts0: %f", double(speed), double(origin) * 1e-9);
    TraceSpan span(networkConfiguration.tracer, "streamer.startTrickPlay", text);
    {
        MutexLocker l(&lock);
        if (ClosedCaptionsControl* cc = timeline ? timeline->GetClosedCaptions() : nullptr) {
            // A second start without an end between them finds the captions already switched off
            // by the first. The "or" keeps the answer found then, so that EndTrickPlay can still
            // switch them on again.
            captionsWereEnabled = captionsWereEnabled || cc->IsEnabled();
            cc->SetEnabled(false);
        }
        // The running pass stops at its next read; the thread lets go of its
        // parsers and loaders on its own once it reaches the Suspended state.
        abortState = 1;
        for (LoaderComponent* loader : segmentLoaders)
            if (loader) loader->Abort();
        if (timeline) timeline->AbortReads();
        state = kStreamerSuspended;
        ackEvent.Reset();
        seekTarget = INT64_MAX;
        seekApplied = false;
        wakeEvent.Signal();
    }
    WaitForAck();
    {
        MutexLocker l(&lock);
        if (timeline) timeline->ResumeReads();
        trickPlayOrigin = origin;
        trickPlaySpeed = speed;
        // Cleared so that the next TrickPlayTurn goes through InitializeTrickPlay and seeks to the
        // new origin. The push loops on the thread test the same flag and stop when they find it
        // cleared.
        trickPlayInitialized = false;
        CreateSilentAudio();
        state = kStreamerTrickPlay;
        seekTarget = INT64_MAX;
        ReleaseRepeatSamples();
        trickPlayReposition = false;
        mediaInfoPending = false;
        wakeEvent.Signal();
    }
    return kSuccess;
}

// Returns the position in nanoseconds at which normal playback goes on. That position is worked
// out first, while the timeline still stands where trick play left it; then the thread is stopped,
// and only after its answer are parsers, loaders and positions torn down.
int64_t HTTPStreamer::EndTrickPlay(int32_t endKind, bool wait) {
    // The kind indexes the name table in the next line, so it is forced into range first.
    const int32_t kind = std::clamp(endKind, int32_t(kTrickEndPlay), int32_t(kTrickEndEnded));
    TraceSpan span(networkConfiguration.tracer, "streamer.endTrickPlay", kEndNames[kind]);
    (void)wait;  // the thread always lets go of its working sets before they are emptied here
    // Cleared before the state changes. A signal left from an earlier request would let WaitForAck
    // return while the thread still uses the parsers and loaders that are destroyed further down.
    ackEvent.Reset();
    int64_t resume = 0;
    {
        MutexLocker l(&lock);
        trickPlayEndKind = kind;
        state = kStreamerSuspended;
        trickPlayEndRequested = true;
        if (kind == kTrickEndEOS) {
            const PeriodInfo* info = timeline ? timeline->GetPeriodInfo(-1, 0) : nullptr;
            const int64_t start = info ? info->virtualStartTime : 0, length = info ? info->duration : 0;
            if (trickPlaySpeed < 0) {
                resume = start * 1000000;
            } else {
                // Period times are in milliseconds, positions in nanoseconds. Going forward,
                // playback resumes one millisecond before the end, so that the position still lies
                // inside the period: start 0 and length 60000 give 59.999 s. A live start position
                // earlier than that wins.
                resume = (start + length) * 1000000 - 1000000;
                const int64_t live = timeline ? timeline->GetLiveStartTime(presenter ? presenter->GetBufferTimeMs()
                                                                                     : 40000)
                                              : 0;
                if (live > 0 && live < resume) resume = live;
            }
        } else {
            resume = presenter ? presenter->GetCurrentPosition() : 0;
            // A successful seek puts the timeline on a segment, and the position it reads from
            // becomes the answer. If the seek fails, the presenter's position stands.
            if (kind != kTrickEndSeek && timeline && timeline->SeekByVirtualTime(resume, 0) == kSuccess)
                resume = timeline->GetReadPosition(false);
        }
        abortState = 1;
        if (timeline) timeline->AbortReads();
        for (LoaderComponent* loader : segmentLoaders)
            if (loader) loader->Abort();
        mediaInfoPending = true;
        wakeEvent.Signal();
    }
    WaitForAck();
    {
        MutexLocker l(&lock);
        if (timeline) timeline->ResumeReads();
        FlushParsers(false);
        DropTrackState();
        finishedTracks = redownloadTracks = 0;
        currentPeriodId = 0;
        abr.SetPlaybackRate(1.0f);
        trickPlayOrigin = INT64_MAX;
        trickPlaySpeed = 0;
        ReleaseRepeatSamples();
        if (ClosedCaptionsControl* cc = timeline ? timeline->GetClosedCaptions() : nullptr)
            cc->SetEnabled(captionsWereEnabled);
        seekMode = 4;
        trickPlayEndRequested = false;
        trickPlayReposition = false;
        // These ends continue by an ordinary seek: the next streaming turns find the target and,
        // with keyFrameAlign, move it to a key frame close by. The two excluded kinds leave the
        // seek fields as they are.
        if (kind != kTrickEndSeek && kind != kTrickEndEnded) {
            seekTarget = resume;
            seekPeriodIndex = -1;
            seekApplied = false;
            keyFrameAlign = true;
        }
        abr.FullReset();
        abrCheckPending = true;
        state = kind == kTrickEndEnded ? kStreamerEnded : kStreamerStreaming;
        wakeEvent.Signal();
    }
    return resume;
}

// Waits in steps of 10 ms instead of once without limit, so that a quit request is noticed even
// when no signal comes. Call it without the lock and not from the streamer's thread, which would
// be waiting for itself.
void HTTPStreamer::WaitForAck() {
    // Without a running thread nobody would answer.
    const int64_t step = 10000000;
    while (threadStarted && !quitRequested && !ackEvent.Wait(&step)) {
    }
}

// Not only for failures: TrickPlayTurn also comes here with -1 when fast forward reaches the live
// edge.
void HTTPStreamer::EndTrickPlayOnError(int32_t code) {
    // The thread's end-of-stream state tells the presenter and signals the acknowledgement.
    passResult = code;
    state = kStreamerEndOfStream;
}

// False means that the turn is to be dropped because trick play is being stopped or started anew.
// On true, the selector's answer is in *result and can still be an error, which the caller has to
// check.
bool HTTPStreamer::InitializeTrickPlay(int32_t* result) {
    {
        MutexLocker l(&lock);
        char text[96];
        snprintf(text, sizeof text, "speed: %3.0fx, origin: %f", double(trickPlaySpeed), double(trickPlayOrigin) * 1e-9);
        TraceSpan span(networkConfiguration.tracer, "streamer.initializeTrickplay", text);
        trickPlayInitialized = true;
        if (trickPlayEndRequested) return false;
        FlushParsers(false);
        DropTrackState();
        finishedTracks = redownloadTracks = 0;
        mediaInfoPending = true;
        trickPlayReposition = true;
        abortState = 0;
        abr.Reset();
    }
    // The selector now picks a trick-play profile.
    *result = AbrSwitchCheck();
    if (*result == kOperationAborted || trickPlayEndRequested) return false;
    MutexLocker l(&lock);
    // Fast forward starts one segment further on: with an origin of 60 s and segments of 6 s it
    // starts from 66 s. Rewind starts at the origin itself.
    if (trickPlaySpeed > 0)
        if (BitrateProfile* p = abr.CurrentProfile()) trickPlayOrigin += p->SegmentDuration();
    // The upper bound is never below the lower one, as std::clamp requires, even if the timeline
    // reports an end before its start.
    trickPlayOrigin = std::clamp(trickPlayOrigin, timeline->GetVirtualStartTime(),
                                 std::max(timeline->GetVirtualStartTime(), timeline->GetVirtualEndTime()));
    char text[64];
    snprintf(text, sizeof text, "location: %f", double(trickPlayOrigin) * 1e-9);
    TraceSpan span(networkConfiguration.tracer, "streamer.trickplaySeek", text);
    timeline->SeekByVirtualTime(trickPlayOrigin, 0);
    audioPosition = videoPosition = sentPosition = timeline->GetReadPosition(false);
    return true;
}

// One turn fetches one segment set, moves the timeline by the trick step and then sends the set's
// pictures. A return before NextSegment leaves the timeline's cursor to whoever caused it: a
// re-download has already moved it, and an abort is followed by a new start or an end.
void HTTPStreamer::TrickPlayTurn() {
    if (!presenter || !timeline) {
        Wait(100000000);
        return;
    }
    if (hasKeys) PrepareFirstKey();
    if (networkDown) {
        Wait(1000000000);
        return;
    }
    if (!UpdateLiveManifest()) return;
    CheckMainUpdate();
    int32_t r = kSuccess;
    if (trickPlayInitialized) {
        r = AbrSwitchCheck();
        if (r == kOperationAborted || trickPlayEndRequested) return;
    } else if (!InitializeTrickPlay(&r)) {
        return;
    }
    SegmentRequest request;
    if (r == kSuccess) r = timeline->GetSegment(&request, 0);
    // The extra sets belong to this turn and have to be deleted on each way out. The main set is
    // still used after this has run and is not deleted here.
    auto dropExtras = [&] {
        for (SegmentSet* extra : request.extraSets) delete extra;
        request.extraSets.Clear();
    };
    if (r != kSuccess || !request.set) {
        dropExtras();
        if (r != kOperationAborted) EndTrickPlayOnError(r != kSuccess ? r : int32_t(kIrrecoverableError));
        return;
    }
    SegmentSet* set = request.set;
    const int32_t skip = abr.GetTrickStep();
    if (skip > 0 && timeline->IsDynamic() &&
        timeline->GetLiveStartTime(presenter->GetBufferTimeMs()) < set->GetStartTime()) {
        // Fast forward reached the live edge.
        dropExtras();
        EndTrickPlayOnError(-1);
        return;
    }
    const int32_t previousResult = passResult;
    passResult = 0;
    finishedTracks = redownloadTracks = 0;
    SampleCollector collector;
    CollectSegmentSet(request, collector);
    dropExtras();
    const int32_t pass = passResult;
    if (pass == kOperationAborted) {
        ReleaseCollector(collector);
        return;
    }
    // A single parse error is let through, and the turn goes on with whatever was collected. It
    // stays in passResult, so a second one in the next turn finds it as previousResult and ends
    // trick play.
    if (pass != kSuccess && !(pass == kParseError && previousResult != kParseError)) {
        ReleaseCollector(collector);
        EndTrickPlayOnError(pass);
        return;
    }
    // The expected time of this set's first picture. After a reposition it is the position the
    // seek gave; otherwise the last picture's distance from its own set's start is carried over.
    // With the last set and its picture at 100 s and this set at 108 s, it is 108 s.
    const int64_t position = trickPlayReposition ? videoPosition
                                                 : set->GetStartTime() + videoPosition - trickPlayLastStart;
    videoPosition = position;
    if (collector.video.count && TrickPlayRedownload(set, collector, position)) return;
    uint32_t flushMask = 0;
    bool flag = false;
    r = timeline->NextSegment(~0u, &flushMask, &flag, skip);
    if (r != kSuccess) {
        ReleaseCollector(collector);
        if (r != kOperationAborted) EndTrickPlayOnError(r);
        return;
    }
    SendTrickPlaySet(set, collector, skip);
    ReleaseCollector(collector);
}

// Returns true when the set is not to be sent, because it lies too far from the expected position.
// The timeline has then been stepped, and the next turn fetches from there.
bool HTTPStreamer::TrickPlayRedownload(SegmentSet* set, SampleCollector& c, int64_t position) {
    // Two seconds of presenter time, expressed in stream time: at 8x the set may be up to 16 s
    // away, in either direction.
    const double tolerance = std::fabs(double(trickPlaySpeed) * 2000000000.0);
    const bool off = std::fabs(double(set->GetStartTime() - position)) > tolerance;
    if (off) {
        TraceSpan span(networkConfiguration.tracer, "streamer.redownload", "trickplay");
    }
    timeline->AlignMediaTimes(INT64_MAX, c.videoMin);
    if (!off) {
        trickRedownloads = 0;
        return false;
    }
    if (failoverSwitched) {
        // The set goes on as it is: not a re-download in a row.
        failoverSwitched = false;
        trickRedownloads = 0;
        return false;
    }
    // Without audio collected its offset is none.
    const int64_t audioOffset = c.audio.count ? audioPosition - timestampOffset - c.audioMin : 0;
    // Taking timestampOffset off puts the expected position on the samples' own clock. With a
    // position of 108 s, an offset of 100 s and a first sample at 5 s, the video is stepped by 3
    // s.
    timeline->StepByTime(audioOffset, videoPosition - timestampOffset - c.videoMin);
    // A live playlist realigns its segment times through the tag lines it shares with the last one.
    if (timeline->IsDynamic()) timeline->AlignByTagLines(INT64_MAX);
    SetAlignmentMasks(0, 0);
    abrCheckPending = false;
    ReleaseCollector(c);
    FlushParsers(false);
    // Counts re-downloads in a row. Five are allowed and the sixth ends trick play; a set within
    // the tolerance starts the count again.
    if (++trickRedownloads > kMaxTrickRedownloads) EndTrickPlayOnError(kParseError);
    return true;
}

// Takes over the collector's references. Each sample is either released here or handed to
// PushTrickPlaySample, so the caller's later ReleaseCollector finds none of them.
void HTTPStreamer::SendTrickPlaySet(SegmentSet* set, SampleCollector& c, int32_t skip) {
    // The earliest head of the three lists first; audio before video only when
    // strictly earlier, video before events likewise.
    // The send walk's: a sample at the end of the time range must not be taken for an
    // exhausted list.
    KernelArray<MediaSample*> order;
    c.audioCursor = c.videoCursor = c.eventCursor = 0;
    while (MediaSample* s = NextInTimeOrder(c))
        if (!order.Append(s)) s->Release();
    // The lists' references now travel with order.
    ResetCollector(c);
    uint32_t i = 0;
    // The first key frame or decoder configuration anchors the set's time, so whatever comes
    // before it, audio included, is dropped.
    while (i < order.count && !(order[i]->kind == kMediaVideo && IsTrickPicture(order[i]->sampleType)))
        order[i++]->Release();
    if (i < order.count) {
        const int64_t start = set->GetStartTime();
        // The first set after a reposition sets the zero point of the trick-play clock. From here
        // on sentPosition and audioPosition count presenter time from 0, no longer stream time.
        // Later sets only renew timestampOffset, so a jump in the samples' own times between sets
        // does no harm.
        if (trickPlayReposition) {
            trickPlayOrigin = start;
            timestampOffset = start - order[i]->time;
            const int64_t answer = timeline->CurrentLocalToVirtualTime(trickPlayOrigin);
            eventShift = 0;
            presenter->SetTrickPlayOrigin(trickPlayOrigin);
            presenter->OnSeekDone(0, 4);
            {
                MutexLocker l(&lock);
                sentPosition = audioPosition = 0;
            }
            PushGap(answer - trickPlayOrigin - eventShift);
            trickPlayReposition = false;
        } else {
            timestampOffset = start - order[i]->time;
        }
    }
    BitrateProfile* profile = abr.CurrentProfile();
    if (profile && profile->bandwidth >= 0 && skip != 0) {
        // The step can be negative, hence the absolute value: 8000000 bps at a step of -8 counts
        // as 1000000.
        const int32_t bandwidth = std::abs(profile->bandwidth / skip);
        if (bandwidth != lastReportedBandwidth) {
            // What a step fetches per second decides the direction: a dearer profile taken
            // every eighth segment still costs less than the one before.
            SendProfileChange(0, kMediaData, false, 0, bandwidth >= lastReportedBandwidth ? 1 : 0);
            switchReason = 0;
            lastReportedBandwidth = bandwidth;
        }
    }
    const double speed = trickPlaySpeed;
    if (i < order.count && networkConfiguration.tracer) {
        char text[128];
        const double first = double(order[i]->time) * 1e-9;
        snprintf(text, sizeof text, "%3.0fx skip: %d Video[%f]->[%f]", speed, skip, first,
                 (double(order[i]->time + timestampOffset - trickPlayOrigin) / speed) * 1e-9);
        TraceSpan span(networkConfiguration.tracer, "streamer.sendIFrame", text);
    }
    trickKeptFirst = false;
    trickFirstVisited = false;
    for (; i < order.count; ++i) {
        MediaSample* s = order[i];
        const bool frame = s->sampleType == kSampleFrame || s->sampleType == kDisposableFrame;
        // Ordinary frames go out only when no segment is skipped going forward, and only after a
        // key frame or configuration of this set, without which they could not be decoded.
        if (s->kind != kMediaVideo || !(IsTrickPicture(s->sampleType) || (frame && skip == 1)) ||
            (frame && !trickKeptFirst)) {
            s->Release();
            continue;
        }
        const int64_t t = s->time + timestampOffset;
        if (!trickFirstVisited) {
            trickFirstVisited = true;
            videoPosition = t;
        }
        // Stream time becomes presenter time. With the origin at 108 s, a picture at 116 s is due
        // at 1 s when the speed is 8. In rewind both signs turn, so a picture at 100 s is also due
        // at 1 s when the speed is -8.
        s->time = int64_t(double(t - trickPlayOrigin) / speed);
        s->decodeTime = s->time;
        // Comes before the push because the same sample may be kept there as the key frame to
        // repeat, and copies of it are marked as not encrypted.
        DecryptSample(s);
        if (!frame) trickKeptFirst = true;
        if (!PushTrickPlaySample(s)) {
            ReleaseFrom(order, i + 1);
            break;
        }
    }
    trickPlayLastStart = set->GetStartTime();
    presenter->PushSample(nullptr, false);
}

// Fills up to the given time with whole frames, so audioPosition can end up to one step past it:
// with a step of 32 ms, four frames reach 128 ms for a time of 125 ms. A codec without a silent
// frame gets no audio.
void HTTPStreamer::PushSilentAudioUpTo(int64_t time) {
    const int32_t codec = mediaInfo.audioCodec;
    MediaSample* frame = codec == kCodecAAC ? silentAAC : codec == kCodecAC3 ? silentAC3
                       : codec == kCodecEAC3 ? silentEAC3 : nullptr;
    if (!frame) return;
    const int64_t step = codec == kCodecAAC ? kSilentAACStepNs : codec == kCodecAC3 ? kSilentAC3StepNs
                                                                                   : kSilentEAC3StepNs;
    // The configuration once, just before the first frame.
    if (audioPosition == 0 && audioPosition < time && codec == kCodecAAC && silentAACConfig) {
        // audioPosition is still 0 until a frame has been sent. Without the test against the time,
        // calls for a picture at 0 would send the configuration again and again.
        if (MediaSample* config = CopyAt(engine, silentAACConfig, 0)) presenter->PushSample(config, true);
    }
    while (audioPosition < time && trickPlayInitialized) {
        MediaSample* s = CopyAt(engine, frame, audioPosition);
        if (!s) return;
        s->duration = step;
        presenter->PushSample(s, true);
        audioPosition += step;
    }
}

// Consumes the caller's reference whether it returns true or false. False says that trick play was
// stopped or restarted meanwhile and the rest of the set must not be sent.
bool HTTPStreamer::PushTrickPlaySample(MediaSample* s) {
    // The last key frame again every 125 ms until the next one is due; never
    // at a time that already shows a picture.
    while (lastKeyFrame && s->time - sentPosition > kRepeatIntervalNs) {
        if (!trickPlayInitialized) {
            s->Release();
            return false;
        }
        sentPosition += kRepeatIntervalNs;
        if (MediaSample* again = CopyAt(engine, lastKeyFrame, sentPosition)) presenter->PushSample(again, true);
    }
    if (IsConfig(s->sampleType)) {
        // One nanosecond after the last picture, so that the configuration sorts behind it and
        // ahead of the next one. sentPosition itself does not move, since nothing was shown.
        s->time = s->decodeTime = sentPosition + 1;
        if (SamePayload(s, lastRepeatSample)) {
            lastRepeatSample->Release();
        } else {
            // A changed configuration also drops the stored key frame, which belongs to the old
            // one. Repeats pause until a key frame for the new configuration arrives.
            ReleaseRepeatSamples();
        }
        s->AddRef();
        lastRepeatSample = s;
    } else {
        if (s->sampleType == kSampleKeyFrame) {
            if (lastKeyFrame) lastKeyFrame->Release();
            s->AddRef();
            lastKeyFrame = s;
        }
        sentPosition = std::max(sentPosition, s->time);
    }
    PushSilentAudioUpTo(sentPosition);
    // Checked again, because the silent audio loop also stops when the flag is cleared.
    if (!trickPlayInitialized) {
        s->Release();
        return false;
    }
    presenter->PushSample(s, true);
    return true;
}
