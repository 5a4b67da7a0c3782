/*
 * Turns AAC access units into 16-bit stereo at 44100 Hz. Feed takes a configuration first and then
 * access units, which DecodeAccessUnit appends to pcm_ as floats with one record each; Decode
 * drains both through the resampler inherited from AudioCodec. fill_, records_ and the resampler's
 * accumulator carry over between calls, so output may stop in the middle of a unit. The decoder
 * comes from an installed factory, and without one the units are dropped and no frames come out.
 */
#include "mediaengine/decode/AACAudioCodec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "mediaengine/decode/AacCodecKit.h"
#include "mediaengine/engine/MediaSample.h"

namespace {

std::atomic<AacCodecKitFactory> gAacFactory{nullptr};
constexpr int32_t kInvalidAccessUnit = -5;

// Clamps before narrowing, since filtered peaks can pass full scale: 40000 becomes 32767, where a
// bare cast would wrap to -25536.
int16_t ToSample(float v) {
    const long s = std::lrintf(v);
    return int16_t(std::clamp<long>(s, -32768, 32767));
}

}  // namespace

void InstallAacCodecKit(AacCodecKitFactory factory) { gAacFactory = factory; }

AacCodecKit* CreateAacCodecKit() {
    AacCodecKitFactory f = gAacFactory;
    return f ? f() : nullptr;
}

AACAudioCodec::AACAudioCodec() : kit_(CreateAacCodecKit()), pcm_(kPcmBufferBytes / sizeof(float), 0.0f) {}

// Defined here because the header only declares AacCodecKit, and unique_ptr needs the full type to
// delete it.
AACAudioCodec::~AACAudioCodec() = default;

bool AACAudioCodec::Feed(MediaSample* sample, bool reset) {
    // 1.
    if (reset) {
        std::fill(pcm_.begin(), pcm_.end(), 0.0f);
        fill_ = 0;
        records_.clear();
        ResetResampler();
    }
    // 2.
    if (!sample) return true;
    // 3.
    if (sample->sampleType == kSampleAudioFrame) {
        if (configHeld_ && sample->data && sample->size > 0) DecodeAccessUnit(sample->data, sample->size);
        return true;
    }
    // 4.
    if (sample->sampleType == kSampleAACConfig) {
        const std::vector<uint8_t> config(sample->data, sample->data + std::max(sample->size, 0));
        // A repeated configuration changes nothing, so the kit keeps its state and the filter
        // table is not rebuilt.
        if (configHeld_ && config == config_) return true;
        ForgetResampleTable();
        tableRate_ = 0;
        config_ = config;
        configHeld_ = true;
        int32_t channels = 0;
        if (kit_ && kit_->Configure(config_.data(), int32_t(config_.size()), &channels) && channels > 0)
            channels_ = channels;
    }
    return true;
}

void AACAudioCodec::DecodeAccessUnit(const uint8_t* data, int32_t length) {
    if (!kit_) return;
    // 1. and 2.
    AacKitFrame frame;
    const size_t room = pcm_.size() - fill_;
    if (records_.size() >= kMostRecords) return;
    const int32_t status = kit_->DecodeFrame(data, length, pcm_.data() + fill_, int32_t(room), &frame);
    // A failed unit leaves fill_ and records_ alone, so the next one is decoded to the same place;
    // only -5 is kept for TakeError.
    if (status == kInvalidAccessUnit) lastError_ = kInvalidAccessUnit;
    if (status != 0) return;
    // 3.
    if (frame.channels <= 0 || frame.frames <= 0 || frame.sampleRate <= 0) return;
    const size_t floats = size_t(frame.frames) * size_t(frame.channels);
    if (floats > room) return;
    fill_ += floats;
    records_.push_back({uint32_t(floats * sizeof(float)), uint32_t(frame.sampleRate), uint32_t(frame.channels),
                        uint32_t(frame.frames)});
    // 4.
    const uint32_t rate = records_.front().rate;
    if (!HasResampleTable() || rate != tableRate_) {
        tableRate_ = rate;
        const int32_t phases = ResamplePhaseCount(rate);
        if (phases > 0) BuildResampleTable(phases, kOutputRate, rate);
    }
}

int32_t AACAudioCodec::TakeError() {
    const int32_t e = lastError_;
    lastError_ = 0;
    return e;
}

int32_t AACAudioCodec::Decode(uint8_t* out, int32_t frames, media::TimeStamp*) {
    return Emit(reinterpret_cast<int16_t*>(out), std::max(frames, 0));
}

int32_t AACAudioCodec::Emit(int16_t* out, int32_t n) {
    if (!configHeld_ || records_.empty()) return 0;
    // 1.
    const uint32_t rate = records_.front().rate;
    const int32_t phases = ResamplePhaseCount(rate);
    const double scale = double(phases) / kOutputRate;
    size_t read = 0;
    int32_t emitted = 0;
    // 2.
    while (n > 0 && !records_.empty() && read < fill_) {
        FrameRecord& record = records_.front();
        const uint32_t c = record.channels > 0 ? record.channels : uint32_t(std::clamp(channels_, 1, 2));
        bool exhausted = false;
        while (n > 0) {
            // Takes input until the accumulator is negative. At 48000 it goes 0, -44100 (first
            // output, phase 0), 3900, -40200 (second output), whose phase is 3900 * 147 / 44100 =
            // 13.
            while (accumulator_ >= 0) {
                if (!record.framesLeft || read + c > fill_) {
                    exhausted = true;
                    break;
                }
                accumulator_ -= kOutputRate;
                const float left = pcm_[read];
                // Mono feeds both sides; of more than two channels the first two are used.
                PushFrame(left, c >= 2 ? pcm_[read + 1] : left);
                read += c;
                --record.framesLeft;
            }
            if (exhausted) break;
            float left, right;
            if (scale != 0 && HasResampleTable())
                FilterFrame(int32_t(std::lrint((accumulator_ + kOutputRate) * scale)), left, right);
            else
                OldestFrame(left, right);
            *out++ = ToSample(left);
            *out++ = ToSample(right);
            ++emitted;
            --n;
            accumulator_ += rate;
        }
        // 3.
        if (!record.framesLeft) records_.pop_front();
        else if (exhausted) break;
    }
    // 4.
    read = std::min(read, fill_);
    // Moves the unread floats to the front, since DecodeAccessUnit appends at fill_; the ranges
    // can overlap, hence memmove.
    std::memmove(pcm_.data(), pcm_.data() + read, (fill_ - read) * sizeof(float));
    fill_ -= read;
    return emitted;
}
