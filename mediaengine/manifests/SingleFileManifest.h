/*
 * Presents one media file to streaming code that expects periods, profiles and segments. Much of
 * the interface is answered inline with constants, because there is one profile and nothing to
 * switch to. Periods and their segment set keep raw pointers back to the manifest, and the
 * manifest holds the track texts that copied entries point at, so it has to stay alive while they
 * are in use.
 */
#pragma once
// A plain media file offered through the manifest interfaces: one period, one
// profile, and the whole file as its one segment.
#include <cstdint>
#include <deque>
#include <string>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/manifests/KernelArray.h"
#include "mediaengine/manifests/SegmentSet.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"
#include "mediaengine/streaming/ManifestBase.h"
#include "mediaengine/streaming/PeriodBase.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/streaming/StreamingRecords.h"

class SingleFileManifest;

class SingleFileManifestFactory : public ManifestFactory {
public:
    explicit SingleFileManifestFactory(IEngine* owner) : owner_(owner) {}
    // No kind is refused (only kind 4 is read through the MP4 parser).
    ManifestBase* CreateManifest(int32_t kind, const UTF8String& url, PeriodTimeline* timeline,
                                 NetworkingParams* networkConfiguration, bool useRedirectedUrl) override;

private:
    // Borrowed: the factory has no destructor that would release it.
    IEngine* owner_;
};

class SingleFileProfile : public BitrateProfile {
public:
    // The same 128 bytes as ProfileEntry::codecs; DescribeProfile takes its codecs argument as an
    // array of exactly this size, so another length would not bind there.
    char codecs[128] = {};
};

class SingleFileSegmentSet : public SegmentSet {
public:
    UTF8String GetURL(int32_t) const override;
    UTF8String GetInitURL(int32_t, int64_t* offset, int64_t* length) const override;
    int32_t GetStreamCount() const override { return 1; }
    DecryptionInfo* GetDecryptionInfo(int32_t, bool) override { return nullptr; }
    // The index is ignored and the range is open-ended: INT64_MAX stands for a length not known
    // here. Offset plus length just fits in 64 bits because the offset is 0; any larger offset
    // with this length would overflow.
    void GetByteRange(int32_t, int64_t* offset, int64_t* length) const override {
        *offset = 0;
        *length = INT64_MAX;
    }
    bool IsDiscontinuity(int32_t) const override { return false; }
    int32_t GetParserType(int32_t) const override { return parserType; }
    int64_t GetProgramDateTime(int32_t) const override { return 0; }
    // A period split off the file's tail starts inside it, not at its first sample.
    int64_t GetSeekTime(int32_t) const override { return startTime; }
    bool EndsResource(int32_t) const override { return false; }

    SingleFileManifest* manifest = nullptr;
    int32_t parserType = kUnknownComponent;
    int64_t headerEnd = INT64_MAX;
};

class SingleFilePeriod : public PeriodBase {
public:
    explicit SingleFilePeriod(SingleFileManifest* manifest);
    ~SingleFilePeriod() override;
    // Binds the period to manifest: its tracks, a fresh profile, its duration.
    void Attach(SingleFileManifest* manifest, int64_t userValue);

    int32_t Seek(int64_t localTime, int32_t flags, int32_t liveSetting) override;
    int32_t RemoveRange(int64_t start, int64_t end) override { return CutHeadOrTail(start, end); }
    // Both ends are in the period's local time, so after a split the start need not be 0.
    int64_t GetPosition(bool end) override { return end ? LocalEnd() : localStart; }
    UTF8String GetUrl() override;
    TrackDescriptionSet* GetTrackTable() override { return &tracks; }
    PeriodBase* SplitAt(int64_t localTime) override;
    int32_t NextSegment(uint32_t, int32_t, int32_t, uint32_t* switchedMask, bool* flag, StreamerListener*) override;
    int64_t MapTime(int64_t) override { return 0; }
    // With a single profile there is no other to move to, so this returns 0 without using the
    // mutex or the listener.
    int32_t SwitchProfile(Mutex*, StreamerListener*, BitrateProfile*, bool, int32_t) override { return 0; }
    int32_t GetProfiles(ABRSelector*, BitrateProfile*** profiles) override;
    int32_t GetTrickPlayProfiles(ABRSelector*, BitrateProfile*** profiles) override;
    BitrateProfile* GetCurrentProfile() override { return profile; }
    int32_t GetProfileCount() override { return profile ? 1 : 0; }
    // Agrees with GetProfileCount: before a profile exists the count is 0 and index 0 also gives
    // null.
    BitrateProfile* GetProfile(int32_t index) override { return index == 0 ? profile : nullptr; }
    int32_t GetTrickPlayProfileCount() override { return 0; }
    BitrateProfile* GetTrickPlayProfile(int32_t) override { return nullptr; }
    int32_t SelectTrack(ABRSelector*, int32_t, int32_t, const UTF8String&, bool* changed) override;
    int64_t GetMediaStartHint() override { return localStart; }
    int32_t GetSegment(SegmentRequest* request, int32_t step, int32_t liveSetting) override;

    SingleFileManifest* fileManifest;
    // Owns its entries but not their texts, which stay in the manifest when CopyTracksInto fills
    // the set.
    TrackDescriptionSet tracks;
    SingleFileProfile* profile = nullptr;
    SingleFileSegmentSet segmentSet;
};

class SingleFileManifest : public ManifestBase {
public:
    SingleFileManifest(int32_t kind, const UTF8String& url, PeriodTimeline* timeline, IEngine* engine,
                       NetworkingParams* networkSettings, bool useRedirectedUrl);
    ~SingleFileManifest() override;

    int64_t GetDuration() override { return duration; }
    void GetCuePointRange(int64_t, int64_t, int32_t* first, int32_t* last) override;
    // Nanoseconds to milliseconds: the default 10000000000 gives 10000. The quotient must fit in
    // 32 bits, so targetDuration has to stay below about 24 days.
    int32_t GetTargetDurationMs() override { return static_cast<int32_t>(targetDuration / 1000000); }
    int32_t Load(ABRSelector* context, bool prefetched, FileLoadJob* job, UTF8String* text, int64_t userValue) override;
    bool SupportsPrefetch() override { return false; }
    bool IsLoaded() override { return loaded; }
    int64_t SeekToTime(int64_t t) override;
    void ClearPeriods() override;
    void InsertPeriodsInto(uint32_t index, KernelArray<PeriodBase*>* target) override;
    int32_t RemovePeriod(PeriodBase* period) override;
    void AppendPeriodsTo(KernelArray<PeriodBase*>* target) override;
    // A copy with periods of its own, end to end.
    ManifestBase* Clone() override;

    // The parser's track description copied with texts of our own.
    void TakeTracks(const TrackDescriptionSet& from);
    // Enters the same tracks (pointing at our texts) into another set.
    void CopyTracksInto(TrackDescriptionSet* into) const;

    int64_t targetDuration = 10000000000;
    int64_t duration = 0;
    // An array of SingleFilePeriod pointers is a different type from the KernelArray<PeriodBase*>
    // that callers pass in, so periods are handed over pointer by pointer.
    KernelArray<SingleFilePeriod*> periods;
    int32_t currentPeriod = 0;
    int32_t parserType = kUnknownComponent;
    // Has no default value, so the constructor must set it.
    int32_t kind;
    // This set cannot be copied, which also rules out an implicit copy of the manifest; a clone
    // has to fill its own set entry by entry.
    TrackDescriptionSet tracks;
    int32_t audioFormat = 1, videoFormat = 1, width = 0, height = 0;
    UTF8String codecs{"html5"};
    int64_t meanBitrate = 0;
    bool loaded = false;
    int64_t headerEnd = INT64_MAX;

private:
    // Appending to a deque does not move the strings already in it. A vector would move them when
    // it grows, and the characters of a short string may lie inside the string object, leaving the
    // entries' pointers dangling.
    std::deque<std::string> trackTexts;  // stable: entries point into them
};
