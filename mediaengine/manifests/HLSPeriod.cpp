/*
 * Serves a stretch of an HLS manifest as a playback period: it turns seeks, steps and media times
 * into segment positions and fills segment requests from them. A position is an absolute sequence
 * number, so position minus firstSequence is the index into segments. The variant and its audio
 * and video renditions hold separate positions that are moved together. Those positions live in
 * the manifest, so periods made by SplitAt share them. GetSegment reads without moving and
 * NextSegment moves; while pendingSides is set, NextSegment instead counts off the sides that
 * leave the old variant.
 */
#include "mediaengine/manifests/HLSPeriod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/manifests/HLSManifest.h"
#include "mediaengine/streaming/ClosedCaptionsControl.h"
#include "mediaengine/streaming/PeriodTimeline.h"

namespace {

// Moves the position by about distance nanoseconds in whole segments; less than a quarter of the
// current segment moves nothing. After that at least one step is taken if the list has room, and a
// remainder above a quarter of the following segment takes another. With 10 s segments, 12 s
// forward leaves 2 s after one step and stops there, while 13 s leaves 3 s and goes on to a
// second.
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
    // StepPlaylist can park a position one past the last segment, so the index is pulled back
    // before segments are read with it.
    if (i >= count) i = count - 1;
    if (d < p->segments[i]->duration / 4) return;
    int64_t stop = i;
    for (;;) {
        int64_t j = i + direction;
        if (j < 0) j = 0;
        if (j >= count) j = count - 1;
        stop = j;
        const int64_t twoAway = i + 2 * direction;
        // Leaves before segments[twoAway] would be read outside the list; stop already holds the
        // neighbour, or the end itself when there is no neighbour.
        if (twoAway < 0 || twoAway >= count || j == i) break;
        d -= p->segments[j]->duration;
        if (p->segments[twoAway]->duration / 4 >= d) break;
        i = j;
    }
    p->position = p->firstSequence + stop;
}

}  // namespace

// The period first spans everything from the first segment's start to the last one's end. Without
// segments localStart and duration keep what the base class gave them.
HLSPeriod::HLSPeriod(HLSManifest* m) : PeriodBase(m), hlsManifest(m) {
    KernelArray<HLSSegment*>* s = m->segments;
    if (s && s->count) {
        localStart = (*s)[0]->startTime;
        duration = (*s)[s->count - 1]->startTime + (*s)[s->count - 1]->duration - localStart;
    }
}

// Puts the variant and its audio and video renditions on the first segment that ends after t, so a
// time right on a boundary picks the later segment. The last keepBack segments are out of reach:
// with five 10 s segments from 0 and keepBack 2, a seek to 35 s lands on index 2, the last one
// allowed. A switch in progress is dropped, because its pending sides refer to the place before
// the seek.
int32_t HLSPeriod::Seek(int64_t t, int32_t keepBack, int32_t) {
    hlsManifest->liveEdgeLost = false;
    hlsManifest->pendingSides = 0;
    HLSMediaPlaylist* current = hlsManifest->current;
    if (!current) return kPeriodNotLoaded;
    for (HLSMediaPlaylist* p : {current, hlsManifest->RenditionPlaylist(current->audioGroup, 1),
                                hlsManifest->RenditionPlaylist(current->videoGroup, 3)}) {
        if (!p) continue;
        const int64_t n = p->segments.count;
        if (n == 0) {
            p->position = p->firstSequence;
            continue;
        }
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
    // INT64_MAX means no seek is waiting, so a request left by SeekToStart ends here.
    hlsManifest->pendingSeekNs = INT64_MAX;
    return kSuccess;
}

void HLSPeriod::SeekToStart() { hlsManifest->pendingSeekNs = localStart; }

int32_t HLSPeriod::RemoveRange(int64_t start, int64_t end) {
    if (hlsManifest->variants.count == 0) return kRangeError;
    return CutHeadOrTail(start, end);
}

// Turns a position into period time. One that fell below the window reads as the period's start
// and one past the last segment as its end, so an empty playlist standing at firstSequence gives
// LocalEnd().
int64_t HLSPeriod::PlaylistPosition(const HLSMediaPlaylist* p, bool end) const {
    const int64_t i = p->position - p->firstSequence;
    if (i < 0) return localStart;
    if (i >= int64_t(p->segments.count)) return LocalEnd();
    const HLSSegment* s = p->segments[static_cast<uint32_t>(i)];
    return end ? s->startTime + s->duration : s->startTime;
}

int64_t HLSPeriod::GetPosition(bool end) {
    const HLSMediaPlaylist* p = hlsManifest->Serving();
    return p ? PlaylistPosition(p, end) : INT64_MAX;
}

// Bit 2 asks for audio and bit 8 for video, and the smaller of the two times is returned, so the
// medium that lags decides. INT64_MAX means that neither was asked for or nothing is being served.
int64_t HLSPeriod::GetMaskedPosition(bool end, uint32_t sides, uint32_t mask) {
    HLSManifest* m = hlsManifest;
    const uint32_t asked = sides & mask;
    HLSMediaPlaylist* serving = m->Serving();
    if (!asked || !serving) return INT64_MAX;
    int64_t result = INT64_MAX;
    // A rendition of its own reads apart from the variant; without one the variant carries the medium.
    if (asked & 2) {
        HLSMediaPlaylist* audio = m->current ? m->RenditionPlaylist(m->current->audioGroup, 1) : nullptr;
        result = std::min(result, PlaylistPosition(audio ? audio : serving, end));
    }
    if (asked & 8) {
        HLSMediaPlaylist* video = m->current ? m->RenditionPlaylist(m->current->videoGroup, 3) : nullptr;
        result = std::min(result, PlaylistPosition(video ? video : serving, end));
    }
    return result;
}

UTF8String HLSPeriod::GetUrl() { return hlsManifest->current ? hlsManifest->current->url : UTF8String(""); }

UTF8String HLSPeriod::GetLabel() { return hlsManifest->renditionText; }

TrackDescriptionSet* HLSPeriod::GetTrackTable() { return hlsManifest->RefreshTrackTable(); }

// Cuts this period at t and returns the part behind it, or null when no segment starts before t.
// Both halves keep the same manifest, only their bounds differ: a period of 0 to 60 s with
// virtualStart 100 s, split at 20 s, keeps 20 s and yields one of 40 s with virtualStart 120 s.
// The second half is worked out first, since it needs the end of the uncut period.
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

// Steps one playlist by s segments and returns -1 when it ran out or left the period's time
// bounds, otherwise 0. A jump of two or more that would overshoot is shortened to land on the end:
// with sequences 100 to 109, keepBack 0 and position 107, a step of 5 becomes 2. Only a step that
// starts on the last segment runs past it.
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
        // The playlist may list more than this period covers, as after SplitAt. The position still
        // moves, but the caller learns that the segment lies outside.
        if (s > 0 && seg->startTime > LocalEnd()) result = -1;
        if (s < 0 && seg->startTime < localStart) result = -1;
        p->position = target;
        return result;
    }
    if (target < first) {
        // GetSegment reports this flag once and clears it, so the loss is noticed even though the
        // position is already back on a listed segment.
        if (isLiveTail) hlsManifest->liveEdgeLost = true;
        p->position = first;
        return -1;
    }
    // Parking one past the last allowed segment lets a live playlist continue with exactly the
    // next segment once a reload has added it.
    p->position = target < last + 1 ? target : last + 1;
    return -1;
}

// Works in two modes. With no switch pending it steps the playlists behind the requested sides and
// reports the end of the period. With a switch pending it steps nothing until the last pending
// side is done; then the old variant moves on by one segment and the new one is aligned to it.
int32_t HLSPeriod::NextSegment(uint32_t sides, int32_t keepBack, int32_t stepBy, uint32_t* doneSides, bool* flag,
                               StreamerListener* listener) {
    if (!sides) return kSuccess;
    HLSManifest* m = hlsManifest;
    HLSMediaPlaylist* p = m->current;
    if (!p) return kPeriodNotLoaded;
    if (!m->pendingSides) {
        HLSMediaPlaylist* audio = m->RenditionPlaylist(p->audioGroup, 1);
        HLSMediaPlaylist* video = m->RenditionPlaylist(p->videoGroup, 3);
        // A side not asked to move is still reading its segment: the period
        // ends only when every side has run out, not just the ones stepped.
        int stepped = 0, present = 0, ended = 0;
        // The bit passed in is the stream's slot in StreamsOf: 1 for slot 0, 2 for slot 1. The
        // choices below must mirror that order, or a side would move a playlist other than the one
        // GetSegment serves for it.
        auto step = [&](HLSMediaPlaylist* q, uint32_t bit) {
            if (!q) return;
            ++present;
            if (sides & bit) {
                ++stepped;
                if (StepPlaylist(q, keepBack, stepBy) == -1) ++ended;
            } else if (q->position - q->firstSequence >= int64_t(q->segments.count) - keepBack) {
                ++ended;
            }
        };
        step(p, 1);
        step(audio, p->audioOnly ? 1u : 2u);
        step(video, audio && !p->audioOnly ? 1u : 2u);
        if (stepped && present == ended) return kEndOfPeriod;
        // A set is made around its first stream's segment: once that stream has
        // run past its last one, what another stream still lists can never be
        // fetched, and a rendition that runs on past the main media ends here.
        if (stepped && !isLiveTail) {
            const HLSMediaPlaylist* first = StreamsOf(p).playlist[0];
            if (first && first->position - first->firstSequence >= int64_t(first->segments.count)) return kEndOfPeriod;
        }
        return kSuccess;
    }
    // A switch completes once every side the old variant still served has moved on.
    const uint32_t asked = sides & 3;
    // With pendingSides 3, a call for side 1 leaves 2 and returns; the later call for side 2
    // brings it to 0 and goes on to finish the switch. doneSides gathers the sides that left in
    // this call.
    if (doneSides) *doneSides |= asked & m->pendingSides;
    m->pendingSides &= ~asked;
    if (m->pendingSides) return kSuccess;
    HLSMediaPlaylist* old = m->previous;
    if (flag) *flag = !p->audioOnly && (!old || !old->audioOnly);
    if (!old) return kSuccess;
    // The old variant has to step first, because the new position is derived from it; emptying it
    // before AlignPositions would take away the segments to compare with.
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

// Hands out the manifest's own array, not a copy, so it must not be freed or kept across a change
// of the variants. The cast relies on BitrateProfile being the sole base of HLSMediaPlaylist,
// which lets pointers to both share one address. A null profiles just asks for the count.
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

// Decides which playlists feed the one or two streams of a set; kind 1 is audio and 3 is video. A
// variant with an audio rendition gives variant then audio, and a video rendition as well takes
// the variant's slot. An audio-only variant with an audio rendition is replaced by that rendition.
// A video rendition without separate audio goes second, and the first slot then counts as audio.
HLSPeriod::Streams HLSPeriod::StreamsOf(HLSMediaPlaylist* q) {
    Streams st;
    st.playlist[0] = q;
    st.count = 1;
    HLSMediaPlaylist* audio = hlsManifest->RenditionPlaylist(q->audioGroup, 1);
    HLSMediaPlaylist* video = hlsManifest->RenditionPlaylist(q->videoGroup, 3);
    bool audioSecond = false;
    if (audio && !q->audioOnly) {
        st.kind[0] = 3;
        st.playlist[1] = audio;
        st.kind[1] = 1;
        st.count = 2;
        audioSecond = true;
    } else if (audio) {
        st.playlist[0] = audio;
        st.kind[0] = 1;
    }
    if (video) {
        if (audioSecond) {
            st.playlist[0] = video;
            st.kind[0] = 3;
        } else {
            st.playlist[1] = video;
            st.kind[1] = 3;
            st.kind[0] = 1;
            st.count = 2;
        }
    }
    return st;
}

// Returns null, with window untouched, unless captions are enabled and the variant's subtitles
// group has a playlist. The window is three target durations in nanoseconds, so 6000 ms gives 18
// s.
HLSMediaPlaylist* HLSPeriod::ShownSubtitles(HLSMediaPlaylist* q, int64_t* window) {
    HLSManifest* m = hlsManifest;
    ClosedCaptionsControl* cc = m->timeline ? m->timeline->GetClosedCaptions() : nullptr;
    HLSMediaPlaylist* subtitles = m->RenditionPlaylist(q->subtitlesGroup, 2);
    if (!cc || !cc->IsEnabled() || !subtitles) return nullptr;
    HLSRenditionInfo* r = m->FindRendition(q->subtitlesGroup, 2);
    *window = int64_t(r && r->manifest ? r->manifest->GetTargetDurationMs() : 0) * 3 * 1000000;
    return subtitles;
}

// Adds the subtitle segments that belong to main segment s, which spans a to b. One qualifies
// within the same discontinuity if it has the same sequence number or touches the span widened by
// the window: for 30 to 36 s and a window of 18 s, anything between 12 and 54 s. The static_cast
// requires that out holds nothing but text sets.
void HLSPeriod::TakeTextSegments(HLSMediaPlaylist* q, const HLSSegment* s, int64_t a, int64_t b,
                                 KernelArray<SegmentSet*>* out) {
    int64_t w = 0;
    HLSMediaPlaylist* subtitles = ShownSubtitles(q, &w);
    if (!subtitles) return;
    for (HLSSegment* t : subtitles->segments) {
        // Stopping here relies on discontinuity numbers that never fall along the list.
        if (t->discontinuitySequence > s->discontinuitySequence) break;
        if (t->discontinuitySequence != s->discontinuitySequence || t->delivered) continue;
        const bool overlaps = t->startTime < b + w && t->startTime + t->duration > a - w;
        if (t->sequenceNumber != s->sequenceNumber && !overlaps) continue;
        bool taken = false;
        // Widened spans of neighbouring main segments overlap, so GetTextSegments would otherwise
        // collect the same subtitle segment several times.
        for (SegmentSet* e : *out) taken |= static_cast<HLSTextSegmentSet*>(e)->segment == t;
        if (!taken) out->Append(new HLSTextSegmentSet(t));
    }
}

int32_t HLSPeriod::GetTextSegments(int64_t from, int64_t to, KernelArray<SegmentSet*>* out) {
    HLSMediaPlaylist* q = hlsManifest->Serving();
    if (!q) return kPeriodNotLoaded;
    // The subtitle segments go with the main segments of the span, as each step takes them.
    for (HLSSegment* s : q->segments) {
        if (s->startTime >= to) break;
        if (s->startTime + s->duration > from) TakeTextSegments(q, s, s->startTime, s->startTime + s->duration, out);
    }
    return kSuccess;
}

// Fills the request for the segment at position plus offset and moves nothing, so it can be
// repeated or used to look ahead. The first stream must have a segment. The second may lack one
// outside the live tail, where it is only marked as skipped.
int32_t HLSPeriod::GetSegment(SegmentRequest* request, int32_t offset, int32_t keepBack) {
    HLSManifest* m = hlsManifest;
    if (m->pendingSides && !m->previous) m->pendingSides = 0;
    HLSMediaPlaylist* q = m->Serving();
    if (!q) return kPeriodNotLoaded;
    if (m->liveEdgeLost) {
        m->liveEdgeLost = false;
        return 95;  // a position fell out of the live window
    }
    set.fromIFramePlaylist = m->pendingSides != 0 ? 1 : q->iFrameOnly;
    const Streams streams = StreamsOf(q);
    set.streamCount = streams.count;
    for (int k = 0; k < 2; ++k) {
        set.streamKind[k] = streams.kind[k];
        set.skipped[k] = 0;
        set.segments[k] = nullptr;
    }
    for (int k = 0; k < streams.count; ++k) {
        HLSMediaPlaylist* p = streams.playlist[k];
        const int64_t i = p->position + offset - p->firstSequence;
        // The last keepBack segments count as not there yet, which keeps a reader that far from
        // the live edge.
        if (i >= 0 && i < int64_t(p->segments.count) - keepBack) set.segments[k] = p->segments[static_cast<uint32_t>(i)];
        if (!set.segments[k]) set.skipped[k] = 1;
    }
    // Outside the live tail a missing segment means the period is over. In it, a position below
    // the window is reported as lost, and one beyond the list means waiting for the next reload.
    auto missing = [&](HLSMediaPlaylist* p) -> int32_t {
        if (!isLiveTail) return kCurrentPeriodExpired;
        return p->position < p->firstSequence ? 95 : int32_t(kLiveHold);
    };
    if (!set.segments[0]) return missing(streams.playlist[0]);
    if (isLiveTail && streams.count == 2 && !set.segments[1]) return missing(streams.playlist[1]);
    HLSSegment* s = set.segments[0];
    // Media timestamps may start anew after a discontinuity, so the time bases measured before it
    // no longer hold; AlignMediaTimes sets them again from new measurements.
    if (s->discontinuity) {
        for (HLSMediaPlaylist* v : m->variants) v->timeBase = INT64_MAX;
        for (HLSMediaPlaylist* v : m->alternates) v->timeBase = INT64_MAX;
    }
    int64_t a = s->startTime;
    int64_t b = s->startTime + s->duration;
    request->cutTime = INT64_MAX;
    for (int k = 0; k < streams.count; ++k) {
        HLSSegment* seg = set.segments[k];
        if (!seg) continue;
        if (!isLiveTail && seg->startTime >= LocalEnd()) set.skipped[k] = 1;
        if (!isLiveTail && seg->startTime + seg->duration > LocalEnd()) request->cutTime = LocalEnd();
        if (k == 0) continue;
        if (seg->startTime < a) a = seg->startTime;
        // The span runs from the earlier start to the earlier end. Video at 10 to 16 s with audio
        // at 9.8 to 15.9 s gives 9.8 to 15.9 s, a duration of 6.1 s.
        if (seg->startTime + seg->duration < b) b = seg->startTime + seg->duration;
    }
    set.startTime = a;
    set.duration = b - a;
    // A side whose bit is already cleared has left the old variant, so its stream is skipped here
    // and not delivered twice.
    if (m->pendingSides)
        for (int k = 0; k < 2; ++k)
            if (!(m->pendingSides & (1u << k))) set.skipped[k] = 1;
    TakeTextSegments(q, s, a, b, &request->extraSets);
    // Both streams can point at one and the same segment; it is then fetched once, as a single
    // stream.
    if (streams.count == 2 && set.segments[0] == set.segments[1]) {
        set.streamCount = 1;
        set.streamKind[0] = 0;
    }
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
    request->startTime = a;
    request->duration = b - a;
    request->sequence = s->sequenceNumber;
    // The request points at the period's own set, which the next GetSegment call fills anew, so
    // its contents must be used before that.
    request->set = &set;
    // A segment can begin before the period does, as after a split: with localStart at 20 s and a
    // segment from 18 to 24 s, the first 2 s are to be skipped.
    request->headSkip = a < localStart ? localStart - a : 0;
    const int64_t index = q->position + offset - q->firstSequence;
    request->last = index + 1 >= int64_t(q->segments.count) && !m->dynamic;
    return kSuccess;
}

int32_t HLSPeriod::StepByTime(int64_t audioDistance, int64_t videoDistance) {
    HLSMediaPlaylist* p = hlsManifest->current;
    if (!p) return kSuccess;
    StepByDistance(p, p->audioOnly ? audioDistance : videoDistance);
    StepByDistance(hlsManifest->RenditionPlaylist(p->audioGroup, 1), audioDistance);
    StepByDistance(hlsManifest->RenditionPlaylist(p->videoGroup, 3), videoDistance);
    return kSuccess;
}

// Raises positions that a sliding live window has left behind; those past the end stay, since they
// wait for new segments. The current playlist is handled by itself to cover one that is in none of
// the three lists, and rendition manifests are clamped the same way by recursion.
static void ClampAll(HLSManifest* m) {
    for (KernelArray<HLSMediaPlaylist*>* list : {&m->alternates, &m->variants, &m->iFramePlaylists})
        for (HLSMediaPlaylist* p : *list)
            if (p->position < p->firstSequence) p->position = p->firstSequence;
    if (m->current && m->current->position < m->current->firstSequence) m->current->position = m->current->firstSequence;
    for (HLSRenditionInfo& r : m->renditions)
        if (r.manifest) ClampAll(r.manifest);
}

void HLSPeriod::ClampPositions() { ClampAll(hlsManifest); }

// Takes seconds, with negative values counted back from the playlist's end, and returns
// nanoseconds: the exact time, or the start of a segment near it, or -1 if none fits. With 10 s
// segments from 0 to 60 s, 25 gives 20 s, and -12.5 means about 47.5 s and gives 40 s.
int64_t HLSPeriod::SnapToSegmentStart(double x, bool exact) {
    HLSMediaPlaylist* p = hlsManifest->current;
    if (!p) return -1;
    // A playlist's start offset can lie past what int64 ns hold: it saturates, still
    // past that end of the playlist.
    const double ns = x * 1000000000.0 + 0.5;
    // Converting a double outside the int64 range is undefined in C++, so NaN and both ends are
    // sorted out before the cast.
    int64_t v = std::isnan(ns) ? 0 : ns >= 0x1p63 ? INT64_MAX : ns <= -0x1p63 ? INT64_MIN : static_cast<int64_t>(ns);
    if (x < 0 && !AddMediaTimes(v, p->totalDurationNs, &v)) v = INT64_MIN;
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

// Tries the backups of the playing variant in turn until one can be switched to. A backup's own
// index names the variant it stands in for, so a further failover from a backup finds the same
// list and goes on behind currentAlternate. When the list is used up, currentAlternate returns to
// -1 and the call fails.
int32_t HLSPeriod::FailOver(Mutex* lock, StreamerListener* listener, int32_t periodIndex) {
    HLSManifest* m = hlsManifest;
    HLSMediaPlaylist* cur = m->current;
    if (!cur) return kCannotFailOver;
    KernelArray<HLSMediaPlaylist*>& list = cur->iFrameOnly ? m->iFramePlaylists : m->variants;
    if (cur->index < 0 || uint32_t(cur->index) >= list.count) return kCannotFailOver;
    HLSMediaPlaylist* e = list[static_cast<uint32_t>(cur->index)];
    while (e->alternateIndices.count) {
        ++e->currentAlternate;
        if (uint32_t(e->currentAlternate) >= e->alternateIndices.count) {
            e->currentAlternate = -1;
            break;
        }
        const int32_t a = e->alternateIndices[static_cast<uint32_t>(e->currentAlternate)];
        HLSMediaPlaylist* backup = a >= 0 && uint32_t(a) < m->alternates.count ? m->alternates[uint32_t(a)] : nullptr;
        const UTF8String backupUrl = backup ? backup->url : UTF8String("");
        if (backup && m->SwitchToPlaylist(lock, listener, this, e, true, -1) == kSuccess) return kSuccess;
        if (listener) {
            UTF8StringBuilder b;
            b.InitFromCString("url::=");
            b.AppendString(backupUrl);
            char number[32];
            snprintf(number, sizeof number, ",periodIndex::=%d", periodIndex);
            b.AppendCString(number);
            UTF8String text;
            text.InitFromBuilder(b);
            listener->OnNotification(kCannotLoadPlayList, text, false);
        }
        // A backup that failed is dropped for good, and stepping back makes the next round read
        // the entry that slid into its place. With entries 4 and 7, a failure of 4 leaves 7 at
        // slot 0 and currentAlternate at -1, so 7 is tried next.
        e->alternateIndices.RemoveAt(static_cast<uint32_t>(e->currentAlternate));
        --e->currentAlternate;
    }
    return kCannotFailOver;
}

// False, with nothing moved, when the shifted times would leave the int64 range.
static bool ShiftPlaylist(HLSMediaPlaylist* p, int64_t delta, bool withMarks) {
    if (!p || !p->segments.count) return true;
    int64_t first;
    if (!AddMediaTimes(p->segments[0]->startTime, delta, &first) || !TimeSegments(p->segments, first)) return false;
    // Renditions are shifted without their marks; the current playlist takes its cues and tag
    // lines along.
    if (!withMarks) return true;
    for (HLSCueEntry& c : p->cues) c.timeNs += delta;
    for (TagSubscription& l : p->tagLines) l.localTime += delta;
    return true;
}

// Moves the current playlist and the manifest's media time together, or neither.
static bool ShiftMediaTime(HLSManifest* m, int64_t delta) {
    int64_t mediaTime;
    // The new media time is computed before the playlist is touched, so an overflow in either
    // leaves both as they were.
    if (!AddMediaTimes(m->mediaTimeNs, delta, &mediaTime) || !ShiftPlaylist(m->current, delta, true)) return false;
    m->mediaTimeNs = mediaTime;
    return true;
}

// Brings the current playlist onto the timeline already in use. If its first segment has a
// programDateTime and mediaTime is known, the segment at the position is moved to start at
// mediaTime. Otherwise a tag line shared with the previous playlist gives the shift: 40 s there
// and 10 s here move everything by 30 s. Without a match nothing changes.
int32_t HLSPeriod::AlignByTagLines(int64_t mediaTime) {
    HLSManifest* m = hlsManifest;
    HLSMediaPlaylist* cur = m->current;
    if (!cur || !cur->segments.count) return kSuccess;
    const int64_t i = cur->position - cur->firstSequence;
    if (mediaTime != INT64_MAX && cur->segments[0]->programDateTime && i >= 0 && i < int64_t(cur->segments.count)) {
        const int64_t delta = mediaTime - cur->segments[static_cast<uint32_t>(i)]->startTime;
        ShiftMediaTime(m, delta);
        return kSuccess;
    }
    HLSMediaPlaylist* prev = m->previous;
    if (!prev || !cur->tagLines.count || !prev->tagLines.count) return kSuccess;
    auto find = [](const KernelArray<TagSubscription>& in, uint32_t from, uint32_t to, const UTF8String& name) -> int {
        for (uint32_t k = from; k < to && k < in.count; ++k) {
            // A tag line that has no time yet ends the search with -2, which also rules out the
            // reverse search below; -1 means merely not found.
            if (in[k].localTime == INT64_MAX) return -2;
            if (UTF8String::Compare(in[k].name, name) == 0) return int(k);
        }
        return -1;
    };
    int64_t h = 0;
    bool matched = false;
    const int inPrev = find(prev->tagLines, 0, 5, cur->tagLines[0].name);
    if (inPrev >= 0) {
        h = prev->tagLines[uint32_t(inPrev)].localTime - cur->tagLines[0].localTime;
        matched = true;
    } else if (inPrev == -1) {
        // Starts at 1 because the search above has already compared the two first entries.
        const int inCur = find(cur->tagLines, 1, 5, prev->tagLines[0].name);
        if (inCur >= 0) {
            h = prev->tagLines[0].localTime - cur->tagLines[uint32_t(inCur)].localTime;
            matched = true;
        }
    }
    if (!matched) return kSuccess;
    if (!ShiftMediaTime(m, h)) return kSuccess;
    for (HLSRenditionInfo& r : m->renditions)
        if (r.manifest) ShiftPlaylist(r.manifest->current, h, false);
    return kSuccess;
}

// Takes the measured media times of audio (a) and video (b) at the current positions, INT64_MAX if
// unknown, and derives the time base of each playlist from them. A time base is the media time of
// the first segment: if that starts at 0 and the current one, starting at 20 s, measures 1020 s,
// it is 1000 s. Returns false when a rendition was out of line.
bool HLSPeriod::AlignMediaTimes(int64_t a, int64_t b) {
    HLSManifest* m = hlsManifest;
    HLSMediaPlaylist* q = m->Serving();
    if (!q) return true;
    auto atPosition = [](HLSMediaPlaylist* p) -> HLSSegment* {
        if (!p) return nullptr;
        const int64_t i = p->position - p->firstSequence;
        return i >= 0 && i < int64_t(p->segments.count) ? p->segments[static_cast<uint32_t>(i)] : nullptr;
    };
    HLSMediaPlaylist* audio = m->RenditionPlaylist(q->audioGroup, 1);
    HLSMediaPlaylist* video = m->RenditionPlaylist(q->videoGroup, 3);
    HLSSegment* ra = atPosition(audio);
    HLSSegment* rv = atPosition(video);
    if (a != INT64_MAX && ra) audio->timeBase = a + audio->FirstStart() - ra->startTime;
    if (b != INT64_MAX && rv) video->timeBase = b + video->FirstStart() - rv->startTime;
    int64_t g;
    if (audio && !q->audioOnly)
        g = b;
    else if (video || q->audioOnly)
        g = a;
    else
        g = a != INT64_MAX ? a : b;
    HLSSegment* own = atPosition(q);
    if (g == INT64_MAX || !own) return true;
    // From here g is the offset from playlist time to media time, which the renditions are checked
    // against.
    g -= own->startTime;
    q->timeBase = g + q->FirstStart();
    bool aligned = true;
    auto check = [&](HLSMediaPlaylist* p, HLSSegment* seg, int64_t media) {
        if (!p || !seg || media == INT64_MAX) return;
        const int64_t d = media - (seg->startTime + g);
        // Differences up to 2 s are tolerated. With g at 1000 s, a rendition segment at 20 s that
        // measures 1025 s is off by 5 s, so its playlist is shifted by that much.
        if (d > 2000000000 || d < -2000000000) {
            ShiftPlaylist(p, d, false);
            aligned = false;
        }
    };
    check(audio, ra, a);
    check(video, rv, b);
    return aligned;
}

// Aligns the playlists and then steps the medium that has to give way. With a usable rendition,
// video stays and audio moves by b - a: 10 s against 22 s sends audio 12 s forward. Without one,
// audio stays and video moves by a - b. If either time is unknown nothing is stepped.
void HLSPeriod::AlignAndMeet(int64_t a, int64_t b) {
    AlignMediaTimes(a, b);
    HLSMediaPlaylist* cur = hlsManifest->current;
    if (!cur) return;
    auto has = [](HLSMediaPlaylist* p) {
        if (!p) return false;
        const int64_t i = p->position - p->firstSequence;
        return i >= 0 && i < int64_t(p->segments.count);
    };
    const bool rendition = has(hlsManifest->RenditionPlaylist(cur->audioGroup, 1)) ||
                           has(hlsManifest->RenditionPlaylist(cur->videoGroup, 3));
    const int64_t t = rendition ? b : a;
    if (a == INT64_MAX || b == INT64_MAX) return;
    StepByTime(t - a, t - b);
}
