/*
 * Loads an MPD, keeps its periods and merges later versions of a live one into them. Load obtains
 * the bytes and ParseDocument turns them into linked periods; Refresh loads a second manifest once
 * the update period has run out and hands it to MergeUpdate, which updates known periods and takes
 * over new ones. currentPeriod, set by the parse and by SeekToTime, decides which period the cue
 * lookups read. Periods hold references on their manifest, so they must be cleared or bound
 * elsewhere before it can go away.
 */
#include "mediaengine/manifests/DASHManifest.h"

#include <cstring>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/FileReader.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/manifests/DASHPeriod.h"
#include "mediaengine/manifests/DASHTimes.h"
#include "mediaengine/manifests/HLSAttributes.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/manifests/XmlTokenizer.h"

namespace {

constexpr int64_t kDefaultUpdatePeriodNs = 3600000000000;  // a live MPD without one is read hourly

}  // namespace

// Only kind 5 is made here; null tells the caller that this factory does not handle the kind.
ManifestBase* DASHManifestFactory::CreateManifest(int32_t kind, const UTF8String& url, PeriodTimeline* timeline,
                                                  NetworkingParams* networkConfiguration, bool useRedirectedUrl) {
    if (kind != 5) return nullptr;
    return new DASHManifest(url, timeline, owner_, useRedirectedUrl, networkConfiguration);
}

DASHManifest::DASHManifest(const UTF8String& u, PeriodTimeline* t, IEngine* e, bool redirect, NetworkingParams* n)
    : ManifestBase(u, t, e, redirect, n) {}

DASHManifest::~DASHManifest() = default;

// An injected wallClock takes precedence over the kernel's. Without either the time is 0.
int64_t DASHManifest::Now() const {
    if (wallClock) return wallClock();
    IKernel* k = GetKernel();
    return k ? k->GetWallClock() : 0;
}

// Without network settings, the query parameters are kept.
bool DASHManifest::KeepsQuery() const { return !networkSettings || networkSettings->useParentManifestQueryParameters; }

UTF8String DASHManifest::ResolveURL(const UTF8String& u) const {
    return ResolvePlaylistURL(u, EffectiveUrl(), KeepsQuery());
}

// The status is set before the reader is looked up, so a null result for want of a reader still
// carries a code.
MediaBuffer* DASHManifest::ReadDocument(const UTF8String& u, int32_t* status) {
    FileReader* reader = timeline ? timeline->Reader() : nullptr;
    *status = kInvalidOperation;
    if (!reader) return nullptr;
    LoadRequest r;
    r.url = u;
    r.wholeFile = 1;
    return reader->ReadFile(r, status);
}

int32_t DASHManifest::Load(ABRSelector*, bool, FileLoadJob* job, UTF8String* text, int64_t) {
    // 1. The document: the prefetched read, else a read of our own.
    int32_t status = kFileNotFound;
    // This has to be the reader that fetched the document, because its effective URL is the one
    // compared with ours below.
    FileReader* from = job ? &job->reader : (timeline ? timeline->Reader() : nullptr);
    MediaBuffer* data = job ? job->GetResult(&status) : ReadDocument(url, &status);
    // A null buffer with a success code would pass for a loaded manifest, so it is reported as not
    // found.
    if (!data) return status != kSuccess ? status : int32_t(kFileNotFound);
    // 2. Where the loader ended up.
    if (useRedirectedUrl && from && from->effectiveUrl.length && UTF8String::Compare(from->effectiveUrl, url) != 0)
        redirectedUrl = from->effectiveUrl;
    // 3. and 4. The parse, traced.
    TraceSpan trace(networkSettings ? networkSettings->tracer : nullptr, "dash.parseManifest", url.data);
    const char* bytes = reinterpret_cast<const char*>(data->data);
    if (text) text->InitFromBytes(uint64_t(data->length), bytes);
    status = ParseDocument(bytes, data->length);
    // The buffer is ours to release on both paths, and only now: the tokenizer reads straight from
    // its bytes.
    data->Release();
    return status;
}

int32_t DASHManifest::ParseDocument(const char* bytes, int64_t length) {
    XmlTokenizer tokenizer;
    tokenizer.Init(bytes, true, true, length);
    // Taken before the parse because the live presentation time, and later the moment of the next
    // refresh, are counted from it.
    fetchTime = Now();
    XmlToken token;
    int32_t status = kSuccess;
    bool sawMPD = false;
    while (status == kSuccess && tokenizer.Next(&token, "") == 0) {
        if (token.kind == kXmlDeclaration) continue;
        // A token that is neither the XML declaration nor an element tag ends the reading here;
        // with no period read by then, the result is a parse error.
        if (token.kind != kXmlElementTag) break;
        // Tags outside the first MPD element are skipped, including a second MPD.
        if (sawMPD || strcmp(token.text, "MPD") != 0) continue;
        sawMPD = true;
        // The MPD element: its type decides which times it must give.
        dynamic = false;
        const char* type = token.GetAttribute("type");
        // A missing type counts as static; any value other than the two known ones is an error.
        if (type && strcmp(type, "dynamic") == 0)
            dynamic = true;
        else if (type && strcmp(type, "static") != 0)
            return kParseError;
        bool missingStart = false;
        if (dynamic) {
            const char* update = token.GetAttribute("minimumUpdatePeriod");
            minimumUpdatePeriod = update ? ParseDashDuration(update) : kDefaultUpdatePeriodNs;
            const char* start = token.GetAttribute("availabilityStartTime");
            missingStart = start == nullptr;
            if (start) availabilityStartTime = ParseDashDateTime(start);
            // The live edge: an MPD available since 12:00:00 and fetched at 12:10:00 has a
            // presentation time of 10 minutes. A missing start is only noted here and becomes a
            // parse error further down.
            presentationTime = SubDashTimes(fetchTime, availabilityStartTime);
        } else {
            const char* duration = token.GetAttribute("mediaPresentationDuration");
            if (!duration) return kParseError;
            presentationTime = ParseDashDuration(duration);
            minimumUpdatePeriod = 0;
        }
        if (token.selfClosing) {
            if (missingStart) return kParseError;
            continue;
        }
        // Children of MPD up to its end tag.
        for (;;) {
            // Running out of tokens before the end tag is not an error in itself: the periods read
            // so far stand, and a document without any fails below.
            if (tokenizer.Next(&token, "") != 0) {
                status = missingStart ? int32_t(kParseError) : status;
                break;
            }
            if (missingStart) return kParseError;
            if (token.kind != kXmlElementTag) continue;
            if (strcmp(token.text, "/MPD") == 0) break;
            if (strcmp(token.text, "BaseURL") == 0) {
                status = ReadBaseURL(&tokenizer, &token, &baseURLs);
            } else if (strcmp(token.text, "Period") == 0) {
                auto* p = new DASHPeriod(this);
                // Appended before it is parsed, so that a period whose Parse fails still belongs
                // to the manifest. Its position is 1-based, since the count already includes it.
                if (!periods.Append(p)) {
                    delete p;
                    return kOutOfMemory;
                }
                status = p->Parse(&tokenizer, &token, static_cast<int32_t>(periods.count));
            }
            if (status != kSuccess) break;
        }
    }
    // 6. The outcome.
    if (status != kSuccess) return status;
    // Guarantees a first base URL, the MPD's own, when the document gives none.
    if (!baseURLs.count) baseURLs.InsertAt(0, url);
    if (!periods.count) return kParseError;
    currentPeriod = 0;
    LinkPeriods();
    targetSegmentDuration = periods[0]->GetSegmentDuration();
    parsed = true;
    return kSuccess;
}

// Must run in list order, because each period is finalized against the one before it; the first
// gets null.
void DASHManifest::LinkPeriods() {
    const DASHPeriod* previous = nullptr;
    for (DASHPeriod* p : periods) {
        p->Finalize(previous);
        p->userData = 0;
        previous = p;
    }
}

// Leaves the outputs untouched when no period is current. The pair -1 and -2 is an empty range, as
// last - first + 1 is 0. Cues must be in time order, since the scan stops at the first one at or
// past b. With base index 10, cues at 0, 4 and 8 s and a range of 3 to 8 s, the cue at 4 s gives
// 11 for both ends and the one at 8 s stops the scan.
void DASHManifest::GetCuePointRange(int64_t a, int64_t b, int32_t* first, int32_t* last) {
    if (currentPeriod < 0 || uint32_t(currentPeriod) >= periods.count) return;
    *first = -1;
    *last = -2;
    const DASHPeriod* p = periods[uint32_t(currentPeriod)];
    for (uint32_t i = 0; i < p->cues.count; ++i) {
        const int64_t t = p->cues[i].localTime;
        if (*first < 0) {
            if (t >= a && t <= b) *first = *last = static_cast<int32_t>(i) + p->cueBaseIndex;
        } else if (t < b) {
            *last = static_cast<int32_t>(i) + p->cueBaseIndex;
        } else {
            break;
        }
    }
}

// Cue indexes run on from cueBaseIndex, as GetCuePointRange reports them: with a base of 10, index
// 12 is slot 2. An index outside the current period gives null and leaves localTime alone.
Metadata* DASHManifest::GetCuePoint(int32_t index, int64_t* localTime) {
    if (currentPeriod < 0 || uint32_t(currentPeriod) >= periods.count) return nullptr;
    const DASHPeriod* p = periods[uint32_t(currentPeriod)];
    const int64_t i = int64_t(index) - p->cueBaseIndex;
    if (i < 0 || i >= int64_t(p->cues.count)) return nullptr;
    if (localTime) *localTime = p->cues[uint32_t(i)].localTime;
    return p->cues[uint32_t(i)].cue;
}

int64_t DASHManifest::SeekToTime(int64_t t) {
    for (uint32_t i = 0; i < periods.count; ++i) {
        DASHPeriod* p = periods[i];
        // The end is exclusive, so with periods of 0 to 10 s and 10 to 20 s, a seek to 10 s lands
        // in the second.
        if (p->localStart <= t && t < p->LocalEnd()) {
            currentPeriod = static_cast<int32_t>(i);
            return p->MapTime(t);
        }
    }
    // No period holds t: the time comes back unmapped, and the cue lookups find nothing until a
    // seek succeeds.
    currentPeriod = -1;
    return t;
}

void DASHManifest::ClearPeriods() {
    // Each period holds a reference on us: keep one of our own until the last is gone.
    // (a period leaves our list as it goes)
    AddRef();
    while (periods.count) delete periods[periods.count - 1];
    // This may drop the last reference, so no member may be touched after it.
    Release();
}

// The offset grows with i so that the periods keep their order. Only pointers are added; our own
// list still holds them too.
void DASHManifest::InsertPeriodsInto(uint32_t index, KernelArray<PeriodBase*>* target) {
    for (uint32_t i = 0; i < periods.count; ++i) target->InsertAt(index + i, periods[i]);
}

void DASHManifest::AppendPeriodsTo(KernelArray<PeriodBase*>* target) {
    for (DASHPeriod* p : periods) target->Append(p);
}

// Takes the period off the list without deleting it and returns how many remain, also when it was
// not found.
int32_t DASHManifest::RemovePeriod(PeriodBase* period) {
    for (uint32_t i = 0; i < periods.count; ++i) {
        if (periods[i] != period) continue;
        periods.RemoveAt(i);
        // Keeps the index on the same period after the shift: with period 2 current, removing 0
        // makes it 1. Removing the current one moves it to the period before, or to -1 at the
        // front.
        if (currentPeriod >= static_cast<int32_t>(i)) --currentPeriod;
        return static_cast<int32_t>(periods.count);
    }
    return static_cast<int32_t>(periods.count);
}

// The first entry is the MPD itself, followed by one for each period; a period without a BaseURL
// of its own uses the manifest's first.
int32_t DASHManifest::CollectResourceUrls(KernelArray<ResourceUrlSet>* collection) {
    const UTF8String firstBase = baseURLs.count ? baseURLs[0] : url;
    ResourceUrlSet mpd;
    mpd.baseUrl = firstBase;
    mpd.urls.Append(url);
    collection->Append(mpd);
    for (const DASHPeriod* p : periods) {
        ResourceUrlSet set;
        set.baseUrl = p->baseURLs.count ? ResolveURL(p->baseURLs[0]) : firstBase;
        for (const DASHAdaptationSet* a : p->adaptationSets)
            for (const DASHRepresentation* r : a->representations) r->CollectURLs(p->duration, &set.urls);
        collection->Append(set);
    }
    return kSuccess;
}

DASHManifest* DASHManifest::CloneWith(int64_t userValue) {
    auto* copy = new DASHManifest(url, timeline, engine, useRedirectedUrl, networkSettings);
    int64_t start = 0;
    for (const DASHPeriod* p : periods) {
        auto* q = new DASHPeriod(*p, copy);
        q->userData = userValue;
        // Copies are laid end to end from 0: durations of 30 s and 60 s give virtual starts of 0
        // and 30 s.
        q->virtualStart = start;
        start = AddDashTimes(start, q->duration);
        if (!copy->periods.Append(q)) delete q;
    }
    return copy;
}

int32_t DASHManifest::Refresh(bool* loaded, Mutex*, int64_t* localTime) {
    if (localTime) *localTime = 0;
    // 1. Nothing due yet: only the live edge moves.
    const int64_t now = Now();
    // With a fetch at 100 s and an update period of 10 s, calls up to and including 110 s end
    // here, and loaded is not written.
    if (AddDashTimes(fetchTime, minimumUpdatePeriod) >= now) {
        presentationTime = SubDashTimes(now, availabilityStartTime);
        return kSuccess;
    }
    // 2. A whole new MPD, merged into this one.
    auto* fresh = new DASHManifest(EffectiveUrl(), timeline, engine, useRedirectedUrl, networkSettings);
    // Both manifests must read the same clock, or their fetch and presentation times could not be
    // compared.
    fresh->wallClock = wallClock;
    UTF8String ignored;
    int32_t status = fresh->Load(nullptr, false, nullptr, &ignored, 0);
    const bool parsedFresh = status == kSuccess;
    if (parsedFresh) {
        // Goes one way only: a static MPD ends the live state, and a dynamic one does not bring it
        // back.
        if (!fresh->dynamic) dynamic = false;
        status = MergeUpdate(fresh, 0);
    }
    // 3. The next attempt waits a whole update period, whatever happened.
    fetchTime = now;
    // Must follow the merge, which measures how far the availability start moved against our old
    // value.
    if (parsedFresh) {
        availabilityStartTime = fresh->availabilityStartTime;
        presentationTime = fresh->presentationTime;
    }
    // Periods still in the fresh manifest hold references on it, so Release alone would not free
    // it.
    fresh->ClearPeriods();
    fresh->Release();
    // Says that a read was attempted; the returned status tells whether it worked.
    if (loaded) *loaded = true;
    return status;
}

// Consumes the other manifest's periods: on success its list is empty. Periods of ours that it no
// longer lists are kept. With ours p1 and p2 and fresh p2 and p3, p2 is updated, p3 is appended
// and p1 stays.
int32_t DASHManifest::MergeUpdate(ManifestBase* base, int32_t) {
    auto* fresh = dynamic_cast<DASHManifest*>(base);
    if (!fresh) return kInvalidParameter;
    // 1. How far the availability start moved.
    const int64_t shift = SubDashTimes(fresh->availabilityStartTime, availabilityStartTime);
    // 2. Periods known by id are updated in place.
    for (uint32_t i = 0; i < fresh->periods.count;) {
        DASHPeriod* n = fresh->periods[i];
        bool matched = false;
        // There is no break, so each of our periods with this id gets the update.
        for (DASHPeriod* old : periods) {
            if (UTF8String::Compare(old->periodId, n->periodId) != 0) continue;
            const int32_t r = old->UpdateFrom(n, shift);
            if (r != kSuccess) return r;
            matched = true;
        }
        if (!matched) {
            // The index advances only past an unmatched period; a matched one is deleted, and the
            // next slides into its place.
            ++i;
            continue;
        }
        delete n;  // leaves the fresh list
    }
    // 3. and 4. New periods follow the last one.
    availabilityStartTime = fresh->availabilityStartTime;
    while (fresh->periods.count) {
        DASHPeriod* moved = fresh->periods[0];
        fresh->periods.RemoveAt(0);
        // Read before the append, or the period would be finalized against itself.
        const DASHPeriod* previous = periods.count ? periods[periods.count - 1] : nullptr;
        // From here on the period belongs to this manifest, which must hold before Finalize runs
        // and before the fresh one is released.
        moved->BindTo(this);
        if (!periods.Append(moved)) {
            delete moved;
            continue;
        }
        moved->Finalize(previous);
        moved->userData = 0;
    }
    return kSuccess;
}
