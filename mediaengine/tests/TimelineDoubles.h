/*
 * Turns a short text document into periods that stand in for real media. Load parses the text into
 * lengths and a total; InsertPeriodsInto then hands ListPeriods to the timeline, so a manifest
 * must be loaded before it has any to give. With deep set, manifest and timeline share the same
 * period objects through own, and a split has to update both. ManifestTestEngine supplies the
 * factory that makes these manifests and passes other requests to the engine it wraps. Plain
 * public fields let a test script a refresh or read back what was called.
 */
#pragma once
// Manifests and periods for the timeline tests: a manifest whose document is a
// list of period lengths in ms (first line "live" for a growing one), read
// through the timeline's reader or its prefetch job like every manifest.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/FileReader.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"
#include "mediaengine/streaming/PeriodTimeline.h"

class ListManifest;

class ListPeriod : public PeriodBase {
public:
    explicit ListPeriod(ManifestBase* m) : PeriodBase(m) {}
    int32_t Seek(int64_t t, int32_t, int32_t live) override {
        position = t;
        lastLiveSetting = live;
        ++seeks;
        return 0;
    }
    int32_t RemoveRange(int64_t s, int64_t e) override { return CutHeadOrTail(s, e); }
    int64_t GetPosition(bool) override { return position; }
    UTF8String GetUrl() override { return manifest->EffectiveUrl(); }
    TrackDescriptionSet* GetTrackTable() override { return &tracks; }
    PeriodBase* SplitAt(int64_t t) override;
    // Moves position on by a fixed 2 s in nanoseconds and answers -1 once that reaches or passes
    // the period's end. In a 5 s period starting at 0, the calls give 2 s and 4 s with 0, then 6 s
    // with -1; position stays past the end until a Seek.
    int32_t NextSegment(uint32_t, int32_t, int32_t, uint32_t*, bool*, StreamerListener*) override {
        position += 2000000000;
        return position >= LocalEnd() ? -1 : 0;
    }
    int32_t SwitchProfile(Mutex*, StreamerListener*, BitrateProfile* p, bool, int32_t) override {
        current = p;
        return 0;
    }
    int32_t GetProfiles(ABRSelector*, BitrateProfile*** out) override {
        *out = list;
        return 1;
    }
    int32_t GetTrickPlayProfiles(ABRSelector*, BitrateProfile*** out) override {
        *out = nullptr;
        return 0;
    }
    BitrateProfile* GetCurrentProfile() override { return current; }
    int32_t GetProfileCount() override { return 1; }
    BitrateProfile* GetProfile(int32_t i) override { return i == 0 ? &profile : nullptr; }
    int32_t GetTrickPlayProfileCount() override { return 0; }
    BitrateProfile* GetTrickPlayProfile(int32_t) override { return nullptr; }
    int32_t SelectTrack(ABRSelector*, int32_t, int32_t, const UTF8String&, bool*) override { return 0; }
    // Describes the segment at the current position without moving it; NextSegment does the
    // moving. The duration is 2 s even where less of the period is left.
    int32_t GetSegment(SegmentRequest* r, int32_t, int32_t) override {
        r->media.url = manifest->EffectiveUrl();
        r->startTime = position;
        r->duration = 2000000000;
        return 0;
    }

    int64_t position = 0;
    int32_t lastLiveSetting = -1;
    int32_t seeks = 0;
    BitrateProfile profile;
    // This array and current point into the object itself, so a memberwise copy would refer to the
    // original's profile. SplitAt and BuildOwn therefore construct new periods.
    BitrateProfile* list[1] = {&profile};
    BitrateProfile* current = &profile;
    TrackDescriptionSet tracks;
};

class ListManifest : public ManifestBase {
public:
    // deepCopies: periods are the manifest's own objects and Clone copies them
    // (as DASH does); otherwise every insertion makes new ones (as HLS does).
    ListManifest(const UTF8String& u, PeriodTimeline* t, IEngine* e, bool deepCopies)
        : ManifestBase(u, t, e, false, nullptr), deep(deepCopies) {}
    ~ListManifest() override = default;

    int32_t GetTargetDurationMs() override { return targetMs; }
    // Gets the document from the finished prefetch job if there is one, otherwise reads the whole
    // file through the timeline's reader. Failed attempts count in loads too.
    int32_t Load(ABRSelector*, bool prefetched, FileLoadJob* job, UTF8String* text, int64_t) override {
        ++loads;
        int32_t status = 0;
        MediaBuffer* b = nullptr;
        FileReader* from = timeline->Reader();
        if (prefetched && job) {
            b = job->GetResult(&status);
            // The validators below must come from the reader that fetched this document, which for
            // a prefetch is the job's own.
            from = &job->reader;
        } else {
            LoadRequest r;
            r.url = url;
            r.wholeFile = 1;
            b = from->ReadFile(r, &status);
        }
        // A missing buffer with status 0 becomes 5, so a failed read can't look like success. The
        // earlier durations and periods are still untouched here.
        if (!b) return status ? status : 5;
        std::string doc(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->length));
        b->Release();
        if (text) text->InitFromCString(doc.c_str());
        validatorA = from->etag;
        validatorB = from->lastModified;
        std::istringstream in(doc);
        std::string line;
        durations.clear();
        while (std::getline(in, line)) {
            // The word is matched on whichever line it stands, and a reload without it does not
            // clear dynamic. Other lines go from ms to ns, so "4000" becomes 4,000,000,000; blank
            // lines are skipped.
            if (line == "live") dynamic = true;
            else if (!line.empty()) durations.push_back(std::atoll(line.c_str()) * 1000000);
        }
        total = 0;
        for (int64_t d : durations) total += d;
        if (deep) BuildOwn();
        return 0;
    }
    bool SupportsPrefetch() override { return prefetch; }
    bool IsLoaded() override { return !durations.empty(); }
    int64_t GetDuration() override { return total; }
    // Deletes the periods a deep manifest shares with the timeline, so pointers handed out earlier
    // dangle afterwards. Without deep, own is empty and nothing happens.
    void ClearPeriods() override {
        for (uint32_t i = own.count; i-- > 0;) delete own[i];
        own.Clear();
    }
    // A deep manifest inserts the same objects on each call and keeps them in own. Otherwise each
    // call makes new periods that the manifest keeps no record of. Lengths of 4 s and 6 s give
    // starts of 0 and 4 s.
    void InsertPeriodsInto(uint32_t index, KernelArray<PeriodBase*>* periods) override {
        if (deep) {
            for (uint32_t i = 0; i < own.count; ++i) periods->InsertAt(index + i, own[i]);
            return;
        }
        int64_t start = 0;
        for (size_t i = 0; i < durations.size(); ++i) {
            auto* p = new ListPeriod(this);
            p->localStart = p->position = p->virtualStart = start;
            p->duration = durations[i];
            start += durations[i];
            periods->InsertAt(index + static_cast<uint32_t>(i), p);
        }
    }
    // Takes the period out of own without deleting it and returns how many remain there.
    int32_t RemovePeriod(PeriodBase* p) override {
        for (uint32_t i = 0; i < own.count; ++i)
            if (own[i] == p) own.RemoveAt(i);
        return static_cast<int32_t>(own.count);
    }
    void AppendPeriodsTo(KernelArray<PeriodBase*>* periods) override { InsertPeriodsInto(periods->count, periods); }
    // A deep copy is rebuilt from durations without reading the document again, so splits and cuts
    // made to the original's periods do not carry over. The prefetch, target and refresh settings
    // start at their defaults.
    ManifestBase* Clone() override {
        if (!deep) return ManifestBase::Clone();
        auto* copy = new ListManifest(url, timeline, engine, true);
        copy->durations = durations;
        copy->total = total;
        copy->dynamic = dynamic;
        copy->BuildOwn();
        return copy;
    }
    // The live window: the next refresh ends the presentation at newTotal and
    // starts the window at windowStart.
    int32_t Refresh(bool* changed, Mutex*, int64_t* t) override {
        // A scripted failure returns before the total or either output is touched.
        if (refreshStatus) return refreshStatus;
        *changed = total != newTotal;
        // Must follow the comparison above, or a change would never be reported. A second refresh
        // with the same newTotal reports none. The periods keep their lengths.
        total = newTotal;
        *t = windowStart;
        if (endAfterRefresh) dynamic = false;
        return 0;
    }

    // Appends without emptying own first, so own should be empty on entry, as it is in a new
    // clone.
    void BuildOwn() {
        int64_t start = 0;
        for (int64_t d : durations) {
            auto* p = new ListPeriod(this);
            p->localStart = p->position = start;
            p->virtualStart = start;
            p->duration = d;
            start += d;
            own.Append(p);
        }
    }

    bool deep;
    bool prefetch = true;
    int32_t targetMs = 2000;
    int32_t loads = 0;
    std::vector<int64_t> durations;
    int64_t total = 0;
    KernelArray<PeriodBase*> own;
    int64_t newTotal = 0;
    int64_t windowStart = 0;
    bool endAfterRefresh = false;
    int32_t refreshStatus = 0;
};

// Splitting 0 to 10 s at 4 s leaves this period 0 to 4 s and returns a new one of 4 to 10 s. A
// time on or outside either edge gives null and changes nothing. Defined here because it needs the
// complete ListManifest.
inline PeriodBase* ListPeriod::SplitAt(int64_t t) {
    if (t <= localStart || t >= LocalEnd()) return nullptr;
    auto* copy = new ListPeriod(manifest);
    copy->localStart = copy->position = t;
    // Taken before duration shrinks on the next line, since the period's end depends on it.
    copy->duration = LocalEnd() - t;
    duration = t - localStart;
    // If playback had already passed the cut, the new period takes over that position instead of
    // starting at its head.
    if (position >= t) copy->position = position;
    auto* owner = static_cast<ListManifest*>(manifest);
    if (owner->deep)
        for (uint32_t i = 0; i < owner->own.count; ++i)
            if (owner->own[i] == this) {
                // Placed right after this period so own stays in time order, and so later inserts,
                // clears and removals include the new half.
                owner->own.InsertAt(i + 1, copy);
                break;
            }
    return copy;
}

// Makes ListManifests for kinds 3 (shared periods) and 5 (own periods).
class ListManifestFactory : public ManifestFactory {
public:
    ManifestBase* CreateManifest(int32_t kind, const UTF8String& url, PeriodTimeline* t, NetworkingParams*,
                                 bool) override {
        if (kind != 3 && kind != 5) return nullptr;
        return new ListManifest(url, t, engine, kind == 5);
    }
};

// The process engine, with manifest factories for kinds 3 and 5.
class ManifestTestEngine : public IEngine {
public:
    explicit ManifestTestEngine(IEngine* real) : base(real) {}
    // Does nothing, so releasing the wrapper leaves the wrapped engine alone.
    void Release() override {}
    EngineComponent* CreateComponent(int32_t t) override {
        if (t == kHLSManifestFactory || t == kDASHManifestFactory) {
            auto* f = new ListManifestFactory;
            // Manifests take their engine from the factory, so they see this wrapper and not the
            // wrapped engine.
            f->engine = this;
            f->type = t;
            return f;
        }
        return base->CreateComponent(t);
    }
    void DestroyComponent(EngineComponent* c) override {
        // Factories made here are deleted here; other components go back to the wrapped engine,
        // which handled their creation.
        if (dynamic_cast<ListManifestFactory*>(c)) {
            delete c;
            return;
        }
        base->DestroyComponent(c);
    }
    bool IsAnyPresenterActive() override { return base->IsAnyPresenterActive(); }
    MediaBufferPool* GetBufferPool() override { return base->GetBufferPool(); }
    bool SetPlatformContext(void* c) override { return base->SetPlatformContext(c); }
    void* GetPlatformContext() override { return base->GetPlatformContext(); }
    void SetName(const UTF8String& n) override { base->SetName(n); }
    UTF8String GetName() override { return base->GetName(); }
    EngineSettings* GetSettings() override { return base->GetSettings(); }
    void SetSettings(const EngineSettings& s) override { base->SetSettings(s); }
    bool RegisterExternalComponent(int32_t t, EngineComponent* o) override {
        return base->RegisterExternalComponent(t, o);
    }
    bool UnregisterComponent(EngineComponent* o) override { return base->UnregisterComponent(o); }
    void NoteDecoderFailure(int32_t w, int32_t h, uint8_t p, uint8_t l, int32_t c) override {
        base->NoteDecoderFailure(w, h, p, l, c);
    }
    void LoadDecoderHooks(VideoDecoderHooks* d) override { base->LoadDecoderHooks(d); }
    bool CheckDecoderSupport(MediaSample* s) override { return base->CheckDecoderSupport(s); }
    bool ProbeDecoder(bool e) override { return base->ProbeDecoder(e); }
    uintptr_t InvokeDecoderHook(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) override {
        return base->InvokeDecoderHook(a, b, c, d, e);
    }
    void RegisterComponent(int32_t t, EngineComponent* o) override { base->RegisterComponent(t, o); }

    IEngine* base;
};

// Records calls in order of arrival and without a lock, so read the lists when no other thread can
// be delivering.
struct TimelineEventLog : StreamerListener {
    struct Event {
        int32_t status;
        int64_t userValue;
        int32_t id;
        int64_t duration;
    };
    void OnTrackInfoChanged(int32_t what) override { changes.push_back(what); }
    void OnNotification(int32_t status, const UTF8String& text, bool error) override {
        // Status 7 with text "x" is stored as "7 error x" for an error and "7 x" otherwise; null
        // text counts as empty.
        notes.push_back(std::to_string(status) + (error ? " error " : " ") + (text.data ? text.data : ""));
    }
    void OnTimelineEvent(int32_t status, int64_t userValue, int32_t id, int64_t duration) override {
        events.push_back({status, userValue, id, duration});
    }
    void OnDownloadInfo(const UTF8String& text) override { downloads.push_back(text.data ? text.data : ""); }
    std::vector<int32_t> changes;
    std::vector<std::string> notes;
    std::vector<std::string> downloads;
    std::vector<Event> events;
};

struct ResetCountingSelector : ABRSelector {
    void Reset() override { ++resets; }
    // Picks the last profile, which is index 0 for the single profile of a ListPeriod; an empty
    // list would give -1.
    int32_t ChooseInitialProfile(BitrateProfile**, int32_t count, bool) override { return count - 1; }
    void ResetSelection() override { ++selectionResets; }
    int resets = 0;
    int selectionResets = 0;
};
