// Handing a collected segment set to the presenter: placed on the time line,
// trimmed to a key frame where the stream starts anew, and interleaved in
// time order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/manifests/SegmentSet.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/streaming/SegmentDecryptor.h"

namespace {

constexpr int64_t kGapThresholdNs = 200000000;

bool IsMediaData(const MediaSample* s) { return s->sampleType <= kSampleCaptionData; }

int64_t EarliestStart(const SampleCollector& c) {
    if (!c.audio.count) return c.videoMin;
    if (!c.video.count) return c.audioMin;
    return std::min(c.audioMin, c.videoMin);
}

int64_t LatestStart(const SampleCollector& c) {
    if (!c.audio.count) return c.videoMin;
    if (!c.video.count) return c.audioMin;
    return std::max(c.audioMin, c.videoMin);
}

int64_t LatestEnd(const SampleCollector& c) {
    if (!c.audio.count) return c.videoMax;
    if (!c.video.count) return c.audioMax;
    return std::max(c.audioMax, c.videoMax);
}

void RemoveAndRelease(KernelArray<MediaSample*>& list, uint32_t i) {
    list[i]->Release();
    list.RemoveAt(i);
}

}  // namespace

void HTTPStreamer::PushGap(int64_t length) {
    if (!presenter) return;
    MediaSample* s = CreateMediaSample(engine ? engine->GetBufferPool() : nullptr, kMediaData, kSampleDuration,
                                       sentPosition, nullptr, 0);
    if (!s) return;
    s->extra = length;  // the offset by which the presentation clock jumps
    eventShift += length;
    presenter->PushSample(s, false);
}

void HTTPStreamer::Send(SampleCollector& c, int64_t skip, int64_t endLimit, int64_t readPosition, bool lastSegment,
                        uint32_t keptAdvanceMask) {
    if (c.audioMin == INT64_MAX) c.audioMin = 0;
    if (c.videoMin == INT64_MAX) c.videoMin = 0;
    if (mediaBase != INT64_MAX) {
        audioPosition += mediaBase;
        videoPosition += mediaBase;
        sentPosition += mediaBase;
    }
    char detail[256] = "";
    if (networkConfiguration.tracer) {
        const int64_t o = keyFrameAlign ? sentPosition - EarliestStart(c) : timestampOffset;
        auto s = [](int64_t ns) { return double(ns) * 1e-9; };
        snprintf(detail, sizeof detail, "Audio[%f..%f]->[%f..%f]=%f, Video[%f..%f]->[%f..%f]=%f", s(c.audioMin),
                 s(c.audioMax), s(c.audioMin + o), s(c.audioMax + o), s(c.audioMax - c.audioMin), s(c.videoMin),
                 s(c.videoMax), s(c.videoMin + o), s(c.videoMax + o), s(c.videoMax - c.videoMin));
    }
    TraceSpan span(networkConfiguration.tracer, "streamer.send", detail);
    if (!presenter || quitRequested) return;
    videoEndLimit = audioEndLimit = INT64_MAX;
    audioLimitReached = videoLimitReached = false;
    if (trackSwitched) {
        trackSwitched = false;
        SpliceSwitch(c);
    }

    bool continuing = skip == 0 && !keyFrameAlign;
    if (!continuing) {
        const bool minMode = periodJustChanged || !keyFrameAlign || seekApplied;
        int64_t target = minMode ? EarliestStart(c) + skip : LatestStart(c);
        int64_t audioCut = target;
        int32_t lookBacks = 0;
        while (!audioOnlyProfile && c.video.count) {
            int32_t key = -1;
            for (uint32_t i = c.video.count; i-- > 0;) {
                if (c.video[i]->time > target) continue;
                if (c.video[i]->sampleType == kSampleKeyFrame) {
                    key = int32_t(i);
                    break;
                }
            }
            if (key >= 0) {
                if (seekApplied) audioCut = c.video[uint32_t(key)]->time;
                // Before the key frame only the newest decoder configuration stays.
                bool configKept = false;
                for (uint32_t i = uint32_t(key); i-- > 0;) {
                    MediaSample* s = c.video[i];
                    if (s->time > target) continue;
                    const bool config = s->sampleType == kSampleAVCConfig || s->sampleType == kSampleHEVCConfig;
                    if (config && !configKept) {
                        configKept = true;
                        continue;
                    }
                    RemoveAndRelease(c.video, i);
                }
            } else if (minMode && passResult == kSuccess && LookBack(c, ++lookBacks)) {
                // The set begins between key frames: the one before brings the key frame.
                continue;
            } else if (!minMode) {
                uint32_t i = 0;
                while (i < c.video.count && c.video[i]->sampleType != kSampleAVCConfig &&
                       c.video[i]->sampleType != kSampleHEVCConfig)
                    RemoveAndRelease(c.video, i);
                if (i < c.video.count) ++i;
                while (i < c.video.count && c.video[i]->sampleType != kSampleKeyFrame) RemoveAndRelease(c.video, i);
                if (i < c.video.count) target = audioCut = c.video[i]->time;
            }
            break;
        }
        for (uint32_t i = 0; i < c.events.count && c.events[i]->time < target;) {
            if (IsMediaData(c.events[i])) RemoveAndRelease(c.events, i);
            else ++i;
        }
        for (uint32_t i = 0; i < c.audio.count && c.audio[i]->time < audioCut;) {
            if (IsMediaData(c.audio[i])) {
                RemoveAndRelease(c.audio, i);
            } else {
                if (c.audioMax >= audioCut) c.audio[i]->time = audioCut;
                ++i;
            }
        }
        c.audioMin = audioCut;
        if (c.video.count) c.videoMin = c.video[0]->time;
    }

    {
        MutexLocker l(&lock);
        // After a skipped segment, a stream whose renditions come in segments of their own starts
        // anew with the sets that follow: their distance to what was sent is the skip, no jump.
        if (skipAnnounced && timeline && timeline->HasAlternateRenditions()) continuing = false;
        const int64_t audioAtStart = audioPosition;
        if (skip == 0 && keptAdvanceMask && !keyFrameAlign && !needsSync && c.audio.count) {
            // Where the advanced audio reads now, against what was sent of it.
            auto audioRead = [&] { return timeline ? timeline->GetReadPosition(false, keptAdvanceMask, 2) : INT64_MAX; };
            int64_t g = audioRead();
            if (g != INT64_MAX && std::llabs(g - audioPosition - eventShift) > kGapThresholdNs) {
                g = audioRead();
                if (g != INT64_MAX) {
                    lock.Unlock();
                    PushGap(g - audioPosition - eventShift);
                    lock.Lock();
                }
            }
        }
        needsSync = false;
        if (keyFrameAlign) {
            const int64_t m = mediaBase != INT64_MAX ? mediaBase : 0;
            if (periodJustChanged) {
                const int64_t gap = readPosition + skip - audioPosition - eventShift + m;
                lock.Unlock();
                PushGap(gap);
                lock.Lock();
                if (c.video.count && c.videoMin < c.audioMin) {
                    for (MediaSample* s : c.video) {
                        if (s->time >= c.audioMin) break;
                        s->time = c.audioMin;
                    }
                    c.videoMin = c.audioMin;
                }
            } else if (!skipAnnounced) {
                const int64_t gap = std::max<int64_t>(readPosition, 0) - audioPosition - eventShift + m;
                lock.Unlock();
                PushGap(gap);
                lock.Lock();
            }
            skipAnnounced = false;
            timestampOffset = audioAtStart - EarliestStart(c);
            keyFrameAlign = false;
            discontinuity = true;
            periodJustChanged = false;
        }
        if (seekApplied && LatestEnd(c) + timestampOffset >= seekTarget) {
            if (quitRequested || abortState != 0) return;
            seekApplied = false;
            seekTarget = INT64_MAX;
        }
        mediaBase = INT64_MAX;
    }

    int64_t limit = INT64_MAX;
    if (endLimit != 0 && timeline) {
        limit = timeline->LocalToVirtualTime(timeline->GetCurrentPeriodIndex(), endLimit);
        c.audioMax = c.videoMax = 0;
        for (KernelArray<MediaSample*>* list : {&c.audio, &c.video, &c.events}) {
            for (uint32_t i = 0; i < list->count;) {
                MediaSample* s = (*list)[i];
                if (s->time + timestampOffset + eventShift > limit) {
                    RemoveAndRelease(*list, i);
                    continue;
                }
                if (s->kind == kMediaAudio) c.audioMax = std::max(c.audioMax, s->time);
                if (s->kind == kMediaVideo) c.videoMax = std::max(c.videoMax, s->time);
                ++i;
            }
        }
    }

    const uint32_t parsers = trackParsers.count;
    const uint32_t all = parsers >= 32 ? ~0u : (1u << parsers) - 1;
    const bool allFinished = (finishedTracks & all) == all;
    int64_t horizon;
    if (endLimit != 0 && !(lastSegment && allFinished)) horizon = limit - timestampOffset - eventShift;
    else if (c.audioMax == 0) horizon = c.videoMax;
    else if (c.videoMax == 0) horizon = c.audioMax;
    else if (!c.audio.count) horizon = c.videoMax;
    else if (!c.video.count) horizon = c.audioMax;
    else horizon = std::min(c.audioMax, c.videoMax);
    const bool dropBeyond = allFinished && (endLimit != 0 || lastSegment);
    const int64_t maxJump = (int64_t(timeline ? timeline->GetTargetDurationMs() : 0) - 500) * 1000000;
    if (syncTestDone) {
        syncTestDone = false;
    } else {
        BitrateProfile* previous = abr.PreviousProfile();
        syncTestDone = previous && previous->audioOnly;
    }
    const bool checkVideoJumps = !syncTestDone;
    int64_t audioShift = timestampOffset, videoShift = timestampOffset;
    bool repaired = false;

    c.audioCursor = c.videoCursor = c.eventCursor = 0;
    while (MediaSample* s = NextInTimeOrder(c)) {
        if (discontinuity && s->kind == kMediaVideo) {
            if (s->sampleType == kSampleKeyFrame) {
                discontinuity = false;
            } else if (IsMediaData(s)) {
                s->Release();
                continue;
            }
        }
        if (dropBeyond && s->time > horizon && IsMediaData(s)) {
            s->Release();
            continue;
        }
        const int64_t shift = s->kind == kMediaAudio ? audioShift : s->kind == kMediaVideo ? videoShift : timestampOffset;
        const int64_t reference =
            s->kind == kMediaAudio ? audioPosition : s->kind == kMediaVideo ? videoPosition : sentPosition;
        const int64_t mediaTime = s->time;
        // A caption document's first field names its period, not a shift.
        if (s->sampleType != kSampleWebVTTDocument) s->extra = shift;
        s->time += shift;
        s->extra2 = discontinuityCount;
        if ((s->kind == kMediaAudio || (s->kind == kMediaVideo && checkVideoJumps)) && continuing &&
            std::llabs(s->time - reference) > maxJump) {
            MutexLocker l(&lock);
            s->time = reference + 10000000;
            s->extra = timestampOffset = s->time - mediaTime;
            // Both media move together, so that a stream whose audio starts a
            // frame before its video keeps them in step.
            audioShift = videoShift = s->extra;
            if (!repaired) {
                repaired = true;
                Notify(kUnreportedTimeDiscontinuityFound, UTF8String(""), false);
            }
        }
        sentPosition = std::max(sentPosition, s->time);
        if (s->kind == kMediaAudio) audioPosition = std::max(audioPosition, s->time);
        if (s->kind == kMediaVideo) videoPosition = std::max(videoPosition, s->time);
        DecryptSample(s);
        presenter->PushSample(s, true);
    }
    ResetCollector(c);
    presenter->PushSample(nullptr, false);
}

void HTTPStreamer::SetTrackStateAside(TrackStateSave& saved) {
    MutexLocker l(&lock);
    saved.parsers = trackParsers;
    saved.loaders = segmentLoaders;
    saved.buffers = segmentBuffers;
    saved.decryptors = trackDecryptors;
    saved.urls = trackUrls;
    saved.inits = trackInits;
    saved.sampleTimes = lastSampleTimes;
    saved.offsets = rangeOffsets;
    saved.lengths = rangeLengths;
    saved.finished = finishedTracks;
    saved.redownload = redownloadTracks;
    trackParsers.Clear();
    segmentLoaders.Clear();
    segmentBuffers.Clear();
    trackDecryptors.Clear();
    trackUrls.Clear();
    trackInits.Clear();
    lastSampleTimes.Clear();
    rangeOffsets.Clear();
    rangeLengths.Clear();
    downloadStats.Clear();
    finishedTracks = redownloadTracks = 0;
}

void HTTPStreamer::PutTrackStateBack(TrackStateSave& saved) {
    MutexLocker l(&lock);
    // What the temporary download opened goes first, while its parsers still
    // name the loaders they read.
    for (LoaderComponent* loader : segmentLoaders) DestroyLoader(loader);
    for (DecryptionState* d : segmentBuffers)
        if (d) d->Release();
    for (ParserComponent* p : trackParsers) DestroyParser(p);
    trackParsers = saved.parsers;
    segmentLoaders = saved.loaders;
    segmentBuffers = saved.buffers;
    trackDecryptors = saved.decryptors;
    trackUrls = saved.urls;
    trackInits = saved.inits;
    lastSampleTimes = saved.sampleTimes;
    rangeOffsets = saved.offsets;
    rangeLengths = saved.lengths;
    downloadStats.Clear();
    finishedTracks = saved.finished;
    redownloadTracks = saved.redownload;
}

void HTTPStreamer::SpliceSwitch(SampleCollector& c) {
    // Pictures of the new profile before its first key frame cannot be decoded, and a
    // packet the old profile left unfinished is finished only by its next segment.
    bool needed = false;
    for (ParserComponent* p : previousTrackParsers) needed |= p && p->HasPendingData();
    for (const MediaSample* s : c.video) {
        if (s->sampleType == kSampleKeyFrame) {
            videoEndLimit = s->time;
            break;
        }
        needed |= IsMediaData(s);
    }
    if (c.audio.count) audioEndLimit = c.audio[0]->time;
    const int32_t current = abr.CurrentIndex(), previous = abr.PreviousIndex();
    if (needed && previous != -1 && timeline && !quitRequested) {
        int32_t index = previous;
        const bool selected = timeline->SelectProfile(&index, true, -1) == kSuccess;
        TrackStateSave saved;
        SetTrackStateAside(saved);
        {
            MutexLocker l(&lock);
            trackParsers = previousTrackParsers;
            previousTrackParsers.Clear();
        }
        SegmentRequest request;
        SampleCollector earlier;
        const int64_t savedAhead = downloadAheadNs;
        if (!selected || timeline->GetSegment(&request, 0) != kSuccess || !request.set) {
            passResult = kFragmentReadError;
        } else {
            // Far enough to reach both limits in one pass.
            int64_t reach = INT64_MIN;
            for (int64_t limit : {audioEndLimit, videoEndLimit})
                if (limit != INT64_MAX) reach = std::max(reach, timestampOffset + limit);
            if (reach != INT64_MIN)
                downloadAheadNs = std::max(savedAhead, reach - request.set->GetStartTime() + 1000000000);
            CollectSegmentSet(request, earlier);
        }
        for (SegmentSet* extra : request.extraSets) delete extra;
        request.extraSets.Clear();
        downloadAheadNs = savedAhead;
        PutTrackStateBack(saved);
        if (finishedTracks) skipAnnounced = false;
        index = current;
        timeline->SelectProfile(&index, true, -1);
        if (passResult == kSuccess || passResult == kOperationAborted) {
            if (earlier.video.count && earlier.videoMin <= c.videoMax && earlier.videoMax >= c.videoMin) {
                for (uint32_t i = 0; i < c.video.count && c.video[i]->sampleType != kSampleKeyFrame;) {
                    if (IsMediaData(c.video[i])) RemoveAndRelease(c.video, i);
                    else ++i;
                }
                uint32_t at = 0;
                while (earlier.video.count && earlier.video[0]->time < videoEndLimit) {
                    c.video.InsertAt(at++, earlier.video[0]);
                    c.videoMin = std::min(c.videoMin, earlier.video[0]->time);
                    earlier.video.RemoveAt(0);
                }
                at = 0;
                while (earlier.audio.count && earlier.audio[0]->time < audioEndLimit) {
                    c.audio.InsertAt(at++, earlier.audio[0]);
                    c.audioMin = std::min(c.audioMin, earlier.audio[0]->time);
                    earlier.audio.RemoveAt(0);
                }
            }
            discontinuity = false;
        }
        ReleaseCollector(earlier);
        passResult = kSuccess;
    }
    videoEndLimit = audioEndLimit = INT64_MAX;
    audioLimitReached = videoLimitReached = false;
}

int64_t HTTPStreamer::KeyFrameAhead() {
    if (!timeline || quitRequested) return INT64_MAX;
    SegmentRequest request;
    const int32_t r = timeline->GetSegment(&request, 1);
    for (SegmentSet* extra : request.extraSets) delete extra;
    request.extraSets.Clear();
    int64_t found = INT64_MAX;
    if (r == kSuccess && request.set) {
        const int32_t keptResult = passResult;
        TrackStateSave saved;
        SetTrackStateAside(saved);
        SampleCollector next;
        CollectSegmentSet(request, next);
        PutTrackStateBack(saved);
        for (const MediaSample* v : next.video) {
            if (v->sampleType == kSampleKeyFrame) {
                found = v->time;
                break;
            }
        }
        ReleaseCollector(next);
        passResult = keptResult;  // the set ahead only informs the choice
        SegmentRequest again;
        timeline->GetSegment(&again, 0);
        for (SegmentSet* extra : again.extraSets) delete extra;
        again.extraSets.Clear();
    }
    return found;
}

bool HTTPStreamer::LookBack(SampleCollector& c, int32_t step) {
    if (!timeline || quitRequested) return false;
    SegmentRequest request;
    const int32_t r = timeline->GetSegment(&request, -step);
    for (SegmentSet* extra : request.extraSets) delete extra;
    request.extraSets.Clear();
    if (r == kCurrentPeriodExpired || r == 95) return false;
    if (r != kSuccess) {
        passResult = kFragmentReadError;
        return false;
    }
    if (passResult != kSuccess) return false;
    TrackStateSave saved;
    SetTrackStateAside(saved);
    SampleCollector earlier;
    CollectSegmentSet(request, earlier);
    const bool brought = passResult == kSuccess && earlier.HasMedia();
    MoveCollector(c, earlier);
    PutTrackStateBack(saved);
    // The period's set names the look-back's segments now; the cursor's are named again.
    SegmentRequest again;
    timeline->GetSegment(&again, 0);
    for (SegmentSet* extra : again.extraSets) delete extra;
    again.extraSets.Clear();
    return brought;
}

bool HTTPStreamer::ReadOnToTarget(SegmentRequest& request, SampleCollector& c, int64_t w, int64_t target,
                                  int64_t* setEnd) {
    // A playlist may give a segment more time than its media holds; a few sets on is plenty.
    constexpr int32_t kMostSetsAhead = 4;
    bool ok = true, peeked = false;
    int32_t ahead = 0;
    while (ahead < kMostSetsAhead && c.LastTime() + w < target && timeline && !quitRequested) {
        // Only a set every stream read to its end goes on into the next one: a stream still
        // reading its segment reads on there next turn.
        const int32_t streams = request.set ? std::min(request.set->GetStreamCount(), 32) : 0;
        const uint32_t all = streams >= 32 ? ~0u : (1u << streams) - 1;
        if (!streams || (finishedTracks & all) != all || redownloadTracks) break;
        SegmentRequest next;
        peeked = true;
        if (timeline->GetSegment(&next, ahead + 1) != kSuccess || !next.set) {
            for (SegmentSet* extra : next.extraSets) delete extra;
            next.extraSets.Clear();
            break;
        }
        int64_t kept = INT64_MAX;
        {
            MutexLocker l(&lock);
            if (quitRequested || abortState != 0) {
                ok = false;
            } else {
                // Set aside, the target positions no parser inside the sets that lead to it.
                kept = seekTarget;
                seekTarget = INT64_MAX;
            }
        }
        if (!ok) {
            for (SegmentSet* extra : next.extraSets) delete extra;
            next.extraSets.Clear();
            break;
        }
        const int64_t savedAhead = downloadAheadNs;
        downloadAheadNs = 0;  // each set whole, so that every stream ends where the next set begins
        const uint32_t samplesBefore = c.audio.count + c.video.count;
        passResult = kSuccess;
        finishedTracks = redownloadTracks = 0;
        CollectSegmentSet(next, c);
        downloadAheadNs = savedAhead;
        for (SegmentSet* extra : next.extraSets) delete extra;
        next.extraSets.Clear();
        {
            // A seek asked for meanwhile (it names a target of its own) wins over this one.
            MutexLocker l(&lock);
            if (quitRequested || abortState != 0 || !seekApplied || seekTarget != INT64_MAX) ok = false;
            else seekTarget = kept;
        }
        if (!ok || passResult != kSuccess) {
            ok = false;
            break;
        }
        ++ahead;
        request.last = next.last;
        request.cutTime = next.cutTime;
        *setEnd = next.set->GetStartTime() + next.set->GetDuration();
        if (c.audio.count + c.video.count == samplesBefore) break;
    }
    if (!ok) {
        // The turn ends without sending: what the parsers read on is read again.
        FlushParsers(false);
        ahead = 0;
    }
    setsReadAhead = ahead;
    if (peeked) {
        // The period's set names the cursor's segments again.
        SegmentRequest again;
        timeline->GetSegment(&again, 0);
        for (SegmentSet* extra : again.extraSets) delete extra;
        again.extraSets.Clear();
    }
    return ok;
}
