/*
 * Decides which profile to stream and tells the timeline to switch to it. ChooseProfile reads the
 * profile lists, takes a first choice from ChooseInitialProfile or a later one from
 * ChooseByBandwidth, and holds it to the configured limits before selecting it. Each choice leaves
 * the buffer level, recent scores and pressure flags behind for the next, so the calls depend on
 * their order. A profile count of zero marks a fresh start, which is how ResetSelection, a new
 * rate or a failed switch forces a first choice. StepDown, ExcludeAbove and CheckFrames move away
 * from profiles that fail to load or decode well.
 */
#include "mediaengine/streaming/BitrateSelector.h"

#include <algorithm>
#include <cmath>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/streaming/StreamingRecords.h"

// A meter passed in stays the caller's; the destructor deletes only one created here.
BitrateSelector::BitrateSelector(int32_t bufferCeiling, ThroughputMeter* meter)
    : estimator(meter ? meter : new ThroughputMeter()), ownsEstimator(meter == nullptr),
      bufferCeilingMs(bufferCeiling) {}

BitrateSelector::~BitrateSelector() {
    if (ownsEstimator) delete estimator;
}

// Clearing profileCount is what makes the next ChooseProfile start over with a first choice.
// currentIndex is kept, but CurrentProfile gives null for the normal list until the lists are read
// again.
void BitrateSelector::ResetSelection() {
    playingProfileId = 0;
    playingInTrickList = false;
    playingSince = 0;
    previousIndex = -1;
    profileCount = 0;
}

void BitrateSelector::Reset() {
    ResetSelection();
    estimator->Reset();
    playbackRate = 1.0f;
}

void BitrateSelector::FullReset() {
    Reset();
    currentIndex = -1;
    currentInTrickList = false;
    trickStep = 1;
    directChoices = 0;
    pressureSeen = bufferRecovered = false;
    upCount = scoreCount = 0;
    scores[0] = scores[1] = scores[2] = 0;
}

void BitrateSelector::SetPlaybackRate(float rate) {
    // NaN compares unequal to everything, so without its own test it would be stored and reset the
    // selection on each call.
    if (std::isnan(rate) || rate == playbackRate) return;
    ResetSelection();
    playbackRate = rate;
    trickStep = rate < 0 ? -1 : 1;
}

// How many times a profile's bit rate the bandwidth must reach: at 1.2 and normal speed, a profile
// of 2,000,000 needs 2,400,000.
double BitrateSelector::Headroom() const {
    switch (params.policy) {
        case kPolicyAggressive: return 1.0;
        case kPolicyConservative: return 1.5;
        default: return 1.2;
    }
}

int32_t BitrateSelector::GetBandwidth() { return estimator->IsFixed() ? estimator->FixedBps() : estimator->LastBps(); }

int32_t BitrateSelector::SegmentMs(const BitrateProfile* p) const {
    return p ? static_cast<int32_t>(p->SegmentDuration() / 1000000) : 0;
}

// currentIndex has meaning only together with currentInTrickList, which tells the list it counts
// in. An index outside that list gives null, so callers have to test for it.
BitrateProfile* BitrateSelector::CurrentProfile() const {
    BitrateProfile** list = currentInTrickList ? trickProfiles : profiles;
    const int32_t n = currentInTrickList ? trickProfileCount : profileCount;
    return list && currentIndex >= 0 && currentIndex < n ? list[currentIndex] : nullptr;
}

BitrateProfile* BitrateSelector::PreviousProfile() const {
    return profiles && previousIndex >= 0 && previousIndex < profileCount ? profiles[previousIndex] : nullptr;
}

int32_t BitrateSelector::GetPerceivedBandwidth() {
    BitrateProfile* p = CurrentProfile();
    return p ? estimator->Estimate(SegmentMs(p), uint32_t(std::max(p->bandwidth, 0))) : estimator->Estimate(0, 0);
}

void BitrateSelector::NoteProfilePlaying(int64_t time, BitrateProfile* profile) {
    // The id is kept rather than the pointer, so RecordProfileDimensions looks the profile up in
    // the list read last. An id of 0 stands for none.
    playingProfileId = profile ? profile->id : 0;
    playingInTrickList = profile && profile->trickPlay;
    playingSince = profile ? time : 0;
}

bool BitrateSelector::RecordProfileDimensions(int64_t time, int32_t width, int32_t height) {
    // A size decoded before playingSince predates the playing profile and must not be written to
    // it.
    if (width == 0 || height == 0 || playingProfileId == 0 || time < playingSince) return false;
    BitrateProfile** list = playingInTrickList ? trickProfiles : profiles;
    const int32_t n = playingInTrickList ? trickProfileCount : profileCount;
    for (int32_t i = 0; list && i < n; ++i) {
        BitrateProfile* p = list[i];
        if (p->id != playingProfileId) continue;
        const bool changed = p->width != width || p->height != height;
        p->width = width;
        p->height = height;
        return changed;
    }
    return false;
}

int32_t BitrateSelector::CheckTrickStep(int32_t bufferMs, bool switched, int64_t bandwidth) {
    BitrateProfile* p = CurrentProfile();
    const double r = std::fabs(playbackRate);
    const double d = p ? double(p->SegmentDuration()) / 1e9 : 0;
    int32_t step = 1;
    int32_t threshold = std::min(lowBufferMs, bufferCeilingMs);
    if (p && d > 0 && r > 0) {
        const double u = double(std::min<int64_t>(params.maxTrickBandwidth, bandwidth));
        // The seconds one segment takes to fetch, latency included. With no bandwidth known, d / r
        // is assumed, which makes w exactly 1.
        const double t = u == 0 ? d / r : double(p->bandwidth) * d / u + estimator->LastLatencyMs() / 1000.0;
        if (params.policy == kPolicyConservative) threshold = std::max(int32_t(2 * d * 1000), lowBufferMs);
        // The number of segments played past while one is fetched. With d = 2 s, rate 16 and t =
        // 0.5 s, w is 4; a buffer just under the threshold makes it 4.4, rounded up to a step of
        // 5. The cap r / d is what plays in one second, here 8.
        double w = t * r / d;
        if (bufferMs < int32_t(0.2 * threshold)) w *= 1.25;
        else if (bufferMs < threshold) w *= 1.1;
        step = int32_t(std::ceil(std::min(w, r / d)));
        step = std::max(step, 1);
    }
    if (playbackRate < 0) step = -step;
    // A low buffer or a profile switch stores the step and reports 1 even when its size stays the
    // same.
    if (bufferMs >= threshold && !switched && std::abs(step) == std::abs(trickStep)) return 0;
    trickStep = step;
    return 1;
}

bool BitrateSelector::Usable(const BitrateProfile* p, bool trick) const {
    if (!p || p->disabled || (trick ? p->excludedInTrickPlay : p->excluded)) return false;
    const float r = std::fabs(playbackRate);
    // Playing at rate r consumes r times the bits, so a maximum of 6,000,000 at rate 1.5 admits
    // profiles up to 4,000,000. The small floor avoids dividing by zero at rate 0.
    if (!trick) return p->bandwidth <= params.maxBitrate / std::max(r, 1e-6f);
    if (p->bandwidth > params.maxTrickBitrate || p->audioOnly) return false;
    if (double(p->bandwidth) * r > double(params.maxTrickBandwidth)) return false;
    // A profile not meant for trick play passes only in forward play, up to its own rate or the
    // general playout limit.
    return p->trickPlay || (playbackRate >= 0 && (playbackRate <= p->rate || playbackRate <= params.maxPlayoutRate));
}

int32_t BitrateSelector::ClampToLimits(int32_t first, BitrateProfile** list, int32_t end, bool trick) const {
    if (!list || first < 0 || first >= end) return -1;
    const float r = std::max(std::fabs(playbackRate), 1e-6f);
    const double low = trick ? params.minTrickBitrate : params.minBitrate / r;
    // Treats the list as rising in bit rate: climbs to the minimum, then walks down to the first
    // usable profile. The way down may end below the minimum or below first, since a usable low
    // profile is preferred to none; -1 means that none was found.
    int32_t i = first;
    while (i + 1 < end && list[i]->bandwidth < low) ++i;
    for (; i >= 0; --i)
        if (Usable(list[i], trick)) return i;
    return -1;
}

int32_t BitrateSelector::FindAffordable(int64_t bandwidth, BitrateProfile** list, int32_t count, bool trick) const {
    if (!list || count <= 0) return -1;
    const double f = Headroom() * std::max(std::fabs(playbackRate), 1e-6f);
    for (int32_t i = count; i-- > 0;)
        if (Usable(list[i], trick) && double(bandwidth) >= f * list[i]->bandwidth) return i;
    // Nothing is affordable, so the lowest usable profile is taken. The last index is returned
    // without a check, so callers still have to test the result with Usable.
    for (int32_t i = 0; i + 1 < count; ++i)
        if (Usable(list[i], trick)) return i;
    return count - 1;
}

double BitrateSelector::BufferFactor(int32_t bufferMs) const {
    BitrateProfile* p = CurrentProfile();
    const double d = p && SegmentMs(p) > 0 ? SegmentMs(p) : 5000.0;
    // g is 1 when the buffer stands at bufferTimeMs, less below it and more above; the min holds
    // it to about 1.24 for a 5000 ms segment.
    const double y = 0.0001 * std::min(double(bufferMs - bufferTimeMs), d);
    const double g = 2 * std::exp(y) / (std::exp(y) + 1);
    const double delta = bufferMs - lastBufferMs;
    // Growth since the last choice raises the factor: 1000 ms gained on a 5000 ms segment gives
    // 5000 / 4000 = 1.25. The test avoids a zero or negative divisor when the gain reaches a whole
    // segment.
    return d - delta > 0.00001 ? g * d / (d - delta) : g;
}

int32_t BitrateSelector::ChooseInitialProfile(BitrateProfile** list, int32_t count, bool trick) {
    if (count <= 0 || !list) return -1;
    // A fixed profile is returned as configured, without the bit-rate limits or the exclusions
    // being applied.
    if (!trick && params.policy == kPolicyFixed) return std::clamp(params.fixedProfileIndex, 0, count - 1);
    int32_t candidate = 0;
    if (estimator->Estimate(0, 0) != 0) {
        // The estimate is asked for anew for each profile, as it takes the segment length and bit
        // rate. The last profile that fits wins, and index 0 stays if none does.
        for (int32_t i = 0; i < count; ++i)
            if (double(estimator->Estimate(SegmentMs(list[i]), uint32_t(std::max(list[i]->bandwidth, 0)))) >
                double(list[i]->bandwidth) * Headroom())
                candidate = i;
    } else if (trick) {
        candidate = 0;
    } else if (params.initialBitrate > 0) {
        for (int32_t i = 0; i < count; ++i)
            if (list[i]->bandwidth <= params.initialBitrate) candidate = i;
        // The profile above is taken if it lies nearer: for 1,800,000 between 1,000,000 and
        // 2,000,000 the higher one wins. A tie keeps the lower.
        if (candidate + 1 < count &&
            std::llabs(int64_t(list[candidate + 1]->bandwidth) - params.initialBitrate) <
                std::llabs(int64_t(list[candidate]->bandwidth) - params.initialBitrate))
            ++candidate;
    } else if (params.policy == kPolicyConservative) {
        candidate = count >= 2 && list[0]->audioOnly ? 1 : 0;
    } else if (params.policy == kPolicyModerate) {
        candidate = count / 2;
    } else if (params.policy == kPolicyAggressive) {
        candidate = count - 1;
    }
    lastBufferMs = upCount = scoreCount = 0;
    scores[0] = scores[1] = scores[2] = 0;
    return ClampToLimits(candidate, list, count, trick);
}

int32_t BitrateSelector::ChooseByBandwidth(int32_t s, BitrateProfile** list, int32_t n, int32_t bufferMs,
                                           int32_t c, bool trick, int64_t* used) {
    *used = 0;
    if (params.policy == kPolicyFixed) return std::clamp(params.fixedProfileIndex, 0, std::max(n - 1, 0));
    const int32_t bw = GetBandwidth();
    // Without a measurement or a valid starting index there is nothing to compare, so the index
    // goes back unchanged and used stays 0.
    if (bw == 0 || s < 0 || s >= n) return s;
    const bool conservative = params.policy == kPolicyConservative;
    // With lowBufferMs at 10000, a higher ceiling and a target of 10000 ms, the conservative
    // threshold is 20000 and the other 11000. The emergency level below is a fifth of it.
    const int32_t threshold =
        conservative ? std::max(2 * c, lowBufferMs) : std::max(std::min(lowBufferMs, bufferCeilingMs), c + 1000);
    const double h = BufferFactor(bufferMs);
    int32_t m = 1;
    if (params.policy != kPolicyAggressive && bufferMs <= bufferTimeMs) {
        const int32_t rise = bufferMs - lastBufferMs;
        const double a = conservative ? 0.8 : 0.4, b = conservative ? 0.4 : 0.2;
        // The score is how much patience a step up needs. For the moderate policy and a 4000 ms
        // target, a rise of 1700 ms scores 1, 1000 ms scores 5, 500 ms scores 15 and a falling
        // buffer 20.
        m = rise < 0 ? 20 : rise > a * c ? 1 : rise > b * c ? 5 : 15;
    }
    // The last three scores are kept in a ring. A score is at least 1, so a zero is an empty slot
    // and stays out of the average.
    scores[scoreCount++ % 3] = m;
    int32_t sum = 0, nonzero = 0;
    for (int32_t v : scores)
        if (v) sum += v, ++nonzero;
    const int32_t avg = nonzero ? sum / nonzero : 0;
    const float r = playbackRate == 0 ? 1.0f : playbackRate;
    int32_t k = 1;
    if (trick && c > 0) k = int32_t(std::ceil(std::fabs(r) * 1000.0 / (c * 24.0)));
    // l takes the sign of the rate, so r / l and l * r stay positive when rewinding.
    const int32_t l = r < 0 ? -k : k;
    const int32_t g = estimator->Estimate(SegmentMs(list[s]), 0);
    const int32_t emergency = int32_t(0.2 * threshold);
    // Arms the emergency choice, which needs the buffer to have been above that level since the
    // last one. A buffer still empty after a full reset therefore doesn't trigger it.
    if (bufferMs > emergency) bufferRecovered = true;
    int32_t index = s;
    *used = bw;
    // While direct choices remain, the measured bandwidth decides alone, upward or downward,
    // whatever the buffer holds.
    if (directChoices > 0) {
        index = FindAffordable(bw, list, n, trick);
        --directChoices;
        pressureSeen = false;
    } else if (bufferMs < emergency && bufferRecovered && pressureSeen) {
        // Only the configured minimum is offered as bandwidth. With a minimum of 0 no profile of
        // positive bit rate is affordable, and FindAffordable falls back to the lowest usable one.
        const double b = trick ? params.minTrickBitrate : params.minBitrate / (double(l) * r);
        index = FindAffordable(int64_t(b), list, n, trick);
        *used = int64_t(b);
        bufferRecovered = pressureSeen = false;
    } else if (bufferMs < threshold) {
        index = FindAffordable(std::min(bw, g), list, n, trick);
        *used = std::min(bw, g);
        // With a low buffer, only the aggressive policy may still move up.
        if (params.policy != kPolicyAggressive && index > s) index = s;
        pressureSeen = true;
    } else {
        const double load = double(list[s]->bandwidth) * r / l;
        const double offer = double(g) * h;
        if (load < offer) {
            pressureSeen = false;
            ++upCount;
            *used = g;
            // Scores of 1, 5 and 15 average 7, so the step up waits for an upCount of 8. The max
            // keeps this branch from lowering the profile.
            if (avg > 0 && upCount > avg) index = std::max(s, FindAffordable(g, list, n, trick));
        } else if (offer < load) {
            // The index stays as it is: above the threshold the buffer absorbs the shortage, and
            // the flag prepares the emergency choice should the level collapse.
            pressureSeen = true;
            upCount = 0;
            *used = g;
        }
    }
    return CheckFrames(index, s, list, n, trick);
}

void BitrateSelector::ReadLists(PeriodTimeline* timeline) {
    profileCount = timeline->GetProfileCount(-1, &profiles);
    trickProfileCount = timeline->GetTrickPlayProfileCount(-1, &trickProfiles);
}

int32_t BitrateSelector::ChooseProfile(PeriodTimeline* timeline, int32_t bufferMs, bool* switched) {
    *switched = false;
    switchedDown = false;
    // Ends the run of failures StepDown was comparing against.
    rememberedBitrate = -1;
    const bool trick = std::fabs(playbackRate) >= 2;
    int32_t result = kSuccess;
    int64_t used = 0;  // the bandwidth of the last choice by bandwidth
    // The second round serves trick play that landed on an audio-only profile of the normal list.
    // It then goes through ChooseByBandwidth and ClampToLimits, which refuses such profiles and
    // can lead to the trick list.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool first = profileCount == 0;
        used = 0;
        int32_t index = -1;
        bool trickList = false;
        if (first) {
            ReadLists(timeline);
            previousIndex = -1;
            index = ChooseInitialProfile(profiles, profileCount, trick);
            if (trick && index == -1 && trickProfileCount > 0) {
                index = ChooseInitialProfile(trickProfiles, trickProfileCount, true);
                trickList = true;
            }
            if (index == 0 && profileCount > 0 && profiles[0]->audioOnly && wasTrickPlay) index = 1;
        } else if (!trick) {
            ReadLists(timeline);
            const int32_t c = timeline->GetTargetDurationMs();
            // Coming from the trick list, currentIndex counts in the other list, so the search
            // starts from the top of this one.
            index = ChooseByBandwidth(currentInTrickList ? profileCount - 1 : currentIndex, profiles, profileCount,
                                      bufferMs, c, false, &used);
            const float r = std::max(std::fabs(playbackRate), 1e-6f);
            while (index >= 0 && index + 1 < profileCount && profiles[index]->bandwidth < params.minBitrate / r)
                ++index;
            while (index >= 0 && !Usable(profiles[index], false)) --index;
        } else {
            ReadLists(timeline);
            const int32_t c = timeline->GetTargetDurationMs();
            index = ClampToLimits(ChooseByBandwidth(currentInTrickList ? profileCount - 1 : currentIndex, profiles,
                                                    profileCount, bufferMs, c, true, &used),
                                  profiles, profileCount, true);
            // The trick list is tried only when the normal list has no profile usable at this
            // rate.
            if (index == -1 && trickProfileCount > 0) {
                index = ClampToLimits(ChooseByBandwidth(currentInTrickList ? currentIndex : trickProfileCount - 1,
                                                        trickProfiles, trickProfileCount, bufferMs, c, true, &used),
                                      trickProfiles, trickProfileCount, true);
                trickList = true;
            }
        }
        // With no profile usable, the first is taken rather than reporting a failure.
        if (index < 0) index = 0;
        // Stored only after the choice, because BufferFactor and the scores measure the buffer's
        // change against the previous value.
        lastBufferMs = bufferMs;
        // An unchanged choice skips the timeline. A first choice is still selected, even if the
        // index happens to match the old one.
        if (!first && index == currentIndex && trickList == currentInTrickList) break;
        BitrateProfile* before = CurrentProfile();
        upCount = 0;
        previousIndex = first ? -1 : currentIndex;
        trickStep = playbackRate < 0 ? -1 : 1;
        int32_t chosen = index;
        result = trickList ? timeline->SelectTrickPlayProfile(&chosen, first, -1)
                           : timeline->SelectProfile(&chosen, first, -1);
        if (result != kSuccess) break;
        // The index the timeline leaves in chosen counts, not the one asked for. After a failure
        // the old index stays.
        currentIndex = chosen;
        currentInTrickList = trickList;
        BitrateProfile* now = CurrentProfile();
        switchedDown = before && now && now->bandwidth < before->bandwidth;
        if (trick && !trickList && now && now->audioOnly && attempt == 0) continue;
        *switched = true;
        break;
    }
    if (result == kSuccess && trick && currentInTrickList) {
        if (CheckTrickStep(bufferMs, *switched, used)) *switched = true;
    } else if (trickStep != (playbackRate < 0 ? -1 : 1)) {
        // One segment at a time, in the direction of play: rewinding on the
        // normal list steps back.
        trickStep = playbackRate < 0 ? -1 : 1;
        *switched = true;
    }
    // A failed switch makes the next call a first choice again. kNotImplemented is passed on as
    // success and keeps the selection.
    if (result != kSuccess && result != kNotImplemented) ResetSelection();
    if (result == kNotImplemented) result = kSuccess;
    wasTrickPlay = trick;
    return result;
}

int32_t BitrateSelector::ExcludeAbove() {
    const bool trick = std::fabs(playbackRate) >= 2;
    BitrateProfile** list = currentInTrickList ? trickProfiles : profiles;
    const int32_t count = currentInTrickList ? trickProfileCount : profileCount;
    // The current profile's format is the one refused: it goes too, or a stream of one such
    // profile would be fetched and refused again and again.
    for (int32_t i = std::max(currentIndex, 0); list && i < count; ++i) {
        list[i]->excluded = 1;
        // Usable reads one flag in trick play and the other in normal play, so a refusal during
        // trick play has to set both.
        if (trick) list[i]->excludedInTrickPlay = 1;
    }
    return count;
}

bool BitrateSelector::HasUsableProfile() const {
    // Bit-rate limits are not looked at here, so a profile counted as usable may still be turned
    // down by Usable.
    for (int32_t i = 0; profiles && i < profileCount; ++i)
        if (!profiles[i]->disabled && !profiles[i]->excluded) return true;
    return false;
}

bool BitrateSelector::StepDown(PeriodTimeline* timeline) {
    if (currentInTrickList) return false;
    // Only the first failure since the last ChooseProfile sets this rate, so repeated calls
    // compare with the profile that failed originally.
    if (rememberedBitrate == -1)
        if (BitrateProfile* p = CurrentProfile()) rememberedBitrate = p->bandwidth;
    ReadLists(timeline);
    if (!profiles || profileCount <= 0) return false;
    int32_t b = currentIndex < 0 ? 0 : std::min(currentIndex, profileCount - 1);
    // Every profile is tried at most once: each retry starts below the last.
    for (int32_t tries = 0; tries < profileCount; ++tries) {
        // The lowest profile has nothing below it; it stays.
        if (b == 0) return false;
        int32_t chosen = b - 1;
        const int32_t sizeBefore = profileCount;
        if (timeline->SelectProfile(&chosen, true, -1) == kSuccess || chosen < 0) {
            if (chosen < 0 || chosen >= profileCount) return false;
            previousIndex = b;
            currentIndex = chosen;
            switchedDown = true;
            // Landing on another profile of the same bit rate is a switch, but it reports false.
            return profiles[chosen]->bandwidth != rememberedBitrate;
        }
        const int32_t failed = std::min(chosen, profileCount - 1);
        if (profiles[failed]->bandwidth == rememberedBitrate) {
            currentIndex = b;
            return false;
        }
        ResetSelection();
        ReadLists(timeline);
        if (!profiles || profileCount <= 0) return false;
        // If the list kept its length, the next try goes below the profile that just failed: after
        // 2 fails, 1 is tried. In a list of another length that index may mean a different
        // profile, so b is only brought into range.
        b = profileCount != sizeBefore ? std::min(b, profileCount - 1) : failed;
    }
    return false;
}

void BitrateSelector::SetProfileDisabled(bool disabled, int32_t index) {
    // The mark is on the profile itself, and Usable honours it in normal and trick play alike. An
    // index out of range is ignored.
    if (profiles && index >= 0 && index < profileCount) profiles[index]->disabled = disabled ? 1 : 0;
}

bool BitrateSelector::IsProfileDisabled(int32_t index) const {
    return profiles && index >= 0 && index < profileCount && profiles[index]->disabled;
}

int32_t BitrateSelector::CheckFrames(int32_t index, int32_t current, BitrateProfile** list, int32_t count,
                                     bool trick) const {
    if (!list || index < 0 || index >= count) return index;
    const BitrateProfile* p = list[index];
    const float a = p->framesOffered, b = p->framesShown;
    // A verdict needs valid counts, more than a fifth of the pictures lost and a decoder load of
    // at least 75. Of 100 offered, 75 shown is too few, while 85 passes.
    if (!p->statisticsValid || a == 0 || b == 0 || !(a - b > 0.2f * a) || p->decoderLoad < 75) return index;
    for (int32_t i = index; i < count; ++i) (trick ? list[i]->excludedInTrickPlay : list[i]->excluded) = 1;
    // Falls back to half the former index at most: from 4 to 2, or lower if the choice was lower
    // already.
    return std::min(index, current / 2);
}
