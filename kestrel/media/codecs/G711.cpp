/*
 * Converts between 16-bit linear samples and A-law or mu-law codes, and fills gaps in a decoded
 * stream. The concealer keeps recent audio in history_; at the first lost frame it copies that to
 * pitchBuffer_, finds the pitch and then loops over the last period or periods. Received and
 * concealed frames both end in SaveAndDelay, which must see each frame exactly once and in order,
 * because the output is taken from history_ 30 samples late.
 */
#include "kestrel/media/codecs/G711.h"

#include <algorithm>
#include <cstring>

namespace codecs {

namespace {

constexpr uint8_t kALawInvert = 0x55;
constexpr uint8_t kALawPositive = 0x80;
constexpr uint8_t kMuLawInvert = 0xFF;
constexpr int32_t kMuLawClip = 8159;  // largest 14-bit magnitude before the bias
constexpr int32_t kMuLawBias = 33;

// Segment of a magnitude: the first whose end holds it (8 when none does).
int32_t Segment(int32_t magnitude, int32_t firstEnd)
{
    int32_t segment = 0;
    // Segment ends double plus one: from 0x1F they run 31, 63, 127 and so on, so a magnitude of
    // 125 lies in segment 2.
    for (int32_t end = firstEnd; segment < 8 && magnitude > end; end = end * 2 + 1) ++segment;
    return segment;
}

// A 16-bit sample passed as an integer; anything wider saturates.
int32_t Sample16(int32_t sample)
{
    return std::clamp(sample, -32768, 32767);
}

int16_t Saturate(double value)
{
    if (value > 32767.0) return 32767;
    if (value < -32768.0) return -32768;
    return static_cast<int16_t>(value);  // toward zero
}

// Fades `fading` out while `rising` comes in over count samples, into out;
// the fading side is scaled by gain.
void Blend(const int16_t* fading, const int16_t* rising, int16_t* out, int32_t count, double gain)
{
    const double increment = 1.0 / count;
    for (int32_t i = 0; i < count; ++i) {
        // The weight reaches 1 on the last sample: for a count of 4 it is 0.25, 0.5, 0.75, 1. Each
        // sample is read before it is written, so out may be the same array as an input.
        const double in = (i + 1) * increment;
        out[i] = Saturate(fading[i] * (1.0 - in) * gain + rising[i] * in);
    }
}

}  // namespace

namespace G711 {

// Sample 1000 becomes 125, segment 2, mantissa 15, so 0x2F, and with the mask 0xD5 the code is
// 0xFA.
uint8_t LinearToALaw(int32_t sample)
{
    int32_t value = Sample16(sample) >> 3;  // the 13 most significant bits
    uint8_t mask = kALawInvert | kALawPositive;
    if (value < 0) {
        mask = kALawInvert;
        // Maps -1 to 0 and -4096 to 4095, so the negative side fills the same eight segments as
        // the positive one.
        value = -value - 1;
    }
    const int32_t segment = Segment(value, 0x1F);
    if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    // Segments 0 and 1 have the same step size, hence the same shift.
    const int32_t mantissa = (segment < 2 ? value >> 1 : value >> segment) & 0xF;
    return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

int16_t ALawToLinear(uint8_t code)
{
    const int32_t a = code ^ kALawInvert;
    int32_t t = (a & 0xF) << 4;
    const int32_t segment = (a & 0x70) >> 4;
    if (segment == 0) {
        t += 8;
    } else {
        // Adds the leading bit that the code leaves out (0x100) and half a step (8), so the result
        // lies mid-interval. Code 0xFA gives (240 + 264) << 1 = 1008 for an original 1000.
        t += 0x108;
        t <<= segment - 1;
    }
    return static_cast<int16_t>((a & kALawPositive) ? t : -t);
}

uint8_t LinearToMuLaw(int32_t sample)
{
    int32_t value = Sample16(sample) >> 2;  // the 14 most significant bits
    uint8_t mask = kMuLawInvert;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    // The bias makes each segment start at a power of two, so the mantissa is simply the four bits
    // below the leading one. Sample 1000 gives 250 + 33 = 283, segment 3, mantissa 1 and code
    // 0xCE.
    value = std::min(value, kMuLawClip) + kMuLawBias;
    const int32_t segment = Segment(value, 0x3F);
    // A clipped magnitude becomes 8159 + 33 = 8192, one past the last segment end of 8191, and
    // takes the loudest code.
    if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((segment << 4) | ((value >> (segment + 1)) & 0xF)) ^ mask);
}

int16_t MuLawToLinear(uint8_t code)
{
    constexpr int32_t kBias = 0x84;
    const int32_t u = static_cast<uint8_t>(~code);
    // Undoes the encoder at 16-bit scale, where the bias is 33 * 4 = 132: code 0xCE gives (8 +
    // 132) << 3 = 1120, less 132 is 988.
    const int32_t t = (((u & 0xF) << 3) + kBias) << ((u & 0x70) >> 4);
    return static_cast<int16_t>((u & 0x80) ? kBias - t : t - kBias);
}

}  // namespace G711

bool G711Concealer::Init(int32_t frameSize)
{
    *this = G711Concealer();
    // The state is reset before this test, so a refused size leaves frameSize_ at 0, which turns
    // ConcealFrame and AddGoodFrame into no-ops.
    if (frameSize < 1 || frameSize > kMaxFrameSize) return false;
    frameSize_ = frameSize;
    attenuationStep_ = 0.2 / (2.0 * frameSize);
    correlationLength_ = 640;
    // The 700 is the 640 samples compared plus the longest period, 60. With a search range of 40
    // the pitch found lies between 20 and 60 samples.
    correlationBufferLength_ = 700;
    pitchSearchRange_ = 40;
    maximumPitch_ = 60;
    overlapIncrement_ = 16;
    return true;
}

// cycleOffset_ survives between calls, so the next frame carries on in the middle of a period
// without a jump.
void G711Concealer::CycleRead(int16_t* out, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        out[i] = pitchBuffer_[spanStart_ + cycleOffset_];
        if (++cycleOffset_ >= spanLength_) cycleOffset_ = 0;
    }
}

// The lag (0 = the longest period) at which the last correlationLength_
// samples best match those before them. The score keeps the sign of the
// correlation: a lag where the signal is inverted is the worst match, not a
// good one.
int32_t G711Concealer::FindPitch() const
{
    const int16_t* l = pitchBuffer_ + kHistoryLength - correlationLength_;
    // r starts 60 samples before l, so index i compares the signal with itself 60 - i samples
    // earlier.
    const int16_t* r = pitchBuffer_ + kHistoryLength - correlationBufferLength_;
    static constexpr double kEnergyFloor = 250.0;
    auto score
        = [](double corr, double energy) { return corr * (corr < 0 ? -corr : corr) / std::max(kEnergyFloor, energy); };

    // Coarse search on every second sample and lag.
    double energy = 0.0;
    for (int32_t j = 0; j < correlationLength_; j += 2) energy += double(r[j]) * r[j];
    int32_t best = 0;
    double bestScore = 0.0;
    for (int32_t i = 0; i <= pitchSearchRange_; i += 2) {
        // Slides the energy window instead of summing it again: one sample enters at the end and
        // one leaves at the start.
        if (i > 0)
            energy
                += double(r[i - 2 + correlationLength_]) * r[i - 2 + correlationLength_] - double(r[i - 2]) * r[i - 2];
        double corr = 0.0;
        for (int32_t j = 0; j < correlationLength_; j += 2) corr += double(r[i + j]) * l[j];
        const double s = score(corr, energy);
        // Ties go to the later index here but to the earlier one in the fine search. In silence
        // all scores are 0, so the coarse search ends at 40, the fine one at 39, and the pitch is
        // 21.
        if (i == 0 || s >= bestScore) {
            bestScore = s;
            best = i;
        }
    }
    // Fine search around it on every sample.
    const int32_t from = std::max(best - 1, 0);
    const int32_t to = std::min(best + 1, static_cast<int32_t>(pitchSearchRange_));
    int32_t fine = from;
    for (int32_t i = from; i <= to; ++i) {
        double e = 0.0, corr = 0.0;
        for (int32_t j = 0; j < correlationLength_; ++j) {
            e += double(r[i + j]) * r[i + j];
            corr += double(r[i + j]) * l[j];
        }
        const double s = score(corr, e);
        if (i == from || s > bestScore) {
            bestScore = s;
            fine = i;
        }
    }
    return fine;
}

// Smooths the join from the end of the pitch buffer back into the span start.
void G711Concealer::BlendSpanJoin()
{
    int16_t joined[kDelay];
    // Fades the end of the buffer into the samples just before the span start. The last one then
    // equals the sample preceding spanStart_, so wrapping round continues the waveform.
    Blend(savedTail_, pitchBuffer_ + spanStart_ - overlapLength_, joined, overlapLength_, 1.0);
    std::memcpy(
        pitchBuffer_ + spanEnd_ - overlapLength_, joined, sizeof(int16_t) * static_cast<size_t>(overlapLength_));
}

void G711Concealer::Attenuate(int16_t* frame) const
{
    // The starting gain falls by 0.2 with each further loss: 1.0 when erasureCount_ is 1, 0.8 when
    // it is 2, down to 0.2 when it is 5.
    double gain = 1.0 - 0.2 * (erasureCount_ - 1);
    for (int32_t i = 0; i < frameSize_; ++i) {
        frame[i] = static_cast<int16_t>(frame[i] * gain);
        gain -= attenuationStep_;
    }
}

void G711Concealer::SaveAndDelay(int16_t* frame)
{
    const int32_t n = frameSize_;
    std::memmove(history_, history_ + n, sizeof(int16_t) * static_cast<size_t>(kHistoryLength - n));
    std::memcpy(history_ + kHistoryLength - n, frame, sizeof(int16_t) * static_cast<size_t>(n));
    // For 80-sample frames this copies from 880 to 959 while the new frame sits at 910 to 989: the
    // previous 30 samples, then the first 50 new ones. It is also why a frame may not exceed
    // kMaxFrameSize.
    std::memcpy(frame, history_ + kHistoryLength - kDelay - n, sizeof(int16_t) * static_cast<size_t>(n));
}

void G711Concealer::ConcealFrame(int16_t* out)
{
    if (frameSize_ == 0 || out == nullptr) return;
    const int32_t n = frameSize_;
    if (erasureCount_ == 0) {
        // The copy stays the source for the whole loss, while history_ goes on to receive
        // synthetic frames.
        std::memcpy(pitchBuffer_, history_, sizeof(history_));
        pitch_ = maximumPitch_ - FindPitch();
        overlapLength_ = pitch_ / 4;
        // BlendSpanJoin overwrites this tail, and each later, longer span must blend from the
        // original samples again.
        std::memcpy(savedTail_, pitchBuffer_ + spanEnd_ - overlapLength_,
            sizeof(int16_t) * static_cast<size_t>(overlapLength_));
        cycleOffset_ = 0;
        spanLength_ = pitch_;
        spanStart_ = spanEnd_ - pitch_;
        BlendSpanJoin();
        // These last samples have not been played yet, since overlapLength_ is at most 15 and the
        // delay is 30. Writing the blended tail back makes the lead-in to the first synthetic
        // frame smooth.
        std::memcpy(history_ + kHistoryLength - overlapLength_, pitchBuffer_ + spanEnd_ - overlapLength_,
            sizeof(int16_t) * static_cast<size_t>(overlapLength_));
        CycleRead(out, n);
    } else if (erasureCount_ <= 2) {
        // One more period joins the span; its start blends with where the old cycle
        // was.
        int16_t previous[kDelay];
        // Reading ahead for the blend must not move the position in the cycle, so the offset is
        // put back.
        const int32_t saved = cycleOffset_;
        CycleRead(previous, overlapLength_);
        cycleOffset_ = saved;
        while (cycleOffset_ > pitch_) cycleOffset_ -= pitch_;
        spanLength_ += pitch_;
        spanStart_ = spanEnd_ - spanLength_;
        BlendSpanJoin();
        CycleRead(out, n);
        const int32_t k = std::min(overlapLength_, n);
        Blend(previous, out, out, k, 1.0);
        Attenuate(out);
    } else if (erasureCount_ <= 5) {
        CycleRead(out, n);
        Attenuate(out);
    } else {
        std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(n));
    }
    // The cap keeps a long loss in the silent branch and bounds the overlap used by the next good
    // frame.
    erasureCount_ = std::min(erasureCount_ + 1, 6);
    SaveAndDelay(out);
}

void G711Concealer::AddGoodFrame(int16_t* frame)
{
    if (frameSize_ == 0 || frame == nullptr) return;
    if (erasureCount_ > 0) {
        // The longer the loss, the longer the cross-fade: a pitch of 40 gives an overlap of 10,
        // and after three lost frames 10 + 2 * 16 = 42 samples, never more than a frame.
        const int32_t k = std::min(overlapLength_ + (erasureCount_ - 1) * overlapIncrement_, frameSize_);
        if (k > 0) {
            int16_t synthetic[kMaxFrameSize];
            CycleRead(synthetic, k);
            Blend(synthetic, frame, frame, k, std::max(0.0, 1.0 - 0.2 * (erasureCount_ - 1)));
        }
        erasureCount_ = 0;
    }
    SaveAndDelay(frame);
}

}  // namespace codecs
