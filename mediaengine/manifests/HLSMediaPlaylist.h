#pragma once
// One HLS media playlist of a manifest: a variant stream, a backup stream, an
// I-frame playlist, or the one playlist of a media-playlist manifest. It is the
// bit-rate profile the selector sees.
#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/HLSRecords.h"
#include "mediaengine/manifests/KernelArray.h"
#include "mediaengine/streaming/StreamingRecords.h"

class DecryptionInfo;
class Metadata;

struct HLSCueEntry {
    Metadata* tag = nullptr;
    int64_t timeNs = 0;
    int64_t sequence = -1;
};

class HLSMediaPlaylist : public BitrateProfile {
public:
    explicit HLSMediaPlaylist(bool removable);
    ~HLSMediaPlaylist() override;
    HLSMediaPlaylist(const HLSMediaPlaylist&) = delete;
    HLSMediaPlaylist& operator=(const HLSMediaPlaylist&) = delete;

    bool IsLoaded() const { return loaded; }
    int64_t GetMeanSegmentDuration() const { return int64_t(meanSegmentMs) * 1000000; }
    int64_t SegmentDuration() const override { return GetMeanSegmentDuration(); }
    // Releases everything a load filled in, back to "not loaded".
    void Empty();
    int64_t FirstStart() const { return segments.count ? segments[0]->startTime : 0; }
    int64_t End() const {
        return segments.count ? segments[segments.count - 1]->startTime + segments[segments.count - 1]->duration : 0;
    }

    char codecs[128] = {};
    bool iFrameOnly = false;
    int64_t firstSequence = -1;
    int64_t timeBase = INT64_MAX;
    KernelArray<HLSSegment*> segments;
    KernelArray<HLSMapInfo*> initSections;
    uint32_t resourceRunStart = 0;
    int64_t totalDurationNs = 0;
    int32_t meanSegmentMs = 10000;
    int32_t targetDurationMs = 10000;
    KernelArray<DecryptionInfo*> keys;
    UTF8String audioGroup, videoGroup, subtitlesGroup, programId;
    bool loaded = false;
    bool supersededByMaster = false;
    KernelArray<int32_t> alternateIndices;
    int32_t currentAlternate = -1;
    int32_t index = 0;
    bool removable;
    UTF8String url;
    KernelArray<HLSCueEntry> cues;
    int32_t cueBase = 0;
    KernelArray<TagSubscription> tagLines;
    int32_t tagLineBase = 0;
    int64_t position = 0;
};
