// The HLS manifest after its first load: live reloads of the current playlist
// and switches to another variant.
#include <cstring>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/manifests/HLSManifest.h"
#include "mediaengine/manifests/Metadata.h"

namespace {

// Releases a mutex for one scope and takes it again in the destructor, so an early return or an
// exception can't leave it unlocked. The caller must hold the mutex on entry. A null pointer makes
// both steps do nothing.
class Unlocked {
public:
    explicit Unlocked(Mutex* m) : m_(m) {
        if (m_) m_->Unlock();
    }
    ~Unlocked() {
        if (m_) m_->Lock();
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    Mutex* m_;
};

// Copies what describes the playlist, plus its read position. Segments, cues, tag lines,
// firstSequence and timeBase stay out, because they come from the load that follows.
void CopyIdentity(HLSMediaPlaylist* to, const HLSMediaPlaylist* from) {
    to->index = from->index;
    to->url = from->url;
    to->currentAlternate = from->currentAlternate;
    to->alternateIndices = from->alternateIndices;
    to->bandwidth = from->bandwidth;
    to->width = from->width;
    to->height = from->height;
    memcpy(to->codecs, from->codecs, sizeof to->codecs);
    to->audioGroup = from->audioGroup;
    to->videoGroup = from->videoGroup;
    to->subtitlesGroup = from->subtitlesGroup;
    to->programId = from->programId;
    to->audioOnly = from->audioOnly;
    to->iFrameOnly = from->iFrameOnly;
    to->trickPlay = from->trickPlay;
    to->position = from->position;
}

// The end of the segment with sequence number seq, for a cue or tag line.
int64_t TimeOfSequence(const HLSMediaPlaylist* p, int64_t seq) {
    // With firstSequence 100 and three segments, 99 gives the start of the window, 101 the end of
    // the second segment, and 103 the end of the playlist.
    if (seq < p->firstSequence || !p->segments.count) return p->FirstStart();
    const int64_t i = seq - p->firstSequence;
    if (i >= int64_t(p->segments.count)) return p->End();
    const HLSSegment* s = p->segments[static_cast<uint32_t>(i)];
    return s->startTime + s->duration;
}

// Index of the first segment ending after t, or the last.
uint32_t SegmentAt(const HLSMediaPlaylist* p, int64_t t) {
    // The comparison is strict, so a time on a boundary belongs to the later segment: with
    // segments 0-10 s and 10-20 s, 10 s gives index 1. An empty playlist gives 0, which callers
    // must not use to read a segment.
    for (uint32_t i = 0; i < p->segments.count; ++i)
        if (p->segments[i]->startTime + p->segments[i]->duration > t) return i;
    return p->segments.count ? p->segments.count - 1 : 0;
}

}  // namespace

// Loads the current playlist into a fresh object and swaps it in after every check has passed, so
// a failed or useless reload leaves the old one in place. The timeline, cue numbers and tag line
// numbers of the old playlist are carried over before it is deleted.
int32_t HLSManifest::Refresh(bool* changed, Mutex* lock, int64_t* startTime) {
    *changed = false;
    HLSMediaPlaylist* e = current;
    if (!e) return kPeriodNotLoaded;
    auto* n = new HLSMediaPlaylist(true);
    CopyIdentity(n, e);
    int32_t status;
    {
        Unlocked unlocked(lock);
        status = LoadMediaPlaylist(n, false, 0);
    }
    if (status != kSuccess) {
        delete n;
        return status;
    }
    // Parsing an end tag clears dynamic. That is reported as a change even when the window below
    // turns out to hold nothing new and n is dropped.
    if (n->segments.count && !dynamic) *changed = true;
    n->position = e->position;
    const int64_t f = n->firstSequence, count = n->segments.count;
    const int64_t F = e->firstSequence, m = e->segments.count;
    // Against a current window of 100..104, an identical reload keeps the old playlist and
    // succeeds, while 98..102 reports a window that moved backward. A reload of fewer than two
    // segments is not taken over either.
    if ((F >= f && F + m - 1 >= f + count - 1) || count < 2 || m == 0) {
        delete n;
        return f < F || f + count - 1 < F + m - 1 ? int32_t(kLiveWindowMovedBackward) : int32_t(kSuccess);
    }
    int64_t start = *startTime;
    // Where the windows overlap, the new first segment takes the start time it already had: with F
    // 100 and f 103, that of the old segment at index 3. Without overlap the caller's start time
    // is used.
    if (f >= F && f < F + m) start = e->segments[static_cast<uint32_t>(f - F)]->startTime;
    // Timed on from the current playlist, a hostile reload can end past the int64 range:
    // refused, the current playlist stays.
    if (!TimeSegments(n->segments, start)) {
        *changed = false;
        delete n;
        return kParseError;
    }
    *changed = true;
    if (f >= F && f < F + m) {
        // timeBase is the program time of the first segment, so it moves on by the media that left
        // the window. From 1000 s, with a first start of 20 s and a new start of 32 s, it becomes
        // 1012 s.
        if (e->timeBase != INT64_MAX) n->timeBase = e->timeBase + start - e->FirstStart();
        *startTime = start;
    }
    // Has to follow TimeSegments, since cue and tag line times are derived from segment start
    // times.
    for (HLSCueEntry& c : n->cues) c.timeNs = TimeOfSequence(n, c.sequence);
    for (TagSubscription& l : n->tagLines) l.localTime = TimeOfSequence(n, l.sequence);
    // Cues the reload no longer lists stay numbered as before.
    if (n->cues.count) {
        while (e->cues.count && e->cues[0].sequence >= n->cues[0].sequence) {
            if (e->cues[0].tag) e->cues[0].tag->Release();
            e->cues.RemoveAt(0);
            ++e->cueBase;
        }
    }
    if (e->cues.count) {
        const HLSCueEntry newest = e->cues[e->cues.count - 1];
        if (!n->cues.count || newest.sequence < n->cues[0].sequence) {
            // The tag reference moves along with the entry, hence no Release here. If the insert
            // fails, the old playlist keeps the cue.
            if (n->cues.InsertAt(0, newest)) e->cues.RemoveAt(e->cues.count - 1);
        }
    }
    // Counted after the move above: with base 4 and three old cues, one of them carried over, the
    // new base is 6, the number the carried cue had.
    n->cueBase = e->cueBase + static_cast<int32_t>(e->cues.count);
    if (n->tagLines.count && e->tagLines.count) {
        while (e->tagLines.count && e->tagLines[0].sequence >= n->tagLines[0].sequence) {
            e->tagLines.RemoveAt(0);
            ++e->tagLineBase;
        }
    }
    n->tagLineBase = e->tagLineBase + static_cast<int32_t>(e->tagLines.count);
    // During a switch the previous variant is still being served, so its segments must survive.
    for (KernelArray<HLSMediaPlaylist*>* list : {&variants, &iFramePlaylists, &alternates})
        for (HLSMediaPlaylist* p : *list)
            if (p != e && !(pendingSides && p == previous)) p->Empty();
    for (HLSRenditionInfo& r : renditions)
        if (r.manifest) r.loadPending = 1;
    bool placed = false;
    for (KernelArray<HLSMediaPlaylist*>* list : {&variants, &iFramePlaylists, &alternates})
        for (HLSMediaPlaylist*& p : *list)
            if (p == e && !placed) {
                // Replacing the pointer in its own slot keeps list positions stable, which
                // alternateIndices depend on.
                p = n;
                placed = true;
            }
    if (!placed) {
        // Not in any list (cannot happen after a load): keep the old one.
        delete n;
        return kInternalError;
    }
    // previous and segments may both refer to the old playlist, so each is redirected around the
    // delete.
    if (previous == e) previous = nullptr;
    delete e;
    current = n;
    segments = &n->segments;
    return kSuccess;
}

// Ends a switch in progress and moves the current variant and its loaded audio and video
// renditions to the pending time. Each is searched separately because segment boundaries can
// differ. The caller clears pendingSeekNs afterwards.
void HLSManifest::ApplyPendingSeek() {
    pendingSides = 0;
    if (!current) return;
    for (HLSMediaPlaylist* p :
         {current, RenditionPlaylist(current->audioGroup, 1), RenditionPlaylist(current->videoGroup, 3)})
        if (p) p->position = p->firstSequence + SegmentAt(p, pendingSeekNs);
}

namespace {

// The program time of p's segment at its position; false when it has none.
bool ProgramTimeAtPosition(const HLSMediaPlaylist* p, int64_t* h) {
    // Positions are sequence numbers, so one just past the last segment is possible and yields
    // false.
    const int64_t i = p->position - p->firstSequence;
    if (p->timeBase == INT64_MAX || i < 0 || i >= int64_t(p->segments.count)) return false;
    *h = p->segments[static_cast<uint32_t>(i)]->startTime - p->FirstStart() + p->timeBase;
    return true;
}

// Moves x to its first segment that starts at most half a second before program
// time h (or to its last); false when that segment's program time is more than
// 50 ms away from h.
bool PositionByProgramTime(HLSMediaPlaylist* x, int64_t h) {
    // Needs a mapped playlist with at least one segment. With a first start of 20 s, a timeBase of
    // 1000 s and h at 1012 s, the search begins at 31.5 s: a segment at 32 s matches exactly, one
    // at 31.6 s is chosen but returns false.
    const int64_t from = h + x->FirstStart() - x->timeBase - 500000000;
    uint32_t i = x->segments.count - 1;
    for (uint32_t k = 0; k < x->segments.count; ++k) {
        if (x->segments[k]->startTime >= from) {
            i = k;
            break;
        }
    }
    x->position = x->firstSequence + i;
    const int64_t programTime = x->segments[i]->startTime - x->FirstStart() + x->timeBase;
    const int64_t off = programTime > h ? programTime - h : h - programTime;
    return off <= 50000000;
}

// Moves x to the segment at y's index.
void PositionByIndex(HLSMediaPlaylist* x, const HLSMediaPlaylist* y, int64_t yIndex) {
    // If y plays index 5 and x starts at 900 with eight segments, x moves to 905. When x has too
    // few segments for the index, y's sequence number is taken unchanged.
    const int64_t n = x->segments.count;
    if (n == 0) {
        x->position = y->firstSequence;
    } else if (yIndex < n) {
        int64_t seq = x->segments[static_cast<uint32_t>(yIndex > 0 ? yIndex : 0)]->sequenceNumber;
        if (seq < x->firstSequence) seq = x->firstSequence;
        if (seq > x->firstSequence + n) seq = x->firstSequence + n;
        x->position = seq;
    } else {
        x->position = y->position;
    }
}

}  // namespace

void HLSManifest::AlignPositions(HLSMediaPlaylist* x, HLSMediaPlaylist* y, StreamerListener* listener, int64_t t) {
    if (!x || !y) return;
    // The playlists that carry each medium: a loaded rendition, else the variant itself.
    auto side = [&](HLSMediaPlaylist* p, int32_t type) {
        HLSMediaPlaylist* r = RenditionPlaylist(type == 1 ? p->audioGroup : p->videoGroup, type);
        return r ? r : p;
    };
    // First row audio, second row video; in each, the playlist of x comes before that of y.
    HLSMediaPlaylist* const sides[2][2] = {{side(x, 1), side(y, 1)}, {side(x, 3), side(y, 3)}};
    const bool mapped = current && current->timeBase != INT64_MAX && x->timeBase != INT64_MAX &&
                        y->timeBase != INT64_MAX && y->position >= 0;
    int64_t h = t;
    // A t of -1 means the time comes from y's position, which this call writes into h. If that
    // fails, control falls through to alignment by index.
    if (mapped && x->segments.count && (t != -1 || ProgramTimeAtPosition(y, &h))) {
        bool near = PositionByProgramTime(x, h);
        for (auto& pair : sides) {
            HLSMediaPlaylist* xs = pair[0];
            HLSMediaPlaylist* ys = pair[1];
            // A rendition both variants share stays where it plays.
            if (xs == x || xs == ys || !xs->segments.count) continue;
            int64_t hs = t;
            if (t == -1 && !ProgramTimeAtPosition(ys, &hs)) hs = h;
            if (xs->timeBase != INT64_MAX)
                near = PositionByProgramTime(xs, hs) && near;
            else
                PositionByIndex(xs, ys, ys->position - ys->firstSequence);
        }
        if (!near && listener) listener->OnNotification(kSwitchToAsymmetricProfile, UTF8String(""), false);
        return;
    }
    // An audio-only variant follows the old audio rendition if there is one, since that is the
    // medium it continues.
    const HLSMediaPlaylist* from = x->audioOnly && sides[0][1] != y ? sides[0][1] : y;
    PositionByIndex(x, y, from->position - from->firstSequence);
    for (auto& pair : sides) {
        HLSMediaPlaylist* xs = pair[0];
        HLSMediaPlaylist* ys = pair[1];
        if (xs == x || xs == ys) continue;
        PositionByIndex(xs, ys, ys->position - ys->firstSequence);
    }
}

int32_t HLSManifest::SwitchToPlaylist(Mutex* lock, StreamerListener* listener, PeriodBase*, HLSMediaPlaylist* x,
                                      bool align, int64_t t) {
    if (!x) return kInvalidParameter;
    if (x->currentAlternate != -1 && uint32_t(x->currentAlternate) < x->alternateIndices.count) {
        const int32_t a = x->alternateIndices[static_cast<uint32_t>(x->currentAlternate)];
        if (a >= 0 && uint32_t(a) < alternates.count) x = alternates[static_cast<uint32_t>(a)];
    }
    // Holds the manifest while the lock is released for loading; each return below has to pair it
    // with Release.
    AddRef();
    if (!x->loaded) {
        const int64_t hint = dynamic && current && current->segments.count ? current->FirstStart() : 0;
        int32_t status;
        {
            Unlocked unlocked(lock);
            status = LoadMediaPlaylist(x, !x->iFrameOnly, hint);
        }
        if (status != kSuccess) {
            // Failover may have dropped a variant, so both lists are marked for sorting again.
            variantsUnsorted = iFramesUnsorted = true;
            Release();
            return status;
        }
    }
    {
        int32_t status;
        {
            Unlocked unlocked(lock);
            status = LoadRenditions(x, &renditionText, x->position - x->firstSequence);
        }
        // A subtitle problem is reported and the switch goes on; any other failure disables x and
        // leaves current as it was.
        if (status == kRenditionM3u8Warning) {
            HLSRenditionInfo* subs = x->subtitlesGroup.length ? FindRendition(x->subtitlesGroup, 2) : nullptr;
            if (listener) listener->OnNotification(kRenditionM3u8Warning, subs ? subs->uri : UTF8String(""), false);
        } else if (status != kSuccess) {
            x->disabled = 1;
            Release();
            return status;
        }
    }
    // Done while current is still the old playlist, so the alignment below carries the sought
    // position over to x.
    if (pendingSeekNs != INT64_MAX) {
        ApplyPendingSeek();
        pendingSeekNs = INT64_MAX;
    }
    if (t != -1 || x != current) {
        if (align) {
            AlignPositions(x, current, listener, t);
            previous = current;
            pendingSides = 0;
        } else if (current && !pendingSides) {
            // If a switch is already under way, previous stays: going from A to B and then to C
            // before B has taken over keeps A serving.
            previous = current;
            pendingSides = 1;
            if (!current->audioOnly && RenditionPlaylist(current->audioGroup, 1)) pendingSides |= 2;
        }
        current = x;
        segments = &x->segments;
        targetDurationMs = x->targetDurationMs;
    }
    Release();
    return kSuccess;
}
