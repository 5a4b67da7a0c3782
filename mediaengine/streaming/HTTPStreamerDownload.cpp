// Moving one segment set from the network into the track parsers and from
// them into a collector.
#include <algorithm>
#include <cstdio>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/manifests/HLSRecords.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/manifests/SegmentSet.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/ManifestBase.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/streaming/SegmentDecryptor.h"
#include "mediaengine/streaming/SilentAudioFrames.h"

namespace {

// Completed by a parser's open, on its own thread or before Open returns.
class CompletionSignal : public IOpenListener {
public:
    // The event starts unsignalled, and result starts at 1 until Complete runs. WaitFor reads
    // result only after the event has fired.
    CompletionSignal() { event.Init(false); }
    ~CompletionSignal() { event.Destroy(); }
    CompletionSignal(const CompletionSignal&) = delete;
    CompletionSignal& operator=(const CompletionSignal&) = delete;
    void OnOpened() override { Complete(kSuccess); }
    // A failure reported with the success code is turned into kParseError, since WaitFor hands
    // back only this number and its caller would take the open as done.
    void OnOpenFailed(int32_t status) override { Complete(status == kSuccess ? int32_t(kParseError) : status); }
    void Complete(int32_t code) {
        // The result is stored before the event is signalled. The other way round, the waiting
        // thread could wake and read the initial 1.
        result = code;
        event.Signal();
    }
    // Waits for the parser, which completes the signal; an abort gives 40. The pass then lets
    // go of the signal while the parser may still be reading (a transfer aborted from another
    // thread ends when that thread is done with it), so the parser is stopped first: once its
    // abort returns it has completed or dropped the signal and will not touch it again.
    int32_t WaitFor(const std::atomic<int32_t>& abortState, ParserComponent* parser) {
        // The wait is cut into slices so that abortState is looked at between them; one endless
        // wait would not notice an abort while the parser is stuck on the network. Only state 1
        // breaks the wait, state 2 lets the open finish.
        const int64_t step = 10000000;
        while (!event.Wait(&step)) {
            if (abortState == 1) {
                parser->Abort();
                return kOperationAborted;
            }
        }
        return result;
    }

    std::atomic<int32_t> result{1};
    Event event;
};

// A stream without decryption info counts as unkeyed, the same as one whose method is
// kDecryptNone.
bool Keyed(SegmentSet* set, int32_t stream, bool init) {
    DecryptionInfo* info = set->GetDecryptionInfo(stream, init);
    return info && info->GetMethod() != kDecryptNone;
}

}  // namespace

// Appends the figures as ",name::=value" pairs behind a text the caller has begun with the URL.
// The custom header goes in by its own append because its length has no bound that the fixed
// buffer could promise to hold.
void DownloadStatsText(UTF8StringBuilder& text, const DownloadStats& r, int32_t periodIndex) {
    char fields[160];
    // INT64_MAX in minTime means no sample was noted, and the duration is then 0. Otherwise
    // nanoseconds become milliseconds: 2,000,000,000 to 6,000,000,000 gives 4000.
    const int32_t duration = r.minTime == INT64_MAX ? 0 : int32_t((r.maxTime - r.minTime) / 1000000);
    snprintf(fields, sizeof fields, ",periodIndex::=%d,sizeBytes::=%lld,downloadTime(ms)::=%d,mediaDuration(ms)::=%d",
             periodIndex, static_cast<long long>(r.sizeBytes), r.downloadTimeMs, duration);
    text.AppendCString(fields);
    if (r.customHeader.length) {
        text.AppendCString(",customHeader::=");
        text.AppendString(r.customHeader);
    }
}

// Gives null when there is no engine or the created component is not a loader, so callers test the
// result. Only a measured loader feeds the bandwidth estimator; callers pass false for caption
// files, which keeps those downloads out of the estimate.
LoaderComponent* HTTPStreamer::NewLoader(bool measured) {
    auto* loader = engine ? dynamic_cast<LoaderComponent*>(engine->CreateComponent(loaderType)) : nullptr;
    if (loader && networkContext) loader->SetNetworkContext(networkContext);
    if (loader && measured) loader->SetThroughputMeter(abr.GetEstimator());
    return loader;
}

// Parsers and decryptors hold plain pointers to their source, so each one reading from this loader
// is unhooked before the loader is destroyed. The slot in segmentLoaders is not touched: the
// caller has to overwrite or clear it. Null is accepted.
void HTTPStreamer::DestroyLoader(LoaderComponent* loader) {
    if (!loader) return;
    for (ParserComponent* p : trackParsers)
        if (p && p->Source() == loader) p->SetSource(nullptr);
    for (KeyEntry& e : keyTable)
        if (e.decryptor->Input() == loader) e.decryptor->SetSource(nullptr);
    engine->DestroyComponent(loader);
}

// Unhooks the parsers that read from the decryptor, then destroys it. The entries in
// trackDecryptors and keyTable that may name it stay as they are and are the caller's to clear.
void HTTPStreamer::DestroyDecryptor(SegmentDecryptor* decryptor) {
    if (!decryptor) return;
    for (ParserComponent* p : trackParsers)
        if (p && p->Source() == decryptor) p->SetSource(nullptr);
    engine->DestroyComponent(decryptor);
}

// Builds the chain the track's bytes run through: loader to parser for clear media, loader to
// decryptor to parser for media decrypted as a whole. The track must already have its slots, so
// GrowTracks comes first. A failure from PrepareTrackKey returns before anything is attached.
int32_t HTTPStreamer::Connect(int32_t track, LoaderComponent* loader, DecryptionInfo* key, bool endsResource) {
    ParserComponent* parser = trackParsers[uint32_t(track)];
    DecryptionState*& held = segmentBuffers[uint32_t(track)];
    const int32_t method = key ? key->GetMethod() : kDecryptNone;
    if (method == kDecryptNone) {
        // Clear media needs no decryption state; the track's reference to the last one is given
        // back here, and the decryptor pointer is dropped without destroying the decryptor.
        if (held) held->Release();
        held = nullptr;
        trackDecryptors[uint32_t(track)] = nullptr;
        loader->Attach(parser);
        return kSuccess;
    }
    const int32_t r = PrepareTrackKey(key);
    if (r != kSuccess) return r;
    SegmentDecryptor* decryptor = trackDecryptors[uint32_t(track)];
    // With sample encryption the container itself is readable, so the parser gets the loader's
    // bytes directly and no decryptor stands between them.
    if (!decryptor || method == kDecryptSampleAES) {
        loader->Attach(parser);
        return kSuccess;
    }
    // A new state for this segment's key; the track keeps it for its later reads.
    decryptor->SetKey(key);
    decryptor->SetEndsResource(endsResource);
    // The track owns one reference to its state. The old one is released and the new one counted,
    // so the state outlives a decryptor that moves on to another key or track.
    if (held) held->Release();
    held = decryptor->GetState();
    if (held) held->AddRef();
    loader->Attach(decryptor);
    decryptor->Attach(parser);
    return kSuccess;
}

// The parser is aborted first, so that it no longer works with its output or source when these are
// taken away and it is destroyed. The caller clears or refills the slot.
void HTTPStreamer::DestroyParser(ParserComponent* parser) {
    if (!parser) return;
    parser->Abort();
    parser->SetOutput(nullptr);
    parser->SetSource(nullptr);
    engine->DestroyComponent(parser);
}

// Lengthens the per-track arrays to n entries and never shortens one. Each array is checked by its
// own length, so after a failed resize halfway through the chain a later call picks up the ones
// still short. A fresh range is 0 to INT64_MAX, the whole file.
bool HTTPStreamer::GrowTracks(int32_t n) {
    const uint32_t to = uint32_t(n);
    auto grow = [to](auto& a, const auto& fill) { return a.count >= to || a.Resize(to, fill); };
    return grow(trackParsers, nullptr) && grow(segmentLoaders, nullptr) && grow(trackUrls, UTF8String("")) &&
           grow(trackInits, InitSection()) &&
           grow(lastSampleTimes, int64_t(0)) && grow(rangeOffsets, int64_t(0)) && grow(rangeLengths, INT64_MAX) &&
           grow(downloadStats, DownloadStats()) && grow(trackDecryptors, nullptr) && grow(segmentBuffers, nullptr);
}

// Removes the tracks from n upwards, releasing what their slots own before the arrays are cut.
// rangeOffsets, rangeLengths and downloadStats keep their length; a track that comes back still
// counts as changed, because trackParsers is the array DownloadSegmentSet tests.
void HTTPStreamer::ShrinkTracks(int32_t n) {
    // The index is tested before it is lowered, so the loop visits the last entry down to n and
    // does nothing for an empty array.
    for (uint32_t i = segmentLoaders.count; i-- > uint32_t(n);) {
        DestroyLoader(segmentLoaders[i]);
        segmentLoaders[i] = nullptr;
    }
    for (uint32_t i = segmentBuffers.count; i-- > uint32_t(n);) {
        if (segmentBuffers[i]) segmentBuffers[i]->Release();
        segmentBuffers[i] = nullptr;
    }
    for (uint32_t i = trackParsers.count; i-- > uint32_t(n);) {
        DestroyParser(trackParsers[i]);
        trackParsers[i] = nullptr;
    }
    auto cut = [n](auto& a) {
        if (int32_t(a.count) > n) a.Resize(uint32_t(n));
    };
    cut(trackParsers);
    cut(segmentLoaders);
    cut(trackUrls);
    cut(trackInits);
    cut(lastSampleTimes);
    cut(trackDecryptors);
    cut(segmentBuffers);
}

// Copies the index the parser found into the set. False means there was no index or no memory;
// callers go on regardless, since media without an index is simply read in sequence.
bool HTTPStreamer::HandSegmentIndex(ParserComponent* parser, SegmentSet* set, int32_t stream) {
    Array<SegmentEntry> entries;
    if (parser->GetTrackEntries(entries) != kSuccess || entries.count == 0) return false;
    KernelArray<SegmentRange> table;
    for (uint32_t k = 0; k < entries.count; ++k) {
        const SegmentEntry& e = entries.GetAt(k);
        if (!table.Append({e.position, e.size, e.startTime, e.duration})) return false;
    }
    return set->SetSegmentIndex(stream, table) == kSuccess;
}

// Leaves text such as "url::=a.ts,periodIndex::=0" in errorDetail for the status that the caller
// returns next. Without a timeline the period index is 0.
void HTTPStreamer::SetSegmentError(const UTF8String& failed) {
    UTF8StringBuilder b;
    b.InitFromCString("url::=");
    b.AppendString(failed);
    char index[32];
    snprintf(index, sizeof index, ",periodIndex::=%d", timeline ? timeline->GetCurrentPeriodIndex() : 0);
    b.AppendCString(index);
    errorDetail.InitFromBuilder(b);
}

// Called once a track's segment is finished. The loader supplies size and timing, while the media
// times in the same record were gathered during parsing, so the record is reset only after the
// text has been sent and the next segment starts from empty figures. The track must have a loader.
void HTTPStreamer::AnnounceDownload(int32_t track, SegmentSet* set, int32_t stream, int32_t parserType) {
    LoaderComponent* loader = segmentLoaders[uint32_t(track)];
    DownloadStats& d = downloadStats[uint32_t(track)];
    d.sizeBytes = loader->GetBytesLoaded();
    d.downloadTimeMs = loader->GetDownloadTimeMs();
    d.latencyMs = loader->GetTimeToFirstByteMs();
    d.customHeader = loader->GetTraceHeader();
    // A trace header of just "0" is treated as no header, and DownloadStatsText then leaves the
    // field out.
    if (d.customHeader.length == 1 && d.customHeader.data[0] == '0') d.customHeader = UTF8String("");
    UTF8StringBuilder b;
    // The parser type is asked before the track number, so captions are labelled as such on
    // whichever track they sit; other media is plain on track 0 and a rendition above it.
    b.InitFromCString(parserType == kWebVTTParser ? "caption url::=" : track == 0 ? "url::=" : "rendition url::=");
    b.AppendString(set->GetURL(stream));
    DownloadStatsText(b, d, timeline ? timeline->GetCurrentPeriodIndex() : 0);
    UTF8String text;
    text.InitFromBuilder(b);
    listenerFanout.OnDownloadInfo(text);
    d = DownloadStats();
}

// Stream i of the set runs on track base + i. The work goes in stages over all tracks: parsers,
// initialisation sections, loaders, seek, opening, reading. The local arrays carry what one stage
// learned to the next. passResult is not reset here, so it must be kSuccess on entry, or the old
// value is returned as this pass's result.
int32_t HTTPStreamer::DownloadSegmentSet(SegmentSet* set, int32_t base, SampleCollector& collector,
                                         ManifestBase* manifest, bool cacheable) {
    if (!set || set->GetStreamCount() <= 0) return kInvalidParameter;
    trackListener.SetManifest(manifest);
    // The manifest's choice of audio and its list of embedded tracks reach the
    // stream parsers; a caption parser gets the period its documents belong to.
    const void* periodTag = timeline ? timeline->GetPeriodTag(-1) : nullptr;
    auto handManifest = [&](int32_t i, ParserComponent* parser) {
        if (set->GetParserType(i) != kWebVTTParser) parser->SetTrackListener(&trackListener);
        else parser->SetPeriodTag(periodTag);
    };
    // The per-stream arrays below have four entries, so streams past the fourth are left out.
    const int32_t n = std::min(set->GetStreamCount(), 4);
    bool changed[4] = {};
    bool initIsMedia[4] = {};
    bool fromCache[4] = {};
    UTF8String urls[4];
    // Finished and excluded tracks are passed over by the stages that load, seek and open, but
    // their slots and parsers are still prepared.
    auto masked = [&](int32_t track) {
        return ((finishedTracks | excludedTracks) & (1u << track)) != 0;
    };
    // Prepare the tracks: a parser of the right type for each.
    for (int32_t i = 0; i < n; ++i) {
        if (abortState == 1) break;
        const int32_t track = base + i;
        currentTrack = track;
        // A skipped stream is marked finished right away, which keeps the later stages from
        // requesting anything for it.
        if (set->IsSkipped(i)) finishedTracks |= 1u << track;
        trackMediaMask = set->GetStreamKind(i);
        if (trackMediaMask == 1 && trickPlaySpeed != 0) finishedTracks |= 1u << track;
        const int32_t parserType = set->GetParserType(i);
        if (parserType == kUnknownComponent) return kInternalError;
        urls[i] = set->GetURL(i);
        // The track arrays are resized and their slots replaced under the lock, because other
        // threads may look at them.
        MutexLocker l(&lock);
        // Must be asked before GrowTracks, after which the slot exists and a new track could not
        // be told from an old one.
        if (int32_t(trackParsers.count) <= track) changed[i] = true;
        if (!GrowTracks(track + 1)) return kOutOfMemory;
        if (UTF8String::Compare(UrlPath(urls[i]), UrlPath(trackUrls[uint32_t(track)])) != 0) changed[i] = true;
        ParserComponent*& parser = trackParsers[uint32_t(track)];
        // A parser is kept across segments as long as the type fits, along with what it knows from
        // its initialisation section. A replaced one makes the track count as changed, so section
        // and media are opened for it even if the URL is the same.
        if (!parser || parser->type != parserType) {
            DestroyParser(parser);
            parser = dynamic_cast<ParserComponent*>(engine->CreateComponent(parserType));
            if (!parser) return kComponentCreationFailure;
            changed[i] = true;
        }
    }
    currentTrack = base;
    // Initialisation segments, read by the parser before its media.
    for (int32_t i = 0; i < n && abortState != 1; ++i) {
        const int32_t track = base + i;
        if (masked(track)) continue;
        currentTrack = track;
        ParserComponent* parser = trackParsers[uint32_t(track)];
        LoaderComponent* loader = segmentLoaders[uint32_t(track)];
        // Nothing new to open and no loader to read on from: the track has no more bytes in this
        // set and is marked finished.
        if (!changed[i] && !loader) {
            finishedTracks |= 1u << track;
            continue;
        }
        int64_t offset = 0, length = INT64_MAX;
        const UTF8String initUrl = set->GetInitURL(i, &offset, &length);
        if (!changed[i] || !initUrl.length) continue;
        // The file carries its own header when the section's URL is the media's and covers the
        // whole file. Its one loader then serves both header and media, instead of fetching the
        // file twice.
        const bool initIsWholeMedia = UTF8String::Compare(initUrl, urls[i]) == 0 && offset == 0 && length == INT64_MAX;
        // Segments of one rendition share their section: the parser keeps what
        // it read of it.
        if (!initIsWholeMedia && !parser->NeedsInitSegment() &&
            trackInits[uint32_t(track)].Same(initUrl, offset, length))
            continue;
        {
            // The record is emptied before the load and written again only after the parser has
            // read the section. If the load fails in between, the next pass cannot mistake the
            // section for one the parser holds.
            MutexLocker l(&lock);
            trackInits[uint32_t(track)] = InitSection();
        }
        LoaderComponent* init = NewLoader(set->GetParserType(i) != kWebVTTParser);
        if (!init) return kComponentCreationFailure;
        LoadRequest request;
        request.url = initUrl;
        request.rangeStart = offset;
        request.rangeLength = length;
        request.allowCaching = cacheable;
        request.rangeAsResource = 1;  // a segment inside a larger file is the parser's whole input
        int32_t status;
        {
            TraceSpan open(networkConfiguration.tracer, "streamer.openInitFile", initUrl.c_str());
            status = init->Open(request, &networkConfiguration);
        }
        // Nothing is attached to this loader yet, so it can be destroyed without unhooking parsers
        // or decryptors.
        if (status != kSuccess) {
            engine->DestroyComponent(init);
            return status;
        }
        if (initIsWholeMedia) {
            MutexLocker l(&lock);
            DestroyLoader(loader);
            segmentLoaders[uint32_t(track)] = init;
            if (abortState == 0 && !quitRequested) trackUrls[uint32_t(track)] = urls[i];
            // The track now has an open loader. Clearing changed and setting initIsMedia keeps the
            // later stages from making or opening a second one, while the seek stage still places
            // the track.
            changed[i] = false;
            initIsMedia[i] = true;
            handManifest(i, parser);
            status = Connect(track, init, set->GetDecryptionInfo(i, true), set->EndsResource(i));
            if (status != kSuccess) return status;
            if (!parser->SetOutput(this)) return kComponentCreationFailure;
            // The header is read from the media's own loader, which stays.
            CompletionSignal signal;
            // Unlike a separate section, this header comes from the media itself, so samples the
            // parser puts out while opening are wanted and need the collector, the stream kind and
            // the time shift set first.
            sampleCollector = &collector;
            trackMediaMask = set->GetStreamKind(i);
            sampleTimeShift = set->GetPresentationTimeOffset(i);
            {
                TraceSpan parse(networkConfiguration.tracer, "streamer.parseInitFile", initUrl.c_str());
                status = parser->Open(&signal);
                if (status == kSuccess) status = signal.WaitFor(abortState, parser);
            }
            sampleCollector = nullptr;
            if (abortState == 1) return kOperationAborted;
            // The end of the data during the open is no failure: a short file may be used up by
            // the time its header is read.
            if (status != kSuccess && status != kEof) {
                SetSegmentError(initUrl);
                return status;
            }
            HandSegmentIndex(parser, set, i);
            finishedTracks &= ~(1u << track);
            continue;
        }
        handManifest(i, parser);
        // A section is a resource of its own whatever the media does, hence true for the end of
        // the resource where the media asks the set.
        status = Connect(track, init, set->GetDecryptionInfo(i, true), true);
        if (status != kSuccess || !parser->SetOutput(this)) {
            parser->SetSource(nullptr);
            DestroyLoader(init);
            return status != kSuccess ? status : int32_t(kComponentCreationFailure);
        }
        CompletionSignal signal;
        // What the parser makes of an initialisation section is not media: a
        // transport stream's tables section may end inside the first picture,
        // which the media range then brings whole.
        sampleCollector = nullptr;
        {
            TraceSpan parse(networkConfiguration.tracer, "streamer.parseInitFile", initUrl.c_str());
            // An abort seen here skips the open, and the shared clean-up below still detaches the
            // parser and destroys the temporary loader.
            status = abortState == 1 ? int32_t(kOperationAborted) : int32_t(parser->Open(&signal));
            if (status == kSuccess) status = signal.WaitFor(abortState, parser);
        }
        if (status == kSuccess) HandSegmentIndex(parser, set, i);
        // The end of the initialisation segment is not the end of the track's
        // media; a unit it left open goes unused.
        finishedTracks &= ~(1u << track);
        parser->Flush(false);
        parser->SetSource(nullptr);
        DestroyLoader(init);
        if (status != kSuccess && status != kEof) {
            SetSegmentError(initUrl);
            return status;
        }
        MutexLocker l(&lock);
        trackInits[uint32_t(track)] = InitSection{initUrl, offset, length};
    }
    currentTrack = base;
    // Media loaders: a loader is kept while the file and its range stay.
    for (int32_t i = 0; i < n && abortState != 1; ++i) {
        const int32_t track = base + i;
        if (masked(track)) continue;
        int64_t offset = 0, length = INT64_MAX;
        set->GetByteRange(i, &offset, &length);
        LoaderComponent*& loader = segmentLoaders[uint32_t(track)];
        // The same file and range as before means an earlier pass stopped partway, so the open
        // loader is resumed where it stands rather than requested again.
        if (!changed[i] && offset == rangeOffsets[uint32_t(track)] && length == rangeLengths[uint32_t(track)]) {
            if (loader) loader->Resume();
            continue;
        }
        // The whole-file loader opened with the header stays, even if the set names another range
        // for the media.
        if (initIsMedia[i]) continue;
        changed[i] = true;
        MutexLocker l(&lock);
        rangeOffsets[uint32_t(track)] = offset;
        rangeLengths[uint32_t(track)] = length;
        DestroyLoader(loader);
        // Caption files may have been opened ahead by CacheWebVTT. Such a loader is taken over,
        // and fromCache keeps the open stage from opening it again.
        LoaderComponent* cached =
            set->GetParserType(i) == kWebVTTParser ? TakeCachedLoader(urls[i], offset, length) : nullptr;
        fromCache[i] = cached != nullptr;
        loader = cached ? cached : NewLoader(set->GetParserType(i) != kWebVTTParser);
        if (!loader) return kComponentCreationFailure;
    }
    // Position the parsers at a pending seek (or where the set asks to start):
    // a parser that knows its index names the byte where the media request starts.
    for (int32_t i = 0; i < n && abortState != 1; ++i) {
        const int32_t track = base + i;
        if (masked(track)) continue;
        // INT64_MAX stands for no position wanted. A pending seek goes before the set's own start,
        // which is asked only for tracks newly opened in this pass.
        int64_t position = INT64_MAX;
        // The distance from what was sent to the target is laid onto the set's start: with a set
        // starting at 20 s, 60 s sent and a target of 65 s, the parser is sent to 25 s.
        if (seekTarget != INT64_MAX) position = set->GetStartTime() + (seekTarget - sentPosition);
        else if (changed[i] || initIsMedia[i]) position = set->GetSeekTime(i);
        if (position == INT64_MAX) continue;
        ParserComponent* parser = trackParsers[uint32_t(track)];
        char detail[4096];
        snprintf(detail, sizeof detail, "pos=%f, file=%s", double(position) * 1e-9, urls[i].c_str());
        TraceSpan span(networkConfiguration.tracer, "streamer.seekFile", detail);
        const EngineStatus sought = parser->Seek(position);
        int64_t time = position, byte = 0;
        bool atEnd = false;
        // The parser took the seek itself. Only mediaBase is lowered to the seek point's time, so
        // across the tracks it ends at the earliest one.
        if (sought == kSuccess) {
            if (parser->FindSeekPoint(time, byte, atEnd) == kSuccess && !atEnd) mediaBase = std::min(mediaBase, time);
            continue;
        }
        if ((sought == kWaitingForInit || sought == kInvalidOperation) &&
            parser->FindSeekPoint(time, byte, atEnd) == kSuccess && !atEnd) {
            // The byte found becomes rangeStart of the media request: a seek point at byte 500,000
            // makes the download begin there.
            rangeOffsets[uint32_t(track)] = byte;
            mediaBase = std::min(mediaBase, time);
        }
        // The loader of an unchanged track is already open at the old place. It is replaced by a
        // fresh one, and changed makes the next stage open it.
        if (!changed[i] && !initIsMedia[i]) {
            changed[i] = true;
            MutexLocker l(&lock);
            LoaderComponent*& loader = segmentLoaders[uint32_t(track)];
            DestroyLoader(loader);
            loader = NewLoader(set->GetParserType(i) != kWebVTTParser);
            if (!loader) return kComponentCreationFailure;
        }
    }
    // Open the media segments and read their headers.
    for (int32_t i = 0; i < n && abortState != 1; ++i) {
        const int32_t track = base + i;
        if (masked(track) || !changed[i]) continue;
        currentTrack = track;
        if (Keyed(set, i, false)) hasKeys = true;
        ParserComponent* parser = trackParsers[uint32_t(track)];
        LoaderComponent* loader = segmentLoaders[uint32_t(track)];
        LoadRequest request;
        request.url = urls[i];
        request.rangeStart = rangeOffsets[uint32_t(track)];
        request.rangeLength = rangeLengths[uint32_t(track)];
        request.allowCaching = cacheable;
        request.rangeAsResource = 1;  // a segment inside a larger file is the parser's whole input
        // The streamer is set as output before the open, since a parser may deliver samples while
        // it reads the header.
        if (!parser->SetOutput(this)) return kComponentCreationFailure;
        int32_t status = kSuccess;
        if (!fromCache[i]) {
            TraceSpan open(networkConfiguration.tracer, "streamer.openFile", urls[i].c_str());
            status = loader->Open(request, &networkConfiguration);
        }
        if (status != kSuccess) {
            SetSegmentError(urls[i]);
            return status;
        }
        handManifest(i, parser);
        status = Connect(track, loader, set->GetDecryptionInfo(i, false), set->EndsResource(i));
        if (status != kSuccess) return status;
        // The signal lives on the stack for this one open. WaitFor returns only when the parser
        // has completed it or has been aborted, so no parser is left with a pointer to it.
        CompletionSignal signal;
        sampleCollector = &collector;
        trackMediaMask = set->GetStreamKind(i);
        sampleTimeShift = set->GetPresentationTimeOffset(i);
        {
            TraceSpan parse(networkConfiguration.tracer, "streamer.parseHeaders", urls[i].c_str());
            status = parser->Open(&signal);
            if (status == kSuccess) status = signal.WaitFor(abortState, parser);
        }
        // The collector is taken away after each parser call, so nothing is added to it outside
        // the call that was meant to fill it.
        sampleCollector = nullptr;
        if (abortState == 1) return kOperationAborted;
        if (status != kSuccess && status != kEof) {
            SetSegmentError(urls[i]);
            return status;
        }
        // A segment without an index (a transport stream, a fragment without "sidx") is read on
        // from where its header parse stopped: parsing its header again would consume its first
        // samples with no collector to take them, and an asynchronous parser would complete a
        // signal this pass no longer waits on.
        HandSegmentIndex(parser, set, i);
        finishedTracks &= ~(1u << track);
        redownloadTracks &= ~(1u << track);
        MutexLocker l(&lock);
        // The URL is noted last, after a successful open. A pass that failed or was stopped leaves
        // the old one, and the next pass then sees the track as changed and opens the segment
        // again.
        if (abortState == 0 && !quitRequested) trackUrls[uint32_t(track)] = urls[i];
    }
    // An abort while the tracks were prepared leaves some of them without a
    // parser or a loader yet.
    if (abortState == 1) return kOperationAborted;
    // Read, keeping the tracks within a block of each other.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t track = base + i;
        // Finished tracks are not passed over here: the loop below may still have to hand on the
        // lagging role, and their download is still to be announced.
        if (excludedTracks & (1u << track) || uint32_t(track) >= trackParsers.count) continue;
        currentTrack = track;
        trackMediaMask = set->GetStreamKind(i);
        if (trackMediaMask == 1 && trickPlaySpeed != 0) continue;
        ParserComponent* parser = trackParsers[uint32_t(track)];
        LoaderComponent* loader = segmentLoaders[uint32_t(track)];
        int64_t startTime = lastSampleTimes[uint32_t(track)];
        // The lagging track reads once per pass; the others read on until they are past it. With
        // blocks of 1 s, a lagging track 0 goes from 10 s to 11 s; track 1 at 10.5 s reads to 11.5
        // s, is then ahead of 11 s and stops.
        for (bool firstRead = true;; firstRead = false) {
            const bool lagging = track == laggingTrack;
            bool read = lagging ? firstRead : true;
            // A track already ahead of the lagging one still gets one read per pass, except when
            // the timeline has a time mapping, where it waits.
            if (!lagging && uint32_t(laggingTrack) < lastSampleTimes.count &&
                lastSampleTimes[uint32_t(laggingTrack)] < startTime)
                read = firstRead && !(timeline && timeline->HasTimeMapping());
            if (finishedTracks & (1u << track) || redownloadTracks & (1u << track)) {
                // A finished track cannot catch up, so the role goes to the next one and wraps at
                // the end: with two tracks from base 0, track 0 hands it to 1 and track 1 back to
                // 0. Otherwise the rest would wait for it.
                if (firstRead && lagging) laggingTrack = track + 1 < base + n ? track + 1 : base;
                read = false;
            }
            int64_t budget = downloadAheadNs;
            // A seek target further off than one block is added to the budget, so that a single
            // read gets past it: 1 s ahead with the target 5 s away gives 6 s.
            if (budget > 0 && seekTarget != INT64_MAX && !wholeSegmentPass && seekTarget - sentPosition > budget)
                budget += seekTarget - sentPosition;
            if (!read || !parser || !loader) break;
            // Tracks may share their key's decryptor: this one's bytes and state flow now.
            DecryptionInfo* key = set->GetDecryptionInfo(i, false);
            WireTrack(track, key ? key->GetMethod() : kDecryptNone);
            sampleCollector = &collector;
            sampleTimeShift = set->GetPresentationTimeOffset(i);
            if (quitRequested || (state == kStreamerTrickPlay && abortState != 0)) {
                sampleCollector = nullptr;
                return kOperationAborted;
            }
            EngineStatus status;
            // Without a block size, in trick play, at a discontinuity or when a whole pass was
            // asked for, the segment is read to its end in one go; otherwise only up to the
            // budget.
            if (budget < 1 || wholeSegmentPass || state == kStreamerTrickPlay || set->IsDiscontinuity(i)) {
                TraceSpan whole(networkConfiguration.tracer, "streamer.downloadWholeSegment", urls[i].c_str());
                status = parser->ParseAll(true);
            } else {
                TraceSpan block(networkConfiguration.tracer, "streamer.downloadSegmentBlock", urls[i].c_str());
                status = parser->ParseFor(true, budget);
            }
            sampleCollector = nullptr;
            // The end of the data finishes the track. Of the real errors the first is kept for the
            // result; an abort is not recorded here because abortState decides about it after the
            // read.
            if (status == kEof) finishedTracks |= 1u << track;
            else if (status != kSuccess && status != kOperationAborted && passResult == kSuccess)
                passResult = status;
            // A read that did not move the track's last sample time ends the loop, which could
            // otherwise spin on a parser that has nothing more to give.
            if (lastSampleTimes[uint32_t(track)] == startTime || passResult != kSuccess || status != kSuccess) break;
            startTime = lastSampleTimes[uint32_t(track)];
        }
        if (abortState == 1) return kOperationAborted;
        if (passResult == kSuccess && loader && !set->IsSkipped(i) && (finishedTracks & (1u << track)))
            AnnounceDownload(track, set, i, set->GetParserType(i));
    }
    // Left one past the last track used. CollectSegmentSet takes it as the track for the captions
    // and as the number of tracks to keep.
    currentTrack = base + n;
    if (abortState == 1) {
        passResult = kOperationAborted;
        return kOperationAborted;
    }
    // State 2 ends the pass but keeps what was read, so errors met on the way are dropped; state 1
    // above gives the whole pass up.
    if (abortState == 2) {
        passResult = kSuccess;
        return kSuccess;
    }
    return passResult;
}

// The first parser fills all fields, known codec or not, so the result is never half set. Later
// parsers replace only the medium they know, the last one winning: video from parser 0 and sound
// from parser 1 end up side by side.
void HTTPStreamer::MergeParserFormats(StreamMediaInfo& out, int32_t minCodec, bool anyCodecWord) {
    bool first = true;
    for (ParserComponent* p : trackParsers) {
        if (!p) continue;
        MediaFormat f;
        p->GetMediaFormat(f);
        const bool video = anyCodecWord ? f.videoCodec != kCodecNone : f.videoCodec >= minCodec;
        const bool audio = anyCodecWord ? f.audioCodec != kCodecNone : f.audioCodec >= minCodec;
        if (first || video) {
            out.videoCodec = f.videoCodec;
            out.width = f.width;
            out.height = f.height;
        }
        if (first || audio) {
            out.audioCodec = f.audioCodec;
            out.sampleRate = f.sampleRate;
            out.channels = f.channels;
            out.bytesPerSample = f.bytesPerSample;
        }
        first = false;
    }
}

void HTTPStreamer::MergeParserMediaInfo(StreamMediaInfo& out) {
    out = StreamMediaInfo();
    out.sampleRate = 0;
    out.channels = out.bytesPerSample = 0;
    // A further parser speaks for a medium only with a codec it knows (2 and above).
    MergeParserFormats(out, kCodecNone + 1, false);
    // With a mask of 3 the video codec is reported as 0, which CollectSegmentSet reads as nothing
    // new and so keeps the video format it had.
    if (trackMediaMask == 3) out.videoCodec = 0;
    if (state == kStreamerTrickPlay) {
        // Trick play fetches no sound: what runs under its pictures is silence of the codec known,
        // else of the AAC the silent frames are made of.
        if (mediaInfo.audioCodec > kCodecNone) {
            out.audioCodec = mediaInfo.audioCodec;
            out.sampleRate = mediaInfo.sampleRate;
            out.channels = mediaInfo.channels;
            out.bytesPerSample = mediaInfo.bytesPerSample;
            out.audioValue1 = mediaInfo.audioValue1;
            out.audioValue2 = mediaInfo.audioValue2;
        } else {
            out.audioCodec = kCodecAAC;
            out.sampleRate = kSilentAACSampleRate;
            out.channels = kSilentAACChannels;
        }
    }
}

// Runs one step: choose the lagging track, load media and then captions, settle the format, turn
// tags into cues, mark caption data. Samples gather in a local collector and reach the caller's
// only at the very end, so a failed step leaves that one unchanged and puts its reason in
// passResult.
void HTTPStreamer::CollectSegmentSet(SegmentRequest& request, SampleCollector& collector) {
    SampleCollector local;
    SegmentSet* set = request.set;
    const bool trick = set && set->IsTrickPlay();
    // Works as a draft: it starts as the current format, takes over what the parsers report, and
    // is compared with mediaInfo before it replaces it. Trick play sets leave both alone.
    if (!trick) previousMediaInfo = mediaInfo;
    // An index beyond the array stands for none chosen yet.
    laggingTrack = int32_t(lastSampleTimes.count) + 1;
    currentTrack = 0;
    excludedTracks = 0;
    for (int32_t i = 0; set && i < set->GetStreamCount() && i < int32_t(lastSampleTimes.count); ++i) {
        if (set->IsSkipped(i) || (trickPlaySpeed != 0 && set->GetStreamKind(i) == 1)) continue;
        const bool valid = laggingTrack < int32_t(lastSampleTimes.count);
        if (valid && i > laggingTrack) {
            // When only one of two tracks has reached a discontinuity, that one sits out the pass,
            // so the other can deliver its media from before the break first. If the excluded one
            // was the lagging track, the role moves as well.
            if (set->IsDiscontinuity(i) && !set->IsDiscontinuity(laggingTrack)) {
                excludedTracks |= 1u << i;
                continue;
            }
            if (set->IsDiscontinuity(laggingTrack) && !set->IsDiscontinuity(i)) {
                excludedTracks |= 1u << laggingTrack;
                laggingTrack = i;
                continue;
            }
        }
        // The track with the earliest last sample lags: at 12 s and 10 s it is track 1. On equal
        // times the lower index stays.
        if (!valid || lastSampleTimes[uint32_t(laggingTrack)] > lastSampleTimes[uint32_t(i)]) laggingTrack = i;
    }
    // On the very first pass no track has a time yet, and track 0 takes the role.
    if (laggingTrack >= int32_t(lastSampleTimes.count)) laggingTrack = 0;
    wholeSegmentPass = false;
    if (set) set->GetDecryptionInfo(0, false);
    wholeSegmentPass = request.headSkip != 0 || trackSwitched;
    const bool live = timeline && timeline->IsDynamic();
    // Caption files are opened before the media is read, so their loaders are ready when
    // DownloadTextSets asks for them afterwards.
    if (request.extraSets.count) CacheWebVTT(request, live);
    ManifestBase* manifest = timeline ? timeline->GetPeriodManifest(-1) : nullptr;
    int32_t result = DownloadSegmentSet(set, 0, local, manifest, true);
    passResult = result;
    // An abort outranks whatever the download returned: state 1 turns even a success into
    // kOperationAborted, state 2 turns an error into a success.
    if (abortState == 1) passResult = kOperationAborted;
    else if (abortState == 2) passResult = kSuccess;
    // Cleared once it has been taken into passResult; DownloadTextSets runs only while it is 0.
    abortState = 0;
    bool failed;
    if (state == kStreamerTrickPlay || local.HasMedia()) {
        emptySetCount = 0;
        failed = passResult != kSuccess;
    } else if (passResult != kSuccess) {
        emptySetCount = 0;
        failed = true;
    } else if (audioOnlyProfile && trackMediaMask == 3) {
        emptySetCount = 0;
        failed = false;
    } else {
        // A set that loads without error but brings no media is put up with four times in a row;
        // the fifth fails with kParseError. The other outcomes set the count back to 0.
        failed = ++emptySetCount >= 5;
        if (failed) passResult = kParseError;
    }
    if (failed) {
        // Caption loaders opened ahead will not be used by this step any more and are destroyed
        // with the cache.
        ClearWebVTTCache();
        ReleaseCollector(local);
        return;
    }
    if (!trick && trackParsers.count && state != kStreamerEndOfStream && local.HasMedia()) {
        StreamMediaInfo merged;
        MergeParserMediaInfo(merged);
        // A codec of 0 means the parsers had nothing to say about this medium, and the earlier
        // format stays.
        if (merged.audioCodec) {
            previousMediaInfo.audioCodec = merged.audioCodec;
            previousMediaInfo.sampleRate = merged.sampleRate;
            previousMediaInfo.channels = merged.channels;
            previousMediaInfo.bytesPerSample = merged.bytesPerSample;
            previousMediaInfo.audioValue1 = merged.audioValue1;
            previousMediaInfo.audioValue2 = merged.audioValue2;
        }
        if (merged.videoCodec) {
            previousMediaInfo.videoCodec = merged.videoCodec;
            previousMediaInfo.width = merged.width;
            previousMediaInfo.height = merged.height;
        }
    }
    // Every caption set of the step goes to the one track after the media's.
    if (request.extraSets.count) DownloadTextSets(request.extraSets, currentTrack, local, manifest, live);
    {
        MutexLocker l(&lock);
        ClearWebVTTCache();
        // Tracks beyond those of this step are dropped. With two media tracks and captions
        // currentTrack is 3 and the mask below keeps bits 0 to 2; without captions it is 2 and
        // bits 0 and 1 stay.
        ShrinkTracks(currentTrack);
        // Shifting a 32-bit value by 32 or more is undefined, so from 32 tracks on the full mask
        // is used instead.
        finishedTracks = finishedTracks & (currentTrack >= 32 ? ~0u : (1u << currentTrack) - 1);
    }
    if (passResult != kSuccess) {
        ReleaseCollector(local);
        return;
    }
    // Audio tracks found inside the segments, where no media group names the audio.
    if (manifest && !manifest->HasMatchingMediaGroup() && manifest->TakeEmbeddedTracksChanged())
        listenerFanout.OnTrackInfoChanged(4);
    if (!trick) {
        BitrateProfile* p = abr.CurrentProfile();
        // The merge only overwrites, so the picture format of an earlier profile would live on in
        // an audio-only one; it is set to none here.
        if (p && p->audioOnly) previousMediaInfo.videoCodec = 1;
        // The format is announced only when it differs from the last one, or once after a period
        // change even if it is the same.
        if (!previousMediaInfo.SameAs(mediaInfo) || periodChanged) {
            SendMediaInfo(kMediaAudio, previousMediaInfo);
            SendMediaInfo(kMediaVideo, previousMediaInfo);
            periodChanged = false;
        }
        mediaInfo = previousMediaInfo;
        if (mediaInfoPending && presenter && state != kStreamerEndOfStream) {
            presenter->SetMediaInfo(mediaInfo);
            mediaInfoPending = false;
        }
    }
    // The segments' marker tags become cues, each once.
    for (int32_t i = 0; set && i < set->GetStreamCount(); ++i) {
        KernelArray<Metadata*>* tags = set->GetTags(i);
        while (tags && tags->count) {
            Metadata* tag = (*tags)[0];
            // The tag leaves the list before it is queued, so another step over the same set does
            // not bring it again. The reference the list held is released after the cue has been
            // made.
            tags->RemoveAt(0);
            QueueCueEvent(tag, local, request.last);
            tag->Release();
        }
    }
    // Caption data: the first and the last of the set are marked for the captions.
    int32_t firstCaption = -1, lastCaption = -1;
    for (uint32_t i = 0; i < local.events.count; ++i) {
        if (local.events[i]->sampleType != kSampleCaptionData) continue;
        if (firstCaption < 0) firstCaption = int32_t(i);
        lastCaption = int32_t(i);
    }
    if (firstCaption >= 0) {
        const int64_t t0 = local.events[uint32_t(firstCaption)]->time;
        // The mark goes to the run of neighbouring events that share the first time: for times 5,
        // 5, 7, 9, 9 the two at 5 get flag 8 and the two at 9 get flag 16. If there is just one
        // time, its events carry both.
        for (uint32_t i = uint32_t(firstCaption); i < local.events.count && local.events[i]->time == t0; ++i)
            local.events[i]->flags |= 8;
        const int64_t t1 = local.events[uint32_t(lastCaption)]->time;
        for (int32_t i = lastCaption; i >= 0 && local.events[uint32_t(i)]->time == t1; --i)
            local.events[uint32_t(i)]->flags |= 16;
    }
    AppendCollector(collector, local);
}

// Takes the lock itself although several callers already hold it, so the lock has to stay
// re-entrant.
void HTTPStreamer::ClearWebVTTCache() {
    MutexLocker l(&lock);
    for (WebVTTCacheEntry& e : openSegments) {
        if (e.loader) DestroyLoader(e.loader);
        e.loader = nullptr;
    }
    openSegments.Clear();
}

// Address and byte range must match exactly. The loader then belongs to the caller: its entry is
// emptied, so a later ClearWebVTTCache does not destroy a loader that is in use. Null means the
// caller has to open the file itself.
LoaderComponent* HTTPStreamer::TakeCachedLoader(const UTF8String& segmentUrl, int64_t offset, int64_t length) {
    MutexLocker l(&lock);
    for (WebVTTCacheEntry& e : openSegments) {
        if (!e.loader || e.offset != offset || e.length != length || UTF8String::Compare(e.url, segmentUrl) != 0)
            continue;
        LoaderComponent* loader = e.loader;
        e.loader = nullptr;
        return loader;
    }
    return nullptr;
}

// Runs the caption sets one after another over the single track base, into the same collector as
// the media. Any abort, or the first set that fails, ends the loop, and the sets not reached stay
// unmarked as delivered. Live captions are requested without caching.
void HTTPStreamer::DownloadTextSets(KernelArray<SegmentSet*>& sets, int32_t base, SampleCollector& collector,
                                    ManifestBase* manifest, bool live) {
    char detail[20];
    snprintf(detail, sizeof detail, "cnt:%d", int32_t(sets.count));
    TraceSpan span(networkConfiguration.tracer, "streamer.loadWebVTT", detail);
    for (uint32_t i = 0; i < sets.count && abortState == 0; ++i) {
        SegmentSet* text = sets[i];
        // Each set is a segment of its own on the track: that the one before ended does not
        // mask it (a manifest whose text track steps with the media marks the track ended).
        if (i > 0 && base < 32) finishedTracks &= ~(1u << base);
        passResult = DownloadSegmentSet(text, base, collector, manifest, !live);
        finishedTracks = timeline->AdjustTrackMask(finishedTracks, uint32_t(base));
        if (passResult != kSuccess) {
            skipAnnounced = false;
            break;
        }
        text->SetDelivered(true);
    }
}

// Works in two steps: list the files under the lock, then open them one at a time with the lock
// let go. It must be called without the lock held, since a second level would keep it locked
// during the network wait. Failures are not reported; DownloadSegmentSet opens what is missing.
void HTTPStreamer::CacheWebVTT(SegmentRequest& request, bool live) {
    MutexLocker l(&lock);
    char detail[20];
    snprintf(detail, sizeof detail, "cnt:%d", int32_t(request.extraSets.count));
    TraceSpan span(networkConfiguration.tracer, "streamer.cacheWebVTT", detail);
    ClearWebVTTCache();
    for (SegmentSet* text : request.extraSets) {
        for (int32_t j = 0; j < text->GetStreamCount(); ++j) {
            WebVTTCacheEntry e;
            e.url = text->GetURL(j);
            text->GetByteRange(j, &e.offset, &e.length);
            e.skipped = text->IsSkipped(j);
            // Entries already listed have no loader yet, and TakeCachedLoader passes over such
            // entries.
            if (!openSegments.Append(e)) return;
        }
    }
    if (abortState != 0) {
        ClearWebVTTCache();
        return;
    }
    for (uint32_t i = 0; i < openSegments.count; ++i) {
        if (openSegments[i].skipped) continue;
        // The request is filled while the lock is held; once it is let go, the entry is not
        // touched again until the list has been checked anew.
        LoadRequest r;
        r.url = openSegments[i].url;
        r.rangeStart = openSegments[i].offset;
        r.rangeLength = openSegments[i].length;
        r.allowCaching = !live;
        r.rangeAsResource = 1;
        LoaderComponent* loader = NewLoader(false);
        if (!loader) break;
        int32_t status;
        {
            // The open may wait on the network; seeks and stops must get the lock meanwhile.
            lock.Unlock();
            TraceSpan open(networkConfiguration.tracer, "streamer.preopenFile", r.url.c_str());
            status = loader->Open(r, &networkConfiguration);
            lock.Lock();
        }
        // While the lock was open the list may have been cleared or an abort set, so both are
        // looked at again before the loader is stored by index.
        if (status == kSuccess && abortState == 0 && i < openSegments.count) {
            if (openSegments[i].loader) DestroyLoader(openSegments[i].loader);
            openSegments[i].loader = loader;
            continue;
        }
        // The loader found no place in the list and is still owned here. The first failure also
        // ends the opening ahead for the remaining files.
        DestroyLoader(loader);
        if (abortState != 0) ClearWebVTTCache();
        break;
    }
}
