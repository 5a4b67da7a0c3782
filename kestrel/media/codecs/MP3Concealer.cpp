/*
 * Records good spectra in a ring of four slots per channel and, when asked to conceal, builds a
 * replacement with the recent energy of each band. The first concealed granule after a recording
 * computes mean and energy, and later ones reuse them until the next recording. Both channels draw
 * from one random state, so the order of calls affects the noise.
 */
#include "kestrel/media/codecs/MP3Concealer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace codecs {

void MP3Concealer::Reset() {
    std::memset(channels_, 0, sizeof(channels_));
    signRegister_ = 1044180;
    seed_ = 42;
    randomReady_ = false;
    first_ = second_ = 0;
}

float MP3Concealer::SubtractiveRandom() {
    constexpr int64_t kModulus = 1000000000;
    // The seed is fixed, so the draws after each Reset repeat the same sequence.
    if (!randomReady_ || seed_ < 0) {
        randomReady_ = true;
        int64_t mj = (161803398 - std::llabs(seed_)) % kModulus;
        table_[55] = mj;
        int64_t mk = 1;
        // 21 and 55 share no factor, so the steps fill entries 1 to 54 once each; entry 0 stays
        // unused.
        for (int i = 1; i <= 54; ++i) {
            const int ii = (21 * i) % 55;
            table_[ii] = mk;
            mk = mj - mk;
            if (mk < 0) mk += kModulus;
            mj = table_[ii];
        }
        for (int k = 0; k < 4; ++k)
            for (int i = 1; i <= 55; ++i) {
                table_[i] -= table_[1 + (i + 30) % 55];
                if (table_[i] < 0) table_[i] += kModulus;
            }
        first_ = 0;
        second_ = 31;
        seed_ = 1;
    }
    if (++first_ == 56) first_ = 1;
    if (++second_ == 56) second_ = 1;
    // A negative difference wraps by the modulus: -5 becomes 999999995.
    int64_t v = table_[first_] - table_[second_];
    if (v < 0) v += kModulus;
    table_[first_] = v;
    return static_cast<float>(v) * 1e-9f;
}

void MP3Concealer::Process(int32_t channel, bool conceal, const MP3FrameParams& params, MP3Granule* granule,
                           float* spectrum) {
    Channel& ch = channels_[channel];
    if (!conceal) {
        // Short blocks order their lines differently, so they neither enter the ring nor disturb
        // the cached means.
        if (granule->block_type == 2) return;
        Slot& slot = ch.slots[ch.ring];
        slot.granule = *granule;
        std::memcpy(slot.spectrum, spectrum, sizeof(slot.spectrum));
        slot.spectrum[0] = 0.0f;
        ch.energyValid = false;
        ch.ring = (ch.ring + 1) & 3;
        return;
    }
    const int16_t* bands = kMP3LongBands[params.rateIndex];
    if (!ch.energyValid) {
        // ring is the next slot to write: at 2, the newest is slot 1, then 0 and 3, while slot 2
        // stays out of the mean.
        const float* a = ch.slots[(ch.ring + 1) & 3].spectrum;
        const float* b = ch.slots[(ch.ring + 2) & 3].spectrum;
        const float* c = ch.slots[(ch.ring + 3) & 3].spectrum;
        for (int i = 0; i < 576; ++i)
            ch.mean[i] = (std::fabs(a[i]) + std::fabs(b[i]) + std::fabs(c[i])) * 0.33333334f;
        for (int band = 0; band < 22; ++band) {
            float sum = 0.0f;
            for (int i = bands[band]; i < bands[band + 1]; ++i) sum += ch.mean[i] * ch.mean[i];
            ch.energy[band] = sum;
        }
        ch.energyValid = true;
    }
    *granule = ch.slots[(ch.ring + 3) & 3].granule;
    for (int band = 0; band < 22; ++band) {
        const int begin = bands[band];
        const int end = bands[band + 1];
        // After Reset the slots are zero, so concealment before any recording gives silence.
        if (ch.energy[band] <= 0.0f) {
            for (int i = begin; i < end; ++i) spectrum[i] = 0.0f;
            continue;
        }
        // The lowest band keeps its mean magnitudes; only the signs vary, taken from the top bit
        // of a feedback shift register.
        if (band == 0) {
            for (int i = begin; i < end; ++i) {
                const bool high = (signRegister_ & 0x80000000u) != 0;
                spectrum[i] = high ? ch.mean[i] : -ch.mean[i];
                signRegister_ = (signRegister_ << 1) ^ (high ? 0x13u : 0u);
            }
        } else {
            for (int i = begin; i < end; ++i) spectrum[i] = SubtractiveRandom() - 0.5f;
        }
        float sum = 0.0f;
        for (int i = begin; i < end; ++i) sum += spectrum[i] * spectrum[i];
        if (sum != 0.0f) {
            // Energy 4 over noise whose squares sum to 0.25 gives a scale of 4.
            const float scale = static_cast<float>(std::sqrt(static_cast<double>(ch.energy[band]) / sum));
            for (int i = begin; i < end; ++i) spectrum[i] *= scale;
        }
    }
    // The noise may reach past the bounds copied with the last good granule.
    granule->nonzero = 576;
    granule->active_subbands = 22;
}

}  // namespace codecs
