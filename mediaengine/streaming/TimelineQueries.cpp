/*
 * Answers questions about a streamer's timeline by copying engine values into plain records and
 * standard strings. Each query first gets the timeline through TimelineOf and treats a missing one
 * as a normal case, answered with false, -1, 0 or a status. The track queries then pick a list
 * with ListOf, while the others ask the timeline directly.
 */
#include "mediaengine/streaming/TimelineQueries.h"

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"

namespace {

PeriodTimeline* TimelineOf(HTTPStreamer* streamer) {
    PeriodTimeline* timeline = nullptr;
    // timeline stays null for a null streamer, so the queries need one null test for both cases.
    if (streamer) streamer->GetTimeline(&timeline);
    return timeline;
}

const KernelArray<TrackEntry*>* ListOf(const TrackDescriptionSet* set, TimelineTrackKind kind) {
    if (!set) return nullptr;
    switch (kind) {
        case kTimelineAudio: return &set->audio;
        case kTimelineVideo: return &set->video;
        case kTimelineData: return &set->text;
    }
    // A kind outside the enum ends here, and CountTracks then gives -1 as it does for a missing
    // period.
    return nullptr;
}

}  // namespace

bool SummarizeTimeline(HTTPStreamer* streamer, TimelineSummary* out) {
    PeriodTimeline* timeline = TimelineOf(streamer);
    if (!timeline) return false;
    out->virtualStartNs = timeline->GetVirtualStartTime();
    out->virtualEndNs = timeline->GetVirtualEndTime();
    out->firstPeriodIndex = timeline->GetFirstPeriodIndex();
    out->lastPeriodIndex = timeline->GetLastPeriodIndex();
    out->firstSubscribedTagIndex = timeline->GetFirstSubscribedTagIndex();
    out->lastSubscribedTagIndex = timeline->GetLastSubscribedTagIndex();
    out->complete = timeline->IsComplete();
    return true;
}

bool SummarizePeriod(HTTPStreamer* streamer, int32_t period, int32_t tagsFrom, PeriodSummary* out) {
    PeriodTimeline* timeline = TimelineOf(streamer);
    const PeriodInfo* info = timeline ? timeline->GetPeriodInfo(period, tagsFrom) : nullptr;
    // info is null for a missing timeline as well as for a period without a record; out keeps its
    // old contents then.
    if (!info) return false;
    out->userData = int32_t(info->userData);
    out->localStartMs = info->localStartTime;
    out->virtualStartMs = info->virtualStartTime;
    out->durationMs = info->duration;
    out->firstCuePointIndex = info->firstCuePointIndex;
    out->lastCuePointIndex = info->lastCuePointIndex;
    out->firstSubscribedTagIndex = info->firstSubscribedTagIndex;
    out->lastSubscribedTagIndex = info->lastSubscribedTagIndex;
    out->supportsTrickPlay = info->supportsTrickPlay;
    out->targetDurationMs = info->targetDuration;
    return true;
}

int32_t CountTracks(HTTPStreamer* streamer, int32_t period, TimelineTrackKind kind) {
    PeriodTimeline* timeline = TimelineOf(streamer);
    // ListOf accepts null, so a missing timeline or table passes through it and ends as -1, while
    // an empty list counts as 0.
    const KernelArray<TrackEntry*>* list = ListOf(timeline ? timeline->GetTrackTable(period) : nullptr, kind);
    return list ? int32_t(list->count) : -1;
}

bool DescribeTrack(HTTPStreamer* streamer, int32_t period, TimelineTrackKind kind, int32_t index, TrackSummary* out) {
    PeriodTimeline* timeline = TimelineOf(streamer);
    const KernelArray<TrackEntry*>* list = ListOf(timeline ? timeline->GetTrackTable(period) : nullptr, kind);
    // An empty slot is refused like an index past the end, because the reference below needs an
    // entry to bind to.
    if (!list || index < 0 || uint32_t(index) >= list->count || !(*list)[uint32_t(index)]) return false;
    const TrackEntry& e = *(*list)[uint32_t(index)];
    out->description = e.name ? e.name : "";
    out->language = e.language ? e.language : "";
    out->isDefault = e.isDefault != 0;
    out->autoSelect = e.autoselect != 0;
    out->forced = e.forced != 0;
    out->kind = e.kind;
    out->available = e.available != 0;
    // A negative id is reported as 0: -1 becomes 0, while 257 stays 257.
    out->pid = e.id < 0 ? 0 : e.id;
    return true;
}

int32_t CountProfiles(HTTPStreamer* streamer, int32_t period) {
    PeriodTimeline* timeline = TimelineOf(streamer);
    BitrateProfile** profiles = nullptr;
    return timeline ? timeline->GetProfileCount(period, &profiles) : 0;
}

bool DescribeProfile(HTTPStreamer* streamer, int32_t period, int32_t index, int32_t* bitsPerSecond, int32_t* width,
                     int32_t* height) {
    PeriodTimeline* timeline = TimelineOf(streamer);
    BitrateProfile** profiles = nullptr;
    const int32_t count = timeline ? timeline->GetProfileCount(period, &profiles) : 0;
    // Without a timeline count is 0, so no index passes; with 3 profiles, 0 to 2 do.
    if (index < 0 || index >= count || !profiles || !profiles[index]) return false;
    *bitsPerSecond = profiles[index]->bandwidth;
    *width = profiles[index]->width;
    *height = profiles[index]->height;
    return true;
}

bool FindSubscribedTag(HTTPStreamer* streamer, int32_t period, int32_t index, std::string* text, int64_t* localTimeNs) {
    PeriodTimeline* timeline = TimelineOf(streamer);
    // localTimeNs goes straight to the timeline, whereas text is set only when a tag was found.
    const char* tag = timeline ? timeline->GetSubscribedTag(period, index, localTimeNs) : nullptr;
    if (!tag) return false;
    *text = tag;
    return true;
}

int64_t MediaPreferredStartTime(HTTPStreamer* streamer) {
    PeriodTimeline* timeline = TimelineOf(streamer);
    const int64_t t = timeline ? timeline->GetMediaPreferredStartTime() : -1;
    // Any negative answer is folded into -1, so callers can test for one value.
    return t < 0 ? -1 : t;
}

int32_t ReleaseTimelineManifest(HTTPStreamer* streamer, int32_t handle) {
    PeriodTimeline* timeline = TimelineOf(streamer);
    return timeline ? timeline->ReleaseManifest(handle) : kWaitingForInit;
}

bool FindCuePoint(HTTPStreamer* streamer, int32_t period, int32_t index,
                  std::vector<std::pair<std::string, std::string>>* entries, int64_t* localTimeNs) {
    PeriodTimeline* timeline = TimelineOf(streamer);
    int64_t time = 0;
    Metadata* cue = timeline ? timeline->GetCuePoint(period, index, &time) : nullptr;
    if (!cue) return false;
    // Cleared only once a cue point is found, so a false result leaves the caller's entries alone.
    entries->clear();
    for (int32_t i = 0; i < cue->Count(); ++i) {
        UTF8String key, value;
        // An entry that cannot be read is left out, so the result can be shorter than Count.
        if (!cue->EntryAt(i, &key, &value)) continue;
        entries->emplace_back(std::string(key.data ? key.data : "", size_t(key.length)),
                              std::string(value.data ? value.data : "", size_t(value.length)));
    }
    // The cue point is released once, after its texts were copied into the caller's strings.
    cue->Release();
    *localTimeNs = time;
    return true;
}
