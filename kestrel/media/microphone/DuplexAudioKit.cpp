#include "kestrel/media/microphone/DuplexAudioKit.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr int kResamplerQuality = 5;
}

DuplexAudioKit::~DuplexAudioKit() { Release(); }

void DuplexAudioKit::Release()
{
    if (preprocess_)
        speex_preprocess_state_destroy(preprocess_);
    if (echo_)
        speex_echo_state_destroy(echo_);
    if (resampler_)
        speex_resampler_destroy(resampler_);
    preprocess_ = nullptr;
    echo_ = nullptr;
    resampler_ = nullptr;
}

void DuplexAudioKit::Configure(int32_t rate, int32_t frameSize)
{
    if (preprocess_)
        speex_preprocess_state_destroy(preprocess_);
    if (echo_)
        speex_echo_state_destroy(echo_);
    rate_ = rate;
    frameSize_ = frameSize;
    echo_ = speex_echo_state_init(frameSize, rate * kTailMs / 1000);
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    preprocess_ = speex_preprocess_state_init(frameSize, rate);
    spx_int32_t on = 1;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    // Played sound of the old rate no longer lines up.
    played_.clear();
    playedRate_ = 0;
}

void DuplexAudioKit::Render(const int16_t* samples, int32_t frames, int32_t rate, int32_t channels)
{
    if (!samples || frames <= 0 || rate <= 0 || channels <= 0)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    if (rate_ <= 0)
        return;  // nothing captures yet
    mono_.resize(size_t(frames));
    for (int32_t i = 0; i < frames; ++i) {
        int32_t sum = 0;
        for (int32_t c = 0; c < channels; ++c)
            sum += samples[size_t(i) * size_t(channels) + size_t(c)];
        mono_[size_t(i)] = int16_t(sum / channels);
    }
    const int16_t* at = mono_.data();
    size_t count = mono_.size();
    if (rate != rate_) {
        if (!resampler_ || playedRate_ != rate) {
            if (resampler_)
                speex_resampler_destroy(resampler_);
            int error = 0;
            resampler_ = speex_resampler_init(1, spx_uint32_t(rate), spx_uint32_t(rate_), kResamplerQuality, &error);
            if (!resampler_)
                return;
        }
        resampled_.resize(size_t(int64_t(frames) * rate_ / rate + 16));
        spx_uint32_t in = spx_uint32_t(frames), out = spx_uint32_t(resampled_.size());
        speex_resampler_process_int(resampler_, 0, mono_.data(), &in, resampled_.data(), &out);
        at = resampled_.data();
        count = out;
    }
    playedRate_ = rate;
    played_.insert(played_.end(), at, at + count);
    const size_t limit = size_t(rate_) * kMaxQueuedMs / 1000;
    if (played_.size() > limit)
        played_.erase(played_.begin(), played_.begin() + ptrdiff_t(played_.size() - limit));
}

void DuplexAudioKit::Process(int16_t* samples, int32_t count, int32_t rate)
{
    if (!samples || count <= 0 || rate <= 0)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    if (rate != rate_ || count != frameSize_ || !echo_)
        Configure(rate, count);
    // The played sound this buffer may echo; silence where none was played.
    far_.assign(size_t(count), 0);
    const size_t n = std::min(played_.size(), size_t(count));
    std::copy(played_.begin(), played_.begin() + ptrdiff_t(n), far_.begin());
    played_.erase(played_.begin(), played_.begin() + ptrdiff_t(n));
    out_.resize(size_t(count));
    speex_echo_cancellation(echo_, samples, far_.data(), out_.data());
    speex_preprocess_run(preprocess_, out_.data());
    std::memcpy(samples, out_.data(), size_t(count) * sizeof(int16_t));
}

size_t DuplexAudioKit::Queued()
{
    std::lock_guard<std::mutex> hold(lock_);
    return played_.size();
}
