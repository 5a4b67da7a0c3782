#pragma once
// One DASH presentation (an MPD): its periods, read from the document and, for
// a live MPD, refreshed after its minimum update period and merged by Period id.
#include <cstdint>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/manifests/KernelArray.h"
#include "mediaengine/streaming/ManifestBase.h"
#include "mediaengine/streaming/PeriodTimeline.h"

class DASHPeriod;
class MediaBuffer;

class DASHManifestFactory : public ManifestFactory {
public:
    explicit DASHManifestFactory(IEngine* owner) : owner_(owner) {}
    // A DASHManifest for kind 5, null for any other kind.
    ManifestBase* CreateManifest(int32_t kind, const UTF8String& url, PeriodTimeline* timeline,
                                 NetworkingParams* networkConfiguration, bool useRedirectedUrl) override;

private:
    IEngine* owner_;
};

// Remote periods that name further remote periods are followed this deep.
constexpr int32_t kDASHRemotePeriodDepth = 4;

class DASHManifest : public ManifestBase {
public:
    DASHManifest(const UTF8String& url, PeriodTimeline* timeline, IEngine* engine, bool useRedirectedUrl,
                 NetworkingParams* networkSettings);
    ~DASHManifest() override;

    // ManifestBase
    int64_t GetDuration() override { return presentationTime; }
    void GetCuePointRange(int64_t localStart, int64_t localEnd, int32_t* first, int32_t* last) override;
    Metadata* GetCuePoint(int32_t index, int64_t* localTime) override;
    int32_t GetTargetDurationMs() override { return static_cast<int32_t>(uint32_t(targetSegmentDuration / 1000000)); }
    int32_t Load(ABRSelector* context, bool prefetched, FileLoadJob* job, UTF8String* text, int64_t userValue) override;
    bool SupportsPrefetch() override { return true; }
    bool IsLoaded() override { return parsed; }
    int64_t SeekToTime(int64_t localTime) override;
    int32_t MergeUpdate(ManifestBase* fresh, int32_t) override;
    void ClearPeriods() override;
    void InsertPeriodsInto(uint32_t index, KernelArray<PeriodBase*>* target) override;
    int32_t RemovePeriod(PeriodBase* period) override;
    void AppendPeriodsTo(KernelArray<PeriodBase*>* target) override;
    int32_t CollectResourceUrls(KernelArray<ResourceUrlSet>* collection) override;
    // Every insertion gets periods of its own.
    ManifestBase* Clone() override { return CloneWith(0); }
    int32_t Refresh(bool* loaded, Mutex* lock, int64_t* localTime) override;
    bool HasTimeMapping() override { return true; }

    // Parses a whole MPD text (the document read by Load).
    int32_t ParseDocument(const char* bytes, int64_t length);
    // A deep copy whose periods carry userValue and lie end to end.
    DASHManifest* CloneWith(int64_t userValue);
    // url against the MPD's effective URL.
    UTF8String ResolveURL(const UTF8String& url) const;
    bool KeepsQuery() const;
    // Reads a document whole through the timeline's reader (null and status on failure).
    MediaBuffer* ReadDocument(const UTF8String& url, int32_t* status);

    int64_t fetchTime = 0;
    int64_t minimumUpdatePeriod = 0;
    int64_t targetSegmentDuration = 0;
    int64_t presentationTime = 0;
    KernelArray<UTF8String> baseURLs;
    KernelArray<DASHPeriod*> periods;
    int32_t currentPeriod = 0;
    int64_t availabilityStartTime = 0;
    bool parsed = false;
    // The kernel's wall clock, replaceable by tests of the live refresh.
    int64_t (*wallClock)() = nullptr;

private:
    void LinkPeriods();
    int64_t Now() const;
};
