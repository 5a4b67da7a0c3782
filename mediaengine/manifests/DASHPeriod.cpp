/*
 * Carries a period from its XML element to a playable state and then answers time and URL
 * questions about it. Parse gathers adaptation sets, base URLs and segment information. Finalize,
 * which needs the preceding period already finished, enters the tracks, picks the default ones,
 * builds the profiles and settles the duration. Segment counts and times come from the current
 * representation of selected[0], so a profile must be in force before they mean much. Copying,
 * splitting and refreshing work on the same sets, and each copy owns its own.
 */
#include "mediaengine/manifests/DASHPeriod.h"

#include <cstring>
#include <string>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/manifests/DASHManifest.h"
#include "mediaengine/manifests/DASHTimes.h"
#include "mediaengine/manifests/HLSAttributes.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/manifests/XmlTokenizer.h"
#include "mediaengine/streaming/ClosedCaptionsControl.h"

namespace {

// The time of the first S element of a representation's timeline, in ns.
int64_t FirstSTime(const DASHRepresentation* r) {
    if (!r || !r->segmentInfo.segmentTemplate) return 0;
    const DASHSegmentTemplate& t = *r->segmentInfo.segmentTemplate;
    if (!t.timeline || !t.timeline->entries.count || !t.timescale) return 0;
    // The product is taken in 128 bits because ticks times 10^9 can pass 64 bits. With t 900000
    // and timescale 90000 the result is 10 000 000 000 ns, or 10 s.
    return static_cast<int64_t>(__int128(t.timeline->entries[0].t) * 1000000000 / t.timescale);
}

}  // namespace

// An average, not the length of a particular segment: a 60 s period counted as 15 segments gives 4
// s. Without a representation, or with no countable segments, it is 0.
int64_t DASHProfile::SegmentDuration() const {
    const DASHRepresentation* r = representationCount >= 1 ? representations[0] : nullptr;
    if (!r || !r->adaptationSet || !r->adaptationSet->period) return 0;
    // The period's duration now, not when the profile was made: the period learns its
    // duration after its profiles, and cuts and splits change it.
    const int64_t periodDuration = r->adaptationSet->period->PeriodDuration();
    const int32_t n = r->segmentInfo.CountSegments(periodDuration);
    return n > 0 ? periodDuration / n : 0;
}

DASHPeriod::DASHPeriod(DASHManifest* m) : PeriodBase(m), dashManifest(m) { segmentSet.period = this; }

// The copy gets its own sets, profiles and track table; the request slots (URLs, ranges, times)
// start empty. It does not enter itself in the manifest's period list, which SplitAt does for its
// copy.
DASHPeriod::DASHPeriod(const DASHPeriod& o, DASHManifest* m)
    : PeriodBase(m),
      dashManifest(m),
      baseURLs(o.baseURLs),
      pendingPosition(o.pendingPosition),
      periodId(o.periodId),
      cueBaseIndex(o.cueBaseIndex),
      currentBaseURL(o.currentBaseURL),
      profilesStale(o.profilesStale),
      finalized(o.finalized) {
    // 1. Times, segment information and cues.
    segmentSet.period = this;
    userData = o.userData;
    localStart = o.localStart;
    virtualStart = o.virtualStart;
    duration = o.duration;
    if (o.segmentInfo.segmentTemplate)
        segmentInfo.segmentTemplate = std::make_unique<DASHSegmentTemplate>(*o.segmentInfo.segmentTemplate);
    for (const auto& l : o.segmentInfo.lists) segmentInfo.lists.push_back(std::make_unique<DASHSegmentList>(*l));
    if (o.segmentInfo.base) segmentInfo.base = std::make_unique<DASHSegmentBase>(*o.segmentInfo.base);
    for (const DASHCueEntry& c : o.cues) {
        if (!cues.Append(c)) continue;
        // Each entry in cues holds one counted reference, given back by the destructor. It is
        // taken after the append succeeded, so a dropped entry leaves no reference behind.
        if (c.cue) c.cue->AddRef();
    }
    // 2. Caption channels first in the text list.
    EnterCaptionTracks();
    // 3. The sets, each in the slot its original held.
    for (const DASHAdaptationSet* a : o.adaptationSets) {
        auto* copy = new DASHAdaptationSet(*a, this);
        if (!adaptationSets.Append(copy)) {
            delete copy;
            continue;
        }
        // The selection must name this period's own sets, because the original's sets are deleted
        // with the original.
        for (int i = 0; i < 3; ++i)
            if (o.selected[i] == a) selected[i] = copy;
        copy->AddToMediaGroups(&tracks);
    }
    // 4. Profiles of the copies, the same kind of profile current.
    ClearProfiles();
    BuildProfiles();
    // The copy does not keep the exact profile: it takes the first, lowest-bandwidth one of the
    // same kind, or a normal one if no trick-play profile could be built.
    if (o.currentProfile) {
        const bool trick = o.currentProfile->trickPlay != 0;
        KernelArray<DASHProfile*>& list = trick && trickProfiles.count ? trickProfiles : profiles;
        if (list.count) SelectProfile(list[0], true, 0);
    }
    // SelectProfile records a normal profile to return to when one was current, but ClearProfiles
    // has just reset that, so a copy made during trick play needs it set here.
    if (o.lastNormalProfile && profiles.count) lastNormalProfile = profiles[0];
}

DASHPeriod::~DASHPeriod() {
    if (dashManifest) dashManifest->RemovePeriod(this);
    for (DASHAdaptationSet* a : adaptationSets) delete a;
    for (DASHCueEntry& c : cues)
        if (c.cue) c.cue->Release();
    ClearProfiles();
}

// Takes the new reference before dropping the old one, and changes both manifest pointers so that
// the base class and this class agree. other must not be null. The period is not added to other's
// list here.
void DASHPeriod::BindTo(DASHManifest* other) {
    if (other == dashManifest) return;
    other->AddRef();
    if (dashManifest) {
        dashManifest->RemovePeriod(this);
        dashManifest->Release();
    }
    dashManifest = other;
    manifest = other;
}

// Must run before any set adds its text tracks, since GetTrackTable finds the caption channels by
// their place at the front of the list. Without a timeline or captions control nothing is entered.
void DASHPeriod::EnterCaptionTracks() {
    PeriodTimeline* t = dashManifest ? dashManifest->timeline : nullptr;
    ClosedCaptionsControl* cc = t ? t->GetClosedCaptions() : nullptr;
    if (!cc) return;
    cc->GetTracks(&tracks);
    GetTrackTable();
}

// Also runs on the remote element, with depth one higher, so remote attributes replace local ones
// and remote sets join the same list. An id already read survives a remote element that has none.
int32_t DASHPeriod::Parse(XmlTokenizer* tokenizer, XmlToken* token, int32_t position, int32_t depth) {
    // 1. Attributes.
    if (const char* v = token->GetAttribute("id"))
        periodId.InitFromLatin1(v);
    else if (!periodId.length)
        periodId.InitFromCString(std::to_string(uint32_t(position)).c_str());
    if (const char* v = token->GetAttribute("start")) localStart = ParseDashDuration(v);
    if (const char* v = token->GetAttribute("duration")) duration = ParseDashDuration(v);
    if (const char* v = token->GetAttribute("xlink:href")) remoteReference.InitFromLatin1(v);
    // 2. Children up to "/Period".
    if (!token->selfClosing) {
        for (;;) {
            // Text that ends before "/Period" lands here and fails the whole period.
            if (tokenizer->Next(token, "") != 0) return kParseError;
            if (token->kind != kXmlElementTag) continue;
            const char* n = token->text;
            if (strcmp(n, "/Period") == 0) break;
            int32_t status = kSuccess;
            if (strcmp(n, "AdaptationSet") == 0) {
                auto* a = new DASHAdaptationSet;
                // The set is appended before it is parsed, so the period already owns it and frees
                // it if parsing fails. The count passed on is therefore its 1-based place.
                if (!adaptationSets.Append(a)) {
                    delete a;
                    return kOutOfMemory;
                }
                status = a->Parse(this, tokenizer, token, static_cast<int32_t>(adaptationSets.count));
            } else if (strcmp(n, "BaseURL") == 0) {
                if (const int32_t r = ReadBaseURL(tokenizer, token, &baseURLs)) return r;
            } else if (n[0] != '/') {
                status = segmentInfo.ParseChild(nullptr, tokenizer, token, this);
            }
            if (status != kSuccess) return status;
        }
    }
    // 3. A remote Period adds to this one.
    if (remoteReference.length) {
        // Fetched before the check for sets below, so an empty Period with a reference is accepted
        // when the remote one supplies them.
        const int32_t status = FetchRemoteElement(this, &remoteReference, "Period", [&](XmlTokenizer* t, XmlToken* first) {
            return Parse(t, first, position, depth + 1);
        });
        if (status != kSuccess) return status;
    }
    // 4. A period must offer something.
    if (!adaptationSets.count) return kParseError;
    // 5. The caption channels.
    if (depth == 0) EnterCaptionTracks();
    return kSuccess;
}

void DASHPeriod::Finalize(const DASHPeriod* previous) {
    // 1. A period without a start follows its predecessor.
    if (previous && localStart == 0) localStart = previous->LocalEnd();
    // Tracks and the default choice are set up once; a repeated call would otherwise enter the
    // tracks twice and undo the client's selection. The start and duration steps run on each call.
    if (!finalized) {
        finalized = true;
        // 2. Tracks.
        for (const DASHAdaptationSet* a : adaptationSets) a->AddToMediaGroups(&tracks);
        // 3. The first track of each kind.
        bool changed = false;
        const UTF8String none;
        // BuildProfiles combines the selected sets, so video, audio and text are chosen first. A
        // kind without tracks returns an error that is ignored, and its slot stays empty.
        for (int32_t type : {2, 1, 3}) SelectTrack(nullptr, type, 0, none, &changed);
        // 4. The profiles, the lowest one current.
        ClearProfiles();
        BuildProfiles();
        // Lists are sorted by rising bandwidth, so entry 0 is the cheapest. Selecting it at once
        // sets the current representations that the duration step below counts segments on.
        if (profiles.count) SelectProfile(profiles[0], true, 0);
    }
    // 5. A duration from the segments, kept within the presentation.
    // A count or times a damaged manifest gives past what the sums hold leave no duration.
    if (duration == 0) {
        // While duration is 0, SegmentTimeRange neither shifts nor clips, so these are plain media
        // times. Segments of 100-104 s, 104-108 s and 108-110 s give 110 - 100 = 10 s.
        int64_t s0 = 0, e0 = 0, s1 = 0, e1 = 0;
        const int32_t count = SegmentCount();
        if (count > 0) {
            SegmentTimeRange(0, &s0, &e0);
            SegmentTimeRange(count - 1, &s1, &e1);
            if (__builtin_sub_overflow(e1, s0, &duration)) duration = 0;
        }
        if (duration < 0) duration = 0;
    }
    const int64_t presentation = dashManifest ? dashManifest->presentationTime : 0;
    // A start of 50 s with a duration of 20 s in a 60 s presentation is cut to 10 s. A start
    // beyond the presentation gives a negative value, which becomes 0 below. An unknown
    // presentation time (0) cuts nothing.
    if (presentation > 0 && (LocalEnd() > presentation || duration == 0) &&
        __builtin_sub_overflow(presentation, localStart, &duration))
        duration = 0;
    if (duration < 0) duration = 0;
}

int64_t DASHPeriod::FirstTimelineTime() const {
    return FirstSTime(selected[0] ? selected[0]->currentRepresentation : nullptr);
}

int32_t DASHPeriod::UpdateFrom(const DASHPeriod* fresh, int64_t shift) {
    // Read before the sets are refreshed, because ApplyRefresh can change the timeline it comes
    // from.
    const int64_t before = FirstTimelineTime();
    int32_t status = kSuccess;
    for (DASHAdaptationSet* a : adaptationSets) {
        const DASHAdaptationSet* match = nullptr;
        // Sets are paired by id, the first match winning; a set with no partner is passed on with
        // null.
        for (const DASHAdaptationSet* n : fresh->adaptationSets)
            if (n->id == a->id && !match) match = n;
        status = a->ApplyRefresh(match, shift);
        if (status != kSuccess) break;
    }
    // The period start follows its first timeline entry: if that goes from 100 s to 108 s and
    // shift is 0, both starts move 8 s later. This is done even when a set failed, as earlier sets
    // may already have changed.
    const int64_t moved = AddDashTimes(SubDashTimes(FirstTimelineTime(), before), shift);
    localStart = AddDashTimes(localStart, moved);
    virtualStart = AddDashTimes(virtualStart, moved);
    return status;
}

int32_t DASHPeriod::Seek(int64_t localTime, int32_t, int32_t) {
    // The returned time is dropped; what counts is that the sets are aligned and pendingPosition
    // is noted.
    MapTime(localTime);
    return kSuccess;
}

int32_t DASHPeriod::RemoveRange(int64_t start, int64_t end) { return CutHeadOrTail(start, end); }

UTF8String DASHPeriod::GetUrl() { return mediaURL[0]; }

TrackDescriptionSet* DASHPeriod::GetTrackTable() {
    // Places 0 to 3 are the channels of kind 0 and places 4 to 9 those of kind 1, so ten entries
    // are needed before indexing. Availability is asked again on each call, as captions may turn
    // up during playback.
    if (tracks.text.count > 9 && dashManifest) {
        for (uint32_t i = 0; i < 4; ++i) tracks.text[i]->available = dashManifest->IsCaptionChannelPresent(0, int32_t(i));
        for (uint32_t i = 0; i < 6; ++i)
            tracks.text[4 + i]->available = dashManifest->IsCaptionChannelPresent(1, int32_t(i));
    }
    return &tracks;
}

// This period keeps the part before t and the copy takes the rest, so t should lie inside the
// period. Returns null without a manifest.
PeriodBase* DASHPeriod::SplitAt(int64_t t) {
    if (!dashManifest) return nullptr;
    auto* copy = new DASHPeriod(*this, dashManifest);
    // Uses the copy's old start, so it must come before that start is overwritten. For a start of
    // 10 s, a duration of 30 s and t at 25 s, the copy gets 30 + 10 - 25 = 15 s and this period
    // keeps 15 s.
    copy->duration += copy->localStart - t;
    copy->localStart = t;
    duration = t - localStart;
    KernelArray<DASHPeriod*>& list = dashManifest->periods;
    uint32_t at = list.count;
    for (uint32_t i = 0; i < list.count; ++i)
        if (list[i] == this) at = i + 1;
    list.InsertAt(at, copy);
    copy->MapTime(t);
    return copy;
}

// Aligns every set, selected or not, and returns the earliest aligned time, no later than t. For t
// at 25 s with sets aligning to 24 s and 24.5 s, the result is 24 s.
int64_t DASHPeriod::MapTime(int64_t t) {
    pendingPosition = t;
    int64_t result = t;
    for (DASHAdaptationSet* a : adaptationSets) {
        const int64_t aligned = a->AlignToTime(t, localStart, LocalEnd());
        if (aligned < result) result = aligned;
    }
    return result;
}

// Asks the selected video set, then the first set, then the period's own segment information.
// INT64_MAX stands for media with no division into segments of known length.
int64_t DASHPeriod::GetSegmentDuration() {
    if (selected[0]) return selected[0]->GetSegmentDuration();
    if (adaptationSets.count) return adaptationSets[0]->GetSegmentDuration();
    if (!segmentInfo.lists.empty()) return segmentInfo.lists[0]->SegmentDurationNs();
    if (segmentInfo.base) return INT64_MAX;
    if (const DASHSegmentTemplate* t = segmentInfo.segmentTemplate.get()) {
        if (t->timeline && t->timeline->entries.count) {
            __int128 sum = 0;
            for (const DASHTimelineEntry& e : t->timeline->entries)
                sum += t->timescale ? __int128(e.d) * 1000000000 / t->timescale : e.d;
            // The mean over the timeline's entries: d of 2000 and 4000 at timescale 1000 gives 3
            // s.
            return static_cast<int64_t>(sum / t->timeline->entries.count);
        }
        return t->SegmentDurationNs();
    }
    return INT64_MAX;
}

int32_t DASHPeriod::SegmentCount() const {
    if (selected[0]) {
        const DASHRepresentation* r = selected[0]->currentRepresentation;
        // A selected video set without a current representation counts as 0 segments; the period's
        // own information is used when no video set is selected.
        return r ? r->segmentInfo.CountSegments(duration) : 0;
    }
    return segmentInfo.CountSegments(duration);
}

void DASHPeriod::SegmentTimeRange(int32_t n, int64_t* start, int64_t* end) const {
    const DASHRepresentation* r = selected[0] ? selected[0]->currentRepresentation : nullptr;
    *start = 0;
    *end = duration;
    // The representation is tried first, then the period's information. If both fail the range is
    // reset to the whole period, since a failed attempt may have written to the outputs.
    if (!(r && r->segmentInfo.GetTimeRange(n, start, end)) && !segmentInfo.GetTimeRange(n, start, end)) {
        *start = 0;
        *end = duration;
    }
    // With a known duration the times become presentation times: at a start of 30 s and a duration
    // of 10 s, a segment of 8-12 s becomes 38-42 s and its end is cut to 40 s.
    if (duration != 0) {
        auto shift = [this](int64_t* t) {
            // A sum that overflows is held at the limit on the side localStart points to.
            if (__builtin_add_overflow(*t, localStart, t)) *t = localStart < 0 ? INT64_MIN : INT64_MAX;
        };
        shift(start);
        shift(end);
        if (*end > LocalEnd()) *end = LocalEnd();
    }
}

UTF8String DASHPeriod::ResolveAgainstManifest(const UTF8String& url) const {
    return dashManifest ? dashManifest->ResolveURL(url) : url;
}

UTF8String DASHPeriod::ResolveURL(const UTF8String& url) const {
    if (!dashManifest) return url;
    if (!baseURLs.count) return dashManifest->ResolveURL(url);
    return ResolvePlaylistURL(url, dashManifest->ResolveURL(baseURLs[0]), dashManifest->KeepsQuery());
}

MediaBuffer* DASHPeriod::ReadRemoteElement(const UTF8String& href, int32_t* status) {
    // Resolved against the period's base, as a remote period is: a text glued to the
    // manifest's URL would name nothing.
    *status = kInvalidOperation;
    // Without a manifest the status set above explains the null result.
    return dashManifest ? dashManifest->ReadDocument(ResolveSegmentURL(href), status) : nullptr;
}

// Unlike ResolveURL, which uses the first BaseURL, this follows currentBaseURL, so segment
// requests can use another base. An index outside the list falls back to the first entry.
UTF8String DASHPeriod::ResolveSegmentURL(const UTF8String& url) const {
    if (!dashManifest) return url;
    if (!baseURLs.count) return dashManifest->ResolveURL(url);
    const uint32_t i = currentBaseURL >= 0 && uint32_t(currentBaseURL) < baseURLs.count ? uint32_t(currentBaseURL) : 0;
    return ResolvePlaylistURL(url, dashManifest->ResolveURL(baseURLs[i]), dashManifest->KeepsQuery());
}
