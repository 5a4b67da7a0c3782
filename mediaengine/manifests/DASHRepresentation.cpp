/*
 * Reads a representation from the manifest and then keeps its place in the stream. Parsing takes
 * attributes from the element, falls back on those of the adaptation set, adds the set's segment
 * information and finally follows a remote link, which runs the same element parser again. The
 * place is held in two indexes: segmentIndex counts segments, and rangeIndex counts entries of the
 * range table belonging to the current segment. Step moves the first and drops the table,
 * SetSegmentRanges brings a new table, and IsOutOfRange judges both indexes against the window
 * without changing them.
 */
#include "mediaengine/manifests/DASHRepresentation.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/manifests/DASHAdaptationSet.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/manifests/XmlTokenizer.h"

namespace {

UTF8String FromLatin1(const char* text) {
    UTF8String s;
    s.InitFromLatin1(text);
    return s;
}

// The element's own attribute wins, then the parent's value. With neither, the field is left as it
// was, so a second pass with a null parent keeps what the first one read.
void TextAttribute(XmlToken* token, const char* name, UTF8String* field, const UTF8String* parent) {
    if (const char* v = token->GetAttribute(name))
        *field = FromLatin1(v);
    else if (parent)
        *field = *parent;
}

// Text that does not start with a number reads as 0, and a negative one wraps: "-1" becomes
// 4294967295.
uint32_t Unsigned32(const char* v) { return static_cast<uint32_t>(strtol(v, nullptr, 10)); }

}  // namespace

// "16:9" builds 16 before the colon and 9 after it and gives about 1.78. Without a colon the
// denominator is 1, so "2" gives 2.
float ReadDASHRatio(const char* text) {
    double numerator = 0;
    double denominator = 0;
    bool afterColon = false;
    for (const char* p = text; *p; ++p) {
        if (*p == ':' && !afterColon) {
            afterColon = true;
            continue;
        }
        double& part = afterColon ? denominator : numerator;
        part = part * 10 + (*p - '0');
    }
    if (!afterColon) denominator = 1;
    // "16:" or "16:0" gives 0 instead of a division by zero.
    return denominator == 0 ? 0.0f : static_cast<float>(numerator / denominator);
}

float ReadDASHFrameRate(const char* text) {
    // Decimal digits up to a ":" ("24:1" is 24); "30000/1001" is the ratio.
    auto decimal = [](const char*& p) {
        double value = 0;
        // A scale of 0 means that no decimal point has been met. The point sets it to 1, and each
        // digit after it divides it by 10: "29.97" becomes 29, then adds 9 x 0.1 and 7 x 0.01.
        double scale = 0;
        for (; *p && *p != ':' && *p != '/'; ++p) {
            if (*p == '.' && scale == 0) {
                scale = 1;
                continue;
            }
            // Characters that are not digits, a second point among them, are passed over without
            // ending the number.
            if (*p < '0' || *p > '9') continue;
            if (scale != 0) {
                scale /= 10;
                value += (*p - '0') * scale;
            } else {
                value = value * 10 + (*p - '0');
            }
        }
        return value;
    };
    const char* p = text;
    const double numerator = decimal(p);
    // p is advanced by reference, so it now stands on the character that ended the number.
    // Anything but "/" means that there is no denominator to read.
    if (*p != '/') return static_cast<float>(numerator);
    ++p;
    const double denominator = decimal(p);
    return denominator == 0 ? 0.0f : static_cast<float>(numerator / denominator);
}

// Besides the two words, a number other than 0 is true. Text that is not a number, such as "yes",
// reads as 0 and so is false.
bool ReadDASHBool(const char* text) {
    if (strcmp(text, "true") == 0) return true;
    if (strcmp(text, "false") == 0) return false;
    return strtol(text, nullptr, 10) != 0;
}

// Fills the attributes shared by sets and representations: the element's value first, then the
// parent's. With no parent a missing attribute leaves its field unchanged, except for sar.
int32_t DASHCommonAttributes::Parse(XmlToken* token, const DASHCommonAttributes* parent) {
    TextAttribute(token, "profiles", &profiles, parent ? &parent->profiles : nullptr);
    TextAttribute(token, "audioSamplingRate", &audioSamplingRate, parent ? &parent->audioSamplingRate : nullptr);
    TextAttribute(token, "mimeType", &mimeType, parent ? &parent->mimeType : nullptr);
    TextAttribute(token, "segmentProfiles", &segmentProfiles, parent ? &parent->segmentProfiles : nullptr);
    TextAttribute(token, "codecs", &codecs, parent ? &parent->codecs : nullptr);
    TextAttribute(token, "scanType", &scanType, parent ? &parent->scanType : nullptr);
    if (const char* v = token->GetAttribute("width"))
        width = Unsigned32(v);
    else if (parent)
        width = parent->width;
    if (const char* v = token->GetAttribute("height"))
        height = Unsigned32(v);
    else if (parent)
        height = parent->height;
    if (const char* v = token->GetAttribute("startWithSAP"))
        startWithSAP = Unsigned32(v);
    else if (parent)
        startWithSAP = parent->startWithSAP;
    // Must follow width and height, since without an attribute or a parent the ratio is computed
    // from them: 1920 by 1080 gives about 1.78, and a height of 0 gives 0. With a parent, its
    // ratio is taken even if this element has a size of its own.
    if (const char* v = token->GetAttribute("sar"))
        sar = ReadDASHRatio(v);
    else if (parent)
        sar = parent->sar;
    else
        sar = height ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
    if (const char* v = token->GetAttribute("frameRate"))
        frameRate = ReadDASHFrameRate(v);
    else if (parent)
        frameRate = parent->frameRate;
    if (const char* v = token->GetAttribute("maximumSAPPeriod"))
        maximumSAPPeriod = strtod(v, nullptr);
    else if (parent)
        maximumSAPPeriod = parent->maximumSAPPeriod;
    if (const char* v = token->GetAttribute("maxPlayoutRate"))
        maxPlayoutRate = strtod(v, nullptr);
    else if (parent)
        maxPlayoutRate = parent->maxPlayoutRate;
    if (const char* v = token->GetAttribute("codingDependency"))
        codingDependency = ReadDASHBool(v);
    else if (parent)
        codingDependency = parent->codingDependency;
    return kSuccess;
}

// Copies a representation for another adaptation set. The back pointer is the new owner's, because
// CollectURLs resolves addresses through it.
DASHRepresentation::DASHRepresentation(const DASHRepresentation& o, DASHAdaptationSet* owner)
    : DASHCommonAttributes(o),
      id(o.id),
      qualityRanking(o.qualityRanking),
      dependencyId(o.dependencyId),
      mediaStreamStructureId(o.mediaStreamStructureId),
      href(o.href),
      bandwidth(o.bandwidth),
      baseURLs(o.baseURLs),
      adaptationSet(owner),
      segmentRanges(o.segmentRanges) {
    // The segment information is held through unique pointers, so its parts are cloned one by one
    // and the two representations share none of them.
    if (o.segmentInfo.segmentTemplate)
        segmentInfo.segmentTemplate = std::make_unique<DASHSegmentTemplate>(*o.segmentInfo.segmentTemplate);
    for (const auto& l : o.segmentInfo.lists) segmentInfo.lists.push_back(std::make_unique<DASHSegmentList>(*l));
    if (o.segmentInfo.base) segmentInfo.base = std::make_unique<DASHSegmentBase>(*o.segmentInfo.base);
}

// Creates entry->cue before anything can fail, so the caller has a reference to store or release
// even when kParseError is returned.
int32_t DASHRepresentation::ParseCue(DASHCueEntry* entry, XmlTokenizer* tokenizer, XmlToken* token) {
    entry->cue = new Metadata;
    entry->localTime = 0;
    entry->sequence = -1;
    Metadata::SetValue(entry->cue, UTF8String("_tagName"), UTF8String("#EXT-X-CUE"));
    static const char* const kNames[][2] = {{"duration", "DURATION"}, {"id", "ID"}, {"time", "TIME"}, {"type", "TYPE"}};
    for (const auto& n : kNames) {
        const char* v = token->GetAttribute(n[0]);
        // The four attributes are required. The first one missing ends the reading, and the values
        // set before it stay in the cue.
        if (!v) return kParseError;
        Metadata::SetValue(entry->cue, UTF8String(n[1]), FromLatin1(v));
    }
    if (token->selfClosing) return kSuccess;
    // Reads on to the closing tag, so that the caller's next token lies after the cue. Input that
    // ends before it is a parse error.
    for (;;) {
        if (tokenizer->Next(token, "") != 0) return kParseError;
        if (token->kind == kXmlElementTag && strcmp(token->text, "/cue") == 0) return kSuccess;
    }
}

int32_t DASHRepresentation::Parse(DASHAdaptationSet* set, XmlTokenizer* tokenizer, XmlToken* token,
                                  int32_t position) {
    int32_t status = ParseElement(set, tokenizer, token, position, false);
    if (status != kSuccess) return status;
    // Follows the element's own children, and precedes the remote link, which repeats the same
    // order for the fetched element.
    if (set) segmentInfo.InheritFrom(set->segmentInfo);
    return ParseRemote(set, position);
}

// The fetched element may carry a link itself, hence the recursion. FetchRemoteElement clears href
// before reparsing, returns kSuccess once it is empty and limits the depth. Without a set there is
// no period to fetch through, and a link is then a parse error.
int32_t DASHRepresentation::ParseRemote(DASHAdaptationSet* set, int32_t position) {
    return FetchRemoteElement(set ? set->period : nullptr, &href, "Representation",
                              [&](XmlTokenizer* t, XmlToken* first) {
                                  int32_t status = ParseElement(set, t, first, position, true);
                                  if (status != kSuccess) return status;
                                  if (set) segmentInfo.InheritFrom(set->segmentInfo);
                                  return ParseRemote(set, position);
                              });
}

// Runs once for the element in the manifest and again, with "again" true, for each remote element
// fetched in its place; values of its own that the later one does not name are kept.
int32_t DASHRepresentation::ParseElement(DASHAdaptationSet* set, XmlTokenizer* tokenizer, XmlToken* token,
                                         int32_t position, bool again) {
    adaptationSet = set;
    DASHCommonAttributes::Parse(token, set);
    if (const char* v = token->GetAttribute("bandwidth")) bandwidth = Unsigned32(v);
    if (const char* v = token->GetAttribute("id"))
        id = FromLatin1(v);
    else if (!again)
        id = UTF8String(std::to_string(position).c_str());
    if (const char* v = token->GetAttribute("qualityRanking")) qualityRanking = Unsigned32(v);
    // These three get no parent, so they are not inherited from the adaptation set.
    TextAttribute(token, "dependencyId", &dependencyId, nullptr);
    TextAttribute(token, "mediaStreamStructureId", &mediaStreamStructureId, nullptr);
    TextAttribute(token, "xlink:href", &href, nullptr);
    const int32_t status = ReadElement(tokenizer, token, "Representation", [&](XmlToken* child) -> int32_t {
        if (strcmp(child->text, "BaseURL") == 0) return ReadBaseURL(tokenizer, child, &baseURLs);
        if (strcmp(child->text, "SubRepresentation") == 0) return kSuccess;
        if (strcmp(child->text, "CueInfo") == 0) {
            if (child->selfClosing) return kSuccess;
            return ReadElement(tokenizer, child, "CueInfo", [&](XmlToken* cue) -> int32_t {
                if (strcmp(cue->text, "cue") != 0) return kSuccess;
                DASHCueEntry entry;
                const int32_t r = ParseCue(&entry, tokenizer, cue);
                // Kept even when incomplete: what was read reaches the client.
                if (set && set->period) {
                    // The period's list takes over the reference. If the append fails, or there is
                    // no period, the cue is released here so that it does not leak.
                    if (!set->period->Cues().Append(entry)) entry.cue->Release();
                } else {
                    entry.cue->Release();
                }
                // Returned after the cue has been stored, so an incomplete cue is kept and still
                // fails the parse.
                return r;
            });
        }
        // Children not handled above go to the segment information, with the set's own passed
        // along as the parent.
        return segmentInfo.ParseChild(set ? &set->segmentInfo : nullptr, tokenizer, child, set ? set->period : nullptr);
    });
    return status;
}

// url is both input and output: the first BaseURL is appended to what the caller put there, and
// the segment lookup then completes it with the id and bandwidth. Further BaseURLs are not used.
bool DASHRepresentation::GetURL(int32_t index, UTF8String* url, int64_t* rangeStart, int64_t* rangeLength) const {
    if (baseURLs.count) {
        UTF8StringBuilder b;
        b.InitConcat(*url, baseURLs[0]);
        url->InitFromBuilder(b);
    }
    // An id without data is passed as an empty string, so the lookup does not get a null pointer.
    return segmentInfo.GetURL(index, url, id.data ? id.data : "", bandwidth, rangeStart, rangeLength);
}

// Tries index -1 ahead of the numbered segments and skips an index that has no URL. Byte ranges
// are dropped, so segments that share one file list its URL repeatedly.
int32_t DASHRepresentation::CollectURLs(int64_t periodDurationNs, KernelArray<UTF8String>* out) const {
    auto add = [&](int32_t index) {
        UTF8String url("");
        int64_t start = 0, length = INT64_MAX;
        if (!GetURL(index, &url, &start, &length)) return;
        out->Append(adaptationSet ? adaptationSet->ResolveURL(url) : url);
    };
    add(-1);
    const int32_t n = segmentInfo.CountSegments(periodDurationNs);
    for (int32_t i = 0; i < n; ++i) add(i);
    return kSuccess;
}

// Tells whether the place reached by step lies outside the window or the segments, less holdBack
// entries at the end. The range table is asked first; if it has no fitting entry, the same step is
// tried on segmentIndex. Running off the table is therefore not the end while another segment
// follows.
bool DASHRepresentation::IsOutOfRange(int64_t periodDurationNs, int32_t holdBack, int32_t step, int64_t windowStart,
                                      int64_t windowEnd) const {
    if (segmentRanges.count) {
        const int64_t k = int64_t(rangeIndex) + step;
        // With 10 entries and a holdBack of 3, entries 0 to 6 pass.
        if (k >= 0 && k < int64_t(segmentRanges.count) - holdBack) {
            const SegmentRange& e = segmentRanges[static_cast<uint32_t>(k)];
            // Overlap is enough, but touching is not: an entry that ends exactly at windowStart,
            // or starts at windowEnd, does not count.
            if (e.start < windowEnd && windowStart < e.start + e.duration) return false;
        }
    }
    const int64_t m = int64_t(segmentIndex) + step;
    const int32_t count = segmentInfo.CountSegments(periodDurationNs);
    int64_t start = windowStart, end = windowEnd;
    // The 32-bit limits are checked before the cast, which would otherwise wrap to some other
    // segment. A segment without a time range counts as out of range.
    if (m < INT32_MIN || m > INT32_MAX || !segmentInfo.GetTimeRange(static_cast<int32_t>(m), &start, &end)) return true;
    return windowStart >= end || start >= windowEnd || m < 0 || m >= int64_t(count) - holdBack;
}

// Moves segmentIndex by c if the target is in range, else parks it just outside and returns -1,
// which NextSegment counts as a stream that has ended.
int32_t DASHRepresentation::Step(int64_t periodDurationNs, int32_t holdBack, int32_t c, int64_t windowStart,
                                 int64_t windowEnd) {
    const int32_t count = segmentInfo.CountSegments(periodDurationNs);
    if (c < 0 && int64_t(segmentIndex) + c < 0)
        c = -rangeIndex;
    else if (int64_t(count) < int64_t(segmentIndex) + c)
        c = count - segmentIndex;
    if (!IsOutOfRange(periodDurationNs, holdBack, c, windowStart, windowEnd)) {
        // The range table describes the segment being left, so it goes when the index moves. A
        // step of 0 keeps both the table and the place in it.
        if (c != 0) {
            rangeIndex = 0;
            segmentRanges.Clear();
            segmentIndex += c;
        }
        return kSuccess;
    }
    // Parks the indexes one before the first or one past the last, so a step the other way comes
    // back to a real segment: from count, -1 leads to count - 1. With c at 0 nothing moves.
    if (c < 0) {
        segmentIndex = rangeIndex = -1;
    } else if (c > 0) {
        segmentIndex = count;
        rangeIndex = static_cast<int32_t>(segmentRanges.count);
    }
    return -1;
}

// Ends are exclusive, so with entries 0-4 s and 4-8 s a time of 4 s is entry 1, not both. A time
// outside the table gives -1.
int32_t DASHRepresentation::RangeIndexAt(int64_t t) const {
    for (uint32_t i = 0; i < segmentRanges.count; ++i)
        if (segmentRanges[i].start <= t && t < segmentRanges[i].start + segmentRanges[i].duration)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t DASHRepresentation::SetSegmentRanges(const KernelArray<SegmentRange>& table) {
    segmentRanges = table;
    // An index of 0 or more is kept, so replacing the table does not move the cursor. A negative
    // one is settled here, at entry 0 if no time is pending.
    if (rangeIndex < 0) {
        if (pendingTime == INT64_MAX) {
            rangeIndex = 0;
        } else {
            const int32_t at = RangeIndexAt(pendingTime);
            // With 4 s entries from 0, a pending time of 9 s gives entry 2. A time that no entry
            // holds falls back to entry 0.
            rangeIndex = at < 0 ? 0 : at;
            // Used up, so that a later table is not placed by an old seek.
            pendingTime = INT64_MAX;
        }
    }
    return kSuccess;
}
