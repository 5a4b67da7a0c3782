#pragma once
// DASH segment addressing: what SegmentBase, SegmentList, SegmentTemplate and
// SegmentTimeline become, their parsers, inheritance from the enclosing level,
// and segment counts, times, URLs and byte ranges.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/KernelArray.h"

class XmlTokenizer;
struct XmlToken;

// Reads an element to its end tag ("/" + name), handing every other start tag to
// child (which answers an engine result); 12 when the tokens end first.
int32_t ReadElement(XmlTokenizer* tokenizer, XmlToken* token, const char* name,
                    const std::function<int32_t(XmlToken*)>& child);

// A BaseURL element, its start tag in token: its text (Latin-1) is appended to into, then
// its end tag is read. A BaseURL without text appends nothing; 12 when the text is not
// followed by a tag or the tokens end.
int32_t ReadBaseURL(XmlTokenizer* tokenizer, XmlToken* token, KernelArray<UTF8String>* into);

struct DASHURLRecord {
    std::unique_ptr<UTF8String> sourceURL;
    bool hasRange = false;
    int64_t rangeStart = 0;
    int64_t rangeLength = INT64_MAX;

    DASHURLRecord() = default;
    DASHURLRecord(const DASHURLRecord& o);
    int32_t Parse(XmlToken* token);
};

// "first" or "first-last" into the range; anything else leaves hasRange false.
void ReadByteRange(const char* text, bool* hasRange, int64_t* start, int64_t* length);

struct DASHTimelineEntry {
    int64_t d;
    int64_t t;
    int32_t r;  // -1 (to the end of the period) is stored as 0x7FFFFFFE
    int32_t Parse(XmlTokenizer* tokenizer, XmlToken* token);
};

struct DASHSegmentTimeline {
    KernelArray<DASHTimelineEntry> entries{8};
    int32_t Parse(XmlTokenizer* tokenizer, XmlToken* token);
    // The entry holding segment n: its start and end in ns (n becomes the position
    // within the entry); false past the last entry.
    bool LocateIndex(int64_t* n, int64_t* start, int64_t* end, uint32_t timescale) const;
};

struct DASHSegmentBase {
    std::unique_ptr<DASHURLRecord> initialization;
    std::unique_ptr<DASHURLRecord> representationIndex;
    uint32_t timescale = 1;
    uint32_t presentationTimeOffset = 0;  // read but never applied
    UTF8String indexRange;
    bool indexRangeExact = false;

    DASHSegmentBase() = default;
    DASHSegmentBase(const DASHSegmentBase& o);
    virtual ~DASHSegmentBase() = default;
    void ParseAttributes(XmlToken* token, const DASHSegmentBase* parent);
    int32_t ParseChild(XmlToken* token);
    int32_t Parse(XmlTokenizer* tokenizer, XmlToken* token, const DASHSegmentBase* parent);
};

struct DASHMultipleSegmentBase : DASHSegmentBase {
    int64_t duration = 0;
    uint32_t startNumber = 1;
    int32_t numberOffset = 0;
    int64_t timeOffset = 0;  // ns
    std::unique_ptr<DASHSegmentTimeline> timeline;
    std::unique_ptr<DASHURLRecord> bitstreamSwitching;

    DASHMultipleSegmentBase() = default;
    DASHMultipleSegmentBase(const DASHMultipleSegmentBase& o);
    void ParseAttributes(XmlToken* token, const DASHMultipleSegmentBase* parent);
    int32_t ParseChild(XmlTokenizer* tokenizer, XmlToken* token);
    // The segment duration in ns (0 without a time scale).
    int64_t SegmentDurationNs() const;
};

class DASHPeriodParent;

struct DASHSegmentURL {
    std::unique_ptr<UTF8String> media;
    bool hasMediaRange = false;
    int64_t mediaRangeStart = 0;
    int64_t mediaRangeLength = INT64_MAX;
    std::unique_ptr<UTF8String> index;
    bool hasIndexRange = false;
    int64_t indexRangeStart = 0;
    int64_t indexRangeLength = INT64_MAX;

    DASHSegmentURL() = default;
    DASHSegmentURL(const DASHSegmentURL& o);
    int32_t Parse(XmlTokenizer* tokenizer, XmlToken* token);
};

struct DASHSegmentList : DASHMultipleSegmentBase {
    std::vector<std::unique_ptr<DASHSegmentURL>> segmentURLs;
    UTF8String href;

    DASHSegmentList() = default;
    DASHSegmentList(const DASHSegmentList& o);
    // A remote list (xlink:href) keeps its href until it is fetched (DASHSegmentInfo::ParseChild).
    int32_t Parse(XmlTokenizer* tokenizer, XmlToken* token, const DASHSegmentList* parent);
    bool GetURL(int32_t n, UTF8String* url, int64_t* rangeStart, int64_t* rangeLength) const;
};

struct DASHSegmentTemplate : DASHMultipleSegmentBase {
    UTF8String media, initialization, index, bitstreamSwitchingTemplate;

    int32_t Parse(XmlTokenizer* tokenizer, XmlToken* token, const DASHSegmentTemplate* parent);
    bool BuildURL(int32_t n, UTF8String* url, const char* representationId, uint32_t bandwidth) const;
    int32_t ApplyRefresh(const DASHSegmentTemplate* refreshed, int64_t timeNs);
};

struct DASHSegmentInfo {
    std::unique_ptr<DASHSegmentTemplate> segmentTemplate;
    std::vector<std::unique_ptr<DASHSegmentList>> lists;
    std::unique_ptr<DASHSegmentBase> base;

    // A child element of an AdaptationSet, Representation or Period.
    // period: where a remote SegmentList (xlink:href) is fetched from; null leaves its href unread.
    int32_t ParseChild(const DASHSegmentInfo* parentInfo, XmlTokenizer* tokenizer, XmlToken* token,
                       DASHPeriodParent* period = nullptr);
    void InheritFrom(const DASHSegmentInfo& parentInfo);
    int32_t CountSegments(int64_t periodDurationNs) const;
    int32_t IndexForTime(int64_t timeNs) const;
    bool GetTimeRange(int32_t n, int64_t* start, int64_t* end) const;
    bool GetURL(int32_t n, UTF8String* url, const char* representationId, uint32_t bandwidth, int64_t* rangeStart,
                int64_t* rangeLength) const;
};
