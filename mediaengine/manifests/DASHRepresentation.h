#pragma once
// One encoded version of a DASH adaptation set's content, the attributes it
// shares with its set, and the cues a CueInfo element carries.
#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/DASHSegmentInfo.h"
#include "mediaengine/manifests/KernelArray.h"
#include "mediaengine/manifests/SegmentSet.h"

class DASHAdaptationSet;
class Metadata;
class XmlTokenizer;
struct XmlToken;

// The attributes an AdaptationSet and its Representations share.
struct DASHCommonAttributes {
    UTF8String profiles;
    uint32_t width = 0;
    uint32_t height = 0;
    float sar = 1.0f;
    float frameRate = 0;
    UTF8String audioSamplingRate;
    UTF8String mimeType;
    UTF8String segmentProfiles;
    UTF8String codecs;
    double maximumSAPPeriod = 0;
    uint32_t startWithSAP = 0;
    double maxPlayoutRate = 0;
    bool codingDependency = true;
    UTF8String scanType;

    // What the element leaves out comes from parent (null: the defaults).
    int32_t Parse(XmlToken* token, const DASHCommonAttributes* parent);
};

// "n:d" read digit by digit (no validation); 0 for a zero denominator.
float ReadDASHRatio(const char* text);
// The digits before any ":" read as a decimal number.
float ReadDASHFrameRate(const char* text);
// "true", "false", or a number that is not 0.
bool ReadDASHBool(const char* text);

// A CueInfo cue: an "#EXT-X-CUE" dictionary for the client.
struct DASHCueEntry {
    Metadata* cue = nullptr;  // counted
    int64_t localTime = 0;
    int32_t sequence = -1;
};

class DASHRepresentation : public DASHCommonAttributes {
public:
    DASHRepresentation() = default;
    // A copy for another set: attributes, segment information and ranges,
    // with the position reset.
    DASHRepresentation(const DASHRepresentation& other, DASHAdaptationSet* owner);
    DASHRepresentation& operator=(const DASHRepresentation&) = delete;

    // position is the 1-based place in the set, the id when none is written.
    int32_t Parse(DASHAdaptationSet* set, XmlTokenizer* tokenizer, XmlToken* token, int32_t position);
    // One Representation element; again: a remote element read over what the local one gave.
    int32_t ParseElement(DASHAdaptationSet* set, XmlTokenizer* tokenizer, XmlToken* token, int32_t position,
                         bool again);
    int32_t ParseRemote(DASHAdaptationSet* set, int32_t position);
    static int32_t ParseCue(DASHCueEntry* entry, XmlTokenizer* tokenizer, XmlToken* token);
    // Appends the segment's URL (index -1: the initialization) to url, unresolved.
    bool GetURL(int32_t index, UTF8String* url, int64_t* rangeStart, int64_t* rangeLength) const;
    int32_t CollectURLs(int64_t periodDurationNs, KernelArray<UTF8String>* out) const;
    // 0 when the position moved (or stayed for step 0), -1 when it ran into an end.
    int32_t Step(int64_t periodDurationNs, int32_t holdBack, int32_t step, int64_t windowStart, int64_t windowEnd);
    bool IsOutOfRange(int64_t periodDurationNs, int32_t holdBack, int32_t step, int64_t windowStart,
                      int64_t windowEnd) const;
    int32_t SetSegmentRanges(const KernelArray<SegmentRange>& table);
    // The range entry holding t, -1 when none.
    int32_t RangeIndexAt(int64_t t) const;

    DASHSegmentInfo segmentInfo;
    UTF8String id;
    uint32_t qualityRanking = 0;
    UTF8String dependencyId;
    UTF8String mediaStreamStructureId;
    UTF8String href;
    uint32_t bandwidth = 0;
    KernelArray<UTF8String> baseURLs{8};
    DASHAdaptationSet* adaptationSet = nullptr;
    int32_t segmentIndex = 0;
    int32_t rangeIndex = -1;
    int64_t pendingTime = INT64_MAX;
    KernelArray<SegmentRange> segmentRanges{8};
};
