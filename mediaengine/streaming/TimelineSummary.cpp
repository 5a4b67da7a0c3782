/*
 * Copies a streamer's timeline bounds, indices and completeness into a plain struct, so that
 * callers need not touch the timeline itself.
 */
#include "mediaengine/streaming/TimelineSummary.h"

#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"

bool SummarizeTimeline(HTTPStreamer* streamer, TimelineSummary* out) {
    // Starts null, so a GetTimeline that sets nothing counts as no timeline.
    PeriodTimeline* timeline = nullptr;
    if (!streamer) return false;
    streamer->GetTimeline(&timeline);
    if (!timeline) return false;
    // Reached only past both checks: on false, out keeps its old values.
    out->virtualStartNs = timeline->GetVirtualStartTime();
    out->virtualEndNs = timeline->GetVirtualEndTime();
    out->firstPeriodIndex = timeline->GetFirstPeriodIndex();
    out->lastPeriodIndex = timeline->GetLastPeriodIndex();
    out->firstSubscribedTagIndex = timeline->GetFirstSubscribedTagIndex();
    out->lastSubscribedTagIndex = timeline->GetLastSubscribedTagIndex();
    out->complete = timeline->IsComplete();
    return true;
}
