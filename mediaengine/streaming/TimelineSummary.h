#pragma once
// What a script reads of a streamer's timeline, without the engine's timeline types.
#include <cstdint>

class HTTPStreamer;

struct TimelineSummary {
    int64_t virtualStartNs = 0;
    int64_t virtualEndNs = 0;
    int32_t firstPeriodIndex = 0;
    int32_t lastPeriodIndex = 0;
    int32_t firstSubscribedTagIndex = 0;
    int32_t lastSubscribedTagIndex = 0;
    bool complete = false;
};

// False while the streamer has no timeline.
bool SummarizeTimeline(HTTPStreamer* streamer, TimelineSummary* out);
