// What the playlist parser delivers, turned into the manifest's playlists.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/FileReader.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/manifests/HLSManifest.h"
#include "mediaengine/manifests/Metadata.h"

namespace {

bool Contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

bool SameField(const UTF8String& a, const UTF8String& b) { return UTF8String::Compare(a, b) == 0; }

// Codec text longer than 127 characters is cut to fit, and a null text becomes an empty one.
void CopyCodecs(char (&to)[128], const UTF8String& from) {
    snprintf(to, sizeof to, "%s", from.data ? from.data : "");
}

void TakeVariantFields(HLSMediaPlaylist* p, const HLSVariantInfo& r) {
    p->url = r.uri;
    p->bandwidth = r.bandwidth;
    p->width = r.width;
    p->height = r.height;
    CopyCodecs(p->codecs, r.codecs);
    p->audioGroup = r.audio;
    p->videoGroup = r.video;
    p->subtitlesGroup = r.subtitles;
    p->programId = r.programId;
}

// A variant without a video group carries sound only when its codecs name an
// audio codec and no video codec.
bool AudioOnly(const HLSVariantInfo& r, const char* codecs) {
    return r.video.length == 0 && !Contains(codecs, "avc1") && !Contains(codecs, "mp4v") &&
           (Contains(codecs, "mp4a") || Contains(codecs, "ac-3") || Contains(codecs, "ec-3"));
}

enum AudioFamily { kAAC = 1, kEAC3 = 2, kAC3 = 4 };

// The order of the tests matters: "eac-3" contains "ac-3" and "eac3" contains "ac3", so the kEAC3
// spellings must be tried before the kAC3 ones. A list naming several families gets the first
// match, so "mp4a.40.2,ec-3" is kAAC, and so is a text that names none of them.
AudioFamily FamilyOf(const char* codecs) {
    if (Contains(codecs, "mp4a")) return kAAC;
    if (Contains(codecs, "eac-3") || Contains(codecs, "ec-3") || Contains(codecs, "eac3") || Contains(codecs, "ec3"))
        return kEAC3;
    if (Contains(codecs, "ac-3") || Contains(codecs, "ac3")) return kAC3;
    return kAAC;
}

bool SameStream(const HLSMediaPlaylist* a, const HLSMediaPlaylist* b) {
    return SameField(a->programId, b->programId) && a->bandwidth == b->bandwidth &&
           SameField(a->audioGroup, b->audioGroup) && SameField(a->videoGroup, b->videoGroup);
}

// What the variant lookup files a program id and bandwidth under.
std::string VariantKey(const UTF8String& programId, int32_t bandwidth) {
    std::string key(reinterpret_cast<const char*>(&bandwidth), sizeof bandwidth);
    if (programId.data) key.append(programId.data, programId.length);
    return key;
}

// The fields SameStream compares, each with its length, as one text.
std::string StreamKey(const HLSMediaPlaylist* p) {
    std::string key(reinterpret_cast<const char*>(&p->bandwidth), sizeof p->bandwidth);
    for (const UTF8String* s : {&p->programId, &p->audioGroup, &p->videoGroup}) {
        const uint64_t n = s->data ? s->length : 0;
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
        if (n) key.append(s->data, n);
    }
    return key;
}

// The part of a URL before its query.
bool EndsWithAac(const UTF8String& url) {
    if (!url.data) return false;
    const char* q = strchr(url.data, '?');
    const size_t n = q ? size_t(q - url.data) : url.length;
    return n >= 4 && memcmp(url.data + n - 4, ".aac", 4) == 0;
}

}  // namespace

// Creates a playlist only while the manifest has no variants, which is how segments read straight
// from a media playlist get a home. Callers must check for null, because the target may be unset
// when Append fails or when variants already exist.
HLSMediaPlaylist* HLSManifest::EnsureFillTarget() {
    if (variants.count == 0) {
        auto* p = new HLSMediaPlaylist(true);
        p->url = url;
        p->loaded = true;
        p->index = 0;
        // Picks up a duration that SetTargetDuration stored before there was a playlist to hold
        // it.
        p->targetDurationMs = targetDurationMs;
        if (!variants.Append(p)) {
            delete p;
            return fillTarget;
        }
        fillTarget = p;
    }
    return fillTarget;
}

// A stream with the program id and bandwidth of a known variant is filed in alternates as its
// backup; otherwise it becomes a variant itself. This first link ignores the audio and video
// groups, which OnParseEnd compares when it builds the links again.
void HLSManifest::AddVariantStream(const HLSVariantInfo& r) {
    if (variants.count && variants[0]->loaded) variants[0]->supersededByMaster = true;
    bool backup = false;
    // The loop runs over a list inside variantLookup, so it must not add to or drop that lookup.
    // It appends only to alternates, which the lookup does not cover.
    for (uint32_t at : VariantsLike(r)) {
        HLSMediaPlaylist* v = variants[at];
        ++variantComparisons;
        if (!SameField(v->programId, r.programId) || v->bandwidth != r.bandwidth || v->supersededByMaster) continue;
        auto* alt = new HLSMediaPlaylist(false);
        TakeVariantFields(alt, r);
        alt->audioOnly = AudioOnly(r, alt->codecs);
        // A backup carries the index of the variant it stands in for, not its own place in
        // alternates.
        alt->index = v->index;
        if (!alternates.Append(alt)) {
            delete alt;
            continue;
        }
        v->alternateIndices.Append(static_cast<int32_t>(alternates.count - 1));
        backup = true;
    }
    if (backup) return;
    auto* p = new HLSMediaPlaylist(true);
    TakeVariantFields(p, r);
    p->index = static_cast<int32_t>(variants.count);
    p->audioOnly = AudioOnly(r, p->codecs);
    if (!variants.Append(p)) delete p;
    variantsUnsorted = true;
}

// Files the variants added since the last call and then returns the positions that share r's key.
// Each variant is filed once, which spares AddVariantStream a scan of the whole list. The
// positions go stale if variants is reordered, and the returned reference ends with
// DropVariantLookup.
const std::vector<uint32_t>& HLSManifest::VariantsLike(const HLSVariantInfo& r) {
    // Only appends happen between two variants of one reading; anything else
    // (fewer variants) starts the lookup again.
    if (variantsLookedUp > variants.count) DropVariantLookup();
    for (; variantsLookedUp < variants.count; ++variantsLookedUp) {
        const HLSMediaPlaylist* v = variants[variantsLookedUp];
        variantLookup[VariantKey(v->programId, v->bandwidth)].push_back(variantsLookedUp);
    }
    return variantLookup[VariantKey(r.programId, r.bandwidth)];
}

void HLSManifest::DropVariantLookup() {
    variantLookup.clear();
    variantsLookedUp = 0;
}

void HLSManifest::AddRendition(const HLSRenditionInfo& info) {
    HLSRenditionInfo copy = info;
    // The copy must not share the manifest pointer: ParseRendition releases what it finds there,
    // and this entry holds no reference. Null also marks the rendition as not loaded.
    copy.manifest = nullptr;
    renditions.Append(copy);
}

// These playlists live in a list of their own and are indexed within it. No search for backups is
// made, so two with equal bandwidth both stay.
void HLSManifest::AddIFrameStream(const HLSVariantInfo& r) {
    auto* p = new HLSMediaPlaylist(true);
    TakeVariantFields(p, r);
    p->index = static_cast<int32_t>(iFramePlaylists.count);
    p->iFrameOnly = true;
    p->trickPlay = 1;
    if (!iFramePlaylists.Append(p)) delete p;
    iFramesUnsorted = true;
}

// Takes ownership of s in every case: it is stored on success and deleted on failure, so the
// caller must not touch it after an error.
int32_t HLSManifest::AddSegment(HLSSegment* s) {
    HLSMediaPlaylist* p = EnsureFillTarget();
    if (!p) {
        delete s;
        return kParseError;
    }
    // A segment that would end past the int64 range cannot be timed: refused as bad
    // input, the segments before it stay.
    const int64_t start = p->segments.count ? p->End() : mediaTimeNs;
    // Both sums go into locals first, so a refused segment leaves the playlist's duration and list
    // untouched.
    int64_t end, total;
    if (!AddMediaTimes(start, s->duration, &end) || !AddMediaTimes(p->totalDurationNs, s->duration, &total)) {
        delete s;
        return kParseError;
    }
    // Points at the playlist's own field, so the playlist must outlive its segments.
    s->playlistURL = &p->url;
    if (redirectedUrl.length) s->baseURL = redirectedUrl;
    s->startTime = start;
    // Only the first segment decides these two. The position is raised to its sequence number but
    // not lowered, so a later position set beforehand survives.
    if (!p->segments.count) {
        if (!p->audioOnly && p->videoGroup.length == 0 && EndsWithAac(s->GetURL())) p->audioOnly = 1;
        if (p->position < s->sequenceNumber) p->position = s->sequenceNumber;
    }
    if (!p->segments.Append(s)) {
        delete s;
        return kOutOfMemory;
    }
    p->totalDurationNs = total;
    const uint32_t at = p->segments.count - 1;
    // Marks where the present run of segments with one URI began. With the URIs a, a, b the value
    // is 0, 0 and then 2.
    if (!SameField(s->uri, p->segments[p->resourceRunStart]->uri)) p->resourceRunStart = at;
    // The key added last covers each following segment until another is added, so AddKey has to
    // run before the segments it applies to.
    s->key = p->keys.count ? p->keys[p->keys.count - 1] : nullptr;
    // Without a map the key of the run's first segment is used. That segment may be this one, so
    // resourceRunStart and s->key must be set beforehand.
    s->initKey = s->map ? s->map->key : p->segments[p->resourceRunStart]->key;
    // Segments of millions of seconds are legal but their mean does not fit in ms.
    const int64_t mean = p->totalDurationNs / p->segments.count / 1000000;
    p->meanSegmentMs = mean > INT32_MAX ? INT32_MAX : static_cast<int32_t>(mean);
    return kSuccess;
}

// Owns m from here on and deletes it on failure. The section gets the key in force when it
// arrives, and keys added later do not change it.
int32_t HLSManifest::AddInitSection(HLSMapInfo* m) {
    HLSMediaPlaylist* p = EnsureFillTarget();
    if (!p || !p->initSections.Append(m)) {
        delete m;
        return kParseError;
    }
    m->key = p->keys.count ? p->keys[p->keys.count - 1] : nullptr;
    return kSuccess;
}

// Asking can create the playlist as a side effect, since it goes through EnsureFillTarget; null
// then means it has no segments yet.
HLSSegment* HLSManifest::GetLastSegment() {
    HLSMediaPlaylist* p = EnsureFillTarget();
    return p && p->segments.count ? p->segments[p->segments.count - 1] : nullptr;
}

// Takes over the caller's reference and gives it back on failure. The cue is timed at the end of
// the last segment, where the next one will start, but carries the last one's sequence number, or
// -1 before the first segment.
void HLSManifest::AddCue(Metadata* cue) {
    HLSMediaPlaylist* p = EnsureFillTarget();
    if (!p) {
        cue->Release();
        return;
    }
    HLSCueEntry e;
    e.tag = cue;
    e.timeNs = p->segments.count ? p->End() : mediaTimeNs;
    e.sequence = p->segments.count ? p->segments[p->segments.count - 1]->sequenceNumber : -1;
    if (!p->cues.Append(e)) cue->Release();
}

// Looks at fillTarget directly so that a tag line does not create a playlist. Lines that come
// before there is one are kept on the manifest, without a time or sequence.
void HLSManifest::AddTagLine(const UTF8String& line) {
    TagSubscription t;
    t.name = line;
    if (HLSMediaPlaylist* p = fillTarget) {
        t.localTime = p->segments.count ? p->End() : mediaTimeNs;
        t.sequence = p->segments.count ? p->segments[p->segments.count - 1]->sequenceNumber : -1;
        p->tagLines.Append(t);
        return;
    }
    tagSubscriptions.Append(t);
}

void HLSManifest::SetTargetDuration(int32_t ms) {
    if (fillTarget)
        fillTarget->targetDurationMs = ms;
    else
        targetDurationMs = ms;
}

// Adds a reference for the playlist and leaves the caller's own in place, unlike AddCue, which
// takes the caller's.
int32_t HLSManifest::AddKey(DecryptionInfo* key) {
    HLSMediaPlaylist* p = EnsureFillTarget();
    if (!p) return kParseError;
    key->AddRef();
    if (!p->keys.Append(key)) {
        key->Release();
        return kOutOfMemory;
    }
    return kSuccess;
}

// Keeps the variants of one audio family and then builds the links between variants and backups
// again, since removals shift the positions that those links store.
void HLSManifest::OnParseEnd() {
    DropVariantLookup();
    uint32_t seen = 0;
    // The families are single bits, so seen collects them: kAAC with kEAC3 makes 3. No variants
    // leave it 0 and there is nothing to do.
    for (HLSMediaPlaylist* v : variants) seen |= FamilyOf(v->codecs);
    if (seen == 0) return;
    // Variants of one family stay whatever the decoders can do.
    uint32_t chosen = seen;
    if (seen != kAAC && seen != kEAC3 && seen != kAC3) {
        // Mixed families are tried in the order kEAC3, kAC3, kAAC. A seen of 3 gives 2 if the
        // first probe succeeds and 1 if not, while a seen of 6 with both probes failing gives 0,
        // which matches no variant and so drops them all.
        if ((seen & kEAC3) && engine && engine->ProbeDecoder(true))
            chosen = kEAC3;
        else if ((seen & kAC3) && engine && engine->ProbeDecoder(false))
            chosen = kAC3;
        else
            chosen = (seen & kAAC) != 0 ? uint32_t(kAAC) : 0u;  // 0: nothing here can be decoded
    }
    // The variants of other families go with their backups, each list in one pass: removed
    // one by one against every backup, thousands of them took seconds.
    std::unordered_set<std::string> dropped;
    for (const HLSMediaPlaylist* v : variants)
        if (uint32_t(FamilyOf(v->codecs)) != chosen) dropped.insert(StreamKey(v));
    auto keep = [&](KernelArray<HLSMediaPlaylist*>& list, bool variant) {
        uint32_t kept = 0;
        for (HLSMediaPlaylist* p : list) {
            // A backup goes by the stream it belongs to, not by its own codecs.
            const bool drop = variant ? uint32_t(FamilyOf(p->codecs)) != chosen : dropped.count(StreamKey(p)) != 0;
            if (!drop) {
                // Compacts in place: kept cannot pass the entry being read, so no unread pointer
                // is overwritten. With 2 of 5 kept, the tail 2 to 4 is removed afterwards; those
                // slots may hold deleted pointers.
                list[kept++] = p;
                continue;
            }
            Forget(p);
            delete p;
        }
        if (kept < list.count) list.RemoveRange(kept, list.count - 1);
    };
    if (!dropped.empty()) {
        keep(alternates, false);
        keep(variants, true);
    }
    // The backups of each variant, found through their stream's key rather than by
    // comparing every variant with every backup.
    std::unordered_map<std::string, std::vector<uint32_t>> backupsOf;
    for (uint32_t j = 0; j < alternates.count; ++j) backupsOf[StreamKey(alternates[j])].push_back(j);
    for (uint32_t i = 0; i < variants.count; ++i) {
        HLSMediaPlaylist* v = variants[i];
        v->index = static_cast<int32_t>(i);
        if (!alternates.count) continue;
        v->alternateIndices.Clear();
        const auto found = backupsOf.find(StreamKey(v));
        if (found == backupsOf.end()) continue;
        for (uint32_t j : found->second) {
            ++variantComparisons;
            if (!SameStream(alternates[j], v)) continue;
            alternates[j]->index = v->index;
            v->alternateIndices.Append(static_cast<int32_t>(j));
        }
    }
}

// Fills the key from an earlier download of the same URI, which saves asking the server again.
// Returns false and leaves the key as it was when the URI is not cached.
bool HLSManifest::CachedKey(HLSKey* key) {
    for (const HLSKeyCacheEntry& e : keyCache) {
        if (!SameField(e.url, key->uri)) continue;
        memcpy(key->keyBytes, e.key, 16);
        key->keyLoaded = 1;
        return true;
    }
    return false;
}

// Fetches the AES keys that are not cached, side by side. Success means at least one key was
// obtained or none was needed; kKeyNotFound is returned only when keys were needed and not one
// arrived. Single failures reach the listener in either case.
int32_t HLSManifest::LoadKeys(KernelArray<HLSKey*>& keys) {
    struct Pending {
        FileLoadJob* job;
        HLSKey* key;
    };
    std::vector<Pending> pending;
    bool sawKey = false;
    bool obtained = false;
    UTF8StringBuilder errors;
    errors.InitFromCString("");
    bool anyError = false;
    FileReader* reader = timeline ? timeline->Reader() : nullptr;
    // Drains the pending list from its end. Each job is joined before its result is read, and
    // unregistered before it is deleted, so the timeline keeps no address of a dead reader.
    auto complete = [&]() {
        while (!pending.empty()) {
            Pending p = pending.back();
            pending.pop_back();
            p.job->Join();
            int32_t status = 0;
            MediaBuffer* b = p.job->GetResult(&status);
            if (b && status == kSuccess) {
                HLSKeyCacheEntry e;
                e.url = p.key->uri;
                // An AES-128 key is 16 bytes, so anything beyond that in the response is ignored.
                const uint32_t n = b->length < 16 ? static_cast<uint32_t>(b->length) : 16;
                memcpy(e.key, b->data, n);
                keyCache.Append(e);
                memcpy(p.key->keyBytes, e.key, 16);
                p.key->keyLoaded = 1;
                obtained = true;
            } else {
                // Failed addresses are strung together as "url::=a,url::=b," for the one
                // notification sent at the end.
                errors.AppendCString("url::=");
                errors.AppendString(p.key->uri);
                errors.AppendCString(",");
                anyError = true;
            }
            if (b) b->Release();
            if (timeline) timeline->UnregisterReader(&p.job->reader);
            delete p.job;
        }
    };
    for (HLSKey* key : keys) {
        if ((key->method != kDecryptAES128 && key->method != kDecryptSampleAES) || key->uri.length == 0) continue;
        sawKey = true;
        if (CachedKey(key)) {
            obtained = true;
            continue;
        }
        bool alreadyAsked = false;
        // Keys sharing a URI cause one request. The later ones stay unloaded here and are filled
        // from keyCache after the downloads.
        for (const Pending& p : pending) alreadyAsked = alreadyAsked || SameField(p.key->uri, key->uri);
        if (alreadyAsked || !reader) continue;
        LoadRequest r;
        r.url = key->uri;
        r.wholeFile = 1;
        auto* job = new FileLoadJob(reader->Settings(), r);
        timeline->RegisterReader(&job->reader);
        job->Start();
        pending.push_back({job, key});
        // Limits the downloads open at once: at 200 the whole batch is finished before another is
        // started.
        if (pending.size() >= 200) complete();
    }
    complete();
    // Must follow the last complete(), which is what puts the downloaded keys into the cache.
    for (HLSKey* key : keys) {
        if ((key->method == kDecryptAES128 || key->method == kDecryptSampleAES) && !key->keyLoaded && CachedKey(key))
            obtained = true;
    }
    if (!sawKey) return kSuccess;
    if (anyError && timeline && timeline->GetListener()) {
        UTF8String text;
        text.InitFromBuilder(errors);
        timeline->GetListener()->OnNotification(kKeyNotFound, text, false);
    }
    return obtained ? int32_t(kSuccess) : int32_t(kKeyNotFound);
}
