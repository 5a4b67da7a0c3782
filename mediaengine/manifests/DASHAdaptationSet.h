#pragma once
// The interchangeable representations of one content component of a DASH
// period (the video, an audio language, subtitles, trick play), and the
// ContentComponent elements that say what a set carries.
#include <cstdint>
#include <functional>
#include <memory>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/DASHRepresentation.h"
#include "mediaengine/manifests/KernelArray.h"

class MediaBuffer;
class XmlTokenizer;
struct XmlToken;
struct TrackDescriptionSet;

// What a set and its representations need of the period that owns them.
class DASHPeriodParent {
public:
    virtual ~DASHPeriodParent() = default;
    virtual KernelArray<DASHCueEntry>& Cues() = 0;
    virtual const DASHSegmentInfo* SegmentInfo() const = 0;
    virtual bool BitstreamSwitching() const = 0;
    // url resolved against the period's base (its first BaseURL, else the MPD's URL).
    virtual UTF8String ResolveURL(const UTF8String& url) const = 0;
    // url resolved against the MPD's own (effective) URL.
    virtual UTF8String ResolveAgainstManifest(const UTF8String& url) const = 0;
    // The document a remote element (xlink:href) names, read whole; null with the loader's code.
    virtual MediaBuffer* ReadRemoteElement(const UTF8String& href, int32_t* status) = 0;
    // How many remote elements are being parsed, one inside the other, now.
    virtual int32_t& RemoteDepth() = 0;
    // The period's duration as it stands now (a cut or a split changes it).
    virtual int64_t PeriodDuration() const = 0;
};

// Fetches the remote element an href names and, when its document begins with a start tag of
// that name, parses it again into the same record with reparse (attributes over the ones read,
// children added). The href is emptied once fetched. Remote elements naming further remote
// elements are followed kDASHRemotePeriodDepth deep; past that the parse fails with 12.
int32_t FetchRemoteElement(DASHPeriodParent* period, UTF8String* href, const char* name,
                           const std::function<int32_t(XmlTokenizer*, XmlToken*)>& reparse);

struct DASHContentComponent {
    int32_t id = 0;
    UTF8String lang;
    UTF8String contentType;
    float par = 1.0f;
    int32_t kind = 0;  // 3 video, 1 audio, 2 text, 0 other

    int32_t Parse(XmlTokenizer* tokenizer, XmlToken* token);
    void Init(int32_t id, const UTF8String& lang, const UTF8String& contentType, float par);
};

// The kind of a contentType: "video" 3, "audio" 1, "text" 2, anything else 0.
int32_t DASHContentKind(const UTF8String& contentType);

// The DASH-IF scheme of trick-mode adaptation sets.
extern const char* const kDASHTrickModeScheme;

class DASHAdaptationSet : public DASHCommonAttributes {
public:
    DASHAdaptationSet() = default;
    ~DASHAdaptationSet();
    // A copy for another period, with copies of the representations.
    DASHAdaptationSet(const DASHAdaptationSet& other, DASHPeriodParent* owner);
    DASHAdaptationSet& operator=(const DASHAdaptationSet&) = delete;

    // position is the 1-based place in the period, the id when none is written.
    int32_t Parse(DASHPeriodParent* period, XmlTokenizer* tokenizer, XmlToken* token, int32_t position);
    // The attributes and children of one AdaptationSet element; again: a remote element read
    // over what the local one gave.
    int32_t ParseElement(DASHPeriodParent* period, XmlTokenizer* tokenizer, XmlToken* token, int32_t position,
                         bool again);
    // The remote element the set names, and any it names in turn.
    int32_t ParseRemote(DASHPeriodParent* period, int32_t position);
    // What follows the element's reading: the default content component, the content flags, the name.
    int32_t Complete();
    UTF8String ResolveURL(const UTF8String& url) const;
    bool GetSegmentURL(int32_t index, UTF8String* url, int64_t* rangeStart, int64_t* rangeLength) const;
    bool GetInitURL(UTF8String* url, int64_t* rangeStart, int64_t* rangeLength) const;
    void SetCurrentRepresentation(DASHRepresentation* r);
    int64_t AlignToTime(int64_t t, int64_t fallbackStart, int64_t fallbackEnd);
    int64_t GetSegmentDuration() const;
    void AddToMediaGroups(TrackDescriptionSet* tracks) const;
    int32_t ApplyRefresh(const DASHAdaptationSet* refreshed, int64_t timeNs);

    DASHSegmentInfo segmentInfo;
    uint32_t contentFlags = 0;
    DASHPeriodParent* period = nullptr;
    UTF8String href;
    int32_t id = 0;
    int32_t group = 0;
    UTF8String lang;
    UTF8String name;
    bool bitstreamSwitching = false;
    bool segmentAlignment = false;
    bool subsegmentAlignment = false;
    UTF8String contentType;
    int32_t subsegmentStartsWithSAP = 0;
    KernelArray<UTF8String> baseURLs{8};
    float par = 1.0f;
    uint32_t minBandwidth = 0, maxBandwidth = 0, minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
    float minFrameRate = 0, maxFrameRate = 0;
    bool trickMode = false;
    KernelArray<DASHRepresentation*> representations;
    KernelArray<DASHContentComponent*> contentComponents;
    DASHRepresentation* currentRepresentation = nullptr;
    DASHRepresentation* profileRepresentation = nullptr;
};
