#pragma once
// The common base of the HLS, DASH and single-file manifests: the fields the
// timeline reads and the operations it calls, each with its default.
#include <cstdint>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/KernelArray.h"
#include "mediaengine/streaming/StreamingRecords.h"

class ABRSelector;
class FileLoadJob;
class IEngine;
class Metadata;
class Mutex;
class PeriodBase;
class PeriodTimeline;
class StreamerListener;
struct NetworkingParams;

class ManifestBase {
public:
    ManifestBase(const UTF8String& url, PeriodTimeline* timeline, IEngine* engine, bool useRedirectedUrl,
                 NetworkingParams* networkSettings);
    ManifestBase(const ManifestBase&) = delete;
    ManifestBase& operator=(const ManifestBase&) = delete;

    void AddRef();
    // Destroys the manifest when the last reference goes.
    void Release();
    int32_t RefCount() const { return refCount; }

    // redirectedUrl when redirects are followed and one was seen, else url.
    const UTF8String& EffectiveUrl() const;
    // kind 0: CEA-608 channel index (0..3), kind 1: CEA-708 service (0..5).
    bool IsCaptionChannelPresent(int32_t kind, int32_t index) const;

    virtual ~ManifestBase();
    virtual void Destroy();
    virtual void ResetSubtitleCache(int64_t, int64_t) {}
    virtual int64_t GetDuration() { return 0; }
    virtual void GetCuePointRange(int64_t localStart, int64_t localEnd, int32_t* first, int32_t* last);
    virtual Metadata* GetCuePoint(int32_t, int64_t*) { return nullptr; }
    virtual void GetSubscribedTagRange(int64_t localStart, int64_t localEnd, int32_t* first, int32_t* last);
    virtual const char* GetSubscribedTag(int32_t, int64_t*) { return nullptr; }
    virtual int32_t GetTargetDurationMs() = 0;
    virtual bool SupportsTrickPlay() { return false; }
    virtual int32_t GetReservedZero() { return 0; }
    // Reads (through job when prefetched, else the timeline's reader) and
    // parses the document; text receives what was read.
    virtual int32_t Load(ABRSelector* context, bool prefetched, FileLoadJob* job, UTF8String* text,
                         int64_t userValue) = 0;
    virtual bool SupportsPrefetch() = 0;
    virtual bool IsLoaded() = 0;
    virtual int64_t SeekToTime(int64_t localTime) { return localTime; }
    virtual int32_t MergeUpdate(ManifestBase*, int32_t) { return 10; }
    virtual void ClearPeriods() {}
    virtual void InsertPeriodsInto(uint32_t index, KernelArray<PeriodBase*>* periods) = 0;
    virtual int32_t RemovePeriod(PeriodBase*) { return 0; }
    virtual void AppendPeriodsTo(KernelArray<PeriodBase*>*) {}
    virtual bool HasAlternateRenditions() { return false; }
    virtual const char* GetSelectedAudioName() { return nullptr; }
    virtual const char* GetSelectedAudioKey() { return nullptr; }
    virtual int32_t GetSelectedAudioNumber() { return 0; }
    int32_t AddEmbeddedTrack(int32_t pid, const char* language, int32_t descriptionLength, const char* description);
    bool TakeEmbeddedTracksChanged();
    virtual bool HasMatchingMediaGroup() { return true; }
    virtual int32_t CollectResourceUrls(KernelArray<ResourceUrlSet>*) { return 10; }
    virtual void SubscribeTag(const UTF8String& name);
    void GetSubscribedTags(KernelArray<TagSubscription>* target) const;
    // A manifest to insert into a timeline: this one with one more reference,
    // or a deep copy (count 1) for kinds whose periods cannot be shared.
    virtual ManifestBase* Clone();
    virtual int32_t Refresh(bool*, Mutex*, int64_t*) { return 10; }
    virtual uint32_t AdjustTrackMask(uint32_t mask, uint32_t bit) { return mask | (1u << bit); }
    virtual bool HasTimeMapping() { return false; }
    virtual int64_t GetStartTime() { return 0; }
    virtual int64_t GetEndTime() { return GetStartTime() + GetDuration(); }
    virtual int32_t UpdateMaster(ManifestBase*, ABRSelector*, bool, Mutex*, StreamerListener*, int32_t) { return 10; }

    int32_t refCount = 1;
    bool dynamic = false;
    UTF8String url;
    bool isMainContent = true;
    UTF8String validatorA;  // ETag of the last read of the document
    UTF8String validatorB;  // Last-Modified of the last read
    PeriodTimeline* timeline;
    IEngine* engine;
    bool useRedirectedUrl;
    UTF8String redirectedUrl;
    NetworkingParams* networkSettings;
    bool cea608Present[4] = {};
    bool cea708Present[6] = {};
    KernelArray<EmbeddedTrackInfo> embeddedTracks;
    bool embeddedTracksChanged = false;
    KernelArray<TagSubscription> tagSubscriptions;
};
