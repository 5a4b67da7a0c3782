#pragma once
// The streamer's bit-rate selector: picks the profile of the current period
// from the measured bandwidth, the presenter's buffer level and the playback
// rate, and switches the timeline to it.
#include <cstdint>

#include "mediaengine/engine/ThroughputMeter.h"
#include "mediaengine/streaming/StreamerListener.h"

class PeriodTimeline;

enum SelectorPolicy : int32_t { kPolicyAggressive = 0, kPolicyModerate = 1, kPolicyConservative = 2, kPolicyFixed = 3 };

struct SelectorParameters {
    int32_t policy = kPolicyModerate;
    int32_t fixedProfileIndex = 0;
    int32_t initialBitrate = 0;
    int32_t minBitrate = 0;
    int32_t maxBitrate = INT32_MAX;
    int32_t unusedMin1 = 0;
    int32_t unusedMax1 = INT32_MAX;
    int32_t unusedMin2 = 0;
    int32_t unusedMax2 = INT32_MAX;
    int32_t minTrickBitrate = 0;
    int32_t maxTrickBitrate = INT32_MAX;
    int32_t maxTrickBandwidth = INT32_MAX;
    float maxPlayoutRate = 0;
};

class BitrateSelector : public ABRSelector {
public:
    // bufferCeilingMs: the engine setting that caps the low-buffer threshold.
    explicit BitrateSelector(int32_t bufferCeilingMs = 30000, ThroughputMeter* estimator = nullptr);
    ~BitrateSelector() override;
    BitrateSelector(const BitrateSelector&) = delete;
    BitrateSelector& operator=(const BitrateSelector&) = delete;

    void Reset() override;
    int32_t ChooseInitialProfile(BitrateProfile** profiles, int32_t count, bool trickPlay) override;
    void ResetSelection() override;
    // Forgets the choice, the bandwidth measured and the rate.
    void FullReset();

    void SetBufferTime(int32_t ms) {
        bufferTimeMs = ms;
        lowBufferMs = ms / 2;
    }
    void SetParameters(const SelectorParameters& p) { params = p; }
    const SelectorParameters& Parameters() const { return params; }
    void SetPlaybackRate(float rate);
    void SetDirectChoices(int32_t n) { directChoices = n; }
    int32_t GetTrickStep() const { return trickStep; }
    void SetBandwidth(int32_t bps) { estimator->SetFixedBandwidth(bps); }
    int32_t GetBandwidth();
    int32_t GetPerceivedBandwidth();
    ThroughputMeter* GetEstimator() { return estimator; }

    // Chooses for the timeline's current period; switched tells whether the
    // profile changed. Result 0 or the timeline's switch failure.
    int32_t ChooseProfile(PeriodTimeline* timeline, int32_t bufferMs, bool* switched);
    // Excludes the current profile and every one above it in its list (a format the decoder
    // refuses); the list's count.
    int32_t ExcludeAbove();
    // Whether any profile of the normal list may still be chosen.
    bool HasUsableProfile() const;
    // One profile down after a failed one (the lowest stays where it is);
    // whether the bit rate now differs from the one that failed.
    bool StepDown(PeriodTimeline* timeline);
    void SetProfileDisabled(bool disabled, int32_t index);
    bool IsProfileDisabled(int32_t index) const;

    BitrateProfile* CurrentProfile() const;
    bool HasPreviousProfile() const { return previousIndex >= 0; }
    BitrateProfile* PreviousProfile() const;
    int32_t CurrentIndex() const { return currentIndex; }
    int32_t PreviousIndex() const { return previousIndex; }
    bool SwitchedDown() const { return switchedDown; }
    int32_t ProfileCount() const { return profileCount; }
    // The profile shown from time on (null: none); decoded sizes are given to it.
    void NoteProfilePlaying(int64_t time, BitrateProfile* profile);
    // The playing profile takes the size decoded from time on; whether it changed.
    bool RecordProfileDimensions(int64_t time, int32_t width, int32_t height);
    // In trick play on the trick-play list: how many segments one step covers,
    // from the time a segment takes to fetch against the rate. 1 when it changed.
    int32_t CheckTrickStep(int32_t bufferMs, bool switched, int64_t bandwidth);

    // Exposed for the tests: the pure parts of a choice.
    int32_t ClampToLimits(int32_t first, BitrateProfile** list, int32_t end, bool trick) const;
    int32_t FindAffordable(int64_t bandwidth, BitrateProfile** list, int32_t count, bool trick) const;
    double BufferFactor(int32_t bufferMs) const;
    double Headroom() const;
    // A chosen profile whose pictures the decoder drops is left with every one
    // above it; the index to take instead (current: the index before the choice).
    int32_t CheckFrames(int32_t index, int32_t current, BitrateProfile** list, int32_t count, bool trick) const;

private:
    bool Usable(const BitrateProfile* p, bool trick) const;
    // used: the bandwidth the choice rested on (0 when none).
    int32_t ChooseByBandwidth(int32_t current, BitrateProfile** list, int32_t count, int32_t bufferMs,
                              int32_t targetMs, bool trick, int64_t* used);
    void ReadLists(PeriodTimeline* timeline);
    int32_t SegmentMs(const BitrateProfile* p) const;

    int32_t lastBufferMs = 0;
    int32_t bufferTimeMs = 0;
    int32_t lowBufferMs = 0;
    SelectorParameters params;
    ThroughputMeter* estimator;
    bool ownsEstimator;
    BitrateProfile** profiles = nullptr;
    int32_t profileCount = 0;
    BitrateProfile** trickProfiles = nullptr;
    int32_t trickProfileCount = 0;
    bool currentInTrickList = false;
    int32_t currentIndex = -1;
    int32_t playingProfileId = 0;
    bool playingInTrickList = false;
    int64_t playingSince = 0;
    int32_t previousIndex = -1;
    int32_t rememberedBitrate = -1;
    float playbackRate = 1.0f;
    int32_t directChoices = 0;
    bool pressureSeen = false;
    bool bufferRecovered = false;
    int32_t upCount = 0;
    int32_t scoreCount = 0;
    int32_t scores[3] = {};
    int32_t trickStep = 1;
    int32_t bufferCeilingMs;
    bool wasTrickPlay = false;
    bool switchedDown = false;
};
