/*
 * Feeds the mixer with a stream's decoded sound and keeps the audio clock in step with it. The
 * methods that change or read the shared state take lock_, since the mixer pulls on its own
 * thread; helpers ending in Locked expect it held already. A pull passes through priming, the
 * source, the catch-up and finally the clock.
 */
#include "kestrel/api/StreamAudioOutput.h"

#include <algorithm>

#include "kestrel/media/sound/CSoundMixer.h"
#include "mediaengine/presenter/PresenterPcmPull.h"

namespace kestrel_api {

namespace {

// Whole milliseconds, held to what 32 bits can carry: 1,500,000,000 ns gives 1500, and a negative
// time gives 0.
uint32_t HeardMediaMs(int64_t ns) { return uint32_t(std::clamp<int64_t>(ns / 1000000, 0, UINT32_MAX)); }

}  // namespace

int32_t StreamAudioOutput::Connect(IPCMSource* source, const AudioFormatLayout& format) {
    if (!source) return kNoSource;
    std::lock_guard<std::mutex> hold(lock_);
    source_ = source;
    SetFormatLocked(format);
    return kOk;
}

void StreamAudioOutput::SetFormat(const AudioFormatLayout& format) {
    std::lock_guard<std::mutex> hold(lock_);
    SetFormatLocked(format);
}

void StreamAudioOutput::SetFormatLocked(const AudioFormatLayout& format) {
    const int32_t channels = std::clamp<int32_t>(format.channels, 1, 2);
    const int32_t bytes = std::clamp<int32_t>(format.bytesPerSample, 1, 2);
    sampleRate_ = int32_t(std::max<uint32_t>(format.sampleRate, 1));
    frameBytes_ = channels * bytes;
    // The catch-up factor is read first and set again with the new flags, so a change of format
    // keeps the current speed.
    const uint32_t factor = catchUp_.Factor();
    mixFlags_ = PcmMixFlags(uint32_t(sampleRate_), channels, bytes);
    catchUp_.Set(factor, mixFlags_);
    if (first_) first_->SetFrameBytes(frameBytes_);
}

void StreamAudioOutput::Disconnect(IPCMSource* source) {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the connected source can disconnect itself; a late call from an earlier one leaves its
    // successor in place.
    if (source_ == source) source_ = nullptr;
}

void StreamAudioOutput::NoteSubmitted() {
    std::lock_guard<std::mutex> hold(lock_);
    lastSubmit_ = Clock::now();
}

void StreamAudioOutput::SetEnded(bool ended) {
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = ended;
}

void StreamAudioOutput::Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    playing_ = false;
    ended_ = false;
    clock_.Reset();
    catchUp_.Reset();
    // Discards the media counted as read so far, so the restarted clock is not credited with it.
    if (first_) first_->TakeRead(nullptr);
}

void StreamAudioOutput::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    source_ = nullptr;
    first_ = nullptr;
    latency_ = nullptr;
}

void StreamAudioOutput::SetLatency(std::function<int32_t()> latencyMs) {
    std::lock_guard<std::mutex> hold(lock_);
    latency_ = std::move(latencyMs);
}

// Needs first_ to be set, which Pull checks beforehand. Once true it stays true until playing_ is
// cleared.
bool StreamAudioOutput::PrimedLocked() {
    if (playing_) return true;
    const uint32_t waiting = first_->Buffered();
    if (waiting == 0) return false;
    // At 44100 Hz with 4 bytes a frame, 100 ms is 17640 bytes. The product is taken in 64 bits so
    // it cannot overflow.
    const uint32_t wanted = uint32_t(int64_t(sampleRate_) * frameBytes_ * kPrimeMs / 1000);
    const bool quiet = ended_ || Clock::now() - lastSubmit_ > std::chrono::milliseconds(kQuietMs);
    playing_ = waiting >= wanted || quiet;
    return playing_;
}

int32_t StreamAudioOutput::Pull(uint8_t* dst, int32_t frames) {
    if (!dst || frames <= 0) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    const int32_t now = SoundMilliseconds();
    // The clock hears of each valid request, even one that gets no frames because of a pause or
    // missing priming.
    clock_.OnAsked(now);
    if (!source_ || !first_ || paused_ || !PrimedLocked()) return 0;
    const int64_t delayMs = latency_ ? std::max(latency_(), 0) : 0;
    int32_t written = std::clamp(source_->PullAudio(dst, frames, delayMs), 0, frames);
    int64_t firstNs = 0;
    // The media the frames came from (the speed and the catch-up make it more or less).
    const int64_t read = first_->TakeRead(&firstNs);
    written = catchUp_.Apply(dst, written, frameBytes_);
    framesPulled_ += written;
    const bool dry = first_->Buffered() == 0;
    if (read > 0)
        clock_.OnPull(read, mixFlags_, HeardMediaMs(firstNs), now, dry);
    else
        clock_.OnEmptyPull(dry);
    // Ran dry before the end: hold a little again before playing on.
    if (dry && !ended_) playing_ = false;
    return written;
}

}  // namespace kestrel_api
