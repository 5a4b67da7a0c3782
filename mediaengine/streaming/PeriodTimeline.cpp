/*
 * Lays periods end to end on one virtual time line and turns calls made in virtual time, or with
 * an outside period index, into calls on a single period in its own local time. SetMainManifest
 * fills the list; LoadManifest queues further manifests, which PrefetchPeriod fetches, parses and
 * reports to the listener. Seeks choose the current period, GetSegment reads from it, and
 * NextSegment and AdvanceToNextPeriod move on. One mutex guards the shared lists, and some methods
 * call others that take it again, so it must be re-entrant. Virtual and local times are in
 * nanoseconds.
 */
#include "mediaengine/streaming/PeriodTimeline.h"

#include <cstdio>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/manifests/Metadata.h"

namespace {

FileReaderSettings NoLoaderYet(IEngine* engine) {
    FileReaderSettings s;
    s.loaderType = kUnknownComponent;  // creates nothing until the main manifest names a loader
    s.engine = engine;
    return s;
}

// A manifest with this URL stays pending: PrefetchPeriod neither starts a job for it nor loads it.
bool IsHold(const UTF8String& url) { return url.CompareCString("HOLD") == 0; }

// Start 0 with length INT64_MAX asks for everything. The network check passes cacheable as false,
// the prefetch jobs as true.
LoadRequest WholeFile(const UTF8String& url, bool cacheable) {
    LoadRequest r;
    r.url = url;
    r.wholeFile = 1;
    r.acceptGzip = 1;
    r.rangeStart = 0;
    r.rangeLength = INT64_MAX;
    r.allowCaching = cacheable ? 1 : 0;
    r.timeout = 0;
    return r;
}

}  // namespace

// The reader is built from the parameter e, because engine is not assigned until the body runs.
PeriodTimeline::PeriodTimeline(IEngine* e) : reader(NoLoaderYet(e)) {
    engine = e;
    type = kPeriodTimeline;
    lock.Init();
}

// Teardown order matters: jobs are joined before their manifests go, and the lock is destroyed
// last because DeleteJob takes it through UnregisterReader.
PeriodTimeline::~PeriodTimeline() {
    for (uint32_t i = manifests.count; i-- > 0;) {
        LoadedManifestEntry& e = manifests[i];
        DeleteJob(e);
        if (!e.manifest) continue;
        // Periods still owned by the manifest refer back to it, so they are cleared before the
        // entry's reference is dropped. Periods handed over are deleted from the timeline's own
        // list instead.
        if (!e.periodsHandedOver) e.manifest->ClearPeriods();
        e.manifest->Release();
    }
    manifests.Clear();
    for (uint32_t i = periods.count; i-- > 0;) delete periods[i];
    periods.Clear();
    for (uint32_t i = retired.count; i-- > 0;) delete retired[i];
    retired.Clear();
    lock.Destroy();
}

void PeriodTimeline::Init(StreamerListener* l, void* tags, INet* network, NetworkingParams* config,
                          ABRSelector* abr) {
    listener = l;
    subscribedTagsObject = tags;
    networkConfiguration = config;
    abrSelector = abr;
    reader.SetNetwork(network);
    reader.SetParams(config);
    // A null config counts as not using redirected URLs.
    useRedirectedUrl = config && config->useRedirectedUrl;
}

// With firstPeriodIndex 3 and two periods, 4 gives position 1, while 2 and 5 give -1. Callers test
// for a negative result before indexing the list.
int32_t PeriodTimeline::Resolve(int32_t period) const {
    if (periods.count == 0) return -1;
    if (period == -1) return currentPeriod;
    // Widened to 64 bits so that an extreme index cannot overflow the subtraction.
    const int64_t i = int64_t(period) - firstPeriodIndex;
    return i >= 0 && i < int64_t(periods.count) ? static_cast<int32_t>(i) : -1;
}

// Both the timeline and the period's own manifest must be dynamic. A static period inserted into a
// live line therefore gets 0, as does a missing engine or missing settings.
int32_t PeriodTimeline::LiveSetting(PeriodBase* p) {
    if (!dynamic || !p || !p->manifest || !p->manifest->dynamic || !engine) return 0;
    EngineSettings* s = engine->GetSettings();
    return s ? s->value1 : 0;
}

// The first period's virtualStart is the anchor and stays as it is. With a first start of 4 s and
// durations of 10 s and 5 s, the second period starts at 14 s and a third at 19 s.
void PeriodTimeline::RecomputeStarts() {
    for (uint32_t i = 1; i < periods.count; ++i)
        periods[i]->virtualStart = periods[i - 1]->virtualStart + periods[i - 1]->duration;
}

// At most one period ends up marked: the last, and only if its manifest is dynamic. The flag is
// cleared on the rest, so a former last period loses it once something follows it.
void PeriodTimeline::ResetLiveTail() {
    for (uint32_t i = 0; i < periods.count; ++i) {
        PeriodBase* p = periods[i];
        p->isLiveTail = i + 1 == periods.count && p->manifest && p->manifest->dynamic;
    }
}

void PeriodTimeline::Retire(PeriodBase* p) {
    // Deleted at once if the list cannot take it; otherwise it lives until the destructor.
    if (!retired.Append(p)) delete p;
}

// Tries one real read, and getting no buffer counts as down, whatever the status says. The read
// blocks, and PrefetchPeriod calls this without holding the lock.
bool PeriodTimeline::IsNetworkDown() {
    const UTF8String url = networkConfiguration ? networkConfiguration->NetworkCheckUrlOr(mainManifestUrl)
                                                : mainManifestUrl;
    int32_t status = 0;
    MediaBuffer* b = reader.ReadFile(WholeFile(url, false), &status);
    if (!b) return true;
    b->Release();
    return false;
}

int64_t PeriodTimeline::GetVirtualStartTime() {
    MutexLocker l(&lock);
    return periods.count ? periods[0]->virtualStart : 0;
}

int64_t PeriodTimeline::GetReadPosition(bool end) { return ReadPosition(end, false, 0, 0); }

int64_t PeriodTimeline::GetReadPosition(bool end, uint32_t sides, uint32_t mask) {
    return ReadPosition(end, true, sides, mask);
}

// Asks the current period for a local position and moves it onto the virtual line. With localStart
// 20 s and virtualStart 100 s, a local position of 25 s becomes 105 s.
int64_t PeriodTimeline::ReadPosition(bool end, bool masked, uint32_t sides, uint32_t mask) {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    if (!p) return 0;
    int64_t position = masked ? p->GetMaskedPosition(end, sides, mask) : p->GetPosition(end);
    // INT64_MAX means there is no position. It is passed through unchanged, since adding the
    // offset could overflow or turn it into an ordinary-looking time.
    if (position == INT64_MAX) return position;
    // An end position may lie beyond the period, for instance when the last segment overhangs it;
    // without this clamp the result would reach into the next period's span.
    if (end && position > p->LocalEnd()) position = p->LocalEnd();
    return position + p->virtualStart - p->localStart;
}

int64_t PeriodTimeline::GetVirtualEndTime() {
    MutexLocker l(&lock);
    if (!periods.count) return 0;
    PeriodBase* last = periods[periods.count - 1];
    return last->virtualStart + last->duration;
}

// Steps back from the end of the line by the buffer plus three target durations, but not to before
// half a target duration past the start. With the end at 60 s, a 10000 ms buffer, a 4000 ms target
// and a line starting at 0, the candidate is 60 - 10 - 12 = 38 s and the floor 2 s, so 38 s is
// returned. Gives -1 when the line is not dynamic or is empty.
int64_t PeriodTimeline::GetLiveStartTime(int32_t bufferMs) {
    MutexLocker l(&lock);
    if (!dynamic || !periods.count) return -1;
    // An override set by a manifest wins over the calculation and is not clamped to the line.
    if (liveStartOverride != -1) return liveStartOverride;
    PeriodBase* last = periods[periods.count - 1];
    const int64_t target = last->manifest ? last->manifest->GetTargetDurationMs() : 0;
    // bufferMs and target are in milliseconds: 1000000 converts to nanoseconds, and 3000000 does
    // so for three target durations. The cast keeps the product in 64 bits.
    const int64_t candidate = last->virtualStart + last->duration - int64_t(bufferMs) * 1000000 - target * 3000000;
    const int64_t floor = periods[0]->virtualStart + target * 500000;
    return candidate > floor ? candidate : floor;
}

// The last period does the snapping, whichever period is current. -1 means that no preference was
// given or there are no periods.
int64_t PeriodTimeline::GetMediaPreferredStartTime() {
    MutexLocker l(&lock);
    if (!preferredStart.present || !periods.count) return -1;
    return periods[periods.count - 1]->SnapToSegmentStart(preferredStart.timeOffset, preferredStart.precise);
}

void PeriodTimeline::SetPreferredStart(const PreferredStart& start) {
    // The first preference marked present is kept and later ones are ignored.
    if (!preferredStart.present) preferredStart = start;
}

// Locking entry to RefreshLocked, which NextSegment and AdvanceToNextPeriod call directly because
// they already hold the lock.
int32_t PeriodTimeline::Refresh(bool* changed) {
    MutexLocker l(&lock);
    return RefreshLocked(changed);
}

// Applies a reloaded main manifest if it carries no validators, if both validators differ from the
// stored ones, or if force is set. If validatorA changed but validatorB did not, the reload is
// ignored and still reported as success.
int32_t PeriodTimeline::UpdateMaster(ManifestBase* reloaded, bool force) {
    if (!mainManifest || !reloaded) return kSuccess;
    const bool noValidators = reloaded->validatorA.length == 0 && reloaded->validatorB.length == 0;
    const bool bothDiffer = UTF8String::Compare(reloaded->validatorA, mainManifest->validatorA) != 0 &&
                            UTF8String::Compare(reloaded->validatorB, mainManifest->validatorB) != 0;
    if (!noValidators && !bothDiffer && !force) return kSuccess;
    MutexLocker l(&lock);
    const int32_t status = mainManifest->UpdateMaster(reloaded, abrSelector, force, &lock, listener, currentPeriod);
    if (status == kSuccess) {
        reloaded->GetSubscribedTags(&tagSubscriptions);
        // The selector is reset once the update has gone through, so it does not carry on from
        // state gathered before it.
        if (abrSelector) abrSelector->Reset();
        if (listener) listener->OnTrackInfoChanged(5);
    }
    return status;
}

// The answer lives in the info member, so the next call overwrites it; a caller must read or copy
// it before asking about another period.
const PeriodInfo* PeriodTimeline::GetPeriodInfo(int32_t period, int32_t tagsFrom) {
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    if (i < 0) return nullptr;
    PeriodBase* p = periods[i];
    int64_t windowStart = p->localStart;
    // Here -1 means that the tag window begins at the period's own start. It is tested before
    // Resolve, which would otherwise take it for the current period.
    const int32_t q = tagsFrom == -1 ? -1 : Resolve(tagsFrom);
    // With tagsFrom naming another period, the window begins at that period's local end rather
    // than at this one's start.
    if (q >= 0) windowStart = periods[q]->LocalEnd();
    // Reset first, so that a period without a manifest does not show the indexes of the period
    // asked about before.
    info = PeriodInfo();
    if (p->manifest) {
        p->manifest->GetCuePointRange(windowStart, p->LocalEnd(), &info.firstCuePointIndex, &info.lastCuePointIndex);
        p->manifest->GetSubscribedTagRange(windowStart, p->LocalEnd(), &info.firstSubscribedTagIndex,
                                           &info.lastSubscribedTagIndex);
        info.targetDuration = p->manifest->GetTargetDurationMs();
    }
    info.userData = p->userData;
    // Nanoseconds to milliseconds, with the fraction cut off: 1999999 ns is reported as 1 ms.
    info.localStartTime = p->localStart / 1000000;
    info.virtualStartTime = p->virtualStart / 1000000;
    info.duration = p->duration / 1000000;
    info.supportsTrickPlay = p->GetTrickPlayProfileCount() != 0;
    info.periodId = p->id;
    return &info;
}

Metadata* PeriodTimeline::GetCuePoint(int32_t period, int32_t index, int64_t* localTime) {
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    if (i < 0 || !periods[i]->manifest) return nullptr;
    Metadata* cue = periods[i]->manifest->GetCuePoint(index, localTime);
    // The caller receives a reference of its own and must release it. It is added while the lock
    // is still held.
    if (cue) cue->AddRef();
    return cue;
}

const char* PeriodTimeline::GetSubscribedTag(int32_t period, int32_t index, int64_t* localTime) {
    MutexLocker l(&lock);
    // -2 is not a period: it selects the timeline's own subscription list. The text returned there
    // still belongs to the array entry and is not copied for the caller.
    if (period == -2) {
        if (index < 0 || uint32_t(index) >= tagSubscriptions.count) return nullptr;
        if (localTime) *localTime = tagSubscriptions[index].localTime;
        return tagSubscriptions[index].name.data;
    }
    const int32_t i = Resolve(period);
    if (i < 0 || !periods[i]->manifest) return nullptr;
    return periods[i]->manifest->GetSubscribedTag(index, localTime);
}

// The current period's manifest answers if it has one. Otherwise the largest target among all
// periods is used, or 0 if no period has a manifest.
int32_t PeriodTimeline::GetTargetDurationMs() {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    if (!p) return 0;
    if (p->manifest) return p->manifest->GetTargetDurationMs();
    int32_t largest = 0;
    for (PeriodBase* q : periods)
        if (q->manifest && q->manifest->GetTargetDurationMs() > largest) largest = q->manifest->GetTargetDurationMs();
    return largest;
}

bool PeriodTimeline::AlignMediaTimes(int64_t audio, int64_t video) {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    return p ? p->AlignMediaTimes(audio, video) : true;
}

bool PeriodTimeline::HasTimeMapping() {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    return p && p->manifest && p->manifest->HasTimeMapping();
}

int32_t PeriodTimeline::GetProfileCount(int32_t period, BitrateProfile*** profiles) {
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    // When the index does not resolve, 0 is returned and profiles is left unwritten, so callers
    // must look at the count first.
    return i < 0 ? 0 : periods[i]->GetProfiles(abrSelector, profiles);
}

int32_t PeriodTimeline::GetTrickPlayProfileCount(int32_t period, BitrateProfile*** profiles) {
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    return i < 0 ? 0 : periods[i]->GetTrickPlayProfiles(abrSelector, profiles);
}

TrackDescriptionSet* PeriodTimeline::GetTrackTable(int32_t period) {
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    return i < 0 ? nullptr : periods[i]->GetTrackTable();
}

// Called with the lock held; the period is given the lock and the listener for use during the
// switch. If the switch fails, the selector is reset so that it does not go on from a choice that
// did not take effect.
int32_t PeriodTimeline::SwitchProfile(BitrateProfile* profile, bool immediate, int32_t value, bool) {
    PeriodBase* p = Current();
    if (!p) return kIrrecoverableError;
    const int32_t status = p->SwitchProfile(&lock, listener, profile, immediate, value);
    if (status != kSuccess && abrSelector) abrSelector->Reset();
    return status;
}

int32_t PeriodTimeline::GetSegment(SegmentRequest* request, int32_t flags) {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    if (!p) return kIrrecoverableError;
    // A period with a pending skip has nothing to hand out yet; the caller is told to hold, and no
    // profile is loaded.
    if (p->pendingSkip != 0) return kLiveHold;
    // Selecting the profile that is already current makes sure it is loaded before a segment is
    // asked of it.
    int32_t status = SwitchProfile(p->GetCurrentProfile(), true, -1, true);
    if (status != kSuccess) return status;
    status = p->GetSegment(request, flags, LiveSetting(p));
    if (status != kSuccess) return status;
    // The request has been filled even when the period is reported as expired. With a local end of
    // 30 s, a segment starting at exactly 30 s still succeeds and a later one gives
    // kCurrentPeriodExpired.
    return p->LocalEnd() < request->startTime ? kCurrentPeriodExpired : kSuccess;
}

int32_t PeriodTimeline::GetTextSegments(int64_t from, int64_t to, KernelArray<SegmentSet*>* out) {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    if (!p) return kIrrecoverableError;
    // A rendition chosen since the last step loads with the current profile, as a step loads it.
    const int32_t status = SwitchProfile(p->GetCurrentProfile(), true, -1, true);
    if (status != kSuccess) return status;
    // Maps virtual to local time and clamps to the period. With virtualStart 100 s, localStart 20
    // s and a duration of 30 s, 90 s gives 20 s, 110 s gives 30 s, and 130 s or more gives
    // LocalEnd().
    auto local = [p](int64_t t) {
        if (t <= p->virtualStart) return p->localStart;
        if (t >= p->virtualStart + p->duration) return p->LocalEnd();
        return t - p->virtualStart + p->localStart;
    };
    // An open end of INT64_MAX is passed on as it is; mapping it would cut the request off at the
    // period's end.
    return p->GetTextSegments(local(from), to == INT64_MAX ? INT64_MAX : local(to), out);
}

UTF8String PeriodTimeline::GetPeriodLabel() {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    return p ? p->GetLabel() : UTF8String("");
}

// Yields text such as "url::=<period url>,periodIndex::=2". The number is the position in the
// list, without firstPeriodIndex added, and the URL part stays empty when there is no period.
UTF8String PeriodTimeline::FormatPeriodError() {
    UTF8StringBuilder b;
    b.InitFromCString("url::=");
    if (PeriodBase* p = Current()) b.AppendString(p->GetUrl());
    char number[24];
    snprintf(number, sizeof number, ",periodIndex::=%d", currentPeriod);
    b.AppendCString(number);
    UTF8String text;
    text.InitFromBuilder(b);
    return text;
}

// With loadedOnly, an entry still waiting to be parsed is treated as not found. The result is a
// position in the array, so it holds only until entries are removed.
int32_t PeriodTimeline::FindEntry(int32_t id, bool loadedOnly) const {
    for (uint32_t i = 0; i < manifests.count; ++i)
        if (manifests[i].id == id && manifests[i].manifest && !(loadedOnly && manifests[i].pending))
            return static_cast<int32_t>(i);
    return -1;
}

int32_t PeriodTimeline::CollectManifestUrls(int32_t manifestId, KernelArray<ResourceUrlSet>* out) {
    MutexLocker l(&lock);
    const int32_t e = FindEntry(manifestId, true);
    return e < 0 ? int32_t(kGenericError) : manifests[e].manifest->CollectResourceUrls(out);
}

int32_t PeriodTimeline::CollectPeriodUrls(int32_t period, KernelArray<ResourceUrlSet>* out) {
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    // An unknown index and a period without a manifest give different errors: kInvalidParameter
    // here, kGenericError below.
    if (i < 0) return kInvalidParameter;
    ManifestBase* m = periods[i]->manifest;
    return m ? m->CollectResourceUrls(out) : int32_t(kGenericError);
}

uint32_t PeriodTimeline::AdjustTrackMask(uint32_t mask, uint32_t bit) {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    return p && p->manifest ? p->manifest->AdjustTrackMask(mask, bit) : mask;
}

// Passes the step to the current period. Reaching the end of the last period of a dynamic manifest
// is not the end of the stream: the line is refreshed and kLiveHold tells the caller to try again.
// A failed refresh is returned instead.
int32_t PeriodTimeline::NextSegment(uint32_t mask, uint32_t* switchedMask, bool* flag, int32_t step) {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    if (!p) return kIrrecoverableError;
    const int32_t status = p->NextSegment(mask, LiveSetting(p), step, switchedMask, flag, listener);
    // The end of an earlier period goes back to the caller unchanged, as does the end of a static
    // last one. With three periods, only currentPeriod 2 can go on to the refresh.
    if (status != kEndOfPeriod || uint32_t(currentPeriod) + 1 != periods.count || !p->manifest ||
        !p->manifest->dynamic)
        return status;
    bool changed = false;
    const int32_t refreshed = RefreshLocked(&changed);
    return refreshed != kSuccess ? refreshed : int32_t(kLiveHold);
}

int32_t PeriodTimeline::SkipSegments(uint32_t mask, int32_t count, uint32_t* switchedMask, bool* flag) {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    return p ? p->SkipSegments(mask, count, switchedMask, flag) : int32_t(kIrrecoverableError);
}

int32_t PeriodTimeline::AdvanceToNextPeriod(bool force) {
    MutexLocker l(&lock);
    if (uint32_t(currentPeriod) + 1 >= periods.count) return kEof;
    // Moved before the pending skip is looked at, so after kLiveHold the new period is already
    // current and GetSegment keeps answering kLiveHold until its skip is cleared.
    ++currentPeriod;
    PeriodBase* p = periods[currentPeriod];
    // force starts the period at its beginning even though a skip is pending.
    if (p->pendingSkip == 0 || force) {
        p->SeekToStart();
        return kSuccess;
    }
    bool changed = false;
    const int32_t refreshed = RefreshLocked(&changed);
    return refreshed != kSuccess ? refreshed : int32_t(kLiveHold);
}

// Finds the period in whole milliseconds, then seeks with the full-precision time. Given periods
// of 0 to 10000 ms and 10000 to 15000 ms, 10000 picks the second, 15000 is accepted as the very
// end, and 15001 gives kInvalidSeekTime.
int32_t PeriodTimeline::SeekByVirtualTime(int64_t t, int32_t flags) {
    MutexLocker l(&lock);
    if (!periods.count) return kInvalidSeekTime;
    const int64_t ms = t / 1000000;
    int32_t found = -1;
    for (uint32_t i = 0; i < periods.count && found < 0; ++i) {
        const int64_t startMs = periods[i]->virtualStart / 1000000;
        const int64_t endMs = (periods[i]->virtualStart + periods[i]->duration) / 1000000;
        if (startMs <= ms && ms < endMs) found = static_cast<int32_t>(i);
        // Spans exclude their end, since that instant belongs to the next period; the last period
        // has no successor and so accepts it.
        if (i + 1 == periods.count && ms == endMs) found = static_cast<int32_t>(i);
    }
    if (found < 0) return kInvalidSeekTime;
    // Set before the seek, so the period stays current even if Seek fails.
    currentPeriod = found;
    PeriodBase* p = periods[found];
    int64_t local = t + p->localStart - p->virtualStart;
    // Matching in milliseconds can accept a time just before the period. With virtualStart 10.0004
    // s, localStart 0 and t 10.0001 s, the local time would be -0.3 ms.
    if (local < 0) local = 0;
    return p->Seek(local, flags, LiveSetting(p));
}

// A time outside the period is pulled to its nearest edge rather than refused; only an index that
// does not resolve gives kRangeError.
int32_t PeriodTimeline::SeekInPeriod(int32_t period, int64_t localTime, int32_t flags) {
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    if (i < 0) return kRangeError;
    PeriodBase* p = periods[i];
    if (localTime < p->localStart) localTime = p->localStart;
    if (localTime > p->LocalEnd()) localTime = p->LocalEnd();
    currentPeriod = i;
    return p->Seek(localTime, flags, LiveSetting(p));
}

int32_t PeriodTimeline::SelectFrom(bool trickPlay, int32_t* index, bool immediate, int32_t value) {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    if (!p) return kGenericError;
    BitrateProfile** list = nullptr;
    const int32_t count = trickPlay ? p->GetTrickPlayProfiles(abrSelector, &list) : p->GetProfiles(abrSelector, &list);
    // An index out of range means the last profile, and the one chosen is written back for the
    // caller. With four profiles, 9 or -1 becomes 3; with none it becomes -1 and is refused below.
    if (*index < 0 || *index >= count) *index = count - 1;
    // A period without profiles has nothing to switch to.
    if (*index < 0 || !list) return kNoUseableBitrateProfile;
    return SwitchProfile(list[*index], immediate, value, true);
}

int32_t PeriodTimeline::SelectProfile(int32_t* index, bool immediate, int32_t value) {
    return SelectFrom(false, index, immediate, value);
}

int32_t PeriodTimeline::SelectTrickPlayProfile(int32_t* index, bool immediate, int32_t value) {
    return SelectFrom(true, index, immediate, value);
}

int32_t PeriodTimeline::SelectTrack(int32_t period, int32_t kind, int32_t index, const UTF8String& name,
                                    bool* changed) {
    *changed = false;
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    if (i < 0) return kInvalidParameter;
    return periods[i]->SelectTrack(abrSelector, kind, index, name, changed);
}

int32_t PeriodTimeline::FailOver() {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    return p ? p->FailOver(&lock, listener, currentPeriod) : int32_t(kCannotFailOver);
}

int32_t PeriodTimeline::StepByTime(int64_t audio, int64_t video) {
    PeriodBase* p = Current();
    return p ? p->StepByTime(audio, video) : 0;
}

void PeriodTimeline::AlignAndMeet(int64_t audio, int64_t video) {
    MutexLocker l(&lock);
    if (PeriodBase* p = Current()) p->AlignAndMeet(audio, video);
}

bool PeriodTimeline::HasAlternateRenditions() {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    return p && p->manifest && p->manifest->HasAlternateRenditions();
}

int32_t PeriodTimeline::AlignByTagLines(int64_t mediaTime) {
    PeriodBase* p = Current();
    return p ? p->AlignByTagLines(mediaTime) : 0;
}

// Rewrites the time in place and returns the outside index of the period holding it. With periods
// of 0 to 10 s and 10 to 15 s, the second starting locally at 3 s, 12 s becomes 5 s in the second.
// Times before the line go to the first period's start, later ones to the last period's end.
int32_t PeriodTimeline::VirtualToLocalTime(int64_t* time) {
    MutexLocker l(&lock);
    if (!periods.count) {
        *time = 0;
        return 0;
    }
    PeriodBase* first = periods[0];
    if (*time < first->virtualStart) {
        *time = first->localStart;
        return firstPeriodIndex;
    }
    for (uint32_t i = 0; i < periods.count; ++i) {
        PeriodBase* p = periods[i];
        // The end is excluded, so a time on a boundary falls to the later period.
        if (*time < p->virtualStart + p->duration) {
            *time = *time - p->virtualStart + p->localStart;
            return firstPeriodIndex + static_cast<int32_t>(i);
        }
    }
    *time = periods[periods.count - 1]->LocalEnd();
    return GetLastPeriodIndex();
}

// The tag is the period's own address, meant for comparing identity. Unlike an index, it does not
// shift when other periods are inserted or removed.
const void* PeriodTimeline::GetPeriodTag(int32_t period) {
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    return i < 0 ? nullptr : periods[i];
}

// Reverse of VirtualToLocalTime for a named period. Times outside the period are clamped to its
// edges, and -1 means that the index did not resolve.
int64_t PeriodTimeline::LocalToVirtualTime(int32_t period, int64_t t) {
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    if (i < 0) return -1;
    PeriodBase* p = periods[i];
    if (t < p->localStart) t = p->localStart;
    if (t > p->LocalEnd()) t = p->LocalEnd();
    return t + p->virtualStart - p->localStart;
}

int64_t PeriodTimeline::CurrentLocalToVirtualTime(int64_t t) {
    MutexLocker l(&lock);
    PeriodBase* p = Current();
    // Unlike LocalToVirtualTime, a time outside the period is not clamped but answered with 0.
    if (!p || t < p->localStart || t > p->LocalEnd()) return 0;
    return t + p->virtualStart - p->localStart;
}

void PeriodTimeline::SetCaptionChannelPresent(int64_t virtualTime, int32_t kind, int32_t index) {
    MutexLocker l(&lock);
    if (!periods.count) return;
    int64_t t = virtualTime;
    // VirtualToLocalTime returns an outside index, so it goes back through Resolve to become a
    // list position. It also takes the lock a second time on this thread.
    const int32_t i = Resolve(VirtualToLocalTime(&t));
    ManifestBase* m = i < 0 ? nullptr : periods[i]->manifest;
    if (!m) return;
    bool* flag = nullptr;
    if (kind == 0 && index >= 0 && index < 4) flag = &m->cea608Present[index];
    if (kind == 1 && index >= 0 && index < 6) flag = &m->cea708Present[index];
    // Flags go from false to true only, so the listener hears of a channel once per manifest,
    // however often captions arrive on it. Unknown kinds and indexes end here too.
    if (!flag || *flag) return;
    *flag = true;
    if (m->timeline && m->timeline->listener) m->timeline->listener->OnTrackInfoChanged(2);
}

bool PeriodTimeline::SupportsTrickPlay(int32_t period) {
    MutexLocker l(&lock);
    const int32_t i = Resolve(period);
    return i >= 0 && periods[i]->GetTrickPlayProfileCount() != 0;
}

int64_t PeriodTimeline::GetCurrentSegmentDuration() {
    PeriodBase* p = Current();
    BitrateProfile* profile = p ? p->GetCurrentProfile() : nullptr;
    return profile ? profile->SegmentDuration() : 0;
}

// Stops the timeline's reader and the registered ones. The flag stays set until ResumeReads, so
// that a reader registered in between is aborted as well.
void PeriodTimeline::AbortReads() {
    MutexLocker l(&lock);
    readsAborted = true;
    reader.Abort();
    for (FileReader* r : readers) r->Abort();
}

void PeriodTimeline::ResumeReads() {
    MutexLocker l(&lock);
    readsAborted = false;
    reader.ResumeReads();
    for (FileReader* r : readers) r->ResumeReads();
}

// The list holds bare pointers, so a reader must be unregistered before it is destroyed; DeleteJob
// keeps to that order.
void PeriodTimeline::RegisterReader(FileReader* holder) {
    MutexLocker l(&lock);
    if (!readers.Append(holder)) return;
    if (readsAborted) holder->Abort();
}

void PeriodTimeline::UnregisterReader(FileReader* holder) {
    MutexLocker l(&lock);
    for (uint32_t i = 0; i < readers.count; ++i) {
        if (readers[i] == holder) {
            readers.RemoveAt(i);
            return;
        }
    }
}

bool PeriodTimeline::SharesManifest(int32_t period, int32_t other) {
    MutexLocker l(&lock);
    const int32_t a = Resolve(period);
    const int32_t b = Resolve(other);
    return a >= 0 && b >= 0 && periods[a]->manifest == periods[b]->manifest;
}

int32_t PeriodTimeline::SetPauseAtPeriodEnd(int32_t period, int64_t value) {
    const int32_t i = Resolve(period);
    if (i < 0) return kRangeError;
    // Kept on the period object itself, so the setting stays with its period when list positions
    // shift.
    periods[i]->pauseAtEnd = true;
    periods[i]->pauseAtEndValue = value;
    return kSuccess;
}

void PeriodTimeline::ClearPauseAtPeriodEnd(int32_t period) {
    const int32_t i = Resolve(period);
    if (i < 0) return;
    periods[i]->pauseAtEnd = false;
    periods[i]->pauseAtEndValue = 0;
}

void PeriodTimeline::GetPauseAtPeriodEnd(int32_t period, bool* pause, int64_t* value) {
    const int32_t i = Resolve(period);
    *pause = i >= 0 && periods[i]->pauseAtEnd;
    *value = i >= 0 ? periods[i]->pauseAtEndValue : 0;
}

ManifestBase* PeriodTimeline::GetPeriodManifest(int32_t period) {
    const int32_t i = Resolve(period);
    // No reference is added for the caller, unlike GetCuePoint.
    return i < 0 ? nullptr : periods[i]->manifest;
}

BitrateProfile* PeriodTimeline::GetPeriodCurrentProfile(int32_t period) {
    const int32_t i = Resolve(period);
    return i < 0 ? nullptr : periods[i]->GetCurrentProfile();
}

void PeriodTimeline::ResetSubtitleCaches(int64_t a, int64_t b) {
    // Goes through the whole line, not just the current period.
    for (PeriodBase* p : periods) p->ResetSubtitleCache(a, b);
}

// ---- manifests ----

ManifestBase* PeriodTimeline::CreateManifest(int32_t kind, const UTF8String& url) {
    // A kind not listed below keeps kUnknownComponent. A component that is missing or is not a
    // ManifestFactory leads to a null manifest, which LoadManifest reports as
    // kContainerNotSupported.
    int32_t factoryType = kUnknownComponent;
    switch (kind) {
        case 2: factoryType = 24; break;  // no such component: kind 2 is not streamed
        case 3: factoryType = kHLSManifestFactory; break;
        case 4:
        case 6: factoryType = kSingleFileManifestFactory; break;
        case 5: factoryType = kDASHManifestFactory; break;
        default: break;
    }
    if (!engine) return nullptr;
    EngineComponent* made = engine->CreateComponent(factoryType);
    auto* factory = dynamic_cast<ManifestFactory*>(made);
    ManifestBase* manifest =
        factory ? factory->CreateManifest(kind, url, this, networkConfiguration, useRedirectedUrl) : nullptr;
    // The factory is needed for this one call only. It is destroyed through made, so a component
    // of the wrong type is disposed of as well.
    if (made) engine->DestroyComponent(made);
    return manifest;
}

// Only queues the manifest; fetching and parsing wait for PrefetchPeriod. The new id is not
// returned here but reaches the caller through the listener's OnTimelineEvent, together with
// userValue.
int32_t PeriodTimeline::LoadManifest(int32_t kind, const UTF8String& url, int64_t userValue) {
    MutexLocker l(&lock);
    ManifestBase* manifest = CreateManifest(kind, url);
    if (!manifest) return kContainerNotSupported;
    LoadedManifestEntry e;
    e.manifest = manifest;
    e.userValue = userValue;
    e.pending = true;
    e.id = nextManifestId;
    e.kind = kind;
    // The entry takes over the reference from CreateManifest. If it cannot be stored, that
    // reference is released here and the id is left for the next request.
    if (!manifests.Append(e)) {
        manifest->Release();
        return kOutOfMemory;
    }
    ++nextManifestId;
    return kAsyncOperationInProgress;
}

void PeriodTimeline::DeleteJob(LoadedManifestEntry& e) {
    if (!e.job) return;
    // Joined first, because the job works with its reader until it finishes. The reader then
    // leaves the list before the delete, or AbortReads would reach freed memory.
    e.job->Join();
    UnregisterReader(&e.job->reader);
    delete e.job;
    e.job = nullptr;
}

int32_t PeriodTimeline::ReleaseManifest(int32_t id) {
    MutexLocker l(&lock);
    // Pending entries count too, so a manifest can be withdrawn before it has been loaded.
    const int32_t i = FindEntry(id, false);
    if (i < 0) return kInvalidParameter;
    LoadedManifestEntry& e = manifests[i];
    DeleteJob(e);
    // Periods not yet handed to the line hold references on their manifest.
    if (!e.periodsHandedOver) e.manifest->ClearPeriods();
    e.manifest->Release();
    manifests.RemoveAt(static_cast<uint32_t>(i));
    return kSuccess;
}

// Works in two passes: it first starts download jobs for the pending manifests that support
// prefetch, so their transfers overlap, then loads them one by one and reports each result. The
// lock is dropped around the slow work and the listener call.
int32_t PeriodTimeline::PrefetchPeriod(ABRSelector* abr) {
    lock.Lock();
    for (LoadedManifestEntry& e : manifests) {
        if (!e.pending || e.job || !e.manifest->SupportsPrefetch() || IsHold(e.manifest->EffectiveUrl())) continue;
        auto* job = new FileLoadJob(reader.Settings(), WholeFile(e.manifest->EffectiveUrl(), true));
        RegisterReader(&job->reader);
        e.job = job;
        job->Start();
    }
    for (;;) {
        int32_t taken = -1;
        for (uint32_t i = 0; i < manifests.count && taken < 0; ++i) {
            const LoadedManifestEntry& e = manifests[i];
            // A manifest queued after the first pass that supports prefetch has no job yet, so it
            // is left for the next call. One without prefetch support is loaded here directly.
            if (e.pending && (e.job || !e.manifest->SupportsPrefetch()) && !IsHold(e.manifest->EffectiveUrl()))
                taken = static_cast<int32_t>(i);
        }
        if (taken < 0) break;
        // The values needed are copied out, because the array may change while the lock is
        // released.
        const int32_t id = manifests[taken].id;
        const int64_t userValue = manifests[taken].userValue;
        ManifestBase* manifest = manifests[taken].manifest;
        FileLoadJob* job = manifests[taken].job;
        // A reference of its own keeps the manifest alive if its entry is released during the
        // load.
        manifest->AddRef();
        // AbortReads needs this lock, so holding it during the load would keep an abort waiting
        // until the load had ended.
        lock.Unlock();

        if (job) job->Join();
        UTF8String text;
        int32_t status = manifest->Load(abr, job != nullptr, job, &text, userValue);
        // An abort or a dead network ends the whole call without a listener event. The entries
        // stay pending and their jobs are deleted, so a later call starts the downloads again. If
        // the network still answers, the failure concerns this manifest alone and is reported
        // below.
        if (status == kOperationAborted || (status != kSuccess && IsNetworkDown())) {
            manifest->Release();
            MutexLocker l(&lock);
            for (LoadedManifestEntry& e : manifests) DeleteJob(e);
            return status == kOperationAborted ? int32_t(kOperationAborted) : int32_t(kNetworkDown);
        }
        // A load that claims success but leaves the manifest unloaded is treated as a parse
        // failure.
        if (status == kSuccess && !manifest->IsLoaded()) status = kParseError;

        lock.Lock();
        int32_t reportedId = id;
        // Looked up again by id, since the position found earlier may be out of date.
        const int32_t i = FindEntry(id, false);
        if (i >= 0) {
            LoadedManifestEntry& e = manifests[i];
            e.pending = false;
            DeleteJob(e);
            // A failed manifest leaves the list and is reported with id -1, so the listener gets
            // no id that can no longer be used.
            if (status != kSuccess) {
                if (!e.periodsHandedOver) e.manifest->ClearPeriods();
                e.manifest->Release();
                manifests.RemoveAt(static_cast<uint32_t>(i));
                reportedId = -1;
            }
        }
        lock.Unlock();
        // Called without the lock, so the listener can call back into the timeline. The extra
        // reference is still held because GetDuration is read here, even if the entry has just
        // been removed.
        if (listener) listener->OnTimelineEvent(status, userValue, reportedId, manifest->GetDuration());
        manifest->Release();
        lock.Lock();
    }
    lock.Unlock();
    return kSuccess;
}

int32_t PeriodTimeline::SetMainManifest(ManifestBase* manifest, int32_t loaderType, int64_t loadArgument,
                                        UTF8String* text) {
    // Must come before Load: the reader starts with no loader. kUnknownComponent keeps whichever
    // type is already set.
    if (loaderType != kUnknownComponent) reader.SetLoaderType(loaderType);
    // Runs before the lock is taken, so other callers are not held up by the load.
    const int32_t status = manifest->Load(abrSelector, false, nullptr, text, loadArgument);
    MutexLocker l(&lock);
    if (status != kSuccess) return status;
    // A main manifest is accepted only while the line is empty; a second one is refused after its
    // load.
    if (periods.count) return kInvalidOperation;
    mainManifestUrl = manifest->EffectiveUrl();
    manifest->AppendPeriodsTo(&periods);
    manifest->GetSubscribedTags(&tagSubscriptions);
    dynamic = manifest->dynamic;
    // For a dynamic manifest the last period is the one that can still grow; ResetLiveTail applies
    // the same rule later.
    if (periods.count) periods[periods.count - 1]->isLiveTail = dynamic;
    mainManifest = manifest;
    return kSuccess;
}
