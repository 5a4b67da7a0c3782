/*
 * Reads an AdaptationSet element into a record that owns its representations and content
 * components, then serves the playing position and URLs of the chosen representation. Parse reads
 * the local element, lays a remote one over it through ParseRemote and ends in Complete, which
 * works out the content flags that later calls branch on. SetCurrentRepresentation carries the
 * position over on a switch, AlignToTime sets it afresh, and GetSegmentURL and GetInitURL return
 * false until a representation is chosen. ApplyRefresh folds a newer parse into the templates held
 * here. Sets parsed on different threads share the group counter, so it is stepped atomically.
 */
#include "mediaengine/manifests/DASHAdaptationSet.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/kernel/Atomic.h"
#include "mediaengine/manifests/HLSAttributes.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"
#include "mediaengine/manifests/XmlTokenizer.h"

const char* const kDASHTrickModeScheme = "http://dashif.org/guidelines/trickmode";

namespace {

// Groups for sets without a "group" attribute, across every MPD of the process: each
// streamer parses its MPDs on its own thread.
int32_t groupCounter = 999;

UTF8String SetLatin1(const char* text) {
    UTF8String s;
    s.InitFromLatin1(text);
    return s;
}

// strtol stops at the first character that is not a digit, so "12px" gives 12; text without a
// leading number gives 0, which callers cannot tell from a written 0.
int32_t Int32(const char* v) { return static_cast<int32_t>(strtol(v, nullptr, 10)); }

// A string can have null data; the track entries get an empty C string in its place.
const char* TextOfSet(const UTF8String& s) { return s.data ? s.data : ""; }

// True when segments are found by index through a template or a list. Otherwise the position lives
// in segmentRanges, and a switch has to turn it into a time.
bool HasSegmentAddressing(const DASHRepresentation* r) {
    return r->segmentInfo.segmentTemplate || !r->segmentInfo.lists.empty();
}

}  // namespace

// The result doubles as a bit number: Complete sets 1 << kind, so video is 8, audio 2, text 4 and
// anything else 1. A new kind changes the tests on contentFlags too.
int32_t DASHContentKind(const UTF8String& t) {
    if (t.CompareCString("video") == 0) return 3;
    if (t.CompareCString("audio") == 0) return 1;
    if (t.CompareCString("text") == 0) return 2;
    return 0;
}

// Fills a component that has no element behind it, as Complete needs for a set that lists none.
void DASHContentComponent::Init(int32_t i, const UTF8String& l, const UTF8String& type, float p) {
    id = i;
    lang = l;
    contentType = type;
    par = p;
    kind = DASHContentKind(contentType);
}

// A missing attribute leaves its field as it was. Children are ignored: the callback returns 0 for
// them.
int32_t DASHContentComponent::Parse(XmlTokenizer* tokenizer, XmlToken* token) {
    if (const char* v = token->GetAttribute("id")) id = Int32(v);
    if (const char* v = token->GetAttribute("lang")) lang = SetLatin1(v);
    if (const char* v = token->GetAttribute("contentType")) contentType = SetLatin1(v);
    if (const char* v = token->GetAttribute("par")) par = ReadDASHRatio(v);
    const int32_t r = ReadElement(tokenizer, token, "ContentComponent", [](XmlToken*) { return 0; });
    kind = DASHContentKind(contentType);
    return r;
}

// currentRepresentation points into representations, so it must not be deleted on its own.
DASHAdaptationSet::~DASHAdaptationSet() {
    for (DASHRepresentation* r : representations) delete r;
    for (DASHContentComponent* c : contentComponents) delete c;
}

// href and profileRepresentation are not copied: the copy starts with no remote element to fetch
// and a null profile representation.
DASHAdaptationSet::DASHAdaptationSet(const DASHAdaptationSet& o, DASHPeriodParent* owner)
    : DASHCommonAttributes(o),
      contentFlags(o.contentFlags),
      period(owner),
      id(o.id),
      group(o.group),
      lang(o.lang),
      name(o.name),
      bitstreamSwitching(o.bitstreamSwitching),
      segmentAlignment(o.segmentAlignment),
      subsegmentAlignment(o.subsegmentAlignment),
      contentType(o.contentType),
      subsegmentStartsWithSAP(o.subsegmentStartsWithSAP),
      baseURLs(o.baseURLs),
      par(o.par),
      minBandwidth(o.minBandwidth),
      maxBandwidth(o.maxBandwidth),
      minWidth(o.minWidth),
      maxWidth(o.maxWidth),
      minHeight(o.minHeight),
      maxHeight(o.maxHeight),
      minFrameRate(o.minFrameRate),
      maxFrameRate(o.maxFrameRate),
      trickMode(o.trickMode) {
    // The parts of the segment info are held by unique pointers, so each one present is cloned and
    // an absent one stays null.
    if (o.segmentInfo.segmentTemplate)
        segmentInfo.segmentTemplate = std::make_unique<DASHSegmentTemplate>(*o.segmentInfo.segmentTemplate);
    for (const auto& l : o.segmentInfo.lists) segmentInfo.lists.push_back(std::make_unique<DASHSegmentList>(*l));
    if (o.segmentInfo.base) segmentInfo.base = std::make_unique<DASHSegmentBase>(*o.segmentInfo.base);
    for (const DASHContentComponent* c : o.contentComponents) {
        auto* copy = new DASHContentComponent(*c);
        // A copy that did not get into the array has no owner and must be freed here.
        if (!contentComponents.Append(copy)) delete copy;
    }
    for (const DASHRepresentation* r : o.representations) {
        auto* copy = new DASHRepresentation(*r, this);
        if (!representations.Append(copy)) {
            delete copy;
            continue;
        }
        // The selection has to move to our own copy, since the other set deletes its
        // representations with itself. If nothing was selected there, nothing is selected here.
        if (r == o.currentRepresentation) currentRepresentation = copy;
    }
}

// A remote element may carry an xlink:href of its own. ParseElement then stores it in href, and
// the inner call follows it while the outer fetch is still running, which is what the nesting
// limit counts.
int32_t DASHAdaptationSet::ParseRemote(DASHPeriodParent* owner, int32_t position) {
    return FetchRemoteElement(owner, &href, "AdaptationSet", [&](XmlTokenizer* t, XmlToken* first) {
        const int32_t status = ParseElement(owner, t, first, position, true);
        return status != kSuccess ? status : ParseRemote(owner, position);
    });
}

// Complete must come last: it derives the flags and the name from components and representations
// that the remote element may have added.
int32_t DASHAdaptationSet::Parse(DASHPeriodParent* owner, XmlTokenizer* tokenizer, XmlToken* token,
                                 int32_t position) {
    int32_t status = ParseElement(owner, tokenizer, token, position, false);
    if (status == kSuccess) status = ParseRemote(owner, position);
    if (status != kSuccess) return status;
    return Complete();
}

// With again set, defaults are not applied a second time: a remote element that leaves out id,
// group or bitstreamSwitching keeps what the local one gave, while attributes it does write
// replace the earlier values.
int32_t DASHAdaptationSet::ParseElement(DASHPeriodParent* owner, XmlTokenizer* tokenizer, XmlToken* token,
                                        int32_t position, bool again) {
    period = owner;
    DASHCommonAttributes::Parse(token, nullptr);
    if (const char* v = token->GetAttribute("id"))
        id = Int32(v);
    else if (!again)
        id = position;
    if (const char* v = token->GetAttribute("group"))
        group = Int32(v);
    else if (!again)
        group = AtomicIncrement(&groupCounter);
    if (const char* v = token->GetAttribute("lang")) lang = SetLatin1(v);
    if (const char* v = token->GetAttribute("contentType")) contentType = SetLatin1(v);
    if (const char* v = token->GetAttribute("par")) par = ReadDASHRatio(v);
    // Pairs each unsigned limit with its field so that one loop reads them; a limit that is not
    // written keeps its present value.
    const struct {
        const char* name;
        uint32_t* field;
    } limits[] = {{"minBandwidth", &minBandwidth}, {"maxBandwidth", &maxBandwidth}, {"minWidth", &minWidth},
                  {"maxWidth", &maxWidth},         {"minHeight", &minHeight},       {"maxHeight", &maxHeight}};
    for (const auto& l : limits)
        if (const char* v = token->GetAttribute(l.name)) *l.field = static_cast<uint32_t>(Int32(v));
    if (const char* v = token->GetAttribute("minFrameRate")) minFrameRate = ReadDASHFrameRate(v);
    if (const char* v = token->GetAttribute("maxFrameRate")) maxFrameRate = ReadDASHFrameRate(v);
    if (const char* v = token->GetAttribute("segmentAlignment")) segmentAlignment = ReadDASHBool(v);
    if (const char* v = token->GetAttribute("subsegmentAlignment")) subsegmentAlignment = ReadDASHBool(v);
    if (const char* v = token->GetAttribute("subsegmentStartsWidthSAP")) subsegmentStartsWithSAP = Int32(v);
    // The period's value is the default, taken on the first reading only, so that a remote element
    // cannot undo an explicit local value by silence.
    if (const char* v = token->GetAttribute("bitstreamSwitching"))
        bitstreamSwitching = ReadDASHBool(v);
    else if (owner && !again)
        bitstreamSwitching = owner->BitstreamSwitching();
    if (const char* v = token->GetAttribute("xlink:href")) href = SetLatin1(v);
    const int32_t status = ReadElement(tokenizer, token, "AdaptationSet", [&](XmlToken* child) -> int32_t {
        const char* n = child->text;
        // The Role value becomes the name, and Complete makes one up only when this left it empty.
        // With several Role elements the last value stands.
        if (strcmp(n, "Role") == 0) {
            if (const char* v = child->GetAttribute("value")) name = SetLatin1(v);
            return kSuccess;
        }
        if (strcmp(n, "Rating") == 0 || strcmp(n, "ViewPoint") == 0) return kSuccess;
        if (strcmp(n, "ContentComponent") == 0) {
            auto* c = new DASHContentComponent;
            // Appended before it is parsed, so the destructor frees it even when its own Parse
            // fails.
            if (!contentComponents.Append(c)) {
                delete c;
                return kOutOfMemory;
            }
            return c->Parse(tokenizer, child);
        }
        if (strcmp(n, "BaseURL") == 0) return ReadBaseURL(tokenizer, child, &baseURLs);
        if (strcmp(n, "Representation") == 0) {
            auto* r = new DASHRepresentation;
            if (!representations.Append(r)) {
                delete r;
                return kOutOfMemory;
            }
            // The count already includes r, so the first representation gets position 1. Children
            // from a remote element carry on from the local ones.
            return r->Parse(this, tokenizer, child, static_cast<int32_t>(representations.count));
        }
        if (strcmp(n, "EssentialProperty") == 0) {
            const char* scheme = child->GetAttribute("schemeIdUri");
            const char* value = child->GetAttribute("value");
            // Both the scheme and the value "1" must match. Nothing here clears the flag, so one
            // matching property is enough.
            if (scheme && value && strcmp(scheme, kDASHTrickModeScheme) == 0 && strcmp(value, "1") == 0)
                trickMode = true;
            return kSuccess;
        }
        // Any other child is offered to the segment info, along with the period's own when there
        // is an owner.
        return segmentInfo.ParseChild(owner ? owner->SegmentInfo() : nullptr, tokenizer, child, owner);
    });
    return status;
}

namespace {

// Timed text in MP4 samples: WebVTT ("wvtt") or TTML ("stpp", with its profile after a dot).
bool IsTextCodec(const UTF8String& codecs) {
    // The length test guards the four-byte compares. Only the prefix counts, so "stpp.ttml.im1t"
    // matches as well as plain "stpp".
    if (codecs.length < 4 || !codecs.data) return false;
    return std::memcmp(codecs.data, "wvtt", 4) == 0 || std::memcmp(codecs.data, "stpp", 4) == 0;
}

}  // namespace

// Needs at least one representation, since the fallbacks below read representations[0]. Flags are
// added to those already set, not replaced.
int32_t DASHAdaptationSet::Complete() {
    if (!representations.count) return kParseError;
    if (!contentComponents.count) {
        UTF8String type = contentType;
        if (!type.length) {
            // The set's own MIME type wins over that of its first representation.
            // "application/mp4" says nothing about the content, so it counts as text only when the
            // codec does too; an unknown type leaves contentType empty and gives kind 0.
            const UTF8String& mime = mimeType.length ? mimeType : representations[0]->mimeType;
            if (mime.CompareCString("video/mp4") == 0)
                contentType.InitFromCString("video");
            else if (mime.CompareCString("audio/mp4") == 0)
                contentType.InitFromCString("audio");
            else if (mime.CompareCString("text/vtt") == 0 || mime.CompareCString("application/ttml+xml") == 0 ||
                     (mime.CompareCString("application/mp4") == 0 &&
                      IsTextCodec(codecs.length ? codecs : representations[0]->codecs)))
                contentType.InitFromCString("text");
            type = contentType;
        }
        auto* c = new DASHContentComponent;
        c->Init(0, lang, type, par);
        if (!contentComponents.Append(c)) delete c;
    }
    for (const DASHContentComponent* c : contentComponents) contentFlags |= 1u << c->kind;
    // A component of any kind sets a bit, so zero here means that the default component could not
    // be appended.
    if (!contentFlags) return kParseError;
    // Video is tested before audio, so a set with flags 8 and 2 is named as video. The codecs
    // string is preferred to the fixed name for both.
    if (!name.length) {
        if (contentFlags & 8)
            name = codecs.length ? codecs : UTF8String("Main video");
        else if (contentFlags & 2)
            name = codecs.length ? codecs : UTF8String("Main audio");
        else if (contentFlags & 4)
            name.InitFromCString("Main CC");
        else
            name.InitFromCString("Empty!");
    }
    return kSuccess;
}

// With a BaseURL the steps nest: that base is resolved by the period first, then url against the
// result. Without one, url goes straight to the MPD's URL, and without a period it comes back
// unchanged.
UTF8String DASHAdaptationSet::ResolveURL(const UTF8String& url) const {
    if (!period) return url;
    UTF8String base;
    if (baseURLs.count) {
        base = period->ResolveURL(baseURLs[0]);
        return ResolvePlaylistURL(url, base, true);
    }
    return period->ResolveAgainstManifest(url);
}

// url is both input and output: the caller passes the base so far, the set's first BaseURL is
// appended as plain text, and the representation completes it.
bool DASHAdaptationSet::GetSegmentURL(int32_t index, UTF8String* url, int64_t* rangeStart,
                                      int64_t* rangeLength) const {
    if (!currentRepresentation) return false;
    if (baseURLs.count) {
        UTF8StringBuilder b;
        b.InitConcat(*url, baseURLs[0]);
        url->InitFromBuilder(b);
    }
    return currentRepresentation->GetURL(index, url, rangeStart, rangeLength);
}

// Returns false, with the outputs untouched, when there is nothing to initialise from.
bool DASHAdaptationSet::GetInitURL(UTF8String* url, int64_t* rangeStart, int64_t* rangeLength) const {
    const DASHRepresentation* r = currentRepresentation;
    if (!r) return false;
    if (!r->segmentInfo.base) {
        const auto& t = r->segmentInfo.segmentTemplate;
        // Without a SegmentBase, a template must name an initialization, and a set of lists must
        // not be empty.
        if (t ? t->initialization.length == 0 : r->segmentInfo.lists.empty()) return false;
    }
    *rangeStart = 0;
    *rangeLength = INT64_MAX;
    if (baseURLs.count) {
        UTF8StringBuilder b;
        b.InitConcat(*url, baseURLs[0]);
        url->InitFromBuilder(b);
    }
    // Index -1 asks for the initialization instead of a media segment. The range was preset to the
    // whole file, from 0 to INT64_MAX, for the case where GetURL leaves it alone.
    r->GetURL(-1, url, rangeStart, rangeLength);
    return true;
}

// Passing null just clears the selection, and a first selection keeps the representation's own
// position; only a switch between two carries the position over.
void DASHAdaptationSet::SetCurrentRepresentation(DASHRepresentation* r) {
    DASHRepresentation* c = currentRepresentation;
    if (r == c) return;
    if (c && r) {
        int64_t t = INT64_MAX;
        // An indexed representation hands on its segment index, so t stays at INT64_MAX. One read
        // by ranges has to give a time as well, because the new one may not have its ranges yet.
        if (!HasSegmentAddressing(c)) {
            if (c->rangeIndex >= 0 && c->segmentRanges.count) {
                const uint32_t n = c->segmentRanges.count;
                // With three ranges of 4 s from 0, index 1 gives 4 s; index 3, past the end, gives
                // the end of the last range, 8 + 4 = 12 s.
                t = uint32_t(c->rangeIndex) < n ? c->segmentRanges[uint32_t(c->rangeIndex)].start
                                                 : c->segmentRanges[n - 1].start + c->segmentRanges[n - 1].duration;
            } else {
                t = c->pendingTime;
            }
        }
        r->segmentIndex = c->segmentIndex;
        r->rangeIndex = c->rangeIndex;
        r->pendingTime = t;
        // -1 means that the old one had no range yet, so the place is looked up by time in the new
        // one's ranges.
        if (r->rangeIndex == -1) r->rangeIndex = r->RangeIndexAt(t);
    }
    currentRepresentation = r;
}

// Moves every representation, not just the current one, so that a later switch starts from the
// same time.
int64_t DASHAdaptationSet::AlignToTime(int64_t t, int64_t fallbackStart, int64_t fallbackEnd) {
    for (DASHRepresentation* r : representations) {
        r->segmentIndex = r->segmentInfo.IndexForTime(t);
        r->pendingTime = t;
        r->rangeIndex = r->RangeIndexAt(t);
    }
    // Returns the start of the segment that holds t, so playback begins on a segment boundary.
    // Text sets are left out and keep t itself, as does a set whose time range is not known.
    if (currentRepresentation && !(contentFlags & 4)) {
        int64_t start = fallbackStart, end = fallbackEnd;
        if (currentRepresentation->segmentInfo.GetTimeRange(currentRepresentation->segmentIndex, &start, &end))
            return start;
    }
    return t;
}

// Falls back to the first representation when none is chosen. INT64_MAX stands for a duration that
// is not known.
int64_t DASHAdaptationSet::GetSegmentDuration() const {
    const DASHRepresentation* r = currentRepresentation ? currentRepresentation
                                                        : (representations.count ? representations[0] : nullptr);
    if (!r) return INT64_MAX;
    const DASHSegmentInfo& info = r->segmentInfo;
    if (!info.lists.empty()) return info.lists[0]->SegmentDurationNs();
    if (info.base || !info.segmentTemplate) return INT64_MAX;
    const DASHSegmentTemplate& t = *info.segmentTemplate;
    if (t.timeline) {
        // An empty timeline has no mean: its duration is not known.
        if (!t.timeline->entries.count) return INT64_MAX;
        // The mean over the entries: at timescale 90000, d of 180000 and 360000 are 2 s and 4 s,
        // giving 3 s. The 128-bit sum is needed because d * 1000000000 leaves 64 bits once d
        // passes about 9.2 billion.
        __int128 sum = 0;
        for (const DASHTimelineEntry& e : t.timeline->entries)
            sum += t.timescale ? __int128(e.d) * 1000000000 / t.timescale : e.d;
        return static_cast<int64_t>(sum / t.timeline->entries.count);
    }
    return t.SegmentDurationNs();
}

// Each set goes into one group at most, video before audio before text. Trick-mode sets fail the
// video test, so one that carries only video is not offered as a track.
void DASHAdaptationSet::AddToMediaGroups(TrackDescriptionSet* tracks) const {
    TrackEntry e;
    e.name = TextOfSet(name);
    e.language = TextOfSet(lang);
    e.owner = this;
    if ((contentFlags & 8) && !trickMode) {
        tracks->AddVideo(e);
    } else if (contentFlags & 2) {
        tracks->AddAudio(e);
    } else if (contentFlags & 4) {
        e.kind = 2;
        e.available = 1;
        tracks->AddText(e);
    }
}

// Updates templates in place, so representation pointers held elsewhere stay valid. Each of our
// representations must be found again by id; extra ones in the refreshed set are not added.
int32_t DASHAdaptationSet::ApplyRefresh(const DASHAdaptationSet* refreshed, int64_t timeNs) {
    if (!refreshed) return kGenericError;
    // The first refreshed representation of each id, looked up rather than searched for
    // each of ours: a set of 15 000 representations took 14 s to refresh.
    std::unordered_map<std::string_view, const DASHRepresentation*> byId;
    // emplace keeps the first entry of a repeated id. The keys are views into the refreshed set's
    // strings, so that set must outlive the map.
    for (const DASHRepresentation* n : refreshed->representations)
        byId.emplace(std::string_view(n->id.data ? n->id.data : "", n->id.data ? n->id.length : 0), n);
    for (DASHRepresentation* r : representations) {
        if (!refreshed->representations.count) return kGenericError;
        const auto found = byId.find(std::string_view(r->id.data ? r->id.data : "", r->id.data ? r->id.length : 0));
        if (found == byId.end()) return kGenericError;
        const DASHRepresentation* match = found->second;
        // A refreshed representation that lost its template cannot carry the numbering on.
        if (r->segmentInfo.segmentTemplate) {
            // The match's template may be null here; ApplyRefresh of the template decides the
            // status.
            const int32_t status = r->segmentInfo.segmentTemplate->ApplyRefresh(match->segmentInfo.segmentTemplate.get(), timeNs);
            if (status != kSuccess) return status;
        }
    }
    return kSuccess;
}
