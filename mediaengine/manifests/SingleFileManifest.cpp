/*
 * Treats one media file as a manifest whose periods each have a single segment: the file itself.
 * For kind 4, Load opens the file with the MP4 parser, waits for its header and copies tracks,
 * formats, duration and mean bit rate into the manifest; other kinds are accepted unread. Attach
 * then copies these facts into a period, so they must be in place before it runs. GetSegment hands
 * the streamer the period's own segment set, which refers back to the manifest for the URL.
 * Periods and manifest point at each other, and a period takes itself off the manifest's list when
 * it is destroyed.
 */
#include "mediaengine/manifests/SingleFileManifest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/FileReader.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/manifests/DASHTimes.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/streaming/ClosedCaptionsControl.h"

namespace {

// Waits on the MP4 parser's word on the file header.
class SingleFileHeaderListener : public IOpenListener {
public:
    SingleFileHeaderListener() { event.Init(true); }
    ~SingleFileHeaderListener() { event.Destroy(); }
    SingleFileHeaderListener(const SingleFileHeaderListener&) = delete;
    SingleFileHeaderListener& operator=(const SingleFileHeaderListener&) = delete;
    void OnOpened() override {
        // The result is written before the signal, so the waiting thread finds it set when it
        // wakes.
        result = kSuccess;
        event.Signal();
    }
    void OnOpenFailed(int32_t status) override {
        // A failure reported with a success status becomes a parse error, so that Load can take
        // kSuccess to mean that the header was read.
        result = status == kSuccess ? int32_t(kParseError) : status;
        event.Signal();
    }
    int32_t result = 1;
    Event event;
};

}  // namespace

ManifestBase* SingleFileManifestFactory::CreateManifest(int32_t kind, const UTF8String& url, PeriodTimeline* timeline,
                                                        NetworkingParams* networkConfiguration, bool useRedirectedUrl) {
    return new SingleFileManifest(kind, url, timeline, owner_, networkConfiguration, useRedirectedUrl);
}

SingleFileManifest::SingleFileManifest(int32_t k, const UTF8String& u, PeriodTimeline* t, IEngine* e,
                                       NetworkingParams* n, bool redirect)
    : ManifestBase(u, t, e, redirect, n), kind(k) {}

SingleFileManifest::~SingleFileManifest() = default;

// Reports an empty range: last lies below first, so a walk from first to last visits nothing.
// While no period is current the outputs are not written.
void SingleFileManifest::GetCuePointRange(int64_t, int64_t, int32_t* first, int32_t* last) {
    if (currentPeriod < 0) return;
    *first = -1;
    *last = -2;
}

// Track entries hold plain pointers to their texts. Load takes them from a parser it destroys soon
// after, so the texts are copied into trackTexts, whose strings must stay in place as long as
// tracks points at them.
void SingleFileManifest::TakeTracks(const TrackDescriptionSet& from) {
    auto keep = [&](const char* text) -> const char* {
        if (!text) return nullptr;
        trackTexts.emplace_back(text);
        return trackTexts.back().c_str();
    };
    auto copyList = [&](const KernelArray<TrackEntry*>& list, bool (TrackDescriptionSet::*add)(const TrackEntry&)) {
        for (const TrackEntry* e : list) {
            TrackEntry copy = *e;
            copy.name = keep(e->name);
            copy.language = keep(e->language);
            copy.owner = nullptr;
            (tracks.*add)(copy);
        }
    };
    copyList(from.audio, &TrackDescriptionSet::AddAudio);
    copyList(from.video, &TrackDescriptionSet::AddVideo);
    copyList(from.text, &TrackDescriptionSet::AddText);
    for (const ProfileEntry* p : from.profiles) tracks.AddProfile(*p);
}

void SingleFileManifest::CopyTracksInto(TrackDescriptionSet* into) const {
    // Clearing first lets a period be attached again without listing its tracks twice.
    into->Clear();
    for (const TrackEntry* e : tracks.audio) into->AddAudio(*e);
    for (const TrackEntry* e : tracks.video) into->AddVideo(*e);
    for (const TrackEntry* e : tracks.text) into->AddText(*e);
    for (const ProfileEntry* p : tracks.profiles) into->AddProfile(*p);
}

// Success does not mean that the header was understood. If the parser opens but then reports a bad
// header, the period is still added and kSuccess returned, with loaded false. Only a missing
// loader or parser, or a failing Open, makes the call fail.
int32_t SingleFileManifest::Load(ABRSelector*, bool, FileLoadJob*, UTF8String* text, int64_t userValue) {
    // 1.
    auto* period = new SingleFilePeriod(this);
    if (text) *text = url;
    currentPeriod = 0;
    parserType = kind == 4 ? int32_t(kMP4Parser) : 35;  // no component reads the other kinds
    codecs.InitFromCString("html5");
    // 2. Only a kind-4 file is read here.
    if (kind != 4) {
        periods.Append(period);
        period->Attach(this, userValue);
        loaded = false;
        return kSuccess;
    }
    // 3. The header through the MP4 parser.
    FileReader* reader = timeline ? timeline->Reader() : nullptr;
    LoadRequest request;
    request.url = url;
    LoaderComponent* loader = reader ? reader->OpenLoader(request) : nullptr;
    auto* parser = loader && engine ? dynamic_cast<ParserComponent*>(engine->CreateComponent(parserType)) : nullptr;
    // The status if no parser comes about: without a loader the file was not found, with one the
    // component could not be made. A parser replaces it with the result of Open.
    int32_t status = loader ? int32_t(kComponentCreationFailure) : int32_t(kFileNotFound);
    SingleFileHeaderListener listener;
    if (parser) {
        loader->Attach(parser);
        // The reset comes before Open because the listener may be called before Open returns;
        // resetting later could wipe out that signal and leave the wait below hanging.
        listener.event.Reset();
        status = parser->Open(&listener);
        // Waits only if Open succeeded, since a refused Open may never call the listener.
        if (status == kSuccess) listener.event.Wait(&kWaitForever);
        headerEnd = INT64_MAX;
    }
    // A success status also proves that parser is not null, as only its Open can have set it.
    if (status == kSuccess && listener.result == kSuccess) {
        // 4. Tracks, fragments, formats, duration and the mean bit rate.
        if (const TrackList* list = parser->GetTrackList()) TakeTracks(*list);
        if (ClosedCaptionsControl* cc = timeline ? timeline->GetClosedCaptions() : nullptr) {
            cc->GetTracks(&tracks);
            // Tracks 0 to 3 ask for channels 0 to 3 of the first group, tracks 4 to 9 for channels
            // 0 to 5 of the second; track 6 asks for (1, 2).
            for (uint32_t i = 0; i < 10 && i < tracks.text.count; ++i)
                tracks.text[i]->available = IsCaptionChannelPresent(i < 4 ? 0 : 1, int32_t(i < 4 ? i : i - 4));
        }
        Array<SegmentEntry> fragments;
        parser->GetTrackEntries(fragments);
        MediaFormat format;
        parser->GetMediaFormat(format);
        audioFormat = format.audioCodec;
        videoFormat = format.videoCodec;
        width = format.width;
        height = format.height;
        UTF8StringBuilder b;
        b.InitFromCString(format.videoTrackDetails ? format.videoTrackDetails : "");
        // The separator is added only between two non-empty descriptions, so a file with audio
        // alone gets no leading semicolon.
        if (format.videoTrackDetails && format.videoTrackDetails[0] && format.audioTrackDetails &&
            format.audioTrackDetails[0])
            b.AppendCString(";");
        if (format.audioTrackDetails) b.AppendCString(format.audioTrackDetails);
        codecs.InitFromBuilder(b);
        // The sizes and durations are what the file claims: summed and divided within range.
        int64_t bytes = 0;
        duration = 0;
        for (uint32_t i = 0; i < fragments.count; ++i) {
            duration = AddDashTimes(duration, fragments.data[i].duration);
            bytes = AddDashTimes(bytes, fragments.data[i].size);
        }
        // Durations are in nanoseconds: 1,000,000 bytes over 8,000,000,000 ns give 8,000,000 bits
        // in 8 s, or 1,000,000 bits per second. The product is taken in double because bytes times
        // 8 could overflow int64, and the upper bound lies just below the int64 maximum so that
        // the cast stays defined. A zero duration skips the division.
        if (duration > 0)
            meanBitrate = static_cast<int64_t>(std::clamp(double(bytes) * 8 / (double(duration) * 1e-9), 0.0, 9.2e18));
    }
    // 5. The parser and the loader have done their part.
    if (parser) {
        // The parser is stopped and cut off from the loader before either is destroyed. This comes
        // after the tracks and formats have been read, which need the parser alive.
        parser->Abort();
        parser->SetSource(nullptr);
        engine->DestroyComponent(parser);
    }
    if (loader) {
        loader->Abort();
        engine->DestroyComponent(loader);
    }
    // 6.
    if (status != kSuccess) {
        // The period is not on the list yet, so the RemovePeriod call in its destructor finds
        // nothing to remove.
        delete period;
        return status;
    }
    periods.Append(period);
    period->Attach(this, userValue);
    loaded = listener.result == kSuccess;
    return kSuccess;
}

// A period includes its start but not its end: with periods of 0 to 10 s and 10 to 25 s, a time of
// 10 s selects the second. A time outside them all falls back to the first period, and without
// periods the time is returned unchanged.
int64_t SingleFileManifest::SeekToTime(int64_t t) {
    currentPeriod = 0;
    for (uint32_t i = 0; i < periods.count; ++i) {
        const SingleFilePeriod* p = periods[i];
        if (p->virtualStart <= t && t < AddDashTimes(p->virtualStart, p->duration)) {
            currentPeriod = static_cast<int32_t>(i);
            break;
        }
    }
    return periods.count ? periods[uint32_t(currentPeriod)]->MapTime(t) : t;
}

ManifestBase* SingleFileManifest::Clone() {
    auto* copy = new SingleFileManifest(kind, url, timeline, engine, networkSettings, useRedirectedUrl);
    copy->codecs = codecs;
    copy->parserType = parserType;
    copy->targetDuration = targetDuration;
    copy->audioFormat = audioFormat;
    copy->videoFormat = videoFormat;
    copy->width = width;
    copy->height = height;
    copy->headerEnd = headerEnd;
    copy->meanBitrate = meanBitrate;
    copy->duration = duration;
    copy->loaded = loaded;
    // Gives the clone its own texts, and has to precede the Attach calls below, which copy the
    // clone's tracks into its periods.
    copy->TakeTracks(tracks);
    int64_t start = 0;
    for (const SingleFilePeriod* p : periods) {
        auto* q = new SingleFilePeriod(copy);
        q->localStart = p->localStart;
        q->duration = p->duration;
        // Periods are laid end to end from zero whatever their place in the source: lengths of 10
        // s and 5 s start at 0 and 10 s.
        q->virtualStart = start;
        start = AddDashTimes(start, p->duration);
        if (!copy->periods.Append(q)) {
            delete q;
            continue;
        }
        q->Attach(copy, p->userData);
    }
    return copy;
}

// Each deleted period removes itself from the list in its destructor, which is what ends the loop.
// The extra reference keeps the manifest alive meanwhile, should a period's teardown drop another
// one. The final Release may destroy the manifest, so nothing may follow it.
void SingleFileManifest::ClearPeriods() {
    AddRef();
    while (periods.count) delete periods[periods.count - 1];
    Release();
}

void SingleFileManifest::InsertPeriodsInto(uint32_t index, KernelArray<PeriodBase*>* target) {
    // Adding i keeps the order: three periods inserted at 2 land at 2, 3 and 4. The target
    // receives the same period objects, not copies.
    for (uint32_t i = 0; i < periods.count; ++i) target->InsertAt(index + i, periods[i]);
}

void SingleFileManifest::AppendPeriodsTo(KernelArray<PeriodBase*>* target) {
    for (SingleFilePeriod* p : periods) target->Append(p);
}

// Only takes the pointer off the list and does not delete the period. A period that is not listed
// changes nothing, and the number left is returned either way.
int32_t SingleFileManifest::RemovePeriod(PeriodBase* period) {
    for (uint32_t i = 0; i < periods.count; ++i) {
        if (periods[i] != period) continue;
        periods.RemoveAt(i);
        break;
    }
    return static_cast<int32_t>(periods.count);
}

SingleFilePeriod::SingleFilePeriod(SingleFileManifest* m) : PeriodBase(m), fileManifest(m) {}

SingleFilePeriod::~SingleFilePeriod() {
    if (fileManifest) fileManifest->RemovePeriod(this);
    delete profile;
}

// Binds the period to a manifest and refreshes everything copied from it; putting the period on
// the manifest's list is left to the caller. A duration that is already set is kept, which is why
// Clone and SplitAt set theirs first. A zero one becomes the rest of the file from localStart.
void SingleFilePeriod::Attach(SingleFileManifest* m, int64_t userValue) {
    // 1.
    if (m != fileManifest) {
        m->AddRef();
        if (fileManifest) {
            // Leaves the old manifest's list before the Release, which may destroy that manifest.
            fileManifest->RemovePeriod(this);
            fileManifest->Release();
        }
        fileManifest = m;
        manifest = m;
    }
    userData = userValue;
    // 2. and 3.
    m->CopyTracksInto(&tracks);
    // The old profile dies here, so a pointer to it must not be kept across an Attach.
    delete profile;
    profile = new SingleFileProfile;
    // A rate past the profile's field is its largest, not what the low 32 bits say.
    profile->bandwidth = static_cast<int32_t>(std::clamp<int64_t>(m->meanBitrate, 0, INT32_MAX));
    if (tracks.video.count) {
        profile->width = m->width;
        profile->height = m->height;
    } else {
        profile->audioOnly = 1;
    }
    // The strict comparison leaves room for the terminator, which the extra byte copies. A list
    // that is too long is left out whole, not cut in the middle of a name.
    if (m->codecs.length < sizeof profile->codecs) memcpy(profile->codecs, m->codecs.data, m->codecs.length + 1);
    profile->rate = 1.0f;
    // 4.
    if (duration == 0 && m->duration > 0) duration = m->duration - localStart;
    // 5.
    segmentSet.manifest = m;
    segmentSet.parserType = m->parserType;
    segmentSet.headerEnd = m->headerEnd;
}

int32_t SingleFilePeriod::Seek(int64_t localTime, int32_t, int32_t) {
    MapTime(localTime);
    return kSuccess;
}

UTF8String SingleFilePeriod::GetUrl() { return fileManifest ? fileManifest->EffectiveUrl() : UTF8String(); }

// Cuts the period at local time t and returns the later part. A period of 60 s starting at 0 and
// split at 20 s keeps 20 s, and the copy starts at 20 s with 40 s. t must lie within the period,
// or one part gets a negative duration.
PeriodBase* SingleFilePeriod::SplitAt(int64_t t) {
    if (!fileManifest) return nullptr;
    auto* copy = new SingleFilePeriod(fileManifest);
    copy->localStart = t;
    copy->virtualStart = virtualStart + (t - localStart);
    // Uses the full duration, so it must run before this period is shortened below.
    copy->duration = duration - (t - localStart);
    copy->Attach(fileManifest, userData);
    duration = t - localStart;
    KernelArray<SingleFilePeriod*>& list = fileManifest->periods;
    // Defaults to the end of the list, in case this period is not on it.
    uint32_t at = list.count;
    for (uint32_t i = 0; i < list.count; ++i)
        if (list[i] == this) at = i + 1;
    list.InsertAt(at, copy);
    return copy;
}

int32_t SingleFilePeriod::NextSegment(uint32_t, int32_t, int32_t, uint32_t* switchedMask, bool* flag,
                                      StreamerListener*) {
    if (switchedMask) *switchedMask = 0;
    if (flag) *flag = false;
    return kEndOfPeriod;  // the file is one segment
}

// The profile field itself serves as a list of one, so the result points into the period and must
// not outlive it. Before the first Attach the count is 0.
int32_t SingleFilePeriod::GetProfiles(ABRSelector*, BitrateProfile*** out) {
    *out = reinterpret_cast<BitrateProfile**>(&profile);
    return profile ? 1 : 0;
}

int32_t SingleFilePeriod::GetTrickPlayProfiles(ABRSelector*, BitrateProfile*** out) {
    *out = nullptr;
    return 0;
}

int32_t SingleFilePeriod::SelectTrack(ABRSelector*, int32_t, int32_t, const UTF8String&, bool* changed) {
    if (changed) *changed = false;
    return kSuccess;
}

int32_t SingleFilePeriod::GetSegment(SegmentRequest* request, int32_t step, int32_t liveSetting) {
    // The file is one segment, never live.
    if (step != 0 || liveSetting != 0) return kCurrentPeriodExpired;
    request->last = true;
    segmentSet.startTime = localStart;
    segmentSet.duration = duration;
    // The request points at the period's own set, so the period must stay alive while the request
    // is used.
    request->set = &segmentSet;
    request->headSkip = 0;
    const int64_t end = LocalEnd();
    request->cutTime = end > 0 ? end : 0;
    request->startTime = localStart;
    request->duration = duration;
    request->media.url = GetUrl();
    // The range covers the whole file even after a split: both parts fetch the same resource and
    // differ only in their times.
    request->media.rangeStart = 0;
    request->media.rangeLength = INT64_MAX;
    return kSuccess;
}

UTF8String SingleFileSegmentSet::GetURL(int32_t) const {
    return manifest ? manifest->EffectiveUrl() : UTF8String();
}

// The init section is the start of the media file itself, so it shares the file's URL. Once Load
// has created a parser, headerEnd is INT64_MAX, which leaves the range open to the end of the
// file.
UTF8String SingleFileSegmentSet::GetInitURL(int32_t, int64_t* offset, int64_t* length) const {
    *offset = 0;
    *length = headerEnd;
    return GetURL(0);
}
