#include "mediaengine/manifests/HLSPeriod.h"

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/manifests/HLSManifest.h"

namespace {

void StepByDistance(HLSMediaPlaylist* p, int64_t distance) {
    if (!p || distance == 0) return;
    const int64_t count = p->segments.count;
    if (count == 0) {
        p->position = p->firstSequence;
        return;
    }
    const int64_t direction = distance < 0 ? -1 : 1;
    int64_t d = distance < 0 ? -distance : distance;
    int64_t i = p->position - p->firstSequence;
    if (i < 0) i = 0;
    if (i >= count) i = count - 1;
    if (d < p->segments[i]->duration / 4) return;
    int64_t stop = i;
    for (;;) {
        int64_t j = i + direction;
        if (j < 0) j = 0;
        if (j >= count) j = count - 1;
        stop = j;
        const int64_t twoAway = i + 2 * direction;
        if (twoAway < 0 || twoAway >= count || j == i) break;
        d -= p->segments[j]->duration;
        if (p->segments[twoAway]->duration / 4 >= d) break;
        i = j;
    }
    p->position = p->firstSequence + stop;
}

}  // namespace

HLSPeriod::HLSPeriod(HLSManifest* m) : PeriodBase(m), hlsManifest(m) {
    KernelArray<HLSSegment*>* s = m->segments;
    if (s && s->count) {
        localStart = (*s)[0]->startTime;
        duration = (*s)[s->count - 1]->startTime + (*s)[s->count - 1]->duration - localStart;
    }
}

int32_t HLSPeriod::Seek(int64_t t, int32_t keepBack, int32_t) {
    hlsManifest->liveEdgeLost = false;
    hlsManifest->pendingSides = 0;
    HLSMediaPlaylist* p = hlsManifest->current;
    if (!p) return kPeriodNotLoaded;
    const int64_t n = p->segments.count;
    if (n == 0) {
        p->position = p->firstSequence;
    } else {
        if (keepBack >= n) return kInvalidParameter;
        int64_t at = n - keepBack - 1;
        for (int64_t i = 0; i < n - keepBack; ++i) {
            if (p->segments[i]->startTime + p->segments[i]->duration > t) {
                at = i;
                break;
            }
        }
        p->position = p->firstSequence + at;
    }
    hlsManifest->pendingSeekNs = INT64_MAX;
    return kSuccess;
}

void HLSPeriod::SeekToStart() { hlsManifest->pendingSeekNs = localStart; }

int32_t HLSPeriod::RemoveRange(int64_t start, int64_t end) {
    if (hlsManifest->variants.count == 0) return kRangeError;
    return CutHeadOrTail(start, end);
}

int64_t HLSPeriod::GetPosition(bool end) {
    HLSMediaPlaylist* p = hlsManifest->pendingSides && hlsManifest->previous ? hlsManifest->previous
                                                                             : hlsManifest->current;
    if (!p) return INT64_MAX;
    const int64_t i = p->position - p->firstSequence;
    if (i < 0) return localStart;
    if (i >= int64_t(p->segments.count)) return LocalEnd();
    const HLSSegment* s = p->segments[static_cast<uint32_t>(i)];
    return end ? s->startTime + s->duration : s->startTime;
}

UTF8String HLSPeriod::GetUrl() { return hlsManifest->current ? hlsManifest->current->url : UTF8String(""); }

UTF8String HLSPeriod::GetLabel() { return hlsManifest->renditionText; }

TrackDescriptionSet* HLSPeriod::GetTrackTable() { return hlsManifest->RefreshTrackTable(); }

PeriodBase* HLSPeriod::SplitAt(int64_t t) {
    KernelArray<HLSSegment*>* s = hlsManifest->segments;
    if (!s || s->count == 0) return nullptr;
    uint32_t i = 0;
    while (i < s->count && (*s)[i]->startTime < t) ++i;
    if (i == 0) return nullptr;
    auto* second = new HLSPeriod(hlsManifest);
    second->userData = userData;
    second->localStart = t;
    second->duration = LocalEnd() - t;
    second->virtualStart = virtualStart + (t - localStart);
    duration = t - localStart;
    return second;
}

int32_t HLSPeriod::StepPlaylist(HLSMediaPlaylist* p, int32_t keepBack, int64_t s) {
    const int64_t first = p->firstSequence;
    const int64_t last = first + int64_t(p->segments.count) - keepBack - 1;
    const int64_t pos = p->position;
    if (s >= 2 && pos < last && last < pos + s) s = last - pos;
    if (s <= -2 && first < pos && pos + s < first) s = first - pos;
    const int64_t target = pos + s;
    if (first <= target && target <= last) {
        const HLSSegment* seg = p->segments[static_cast<uint32_t>(target - first)];
        int32_t result = 0;
        if (s > 0 && seg->startTime > LocalEnd()) result = -1;
        if (s < 0 && seg->startTime < localStart) result = -1;
        p->position = target;
        return result;
    }
    if (target < first) {
        if (isLiveTail) hlsManifest->liveEdgeLost = true;
        p->position = first;
        return -1;
    }
    p->position = target < last + 1 ? target : last + 1;
    return -1;
}

int32_t HLSPeriod::NextSegment(uint32_t sides, int32_t keepBack, uint32_t* doneSides, bool* flag,
                               StreamerListener* listener) {
    if (!sides) return kSuccess;
    HLSManifest* m = hlsManifest;
    HLSMediaPlaylist* p = m->current;
    if (!p) return kPeriodNotLoaded;
    if (!m->pendingSides) {
        if (!(sides & 1)) return kSuccess;
        return StepPlaylist(p, keepBack, 1) == -1 ? int32_t(kEndOfPeriod) : int32_t(kSuccess);
    }
    // A switch completes once every side the old variant still served has moved on.
    const uint32_t asked = sides & 3;
    if (doneSides) *doneSides |= asked & m->pendingSides;
    m->pendingSides &= ~asked;
    if (m->pendingSides) return kSuccess;
    HLSMediaPlaylist* old = m->previous;
    if (flag) *flag = !p->audioOnly && (!old || !old->audioOnly);
    if (!old) return kSuccess;
    StepPlaylist(old, 0, 1);
    m->AlignPositions(p, old, listener, -1);
    if (m->dynamic) {
        old->Empty();
        m->previous = nullptr;
    }
    return kSuccess;
}

int32_t HLSPeriod::SwitchProfile(Mutex* lock, StreamerListener* listener, BitrateProfile* profile, bool align,
                                 int32_t time) {
    // Every profile of an HLS period is one of its manifest's playlists.
    return hlsManifest->SwitchToPlaylist(lock, listener, this, static_cast<HLSMediaPlaylist*>(profile), align, time);
}

int32_t HLSPeriod::GetProfiles(ABRSelector* selector, BitrateProfile*** profiles) {
    hlsManifest->OrderVariants(selector);
    if (profiles) *profiles = hlsManifest->variants.count ? reinterpret_cast<BitrateProfile**>(hlsManifest->variants.data) : nullptr;
    return static_cast<int32_t>(hlsManifest->variants.count);
}

int32_t HLSPeriod::GetTrickPlayProfiles(ABRSelector* selector, BitrateProfile*** profiles) {
    hlsManifest->OrderVariants(selector);
    if (profiles) *profiles = hlsManifest->iFramePlaylists.count
                    ? reinterpret_cast<BitrateProfile**>(hlsManifest->iFramePlaylists.data)
                    : nullptr;
    return static_cast<int32_t>(hlsManifest->iFramePlaylists.count);
}

BitrateProfile* HLSPeriod::GetCurrentProfile() { return hlsManifest->current; }
int32_t HLSPeriod::GetProfileCount() { return hlsManifest->GetVariantCount(); }
BitrateProfile* HLSPeriod::GetProfile(int32_t i) { return hlsManifest->variants[static_cast<uint32_t>(i)]; }
int32_t HLSPeriod::GetTrickPlayProfileCount() { return static_cast<int32_t>(hlsManifest->iFramePlaylists.count); }
BitrateProfile* HLSPeriod::GetTrickPlayProfile(int32_t i) {
    return hlsManifest->iFramePlaylists[static_cast<uint32_t>(i)];
}

int32_t HLSPeriod::SelectTrack(ABRSelector*, int32_t kind, int32_t index, const UTF8String& name, bool* changed) {
    return hlsManifest->SelectTrack(kind, index, name, changed);
}

void HLSPeriod::ResetSubtitleCache(int64_t a, int64_t b) { hlsManifest->ResetSubtitleCache(a, b); }

int32_t HLSPeriod::GetSegment(SegmentRequest* request, int32_t offset, int32_t keepBack) {
    if (hlsManifest->pendingSides && !hlsManifest->previous) hlsManifest->pendingSides = 0;
    HLSMediaPlaylist* q = hlsManifest->pendingSides ? hlsManifest->previous : hlsManifest->current;
    if (!q) return kPeriodNotLoaded;
    if (hlsManifest->liveEdgeLost) {
        hlsManifest->liveEdgeLost = false;
        return 95;  // a position fell out of the live window
    }
    set.fromIFramePlaylist = q->iFrameOnly;
    set.streamCount = 1;
    set.streamKind[0] = set.streamKind[1] = 0;
    set.skipped[0] = set.skipped[1] = 0;
    set.segments[0] = set.segments[1] = nullptr;
    const int64_t target = q->position + offset;
    const int64_t i = target - q->firstSequence;
    if (i >= 0 && i < int64_t(q->segments.count) - keepBack) set.segments[0] = q->segments[static_cast<uint32_t>(i)];
    if (!set.segments[0]) {
        set.skipped[0] = 1;
        if (!isLiveTail) return kCurrentPeriodExpired;
        return q->position < q->firstSequence ? 95 : int32_t(kLiveHold);
    }
    HLSSegment* s = set.segments[0];
    if (s->discontinuity) {
        for (HLSMediaPlaylist* v : hlsManifest->variants) v->timeBase = INT64_MAX;
        for (HLSMediaPlaylist* a : hlsManifest->alternates) a->timeBase = INT64_MAX;
    }
    if (!isLiveTail && s->startTime >= LocalEnd()) set.skipped[0] = 1;
    set.startTime = s->startTime;
    set.duration = s->duration;
    request->media.url = s->GetURL();
    s->GetByteRange(&request->media.rangeStart, &request->media.rangeLength);
    int64_t initOffset = 0, initLength = 0;
    const UTF8String init = s->GetInitSection(&initOffset, &initLength);
    request->hasInit = init.length != 0;
    if (request->hasInit) {
        request->init.url = init;
        request->init.rangeStart = initOffset;
        request->init.rangeLength = initLength;
    }
    request->startTime = set.startTime;
    request->duration = set.duration;
    request->sequence = s->sequenceNumber;
    request->set = &set;
    request->cutTime = !isLiveTail && s->startTime + s->duration > LocalEnd() ? LocalEnd() : INT64_MAX;
    request->headSkip = set.startTime < localStart ? localStart - set.startTime : 0;
    request->last = i + 1 >= int64_t(q->segments.count) && !hlsManifest->dynamic;
    return kSuccess;
}

int32_t HLSPeriod::StepByTime(int64_t audioDistance, int64_t videoDistance) {
    HLSMediaPlaylist* p = hlsManifest->current;
    if (p) StepByDistance(p, p->audioOnly ? audioDistance : videoDistance);
    return kSuccess;
}

void HLSPeriod::ClampPositions() {
    for (KernelArray<HLSMediaPlaylist*>* list :
         {&hlsManifest->alternates, &hlsManifest->variants, &hlsManifest->iFramePlaylists})
        for (HLSMediaPlaylist* p : *list)
            if (p->position < p->firstSequence) p->position = p->firstSequence;
}

int64_t HLSPeriod::SnapToSegmentStart(double x, bool exact) {
    HLSMediaPlaylist* p = hlsManifest->current;
    if (!p) return -1;
    int64_t v = static_cast<int64_t>(x * 1000000000.0 + 0.5);
    if (x < 0) v += p->totalDurationNs;
    if (exact || p->segments.count == 0) return v;
    if (x < 0) {
        for (uint32_t i = p->segments.count; i-- > 0;)
            if (p->segments[i]->startTime < v) return p->segments[i]->startTime;
        return -1;
    }
    for (HLSSegment* s : p->segments)
        if (s->startTime + s->duration >= v) return s->startTime;
    return -1;
}
