#pragma once
// What a script reads of a streamer's timeline, in plain records: the timeline, its periods,
// their tracks and bit-rate profiles, the subscribed tags. Callers above the engine need none
// of the engine's timeline types.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Times in ms.
struct PeriodSummary {
    int32_t userData = 0;
    int64_t localStartMs = 0;
    int64_t virtualStartMs = 0;
    int64_t durationMs = 0;
    int32_t firstCuePointIndex = 0;
    int32_t lastCuePointIndex = 0;
    int32_t firstSubscribedTagIndex = 0;
    int32_t lastSubscribedTagIndex = 0;
    bool supportsTrickPlay = false;
    int64_t targetDurationMs = 0;
};

// Track kinds of the queries.
enum TimelineTrackKind : int32_t { kTimelineAudio = 1, kTimelineVideo = 2, kTimelineData = 3 };

struct TrackSummary {
    std::string description;
    std::string language;
    bool isDefault = false;
    bool autoSelect = false;
    bool forced = false;
    int32_t kind = 0;        // data: 0 CEA-608, 1 CEA-708, 2 WebVTT
    bool available = false;  // data: the channel carries captions
    int32_t pid = 0;         // audio: the transport stream's pid
};

// False while the streamer has no timeline.
bool SummarizeTimeline(HTTPStreamer* streamer, TimelineSummary* out);
// False without a timeline or such a period; tagsFrom -1 counts the period's own tags.
bool SummarizePeriod(HTTPStreamer* streamer, int32_t period, int32_t tagsFrom, PeriodSummary* out);
// -1 without a timeline or such a period.
int32_t CountTracks(HTTPStreamer* streamer, int32_t period, TimelineTrackKind kind);
bool DescribeTrack(HTTPStreamer* streamer, int32_t period, TimelineTrackKind kind, int32_t index, TrackSummary* out);
// 0 without a timeline or such a period.
int32_t CountProfiles(HTTPStreamer* streamer, int32_t period);
bool DescribeProfile(HTTPStreamer* streamer, int32_t period, int32_t index, int32_t* bitsPerSecond, int32_t* width,
                     int32_t* height);
// Period -2: the tags of the whole timeline.
bool FindSubscribedTag(HTTPStreamer* streamer, int32_t period, int32_t index, std::string* text, int64_t* localTimeNs);
// A cue point's entries (key, value) in order and its local time; false without one.
bool FindCuePoint(HTTPStreamer* streamer, int32_t period, int32_t index,
                  std::vector<std::pair<std::string, std::string>>* entries, int64_t* localTimeNs);
// -1 without a timeline or a preferred start.
int64_t MediaPreferredStartTime(HTTPStreamer* streamer);
// 17 without a timeline, 18 for a handle no manifest has.
int32_t ReleaseTimelineManifest(HTTPStreamer* streamer, int32_t handle);
