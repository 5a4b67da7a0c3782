#pragma once
// The common base of the manifests' periods: one stretch of a manifest's media
// time line with its profiles, tracks and segment cursor.
#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/KernelArray.h"

class ABRSelector;
class BitrateProfile;
class ManifestBase;
class Mutex;
class SegmentSet;
class StreamerListener;
struct SegmentRequest;
struct TrackDescriptionSet;

class PeriodBase {
public:
    // Holds one reference on manifest for the period's whole life.
    explicit PeriodBase(ManifestBase* manifest);
    PeriodBase(const PeriodBase&) = delete;
    PeriodBase& operator=(const PeriodBase&) = delete;

    // A period a manifest places at the end of time ends there (its times saturate).
    int64_t LocalEnd() const {
        int64_t end = 0;
        return __builtin_add_overflow(localStart, duration, &end) ? (duration < 0 ? INT64_MIN : INT64_MAX) : end;
    }
    // The cut that the single-file and HLS periods make: a head or a tail, never
    // a hole (72), nothing outside the period (24).
    int32_t CutHeadOrTail(int64_t start, int64_t end);

    virtual ~PeriodBase();
    virtual int32_t Seek(int64_t localTime, int32_t flags, int32_t liveSetting) = 0;
    virtual void SeekToStart();
    virtual int32_t RemoveRange(int64_t start, int64_t end);
    virtual int64_t GetPosition(bool end) {
        (void)end;
        return 0;
    }
    // The read position of the asked streams only (sides AND mask; bit value 2 the
    // audio, 8 the video stream): the earliest of theirs, INT64_MAX when none is
    // asked. A period whose media come as one stream answers its one position.
    virtual int64_t GetMaskedPosition(bool end, uint32_t sides, uint32_t mask) {
        (void)sides;
        (void)mask;
        return GetPosition(end);
    }
    virtual UTF8String GetUrl() = 0;
    virtual UTF8String GetLabel() { return UTF8String(""); }
    virtual TrackDescriptionSet* GetTrackTable() = 0;
    // The piece [localTime, end) as a new period, this one keeping the head.
    virtual PeriodBase* SplitAt(int64_t) { return nullptr; }
    // Moves the asked streams' cursors by step segments (negative: back).
    virtual int32_t NextSegment(uint32_t mask, int32_t liveSetting, int32_t step, uint32_t* switchedMask, bool* flag,
                                StreamerListener* listener) = 0;
    virtual int32_t SkipSegments(uint32_t, int32_t, uint32_t*, bool*) { return 10; }
    virtual int64_t MapTime(int64_t localTime) { return localTime; }
    virtual int32_t SwitchProfile(Mutex* lock, StreamerListener* listener, BitrateProfile* profile, bool immediate,
                                  int32_t index) = 0;
    virtual int32_t GetProfiles(ABRSelector* context, BitrateProfile*** profiles) = 0;
    virtual int32_t GetTrickPlayProfiles(ABRSelector* context, BitrateProfile*** profiles) = 0;
    virtual BitrateProfile* GetCurrentProfile() = 0;
    virtual int32_t GetProfileCount() = 0;
    virtual BitrateProfile* GetProfile(int32_t index) = 0;
    virtual int32_t GetTrickPlayProfileCount() = 0;
    virtual BitrateProfile* GetTrickPlayProfile(int32_t index) = 0;
    virtual int32_t SelectTrack(ABRSelector* context, int32_t type, int32_t index, const UTF8String& name,
                                bool* changed) = 0;
    // Where the period's own media starts on its manifest's line, when it knows.
    virtual int64_t GetMediaStartHint() { return INT64_MAX; }
    virtual int64_t GetSegmentDuration() { return 0; }
    virtual int32_t GetSegment(SegmentRequest* request, int32_t flags, int32_t liveSetting) = 0;
    // The caption segments not yet delivered that go with the main segments over the local
    // span [from, to), appended to out (the caller deletes them); the media's cursor stays.
    virtual int32_t GetTextSegments(int64_t, int64_t, KernelArray<SegmentSet*>*) { return 10; }
    virtual void ResetSubtitleCache(int64_t, int64_t) {}
    virtual int32_t StepByTime(int64_t, int64_t) { return 0; }
    virtual int32_t AlignByTagLines(int64_t) { return 0; }
    virtual bool AlignMediaTimes(int64_t, int64_t) { return true; }
    virtual void ClampPositions() {}
    virtual int64_t SnapToSegmentStart(double, bool) { return -1; }
    virtual int32_t FailOver(Mutex*, StreamerListener*, int32_t) { return 42; }
    virtual void AlignAndMeet(int64_t, int64_t) {}

    int32_t id;
    int64_t userData = 0;
    int64_t localStart = 0;
    int64_t virtualStart = 0;
    int64_t duration = 0;
    int64_t pendingSkip = 0;
    ManifestBase* manifest;
    bool isLiveTail = false;
    bool pauseAtEnd = false;
    int64_t pauseAtEndValue = 0;
};
