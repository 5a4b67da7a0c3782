/*
 * Loads an HLS playlist, picks a variant, loads that variant's media playlist and turns the result
 * into a period for the timeline. Load drives this: Parse fills the lists, OrderVariants sorts
 * them, the selector chooses, and LoadMediaPlaylist fetches the choice, turning to alternates when
 * it fails. The chosen playlist becomes current, which the time, cue and tag queries read. The
 * manifest owns its playlists and deletes them, but its period belongs to it only until the
 * timeline takes it. Failures travel as status codes, and a failed media playlist may be deleted
 * on the way.
 */
#include "mediaengine/manifests/HLSManifest.h"

#include <cstdio>
#include <cstdlib>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/FileReader.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/manifests/HLSAttributes.h"
#include "mediaengine/manifests/HLSPeriod.h"
#include "mediaengine/manifests/HLSPlaylistParser.h"
#include "mediaengine/manifests/Metadata.h"

namespace {

int64_t ParseClockNs() {
    IKernel* kernel = GetKernel();
    return kernel ? kernel->GetMonotonicTime() : 0;
}

bool SameUrl(const UTF8String& a, const UTF8String& b) { return UTF8String::Compare(a, b) == 0; }

LoadRequest WholeFile(const UTF8String& url) {
    LoadRequest r;
    r.url = url;
    r.wholeFile = 1;
    return r;
}

// The array holds pointers, so the arguments are pointers to pointers. Comparing rather than
// subtracting avoids overflow for bandwidths far apart.
int CompareBandwidth(const void* a, const void* b) {
    const int32_t x = (*static_cast<HLSMediaPlaylist* const*>(a))->bandwidth;
    const int32_t y = (*static_cast<HLSMediaPlaylist* const*>(b))->bandwidth;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Lowest bandwidth first. The qsort fallback promises no order between equal bandwidths, and the
// index fields of the playlists are left for the caller to rewrite.
void SortByBandwidth(KernelArray<HLSMediaPlaylist*>& list) {
    if (IKernel* k = GetKernel()) {
        k->Sort(list.data, list.count, sizeof(HLSMediaPlaylist*), CompareBandwidth);
        return;
    }
    qsort(list.data, list.count, sizeof(HLSMediaPlaylist*), CompareBandwidth);
}

// Where the "hls.parseManifest" trace goes.
struct ParseTrace {
    // Works by scope: the constructor begins the trace and the destructor ends it with the elapsed
    // time, so the object has to live exactly as long as the parse it measures. Without a tracer
    // it reports nothing.
    ParseTrace(NetworkingParams* params, const UTF8String& detail) : tracer(params ? params->tracer : nullptr) {
        start = ParseClockNs();
        if (tracer) token = tracer->BeginTrace("hls.parseManifest", detail.data ? detail.data : "", &start);
    }
    ~ParseTrace() {
        if (!tracer) return;
        const int64_t elapsed = ParseClockNs() - start;
        tracer->EndTrace(token, &elapsed);
    }
    RequestTracer* tracer;
    int64_t start = 0;
    int64_t token = 0;
};

}  // namespace

// Answers only kind 3 and gives null for others. The factory's own owner_ is preferred to the
// engine member.
ManifestBase* HLSManifestFactory::CreateManifest(int32_t kind, const UTF8String& url, PeriodTimeline* timeline,
                                                 NetworkingParams* networkConfiguration, bool useRedirectedUrl) {
    if (kind != 3) return nullptr;
    return new HLSManifest(url, timeline, owner_ ? owner_ : engine, useRedirectedUrl, networkConfiguration);
}

HLSManifest::HLSManifest(const UTF8String& u, PeriodTimeline* t, IEngine* e, bool redirect, NetworkingParams* n)
    : ManifestBase(u, t, e, redirect, n) {
    dynamic = true;
}

// Playlists are deleted outright, while the renditions' manifests are reference counted and only
// released. A period already handed to the timeline is no longer in the period member, so
// ClearPeriods does not touch it.
HLSManifest::~HLSManifest() {
    ClearPeriods();
    for (HLSMediaPlaylist* p : alternates) delete p;
    for (HLSMediaPlaylist* p : variants) delete p;
    for (HLSMediaPlaylist* p : iFramePlaylists) delete p;
    for (HLSRenditionInfo& r : renditions)
        if (r.manifest) r.manifest->Release();
    if (lastSubtitleManifest) lastSubtitleManifest->Release();
}

// This is the end of the last segment, not the sum of the durations: a last segment starting at 20
// s and lasting 10 s gives 30 s, even if the first one starts after zero.
int64_t HLSManifest::GetDuration() {
    if (!segments || !segments->count) return 0;
    const HLSSegment* last = (*segments)[segments->count - 1];
    return last->startTime + last->duration;
}

int64_t HLSManifest::GetStartTime() { return current && current->segments.count ? current->FirstStart() : 0; }

int64_t HLSManifest::GetEndTime() { return current && current->segments.count ? current->End() : 0; }

// With cueBase 5 and cues at 1, 4 and 9 s, the range 3 to 10 s gives 6 and 7. When no cue fits, -1
// and -2 make a loop from first to last run zero times. Without a current playlist the outputs
// stay untouched.
void HLSManifest::GetCuePointRange(int64_t start, int64_t end, int32_t* first, int32_t* last) {
    if (!current) return;
    *first = -1;
    *last = -2;
    for (uint32_t i = 0; i < current->cues.count; ++i) {
        const int64_t t = current->cues[i].timeNs;
        if (*first < 0) {
            if (t >= start && t <= end) *first = *last = current->cueBase + static_cast<int32_t>(i);
        } else if (t <= end) {
            *last = current->cueBase + static_cast<int32_t>(i);
        }
    }
}

Metadata* HLSManifest::GetCuePoint(int32_t number, int64_t* time) {
    if (!current) return nullptr;
    // Cue numbers count from cueBase, not from the start of the array. The subtraction is done in
    // 64 bits so that no pair of 32-bit values can overflow it.
    const int64_t i = int64_t(number) - current->cueBase;
    if (i < 0 || i >= int64_t(current->cues.count)) return nullptr;
    if (time) *time = current->cues[static_cast<uint32_t>(i)].timeNs;
    return current->cues[static_cast<uint32_t>(i)].tag;
}

// Numbers and the empty answer work as in GetCuePointRange, with tagLineBase as the base and the
// line's localTime as the time.
void HLSManifest::GetSubscribedTagRange(int64_t start, int64_t end, int32_t* first, int32_t* last) {
    if (!current) return;
    *first = -1;
    *last = -2;
    for (uint32_t i = 0; i < current->tagLines.count; ++i) {
        const int64_t t = current->tagLines[i].localTime;
        if (*first < 0) {
            if (t >= start && t <= end) *first = *last = current->tagLineBase + static_cast<int32_t>(i);
        } else if (t <= end) {
            *last = current->tagLineBase + static_cast<int32_t>(i);
        }
    }
}

const char* HLSManifest::GetSubscribedTag(int32_t number, int64_t* time) {
    if (!current) return nullptr;
    const int64_t i = int64_t(number) - current->tagLineBase;
    if (i < 0 || i >= int64_t(current->tagLines.count)) return nullptr;
    if (time) *time = current->tagLines[static_cast<uint32_t>(i)].localTime;
    // Points into the tag line's own text, so a caller that needs it after the line is gone has to
    // copy it.
    return current->tagLines[static_cast<uint32_t>(i)].name.data;
}

// Safe to repeat, since the pointer is cleared and deleting null does nothing.
void HLSManifest::ClearPeriods() {
    delete period;
    period = nullptr;
}

void HLSManifest::InsertPeriodsInto(uint32_t index, KernelArray<PeriodBase*>* periods) {
    // The manifest's own period goes first: once handed over nothing of the
    // manifest points back at it, so the two cannot keep each other alive.
    HLSPeriod* p = period ? period : new HLSPeriod(this);
    if (p == period) {
        // Start and length are taken afresh at the hand-over, because the current playlist may
        // differ from the one the period was made from. A first start of 10 s and an end of 70 s
        // give a duration of 60 s.
        p->localStart = GetStartTime();
        p->duration = GetEndTime() - p->localStart;
        p->userData = 0;
    }
    // Ownership moves only when the insertion succeeds. On failure the manifest's own period stays
    // where it is, while one made just for this call is deleted.
    if (!periods->InsertAt(index, p)) {
        if (p != period) delete p;
        return;
    }
    if (p == period) period = nullptr;
}

void HLSManifest::AppendPeriodsTo(KernelArray<PeriodBase*>* periods) {
    if (period) periods->Append(period);
    // The timeline owns it from here on.
    period = nullptr;
}

int32_t HLSManifest::Parse(const char* bytes, int64_t length, const UTF8String& base, bool masterAllowed,
                           int32_t renditionType) {
    // Without a timeline there are no tag subscriptions, and the parser receives null.
    const auto* subscriptions =
        timeline ? static_cast<const HLSTagSubscriptions*>(timeline->GetSubscribedTagsObject()) : nullptr;
    HLSPlaylistParser parser(engine, this, bytes, length, subscriptions,
                             networkSettings && networkSettings->useParentManifestQueryParameters);
    const int32_t status = parser.Parse(base, masterAllowed, renditionType);
    DropVariantLookup();
    // A preferred start found in the playlist reaches the timeline whatever the status of the
    // parse.
    if (timeline && parser.start.present) {
        PreferredStart start;
        start.timeOffset = parser.start.timeOffset;
        start.precise = parser.start.precise;
        start.present = true;
        timeline->SetPreferredStart(start);
    }
    return status;
}

// Sorts only lists marked unsorted, so repeated calls cost little. A caller that wants the
// selector reset can set the flag again, as Load does after a failed playlist.
void HLSManifest::OrderVariants(ABRSelector* selector) {
    bool sorted = false;
    if (variantsUnsorted && variants.count) {
        SortByBandwidth(variants);
        for (uint32_t i = 0; i < variants.count; ++i) {
            variants[i]->index = static_cast<int32_t>(i);
            // The alternates array itself is not sorted, so the positions in alternateIndices stay
            // valid. Each alternate takes the new index of the variant it stands in for.
            for (int32_t a : variants[i]->alternateIndices)
                if (a >= 0 && uint32_t(a) < alternates.count) alternates[static_cast<uint32_t>(a)]->index = int32_t(i);
        }
        variantsUnsorted = false;
        sorted = true;
    }
    if (iFramesUnsorted && iFramePlaylists.count) {
        SortByBandwidth(iFramePlaylists);
        for (uint32_t i = 0; i < iFramePlaylists.count; ++i) iFramePlaylists[i]->index = static_cast<int32_t>(i);
        iFramesUnsorted = false;
        sorted = true;
    }
    // The selector's choice was made against the old positions, so it is reset once either list
    // has been reordered.
    if (sorted && selector) selector->ResetSelection();
}

// Clears the manifest's pointers to p before it is deleted. segments goes together with current
// because it points into that playlist.
void HLSManifest::Forget(HLSMediaPlaylist* p) {
    if (fillTarget == p) fillTarget = nullptr;
    if (current == p) {
        current = nullptr;
        segments = nullptr;
    }
    if (previous == p) previous = nullptr;
}

// Takes p out of its list without deleting it; that remains with the caller. The playlists behind
// it move up one place, so their index fields are renumbered to match.
bool HLSManifest::RemovePlaylist(HLSMediaPlaylist* p) {
    KernelArray<HLSMediaPlaylist*>& list = p->iFrameOnly ? iFramePlaylists : variants;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list[i] != p) continue;
        list.RemoveAt(i);
        for (uint32_t j = i; j < list.count; ++j) list[j]->index = static_cast<int32_t>(j);
        return true;
    }
    return false;
}

// The text that goes with listener notifications, for example "url::=U,periodIndex::=0" for an
// address U; without a timeline the period index is 0.
UTF8String HLSManifest::PeriodText(const UTF8String& u) {
    UTF8StringBuilder b;
    b.InitFromCString("url::=");
    b.AppendString(u);
    char number[32];
    snprintf(number, sizeof number, ",periodIndex::=%d", timeline ? timeline->GetCurrentPeriodIndex() : 0);
    b.AppendCString(number);
    UTF8String text;
    text.InitFromBuilder(b);
    return text;
}

UTF8String HLSManifest::RenditionText(const HLSRenditionInfo& r) {
    UTF8StringBuilder b;
    b.InitFromString(PeriodText(r.uri));
    b.AppendCString(",trackType::=");
    b.AppendSanitized(r.type);
    b.AppendCString(",trackGroupID::=");
    b.AppendSanitized(r.groupId);
    b.AppendCString(",trackName::=");
    b.AppendSanitized(r.name);
    UTF8String text;
    text.InitFromBuilder(b);
    return text;
}

// Builds the address for the request and leaves the stored one alone, so each request can carry a
// new random number.
UTF8String HLSManifest::RequestUrl(const UTF8String& u) {
    UTF8StringBuilder b;
    b.InitFromString(u);
    if (networkSettings && networkSettings->randomQueryParameter.length) {
        // The number follows the setting's text directly: a setting of "r=" gives "?r=123", or
        // "&r=123" when the address already has a query.
        b.AppendCString(u.FindCString("?", 0) == kNotFound ? "?" : "&");
        b.AppendString(networkSettings->randomQueryParameter);
        char number[16];
        snprintf(number, sizeof number, "%u", static_cast<unsigned>(rand()));
        b.AppendCString(number);
    }
    Metadata* server = timeline ? timeline->GetManifestServerParameters() : nullptr;
    UTF8String value;
    if (timeline && timeline->IsDynamic() && server && server->ValueOf(UTF8String("OrvaneManifestServer"), &value)) {
        char extra[80];
        // The buffer length goes out in whole seconds: a target of 30000 ms gives
        // "&vebufferlength=30&vemultiplier=3".
        snprintf(extra, sizeof extra, "&vebufferlength=%d&vemultiplier=%d", timeline->GetTargetDurationMs() / 1000, 3);
        b.AppendCString(extra);
    }
    UTF8String out;
    out.InitFromBuilder(b);
    return out;
}

// Gives undated segments a date by counting durations from a dated neighbour; 0 means no date.
// With four segments of 10 s and only the third dated, at 100, the walk back gives 90 and 80, and
// the fourth gets 110. Dates already present are kept. If no segment has a date, nothing changes.
void FillProgramDateTimes(KernelArray<HLSSegment*>& s) {
    uint32_t remembered = 0;
    bool seen = false;
    for (uint32_t i = 0; i < s.count; ++i) {
        if (s[i]->programDateTime != 0) {
            int64_t value = s[i]->programDateTime;
            for (uint32_t j = i; j-- > remembered;) {
                // Dates are in seconds and durations in ns, so each duration counts in whole
                // seconds.
                value -= s[j]->duration / 1000000000;
                if (s[j]->programDateTime == 0) s[j]->programDateTime = value;
            }
            remembered = i;
            seen = true;
        } else if (seen) {
            s[i]->programDateTime = s[i - 1]->programDateTime + s[i - 1]->duration / 1000000000;
            remembered = i;
        }
    }
}

// With mayFailOver set, a failure can delete p, so the caller must not touch p after any result
// other than success or abort. Each turn of the loop tries one address; a turn that neither moves
// on to an alternate nor aborts ends with the outcome.
int32_t HLSManifest::LoadMediaPlaylist(HLSMediaPlaylist* p, bool mayFailOver, int64_t startHint) {
    for (;;) {
        // Set again on every turn, because the previous attempt may have parsed part of a
        // playlist.
        mediaTimeNs = startHint;
        fillTarget = p;
        UTF8String u = RequestUrl(p->url);
        FileReader* reader = timeline ? timeline->Reader() : nullptr;
        int32_t status = kFileNotFound;
        MediaBuffer* data = reader ? reader->ReadFile(WholeFile(u), &status) : nullptr;
        // An abort is not the playlist's fault: no notification, no alternate, no removal, so p is
        // still valid for the caller.
        if (status == kOperationAborted) {
            if (data) data->Release();
            fillTarget = nullptr;
            return kOperationAborted;
        }
        int32_t parsed = kFileNotFound;
        if (data) {
            // After a redirect the new address becomes the base for the parse and the one named in
            // notifications.
            if (useRedirectedUrl && reader->effectiveUrl.length && !SameUrl(reader->effectiveUrl, u))
                u = reader->effectiveUrl;
            ParseTrace trace(networkSettings, u);
            // While this playlist is parsed, redirectedUrl holds its address; afterwards the
            // earlier value returns, so that one playlist's address does not become the
            // manifest's.
            const UTF8String saved = redirectedUrl;
            const bool holdRedirect = redirectedUrl.length != 0 || useRedirectedUrl;
            if (holdRedirect) redirectedUrl = u;
            // Each parse starts from an empty playlist (a failed one may have
            // left segments, keys and cues behind).
            p->Empty();
            parsed = Parse(reinterpret_cast<const char*>(data->data), data->length, u, false);
            if (holdRedirect) redirectedUrl = saved;
        }
        const UTF8String text = PeriodText(u);
        bool markedForDeletion = false;
        if (!data || parsed != kSuccess) {
            if (timeline && timeline->GetListener()) timeline->GetListener()->OnNotification(kFileNotFound, text, false);
            // With alternateIndices 2 and 5, the playlist's own address is tried first, then
            // alternates 2 and 5. Each index is removed as it is used, which bounds the number of
            // turns; an index out of range is used up as well, with the address unchanged.
            if (mayFailOver && p->currentAlternate == -1) {
                if (p->alternateIndices.count) {
                    const int32_t a = p->alternateIndices[0];
                    if (a >= 0 && uint32_t(a) < alternates.count) p->url = alternates[static_cast<uint32_t>(a)]->url;
                    p->alternateIndices.RemoveAt(0);
                    if (data) data->Release();
                    continue;
                }
                if (p->removable) markedForDeletion = RemovePlaylist(p);
            }
        } else {
            // A playlist can parse well and still be useless: without segments, or ending before
            // it starts. That counts as a parse error, and no alternate is tried for it.
            bool bad = p->segments.count == 0;
            if (!bad) {
                p->firstSequence = p->segments[0]->sequenceNumber;
                FillProgramDateTimes(p->segments);
                bad = p->End() < p->FirstStart();
            }
            if (bad) {
                parsed = kParseError;
                if (mayFailOver && p->removable) markedForDeletion = RemovePlaylist(p);
            } else {
                p->loaded = true;
                if (timeline && timeline->GetListener()) timeline->GetListener()->OnDownloadInfo(text);
            }
        }
        if (!data) parsed = kFileNotFound;
        if (data) data->Release();
        fillTarget = nullptr;
        if (markedForDeletion) {
            // The manifest's own pointers must be cleared before the delete, or current and
            // segments could be left dangling.
            Forget(p);
            delete p;
        }
        return parsed;
    }
}

// Takes the document from a finished job when one is given, otherwise reads it through the
// timeline's reader; with neither there is nothing to read from. The period is stored only at the
// very end, so a failed load adds none.
int32_t HLSManifest::Load(ABRSelector* selector, bool, FileLoadJob* job, UTF8String* body, int64_t userValue) {
    FileReader* from = job ? &job->reader : (timeline ? timeline->Reader() : nullptr);
    if (!from) return kInvalidOperation;
    int32_t status = kFileNotFound;
    MediaBuffer* data = job ? job->GetResult(&status) : from->ReadFile(WholeFile(url), &status);
    // The validators are taken before the result is checked, so they reflect the latest response
    // even when it brought no document.
    validatorA = from->etag;
    validatorB = from->lastModified;
    // A reader that reports success without data must not look like a successful load.
    if (!data) return status != kSuccess ? status : int32_t(kFileNotFound);
    if (useRedirectedUrl && from->effectiveUrl.length && !SameUrl(from->effectiveUrl, url))
        redirectedUrl = from->effectiveUrl;
    if (body) body->InitFromBytes(data->length, reinterpret_cast<const char*>(data->data));
    {
        ParseTrace trace(networkSettings, url);
        status = Parse(reinterpret_cast<const char*>(data->data), data->length, EffectiveUrl(), true);
    }
    data->Release();
    // Cleared before the removal below, since it could still point at the variant about to be
    // deleted.
    fillTarget = nullptr;
    // The first variant leaves the list when it is marked as superseded. Each remaining variant
    // has moved up one place, so its index drops by one.
    if (variants.count && variants[0]->supersededByMaster) {
        delete variants[0];
        variants.RemoveAt(0);
        for (HLSMediaPlaylist* v : variants) --v->index;
    }
    if (status != kSuccess) return status;
    if (!variants.count) return kParseError;
    OrderVariants(selector);
    if (!variants.count) return kNoUseableBitrateProfile;
    auto choose = [&]() -> HLSMediaPlaylist* {
        // The cast reads the array in place without adjusting any pointer, so BitrateProfile has
        // to stay at the very start of HLSMediaPlaylist. An answer outside the list falls back to
        // the first variant.
        int32_t i = selector ? selector->ChooseInitialProfile(reinterpret_cast<BitrateProfile**>(variants.data),
                                                              static_cast<int32_t>(variants.count), false)
                             : 0;
        if (i < 0 || uint32_t(i) >= variants.count) i = 0;
        return variants[static_cast<uint32_t>(i)];
    };
    HLSMediaPlaylist* chosen = choose();
    // The first document can itself be the media playlist, already filled by Parse. It then skips
    // LoadMediaPlaylist, so the first sequence number and the dates are set here.
    if (chosen->loaded) {
        chosen->firstSequence = chosen->segments.count ? chosen->segments[0]->sequenceNumber : -1;
        FillProgramDateTimes(chosen->segments);
    } else {
        for (;;) {
            const int32_t r = LoadMediaPlaylist(chosen, true, 0);
            if (r == kSuccess || r == kOperationAborted) break;
            // The failed playlist may be deleted by now, so chosen must not be read again before a
            // new choice. Setting the flag makes OrderVariants renumber the list and reset the
            // selector.
            variantsUnsorted = true;
            OrderVariants(selector);
            if (!variants.count) return kNoUseableBitrateProfile;
            chosen = choose();
        }
    }
    current = chosen;
    // Points into the chosen playlist rather than copying it, so both pointers have to change
    // together.
    segments = &chosen->segments;
    targetDurationMs = chosen->targetDurationMs;
    if (!chosen->loaded || !segments->count) return kParseError;
    ChooseDefaultNames();
    BuildTrackTable(chosen);
    auto* p = new HLSPeriod(this);
    p->userData = userValue;
    // The period has its duration straight from its constructor; one without any length is
    // refused.
    if (p->duration <= 0) {
        delete p;
        return kParseError;
    }
    period = p;
    return kSuccess;
}

int32_t HLSManifest::CollectResourceUrls(KernelArray<ResourceUrlSet>* list) {
    ResourceUrlSet set;
    const uint64_t slash = url.RFindCString("/", url.length);
    if (slash != kNotFound)
        set.baseUrl.InitFromRange(url, 0, slash);
    else
        set.baseUrl = url;
    set.urls.Append(url);
    auto collect = [&](KernelArray<HLSMediaPlaylist*>& playlists, bool withInit) -> int32_t {
        // The index advances inside the body, because a load can take the playlist at i out of the
        // list.
        for (uint32_t i = 0; i < playlists.count;) {
            HLSMediaPlaylist* p = playlists[i];
            if (!p->loaded) {
                const uint32_t before = playlists.count;
                const int32_t r = LoadMediaPlaylist(p, true, 0);
                if (r == kFileNotFound) {
                    // An unchanged count means the playlist is still there and is passed over.
                    // After a removal the next one already sits at i, and stepping on would miss
                    // it.
                    if (playlists.count == before) ++i;
                    continue;
                }
                if (r != kSuccess) return r;
            }
            set.urls.Append(p->url);
            for (HLSSegment* s : p->segments) set.urls.Append(s->GetURL());
            if (withInit) {
                // Initialization sections are stored as written in the playlist, so they are
                // resolved here, against the redirected address when there is one.
                const UTF8String& base = redirectedUrl.length ? redirectedUrl : p->url;
                const bool keep = networkSettings && networkSettings->useParentManifestQueryParameters;
                for (HLSMapInfo* m : p->initSections) set.urls.Append(ResolvePlaylistURL(m->uri, base, keep));
            }
            ++i;
        }
        return kSuccess;
    };
    int32_t r = collect(variants, false);
    // The renditions' own documents follow, each as a set of its own.
    KernelArray<ResourceUrlSet> renditionSets;
    for (uint32_t i = 0; r == kSuccess && i < renditions.count; ++i) {
        HLSRenditionInfo& rendition = renditions[i];
        if (!rendition.uri.length) continue;
        set.urls.Append(rendition.uri);
        FileReader* reader = timeline ? timeline->Reader() : nullptr;
        int32_t status = kFileNotFound;
        MediaBuffer* data = reader ? reader->ReadFile(WholeFile(rendition.uri), &status) : nullptr;
        // Any failure to fetch a rendition except an abort becomes one error code, and it ends the
        // walk.
        if (!data && status != kOperationAborted) status = kRenditionM3u8Error;
        if (data) {
            status = ParseRendition(&rendition, data, reader->effectiveUrl, 3, 0);
            data->Release();
        }
        if (status != kSuccess) {
            r = status;
            break;
        }
        if (rendition.manifest) {
            status = rendition.manifest->CollectResourceUrls(&renditionSets);
            // A rendition whose own files were not found does not fail the whole collection; other
            // errors end the loop through its condition.
            if (status != kSuccess && status != kFileNotFound) r = status;
        }
    }
    if (r == kSuccess) r = collect(iFramePlaylists, true);
    // Appended on failure too, so the caller gets what was gathered up to the error. This
    // manifest's set comes before those of its renditions.
    list->Append(set);
    for (const ResourceUrlSet& extra : renditionSets) list->Append(extra);
    return r;
}
