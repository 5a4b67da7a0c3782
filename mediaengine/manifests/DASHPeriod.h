#pragma once
// One Period of a DASH presentation: its adaptation sets, the bit-rate
// profiles made of their representations, the track choice, and the segment
// cursor the streamer downloads by.
#include <cstdint>
#include <vector>

#include "mediaengine/manifests/DASHAdaptationSet.h"
#include "mediaengine/manifests/DASHSegmentInfo.h"
#include "mediaengine/manifests/KernelArray.h"
#include "mediaengine/manifests/SegmentSet.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"
#include "mediaengine/streaming/PeriodBase.h"
#include "mediaengine/streaming/StreamingRecords.h"

class DASHManifest;
class DASHPeriod;
class XmlTokenizer;
struct XmlToken;

// One playable combination of a representation of each selected set.
class DASHProfile : public BitrateProfile {
public:
    // The period duration over the first representation's segment count.
    int64_t SegmentDuration() const override;

    char codecs[128] = {};
    double infoValues[3] = {};
    uint8_t infoFlag = 0;
    DASHRepresentation* representations[3] = {};
    int32_t representationCount = 0;
};

// Sums the profile's representations: bandwidth, the last non-zero size,
// codecs joined by "," and the trick-play and audio-only flags.
void FillProfileInfo(DASHProfile* profile);

// The media slots a segment request filled (video and audio), or one text slot.
class DASHSegmentSet : public SegmentSet {
public:
    UTF8String GetURL(int32_t stream) const override;
    UTF8String GetInitURL(int32_t stream, int64_t* offset, int64_t* length) const override;
    int64_t GetPresentationTimeOffset(int32_t stream) const override;
    int32_t GetStreamCount() const override { return count; }
    DecryptionInfo* GetDecryptionInfo(int32_t, bool) override { return nullptr; }
    int32_t SetSegmentIndex(int32_t stream, const KernelArray<SegmentRange>& table) override;
    void GetByteRange(int32_t stream, int64_t* offset, int64_t* length) const override;
    bool IsDiscontinuity(int32_t) const override { return false; }
    int32_t GetParserType(int32_t stream) const override;
    bool IsSkipped(int32_t stream) const override;
    int64_t GetSeekTime(int32_t stream) const override;
    int64_t GetProgramDateTime(int32_t) const override { return 0; }
    bool EndsResource(int32_t) const override { return false; }
    // Each slot carries one medium: 3 video only, 1 audio only.
    int32_t GetStreamKind(int32_t stream) const override;
    bool IsTrickPlay() const override;

    DASHPeriod* period = nullptr;
    int32_t count = 0;
    int32_t first = 0;

    // What the segments of an adaptation set are parsed by, and shifted by (ns).
    static int32_t ParserTypeOf(const DASHAdaptationSet* set);
    static int64_t PresentationTimeOffsetOf(const DASHAdaptationSet* set);

private:
    // The media slot of stream s, or -1.
    int32_t Slot(int32_t stream) const;
};

// One segment of the selected text set handed out apart from the steps: it keeps its own URL and
// range, since the period's slots hold only those of the last step.
class DASHTextSegmentSet : public SegmentSet {
public:
    DASHTextSegmentSet(const DASHAdaptationSet* set, const UTF8String& url, int64_t offset, int64_t length)
        : set(set), url(url), offset(offset), length(length) {}
    UTF8String GetURL(int32_t) const override { return url; }
    UTF8String GetInitURL(int32_t, int64_t* offset, int64_t* length) const override {
        *offset = initStart;
        *length = initLength;
        return initURL;
    }
    int64_t GetPresentationTimeOffset(int32_t) const override {
        return DASHSegmentSet::PresentationTimeOffsetOf(set);
    }
    int32_t GetStreamCount() const override { return 1; }
    DecryptionInfo* GetDecryptionInfo(int32_t, bool) override { return nullptr; }
    void GetByteRange(int32_t, int64_t* o, int64_t* l) const override {
        *o = offset;
        *l = length;
    }
    bool IsDiscontinuity(int32_t) const override { return false; }
    int32_t GetParserType(int32_t) const override { return DASHSegmentSet::ParserTypeOf(set); }
    int64_t GetProgramDateTime(int32_t) const override { return 0; }
    bool EndsResource(int32_t) const override { return false; }

    const DASHAdaptationSet* set;
    UTF8String url;
    int64_t offset, length;
    UTF8String initURL;
    int64_t initStart = 0, initLength = INT64_MAX;
};

class DASHPeriod : public PeriodBase, public DASHPeriodParent {
public:
    explicit DASHPeriod(DASHManifest* manifest);
    // A copy for a split or a clone (a fresh id, copies of the sets and profiles).
    DASHPeriod(const DASHPeriod& other, DASHManifest* manifest);
    ~DASHPeriod() override;

    // Reads a Period element (position: its 1-based place, the default id).
    int32_t Parse(XmlTokenizer* tokenizer, XmlToken* token, int32_t position, int32_t depth = 0);
    // After the whole MPD: start, tracks, default choice, profiles, duration.
    void Finalize(const DASHPeriod* previous);
    int32_t UpdateFrom(const DASHPeriod* fresh, int64_t shift);
    // Moves the period's counted reference to another manifest.
    void BindTo(DASHManifest* other);

    // PeriodBase
    int32_t Seek(int64_t localTime, int32_t flags, int32_t liveSetting) override;
    int32_t RemoveRange(int64_t start, int64_t end) override;
    int64_t GetPosition(bool end) override;
    int64_t GetMaskedPosition(bool end, uint32_t sides, uint32_t mask) override;
    UTF8String GetUrl() override;
    TrackDescriptionSet* GetTrackTable() override;
    PeriodBase* SplitAt(int64_t localTime) override;
    int32_t NextSegment(uint32_t mask, int32_t holdBack, int32_t step, uint32_t* switchedMask, bool* flag,
                        StreamerListener* listener) override;
    int32_t SkipSegments(uint32_t mask, int32_t step, uint32_t* switchedMask, bool* flag) override;
    int64_t MapTime(int64_t localTime) override;
    int32_t SwitchProfile(Mutex* lock, StreamerListener* listener, BitrateProfile* profile, bool immediate,
                          int32_t index) override;
    int32_t GetProfiles(ABRSelector* context, BitrateProfile*** profiles) override;
    int32_t GetTrickPlayProfiles(ABRSelector* context, BitrateProfile*** profiles) override;
    BitrateProfile* GetCurrentProfile() override { return currentProfile; }
    int32_t GetProfileCount() override { return static_cast<int32_t>(profiles.count); }
    BitrateProfile* GetProfile(int32_t index) override;
    int32_t GetTrickPlayProfileCount() override { return static_cast<int32_t>(trickProfiles.count); }
    BitrateProfile* GetTrickPlayProfile(int32_t index) override;
    int32_t SelectTrack(ABRSelector* context, int32_t type, int32_t index, const UTF8String& name,
                        bool* changed) override;
    int64_t GetSegmentDuration() override;
    int32_t GetSegment(SegmentRequest* request, int32_t step, int32_t liveSetting) override;
    int32_t GetTextSegments(int64_t from, int64_t to, KernelArray<SegmentSet*>* out) override;

    // DASHPeriodParent
    KernelArray<DASHCueEntry>& Cues() override { return cues; }
    const DASHSegmentInfo* SegmentInfo() const override { return &segmentInfo; }
    bool BitstreamSwitching() const override { return false; }
    UTF8String ResolveURL(const UTF8String& url) const override;
    UTF8String ResolveAgainstManifest(const UTF8String& url) const override;

    // Profiles and tracks.
    void BuildProfiles();
    void ClearProfiles();
    int32_t SelectProfile(DASHProfile* profile, bool immediate, int64_t index);
    // Segment arithmetic on the selected video set's current representation.
    int32_t SegmentCount() const;
    void SegmentTimeRange(int32_t n, int64_t* start, int64_t* end) const;
    // The URL segment requests resolve against: the period's BaseURL, else the MPD's.
    MediaBuffer* ReadRemoteElement(const UTF8String& href, int32_t* status) override;
    int32_t& RemoteDepth() override { return remoteDepth; }
    int64_t PeriodDuration() const override { return duration; }
    UTF8String ResolveSegmentURL(const UTF8String& url) const;

    DASHManifest* dashManifest;
    DASHSegmentInfo segmentInfo;
    DASHAdaptationSet* selected[3] = {};  // video, audio, text
    DASHAdaptationSet* slotAdaptationSet[3] = {};
    UTF8String mediaURL[3];
    uint8_t slotEnd[3] = {};
    UTF8String initURL[3];
    int64_t initStart[3] = {}, initLength[3] = {};
    int64_t mediaStart[3] = {}, mediaLength[3] = {};
    int64_t slotTime[3] = {};
    KernelArray<DASHAdaptationSet*> adaptationSets;
    KernelArray<DASHProfile*> profiles;
    KernelArray<DASHProfile*> trickProfiles;
    TrackDescriptionSet tracks;
    DASHProfile* currentProfile = nullptr;
    DASHProfile* lastNormalProfile = nullptr;
    KernelArray<UTF8String> baseURLs;
    UTF8String remoteReference;
    int32_t remoteDepth = 0;
    int64_t pendingPosition = 0;
    UTF8String periodId;
    KernelArray<DASHCueEntry> cues;
    int32_t cueBaseIndex = 0;
    int32_t currentBaseURL = 0;
    DASHSegmentSet segmentSet;
    bool profilesStale = true;
    bool finalized = false;

private:
    // Profiles are made in walk order into made, then placed in their list at once.
    void EnumerateProfiles(int32_t level, int32_t n, DASHProfile* work, bool trickPass,
                           std::vector<DASHProfile*>* made);
    void AddProfile(DASHProfile* work, bool trickPass, std::vector<DASHProfile*>* made);
    void EnterCaptionTracks();
    // The first representation time of the selected video set's timeline (ns).
    int64_t FirstTimelineTime() const;
    int32_t FillSlot(int32_t k, DASHAdaptationSet* set, int32_t n);
    void TextInitURL(const DASHAdaptationSet* text, UTF8String* url, int64_t* start, int64_t* length) const;
};
