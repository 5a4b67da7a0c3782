// The timeline's edits: insertion of further content (optionally replacing what
// follows), removal by virtual or local time, splits, merges and the live
// refresh that moves the window.
#include <cstdlib>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/streaming/PeriodTimeline.h"

namespace {

// Positions nearer than this to a period's edge are taken as the edge itself, so an edit there
// makes no sliver of a period: it goes beside the period or takes the period whole.
constexpr int64_t kSlackNs = 10000000;  // 10 ms: closer than this counts as the same place

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A period without a manifest counts as not live.
bool IsLiveManifest(const PeriodBase* p) { return p->manifest && p->manifest->dynamic; }

}  // namespace

// Turns a virtual time into a period and a local time, then leaves the work to InsertPeriod. That
// call takes the lock again on the same thread, so the lock has to allow nested entry.
void PeriodTimeline::InsertByVirtualTime(int64_t t, int32_t manifestId, int64_t userData, int64_t replaceNs,
                                         bool atReadPosition, InsertionResult* result) {
    MutexLocker l(&lock);
    if (!periods.count) {
        *result = InsertionResult();
        result->result = kRangeError;
        return;
    }
    // Strictly less, so a time on a boundary belongs to the end of the earlier period: with
    // periods at 0-10 s and 10-30 s, 10 s picks the first.
    uint32_t i = 0;
    while (i < periods.count && periods[i]->virtualStart + periods[i]->duration < t) ++i;
    // A time past the last period stays INT64_MAX, which InsertPeriod clamps to that period's end.
    int64_t local = INT64_MAX;
    if (i == periods.count) {
        i = periods.count - 1;
    } else {
        // With a virtual start of 10 s and a local start of 4 s, virtual 12 s becomes local 6 s.
        local = t + periods[i]->localStart - periods[i]->virtualStart;
    }
    InsertPeriod(firstPeriodIndex + static_cast<int32_t>(i), local, manifestId, userData, replaceNs, atReadPosition,
                 result);
}

// Settles the place, splits if the place is inside a period, puts the manifest's periods in,
// corrects the current index and only then cuts what is replaced. The result can be other than
// success although the content went in: ReplaceAfter's status overwrites it once the insertion
// stands.
void PeriodTimeline::InsertPeriod(int32_t period, int64_t t, int32_t manifestId, int64_t userData,
                                  int64_t replaceNs, bool atReadPosition, InsertionResult* result) {
    MutexLocker l(&lock);
    *result = InsertionResult();
    const int32_t idx = Resolve(period);
    if (idx < 0) {
        result->result = kRangeError;
        return;
    }
    const int32_t entry = FindEntry(manifestId, true);
    if (entry < 0) {
        result->result = kInvalidParameter;
        return;
    }
    // Where it goes is settled before anything is cloned, so that a refusal
    // leaves no copy behind.
    PeriodBase* target = periods[idx];
    const int64_t s = target->localStart;
    const int64_t e = target->LocalEnd();
    t = Clamp(t, s, e);
    const bool last = uint32_t(idx) + 1 == periods.count;
    const bool lastLive = dynamic && last;
    uint32_t position = static_cast<uint32_t>(idx);
    bool split = false;
    // Within the slack of the start, the content goes before the period and no split is needed.
    if (t > s + kSlackNs) {
        position = static_cast<uint32_t>(idx) + 1;
        // An ordinary period is split only if more than the slack is left after t; otherwise the
        // content goes behind it. The last period of a live timeline has no place behind it, so it
        // is split anywhere before its end and refused at the end. In a period of 0-20 s, 19.995 s
        // means behind for the first kind and a split for the second.
        if (t + (lastLive ? 0 : kSlackNs) < e) {
            split = true;
        } else if (lastLive) {
            result->result = kPostrollWithLiveNotAllowed;
            // Nothing follows the last period, so there is nothing to replace.
            return;
        } else if (replaceNs > 0 && last) {
            result->result = kRangeError;
            // The case above has ruled out the last period, so periods[position] exists.
            return;
        } else if (replaceNs > 0 && atReadPosition && int32_t(position) == currentPeriod) {
            PeriodBase* next = periods[position];
            // What has been read up to here cannot be replaced any more: with 30 s to replace, a
            // position 12 s into the period refuses the edit.
            if (next->GetPosition(true) < next->localStart + replaceNs) {
                result->result = kRangeSpansReadhead;
                return;
            }
        }
    } else if (replaceNs > 0 && atReadPosition && idx == currentPeriod &&
               target->GetPosition(true) < target->localStart + replaceNs) {
        result->result = kRangeSpansReadhead;
        return;
    }
    if (split) {
        // The split may advance currentPeriod, so the read head is compared with position only
        // after it.
        const int32_t status = SplitPeriod(idx, t, atReadPosition);
        if (status != kSuccess) {
            result->result = status;
            return;
        }
    }

    LoadedManifestEntry& source = manifests[entry];
    // Clone may answer the manifest itself or a separate copy. A copy needs an entry of its own
    // under the same id.
    ManifestBase* inserted = source.manifest->Clone();
    if (inserted == source.manifest) {
        inserted->Release();  // the entry's reference keeps it; the periods take their own
        source.periodsHandedOver = true;
    } else {
        LoadedManifestEntry copy;
        copy.manifest = inserted;
        copy.id = source.id;
        copy.kind = source.kind;
        copy.userValue = source.userValue;
        copy.periodsHandedOver = true;
        // No entry took the copy, so its periods are cleared and its reference is given back here.
        if (!manifests.Append(copy)) {
            inserted->ClearPeriods();
            inserted->Release();
            result->result = kOutOfMemory;
            return;
        }
    }
    inserted->isMainContent = false;

    // A read head before position keeps its index. One behind it moves up with its period. One
    // exactly at position moves up if the insertion is tied to the read position, or if the reader
    // has left the period's start and gone at least replaceNs into it; otherwise the index stays
    // and the new content plays first.
    bool shiftCurrent = false;
    if (uint32_t(currentPeriod) >= position) {
        PeriodBase* cur = periods[currentPeriod];
        const int64_t read = cur->GetPosition(false);
        if (uint32_t(currentPeriod) > position || atReadPosition ||
            (read != cur->localStart && read - cur->localStart >= replaceNs)) {
            shiftCurrent = true;
        } else if (uint32_t(currentPeriod) == position) {
            // The new content now comes before this period, which is to play from its start
            // afterwards. Example: 3 s read with 5 s to replace rewinds; 3 s read with nothing to
            // replace shifts instead.
            cur->SeekToStart();
        }
    }
    // The number of periods the manifest brought is known only from the growth of the list.
    const uint32_t before = periods.count;
    inserted->InsertPeriodsInto(position, &periods);
    const uint32_t added = periods.count - before;
    if (added == 0) {
        result->result = kPeriodNotLoaded;
        return;
    }
    // Every period the manifest brought lies before the read head.
    if (shiftCurrent) {
        currentPeriod += static_cast<int32_t>(added);
        result->insertedBeforeReadHead = true;
    }
    result->periodIndex = static_cast<int32_t>(position) + firstPeriodIndex;
    periods[position]->userData = userData;
    result->result = kSuccess;
    // Counting starts behind the inserted periods, so that they are not cut themselves.
    if (replaceNs > 0) result->result = ReplaceAfter(position + added, replaceNs);
    RecomputeStarts();
    ResetLiveTail();
}

// Takes replaceNs from the heads of the periods from here on, then drops the emptied ones. With 30
// s to replace and periods of 20 s and 25 s following, the cuts are 20 s and 10 s, and the first
// period goes. Cuts made before a failure stay.
int32_t PeriodTimeline::ReplaceAfter(uint32_t from, int64_t replaceNs) {
    int64_t remaining = replaceNs;
    int64_t deferred = 0;
    int32_t status = kSuccess;
    bool cutAny = false;
    for (uint32_t i = from; i < periods.count && remaining > 0; ++i) {
        PeriodBase* p = periods[i];
        const int64_t m = remaining < p->duration ? remaining : p->duration;
        status = p->RemoveRange(p->localStart, p->localStart + m);
        cutAny = true;
        if (status != kSuccess) break;
        remaining -= m;
        if (i + 1 == periods.count && IsLiveManifest(p) && remaining > 0) {
            // The live tail skips the rest once it has grown that far.
            p->pendingSkip += remaining;
            deferred = remaining;
            remaining = 0;
        }
    }
    // Removal waits for this second pass because RemovePeriodAt can merge neighbours and shift
    // indices; the scan therefore restarts at from after each one.
    for (uint32_t i = from; i < periods.count;) {
        PeriodBase* p = periods[i];
        if (p->duration != 0) {
            ++i;
            continue;
        }
        // An empty live tail is kept, since a refresh fills it again.
        if (i + 1 == periods.count && IsLiveManifest(p)) {
            status = kSuccess;
            ++i;
            continue;
        }
        bool merged = false;
        if (RemovePeriodAt(static_cast<int32_t>(i), false, false, &merged) != kSuccess) break;
        i = from;
    }
    if (!cutAny) return kReplacementFailed;
    // Time that found no content counts as unused, even if the live tail will skip it later: 30 s
    // asked with 20 s there leaves 10 s and reports a partial replacement.
    const int64_t unused = remaining + deferred;
    if (status == kSuccess && unused > 0 && unused < replaceNs) return kPartialReplacement;
    return status;
}

// Cuts one period in two at a local time and keeps currentPeriod on the half that holds the read
// position; useEnd chooses which of the two positions decides.
int32_t PeriodTimeline::SplitPeriod(int32_t index, int64_t t, bool useEnd) {
    if (index < 0 || uint32_t(index) >= periods.count) return kRangeError;
    PeriodBase* cur = periods[currentPeriod];
    // Both positions are read before the cut, which changes the period they are asked of.
    const int64_t startPosition = cur->GetPosition(false);
    const int64_t endPosition = cur->GetPosition(true);
    PeriodBase* second = periods[index]->SplitAt(t);
    if (!second) return kCannotSplitTimeline;
    if (!periods.InsertAt(static_cast<uint32_t>(index) + 1, second)) {
        Retire(second);
        return kOutOfMemory;
    }
    // With a split at 12 s, a position of 15 s or of exactly 12 s belongs to the second half.
    if (index < currentPeriod || (index == currentPeriod && (useEnd ? endPosition : startPosition) >= t))
        ++currentPeriod;
    RecomputeStarts();
    return kSuccess;
}

// Takes a period out and, if its neighbours turn out to be pieces of one manifest that meet, joins
// them again. The only period and the last one of a live timeline are refused. Callers must expect
// the list to shrink by two when merged is set.
int32_t PeriodTimeline::RemovePeriodAt(int32_t index, bool dropStart, bool withReplacement, bool* merged) {
    *merged = false;
    if (index < 0 || uint32_t(index) >= periods.count || periods.count < 2 ||
        (uint32_t(index) + 1 == periods.count && dynamic))
        return kRangeError;
    // The reader leaves the period before it is retired. kEof is accepted too, so the current
    // period can be removed when none follows.
    if (index == currentPeriod) {
        const int32_t status = AdvanceToNextPeriod(true);
        if (status != kSuccess && status != kEof) return kRangeError;
    }
    PeriodBase* removed = periods[index];
    // The follower inherits the head's virtual start, so the timeline begins where it did. With
    // dropStart it keeps its own, which lets the live window move forward.
    if (index == 0 && !dropStart) periods[1]->virtualStart = removed->virtualStart;
    if (currentPeriod >= index && currentPeriod > 0) --currentPeriod;
    // Read now, because the period is retired before the gap is computed.
    const int64_t removedMs = removed->duration / 1000000;
    periods.RemoveAt(static_cast<uint32_t>(index));
    Retire(removed);
    RecomputeStarts();
    if (index <= 0 || uint32_t(index) >= periods.count) return kSuccess;
    PeriodBase* a = periods[index - 1];
    PeriodBase* b = periods[index];
    if (a->manifest != b->manifest) return kSuccess;
    // The distance in local milliseconds from the end of a to the start of b; up to 9 ms counts as
    // touching. With replacement, the removed length is allowed for: a ending at 60 s, b starting
    // at 90 s and 30 s removed give 0, and the merge brings the skipped 30 s back.
    const int64_t gap = (b->localStart + b->pendingSkip) / 1000000 - (a->localStart + a->duration) / 1000000 -
                        (withReplacement ? removedMs : 0);
    if (llabs(gap) > 9) return kSuccess;
    // The period being read must survive the merge, so b is kept if it is the current one.
    const bool keepSecond = index == currentPeriod;
    MergePeriods(index - 1, index, keepSecond ? index : index - 1);
    if (keepSecond || currentPeriod > index) --currentPeriod;
    RecomputeStarts();
    *merged = true;
    return kSuccess;
}

// Stretches the survivor over both periods and whatever lies between them. Adjusting currentPeriod
// and the virtual starts is left to the caller.
int32_t PeriodTimeline::MergePeriods(int32_t first, int32_t second, int32_t survivor) {
    if (first < 0 || second < 0 || uint32_t(first) >= periods.count || uint32_t(second) >= periods.count)
        return kRangeError;
    PeriodBase* a = periods[first];
    PeriodBase* b = periods[second];
    PeriodBase* gone;
    int32_t goneIndex;
    if (survivor == second) {
        // Must come before localStart is overwritten: for a at 0-12 s and b at 12-20 s, 8 s plus
        // 12 s gives 20 s.
        b->duration += b->localStart - a->localStart;
        b->localStart = a->localStart;
        b->virtualStart = a->virtualStart;
        b->pendingSkip = 0;
        gone = a;
        goneIndex = first;
    } else {
        // The joined period ends where b ended, so b's pause setting applies.
        a->pauseAtEnd = b->pauseAtEnd;
        a->pauseAtEndValue = b->pauseAtEndValue;
        a->duration = b->LocalEnd() - a->localStart;
        gone = b;
        goneIndex = second;
    }
    if (gone->manifest) gone->manifest->RemovePeriod(gone);
    periods.RemoveAt(static_cast<uint32_t>(goneIndex));
    Retire(gone);
    return kSuccess;
}

// Removes a virtual range that may span several periods, from last to first, so that edits do not
// disturb the indices still to visit. start and end are widened to the edges actually removed.
// Earlier removals stay when a later one fails.
int32_t PeriodTimeline::RemoveByVirtualTime(int64_t* start, int64_t* end, bool* readHeadChanged,
                                            bool* currentRemoved, bool withReplacement) {
    MutexLocker l(&lock);
    if (*start == *end) return kRangeError;
    int64_t limit = INT64_MAX;
    int32_t status = kSuccess;
    bool removedAny = false;
    for (uint32_t i = periods.count; i-- > 0;) {
        if (i >= periods.count) continue;
        PeriodBase* p = periods[i];
        const int64_t f = p->virtualStart;
        const int64_t d = f + p->duration;
        const int64_t b = Clamp(*start, f, d);
        // The end is also held below limit, the start of the period removed last. Take A 0-10 s, X
        // 10-20 s and B 20-30 s, with 5-20 s to remove: once X is gone, A and B may merge into
        // 0-20 s, and without the limit B's content would be cut as well.
        const int64_t g = *end < f ? f : (*end < (d < limit ? d : limit) ? *end : (d < limit ? d : limit));
        if (llabs(g - b) <= kSlackNs) continue;
        if (b - kSlackNs <= f && g + kSlackNs >= d) {
            // Noted before the removal, which changes currentPeriod.
            if (int32_t(i) == currentPeriod) *currentRemoved = true;
            if (*start > f - kSlackNs) *start = f;
            if (*end < d + kSlackNs) *end = d;
            // Undoing a replacement just ahead of the last period also cancels the skip still owed
            // there, down to zero.
            const int64_t carried = withReplacement && i + 2 == periods.count ? p->duration : 0;
            bool merged = false;
            status = RemovePeriodAt(static_cast<int32_t>(i), false, withReplacement, &merged);
            if (status != kSuccess) break;
            PeriodBase* lastPeriod = periods[periods.count - 1];
            lastPeriod->pendingSkip = lastPeriod->pendingSkip > carried ? lastPeriod->pendingSkip - carried : 0;
            limit = f;
            removedAny = true;
            continue;
        }
        // Kept because the removal may move the period's local start, and the results are
        // converted back with the old one.
        const int64_t origin = p->localStart;
        int64_t localFrom = b - f + origin;
        int64_t localTo = g - f + origin;
        status = RemoveByLocalTime(firstPeriodIndex + static_cast<int32_t>(i), &localFrom, &localTo,
                                   readHeadChanged, withReplacement);
        if (status != kSuccess) break;
        if (currentPeriod == int32_t(i))
            SeekInPeriod(firstPeriodIndex + static_cast<int32_t>(i), periods[i]->localStart, 0);
        const int64_t virtualFrom = localFrom - origin + f;
        const int64_t virtualTo = localTo - origin + f;
        if (virtualFrom < *start) *start = virtualFrom;
        if (virtualTo > *end) *end = virtualTo;
        removedAny = true;
    }
    ResetLiveTail();
    if (status != kSuccess) return status;
    return removedAny ? int32_t(kSuccess) : int32_t(kRangeError);
}

// Removes a local range inside one period, clamped to it, and reports the range used through start
// and end. With withReplacement, the length is given back to the main content that follows.
int32_t PeriodTimeline::RemoveByLocalTime(int32_t period, int64_t* start, int64_t* end, bool* readHeadChanged,
                                          bool withReplacement) {
    MutexLocker l(&lock);
    int32_t i = Resolve(period);
    if (i < 0) return kRangeError;
    PeriodBase* p = periods[i];
    *start = Clamp(*start, p->localStart, p->LocalEnd());
    *end = Clamp(*end, p->localStart, p->LocalEnd());
    if (*start == *end) return kRangeError;
    if (*end < *start) return kInvalidParameter;
    const int64_t u = p->localStart;
    const int64_t tail = p->LocalEnd();
    const int64_t removedLength = *end - *start;
    bool merged = false;
    int32_t status;
    if (i == currentPeriod) *readHeadChanged = true;
    if (*start - kSlackNs <= u && *end + kSlackNs >= tail) {
        *start = u;
        *end = tail;
        status = RemovePeriodAt(i, false, withReplacement, &merged);
    } else {
        // A cut in the middle becomes a cut at the head of a second piece: removing 20-30 s from
        // 0-60 s splits at 20 s and shortens the piece that follows.
        if (*start > u && *end + kSlackNs < tail && SplitPeriod(i, *start, false) == kSuccess) ++i;
        PeriodBase* piece = periods[i];
        int64_t cutEnd = *end;
        // Reaching past the end leaves no remnant shorter than the slack.
        if (cutEnd + kSlackNs >= piece->LocalEnd()) cutEnd = *end + kSlackNs;
        status = piece->RemoveRange(*start, cutEnd);
    }
    RecomputeStarts();
    if (status == kSuccess && withReplacement) {
        status = kReplacementFailed;
        for (uint32_t j = static_cast<uint32_t>(i); !merged && j < periods.count; ++j) {
            PeriodBase* q = periods[j];
            if (!q->manifest || !q->manifest->isMainContent) continue;
            // A skip still owed is cancelled first, and only the rest moves the start back. For 30
            // s removed and 10 s pending, the period starts 20 s earlier and is 20 s longer.
            const int64_t absorbed = q->pendingSkip < removedLength ? q->pendingSkip : removedLength;
            q->pendingSkip -= absorbed;
            const int64_t rest = removedLength - absorbed;
            q->localStart -= rest;
            q->duration += rest;
            RecomputeStarts();
            status = kSuccess;
            break;
        }
    }
    ResetLiveTail();
    return status;
}

// Called with the lock held. Reloads the last period's manifest, drops or trims what lies before
// the window, and extends the tail.
int32_t PeriodTimeline::RefreshLocked(bool* changed) {
    *changed = false;
    if (!periods.count) return kIrrecoverableError;
    ManifestBase* m = periods[periods.count - 1]->manifest;
    if (!m) return kIrrecoverableError;
    int64_t t = periods[periods.count - 1]->LocalEnd();
    // Refresh is handed the lock, so the list may change during the call; the reference keeps the
    // manifest alive, and the tail is checked again afterwards.
    m->AddRef();
    const int32_t status = m->Refresh(changed, &lock, &t);
    const bool stillLast = periods.count && periods[periods.count - 1]->manifest == m;
    const bool stillDynamic = m->dynamic;
    m->Release();
    if (!stillLast) return kSuccess;
    if (status != kSuccess) {
        if (abrSelector) abrSelector->Reset();
        // The network check runs without the lock. A lost network is not reported as a playlist
        // failure.
        lock.Unlock();
        const bool down = IsNetworkDown();
        lock.Lock();
        return down ? int32_t(kSuccess) : int32_t(kCannotLoadPlayList);
    }
    if (!stillDynamic) dynamic = false;
    int32_t result = kSuccess;
    if (*changed) {
        // Main content that the live window has left goes from the head.
        int32_t u = 0;
        // u becomes the first period to keep. With the window at 100 s and main 0-60 s, inserted
        // content and main 60-120 s being current, u ends at 2, so the inserted period goes along
        // with the one before it.
        for (int32_t k = 0; k <= currentPeriod && uint32_t(k) < periods.count; ++k) {
            PeriodBase* q = periods[k];
            if (!q->manifest || !q->manifest->isMainContent) continue;
            if (k < currentPeriod && q->LocalEnd() < t)
                u = k + 1;
            else if (q->localStart < t)
                u = k;
        }
        const int32_t drop = u < currentPeriod ? u : currentPeriod;
        for (int32_t k = 0; k < drop; ++k) {
            bool merged = false;
            if (RemovePeriodAt(0, true, false, &merged) != kSuccess) break;
            // Outside indices stay valid: the period known as 6 is still 6 after 5 has gone.
            ++firstPeriodIndex;
        }
        for (uint32_t k = 0; k < periods.count; ++k) {
            PeriodBase* q = periods[k];
            if (q->manifest != m) continue;
            if (k + 1 == periods.count) {
                q->duration = m->GetDuration() - q->localStart;
                if (q->duration < 0) q->duration = 0;
                // New content pays off the owed skip: 4 s available against 10 s owed leaves an
                // empty tail and 6 s owed.
                if (q->pendingSkip) {
                    const int64_t a = q->pendingSkip < q->duration ? q->pendingSkip : q->duration;
                    q->localStart += a;
                    q->virtualStart += a;
                    q->duration -= a;
                    q->pendingSkip -= a;
                    if (int32_t(k) == currentPeriod) q->SeekToStart();
                }
            }
            // Trims to the window start t: with t at 100 s, 80-120 s becomes 100-120 s, and a
            // period wholly before t shrinks to nothing at its end. The head's virtual start moves
            // along, so the remaining content keeps its virtual times.
            if (q->localStart < t) {
                const bool whole = q->LocalEnd() <= t;
                const int64_t newStart = whole ? q->LocalEnd() : t;
                const int64_t shift = newStart - q->localStart;
                q->localStart = newStart;
                q->duration -= shift;
                if (k == 0) q->virtualStart += shift;
                if (whole && int32_t(k) == currentPeriod) result = kCurrentPeriodExpired;
            }
        }
        RecomputeStarts();
        if (listener) listener->OnTrackInfoChanged(1);
    }
    // The stream has ended, so the tail will not grow enough to complete the replacement.
    if (!stillDynamic && periods[periods.count - 1]->pendingSkip && listener)
        listener->OnNotification(kPartialReplacement, FormatPeriodError(), false);
    ResetLiveTail();
    return result;
}
