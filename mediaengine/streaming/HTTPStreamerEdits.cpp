// Edits of the streamer's timeline while it plays: periods of other
// manifests inserted, ranges removed, and what the presenter and the
// download position make of them.
#include <algorithm>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"

// Must be entered with the lock held and returns with it held, but lets go of it during the push,
// so other threads can change the streamer's state before the caller goes on. A positive length
// means time was added, a negative one that it was taken away.
void HTTPStreamer::AnnounceEdit(int64_t editPoint, int64_t position, int64_t length, int64_t time) {
    if (!presenter || length == 0) return;
    const int64_t shown = presenter->GetCurrentPosition();
    // An edit ahead of both positions needs no sample. With 8 s shown and 20 s read, an edit at 25
    // s stops here, one at 12 s goes out as a duration sample and one at 5 s as a timing marker.
    if (editPoint > position && editPoint > shown) return;
    MediaSample* s = CreateMediaSample(engine ? engine->GetBufferPool() : nullptr, kMediaData,
                                       editPoint < shown ? kSampleTimingMarker : kSampleDuration, time, nullptr, 0);
    if (!s) return;
    s->extra = length;
    // Changed only once the sample exists and before the lock is released, so a thread that gets
    // in during the push already sees the new shift.
    eventShift += length;
    // The presenter is never called with the lock held.
    lock.Unlock();
    presenter->PushSample(s, false);
    lock.Lock();
}

void HTTPStreamer::AnnounceInsert(int32_t periodIndex, int64_t at, int64_t position) {
    // The inserted period plays from where the position has got to in it.
    const PeriodInfo* info = timeline->GetPeriodInfo(periodIndex, 0);
    const int64_t durationMs = info ? info->duration : 0;
    // A 30000 ms period inserted at 10 s with the position at 14 s has 4000 ms behind it, so 26 s
    // are announced. A missing period info counts as zero duration and makes the length negative.
    AnnounceEdit(at, position, (durationMs - (position - at) / 1000000) * 1000000, sentPosition);
}

void HTTPStreamer::AfterEdit(bool prefetch) {
    timelineEdited = true;
    if (!playRequested) abr.Reset();
    if (prefetch) prefetchRequested = true;
    if (presenter)
        presenter->RaisePositionLimit(sentPosition + int64_t(timeline->GetTargetDurationMs()) * 1000000);
    // Signalled last, when the flags above are already set for whoever wakes.
    wakeEvent.Signal();
}

void HTTPStreamer::AfterRemoval(bool readHeadChanged, bool currentRemoved) {
    const PeriodInfo* info = timeline->GetPeriodInfo(-1, 0);
    currentPeriodId = info ? info->periodId : 0;
    // Losing the current period ends the stream only if no later period follows and the read
    // position has reached the virtual end.
    if (currentRemoved && timeline->GetCurrentPeriodIndex() >= timeline->GetLastPeriodIndex() &&
        timeline->GetReadPosition(false) >= timeline->GetVirtualEndTime())
        state = kStreamerEndOfStream;
    if (!readHeadChanged) return;
    // What the running pass fetches lies where the timeline no longer is. As
    // for a seek, only the loaders are stopped from here: the pass ends at its
    // next read and the parsers stay the thread's.
    abortState = 1;
    for (LoaderComponent* loader : segmentLoaders)
        if (loader) loader->Abort();
    ClearWebVTTCache();
}

int32_t HTTPStreamer::InsertByVirtualTime(int64_t time, int32_t manifestId, int64_t userData, int64_t replaceNs,
                                          bool atReadPosition, InsertionResult* out) {
    MutexLocker l(&lock);
    if (!timeline) return kWaitingForInit;
    // Read before the timeline changes, so it can be compared with a time given on the old
    // timeline.
    const int64_t position = timeline->GetReadPosition(false);
    InsertionResult result;
    timeline->InsertByVirtualTime(time, manifestId, userData, replaceNs, atReadPosition, &result);
    // Filled in on failure too, but left untouched when there is no timeline yet.
    if (out) *out = result;
    if (result.result != kSuccess) return result.result;
    if (playRequested && time < position) AnnounceInsert(result.periodIndex, time, position);
    AfterEdit(true);
    return kSuccess;
}

int32_t HTTPStreamer::InsertByLocalTime(int32_t period, int64_t localTime, int32_t manifestId, int64_t userData,
                                        int64_t replaceNs, bool atReadPosition, InsertionResult* out) {
    MutexLocker l(&lock);
    if (!timeline) return kWaitingForInit;
    const int64_t position = timeline->GetReadPosition(false);
    // Converted before the insertion, while period and local time still refer to the timeline the
    // caller knew.
    const int64_t at = timeline->LocalToVirtualTime(period, localTime);
    InsertionResult result;
    timeline->InsertPeriod(period, localTime, manifestId, userData, replaceNs, atReadPosition, &result);
    if (out) *out = result;
    if (result.result != kSuccess) return result.result;
    if (playRequested && at < position) AnnounceInsert(result.periodIndex, at, position);
    AfterEdit(true);
    return kSuccess;
}

int32_t HTTPStreamer::RemoveByVirtualTime(int64_t start, int64_t end, bool withReplacement) {
    MutexLocker l(&lock);
    if (!timeline) return kWaitingForInit;
    const int64_t position = timeline->GetReadPosition(false);
    bool readHeadChanged = false, currentRemoved = false;
    const int32_t r = timeline->RemoveByVirtualTime(&start, &end, &readHeadChanged, &currentRemoved, withReplacement);
    if (r != kSuccess) return r;
    // The timeline gets both bounds by pointer and may adjust them, so the values used here are
    // those after the call. Removing 20 s to 35 s announces -15 s.
    if (playRequested && start < position) AnnounceEdit(start, position, start - end, end);
    AfterRemoval(readHeadChanged, currentRemoved);
    AfterEdit(false);
    return kSuccess;
}

int32_t HTTPStreamer::RemoveByLocalTime(int32_t period, int64_t start, int64_t end, bool withReplacement,
                                        int32_t mode) {
    MutexLocker l(&lock);
    if (!timeline) return kWaitingForInit;
    const int64_t position = timeline->GetReadPosition(false);
    const int64_t at = timeline->LocalToVirtualTime(period, start);
    bool readHeadChanged = false;
    const int32_t r = timeline->RemoveByLocalTime(period, &start, &end, &readHeadChanged, withReplacement);
    if (r != kSuccess) return r;
    // The bounds are local to the period, so only their difference is used and the place comes
    // from the virtual time taken earlier. Mode 1 drops just the announcement; the follow-up work
    // still runs.
    if (playRequested && mode != 1 && at < position) AnnounceEdit(at, position, start - end, sentPosition);
    // Passing false means this path never sets the end of stream state itself.
    AfterRemoval(readHeadChanged, false);
    AfterEdit(true);
    return kSuccess;
}
