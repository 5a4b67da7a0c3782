// The segment cursor of a DASH period: what the streamer downloads next, and
// the moves from one segment (or subsegment) to the next.
#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/manifests/DASHManifest.h"
#include "mediaengine/manifests/DASHPeriod.h"
#include "mediaengine/streaming/ClosedCaptionsControl.h"

namespace {

// With neither a template nor a list there are no numbered segments to take times from, so
// GetSegment and SetSegmentIndex use the range table entry at rangeIndex instead.
bool OnlySegmentBase(const DASHRepresentation* r) {
    return !r->segmentInfo.segmentTemplate && r->segmentInfo.lists.empty();
}

// Start and end of the representation's current range-table entry (past the
// table: the end of its last entry; no table: its pending time).
void RangeEntryTimes(const DASHRepresentation* r, int64_t* start, int64_t* end) {
    const uint32_t n = r->segmentRanges.count;
    // A negative rangeIndex means that no entry has been settled on yet. pendingTime may itself be
    // INT64_MAX, which GetSegment reads as no known time.
    if (!n || r->rangeIndex < 0) {
        *start = *end = r->pendingTime;
        return;
    }
    // The empty table is ruled out above, so n - 1 is a real entry. Start and end come out equal:
    // with entries 0-4 s and 4-8 s, a rangeIndex of 2 gives 8 s for both.
    if (uint32_t(r->rangeIndex) >= n) {
        *start = *end = r->segmentRanges[n - 1].start + r->segmentRanges[n - 1].duration;
        return;
    }
    const SegmentRange& e = r->segmentRanges[uint32_t(r->rangeIndex)];
    *start = e.start;
    *end = e.start + e.duration;
}

// A profileRepresentation equal to the current one does not count as a switch. A different one
// stays pending across calls until ApplySwitch clears it.
bool SwitchPending(const DASHAdaptationSet* a) {
    return a && a->profileRepresentation && a->profileRepresentation != a->currentRepresentation;
}

// A pending representation switch made real (the position carries over).
bool ApplySwitch(DASHAdaptationSet* a) {
    if (!SwitchPending(a)) return false;
    a->SetCurrentRepresentation(a->profileRepresentation);
    a->profileRepresentation = nullptr;
    return true;
}

// Raises the value and never lowers it. As headSkip starts at 0, repeated calls leave the largest
// skip asked for, and a negative candidate changes nothing.
void AtLeast(int64_t* value, int64_t floor) {
    if (*value < floor) *value = floor;
}

}  // namespace

// Slot k of the period's parallel arrays is what a DASHSegmentSet later reads back by stream
// number. Start 0 and length INT64_MAX stand for the whole resource and hold unless the lookup
// writes a narrower range.
int32_t DASHPeriod::FillSlot(int32_t k, DASHAdaptationSet* set, int32_t n) {
    slotAdaptationSet[k] = set;
    mediaStart[k] = 0;
    mediaLength[k] = INT64_MAX;
    UTF8String relative("");
    set->GetSegmentURL(n, &relative, &mediaStart[k], &mediaLength[k]);
    mediaURL[k] = ResolveSegmentURL(relative);
    initStart[k] = 0;
    initLength[k] = INT64_MAX;
    UTF8String init("");
    // Slots are reused from step to step, so a set without an init section must overwrite the old
    // URL: GetSegment takes a non-empty initURL[0] to mean that there is one to fetch.
    if (set->GetInitURL(&init, &initStart[k], &initLength[k]))
        initURL[k] = ResolveSegmentURL(init);
    else
        initURL[k] = UTF8String();
    return kSuccess;
}

// Writes through pointers rather than into a slot, because GetTextSegments fills objects of its
// own while GetSegment passes the fields of the text slot.
void DASHPeriod::TextInitURL(const DASHAdaptationSet* text, UTF8String* url, int64_t* start, int64_t* length) const {
    // Cues in fragmented MP4 are timed by their track's header: its section is fetched first.
    *start = 0;
    *length = INT64_MAX;
    UTF8String init("");
    if (text->GetInitURL(&init, start, length))
        *url = ResolveSegmentURL(init);
    else
        *url = UTF8String();
}

// Describes the segments at the cursor plus step without moving the cursor; NextSegment does that.
// The answer lives in the period's own segmentSet and slots, so the next call overwrites what
// request->set points to. The one piece of state used up here is pendingPosition.
int32_t DASHPeriod::GetSegment(SegmentRequest* request, int32_t step, int32_t) {
    // 1.
    request->set = &segmentSet;
    segmentSet.startTime = INT64_MAX;
    segmentSet.duration = 0;
    int64_t minStart = INT64_MAX, minEnd = INT64_MAX;
    const int64_t windowEnd = LocalEnd();
    int32_t k = 0, atLast = 0;
    request->headSkip = 0;
    request->cutTime = INT64_MAX;
    request->last = false;
    // 2. Video, then audio.
    for (DASHAdaptationSet* set : {selected[0], selected[1]}) {
        DASHRepresentation* r = set ? set->currentRepresentation : nullptr;
        if (!r) continue;
        // Added in 64 bits so that a large step cannot overflow. An index below 0 or beyond the
        // 32-bit range ends the call with kCurrentPeriodExpired.
        const int64_t wide = int64_t(r->segmentIndex) + step;
        if (wide < 0 || wide > INT32_MAX) return kCurrentPeriodExpired;
        const int32_t n = static_cast<int32_t>(wide);
        const int32_t count = r->segmentInfo.CountSegments(duration);
        int64_t segStart = localStart, segEnd = windowEnd;
        // A segment without a time range of its own is taken to span the whole window, from
        // localStart to windowEnd.
        if (!r->segmentInfo.GetTimeRange(n, &segStart, &segEnd)) {
            segStart = localStart;
            segEnd = windowEnd;
        }
        slotEnd[k] = r->IsOutOfRange(duration, 0, 0, localStart, windowEnd);
        if (OnlySegmentBase(r)) {
            int64_t t = INT64_MAX, tEnd = INT64_MAX;
            RangeEntryTimes(r, &t, &tEnd);
            // Without a known time, or with an entry that starts before its segment, this slot
            // adds nothing to the step's start, end or skip.
            if (t != INT64_MAX && t >= segStart) {
                slotTime[k] = t;
                if (segStart < minStart) minStart = segStart;
                if (segEnd < minEnd) minEnd = segEnd;
                if (t < localStart) AtLeast(&request->headSkip, localStart - t);
                if (pendingPosition == INT64_MAX) {
                    if (windowEnd < tEnd) request->cutTime = windowEnd;
                } else {
                    // The entry usually starts before the position sought; the difference is what
                    // has to be dropped from its head. An entry at 8 s with a pending position of
                    // 11 s gives a skip of 3 s.
                    AtLeast(&request->headSkip, pendingPosition - t);
                }
            }
        } else {
            slotTime[k] = segStart;
            if (segStart < minStart) minStart = segStart;
            if (segEnd < minEnd) minEnd = segEnd;
            // Segments are fetched whole, so what precedes the window is skipped afterwards. With
            // a segment at 8 s and localStart at 10 s the skip is 2 s; a pendingPosition of 11 s
            // then raises it to 3 s.
            if (segStart < localStart) AtLeast(&request->headSkip, localStart - segStart);
            if (pendingPosition != INT64_MAX) AtLeast(&request->headSkip, pendingPosition - segStart);
            // A segment that runs past the window is cut at its end: for a segment of 28-32 s and
            // a window ending at 30 s, cutTime is 30 s.
            if (windowEnd < segEnd) request->cutTime = windowEnd;
        }
        FillSlot(k, set, n);
        // With 5 segments, index 4 or higher counts as last. A dynamic manifest is left out
        // because its segment list can still grow.
        if (int64_t(n) >= int64_t(count) - 1 && dashManifest && !dashManifest->dynamic) ++atLast;
        ++k;
    }
    // 3. The step's times.
    segmentSet.startTime = minStart;
    // The step runs from the earliest start to the earliest end among the slots: video at 0-6 s
    // with audio at 0-5.9 s gives 5.9 s. If no slot supplied a time, the start stays INT64_MAX and
    // the duration is 0.
    segmentSet.duration = minStart == INT64_MAX ? 0 : minEnd - minStart;
    request->startTime = segmentSet.startTime;
    request->duration = segmentSet.duration;
    // Cleared after the loop, not inside it, so that video and audio both get their skip from the
    // same position and the next step starts without one.
    pendingPosition = INT64_MAX;
    // The k > 0 test keeps a period without media from passing as finished, since 0 == 0 would
    // hold.
    request->last = k > 0 && atLast == k;
    // The request itself carries slot 0. Further slots are reached through the segment set, by
    // stream number.
    if (k > 0) {
        request->media.url = mediaURL[0];
        request->media.rangeStart = mediaStart[0];
        request->media.rangeLength = mediaLength[0];
        request->hasInit = initURL[0].length != 0;
        if (request->hasInit) {
            request->init.url = initURL[0];
            request->init.rangeStart = initStart[0];
            request->init.rangeLength = initLength[0];
        }
    }
    // 4. Subtitles while the captions are shown.
    PeriodTimeline* t = dashManifest ? dashManifest->timeline : nullptr;
    ClosedCaptionsControl* cc = t ? t->GetClosedCaptions() : nullptr;
    // The text takes the slot after the media: slot 2 beside video and audio, slot 1 beside a
    // single medium.
    if (cc && cc->IsEnabled() && selected[2] && k < 3) {
        DASHAdaptationSet* text = selected[2];
        auto* set = new DASHSegmentSet;
        set->period = this;
        set->count = 1;
        set->first = k;
        // The request holds the set once it has been appended. If that fails nothing else refers
        // to it, so it is deleted and the step goes on without subtitles.
        if (!request->extraSets.Append(set)) {
            delete set;
        } else {
            DASHRepresentation* r = text->currentRepresentation;
            const int64_t n = int64_t(r ? r->segmentIndex : 0) + step;
            slotAdaptationSet[k] = text;
            mediaStart[k] = 0;
            mediaLength[k] = INT64_MAX;
            UTF8String relative("");
            // An index outside the 32-bit range leaves the relative URL empty and the byte range
            // at the whole resource.
            if (n >= 0 && n <= INT32_MAX) text->GetSegmentURL(int32_t(n), &relative, &mediaStart[k], &mediaLength[k]);
            mediaURL[k] = ResolveSegmentURL(relative);
            TextInitURL(text, &initURL[k], &initStart[k], &initLength[k]);
            // A text set without a representation is marked as ended, which IsSkipped then reports
            // for it.
            slotEnd[k] = r ? r->IsOutOfRange(duration, 0, 0, localStart, windowEnd) : 1;
        }
    }
    // 5.
    segmentSet.period = this;
    // The main set covers the k media slots and leaves the text slot out; that one is reached
    // through the extra set, whose first is k.
    segmentSet.first = 0;
    segmentSet.count = k;
    return kSuccess;
}

// Hands out the text segments that overlap from..to as separate objects with URLs of their own,
// since the period has one text slot per step. A "to" of INT64_MAX means no upper limit. With 4 s
// segments, 10-20 s yields those at 8, 12 and 16 s and stops at the one starting at 20 s.
int32_t DASHPeriod::GetTextSegments(int64_t from, int64_t to, KernelArray<SegmentSet*>* out) {
    DASHAdaptationSet* text = selected[2];
    DASHRepresentation* r = text ? text->currentRepresentation : nullptr;
    if (!r) return kSuccess;
    const int64_t windowEnd = LocalEnd();
    const int32_t count = r->segmentInfo.CountSegments(duration);
    int32_t n = r->segmentInfo.IndexForTime(from);
    // A negative index means no segment was found for the time, so the scan begins at the first
    // one; those that end too early are passed over below.
    if (n < 0) n = 0;
    for (; n < count; ++n) {
        int64_t start = localStart, end = windowEnd;
        if (!r->segmentInfo.GetTimeRange(n, &start, &end)) {
            start = localStart;
            end = windowEnd;
        }
        // Segments follow one another in time, so the first one starting at or after either limit
        // ends the scan.
        if (start >= windowEnd || (to != INT64_MAX && start >= to)) break;
        if (end <= from) continue;
        UTF8String relative("");
        int64_t offset = 0, length = INT64_MAX;
        if (!text->GetSegmentURL(n, &relative, &offset, &length)) continue;
        auto* set = new DASHTextSegmentSet(text, ResolveSegmentURL(relative), offset, length);
        TextInitURL(text, &set->initURL, &set->initStart, &set->initLength);
        // Leaving by break keeps n on the segment that could not be handed out, so the cursor set
        // below does not pass it.
        if (!out->Append(set)) {
            delete set;
            break;
        }
    }
    // What was handed out is not fetched again by the steps (the text track's cursor is its
    // own): they go on after it, also when the step under way brings the media's last segment.
    if (n > r->segmentIndex) r->segmentIndex = n;
    return kSuccess;
}

// Moves the cursors of the streams named in mask. Bits are numbered over the selected sets that
// have a representation, in the order video, audio, text: with no video, audio is bit 0 and text
// bit 1. Both output pointers may be null.
int32_t DASHPeriod::NextSegment(uint32_t mask, int32_t holdBack, int32_t step, uint32_t* switchedMask, bool* flag,
                                StreamerListener*) {
    if (switchedMask) *switchedMask = 0;
    if (flag) *flag = false;
    const int64_t windowEnd = LocalEnd();
    int32_t media = 0, ended = 0;
    uint32_t bit = 0;
    for (DASHAdaptationSet* set : {selected[0], selected[1], selected[2]}) {
        if (!set) continue;
        ++media;
        if (!set->currentRepresentation) {
            ++ended;
            continue;
        }
        const uint32_t b = 1u << bit++;
        int32_t r = -1;
        // A stream outside the mask stays where it is but still counts as ended when its cursor is
        // out of range; otherwise the end of the period could not be told from a partial mask.
        if (!(mask & b)) {
            if (set->currentRepresentation->IsOutOfRange(duration, holdBack, 0, localStart, windowEnd)) ++ended;
        } else {
            // The switch comes before the step, so it is the new representation whose cursor moves
            // and whose startWithSAP is read below.
            if (ApplySwitch(set) && switchedMask) *switchedMask |= b;
            r = set->currentRepresentation->Step(duration, holdBack, step, localStart, windowEnd);
            // Step's -1 means that this stream has run out, which is no error while another goes
            // on. Other failures are passed straight to the caller.
            if (r != kSuccess && r != -1) return r;
            if (r == -1) ++ended;
        }
        if (flag && set->currentRepresentation->startWithSAP > 2) *flag = true;
    }
    // The period ends when no selected set has anything left. With nothing selected, 0 == 0 gives
    // kEndOfPeriod as well.
    return ended == media ? int32_t(kEndOfPeriod) : int32_t(kSuccess);
}

// Moves within the range table, by rangeIndex, and leaves segmentIndex alone. Here a selected set
// takes a mask bit even without a representation, unlike in NextSegment.
int32_t DASHPeriod::SkipSegments(uint32_t mask, int32_t step, uint32_t* switchedMask, bool* flag) {
    if (switchedMask) *switchedMask = 0;
    if (flag) *flag = false;
    const int64_t windowEnd = LocalEnd();
    int32_t media = 0, ended = 0;
    uint32_t bit = 0;
    for (DASHAdaptationSet* set : {selected[0], selected[1], selected[2]}) {
        if (!set) continue;
        ++media;
        DASHRepresentation* r = set->currentRepresentation;
        const uint32_t b = 1u << bit++;
        if (!(mask & b)) {
            if (!r || r->IsOutOfRange(duration, 0, 0, localStart, windowEnd)) ++ended;
        } else {
            if (!r) return kGenericError;
            int32_t s = step;
            if (s != 0) {
                const int32_t count = static_cast<int32_t>(r->segmentRanges.count);
                // Keeps rangeIndex between 0 and count, where count means just past the last
                // entry. With 10 entries, a step of 5 from entry 8 becomes 2, and a step of -5
                // from entry 3 becomes -3.
                if (s < -r->rangeIndex) s = -r->rangeIndex;
                if (int64_t(r->rangeIndex) + s > count) s = count - r->rangeIndex;
            }
            // Tested before the index moves, because IsOutOfRange adds the step itself; afterwards
            // it would be counted twice.
            const bool out = r->IsOutOfRange(duration, 0, s, localStart, windowEnd);
            r->rangeIndex += s;
            if (ApplySwitch(set) && switchedMask) *switchedMask |= b;
            // Read again because the switch may have replaced the current representation.
            r = set->currentRepresentation;
            if (out) ++ended;
        }
        if (flag && r && r->startWithSAP > 2) *flag = true;
    }
    return ended == media ? int32_t(kEndOfPeriod) : int32_t(kSuccess);
}

// All mask bits are set, so both video and audio count whatever their content. Text has no part in
// the position.
int64_t DASHPeriod::GetPosition(bool atEnd) { return GetMaskedPosition(atEnd, ~0u, ~0u); }

// The media are told apart by their sets' content (bit 1 << kind), not by the
// streams asked: a set may carry audio and video together.
int64_t DASHPeriod::GetMaskedPosition(bool atEnd, uint32_t sides, uint32_t kinds) {
    (void)sides;
    int64_t result = INT64_MAX;
    const int64_t windowEnd = LocalEnd();
    for (DASHAdaptationSet* set : {selected[0], selected[1]}) {
        const DASHRepresentation* r = set ? set->currentRepresentation : nullptr;
        if (!r || !(set->contentFlags & kinds)) continue;
        int64_t s = localStart, e = windowEnd;
        // A medium that has run out stands at the end of the window, so it does not hold back the
        // one still going on.
        if (r->IsOutOfRange(duration, 0, 0, localStart, windowEnd)) {
            s = e = windowEnd;
        } else if (!r->segmentInfo.GetTimeRange(r->segmentIndex, &s, &e)) {
            s = localStart;
            e = windowEnd;
        }
        const int64_t v = atEnd ? e : s;
        // The medium furthest behind decides: with video at 12-18 s and audio at 10-16 s, the
        // position is 10 s, or 16 s for atEnd. INT64_MAX is returned when no set matches the
        // kinds.
        if (v < result) result = v;
    }
    return result;
}

// Turns a stream number of this set into a slot of the period. In a subtitle set with first 2 and
// count 1, stream 0 is slot 2 and stream 1 gives -1. The getters below rely on -1 for a set
// without a period too.
int32_t DASHSegmentSet::Slot(int32_t stream) const {
    if (!period || stream < 0 || stream >= count) return -1;
    const int32_t slot = first + stream;
    return slot >= 0 && slot < 3 ? slot : -1;
}

UTF8String DASHSegmentSet::GetURL(int32_t stream) const {
    const int32_t s = Slot(stream);
    return s < 0 ? UTF8String() : period->mediaURL[s];
}

UTF8String DASHSegmentSet::GetInitURL(int32_t stream, int64_t* offset, int64_t* length) const {
    const int32_t s = Slot(stream);
    // For an unknown stream the offset and length are left as the caller set them, whereas
    // GetByteRange writes 0 and INT64_MAX.
    if (s < 0) return UTF8String();
    *offset = period->initStart[s];
    *length = period->initLength[s];
    return period->initURL[s];
}

int64_t DASHSegmentSet::GetPresentationTimeOffset(int32_t stream) const {
    const int32_t s = Slot(stream);
    return PresentationTimeOffsetOf(s < 0 ? nullptr : period->slotAdaptationSet[s]);
}

// The offset comes from the first segment list, else the SegmentBase, else the template, and is
// turned from timescale units into nanoseconds. A missing source or a timescale of 0 gives 0.
int64_t DASHSegmentSet::PresentationTimeOffsetOf(const DASHAdaptationSet* a) {
    const DASHRepresentation* r = a ? a->currentRepresentation : nullptr;
    if (!r) return 0;
    const DASHSegmentInfo& info = r->segmentInfo;
    const DASHSegmentBase* base = !info.lists.empty() ? static_cast<const DASHSegmentBase*>(info.lists[0].get())
                                  : info.base                ? info.base.get()
                                                             : info.segmentTemplate.get();
    if (!base || !base->timescale) return 0;
    // The product is formed in 128 bits: an offset of 900000 at timescale 90000 gives
    // 10,000,000,000 ns, but in 64 bits offsets above about 9.2 billion units, some 28 hours at
    // that timescale, would overflow.
    return static_cast<int64_t>(__int128(base->presentationTimeOffset) * 1000000000 / base->timescale);
}

// Takes a range table that became known after GetSegment filled the slot. The table must be stored
// first, since SetSegmentRanges may settle rangeIndex from pendingTime; the slot's time is then
// read from that entry. With a template or list it becomes INT64_MAX.
int32_t DASHSegmentSet::SetSegmentIndex(int32_t stream, const KernelArray<SegmentRange>& table) {
    const int32_t s = Slot(stream);
    DASHAdaptationSet* a = s < 0 ? nullptr : period->slotAdaptationSet[s];
    DASHRepresentation* r = a ? a->currentRepresentation : nullptr;
    if (!r) return kGenericError;
    r->SetSegmentRanges(table);
    int64_t t = INT64_MAX, end = INT64_MAX;
    if (OnlySegmentBase(r)) RangeEntryTimes(r, &t, &end);
    period->slotTime[s] = t;
    return kSuccess;
}

void DASHSegmentSet::GetByteRange(int32_t stream, int64_t* offset, int64_t* length) const {
    const int32_t s = Slot(stream);
    *offset = s < 0 ? 0 : period->mediaStart[s];
    *length = s < 0 ? INT64_MAX : period->mediaLength[s];
}

int32_t DASHSegmentSet::GetParserType(int32_t stream) const {
    const int32_t s = Slot(stream);
    return ParserTypeOf(s < 0 ? nullptr : period->slotAdaptationSet[s]);
}

int32_t DASHSegmentSet::ParserTypeOf(const DASHAdaptationSet* a) {
    if (!a) return kUnknownComponent;
    auto byType = [](const UTF8String& type) -> int32_t {
        // TTML files are read by the same parser, which writes their cues out as WebVTT.
        if (type.CompareCString("text") == 0 || type.CompareCString("text/vtt") == 0 ||
            type.CompareCString("application/ttml+xml") == 0)
            return kWebVTTParser;
        if (type.CompareCString("audio/mp4") == 0 || type.CompareCString("video/mp4") == 0) return kMP4Parser;
        return kUnknownComponent;
    };
    // The content type is tried first and the mime type after it: a set with contentType "video"
    // and mimeType "video/mp4" is unknown at first, then found to be MP4.
    const int32_t byContent = byType(a->contentType);
    if (byContent != kUnknownComponent) return byContent;
    // A contentType of "video" or "audio" names the medium, not the container:
    // the mime type of the set (or of the representation fetched) names that.
    if (a->mimeType.length) return byType(a->mimeType);
    // Reached when the set has no mime type. One that is present but not recognised is final and
    // does not lead here.
    return a->currentRepresentation ? byType(a->currentRepresentation->mimeType) : int32_t(kUnknownComponent);
}

bool DASHSegmentSet::IsSkipped(int32_t stream) const {
    const int32_t s = Slot(stream);
    return s >= 0 && period->slotEnd[s];
}

// Where the slot's media starts inside its resource: a SegmentBase subsegment's start.
int64_t DASHSegmentSet::GetSeekTime(int32_t stream) const {
    const int32_t s = Slot(stream);
    return s >= 0 ? period->slotTime[s] : INT64_MAX;
}

int32_t DASHSegmentSet::GetStreamKind(int32_t stream) const {
    const int32_t s = Slot(stream);
    const DASHAdaptationSet* a = s < 0 ? nullptr : period->slotAdaptationSet[s];
    if (!a) return 0;
    // The flags hold bit 1 << kind, so 8 is kind 3 and 2 is kind 1. Bit 8 wins when both are set,
    // and flags with neither give 0.
    if (a->contentFlags & 8) return 3;
    return (a->contentFlags & 2) ? 1 : 0;
}

// True while a video or audio switch is waiting. It depends on the period's selection, not on this
// set's streams, and turns false once NextSegment or SkipSegments has applied the switch.
bool DASHSegmentSet::IsTrickPlay() const {
    return period && (SwitchPending(period->selected[0]) || SwitchPending(period->selected[1]));
}
