/*
 * Reads the segment-addressing elements of a DASH manifest from a token stream, then answers from
 * them how many segments there are, which index a time falls in, and the time range and URL of an
 * index. Parsing starts at DASHSegmentInfo::ParseChild, which creates the object for the element;
 * its Parse takes the attributes from the start tag, then hands nested tags on until the end tag.
 * InheritFrom later fills in whole elements the level lacks. The queries share one index space:
 * numberOffset and timeOffset, moved by ApplyRefresh, map an index given out before a manifest
 * refresh onto the current template. Indices -1 and -2 stand for initialization and bitstream
 * switching.
 */
#include "mediaengine/manifests/DASHSegmentInfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/manifests/DASHAdaptationSet.h"
#include "mediaengine/manifests/XmlTokenizer.h"

namespace {

using Wide = __int128;

// Values a manifest claims beyond int64 saturate rather than wrap.
int64_t Clamp(Wide v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Timescale units to ns, truncating; a time scale of 0 leaves the value as it is.
int64_t ToNs(Wide units, uint32_t timescale) {
    if (timescale == 0) return Clamp(units);
    // The product stays inside 128 bits: a repeat count is below 2^31 and a duration below 2^63,
    // so their product is below 2^94, and the factor 10^9 adds fewer than 30 bits.
    return Clamp(units * 1000000000 / timescale);
}

// A missing attribute and text without leading digits both read as 0; strtoll saturates values
// beyond 64 bits.
int64_t ReadInt64(const char* text) { return text ? strtoll(text, nullptr, 10) : 0; }

UTF8String Latin1(const char* text) {
    UTF8String s;
    s.InitFromLatin1(text);
    return s;
}

// Null keeps an absent attribute apart from an empty one. DASHSegmentList::GetURL relies on this:
// a null URL means the range applies to the base URL.
std::unique_ptr<UTF8String> OptionalLatin1(const char* text) {
    if (!text) return nullptr;
    return std::make_unique<UTF8String>(Latin1(text));
}

// Copies the pointee, so the copy and the original can change independently; null stays null.
template <typename T>
std::unique_ptr<T> CopyOf(const std::unique_ptr<T>& p) {
    return p ? std::make_unique<T>(*p) : nullptr;
}

}  // namespace

// Expects token on the start tag of name and consumes tokens through the matching "/name". The
// callback gets a child's start tag and may read further, but must not read past that child's end.
// Depth is not tracked, so tags nested in a child the callback ignores are passed to the callback
// as well. The first nonzero status from the callback ends the loop and is returned.
int32_t ReadElement(XmlTokenizer* tokenizer, XmlToken* token, const char* name,
                    const std::function<int32_t(XmlToken*)>& child) {
    // A self-closing tag has no end tag to wait for; looping here would eat the elements that
    // follow it.
    if (token->selfClosing) return 0;
    const std::string end = std::string("/") + name;
    for (;;) {
        // Input that runs out before the end tag is an error, not an implicit close.
        if (tokenizer->Next(token, "") != 0) return 12;
        if (token->kind != kXmlElementTag) continue;
        if (end == token->text) return 0;
        if (token->text[0] == '/') continue;  // the end of a child without a reader of its own
        const int32_t r = child(token);
        if (r) return r;
    }
}

int32_t ReadBaseURL(XmlTokenizer* tokenizer, XmlToken* token, KernelArray<UTF8String>* into) {
    // Without text the element names no location of its own; taking the next tag for its
    // text would also swallow the element that follows.
    if (token->selfClosing) return 0;
    if (tokenizer->Next(token, "") != 0) return 12;
    // An end tag straight after the start tag is an empty element: it succeeds and appends
    // nothing. Another tag in that place is an error, since only text is expected inside.
    if (token->kind == kXmlElementTag) return strcmp(token->text, "/BaseURL") == 0 ? 0 : 12;
    into->Append(Latin1(token->text));
    if (tokenizer->Next(token, "") != 0 || token->kind != kXmlElementTag) return 12;
    return 0;
}

// Accepts "first-last" or a lone "first". "500-999" gives start 500 and length 500, as the last
// byte is included. Text in another form, such as "500-" or "-500", leaves hasRange false and
// start and length untouched.
void ReadByteRange(const char* text, bool* hasRange, int64_t* start, int64_t* length) {
    *hasRange = false;
    if (!text || !(*text >= '0' && *text <= '9')) return;
    const char* p = text;
    // Digits stop being added once the value reaches INT64_MAX, so a very long number can't
    // overflow even 128 bits; the remaining digits are still consumed, and Clamp brings the result
    // into range.
    Wide first = 0;
    while (*p >= '0' && *p <= '9') first = first < INT64_MAX ? first * 10 + (*p++ - '0') : (++p, first);
    // A lone start offset sets the range but not the length, which keeps the value the caller had
    // there.
    if (!*p) {
        *start = Clamp(first);
        *hasRange = true;
        return;
    }
    if (*p != '-' || !(p[1] >= '0' && p[1] <= '9')) return;
    ++p;
    Wide last = 0;
    while (*p >= '0' && *p <= '9') last = last < INT64_MAX ? last * 10 + (*p++ - '0') : (++p, last);
    if (*p) return;
    *start = Clamp(first);
    *length = Clamp(last - first + 1);
    *hasRange = true;
}

// The URL is held by unique_ptr, so copying has to be spelled out; the copy gets a string of its
// own.
DASHURLRecord::DASHURLRecord(const DASHURLRecord& o)
    : sourceURL(CopyOf(o.sourceURL)), hasRange(o.hasRange), rangeStart(o.rangeStart), rangeLength(o.rangeLength) {}

int32_t DASHURLRecord::Parse(XmlToken* token) {
    sourceURL = OptionalLatin1(token->GetAttribute("sourceURL"));
    ReadByteRange(token->GetAttribute("range"), &hasRange, &rangeStart, &rangeLength);
    // No tokenizer is passed in, so an end tag could not be consumed here. The element therefore
    // has to be self-closing.
    return token->selfClosing ? 0 : 12;
}

int32_t DASHTimelineEntry::Parse(XmlTokenizer* tokenizer, XmlToken* token) {
    const char* dText = token->GetAttribute("d");
    t = ReadInt64(token->GetAttribute("t"));
    const int64_t repeat = ReadInt64(token->GetAttribute("r"));
    // A repeat of -1 means an open-ended run and becomes 0x7FFFFFFE, one below INT32_MAX, so that
    // the segment count r + 1 still fits in 32 bits. Other values are clamped to the same upper
    // bound and to INT32_MIN.
    r = repeat == -1 ? 0x7FFFFFFE
                     : static_cast<int32_t>(repeat < INT32_MIN    ? INT32_MIN
                                            : repeat > 0x7FFFFFFE ? 0x7FFFFFFE
                                                                  : repeat);
    // The duration is the one mandatory attribute; an entry without it fails the parse.
    if (!dText) return 12;
    d = ReadInt64(dText);
    return ReadElement(tokenizer, token, "S", [](XmlToken*) { return 0; });
}

int32_t DASHSegmentTimeline::Parse(XmlTokenizer* tokenizer, XmlToken* token) {
    return ReadElement(tokenizer, token, "SegmentTimeline", [&](XmlToken* child) {
        if (strcmp(child->text, "S") != 0) return 0;
        if (!entries.InsertAt(entries.count, DASHTimelineEntry{0, 0, 0}) && entries.count == 0) return 0;
        return entries.data[entries.count - 1].Parse(tokenizer, child);
    });
}

// On entry n is an index into the whole timeline; on success it becomes the index within the entry
// found, and start and end are in ns. With timescale 1000 and entries {d 2000, r 2} and {d 1000, r
// 0}, n = 3 skips three segments (6 s) and yields 6 s to 7 s with n = 0. Times count from 0 at the
// first entry, and t is not consulted. On failure the outputs are untouched.
bool DASHSegmentTimeline::LocateIndex(int64_t* n, int64_t* start, int64_t* end, uint32_t timescale) const {
    // Each entry is scaled to ns on its own.
    Wide sumNs = 0;
    Wide left = *n;
    if (left < 0) return false;
    for (uint32_t i = 0; i < entries.count; ++i) {
        const DASHTimelineEntry& e = entries.data[i];
        // An entry stands for r + 1 segments; a negative r that reaches this point counts as a
        // single one.
        const Wide r = e.r < 0 ? 0 : e.r;
        if (left <= r) {
            *start = Clamp(sumNs + ToNs(left * e.d, timescale));
            *end = Clamp(sumNs + ToNs((left + 1) * e.d, timescale));
            *n = static_cast<int64_t>(left);
            return true;
        }
        sumNs += ToNs((r + 1) * e.d, timescale);
        left -= r + 1;
    }
    return false;
}

DASHSegmentBase::DASHSegmentBase(const DASHSegmentBase& o)
    : initialization(CopyOf(o.initialization)),
      representationIndex(CopyOf(o.representationIndex)),
      timescale(o.timescale),
      presentationTimeOffset(o.presentationTimeOffset),
      indexRange(o.indexRange),
      indexRangeExact(o.indexRangeExact) {}

// An attribute on the element wins, then the parent's value; with neither, the field keeps what it
// held. Only attributes are handled here, so an Initialization or RepresentationIndex of the
// parent is not picked up.
void DASHSegmentBase::ParseAttributes(XmlToken* token, const DASHSegmentBase* parent) {
    if (const char* v = token->GetAttribute("timescale"))
        timescale = static_cast<uint32_t>(strtoul(v, nullptr, 10));
    else if (parent)
        timescale = parent->timescale;
    // The offset is read but not applied: no time here subtracts it.
    presentationTimeOffset = 0;
    if (const char* v = token->GetAttribute("indexRange"))
        indexRange = Latin1(v);
    else if (parent)
        indexRange = parent->indexRange;
    if (const char* v = token->GetAttribute("indexRangeExact")) {
        // Besides the two words, a number is accepted: "1" is true, and text that is no number
        // reads as 0, hence false.
        indexRangeExact = strcmp(v, "true") == 0 ? true : strcmp(v, "false") == 0 ? false : strtol(v, nullptr, 10) != 0;
    } else if (parent) {
        indexRangeExact = parent->indexRangeExact;
    }
}

int32_t DASHSegmentBase::ParseChild(XmlToken* token) {
    std::unique_ptr<DASHURLRecord>* slot = nullptr;
    if (strcmp(token->text, "Initialization") == 0)
        slot = &initialization;
    else if (strcmp(token->text, "RepresentationIndex") == 0)
        slot = &representationIndex;
    // Tags this level doesn't know are reported as success, so ReadElement goes on past them.
    if (!slot) return 0;
    // Each of the two records may occur once per element; a repeat is an error rather than an
    // overwrite.
    if (*slot) return 12;
    *slot = std::make_unique<DASHURLRecord>();
    return (*slot)->Parse(token);
}

int32_t DASHSegmentBase::Parse(XmlTokenizer* tokenizer, XmlToken* token, const DASHSegmentBase* parent) {
    // Attributes must be read first: ReadElement advances the tokenizer into this same token, and
    // the start tag's contents are gone afterwards.
    ParseAttributes(token, parent);
    return ReadElement(tokenizer, token, "SegmentBase", [&](XmlToken* child) { return ParseChild(child); });
}

DASHMultipleSegmentBase::DASHMultipleSegmentBase(const DASHMultipleSegmentBase& o)
    : DASHSegmentBase(o),
      duration(o.duration),
      startNumber(o.startNumber),
      numberOffset(o.numberOffset),
      timeOffset(o.timeOffset),
      timeline(CopyOf(o.timeline)),
      bitstreamSwitching(CopyOf(o.bitstreamSwitching)) {}

void DASHMultipleSegmentBase::ParseAttributes(XmlToken* token, const DASHMultipleSegmentBase* parent) {
    if (const char* v = token->GetAttribute("duration"))
        duration = ReadInt64(v);
    else if (parent)
        duration = parent->duration;
    if (const char* v = token->GetAttribute("startNumber"))
        startNumber = static_cast<uint32_t>(strtoul(v, nullptr, 10));
    else if (parent)
        startNumber = parent->startNumber;
    if (parent && parent->startNumber != 0) startNumber = parent->startNumber;
    DASHSegmentBase::ParseAttributes(token, parent);
}

// Takes the two children that only multi-segment elements have and passes the rest down to the
// base class. As there, a second occurrence fails with 12.
int32_t DASHMultipleSegmentBase::ParseChild(XmlTokenizer* tokenizer, XmlToken* token) {
    if (strcmp(token->text, "SegmentTimeline") == 0) {
        if (timeline) return 12;
        timeline = std::make_unique<DASHSegmentTimeline>();
        return timeline->Parse(tokenizer, token);
    }
    if (strcmp(token->text, "BitstreamSwitching") == 0) {
        if (bitstreamSwitching) return 12;
        bitstreamSwitching = std::make_unique<DASHURLRecord>();
        return bitstreamSwitching->Parse(token);
    }
    return DASHSegmentBase::ParseChild(token);
}

// A zero timescale gives 0 here, where ToNs alone would return the raw units as if they were ns.
// CountSegments and IndexForTime take a result of 0 or less as "no duration" and so avoid dividing
// by it.
int64_t DASHMultipleSegmentBase::SegmentDurationNs() const { return timescale ? ToNs(duration, timescale) : 0; }

DASHSegmentURL::DASHSegmentURL(const DASHSegmentURL& o)
    : media(CopyOf(o.media)),
      hasMediaRange(o.hasMediaRange),
      mediaRangeStart(o.mediaRangeStart),
      mediaRangeLength(o.mediaRangeLength),
      index(CopyOf(o.index)),
      hasIndexRange(o.hasIndexRange),
      indexRangeStart(o.indexRangeStart),
      indexRangeLength(o.indexRangeLength) {}

int32_t DASHSegmentURL::Parse(XmlTokenizer* tokenizer, XmlToken* token) {
    media = OptionalLatin1(token->GetAttribute("media"));
    index = OptionalLatin1(token->GetAttribute("index"));
    ReadByteRange(token->GetAttribute("mediaRange"), &hasMediaRange, &mediaRangeStart, &mediaRangeLength);
    ReadByteRange(token->GetAttribute("indexRange"), &hasIndexRange, &indexRangeStart, &indexRangeLength);
    // The element has no children of interest; the empty callback just lets ReadElement move past
    // the end tag.
    return ReadElement(tokenizer, token, "SegmentURL", [](XmlToken*) { return 0; });
}

// The vector holds unique_ptrs, so the entries are cloned one at a time and in order, since the
// position is the segment index.
DASHSegmentList::DASHSegmentList(const DASHSegmentList& o) : DASHMultipleSegmentBase(o), href(o.href) {
    for (const auto& u : o.segmentURLs) segmentURLs.push_back(std::make_unique<DASHSegmentURL>(*u));
}

// URLs are appended to those already present and never cleared, which lets a second call on the
// same list add a remote document's entries after the local ones.
int32_t DASHSegmentList::Parse(XmlTokenizer* tokenizer, XmlToken* token, const DASHSegmentList* parent) {
    DASHMultipleSegmentBase::ParseAttributes(token, parent);
    if (const char* v = token->GetAttribute("xlink:href")) href = Latin1(v);
    return ReadElement(tokenizer, token, "SegmentList", [&](XmlToken* child) {
        if (strcmp(child->text, "SegmentURL") == 0) {
            // Caps a list at 131072 URLs. Further entries are dropped without failing the parse;
            // if one has an end tag, ReadElement skips it like that of an unknown child.
            if (segmentURLs.size() >= 0x20000) return 0;
            segmentURLs.push_back(std::make_unique<DASHSegmentURL>());
            return segmentURLs.back()->Parse(tokenizer, child);
        }
        return DASHMultipleSegmentBase::ParseChild(tokenizer, child);
    });
}

bool DASHSegmentList::GetURL(int32_t n, UTF8String* url, int64_t* rangeStart, int64_t* rangeLength) const {
    // A record without its URL but with a range is a range of the base URL
    // (what a single-file MPD writes); url already holds that base.
    if (n == -1) {
        // An initialization needs a URL or a range to be usable; with neither there is nothing to
        // fetch.
        if (!initialization || (!initialization->sourceURL && !initialization->hasRange)) return false;
        if (initialization->sourceURL) *url = *initialization->sourceURL;
        if (initialization->hasRange) {
            *rangeStart = initialization->rangeStart;
            *rangeLength = initialization->rangeLength;
        }
        return true;
    }
    // Here n counts from 0 within this list; startNumber plays no part.
    if (n < 0 || static_cast<size_t>(n) >= segmentURLs.size()) return false;
    const DASHSegmentURL& u = *segmentURLs[static_cast<size_t>(n)];
    if (!u.media && !u.hasMediaRange) return false;
    if (u.media) *url = *u.media;
    // The range outputs are written only if the entry has a range, so a caller must preset them to
    // tell a whole resource from a part.
    if (u.hasMediaRange) {
        *rangeStart = u.mediaRangeStart;
        *rangeLength = u.mediaRangeLength;
    }
    return true;
}

int32_t DASHSegmentTemplate::Parse(XmlTokenizer* tokenizer, XmlToken* token, const DASHSegmentTemplate* parent) {
    DASHMultipleSegmentBase::ParseAttributes(token, parent);
    if (const char* v = token->GetAttribute("media")) media = Latin1(v);
    if (const char* v = token->GetAttribute("initialization")) initialization = Latin1(v);
    if (const char* v = token->GetAttribute("index")) index = Latin1(v);
    if (const char* v = token->GetAttribute("bitstreamSwitching")) bitstreamSwitchingTemplate = Latin1(v);
    return ReadElement(tokenizer, token, "SegmentTemplate",
                       [&](XmlToken* child) { return DASHMultipleSegmentBase::ParseChild(tokenizer, child); });
}

// Expands the pattern for n (-1 initialization, -2 bitstream switching, otherwise media) and
// appends the result to what url holds, unlike DASHSegmentList::GetURL, which replaces url when a
// record names one. Returns false with url unchanged if the pattern is empty or the timeline has
// no such segment.
bool DASHSegmentTemplate::BuildURL(int32_t n, UTF8String* url, const char* representationId, uint32_t bandwidth) const {
    const UTF8String* pattern = &media;
    int64_t number = 0, time = 0;
    if (n == -1) {
        pattern = &initialization;
    } else if (n == -2) {
        pattern = &bitstreamSwitchingTemplate;
    } else {
        // The number of an index survives a refresh. With startNumber 1, index 14 is number 15;
        // after a refresh to startNumber 11, numberOffset is 10 and 14 + 11 - 10 is still 15.
        // Unsigned arithmetic makes extreme values wrap instead of being undefined.
        number = static_cast<int32_t>(static_cast<uint32_t>(n) + startNumber - static_cast<uint32_t>(numberOffset));
        const int64_t i = static_cast<int64_t>(n) - numberOffset;
        if (timeline) {
            Wide sum = 0, left = i;
            bool found = false;
            // Sums in timescale units, not ns, because $Time$ is written in those units. For
            // entries {t 900, d 100, r 2} and {t 0, d 50, r 0}, i = 3 passes the first entry at
            // 900 + 300 and yields 1200. A negative i, a segment before the current timeline, is
            // never found.
            for (uint32_t k = 0; k < timeline->entries.count && left >= 0; ++k) {
                const DASHTimelineEntry& e = timeline->entries.data[k];
                // The segments are named from the media time their entry starts at,
                // when it gives one (a live stream's timeline seldom starts at 0).
                if (e.t > 0) sum = e.t;
                const Wide r = e.r < 0 ? 0 : e.r;
                if (left <= r) {
                    sum += left * e.d;
                    found = true;
                    break;
                }
                sum += (r + 1) * e.d;
                left -= r + 1;
            }
            if (!found) return false;
            time = Clamp(sum);
        } else {
            time = Clamp(static_cast<Wide>(i) * duration);
        }
    }
    if (!pattern->length) return false;
    std::string out;
    const std::string t(pattern->data, pattern->length);
    // Copies plain text and replaces $...$ identifiers; "$$" gives one dollar sign. On a malformed
    // or unknown identifier the loop stops, and what has been expanded up to that point is used.
    for (size_t p = 0; p < t.size();) {
        if (t[p] != '$') {
            out.push_back(t[p++]);
            continue;
        }
        if (p + 1 >= t.size()) break;
        if (t[p + 1] == '$') {
            out.push_back('$');
            p += 2;
            continue;
        }
        static const char* const kNames[] = {"RepresentationID", "Number", "Bandwidth", "Time"};
        int which = -1;
        for (int k = 0; k < 4 && which < 0; ++k) {
            if (t.compare(p + 1, strlen(kNames[k]), kNames[k]) == 0) which = k;
        }
        if (which < 0) break;
        size_t q = p + 1 + strlen(kNames[which]);
        int width = -1;
        if (q < t.size() && t[q] == '%') {
            // The one format accepted is %0, a width and d: "$Number%05d$" turns 42 into 00042.
            if (q + 1 >= t.size() || t[q + 1] != '0') break;
            q += 2;
            // The digit loop ends as soon as the width passes 64, so w can't overflow however many
            // digits follow; such a width is then rejected.
            int w = 0;
            while (q < t.size() && t[q] >= '0' && t[q] <= '9' && w <= 64) w = w * 10 + (t[q++] - '0');
            if (w > 64 || q >= t.size() || t[q] != 'd') break;
            ++q;
            width = w;
        }
        // The closing dollar sign is what rejects a longer name that merely begins with a known
        // one, such as "$Numbers$".
        if (q >= t.size() || t[q] != '$') break;
        std::string value;
        if (which == 0) {
            value = representationId ? representationId : "";
        } else {
            const long long v = which == 1 ? number : which == 2 ? static_cast<long long>(bandwidth) : time;
            char b[32];
            snprintf(b, sizeof b, "%lld", v);
            value = b;
        }
        // Pads with zeros up to the width; a longer value is never cut.
        if (width > 0 && static_cast<int>(value.size()) < width)
            value.insert(0, static_cast<size_t>(width) - value.size(), '0');
        out += value;
        p = q + 1;
    }
    UTF8StringBuilder b;
    b.InitFromString(*url);
    b.AppendBytes(out.size(), out.data());
    url->InitFromBuilder(b);
    return true;
}

// Takes over a newer copy of the template while indices already handed out keep their meaning. In
// the timeline case the steps depend on order: the time shift is measured on the old timeline, so
// it has to be computed before that timeline is replaced.
int32_t DASHSegmentTemplate::ApplyRefresh(const DASHSegmentTemplate* refreshed, int64_t timeNs) {
    if (!refreshed) return 6;
    // How many segments the window moved forward. Subtracting unsigned and casting to signed gives
    // a negative k when startNumber went down.
    const int32_t k = static_cast<int32_t>(refreshed->startNumber - startNumber);
    numberOffset = static_cast<int32_t>(static_cast<uint32_t>(numberOffset) + static_cast<uint32_t>(k));
    startNumber = refreshed->startNumber;
    if (!timeline) {
        timeOffset = Clamp(static_cast<Wide>(timeOffset) + timeNs);
        return 0;
    }
    // The start of old segment k, each entry scaled on its own.
    Wide moved = 0, left = k < 0 ? -static_cast<Wide>(k) : k;
    // Adds up the length of the first |k| old segments. With 4 s segments and startNumber going
    // from 1 to 3, k is 2 and timeOffset grows by 8 s; index 2 then maps to position 0 and still
    // starts at 8 s. If the old timeline has fewer segments, only those present are counted.
    for (uint32_t i = 0; i < timeline->entries.count && left > 0; ++i) {
        const DASHTimelineEntry& e = timeline->entries.data[i];
        const Wide r = e.r < 0 ? 0 : e.r;
        const Wide take = left < r + 1 ? left : r + 1;
        moved += ToNs(take * e.d, timescale);
        left -= take;
    }
    timeOffset = Clamp(static_cast<Wide>(timeOffset) + (k < 0 ? -moved : moved));
    if (!refreshed->timeline) return 6;
    // A deep copy, so the refreshed template can be destroyed afterwards.
    timeline = std::make_unique<DASHSegmentTimeline>(*refreshed->timeline);
    return 0;
}

// Other tags return 0 with nothing consumed, so a caller may offer any child. A repeated
// SegmentBase or SegmentTemplate replaces the earlier one, while SegmentLists accumulate. The
// parent's element of the same kind supplies default attributes; for lists that is the parent's
// last one.
int32_t DASHSegmentInfo::ParseChild(const DASHSegmentInfo* parentInfo, XmlTokenizer* tokenizer, XmlToken* token,
                                    DASHPeriodParent* period) {
    if (strcmp(token->text, "SegmentBase") == 0) {
        base = std::make_unique<DASHSegmentBase>();
        return base->Parse(tokenizer, token, parentInfo ? parentInfo->base.get() : nullptr);
    }
    if (strcmp(token->text, "SegmentTemplate") == 0) {
        segmentTemplate = std::make_unique<DASHSegmentTemplate>();
        return segmentTemplate->Parse(tokenizer, token, parentInfo ? parentInfo->segmentTemplate.get() : nullptr);
    }
    if (strcmp(token->text, "SegmentList") == 0) {
        lists.push_back(std::make_unique<DASHSegmentList>());
        const DASHSegmentList* parent =
            parentInfo && !parentInfo->lists.empty() ? parentInfo->lists.back().get() : nullptr;
        DASHSegmentList* list = lists.back().get();
        const int32_t status = list->Parse(tokenizer, token, parent);
        // Without a period, a list's remote reference is not followed and the local content stands
        // alone.
        if (status != kSuccess || !period) return status;
        // A remote list's document adds its SegmentURLs after those written in place.
        std::function<int32_t(XmlTokenizer*, XmlToken*)> again = [&](XmlTokenizer* t, XmlToken* first) {
            const int32_t r = list->Parse(t, first, parent);
            return r != kSuccess ? r : FetchRemoteElement(period, &list->href, "SegmentList", again);
        };
        // The callback passes itself on, so a fetched list that refers to a further document is
        // followed in turn, all into the same list object. It captures locals by reference, itself
        // included, and so must not be called after this function returns.
        return FetchRemoteElement(period, &list->href, "SegmentList", again);
    }
    return 0;
}

// Fills in kinds of element this level lacks and never merges into one it has; lists are taken all
// together or not at all. The copies are deep, so a later ApplyRefresh here leaves the parent
// alone. Meant to run after this level's children are parsed: inherited lists would otherwise come
// before its own.
void DASHSegmentInfo::InheritFrom(const DASHSegmentInfo& parentInfo) {
    if (!base && parentInfo.base) base = std::make_unique<DASHSegmentBase>(*parentInfo.base);
    if (!segmentTemplate && parentInfo.segmentTemplate)
        segmentTemplate = std::make_unique<DASHSegmentTemplate>(*parentInfo.segmentTemplate);
    if (lists.empty()) {
        for (const auto& l : parentInfo.lists) lists.push_back(std::make_unique<DASHSegmentList>(*l));
    }
}

// Lists take precedence over base, and base over template; with none of them, the BaseURL counts
// as one segment.
int32_t DASHSegmentInfo::CountSegments(int64_t periodDurationNs) const {
    if (!lists.empty()) {
        Wide sum = 0;
        for (const auto& l : lists) sum += l->segmentURLs.empty() ? -1 : static_cast<Wide>(l->segmentURLs.size());
        return static_cast<int32_t>(sum);
    }
    if (base) return 1;
    if (segmentTemplate) {
        const DASHSegmentTemplate& t = *segmentTemplate;
        Wide count = 0;
        if (t.timeline) {
            for (uint32_t i = 0; i < t.timeline->entries.count; ++i)
                count += static_cast<Wide>(t.timeline->entries.data[i].r) + 1;
        } else {
            const int64_t s = t.SegmentDurationNs();
            // Without a usable duration no current segment can be counted, which leaves just the
            // indices that refreshes have moved past.
            if (s <= 0) return t.numberOffset;
            // Rounds up so that a shorter last segment is counted: a 10 s period with 4 s segments
            // has 3.
            count = (static_cast<Wide>(periodDurationNs) + s - 1) / s;
        }
        // Keeps the count in the same space as the indices: it includes segments dropped by
        // refreshes, so the last index is count - 1.
        count += t.numberOffset;
        // An open-ended entry alone contributes 2147483647, so adding an offset can pass the int32
        // range; the result saturates.
        return count > INT32_MAX ? INT32_MAX : count < INT32_MIN ? INT32_MIN : static_cast<int32_t>(count);
    }
    return 1;
}

int32_t DASHSegmentInfo::IndexForTime(int64_t timeNs) const {
    if (!lists.empty()) {
        if (timeNs <= 0) return 0;
        Wide result = 0, t = timeNs;
        for (const auto& l : lists) {
            const int64_t s = l->SegmentDurationNs();
            if (s <= 0) break;
            Wide n = t / s;
            const Wide count = static_cast<Wide>(l->segmentURLs.size());
            // A time past the end of a list yields its full count. With a single list of five 2 s
            // segments, 30 s gives 5, one past the last index.
            if (n > count) n = count;
            result += n;
            t -= n * s;
            if (t <= 0) break;
        }
        return static_cast<int32_t>(result > INT32_MAX ? INT32_MAX : result);
    }
    if (!segmentTemplate) return 0;
    const DASHSegmentTemplate& tp = *segmentTemplate;
    if (tp.timeline) {
        if (tp.timeline->entries.count == 0) return tp.numberOffset;
        // Measures from the start of the current timeline, then walks the entries, subtracting
        // their spans. With entries of three 2 s segments and one 3 s segment, 7 s leaves 1 s
        // after the first entry and gives index 3. A time after the last entry gives one past the
        // last index.
        Wide x = static_cast<Wide>(timeNs) - tp.timeOffset, result = 0;
        for (uint32_t i = 0; i < tp.timeline->entries.count; ++i) {
            const DASHTimelineEntry& e = tp.timeline->entries.data[i];
            const Wide f = ToNs(e.d, tp.timescale);
            const Wide span = (static_cast<Wide>(e.r) + 1) * f;
            // The check on f also guards the division below: an entry whose duration scales to 0
            // ns is stepped over, still counting its segments.
            if (f > 0 && x < span) {
                result += x / f;
                break;
            }
            x -= span;
            result += static_cast<Wide>(e.r) + 1;
        }
        result += tp.numberOffset;
        return static_cast<int32_t>(result > INT32_MAX ? INT32_MAX : result < INT32_MIN ? INT32_MIN : result);
    }
    // With 2 s segments, timeOffset 20 s and numberOffset 10, a time of 25 s gives 5 / 2 + 10 =
    // 12, and GetTimeRange places index 12 at 24 s to 26 s.
    const int64_t s = tp.SegmentDurationNs();
    if (s <= 0) return 0;
    // The inverse of GetTimeRange, which a refresh moves by timeOffset and numberOffset.
    const Wide n = (static_cast<Wide>(timeNs) - tp.timeOffset) / s + tp.numberOffset;
    return static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
}

bool DASHSegmentInfo::GetTimeRange(int32_t n, int64_t* start, int64_t* end) const {
    // The base's initialization is the level's, also where lists give the media segments
    // (as GetURL answers it).
    if (base && n == -1) {
        *start = *end = 0;
        return base->initialization != nullptr;
    }
    // The single segment of a SegmentBase has no times of its own; start and end keep what the
    // caller preset, so they must be set before the call.
    if (base && lists.empty() && n >= 0) return true;
    if (lists.empty()) {
        // Without any segment information the BaseURL is the one segment, over the whole
        // period: its bounds are those preset.
        if (!segmentTemplate) return !base && n == 0;
        const DASHSegmentTemplate& t = *segmentTemplate;
        // Initialization and bitstream switching data occupy no media time. Success here does not
        // promise a URL: BuildURL still fails if the pattern is empty.
        if (n == -1 || n == -2) {
            *start = *end = 0;
            return true;
        }
        // From the lasting index to a position in the current template. LocateIndex may overwrite
        // i, but nothing reads it afterwards in that branch.
        int64_t i = static_cast<int64_t>(n) - t.numberOffset;
        if (t.timeline) {
            if (!t.timeline->LocateIndex(&i, start, end, t.timescale)) return false;
        } else {
            const Wide s = t.SegmentDurationNs();
            *start = Clamp(static_cast<Wide>(i) * s);
            *end = Clamp(static_cast<Wide>(i + 1) * s);
        }
        *start = Clamp(static_cast<Wide>(*start) + t.timeOffset);
        *end = Clamp(static_cast<Wide>(*end) + t.timeOffset);
        return true;
    }
    if (n < 0) return false;
    for (const auto& l : lists) {
        if (l->segmentURLs.size() > static_cast<size_t>(n)) {
            const Wide s = l->SegmentDurationNs();
            *start = Clamp(static_cast<Wide>(n) * s);
            *end = Clamp(static_cast<Wide>(n + 1) * s);
            return true;
        }
    }
    return false;
}

bool DASHSegmentInfo::GetURL(int32_t n, UTF8String* url, const char* representationId, uint32_t bandwidth,
                             int64_t* rangeStart, int64_t* rangeLength) const {
    if (base) {
        if (n == -1) {
            if (!base->initialization || !base->initialization->sourceURL) return false;
            *url = *base->initialization->sourceURL;
            if (base->initialization->hasRange) {
                *rangeStart = base->initialization->rangeStart;
                *rangeLength = base->initialization->rangeLength;
            }
            return true;
        }
        // For a media segment a SegmentBase without lists supplies no URL; false leaves url as the
        // caller passed it.
        if (lists.empty()) return false;
    }
    if (lists.empty()) {
        if (segmentTemplate) return segmentTemplate->BuildURL(n, url, representationId, bandwidth);
        // Without segment information only index 0 exists, and its URL is the base that url
        // already holds.
        return n == 0;
    }
    // The initialization is taken from the first list alone; later lists are not searched for one.
    if (n == -1) return lists.front()->GetURL(-1, url, rangeStart, rangeLength);
    for (const auto& l : lists) {
        if (l->GetURL(n, url, rangeStart, rangeLength)) return true;
    }
    return false;
}
