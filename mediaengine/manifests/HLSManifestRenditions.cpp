// The EXT-X-MEDIA renditions a variant names: fetched together, each parsed
// into a manifest of its own that keeps the place and timing of the one before.
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/FileReader.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/manifests/HLSManifest.h"

namespace {

bool SameUrlText(const UTF8String& a, const UTF8String& b) { return UTF8String::Compare(a, b) == 0; }

// Sequence numbers must rise by one per segment for this index to hold. With firstSequence 100 and
// 5 segments, 103 gives index 3, while 99 and 105 give null.
const HLSSegment* WithSequence(const HLSMediaPlaylist* p, int64_t seq) {
    const int64_t i = seq - p->firstSequence;
    return i >= 0 && i < int64_t(p->segments.count) ? p->segments[static_cast<uint32_t>(i)] : nullptr;
}

}  // namespace

HLSMediaPlaylist* HLSManifest::RenditionPlaylist(const UTF8String& group, int32_t type) {
    if (!group.length) return nullptr;
    HLSRenditionInfo* r = FindRendition(group, type);
    return r && r->manifest ? r->manifest->current : nullptr;
}

// The new manifest is built apart and replaces r->manifest only after the last check, so a failed
// reload leaves the loaded rendition and its loadPending mark as they were. The caller keeps
// ownership of data.
int32_t HLSManifest::ParseRendition(HLSRenditionInfo* r, MediaBuffer* data, const UTF8String& redirect, int32_t type,
                                    int64_t k) {
    if (!r->loadPending || !r->uri.length) return kSuccess;
    auto* h = new HLSManifest(r->uri, timeline, engine, useRedirectedUrl, networkSettings);
    if (useRedirectedUrl && redirect.length && !(r->manifest && SameUrlText(r->manifest->url, redirect)))
        h->redirectedUrl = redirect;
    const int32_t status = h->Parse(reinterpret_cast<const char*>(data->data), data->length,
                                    h->redirectedUrl.length ? h->redirectedUrl : r->uri, false, type);
    if (status != kSuccess) {
        h->Release();
        return status == kOperationAborted ? int32_t(kOperationAborted) : int32_t(kRenditionM3u8Error);
    }
    // Parse may leave current unset; the first variant then stands in and is made current at the
    // end.
    HLSMediaPlaylist* p = h->current ? h->current : (h->variants.count ? h->variants[0] : nullptr);
    if (!p || !p->segments.count) {
        h->Release();
        return kRenditionM3u8Error;
    }
    p->firstSequence = p->segments[0]->sequenceNumber;
    p->loaded = true;
    if (HLSManifest* old = r->manifest) {
        HLSMediaPlaylist* q = old->current ? old->current : (old->variants.count ? old->variants[0] : nullptr);
        if (old->current) p->position = old->current->position;
        if (dynamic && q) {
            // An old list of 5 segments from 100 ends at 104. A new list from 105 shares nothing
            // with it, so no start time can be carried over and timeBase becomes INT64_MAX, the
            // mark for unknown. A new list from 103 is timed from the old segment 103.
            const int64_t lastOld = q->firstSequence + int64_t(q->segments.count) - 1;
            if (lastOld < p->firstSequence) {
                p->timeBase = INT64_MAX;
            } else if (const HLSSegment* at = WithSequence(q, p->firstSequence)) {
                // Timed on from the loaded one, a hostile reload can end past the int64
                // range: refused, the loaded rendition stays.
                if (!TimeSegments(p->segments, at->startTime)) {
                    h->Release();
                    return kRenditionM3u8Error;
                }
                // Moves the base by the media time between the two lists' first segments: old base
                // 1000, old first start 50 and shared start 70 give 1020. An unknown base must
                // stay out of the sum.
                if (q->timeBase != INT64_MAX) p->timeBase = q->timeBase + at->startTime - q->FirstStart();
            }
        }
        old->Release();
        r->manifest = nullptr;
    }
    // With no time base the position carried over above is replaced by the segment at index k,
    // clamped to the list. For 10 segments, k = -1 gives the first and k = 12 the last.
    if (p->timeBase == INT64_MAX) {
        int64_t i = k < 0 ? 0 : k;
        if (i >= int64_t(p->segments.count)) i = int64_t(p->segments.count) - 1;
        p->position = p->segments[static_cast<uint32_t>(i)]->sequenceNumber;
    }
    r->manifest = h;
    h->current = p;
    h->segments = &p->segments;
    r->loadPending = 0;
    return kSuccess;
}

// Works in passes: start the downloads together, join them in the order video, audio, subtitles,
// then parse. A video or audio read failure stops the parsing of all three, while a subtitle file
// that brings no data is only a warning and the other two are still parsed.
int32_t HLSManifest::LoadRenditions(HLSMediaPlaylist* x, UTF8String* text, int64_t k) {
    struct Read {
        HLSRenditionInfo* rendition = nullptr;
        int32_t type = 0;
        FileLoadJob* job = nullptr;
        MediaBuffer* data = nullptr;
        UTF8String effective;
    } reads[3];
    reads[0].rendition = x->videoGroup.length ? FindRendition(x->videoGroup, 3) : nullptr;
    reads[0].type = 3;
    reads[1].rendition = x->audioGroup.length ? FindRendition(x->audioGroup, 1) : nullptr;
    reads[1].type = 1;
    reads[2].rendition = x->subtitlesGroup.length ? FindRendition(x->subtitlesGroup, 2) : nullptr;
    reads[2].type = 2;
    FileReader* reader = timeline ? timeline->Reader() : nullptr;
    for (Read& r : reads) {
        if (!r.rendition || !r.rendition->loadPending || !r.rendition->uri.length || !reader) continue;
        LoadRequest request;
        request.url = r.rendition->uri;
        request.wholeFile = 1;
        r.job = new FileLoadJob(reader->Settings(), request);
        // The timeline holds this address until the cleanup loop unregisters it, so the job must
        // not be deleted earlier.
        timeline->RegisterReader(&r.job->reader);
        r.job->Start();
    }
    int32_t status = kSuccess;
    for (Read& r : reads) {
        if (!r.job || status != kSuccess) continue;
        r.job->Join();
        r.effective = r.job->reader.effectiveUrl;
        int32_t read = 0;
        r.data = r.job->GetResult(&read);
        // Set before the result is judged, so that after a failed read the text names the
        // rendition that failed.
        if (text) *text = RenditionText(*r.rendition);
        if (!r.data && read != kOperationAborted) read = r.type == 2 ? kRenditionM3u8Warning : kRenditionM3u8Error;
        if (!r.data && read == kSuccess) read = r.type == 2 ? kRenditionM3u8Warning : kRenditionM3u8Error;
        if (read != kSuccess) status = read;
    }
    if (status == kSuccess || status == kRenditionM3u8Warning) {
        const int32_t readStatus = status;
        for (Read& r : reads) {
            if (!r.data || (status != kSuccess && status != kRenditionM3u8Warning)) continue;
            // lastSubtitleManifest has a reference of its own, so the old manifest outlives its
            // release in ParseRendition and can still be read for times and marks below.
            HLSManifest* oldSubtitles = r.type == 2 ? lastSubtitleManifest : nullptr;
            const int32_t parsed = ParseRendition(r.rendition, r.data, r.effective, r.type, k);
            if (parsed != kSuccess) {
                status = parsed;
                continue;
            }
            if (r.type != 2 || !r.rendition->manifest) continue;
            HLSManifest* fresh = r.rendition->manifest;
            if (dynamic && oldSubtitles && oldSubtitles->current && fresh->current) {
                HLSMediaPlaylist* before = oldSubtitles->current;
                HLSMediaPlaylist* now = fresh->current;
                const HLSSegment* at = WithSequence(before, now->firstSequence);
                int64_t start = at ? at->startTime
                                   : (before->segments.count ? before->segments[0]->startTime -
                                                                   before->segments[0]->duration
                                                             : 0);
                // Past the int64 range it keeps the times of its own parse.
                TimeSegments(now->segments, start);
                // Segments already handed out keep their mark in the new list; without this a
                // reload would present them as undelivered.
                for (HLSSegment* s : now->segments)
                    if (const HLSSegment* was = WithSequence(before, s->sequenceNumber)) s->delivered = was->delivered;
            }
            fresh->AddRef();
            if (lastSubtitleManifest) lastSubtitleManifest->Release();
            lastSubtitleManifest = fresh;
            if (text) *text = RenditionText(*r.rendition);
        }
        if (status == kSuccess) status = readStatus;
    }
    // Reached on success and failure alike. Jobs passed over after an earlier failure have not
    // been joined yet, hence the Join before the delete.
    for (Read& r : reads) {
        if (r.data) r.data->Release();
        if (!r.job) continue;
        timeline->UnregisterReader(&r.job->reader);
        r.job->Join();
        delete r.job;
    }
    return status;
}
