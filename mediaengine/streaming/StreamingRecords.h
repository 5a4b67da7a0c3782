#pragma once
// Small records that the manifests, their periods and the timeline share.
#include <cstdint>

#include "mediaengine/engine/Loader.h"
#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/KernelArray.h"

// One subscribed playlist tag name.
struct TagSubscription {
    UTF8String name;
    int64_t localTime = 0;  // where the subscription takes effect
    int64_t sequence = -1;  // media sequence number it applies from, -1 for none
};

// An audio elementary stream announced inside a transport stream.
struct EmbeddedTrackInfo {
    int32_t pid = 0;
    char language[4] = {};  // up to three letters of the ISO 639 code and a NUL
    int32_t descriptionLength = 0;
    UTF8String description;
};

// The documents a manifest was built from: a base and the URLs under it.
struct ResourceUrlSet {
    UTF8String baseUrl;
    KernelArray<UTF8String> urls;
};

// One bit-rate or trick-play profile of a period. The manifests derive their
// own profiles from it; the selector reads and marks these fields.
class BitrateProfile {
public:
    // The value the engine-wide profile counter has reached.
    static int32_t LastIssuedId();
    BitrateProfile();
    virtual ~BitrateProfile() = default;
    // The nominal segment duration in ns; 0 when unknown.
    virtual int64_t SegmentDuration() const { return 0; }

    int32_t bandwidth = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t audioOnly = 0;
    uint8_t trickPlay = 0;
    float rate = 1.0f;
    uint8_t excluded = 0;
    uint8_t excludedInTrickPlay = 0;
    int32_t id;  // from an engine-wide counter, never reused
    uint8_t disabled = 0;
    // Decoding figures of the profile as played (frames offered, frames shown,
    // the share of the decoder's time used), valid once someone measured them;
    // the selector leaves a profile that cannot keep up.
    float framesOffered = 0;
    float framesShown = 0;
    float decoderLoad = 0;
    uint8_t statisticsValid = 0;
};

// What a period hands the streamer for its cursor's segment: the media (and
// initialisation) requests and the segment's local times.
class SegmentSet;

struct SegmentRequest {
    LoadRequest media;
    LoadRequest init;
    bool hasInit = false;
    int64_t startTime = 0;  // local ns
    int64_t duration = 0;   // ns
    int64_t sequence = -1;
    SegmentSet* set = nullptr;     // the step's segments, one per stream (the period's)
    KernelArray<SegmentSet*> extraSets;  // subtitle segments; the receiver deletes them
    int64_t cutTime = INT64_MAX;   // samples from here on belong to the next period
    int64_t headSkip = 0;          // what lies before the period's start
    bool last = false;             // the presentation's last segment
};
