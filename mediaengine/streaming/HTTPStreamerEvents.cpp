// The small events a streaming turn hands the presenter beside the media: the
// period's profile list and the cues of the segments' marker tags.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/streaming/CueTag.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/PeriodTimeline.h"

void HTTPStreamer::SendProfileList() {
    if (!presenter || !timeline) return;
    BitrateProfile** profiles = nullptr;
    const int32_t count = std::max(0, timeline->GetProfileCount(-1, &profiles));
    ProfileListRecord head{};
    head.count = profiles ? count : 0;
    BitrateProfile** trick = nullptr;
    head.trickCount = std::max(0, timeline->GetTrickPlayProfileCount(-1, &trick));
    head.currentIndex = std::min(std::max(abr.CurrentIndex(), 0), std::max(count - 1, 0));
    std::vector<uint8_t> payload(sizeof head + sizeof(ProfileListEntry) * size_t(head.count));
    memcpy(payload.data(), &head, sizeof head);
    for (int32_t i = 0; i < head.count; ++i) {
        const BitrateProfile* p = profiles[i];
        ProfileListEntry e{};
        e.bandwidth = p->bandwidth;
        e.width = p->width;
        e.height = p->height;
        e.audioOnly = p->audioOnly;
        e.iFrameOnly = p->trickPlay;
        e.rate = p->rate;
        e.id = p->id;
        memcpy(payload.data() + sizeof head + sizeof e * size_t(i), &e, sizeof e);
    }
    const int64_t time = seekTarget != INT64_MAX ? seekTarget.load() : sentPosition;
    MediaSample* s = CreateMediaSample(engine ? engine->GetBufferPool() : nullptr, kMediaData, kSampleStreamTiming,
                                       time, payload.data(), int32_t(payload.size()));
    if (s) presenter->PushSample(s, false);
}

void HTTPStreamer::QueueCueEvent(Metadata* tag, SampleCollector& c, bool lastSegment) {
    if (!presenter || !tag) return;
    // A cue is placed against the media it came with; a set without media has nowhere to put it.
    if (!c.HasMedia()) return;
    int64_t offset = 0;
    UTF8String value;
    if (tag->ValueOf(UTF8String("OFFSET"), &value) && value.length) {
        const double seconds = strtod(value.c_str(), nullptr);
        offset = int64_t(seconds * 1e9 + 0.5);
    }
    int64_t start = c.audio.count ? c.audioMin : c.videoMin;
    if (c.audio.count && c.video.count) start = std::max(c.audioMin, c.videoMin);
    int64_t time = start + offset;
    if (timeline && !timeline->IsDynamic() && lastSegment && tag->ValueOf(UTF8String("TYPE"), &value) &&
        value.CompareCString("PodEnd") == 0)
        time -= 1000000000;
    MediaSample* s = CueTag::MakeEvent(tag, time);
    uint32_t at = 0;
    while (at < c.events.count && c.events[at]->time <= time) ++at;
    if (!c.events.InsertAt(at, s)) s->Release();
}
