#pragma once
// What a period hands the streamer for one download step: one segment per
// stream (the main media and, from a separate rendition, its audio). The
// streamer reads every property of the step through this interface.
#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/KernelArray.h"

class DecryptionInfo;
class Metadata;

// One subsegment of a stream's segment (of the whole resource for a DASH
// SegmentBase), as the segment's own index names it.
struct SegmentRange {
    int64_t offset = 0;
    int64_t size = 0;
    int64_t start = 0;     // ns
    int64_t duration = 0;  // ns
};

class SegmentSet {
public:
    virtual ~SegmentSet() = default;
    virtual UTF8String GetURL(int32_t stream) const = 0;
    virtual UTF8String GetInitURL(int32_t stream, int64_t* offset, int64_t* length) const = 0;
    // What the stream's sample times are shifted by (ns).
    virtual int64_t GetPresentationTimeOffset(int32_t) const { return 0; }
    virtual int32_t GetStreamCount() const = 0;
    // The key of the stream's segment (or of its init section), set up for it;
    // it stays the manifest's.
    virtual DecryptionInfo* GetDecryptionInfo(int32_t stream, bool forInitSection) = 0;
    virtual int64_t GetDuration() const { return duration; }
    virtual int64_t GetStartTime() const { return startTime; }
    // The subsegments the stream's parser found in its segment's index.
    virtual int32_t SetSegmentIndex(int32_t, const KernelArray<SegmentRange>&) { return 0; }
    virtual void GetByteRange(int32_t stream, int64_t* offset, int64_t* length) const = 0;
    virtual bool IsDiscontinuity(int32_t stream) const = 0;
    // The ComponentType of the parser for the fetched bytes.
    virtual int32_t GetParserType(int32_t stream) const = 0;
    virtual bool IsSkipped(int32_t) const { return false; }
    virtual int64_t GetProgramDateTime(int32_t stream) const = 0;  // seconds since 1970
    // Where to seek inside the resource; INT64_MAX: nowhere.
    virtual int64_t GetSeekTime(int32_t) const { return INT64_MAX; }
    virtual bool EndsResource(int32_t stream) const = 0;
    // The marker tags of the stream's segment; the streamer takes each once (it removes them).
    virtual KernelArray<Metadata*>* GetTags(int32_t) const { return nullptr; }
    // 0 audio and video, 1 audio only, 3 video only.
    virtual int32_t GetStreamKind(int32_t) const { return 0; }
    virtual void SetDelivered(bool) {}
    virtual bool IsTrickPlay() const { return false; }

    int64_t startTime = 0;  // the earliest start of the set's segments
    int64_t duration = 0;   // from startTime to the earliest end
};
