#pragma once
// A playlist tag that travels to the presenter inside a cue event (sample
// type 25): the event's buffer holds this object in its data word, and the
// sample's last release lets go of the tag.
#include <atomic>
#include <cstdint>

#include "mediaengine/engine/MediaBuffer.h"

class Metadata;
class MediaSample;

class CueTag : public MediaRefCounted {
public:
    // Takes a reference on the tag.
    explicit CueTag(Metadata* tag);
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override;
    Metadata* Tag() const { return tag; }
    // The tag a cue event carries; null for any other sample.
    static Metadata* Of(const MediaSample* event);
    // A cue event at time holding the tag.
    static MediaSample* MakeEvent(Metadata* tag, int64_t time);

private:
    ~CueTag() override;
    Metadata* tag;
    std::atomic<int32_t> refs{1};
};
