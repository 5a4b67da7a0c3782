// Subtitles of a text track chosen while the stream plays: the chosen rendition's segments
// that go with media already fetched are fetched on their own, so that its cues show from
// where playback is without a seek, also once the whole stream was fetched.
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/manifests/SegmentSet.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"

void HTTPStreamer::FetchSubtitlesBehind() {
    const int32_t s = State();
    if (!timeline || !presenter || quitRequested || seekTarget != INT64_MAX) return;
    if (s != kStreamerStreaming && s != kStreamerPaused && s != kStreamerEndOfStream) return;
    // Later segments come with the media steps still to go; at the end there are none.
    const int64_t from = presenter->GetCurrentPosition();
    const int64_t to = s == kStreamerEndOfStream ? INT64_MAX : timeline->GetReadPosition(false);
    KernelArray<SegmentSet*> sets;
    if (timeline->GetTextSegments(from, to, &sets) == kSuccess && sets.count) {
        // The media tracks' parsers, loaders and figures wait aside, as does what the last
        // step answered: the end of the stream is told with it.
        const int32_t keptResult = passResult, keptLagging = laggingTrack, keptMask = trackMediaMask,
                      keptTrack = currentTrack;
        const uint32_t keptExcluded = excludedTracks;
        const bool keptWhole = wholeSegmentPass;
        TrackStateSave saved;
        SetTrackStateAside(saved);
        laggingTrack = 0;
        excludedTracks = 0;
        passResult = kSuccess;
        SampleCollector documents;
        DownloadTextSets(sets, 0, documents, timeline->GetPeriodManifest(-1), timeline->IsDynamic());
        const bool fetched = passResult == kSuccess && abortState == 0 && !quitRequested;
        PutTrackStateBack(saved);
        passResult = keptResult;
        laggingTrack = keptLagging;
        trackMediaMask = keptMask;
        excludedTracks = keptExcluded;
        wholeSegmentPass = keptWhole;
        currentTrack = keptTrack;
        abortState = 0;
        if (fetched) {
            // Documents are due at once; they go on the time line as the steps' documents do.
            for (MediaSample* d : documents.events) {
                d->time += timestampOffset;
                d->extra2 = discontinuityCount;
                presenter->PushSample(d, true);
            }
            documents.events.Clear();
            presenter->PushSample(nullptr, false);
        }
        ReleaseCollector(documents);
    }
    for (SegmentSet* set : sets) delete set;
}
