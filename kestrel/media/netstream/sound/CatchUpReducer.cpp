/*
 * Shortens blocks of 16-bit PCM in place so that late live sound catches up. SoundCatchUp::Set
 * fixes the factor and format, Make picks a reducer for them, and Apply sends each block through
 * it. Both reducers carry state from one block to the next, so blocks must arrive in playing
 * order. The resampling path can make more or fewer frames than a block holds, and made_ evens
 * this out before anything is handed back.
 */
#include "kestrel/media/netstream/sound/CatchUpReducer.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "kestrel/media/sound/PcmRateConverter.h"
#include "kestrel/media/sound/SoundDescriptor.h"

int32_t DecimatingReducer::Reduce(int16_t* samples, uint32_t count, uint32_t factor, uint32_t,
                                  const uint32_t* formatFlags) {
    if (factor == 0 || !samples) return static_cast<int32_t>(count);
    const uint32_t width = formatFlags && (*formatFlags & 1) ? 2 : 1;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // With factor 4 and position 0, a block of 10 frames loses frames 0, 4 and 8 and keeps 7.
        // The position is then 2, so the next block loses its third frame first.
        const bool drop = position_ % factor == 0;
        position_ = (position_ + 1) % factor;
        if (drop) continue;
        // kept never passes i, so compacting in place overwrites no frame that is still to be
        // read.
        for (uint32_t c = 0; c < width; ++c) samples[kept * width + c] = samples[i * width + c];
        ++kept;
    }
    return static_cast<int32_t>(kept);
}

namespace {

// The room of each scratch block before a longer block than usual grows it.
constexpr size_t kScratchSamples = 4096;

// The sum or difference of mid and side can leave the 16-bit range, where a bare cast would wrap
// around.
int16_t ClampSample(int32_t v) { return int16_t(std::clamp(v, -32767, 32767)); }

}  // namespace

// Some codec values fix the rate by themselves; for the others bits 2 and 3 pick it, so 0x0E gives
// index 3, 44100.
int32_t ResamplingReducer::SourceRate(uint32_t formatFlags) {
    switch (formatFlags & SoundDescriptor::kCodecMask) {
        case 0x40:
        case 0xB0:
            return 16000;
        case 0x50:
        case 0x70:
        case 0x80:
            return 8000;
        default: {
            static constexpr int32_t kRates[4] = {5512, 11025, 22050, 44100};
            return kRates[(formatFlags >> 2) & 3];
        }
    }
}

ResamplingReducer::ResamplingReducer()
    : scratch1_(kScratchSamples), scratch2_(kScratchSamples), scratch3_(kScratchSamples) {}

ResamplingReducer::~ResamplingReducer() { ReleaseConverters(); }

void ResamplingReducer::ReleaseConverters() {
    for (std::unique_ptr<PcmRateConverter>* c : {&converter1_, &converter2_}) {
        if (*c) (*c)->Release();
        c->reset();
    }
    sourceRate_ = 0;
    ratio_ = 0;
}

void ResamplingReducer::Fit(uint32_t frames) {
    // A block longer than the usual ones grows them once rather than being lost; what the
    // converters make of a block is at most the block and what they held.
    if (scratch1_.size() < frames) scratch1_.resize(frames);
    // The output blocks need the extra room because a call can also give back samples held from
    // earlier ones; scratch1_ takes input only.
    const size_t made = size_t(frames) + TimeScalerCore::kMaxInput;
    if (scratch2_.size() < made) scratch2_.resize(made);
    if (scratch3_.size() < made) scratch3_.resize(made);
}

int32_t ResamplingReducer::Reduce(int16_t* samples, uint32_t count, uint32_t factor, uint32_t capacityBytes,
                                  const uint32_t* formatFlags) {
    const uint32_t flags = formatFlags ? *formatFlags : 0;
    const bool stereo = (flags & SoundDescriptor::kStereo) != 0;
    const int32_t rate = SourceRate(flags);
    // Keeps the signed casts of count and the doubled stereo indices below in range.
    if (count > uint32_t(INT32_MAX) / 2) return 0;
    // Factor 0 after a catch-up goes on at speed 1, so that what the converters hold comes out.
    double g = 1.0;
    if (factor == 0 && !converter1_) return int32_t(count);
    // Factor 5 gives 1.25, so 1000 frames become about 800. Factor 1 stays at speed 1, as the
    // division would be by zero.
    if (factor > 1) g = double(factor) / double(factor - 1);
    // A change of rate or channel layout needs new converters, and whatever the old ones held is
    // dropped.
    if (!converter1_ || rate != sourceRate_ || bool(converter2_) != stereo) {
        ReleaseConverters();
        converter1_ = std::make_unique<PcmRateConverter>();
        if (stereo) converter2_ = std::make_unique<PcmRateConverter>();
        if (!converter1_->Init(rate, g) || (stereo && !converter2_->Init(rate, g))) {
            // A speed the converters do not take at this rate: the block plays as it is.
            ReleaseConverters();
            return int32_t(count);
        }
        sourceRate_ = rate;
        ratio_ = g;
    }
    if (g != ratio_) {
        bool taken = converter1_->SetRatio(g);
        // SetRatio comes first in the expression so that the side converter gets the new speed
        // even when the mid one refused it.
        if (converter2_) taken = converter2_->SetRatio(g) && taken;
        if (!taken) {
            ReleaseConverters();
            return int32_t(count);
        }
        ratio_ = g;
    }
    if (!samples) return 0;
    Fit(count);
    // The side converter places its joins where the mid one placed its own.
    int32_t state = -1;
    if (!stereo) {
        // The input is copied away because the converter writes its output over samples.
        std::copy(samples, samples + count, scratch1_.begin());
        // On the way in out is the room in samples, on the way back the number of samples.
        int32_t out = int32_t(capacityBytes / 2);
        converter1_->Process(scratch1_.data(), int32_t(count), samples, &out, &state);
        return out;
    }
    // Halving keeps mid and side within 16 bits. Left 1000 and right 600 become 800 and 200, which
    // add and subtract back to the same pair; an odd sum loses one, so 3 and 0 return as 2 and 0.
    for (uint32_t i = 0; i < count; ++i)
        scratch1_[i] = int16_t((int32_t(samples[2 * i]) + samples[2 * i + 1]) / 2);
    const int32_t room = int32_t(std::min<size_t>(capacityBytes / 4, scratch2_.size()));
    int32_t out = room;
    if (!converter1_->Process(scratch1_.data(), int32_t(count), scratch2_.data(), &out, &state)) return out;
    // Reads samples a second time, so nothing may be written there until the side signal has been
    // taken.
    for (uint32_t i = 0; i < count; ++i)
        scratch1_[i] = int16_t((int32_t(samples[2 * i]) - samples[2 * i + 1]) / 2);
    int32_t out2 = room;
    if (!converter2_->Process(scratch1_.data(), int32_t(count), scratch3_.data(), &out2, &state)) out2 = 0;
    // Only frames present in both signals can be turned back into left and right.
    const int32_t n = std::min(out, out2);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t mid = scratch2_[size_t(i)], side = scratch3_[size_t(i)];
        samples[2 * i] = ClampSample(mid + side);
        samples[2 * i + 1] = ClampSample(mid - side);
    }
    return n;
}

int32_t ResamplingReducer::Drain(int16_t* dst, int32_t maxSamples) {
    if (!converter1_ || maxSamples <= 0) return 0;
    if (!converter2_) {
        const int32_t n = std::min(converter1_->HeldCount(), maxSamples);
        if (dst && n > 0) {
            std::copy_n(converter1_->HeldSamples(), n, dst);
            converter1_->DropHeld(n);
        }
        return n;
    }
    // maxSamples counts single samples, so stereo frames are limited to half of it. Both
    // converters then drop the same number, which keeps mid and side in step.
    const int32_t n = std::min({converter1_->HeldCount(), converter2_->HeldCount(), maxSamples / 2});
    if (dst && n > 0) {
        const int16_t* mid = converter1_->HeldSamples();
        const int16_t* side = converter2_->HeldSamples();
        for (int32_t i = 0; i < n; ++i) {
            dst[2 * i] = ClampSample(int32_t(mid[i]) + side[i]);
            dst[2 * i + 1] = ClampSample(int32_t(mid[i]) - side[i]);
        }
        converter1_->DropHeld(n);
        converter2_->DropHeld(n);
    }
    return n;
}

SoundCatchUp::SoundCatchUp() = default;

SoundCatchUp::~SoundCatchUp() = default;

void SoundCatchUp::Set(uint32_t factor, uint32_t mixFlags) {
    // Factors below 2 become 0, which turns catching up off.
    const uint32_t next = factor >= 2 && (mixFlags & SoundDescriptor::kSixteenBit) ? factor : 0;
    // Compared before mixFlags_ is overwritten, since samples of the old format must not be mixed
    // with the new.
    if (mixFlags != mixFlags_)
        Reset();
    else if (next != factor_ && !resampling_)
        // The decimation's cadence starts again with the new factor.
        reducer_.reset();
    factor_ = next;
    mixFlags_ = mixFlags;
    // Make chooses by mixFlags_, so this has to follow the assignment above.
    if (factor_ != 0 && !reducer_) Make();
}

void SoundCatchUp::Make() {
    resampling_ = (mixFlags_ & SoundDescriptor::kStereo) == 0;
    if (resampling_)
        reducer_ = std::make_unique<ResamplingReducer>();
    else
        reducer_ = std::make_unique<DecimatingReducer>();
}

void SoundCatchUp::Reset() {
    reducer_.reset();
    resampling_ = false;
    made_.clear();
}

int32_t SoundCatchUp::Apply(uint8_t* samples, int32_t frames, int32_t bytesPerFrame) {
    // A reset while catching up (a seek) goes on catching up with a fresh reducer.
    if (!reducer_ && factor_ != 0) Make();
    if (!reducer_ || !samples || frames <= 0) return frames;
    if (!resampling_) {
        if (factor_ == 0) return frames;
        // The decimating reducer looks at bit 0 alone, to tell one sample per frame from two.
        const uint32_t flags = mixFlags_ & SoundDescriptor::kStereo ? 1 : 0;
        return reducer_->Reduce(reinterpret_cast<int16_t*>(samples), uint32_t(frames), factor_,
                                uint32_t(frames) * uint32_t(bytesPerFrame), &flags);
    }
    if (bytesPerFrame != 2) return frames;
    auto* in = reinterpret_cast<int16_t*>(samples);
    // Room for the frames and all the converter may still hold.
    const size_t room = size_t(frames) + TimeScalerCore::kMaxInput;
    if (work_.size() < room) work_.resize(room);
    std::copy(in, in + frames, work_.begin());
    const int32_t made = reducer_->Reduce(work_.data(), uint32_t(frames), factor_, uint32_t(work_.size() * 2), &mixFlags_);
    // The clamp keeps the range inside work_, as the reducer's return value may be a count it had
    // no room to write.
    made_.insert(made_.end(), work_.begin(), work_.begin() + std::clamp<std::ptrdiff_t>(made, 0, std::ptrdiff_t(work_.size())));
    // If 1000 frames in leave 1200 in made_, 1000 go out and 200 wait for the next block. While
    // the converter is still filling, the result can be 0.
    const int32_t n = int32_t(std::min(made_.size(), size_t(frames)));
    std::copy(made_.begin(), made_.begin() + n, in);
    made_.erase(made_.begin(), made_.begin() + n);
    return n;
}
