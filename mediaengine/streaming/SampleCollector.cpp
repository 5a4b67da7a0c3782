/*
 * Gathers samples into separate audio, video and event lists and hands them out again merged by
 * time. The lists hold raw pointers that stand for references: adding takes the reference over,
 * moving passes it on, and only ReleaseCollector gives them all back. The merge walks cursors and
 * removes nothing, so a walked collector still has to be reset or released.
 */
#include "mediaengine/streaming/SampleCollector.h"

#include <algorithm>

#include "mediaengine/engine/MediaSample.h"

SampleCollector::SampleCollector() = default;

SampleCollector::~SampleCollector() { ReleaseCollector(*this); }

// Events do not count. INT64_MAX means neither audio nor video.
int64_t SampleCollector::FirstTime() const {
    if (audio.count && video.count) return std::min(audioMin, videoMin);
    return audio.count ? audioMin : video.count ? videoMin : INT64_MAX;
}

// Answers 0 without audio and video, which a real time of 0 gives too.
int64_t SampleCollector::LastTime() const {
    if (audio.count && video.count) return std::max(audioMax, videoMax);
    return audio.count ? audioMax : video.count ? videoMax : 0;
}

namespace {

void Place(SampleCollector& c, MediaSample* s, bool front) {
    KernelArray<MediaSample*>* list = &c.events;
    if (s->kind == kMediaAudio) {
        c.audioMin = std::min(c.audioMin, s->time);
        c.audioMax = std::max(c.audioMax, s->time);
        list = &c.audio;
    } else if (s->kind == kMediaVideo) {
        c.videoMin = std::min(c.videoMin, s->time);
        c.videoMax = std::max(c.videoMax, s->time);
        list = &c.video;
    }
    // A list past the element limit cannot hold the sample: it is dropped.
    if (!list->InsertAt(front ? 0 : list->count, s)) s->Release();
}

}  // namespace

void AddToCollector(SampleCollector& c, MediaSample* sample) { Place(c, sample, false); }

void PrependToCollector(SampleCollector& c, MediaSample* sample) { Place(c, sample, true); }

MediaSample* NextInTimeOrder(SampleCollector& c) {
    // A list walked to its end has no head: its presence, not its time, says so, so that a
    // sample at the end of the time range (a lying file's saturated time) is walked too.
    const bool a = c.audioCursor < c.audio.count, v = c.videoCursor < c.video.count,
               e = c.eventCursor < c.events.count;
    const int64_t ta = a ? c.audio[c.audioCursor]->time : 0, tv = v ? c.video[c.videoCursor]->time : 0,
                  te = e ? c.events[c.eventCursor]->time : 0;
    // Compares only the heads, so each list must be in time order itself. On equal times the event
    // comes first, then video, then audio.
    if (a && (!v || ta < tv) && (!e || ta < te)) return c.audio[c.audioCursor++];
    if (v && (!e || tv < te)) return c.video[c.videoCursor++];
    if (e) return c.events[c.eventCursor++];
    return a ? c.audio[c.audioCursor++] : nullptr;
}

// Forgets the samples without releasing them, so their references must already belong to someone
// else.
void ResetCollector(SampleCollector& c) {
    c.audio.Clear();
    c.video.Clear();
    c.events.Clear();
    c.audioMin = c.videoMin = INT64_MAX;
    c.audioMax = c.videoMax = 0;
    c.audioCursor = c.videoCursor = c.eventCursor = 0;
}

void MoveCollector(SampleCollector& to, SampleCollector& from) {
    // Walks backwards because each sample goes to the front: 1, 2 moved before 3 inserts 2, then
    // 1, giving 1, 2, 3.
    for (KernelArray<MediaSample*>* list : {&from.audio, &from.video, &from.events})
        for (uint32_t i = list->count; i-- > 0;) PrependToCollector(to, (*list)[i]);
    ResetCollector(from);
}

void AppendCollector(SampleCollector& to, SampleCollector& from) {
    for (KernelArray<MediaSample*>* list : {&from.audio, &from.video, &from.events})
        for (MediaSample* s : *list) AddToCollector(to, s);
    ResetCollector(from);
}

void ReleaseCollector(SampleCollector& c) {
    for (KernelArray<MediaSample*>* list : {&c.audio, &c.video, &c.events})
        for (MediaSample* s : *list)
            if (s) s->Release();
    ResetCollector(c);
}
