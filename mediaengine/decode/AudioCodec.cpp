/*
 * Picks a decoder by codec id and holds the windowed-sinc resampler that decoders can share, next
 * to the PCM and ADPCM decoders, which do not resample. BuildResampleTable prepares a row of taps
 * per phase, PushFrame feeds a ring of recent stereo frames, and FilterFrame weighs that ring with
 * one row, so the table must exist first; AACAudioCodec drives this sequence. PCM and ADPCM need
 * Init before Decode and keep their position between calls.
 */
#include "mediaengine/decode/AudioCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mediaengine/decode/AACAudioCodec.h"
#include "mediaengine/engine/MediaSample.h"

namespace {

constexpr double kPi = 3.14159265;
// The filter's centre tap: output frames lie 15 taps behind the newest input.
constexpr int32_t kCentreTap = 15;
// Kaiser window: I0 of 16·sqrt(1 - u²), u running over the taps as t / 16.
constexpr double kKaiserHalfBeta = 8.0;
constexpr double kTapScale = 0.0625;
constexpr double kSeriesTolerance = 1e-21;
constexpr double kSincLimit = 1.8e-8;
constexpr uint32_t kAdpcmCodecId = 4;
constexpr uint32_t kAdpcmPacketFrames = 4096;

constexpr int32_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Step index changes by the code's magnitude, for code sizes 2 to 5.
constexpr int32_t kIndex2[2] = {-1, 2};
constexpr int32_t kIndex3[4] = {-1, -1, 2, 4};
constexpr int32_t kIndex4[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int32_t kIndex5[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};
constexpr const int32_t* kIndexTables[4] = {kIndex2, kIndex3, kIndex4, kIndex5};

// Sums the squares of (x / 2)^k / k!, the series of I0. Past the window's edge the root is held at
// 0 instead of becoming NaN, which gives 1. The peak is not divided out, as BuildResampleTable
// normalises each row.
double KaiserWindow(double u) {
    const double root = std::sqrt(std::max(0.0, 1.0 - u * u));
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 500; ++k) {
        term = term * kKaiserHalfBeta * root / k;
        const double squared = term * term;
        sum += squared;
        if (squared <= sum * kSeriesTolerance) break;
    }
    return sum;
}

}  // namespace

AudioCodec* AudioCodec::Create(uint32_t codecId) {
    switch (codecId) {
        case 2:
        case 3:
            return new PCMAudioCodec;
        case kAdpcmCodecId:
            return new ADPCMAudioCodec;
        case kCodecAAC:
            return new AACAudioCodec;
        default:
            return nullptr;
    }
}

// Counts the positions an output frame can take between two input frames. 48000 / 44100 = 160 /
// 147 moves in multiples of 1/147, so 147 rows are exact. Rates not listed use the nearest of 256,
// and 0 means no resampling.
int32_t AudioCodec::ResamplePhaseCount(uint32_t rate) {
    switch (rate) {
        case 44100:
            return 0;
        case 11025:
        case 22050:
        case 88200:
            return 4;
        case 48000:
        case 96000:
            return 147;
        case 64000:
            return 441;
        default:
            return 256;
    }
}

void AudioCodec::ForgetResampleTable() {
    table_.clear();
    tableOutput_ = tableInput_ = -1.0;
    tablePhases_ = -1;
}

void AudioCodec::BuildResampleTable(int32_t phases, double outputRate, double inputRate) {
    // 1.
    if (!table_.empty() && tableOutput_ == outputRate && tableInput_ == inputRate && tablePhases_ == phases) return;
    if (phases <= 0 || inputRate <= 0) return;
    tableOutput_ = outputRate;
    tableInput_ = inputRate;
    tablePhases_ = phases;
    table_.assign(size_t(phases + 1) * kTaps, 0.0f);
    // 2.
    const double cutoff = std::min(outputRate / inputRate, 1.0);
    // 3. and 4.
    for (int32_t p = 0; p < phases; ++p) {
        const double fraction = double(p) / phases;
        float* taps = &table_[size_t(p) * kTaps];
        float sum = 0.0f;
        for (uint32_t i = 0; i < kTaps; ++i) {
            const double t = (int32_t(i) - kCentreTap) - fraction;
            // Input faster than the output gets a lower cutoff, 44100 / 48000 = 0.91875 for 48000,
            // to hold down frequencies the output cannot carry, which would fold back; slower
            // input keeps 1.
            const double x = cutoff * kPi * t;
            const double s = std::fabs(x) < kSincLimit ? 1.0 : std::sin(x) / x;
            taps[i] = float(KaiserWindow(t * kTapScale) * s);
            sum += taps[i];
        }
        // Scales the row to a sum of 1, so that a steady input keeps its level whatever the phase.
        if (sum != 0.0f)
            for (uint32_t i = 0; i < kTaps; ++i) taps[i] /= sum;
    }
    // 5. Rounding the phase index can select one past the last.
    std::copy_n(table_.begin(), kTaps, table_.begin() + ptrdiff_t(size_t(phases) * kTaps));
}

// Tap 0 meets the slot PushFrame will overwrite next, and later taps the slots after it. Needs a
// built table, as Emit checks; the clamp admits the extra last row.
void AudioCodec::FilterFrame(int32_t phase, float& left, float& right) const {
    const float* taps = &table_[size_t(std::clamp(phase, 0, tablePhases_)) * kTaps];
    float l = 0.0f, r = 0.0f;
    for (uint32_t i = 0; i < kTaps; ++i) {
        const float* frame = ring_[(ringPosition_ + i) % kRingFrames];
        l += taps[i] * frame[0];
        r += taps[i] * frame[1];
    }
    left = l;
    right = r;
}

// Starts from silence with the accumulator at 0, so Emit pushes a frame before its first output.
// The table does not depend on the signal and is kept.
void AudioCodec::ResetResampler() {
    accumulator_ = 0;
    ringPosition_ = 0;
    std::memset(ring_, 0, sizeof ring_);
}

void AudioCodec::PushFrame(float left, float right) {
    float* frame = ring_[ringPosition_ % kRingFrames];
    frame[0] = left;
    frame[1] = right;
    ++ringPosition_;
}

// Emit uses this when it does not filter, as at 44100: frames pass unchanged but kRingFrames - 1
// frames late.
void AudioCodec::OldestFrame(float& left, float& right) const {
    const float* frame = ring_[ringPosition_ % kRingFrames];
    left = frame[0];
    right = frame[1];
}

// Bit 0 of the format word doubles the frame for stereo and bit 1 for 16-bit samples: a word of 3
// gives 2 * 2 = 4 bytes.
void PCMAudioCodec::Init(const AudioCodecInput& input) {
    bytesPerFrame_ = (1 + (input.formatWord & 1)) * ((input.formatWord & 2) ? 2 : 1);
    // The codec id in the format word can claim a wider frame than the stream's layout, whose
    // frames the decoder sizes its output by: the output's frame is what is copied.
    if (input.outputFrameBytes) bytesPerFrame_ = input.outputFrameBytes;
    limit_ = input.frameLimit;
    position_ = 0;
}

int32_t PCMAudioCodec::Decode(uint8_t* out, int32_t frames, media::TimeStamp*) {
    uint32_t n = uint32_t(std::max(frames, 0));
    n = std::min(n, limit_ > position_ ? limit_ - position_ : 0);
    if (!input_.data || !n) return 0;
    // Computed in 64 bits, since frames times bytes can pass 32; the copy is bounded by the bytes
    // left as well as by limit_.
    const uint64_t at = uint64_t(position_) * bytesPerFrame_;
    const uint64_t left = input_.length > at ? input_.length - at : 0;
    const uint64_t bytes = std::min<uint64_t>(left, uint64_t(n) * bytesPerFrame_);
    if (bytes) std::memcpy(out, input_.data + at, size_t(bytes));
    position_ += n;
    return int32_t(n);
}

void ADPCMAudioCodec::Init(const AudioCodecInput& input) {
    stereo_ = input.formatWord & 1;
    at_ = input.data;
    end_ = input.data ? input.data + input.length : nullptr;
    reservoir_ = reservoirBits_ = 0;
    // Zero marks the 2-bit code size at the stream's start as unread.
    codeBits_ = 0;
    frameInPacket_ = 0;
}

// Delivers bits from the highest down. A read of 16 has at most 15 + 8 = 23 bits pending, and
// spent bits above them are masked off. When the input runs out, the bits already loaded stay
// pending.
bool ADPCMAudioCodec::Read(uint32_t bits, uint32_t* value) {
    while (reservoirBits_ < bits) {
        if (!at_ || at_ >= end_) return false;
        reservoir_ = (reservoir_ << 8) | *at_++;
        reservoirBits_ += 8;
    }
    reservoirBits_ -= bits;
    *value = (reservoir_ >> reservoirBits_) & ((1u << bits) - 1);
    return true;
}

int32_t ADPCMAudioCodec::Decode(uint8_t* out, int32_t frames, media::TimeStamp*) {
    auto* samples = reinterpret_cast<int16_t*>(out);
    const int32_t channels = stereo_ ? 2 : 1;
    uint32_t v = 0;
    if (!codeBits_) {
        if (!Read(2, &v)) return 0;
        // Values 0 to 3 stand for codes of 2 to 5 bits; the size then holds for later calls too.
        codeBits_ = v + 2;
    }
    const int32_t* indexTable = kIndexTables[codeBits_ - 2];
    const uint32_t sign = 1u << (codeBits_ - 1);
    int32_t written = 0;
    while (written < frames) {
        if (frameInPacket_ == 0) {
            // A packet's first frame carries each channel's sample and step index as they are.
            for (int32_t c = 0; c < channels; ++c) {
                uint32_t sample = 0, index = 0;
                if (!Read(16, &sample) || !Read(6, &index)) return written;
                predicted_[c] = int16_t(sample);
                stepIndex_[c] = int32_t(index) > 88 ? 88 : int32_t(index);
            }
        } else {
            for (int32_t c = 0; c < channels; ++c) {
                uint32_t code = 0;
                if (!Read(codeBits_, &code)) return written;
                // With 4-bit codes, step 16 and code 5, the difference is 16 + 4 + 2 = 22: the set
                // bits add the step and its quarter, and the final eighth is added regardless.
                // Code 13 has the sign bit and gives -22. Both raise the index by 4, from 8 to 12.
                int32_t step = kImaSteps[stepIndex_[c]];
                int32_t difference = 0;
                for (uint32_t bit = sign >> 1; bit; bit >>= 1) {
                    if (code & bit) difference += step;
                    step >>= 1;
                }
                difference += step;
                predicted_[c] = std::clamp(predicted_[c] + ((code & sign) ? -difference : difference), -32768, 32767);
                stepIndex_[c] = std::clamp(stepIndex_[c] + indexTable[code & (sign - 1)], 0, 88);
            }
        }
        for (int32_t c = 0; c < channels; ++c) *samples++ = int16_t(predicted_[c]);
        ++written;
        // Wrapping to 0 makes the next frame a raw one, which restarts the prediction; the count
        // outlives the call, so Decode can stop anywhere in a packet.
        frameInPacket_ = (frameInPacket_ + 1) % kAdpcmPacketFrames;
    }
    return written;
}
