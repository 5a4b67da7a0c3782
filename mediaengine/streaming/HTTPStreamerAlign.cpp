// Whether the audio and video of a collected segment set continue what was
// delivered: after a switch or a failover the timeline is re-aligned by the
// offsets found and the set fetched again; media that does not overlap at a
// new position is fetched again from where both meet.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/manifests/SegmentSet.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"

namespace {

// Three drops in a row at one place and the set is sent as it is: the
// timeline could not put the media where it belongs.
constexpr int32_t kMaxAlignDrops = 3;

double Seconds(int64_t ns) { return double(ns) * 1e-9; }

}  // namespace

bool HTTPStreamer::FailoverAllowed() {
    EngineSettings* settings = engine ? engine->GetSettings() : nullptr;
    return settings && settings->streamerFlag1;
}

void HTTPStreamer::DropCollected(SampleCollector& c, bool notify) {
    SetAlignmentMasks(0, 0);
    abrCheckPending = false;
    state = kStreamerStreaming;
    ReleaseCollector(c);
    FlushParsers(false);
    downloadStats.Clear();
    ++alignDrops;
    if (notify && timeline->HasTimeMapping()) Notify(kUnreportedTimeDiscontinuityFound, UTF8String(""), false);
}

bool HTTPStreamer::AlignCollected(SegmentSet* set, SampleCollector& c, bool resetSet, bool withSwitch) {
    if (!timeline || !set || alignDrops >= kMaxAlignDrops) return true;
    BitrateProfile* current = abr.CurrentProfile();
    BitrateProfile* previous = abr.PreviousProfile();
    const bool currentAudioOnly = current && current->audioOnly;
    const bool previousAudioOnly = previous && previous->audioOnly;
    if (previousAudioOnly) videoPosition = audioPosition;
    const bool byVideo =
        timeline->HasAlternateRenditions() && set->GetStreamCount() > 1 && !currentAudioOnly && !previousAudioOnly;
    const int64_t expected = byVideo ? videoPosition : audioPosition;
    const int64_t d = timestampOffset;
    int64_t ao = 0, vo = 0;
    if (c.videoMin < c.videoMax) {
        ao = audioPosition - c.audioMin - d;
        vo = videoPosition - (c.videoMin + d);
    }
    const int64_t tolerance = int64_t(timeline->GetTargetDurationMs() / 4) * 1000000;
    char text[256];
    auto dump = [&](const char* head) {
        snprintf(text, sizeof text, "%sao: %f, vo: %f, dump: a: [%f..%f], v: [%f..%f]", head, Seconds(ao), Seconds(vo),
                 Seconds(c.audioMin), Seconds(c.audioMax), Seconds(c.videoMin), Seconds(c.videoMax));
    };
    const bool aligned = (std::llabs(ao) <= tolerance && std::llabs(vo) <= tolerance) || resetSet;
    // The timeline moves by the offsets found and the set is fetched again.
    auto realign = [&](const char* head, int64_t tagLineTime) {
        dump(head);
        TraceSpan span(networkConfiguration.tracer, "streamer.redownload", text);
        timeline->StepByTime(ao, vo);
        if (timeline->IsDynamic()) timeline->AlignByTagLines(tagLineTime);
        DropCollected(c, true);
        return false;
    };
    if (!aligned && failoverSwitched) {
        failoverSwitched = false;
        timeline->AlignMediaTimes(c.audioMin, c.videoMin);
        const int64_t first = byVideo ? c.videoMin : c.audioMin;
        const int64_t pdt = set->GetProgramDateTime(0);
        if (pdt > 0 && programTimeBase > 0)
            timestampOffset = expected + int64_t(double(pdt - programTimeBase) * 1e9 + 0.5) - first;
        const int64_t residual = expected - timestampOffset - first;
        if (std::llabs(residual) > tolerance) return realign("Failover ", segmentSetEnd);
    } else if (!aligned && withSwitch && abr.HasPreviousProfile()) {
        timeline->AlignMediaTimes(c.audioMin, c.videoMin);
        return realign("Normal ", INT64_MAX);
    }
    const bool apart = c.video.count && (c.audioMax < c.videoMin || c.videoMax < c.audioMin);
    if (!syncTestDone && !currentAudioOnly && set->GetStreamCount() > 1 && !resetSet && needsSync && apart) {
        snprintf(text, sizeof text, "SyncTest dump: a: [%f..%f], v: [%f..%f]", Seconds(c.audioMin),
                 Seconds(c.audioMax), Seconds(c.videoMin), Seconds(c.videoMax));
        TraceSpan span(networkConfiguration.tracer, "streamer.redownload", text);
        timeline->AlignAndMeet(c.audioMin, c.videoMin);
        DropCollected(c, false);
        syncTestDone = true;
        return false;
    }
    if (!timeline->AlignMediaTimes(c.audioMin, c.videoMin)) {
        DropCollected(c, false);
        return false;
    }
    return true;
}
