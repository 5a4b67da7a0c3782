#pragma once
// Where the HLS playlist parser delivers what it reads (the HLS manifest's
// second interface).
#include <cstdint>

#include "mediaengine/manifests/KernelArray.h"

class DecryptionInfo;
class HLSKey;
class HLSSegment;
class Metadata;
class UTF8String;
struct HLSMapInfo;
struct HLSRenditionInfo;
struct HLSVariantInfo;

class HLSPlaylistSink {
public:
    virtual ~HLSPlaylistSink() = default;
    virtual void AddVariantStream(const HLSVariantInfo& info) = 0;
    virtual void AddRendition(const HLSRenditionInfo& info) = 0;
    virtual void AddIFrameStream(const HLSVariantInfo& info) = 0;
    // Takes the segment (and disposes of it on failure).
    virtual int32_t AddSegment(HLSSegment* segment) = 0;
    // Takes the map (and disposes of it on failure).
    virtual int32_t AddInitSection(HLSMapInfo* map) = 0;
    virtual HLSSegment* GetLastSegment() = 0;
    // Takes one reference.
    virtual void AddCue(Metadata* cue) = 0;
    virtual void AddTagLine(const UTF8String& line) = 0;
    virtual void SetTargetDuration(int32_t milliseconds) = 0;
    virtual void OnEndList() = 0;
    // A playlist key or a segment's key; the sink takes references of its own, and
    // the latest key is the one AddSegment gives the next segment.
    virtual int32_t AddKey(DecryptionInfo* key) = 0;
    virtual void SetMediaTime(int64_t ns) = 0;
    virtual void OnParseEnd() = 0;
    virtual void OnInvalidValue() = 0;
    virtual int32_t LoadKeys(KernelArray<HLSKey*>& keys) = 0;
};
