#pragma once
// One HLS presentation: a master playlist with its variants, backup streams,
// I-frame playlists and renditions, or a single media playlist. It parses the
// playlists through its sink interface and offers one HLSPeriod to the timeline.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/manifests/HLSMediaPlaylist.h"
#include "mediaengine/manifests/HLSPlaylistSink.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"
#include "mediaengine/streaming/ManifestBase.h"
#include "mediaengine/streaming/PeriodTimeline.h"

class HLSPeriod;
class MediaBuffer;

struct HLSKeyCacheEntry {
    UTF8String url;
    uint8_t key[16] = {};
};

class HLSManifestFactory : public ManifestFactory {
public:
    explicit HLSManifestFactory(IEngine* owner) : owner_(owner) {}
    ManifestBase* CreateManifest(int32_t kind, const UTF8String& url, PeriodTimeline* timeline,
                                 NetworkingParams* networkConfiguration, bool useRedirectedUrl) override;

private:
    IEngine* owner_;
};

class HLSManifest : public ManifestBase, public HLSPlaylistSink {
public:
    HLSManifest(const UTF8String& url, PeriodTimeline* timeline, IEngine* engine, bool useRedirectedUrl,
                NetworkingParams* networkSettings);
    ~HLSManifest() override;

    // ManifestBase
    int64_t GetDuration() override;
    void GetCuePointRange(int64_t start, int64_t end, int32_t* first, int32_t* last) override;
    Metadata* GetCuePoint(int32_t number, int64_t* time) override;
    void GetSubscribedTagRange(int64_t start, int64_t end, int32_t* first, int32_t* last) override;
    const char* GetSubscribedTag(int32_t number, int64_t* time) override;
    int32_t GetTargetDurationMs() override { return targetDurationMs; }
    bool SupportsTrickPlay() override { return iFramePlaylists.count != 0; }
    int32_t Load(ABRSelector* selector, bool prefetched, FileLoadJob* job, UTF8String* body,
                 int64_t userValue) override;
    bool SupportsPrefetch() override { return true; }
    bool IsLoaded() override { return segments && segments->count != 0; }
    void ResetSubtitleCache(int64_t, int64_t) override;
    void ClearPeriods() override;
    void InsertPeriodsInto(uint32_t index, KernelArray<PeriodBase*>* periods) override;
    void AppendPeriodsTo(KernelArray<PeriodBase*>* periods) override;
    bool HasAlternateRenditions() override;
    bool HasMatchingMediaGroup() override;
    bool HasTimeMapping() override;
    const char* GetSelectedAudioName() override { return audioName.data; }
    const char* GetSelectedAudioKey() override { return audioKey.data; }
    int32_t GetSelectedAudioNumber() override { return audioNumber; }
    int32_t CollectResourceUrls(KernelArray<ResourceUrlSet>* list) override;
    void SubscribeTag(const UTF8String& name) override { AddTagLine(name); }
    uint32_t AdjustTrackMask(uint32_t mask, uint32_t bit) override {
        return bit >= 32 ? mask : mask & ((1u << bit) - 1);
    }
    int32_t Refresh(bool* changed, Mutex* lock, int64_t* startTime) override;
    int32_t UpdateMaster(ManifestBase* reloaded, ABRSelector* selector, bool align, Mutex* lock,
                         StreamerListener* listener, int32_t currentPeriod) override;
    int64_t GetStartTime() override;
    int64_t GetEndTime() override;

    // HLSPlaylistSink
    void AddVariantStream(const HLSVariantInfo& info) override;
    void AddRendition(const HLSRenditionInfo& info) override;
    void AddIFrameStream(const HLSVariantInfo& info) override;
    int32_t AddSegment(HLSSegment* segment) override;
    int32_t AddInitSection(HLSMapInfo* map) override;
    HLSSegment* GetLastSegment() override;
    void AddCue(Metadata* cue) override;
    void AddTagLine(const UTF8String& line) override;
    void SetTargetDuration(int32_t ms) override;
    void OnEndList() override { dynamic = false; }
    int32_t AddKey(DecryptionInfo* key) override;
    void SetMediaTime(int64_t ns) override { mediaTimeNs = ns; }
    void OnParseEnd() override;
    void OnInvalidValue() override {}
    int32_t LoadKeys(KernelArray<HLSKey*>& keys) override;

    int32_t GetVariantCount() const { return static_cast<int32_t>(variants.count); }
    // Makes playlist current (loading it first), at once when align is set,
    // else side by side as the period steps on.
    int32_t SwitchToPlaylist(Mutex* lock, StreamerListener* listener, PeriodBase* period, HLSMediaPlaylist* playlist,
                             bool align, int64_t time);
    // Positions to on the segment that from's position plays (by program time
    // when both are mapped, else by index).
    void AlignPositions(HLSMediaPlaylist* to, HLSMediaPlaylist* from, StreamerListener* listener, int64_t time);
    void ApplyPendingSeek();

    // The rendition of group that serves: the selected name, else the last
    // DEFAULT=YES, else the first. type 1 audio, 2 subtitles, 3 video.
    HLSRenditionInfo* FindRendition(const UTF8String& group, int32_t type);
    // The selection a fresh load starts with.
    void ChooseDefaultNames();
    void BuildTrackTable(HLSMediaPlaylist* variant);
    TrackDescriptionSet* RefreshTrackTable();
    int32_t SelectTrack(int32_t kind, int32_t index, const UTF8String& name, bool* changed);
    int32_t Parse(const char* bytes, int64_t length, const UTF8String& base, bool masterAllowed,
                  int32_t renditionType = 0);
    // Fetches (in parallel) and parses the VIDEO, AUDIO and SUBTITLES
    // renditions of playlist that are due; text receives the rendition text.
    int32_t LoadRenditions(HLSMediaPlaylist* playlist, UTF8String* text, int64_t positionIndex);
    int32_t ParseRendition(HLSRenditionInfo* rendition, MediaBuffer* data, const UTF8String& redirect, int32_t type,
                           int64_t positionIndex);
    // "url::=...,periodIndex::=...,trackType::=...,trackGroupID::=...,trackName::=...".
    UTF8String RenditionText(const HLSRenditionInfo& rendition);
    // The loaded rendition playlist of group (null when none is loaded).
    HLSMediaPlaylist* RenditionPlaylist(const UTF8String& group, int32_t type);
    // The playlist that serves now: the old variant during a switch.
    HLSMediaPlaylist* Serving() const { return pendingSides && previous ? previous : current; }
    // Loads and parses one media playlist; mayFailOver tries its backup streams
    // and drops a failed variant.
    int32_t LoadMediaPlaylist(HLSMediaPlaylist* playlist, bool mayFailOver, int64_t startHint);
    // Sorts the variant and I-frame lists by bandwidth when they changed.
    void OrderVariants(ABRSelector* selector);
    // The URL a media-playlist read goes to: random and manifest-server
    // parameters added.
    UTF8String RequestUrl(const UTF8String& url);

    HLSMediaPlaylist* fillTarget = nullptr;
    HLSMediaPlaylist* current = nullptr;
    HLSMediaPlaylist* previous = nullptr;
    uint32_t pendingSides = 0;
    bool liveEdgeLost = false;
    int32_t targetDurationMs = 10000;
    bool variantsUnsorted = true;
    bool iFramesUnsorted = true;
    KernelArray<HLSMediaPlaylist*> alternates;
    KernelArray<HLSMediaPlaylist*> variants;
    KernelArray<HLSMediaPlaylist*> iFramePlaylists;
    KernelArray<HLSRenditionInfo> renditions;
    UTF8String audioName;
    int32_t audioNumber = 0;
    UTF8String audioKey;
    UTF8String videoName;
    UTF8String renditionText;
    uint8_t subtitleKind = 0;
    UTF8String subtitleName;
    KernelArray<HLSSegment*>* segments = nullptr;
    TrackDescriptionSet tracks;
    int64_t mediaTimeNs = 0;
    HLSManifest* lastSubtitleManifest = nullptr;
    HLSPeriod* period = nullptr;
    int64_t pendingSeekNs = INT64_MAX;
    KernelArray<HLSKeyCacheEntry> keyCache;
    // Variants AddVariantStream compared with a new one so far.
    uint64_t variantComparisons = 0;

private:
    HLSMediaPlaylist* EnsureFillTarget();
    // The positions of the variants of a program id and bandwidth, kept while a
    // playlist is read: a master playlist of thousands of variants must not be
    // scanned once per variant. Dropped when the reading ends.
    const std::vector<uint32_t>& VariantsLike(const HLSVariantInfo& r);
    void DropVariantLookup();
    std::unordered_map<std::string, std::vector<uint32_t>> variantLookup;
    uint32_t variantsLookedUp = 0;
    // Takes playlist out of the list it is in (the variants or, for an I-frame
    // playlist, the I-frame list); false when it is in neither.
    bool RemovePlaylist(HLSMediaPlaylist* playlist);
    void Forget(HLSMediaPlaylist* playlist);
    bool CachedKey(HLSKey* key);
    void NotifyLoadFailure(const UTF8String& url);
    UTF8String PeriodText(const UTF8String& url);
};

// Dates every segment of a playlist from the EXT-X-PROGRAM-DATE-TIME values it has.
void FillProgramDateTimes(KernelArray<HLSSegment*>& segments);
