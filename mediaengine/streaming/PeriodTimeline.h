#pragma once
// Strings the periods of a main manifest and of further manifests (inserted
// content) into one virtual time line, and is the streamer's one way to the
// periods: seeking, segments, profiles, live refresh, insertion and removal.
// Period indexes seen from outside count from the first period ever held.
#include <cstdint>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/FileReader.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/KernelArray.h"
#include "mediaengine/streaming/ManifestBase.h"
#include "mediaengine/streaming/PeriodBase.h"
#include "mediaengine/streaming/StreamerListener.h"

class ClosedCaptionsControl;
class Metadata;
struct TrackDescriptionSet;

// Makes the manifest of one kind (3 HLS, 4 and 6 single file, 5 DASH).
class ManifestFactory : public EngineComponent {
public:
    virtual ManifestBase* CreateManifest(int32_t kind, const UTF8String& url, PeriodTimeline* timeline,
                                         NetworkingParams* networkConfiguration, bool useRedirectedUrl) = 0;
};

struct PreferredStart {
    double timeOffset = 0;  // seconds
    bool precise = false;
    bool present = false;
};

// One manifest asked for by LoadManifest.
struct LoadedManifestEntry {
    ManifestBase* manifest = nullptr;  // one reference owned by the entry
    bool pending = false;              // still to be fetched and parsed
    int32_t id = 0;
    int32_t kind = 0;
    int64_t userValue = 0;
    FileLoadJob* job = nullptr;
    bool periodsHandedOver = false;  // the timeline owns its periods now
};

// What GetPeriodInfo answers; times in ms.
struct PeriodInfo {
    int64_t userData = 0;
    int64_t localStartTime = 0;
    int64_t virtualStartTime = 0;
    int64_t duration = 0;
    int32_t firstCuePointIndex = 0;
    int32_t lastCuePointIndex = 0;
    bool supportsTrickPlay = false;
    int32_t firstSubscribedTagIndex = 0;
    int32_t lastSubscribedTagIndex = 0;
    int32_t targetDuration = 0;
    int32_t periodId = 0;
};

struct InsertionResult {
    int32_t result = 0;
    int32_t periodIndex = -1;
    bool insertedBeforeReadHead = false;
};

class PeriodTimeline : public EngineComponent {
public:
    explicit PeriodTimeline(IEngine* engine);
    ~PeriodTimeline() override;
    PeriodTimeline(const PeriodTimeline&) = delete;
    PeriodTimeline& operator=(const PeriodTimeline&) = delete;

    // network: the context the manifests' reads go through (null: the loaders' default).
    void Init(StreamerListener* listener, void* subscribedTags, INet* network, NetworkingParams* networkConfiguration,
              ABRSelector* abr);
    ABRSelector* GetABRSelector() { return abrSelector; }
    bool IsNetworkDown();

    int64_t GetVirtualStartTime();
    int64_t GetReadPosition(bool end);
    // The same for the asked streams only (PeriodBase::GetMaskedPosition); INT64_MAX when
    // none is asked.
    int64_t GetReadPosition(bool end, uint32_t sides, uint32_t mask);
    int64_t GetVirtualEndTime();
    int64_t GetLiveStartTime(int32_t bufferMs);
    int64_t GetMediaPreferredStartTime();
    bool IsComplete() const { return !dynamic; }
    bool IsDynamic() const { return dynamic; }
    int32_t Refresh(bool* changed);
    int32_t UpdateMaster(ManifestBase* reloaded, bool force);
    int32_t GetFirstPeriodIndex() const { return firstPeriodIndex; }
    int32_t GetLastPeriodIndex() const { return firstPeriodIndex + static_cast<int32_t>(periods.count) - 1; }
    int32_t GetFirstSubscribedTagIndex() const { return tagSubscriptions.count ? 0 : -1; }
    int32_t GetLastSubscribedTagIndex() const { return tagSubscriptions.count ? int32_t(tagSubscriptions.count) - 1 : -2; }
    int32_t GetCurrentPeriodIndex() const { return currentPeriod + firstPeriodIndex; }
    const PeriodInfo* GetPeriodInfo(int32_t period, int32_t tagsFrom);
    Metadata* GetCuePoint(int32_t period, int32_t index, int64_t* localTime);
    const char* GetSubscribedTag(int32_t period, int32_t index, int64_t* localTime);
    void* GetSubscribedTagsObject() { return subscribedTagsObject; }
    int32_t GetTargetDurationMs();
    bool AlignMediaTimes(int64_t audio, int64_t video);
    bool HasTimeMapping();
    int32_t GetProfileCount(int32_t period, BitrateProfile*** profiles);
    int32_t GetTrickPlayProfileCount(int32_t period, BitrateProfile*** profiles);
    TrackDescriptionSet* GetTrackTable(int32_t period);
    int32_t GetSegment(SegmentRequest* request, int32_t flags);
    // The current period's caption segments not yet delivered that go with its media over the
    // virtual span [from, to) (its chosen rendition loaded first), appended to out for the
    // caller to delete; the cursor stays. 0, or the period's or the load's failure.
    int32_t GetTextSegments(int64_t from, int64_t to, KernelArray<SegmentSet*>* out);
    UTF8String GetPeriodLabel();
    UTF8String FormatPeriodError();
    int32_t CollectManifestUrls(int32_t manifestId, KernelArray<ResourceUrlSet>* out);
    int32_t CollectPeriodUrls(int32_t period, KernelArray<ResourceUrlSet>* out);
    uint32_t AdjustTrackMask(uint32_t mask, uint32_t bit);
    // step: segments to move (trick play moves by more, or back).
    int32_t NextSegment(uint32_t mask, uint32_t* switchedMask, bool* flag, int32_t step = 1);
    int32_t SkipSegments(uint32_t mask, int32_t count, uint32_t* switchedMask, bool* flag);
    int32_t AdvanceToNextPeriod(bool force);
    int32_t SeekByVirtualTime(int64_t time, int32_t flags);
    int32_t SeekInPeriod(int32_t period, int64_t localTime, int32_t flags);
    int32_t SelectProfile(int32_t* index, bool immediate, int32_t value);
    int32_t SelectTrickPlayProfile(int32_t* index, bool immediate, int32_t value);
    int32_t SelectTrack(int32_t period, int32_t type, int32_t index, const UTF8String& name, bool* changed);
    int32_t FailOver();
    int32_t StepByTime(int64_t audio, int64_t video);
    void AlignAndMeet(int64_t audio, int64_t video);
    bool HasAlternateRenditions();
    int32_t AlignByTagLines(int64_t mediaTime);
    int32_t LoadManifest(int32_t kind, const UTF8String& url, int64_t userValue);
    int32_t ReleaseManifest(int32_t id);
    void InsertByVirtualTime(int64_t time, int32_t manifestId, int64_t userData, int64_t replaceNs,
                             bool atReadPosition, InsertionResult* result);
    void InsertPeriod(int32_t period, int64_t localTime, int32_t manifestId, int64_t userData, int64_t replaceNs,
                      bool atReadPosition, InsertionResult* result);
    int32_t PrefetchPeriod(ABRSelector* abr);
    int32_t RemoveByVirtualTime(int64_t* start, int64_t* end, bool* readHeadChanged, bool* currentRemoved,
                                bool withReplacement);
    int32_t RemoveByLocalTime(int32_t period, int64_t* start, int64_t* end, bool* readHeadChanged,
                              bool withReplacement);
    int32_t VirtualToLocalTime(int64_t* time);
    // The period holding a time, the time made local to it (as VirtualToLocalTime), and the
    // tag that names a period (null for an index outside the list; -1 the current period).
    int32_t GetPeriodIndexAt(int64_t* time) { return VirtualToLocalTime(time); }
    const void* GetPeriodTag(int32_t period);
    int64_t LocalToVirtualTime(int32_t period, int64_t localTime);
    int64_t CurrentLocalToVirtualTime(int64_t localTime);
    void SetCaptionChannelPresent(int64_t virtualTime, int32_t kind, int32_t index);
    bool SupportsTrickPlay(int32_t period);
    int64_t GetCurrentSegmentDuration();
    int32_t SetMainManifest(ManifestBase* manifest, int32_t loaderType, int64_t loadArgument, UTF8String* text);
    void AbortReads();
    void ResumeReads();
    void RegisterReader(FileReader* holder);
    void UnregisterReader(FileReader* holder);
    bool SharesManifest(int32_t period, int32_t other);
    void SetManifestServerParameters(Metadata* p) { manifestServerParameters = p; }
    int32_t SetPauseAtPeriodEnd(int32_t period, int64_t value);
    void ClearPauseAtPeriodEnd(int32_t period);
    void GetPauseAtPeriodEnd(int32_t period, bool* pause, int64_t* value);
    ManifestBase* GetPeriodManifest(int32_t period);
    BitrateProfile* GetPeriodCurrentProfile(int32_t period);
    void ResetSubtitleCaches(int64_t a, int64_t b);
    void SetClosedCaptions(ClosedCaptionsControl* component) { closedCaptions = component; }
    void SetSubscribedTagsObject(void* p) { subscribedTagsObject = p; }
    // Callers hold the lock.
    int32_t SwitchProfile(BitrateProfile* profile, bool immediate, int32_t value, bool flag);
    int32_t SplitPeriod(int32_t period, int64_t localTime, bool useEnd);
    int32_t MergePeriods(int32_t first, int32_t second, int32_t survivor);
    int32_t RefreshLocked(bool* changed);
    ManifestBase* CreateManifest(int32_t kind, const UTF8String& url);

    // What the manifests call.
    StreamerListener* GetListener() { return listener; }
    ClosedCaptionsControl* GetClosedCaptions() { return closedCaptions; }
    Metadata* GetManifestServerParameters() { return manifestServerParameters; }
    void SetLiveStartOverride(int64_t time) { liveStartOverride = time; }
    void SetPreferredStart(const PreferredStart& start);
    FileReader* Reader() { return &reader; }
    Mutex* Lock() { return &lock; }
    uint32_t PeriodCount() const { return periods.count; }
    PeriodBase* PeriodAt(uint32_t i) { return i < periods.count ? periods[i] : nullptr; }

private:
    int64_t ReadPosition(bool end, bool masked, uint32_t sides, uint32_t mask);
    // Internal position of an external index (-1: the current period), or -1.
    int32_t Resolve(int32_t period) const;
    PeriodBase* Current() { return periods.count ? periods[currentPeriod] : nullptr; }
    int32_t LiveSetting(PeriodBase* p);
    void RecomputeStarts();
    void ResetLiveTail();
    int32_t RemovePeriodAt(int32_t index, bool dropStart, bool withReplacement, bool* merged);
    int32_t FindEntry(int32_t id, bool loadedOnly) const;
    int32_t ReplaceAfter(uint32_t inserted, int64_t replaceNs);
    void Retire(PeriodBase* p);
    void DeleteJob(LoadedManifestEntry& e);
    int32_t SelectFrom(bool trickPlay, int32_t* index, bool immediate, int32_t value);

    FileReader reader;
    KernelArray<FileReader*> readers;
    Mutex lock;
    KernelArray<PeriodBase*> periods;
    KernelArray<TagSubscription> tagSubscriptions;
    int32_t currentPeriod = 0;
    int32_t firstPeriodIndex = 0;
    bool dynamic = false;
    KernelArray<LoadedManifestEntry> manifests;
    bool useRedirectedUrl = false;
    UTF8String mainManifestUrl;
    int64_t liveStartOverride = -1;
    Metadata* manifestServerParameters = nullptr;
    PreferredStart preferredStart;
    NetworkingParams* networkConfiguration = nullptr;
    ClosedCaptionsControl* closedCaptions = nullptr;
    StreamerListener* listener = nullptr;
    void* subscribedTagsObject = nullptr;
    int32_t nextManifestId = 9097696;
    ABRSelector* abrSelector = nullptr;
    ManifestBase* mainManifest = nullptr;
    bool readsAborted = false;
    PeriodInfo info;
    // Periods that left the line; other objects may still point at them.
    KernelArray<PeriodBase*> retired;
};
