/*
 * Pairs what was played with what is captured, so that one can be taken out of the other. Render
 * turns an output's sound into mono samples at the capture rate and queues them per source;
 * Process takes one buffer's worth from each queue, adds them up and hands the sum to the echo
 * canceller, then runs the preprocessor and the optional silence cut. Only Process sets the
 * capture format, so Render drops sound until a first buffer is captured, and again after Stop.
 * One mutex guards queues, speex states and scratch buffers across the threads.
 */
#include "kestrel/media/microphone/DuplexAudioKit.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kResamplerQuality = 5;
}

DuplexAudioKit::~DuplexAudioKit() { Release(); }

void DuplexAudioKit::ReleaseSource(Source& s)
{
    if (s.resampler)
        speex_resampler_destroy(s.resampler);
    s.resampler = nullptr;
}

void DuplexAudioKit::Release()
{
    // The preprocessor holds a pointer to the echo state, so it goes first.
    if (preprocess_)
        speex_preprocess_state_destroy(preprocess_);
    if (echo_)
        speex_echo_state_destroy(echo_);
    for (auto& [key, source] : sources_)
        ReleaseSource(source);
    sources_.clear();
    preprocess_ = nullptr;
    echo_ = nullptr;
}

void DuplexAudioKit::Stop()
{
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
    Release();
    // With the rate at zero Render queues nothing, and the first Process after Start sees a new
    // format and builds fresh states.
    rate_ = frameSize_ = 0;
}

void DuplexAudioKit::Start()
{
    std::lock_guard<std::mutex> hold(lock_);
    running_ = true;
}

bool DuplexAudioKit::Running()
{
    std::lock_guard<std::mutex> hold(lock_);
    return running_;
}

void DuplexAudioKit::RemoveSource(const void* source)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto at = sources_.find(source);
    if (at == sources_.end())
        return;
    // Source has no destructor of its own: erasing the entry alone would leak its resampler.
    ReleaseSource(at->second);
    sources_.erase(at);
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
    spx_int32_t on = noiseSuppression_ ? 1 : 0;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    denoising_ = noiseSuppression_;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    // Played sound of the old rate no longer lines up.
    for (auto& [key, source] : sources_) {
        source.played.clear();
        // Zero matches no output's rate, so a source that needs resampling gets a resampler for
        // the new capture rate at its next Render.
        source.playedRate = 0;
    }
}

void DuplexAudioKit::Render(const int16_t* samples, int32_t frames, int32_t rate, int32_t channels, const void* key)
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
    Source& source = sources_[key];
    const int16_t* at = mono_.data();
    size_t count = mono_.size();
    if (rate != rate_) {
        if (!source.resampler || source.playedRate != rate) {
            ReleaseSource(source);
            int error = 0;
            source.resampler = speex_resampler_init(1, spx_uint32_t(rate), spx_uint32_t(rate_), kResamplerQuality, &error);
            if (!source.resampler)
                return;
        }
        // The product is 64-bit so that long buffers do not overflow it, and 16 spare samples
        // cover rounding: 1024 frames from 44100 to 16000 Hz give 371 + 16 = 387. The call below
        // sets out to the number really written.
        resampled_.resize(size_t(int64_t(frames) * rate_ / rate + 16));
        spx_uint32_t in = spx_uint32_t(frames), out = spx_uint32_t(resampled_.size());
        speex_resampler_process_int(source.resampler, 0, mono_.data(), &in, resampled_.data(), &out);
        at = resampled_.data();
        count = out;
    }
    source.playedRate = rate;
    std::deque<int16_t>& played = source.played;
    played.insert(played.end(), at, at + count);
    const size_t limit = size_t(rate_) * kMaxQueuedMs / 1000;
    if (played.size() > limit)
        played.erase(played.begin(), played.begin() + ptrdiff_t(played.size() - limit));
}

void DuplexAudioKit::Process(int16_t* samples, int32_t count, int32_t rate)
{
    if (!samples || count <= 0 || rate <= 0)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    if (!running_)
        return;
    if (rate != rate_ || count != frameSize_ || !echo_)
        Configure(rate, count);
    // The setter only stores the wish, as there may be no preprocessor yet; it takes effect here,
    // at the next captured buffer.
    if (denoising_ != noiseSuppression_) {
        spx_int32_t on = noiseSuppression_ ? 1 : 0;
        speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &on);
        denoising_ = noiseSuppression_;
    }
    // The played sound this buffer may echo, every output's together; silence where none was
    // played.
    sum_.assign(size_t(count), 0);
    for (auto& [key, source] : sources_) {
        std::deque<int16_t>& played = source.played;
        // A queue shorter than the buffer adds to its start only: with 100 samples queued and 160
        // captured, the last 60 get nothing from this source.
        const size_t n = std::min(played.size(), size_t(count));
        for (size_t i = 0; i < n; ++i)
            sum_[i] += played[i];
        played.erase(played.begin(), played.begin() + ptrdiff_t(n));
    }
    far_.resize(size_t(count));
    // Clamped once all sources are added, so 30000 + 10000 becomes 32767 instead of wrapping to a
    // negative sample.
    for (size_t i = 0; i < far_.size(); ++i)
        far_[i] = int16_t(std::clamp(sum_[i], -32768, 32767));
    out_.resize(size_t(count));
    speex_echo_cancellation(echo_, samples, far_.data(), out_.data());
    speex_preprocess_run(preprocess_, out_.data());
    const bool played = std::any_of(far_.begin(), far_.end(), [](int16_t s) { return s != 0; });
    if (silenceLevel_ != 0 && played) {
        double sum = 0;
        for (int16_t s : out_)
            sum += std::abs(int32_t(s));
        // Level 32768 gives a threshold of 32768 * 4096 / 65535, about 2048, so a buffer whose
        // absolute samples average 1500 is silenced.
        if (sum / double(count) < double(silenceLevel_) * kLevelScale / 65535.0)
            std::fill(out_.begin(), out_.end(), int16_t(0));
    }
    std::memcpy(samples, out_.data(), size_t(count) * sizeof(int16_t));
}

void DuplexAudioKit::SetSilenceLevel(uint16_t level)
{
    std::lock_guard<std::mutex> hold(lock_);
    silenceLevel_ = level;
}

uint16_t DuplexAudioKit::SilenceLevel()
{
    std::lock_guard<std::mutex> hold(lock_);
    return silenceLevel_;
}

void DuplexAudioKit::SetNoiseSuppression(bool on)
{
    std::lock_guard<std::mutex> hold(lock_);
    noiseSuppression_ = on;
}

bool DuplexAudioKit::NoiseSuppression()
{
    std::lock_guard<std::mutex> hold(lock_);
    return noiseSuppression_;
}

size_t DuplexAudioKit::Queued()
{
    std::lock_guard<std::mutex> hold(lock_);
    // The longest queue, not the sum, since Process drains them side by side.
    size_t most = 0;
    for (auto& [key, source] : sources_)
        most = std::max(most, source.played.size());
    return most;
}
