// One streaming turn of the streamer's thread, the bit-rate check before it,
// and what the thread does with a turn that failed.
#include <algorithm>
#include <cstring>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/manifests/SegmentSet.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/streaming/SegmentDecryptor.h"

namespace {

}  // namespace

// Keeps the parsers and loaders themselves and only forgets where each track stood. Entries can be
// null, since the list is indexed by track.
void HTTPStreamer::FlushParsers(bool discard) {
    for (ParserComponent* p : trackParsers)
        if (p) p->Flush(discard);
    trackUrls.Clear();
    lastSampleTimes.Clear();
    rangeOffsets.Clear();
    rangeLengths.Clear();
}

// Goes further than FlushParsers: the objects themselves are destroyed, so no pass may be using
// them. EndTrickPlay therefore waits for the thread's answer before it calls this.
void HTTPStreamer::DropTrackState() {
    for (LoaderComponent* loader : segmentLoaders) DestroyLoader(loader);
    segmentLoaders.Clear();
    for (DecryptionState* d : segmentBuffers)
        if (d) d->Release();
    segmentBuffers.Clear();
    trackDecryptors.Clear();
    for (ParserComponent* p : trackParsers) DestroyParser(p);
    trackParsers.Clear();
    DropPreviousParsers();
    trackUrls.Clear();
    trackInits.Clear();
    lastSampleTimes.Clear();
    rangeOffsets.Clear();
    rangeLengths.Clear();
    downloadStats.Clear();
}

void HTTPStreamer::DropPreviousParsers() {
    for (ParserComponent* p : previousTrackParsers) DestroyParser(p);
    previousTrackParsers.Clear();
}

// One bit per track, read by the next StreamingTurn: the first mask names the tracks that move on
// to the next segment, the second those that are asked for again without a step. Both zero means
// that the set at the cursor is requested as it stands. Earlier bits are replaced, not added to.
void HTTPStreamer::SetAlignmentMasks(uint32_t advance, uint32_t redownload) {
    advanceMask = advance;
    redownloadMask = redownload;
}

// Reports the current profile as a sample among the media, so that it reaches the presenter in
// order with them. A direction below zero means that the selector's last switch decides.
void HTTPStreamer::SendProfileChange(int32_t changeKind, int32_t streamType, bool pauseAtEnd, int64_t pauseValue,
                                     int32_t direction) {
    if (!presenter || !timeline) return;
    ProfileChangeRecord r;
    // The record goes out as raw bytes, so the fields that stay unset without a profile or period
    // have to be zero.
    memset(&r, 0, sizeof r);
    r.changeKind = uint8_t(changeKind);
    BitrateProfile* p = abr.CurrentProfile();
    if (p) {
        r.bandwidth = p->bandwidth;
        r.width = p->width;
        r.height = p->height;
        r.audioOnly = p->audioOnly;
        r.iFrame = p->trickPlay;
        r.rate = p->rate;
        r.profileId = p->id;
    }
    r.trickStep = abr.GetTrickStep();
    if (const PeriodInfo* info = timeline->GetPeriodInfo(-1, 0)) r.periodUserData = info->userData;
    r.reason = switchReason;
    r.direction = direction >= 0 ? direction : abr.SwitchedDown() ? 0 : 1;
    r.previousFlag = pauseAtEnd ? 1 : 0;
    r.previousValue = pauseValue;
    // While a seek is pending, the report is stamped with the seek's target, because the position
    // last sent belongs to the playback being left.
    const int64_t time = seekTarget != INT64_MAX ? seekTarget.load() : sentPosition;
    MediaSample* s = CreateMediaSample(engine ? engine->GetBufferPool() : nullptr, streamType, kSampleProfileSwitch,
                                       time, reinterpret_cast<const uint8_t*>(&r), int32_t(sizeof r));
    if (!s) return;
    if (p && p->audioOnly) s->flags |= kSampleFlagAudioOnly;
    presenter->PushSample(s, false);
}

void HTTPStreamer::SendMediaInfo(int32_t streamType, const StreamMediaInfo& info) {
    if (!presenter) return;
    const int64_t time = seekTarget != INT64_MAX ? seekTarget.load() : sentPosition;
    MediaSample* s = CreateMediaSample(engine ? engine->GetBufferPool() : nullptr, streamType, kSampleMediaInfo, time,
                                       reinterpret_cast<const uint8_t*>(&info), int32_t(sizeof info));
    if (s) presenter->PushSample(s, false);
}

// Success does not mean that a switch took place, only that streaming can go on. A different
// result comes from the selector and is passed on unchanged.
int32_t HTTPStreamer::AbrSwitchCheck() {
    if (!timeline) return kSuccess;
    if (!timeline->IsDynamic() && (abr.HasPreviousProfile() || abr.ProfileCount() > 0)) {
        if (const PeriodInfo* info = timeline->GetPeriodInfo(-1, 0)) {
            const int64_t endMs = info->virtualStartTime + info->duration;
            // Near the end of a period that is not live the profile stays as it is. With the end
            // at 60000 ms, a read position of 45000 ms leaves 15000 and no switch is tried; at
            // 44999 ms it still is.
            if (endMs - timeline->GetReadPosition(false) / 1000000 < 15001) return kSuccess;
        }
    }
    // Has to be read before ChooseProfile, which can change the current profile.
    const bool wasAudioOnly = abr.CurrentProfile() && abr.CurrentProfile()->audioOnly;
    abr.SetPlaybackRate(trickPlaySpeed != 0 ? trickPlaySpeed : playbackRate);
    bool switched = false;
    const int32_t r = abr.ChooseProfile(timeline, presenter ? presenter->GetBufferedLengthMs() : 2000, &switched);
    if (r != kSuccess) return r;
    if (!switched) return kSuccess;
    nextRefreshWaitMs = liveRefreshIntervalMs;
    BitrateProfile* now = abr.CurrentProfile();
    if (networkConfiguration.tracer) {
        char text[96];
        snprintf(text, sizeof text, "%sProfile: %d bps %s", now && now->trickPlay ? "I" : "", now ? now->bandwidth : 0,
                 now && now->audioOnly ? "Audio ONLY" : "");
        TraceSpan span(networkConfiguration.tracer, "streamer.abrSwitchedTo", text);
    }
    emptySetCount = failureCount = 0;
    // A reason that is already set stays. Recovery sets its own before the switch is reported, and
    // it is cleared once the report has been sent.
    if (switchReason == 0) switchReason = abr.SwitchedDown() ? 5 : 1;
    if (presenter) presenter->RaisePositionLimit(sentPosition);
    // Between an audio-only profile and one with pictures the cursor is placed anew by time, at
    // the position last sent.
    if (now && bool(now->audioOnly) != wasAudioOnly) timeline->SeekByVirtualTime(sentPosition, 0);
    listenerFanout.OnProfileSwitched(now);
    return kSuccess;
}

// One turn moves the cursor as the masks say, fetches the set there, aligns it, sends it and
// leaves new masks for the next turn. The masks are what carries over between turns, so each early
// return has to leave them as the next attempt needs them.
void HTTPStreamer::StreamingTurn() {
    if (!timeline) {
        state = kStreamerStopped;
        return;
    }
    SegmentRequest request;
    SampleCollector collector;
    if (hasKeys) PrepareFirstKey();
    if (networkDown) {
        Wait(1000000000);
        return;
    }
    if (!UpdateLiveManifest()) return;
    CheckMainUpdate();
    // The masks are cleared before the set is collected, but Send needs to know which tracks moved
    // in this turn.
    const uint32_t keptAdvance = advanceMask;
    bool withSwitch = false;
    if (abrCheckPending) {
        const int32_t r = AbrSwitchCheck();
        abrCheckPending = false;
        if (r != kSuccess) {
            HandleResult(r);
            return;
        }
    }
    trackSwitched = false;
    uint32_t flushMask = 0;
    int32_t r = kSuccess;
    if (redownloadMask) r = timeline->SkipSegments(redownloadMask, 0, &flushMask, &trackSwitched);
    // Sets a seek read on into were sent with the cursor's: the move steps over them.
    const int32_t step = 1 + (redownloadMask ? 0 : setsReadAhead);
    setsReadAhead = 0;
    if (r == kSuccess && advanceMask) r = timeline->NextSegment(advanceMask, &flushMask, &trackSwitched, step);
    if (r == kLiveHold) {
        // With both masks cleared, the next turn goes straight to GetSegment and does not ask for
        // the move a second time.
        SetAlignmentMasks(0, 0);
        HandleResult(kLiveHold);
        return;
    }
    if (r == kEndOfPeriod) {
        // The masks are left alone on the returns below, so the next turn asks for the same move
        // again and gets back to this point.
        const int32_t next = timeline->AdvanceToNextPeriod(false);
        if (next == kLiveHold) {
            HandleResult(kLiveHold);
            return;
        }
        if (next == kEof) {
            state = kStreamerEndOfStream;
            return;
        }
        if (next != kSuccess) return;
    } else if (r != kSuccess) {
        HandleResult(r);
        return;
    }
    const PeriodInfo* info = timeline->GetPeriodInfo(-1, 0);
    const int32_t periodId = info ? info->periodId : 0;
    if (periodId != currentPeriodId) {
        FlushParsers(false);
        SetAlignmentMasks(0, 0);
        // True only when playback ran on into the period, not at the very first one (id still 0)
        // and not when a seek led here.
        periodJustChanged = seekTarget == INT64_MAX && currentPeriodId != 0;
        needsSync = true;
        // The selector is reset and asked at once, so that the new period's first set already
        // comes from a profile chosen for it. The check left over from the last turn is then no
        // longer due.
        abr.Reset();
        AbrSwitchCheck();
        abrCheckPending = trackSwitched = false;
        if (currentPeriodId != 0) {
            // Playback went on into the next period: the one it left may be set to pause at its end.
            bool pause = false;
            int64_t value = 0;
            timeline->GetPauseAtPeriodEnd(timeline->GetCurrentPeriodIndex() - 1, &pause, &value);
            SendProfileChange(1, kMediaData, pause && seekTarget == INT64_MAX, value);
            SendProfileChange(1, kMediaAudio);
            SendProfileChange(1, kMediaVideo);
        }
        currentPeriodId = periodId;
        periodChanged = true;
        withSwitch = true;
    }
    if (flushMask) {
        // The loaders are destroyed under the lock because StartTrickPlay and EndTrickPlay walk
        // the same list under it to abort them.
        MutexLocker l(&lock);
        for (uint32_t i = 0; i < segmentLoaders.count && i < 32; ++i) {
            if (!(flushMask & (1u << i))) continue;
            DestroyLoader(segmentLoaders[i]);
            // The entry is emptied, not removed, because the position in the list is the track's
            // number.
            segmentLoaders[i] = nullptr;
            if (i < trackParsers.count && trackParsers[i]) trackParsers[i]->Flush(false);
        }
        if (trackSwitched) {
            // The parsers in use move to the previous list and stay alive while this turn
            // collects; they are destroyed at its end. Any older ones are destroyed first, since
            // the assignment would lose them.
            DropPreviousParsers();
            previousTrackParsers = trackParsers;
            trackParsers.Clear();
        }
        withSwitch = true;
    }
    if (holdAt != INT64_MAX && timeline->GetReadPosition(false) >= holdAt) {
        SetAlignmentMasks(0, 0);
        HandleResult(kPeriodHold);
        return;
    }
    r = timeline->GetSegment(&request, 0);
    switch (r) {
        case kSuccess: break;
        case kGenericError: SetAlignmentMasks(0, 1); return;
        case kIrrecoverableError:
            if (presenter) presenter->EndOfData(0);
            state = kStreamerEndOfStream;
            return;
        case kPeriodNotLoaded: prefetchRequested = true; return;
        case kCurrentPeriodExpired:
            NotifyPeriod(kCurrentPeriodExpired);
            SetAlignmentMasks(0, 1);
            return;
        case kLiveHold:
            SetAlignmentMasks(0, 0);
            HandleResult(kLiveHold);
            return;
        case 95: {
            NotifyPeriod(95);
            const int32_t t = timeline->GetTargetDurationMs();
            // How far behind the start of the window playback restarts: three target durations for
            // short segments, otherwise one and a half but at least 10 s. A target of 2000 ms
            // gives 6 s, 6000 ms gives 10 s and 10000 ms gives 15 s. The live start position wins
            // when it is earlier.
            const int64_t span = t < 3334 ? int64_t(3) * t * 1000000 : std::max<int64_t>(10000000000, t * 1500000LL);
            const int64_t restart = std::min(GetLiveStartPosition(), timeline->GetVirtualStartTime() + span);
            const int32_t s = timeline->SeekByVirtualTime(restart, 0);
            if (s != kSuccess) {
                HandleResult(s);
                return;
            }
            FlushParsers(false);
            downloadStats.Clear();
            discontinuity = needsSync = true;
            return;
        }
        default: HandleResult(r); return;
    }
    SegmentSet* set = request.set;
    SetAlignmentMasks(0, 0);
    // Stays true for a set without streams too, so such a set resets the parsers just as a missing
    // one does.
    bool allDiscontinuous = true;
    for (int32_t i = 0; set && i < set->GetStreamCount(); ++i) allDiscontinuous &= set->IsDiscontinuity(i);
    const bool resetSet = !set || allDiscontinuous;
    if (resetSet) {
        ++discontinuityCount;
        for (ParserComponent* p : trackParsers)
            if (p) p->Flush(false);
        downloadStats.Clear();
        needsSync = true;
    }
    passResult = 0;
    finishedTracks = redownloadTracks = 0;
    CollectSegmentSet(request, collector);
    BitrateProfile* profile = abr.CurrentProfile();
    // Reported only after the first set fetched since the switch was collected without an error,
    // and only if the bandwidth differs from the one reported last.
    if (passResult == kSuccess && profile && profile->bandwidth >= 0 && withSwitch) {
        if (profile->bandwidth != lastReportedBandwidth) SendProfileChange(0, kMediaData);
        switchReason = 0;
        audioOnlyProfile = profile->audioOnly;
        lastReportedBandwidth = profile->bandwidth;
        if (trackSwitched) discontinuity = true;
    }
    int32_t result = passResult;
    const bool checkAlignment =
        !(timeline->HasTimeMapping() && !FailoverAllowed()) && collector.audio.count != 0;
    if (result == kSuccess && state != kStreamerStopped && checkAlignment &&
        !AlignCollected(set, collector, resetSet, withSwitch)) {
        for (SegmentSet* extra : request.extraSets) delete extra;
        request.extraSets.Clear();
        return;
    }
    if (result == kSuccess && state != kStreamerStopped) {
        alignDrops = 0;
        syncTestDone = false;
        const int64_t readPosition = timeline->GetReadPosition(false);
        if (mediaBase != INT64_MAX && set) mediaBase -= set->GetStartTime();
        int64_t skip = request.headSkip;
        int64_t setEnd = set ? set->GetStartTime() + set->GetDuration() : INT64_MAX;
        if (seekTarget != INT64_MAX && seekApplied && set && collector.HasMedia()) {
            // Shift from the samples' own times to the set's place on the time line. With the set
            // at 60 s, its first sample at 5 s and no mediaBase, it is 55 s. The target below is
            // brought to the same terms.
            const int64_t w = mediaBase == INT64_MAX ? set->GetStartTime() - collector.FirstTime()
                                                     : mediaBase - collector.FirstTime();
            int64_t target = seekTarget - (sentPosition - set->GetStartTime());
            BitrateProfile* current = abr.CurrentProfile();
            if (keyFrameAlign && current && !current->audioOnly) {
                // A seek to a key frame goes to the nearer of the key frames
                // around its target (the earlier one on a tie).
                const MediaSample* before = nullptr;
                const MediaSample* after = nullptr;
                for (const MediaSample* v : collector.video) {
                    if (v->sampleType != kSampleKeyFrame) continue;
                    // Overwritten each time, so it ends as the last key frame at or before the
                    // target, while the other keeps the first one after it.
                    if (v->time + w <= target) before = v;
                    else if (!after) after = v;
                }
                const MediaSample* chosen = before;
                // With key frames at 60 s and 64 s, a target of 63 s takes the later one (1 s
                // against 3 s). A target of 62 s is a tie and keeps the earlier.
                if (after && (!before || after->time + w - target < target - (before->time + w))) chosen = after;
                // The key frame after the target may open the next set: when it is
                // the nearer one, this set shows nothing and the seek goes on there.
                const int64_t ahead = !after && emptySetCount == 0 ? KeyFrameAhead() : INT64_MAX;
                if (ahead != INT64_MAX && ahead + w > target &&
                    (!before || ahead + w - target < target - (before->time + w))) {
                    // Abort and quit are tested under the lock that StartTrickPlay holds while it
                    // clears seekTarget, so a seek cancelled in the meantime is not brought back.
                    MutexLocker l(&lock);
                    if (!quitRequested && abortState == 0) {
                        seekTarget = ahead + w + (sentPosition - set->GetStartTime());
                        mediaBase = INT64_MAX;
                        const uint32_t n = trackParsers.count;
                        // All tracks move on: two parsers give mask 3. From 32 tracks on the shift
                        // would be undefined, so all bits are set directly.
                        SetAlignmentMasks(n >= 32 ? ~0u : (1u << n) - 1, 0);
                    }
                    for (SegmentSet* extra : request.extraSets) delete extra;
                    request.extraSets.Clear();
                    ReleaseCollector(collector);
                    return;
                }
                if (chosen) {
                    MutexLocker l(&lock);
                    if (quitRequested || abortState != 0) {
                        for (SegmentSet* extra : request.extraSets) delete extra;
                        request.extraSets.Clear();
                        return;
                    }
                    // The seek now aims at the chosen frame itself, and the target is worked out
                    // again from it so that the skip below ends exactly there.
                    seekTarget = chosen->time + w + (sentPosition - set->GetStartTime());
                    target = seekTarget - (sentPosition - set->GetStartTime());
                }
            }
            // The target lies behind the last collected sample, so further sets are read into the
            // same collector. If that fails without an error code, it is handled as an abort.
            if (current && !current->audioOnly && collector.LastTime() + w < target &&
                !ReadOnToTarget(request, collector, w, target, &setEnd)) {
                result = passResult != kSuccess ? int32_t(passResult) : int32_t(kOperationAborted);
                for (SegmentSet* extra : request.extraSets) delete extra;
                request.extraSets.Clear();
                if (state != kStreamerStopped) HandleResult(result);
                ReleaseCollector(collector);
                return;
            }
            // How much is cut from the head of the collected media. With a shift of 55 s, a first
            // sample at 5 s and a target of 64 s, it is 4 s. A target before the first sample cuts
            // nothing, and one behind the last still leaves that sample.
            skip = std::clamp(target - w - collector.FirstTime(), int64_t(0),
                              collector.LastTime() - collector.FirstTime());
        }
        if (collector.HasMedia()) {
            SendProfileList();
            if (set && set->GetStreamCount() > 0 && set->GetProgramDateTime(0) > 0)
                programTimeBase = set->GetProgramDateTime(0) + set->GetDuration() / 1000000000;
            segmentSetEnd = setEnd;
            Send(collector, skip, request.cutTime == INT64_MAX ? 0 : request.cutTime, readPosition, request.last,
                 keptAdvance);
        }
        // Tracks that finished their segment move on in the next turn. The bits are added, so
        // those set since the masks were cleared above are kept.
        advanceMask |= finishedTracks;
        redownloadMask |= redownloadTracks;
        if (advanceMask || redownloadMask) {
            bool skipped = false;
            for (int32_t i = 0; set && i < set->GetStreamCount(); ++i) skipped |= set->IsSkipped(i);
            // The bit rate is checked only where a segment has ended, so a switch does not fall
            // into the middle of one. After a skipped segment or a trick-play set there is no
            // check.
            abrCheckPending = state == kStreamerStreaming && !(set && set->IsTrickPlay()) && !skipped;
            if (mainUpdatePending) {
                UpdateMainManifest(true);
                mainUpdatePending = false;
            }
        } else {
            abrCheckPending = false;
        }
        finishedTracks = redownloadTracks = 0;
        DropPreviousParsers();
    }
    for (SegmentSet* extra : request.extraSets) delete extra;
    request.extraSets.Clear();
    if (state != kStreamerStopped) {
        if (result != kSuccess) HandleResult(result);
        else failureCount = 0;
    }
    ReleaseCollector(collector);
}

// Decides what a failed turn leads to: nothing, a wait, recovery or the final stop. A pending
// decoder failover comes first and replaces the handling of the code, whatever it is.
void HTTPStreamer::HandleResult(int32_t code) {
    if (decoderFailover) {
        decoderFailover = false;
        state = kStreamerStreaming;
        abr.Reset();
        SetAlignmentMasks(0, 0);
        Notify(kVideoProfileNotSupported, timeline ? timeline->FormatPeriodError() : UTF8String(""), false);
        AbrSwitchCheck();
        discontinuity = false;
        if (presenter) presenter->RaisePositionLimit(sentPosition);
        FlushParsers(false);
        return;
    }
    switch (code) {
        case kOperationAborted: return;
        // On a live stream this waits one target duration, then requests the set and throws it
        // away. On any other stream it leaves the switch and stops the streamer like an unknown
        // code.
        case kSwitchToAsymmetricProfile:
            if (timeline && timeline->IsDynamic()) {
                Wait(int64_t(timeline->GetTargetDurationMs()) * 1000000);
                SegmentRequest dropped;
                timeline->GetSegment(&dropped, 0);
                for (SegmentSet* extra : dropped.extraSets) delete extra;
                dropped.extraSets.Clear();
                return;
            }
            break;
        case kCurrentPeriodExpired:
            NotifyPeriod(kCurrentPeriodExpired);
            // Every track moves on, since the set at the cursor belongs to the expired period.
            SetAlignmentMasks(~0u, 0);
            return;
        case kPeriodHold:
        case kLiveHold: Hold(code); return;
        case 1: case kFileNotFound: case kParseError: case kNetworkError: case kHttpTimeOut: case kNetworkDown:
        case kCannotLoadPlayList: case 52: case 64: case 70: Recovery(code); return;
        default: break;
    }
    state = kStreamerStopped;
    Notify(code, UTF8String(""), true);
}

// Tries the mildest remedy first: wait while the network is down, then another source, then a
// lower profile. Only when none of these applies is the segment skipped or the streamer stopped.
void HTTPStreamer::Recovery(int32_t code) {
    const int32_t s = State();
    if (s != kStreamerTrickPlay && s != kStreamerEndOfStream && s != kStreamerSuspended && loadMode == 0)
        state = kStreamerStreaming;
    // A parse error means that data did arrive, so the network is not probed for it. When the
    // network is down, the cleared masks make the turn after the wait ask for the same set again.
    if (code != kParseError && ProbeNetwork()) {
        SetAlignmentMasks(0, 0);
        Notify(kNetworkDown, UTF8String(""), false);
        Wait(3000000000);
        return;
    }
    if (quitRequested) return;
    bool switched = false;
    // There is no change of source or profile during trick play; TrickPlayTurn handles its own
    // errors.
    if (trickPlaySpeed == 0 && timeline) {
        if (timeline->FailOver() == kSuccess) {
            discontinuity = false;
            failoverSwitched = switched = true;
        } else if (abr.StepDown(timeline)) {
            trackSwitched = false;
            if (presenter) presenter->RaisePositionLimit(sentPosition);
            failoverSwitched = switched = true;
        }
    }
    if (switched) {
        // Without this, the next turn could let the selector choose again before the replacement
        // has been tried.
        abrCheckPending = false;
        switchReason = 4;
        FlushParsers(false);
        downloadStats.Clear();
        SetAlignmentMasks(0, 0);
        if (code == 64) errorDetail = timeline->GetPeriodLabel();
        Notify(code, errorDetail, false);
        return;
    }
    if (code == 64) {
        errorDetail = timeline ? timeline->GetPeriodLabel() : UTF8String("");
        Notify(64, errorDetail, true);
        Wait(kWaitForever);
        return;
    }
    EngineSettings* settings = engine ? engine->GetSettings() : nullptr;
    const bool failover = settings && settings->streamerFlag1;
    // Moving every track on is what skips the failed segment; without the setting the cursor stays
    // where it is.
    SetAlignmentMasks(failover ? ~0u : 0, 0);
    ++failureCount;
    // With a limit of 3, two failures in a row skip a segment each and the third stops the
    // streamer. A turn that succeeds sets the count back to 0.
    if (!failover || loadMode != 0 || failureCount >= (settings ? settings->value3 : 5)) {
        state = kStreamerStopped;
        Notify(code, errorDetail, true);
        failureCount = 0;
    } else {
        Notify(kSegmentSkippedOnFailure, errorDetail, false);
        skipAnnounced = true;
    }
    discontinuity = true;
    needsSync = false;
    skippedSegment = true;
}

// Waits for a live stream to grow, for less time the less is buffered. With a target of 6000 ms, a
// buffer of 10000 waits 6000, one of 6000 waits 3000 and one of 4000 waits 1000, provided the next
// refresh is not due earlier.
void HTTPStreamer::Hold(int32_t code) {
    NotifyPeriod(code);
    const int32_t target = timeline ? timeline->GetTargetDurationMs() : 0;
    const int32_t buffered = presenter ? presenter->GetBufferedLengthMs() : 2000;
    int32_t t = target;
    if (buffered < t + 2000) {
        t /= 2;
        if (buffered < t + 2000) t = (buffered - 2000) / 2;
    }
    // Subtracted as unsigned 32-bit values and then read as signed, so the difference stays right
    // when the millisecond count wraps. An overdue refresh comes out negative.
    const int32_t untilRefresh = int32_t(uint32_t(lastLiveRefreshMs + liveRefreshIntervalMs) - uint32_t(NowMs()));
    int32_t delay = std::min(t, untilRefresh);
    // Both values can be negative, with under 2000 ms buffered or a refresh overdue. The floor
    // keeps the thread from asking again without a pause.
    delay = std::max(delay, 500);
    char text[96];
    snprintf(text, sizeof text, "delay:%f, buffer:%f, target:%f", delay / 1000.0, buffered / 1000.0, target / 1000.0);
    TraceSpan span(networkConfiguration.tracer, code == kPeriodHold ? "streamer.hold" : "streamer.liveHold", text);
    Wait(int64_t(delay) * 1000000);
}
