#include "kestrel/media/netstream/sound/NetStreamSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "kestrel/media/netstream/SoundFormatFlags.h"
#include "kestrel/media/netstream/StreamPayload.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundXform.h"
#include "kestrel/media/video/AudioSWAdapter.h"
#include "kestrel/media/video/VideoCodec.h"

namespace {

using KestrelVideo::Payload;

// Little-endian linear PCM: what the codec writes.
constexpr uint32_t kMixCodec = 0x30;
// Empty answers of the codec in a row before a packet is taken as spent.
constexpr int kMostEmptyPulls = 64;
// The least decoded at once for the scaler: a few of its frames.
constexpr int32_t kScaledBlockFrames = 4096;

}  // namespace

uint32_t PcmMixFlags(uint32_t sampleRate, int32_t channels, int32_t bytesPerSample) {
    uint32_t rateBits = 3u << 2;
    if (sampleRate < 8000)
        rateBits = 0;
    else if (sampleRate < 16000)
        rateBits = 1u << 2;
    else if (sampleRate < 32000)
        rateBits = 2u << 2;
    return kMixCodec | rateBits | (channels == 2 ? SoundDescriptor::kStereo : 0) |
           (bytesPerSample == 2 ? SoundDescriptor::kSixteenBit : 0);
}

SoundClockReading ReadPulledSound(const SoundPullClock::Reading& r, int32_t nowMs, int32_t startedAtMs,
                                  int32_t latencyMs, bool paused, int64_t positionMs) {
    SoundClockReading out;
    if (!r.started) {
        // Nothing taken yet: about to be heard, unless the output takes nothing at all. A
        // device that keeps asking is alive, and the decoder's first sound is only late: the
        // time waits for it rather than run on and leave the start of the sound behind it.
        const int32_t sinceStart = nowMs - startedAtMs;
        const bool asking = r.asked && nowMs - r.lastAskAtMs <= kSoundStalledMs + latencyMs;
        if (paused || sinceStart <= kSoundStalledMs + latencyMs ||
            (asking && sinceStart <= kMostFirstSoundWaitMs + latencyMs))
            out.state = SoundClockReading::kWaiting;
        return out;
    }
    if (!paused && !r.starved && nowMs - r.lastPullAtMs > kSoundStalledMs + latencyMs) return out;
    out.state = SoundClockReading::kPlaying;
    out.starved = r.starved;
    out.mediaMs = positionMs;
    return out;
}

NetStreamSoundSource::NetStreamSoundSource(CorePlayer* player) : player_(player) {}

NetStreamSoundSource::~NetStreamSoundSource() {
    std::lock_guard<std::mutex> hold(lock_);
    DropLocked();
    if (codec_) codec_->Release();
}

bool NetStreamSoundSource::Plays(uint8_t formatByte) const {
    std::lock_guard<std::mutex> hold(lock_);
    return codec_ && formatByte == formatByte_;
}

bool NetStreamSoundSource::Configure(uint8_t formatByte) {
    std::lock_guard<std::mutex> hold(lock_);
    DropLocked();
    if (codec_) codec_->Release();
    codec_ = KestrelVideo::CreateAudioAdapter(player_);
    formatByte_ = formatByte;
    mixFlags_ = 0;
    if (!codec_) return false;
    KestrelVideo::StreamFormat format{};
    format.videoCodec = KestrelVideo::kNoCodec;
    format.audioFormat = formatByte & 0xF0u;
    format.mode = KestrelVideo::kModeFrameQueue;
    KestrelVideo::OutputFormat out{};
    DecodeSoundFormatFlags(formatByte, &out);
    if (!codec_->Configure(&format, &out) || out.channels < 1 || out.channels > 2 || out.bytesPerSample < 1 ||
        out.bytesPerSample > 2) {
        codec_->Release();
        codec_ = nullptr;
        return false;
    }
    bytesPerFrame_ = out.channels * out.bytesPerSample;
    mixFlags_ = PcmMixFlags(out.sampleRate, out.channels, out.bytesPerSample);
    // A catch-up under way goes on in the new format.
    catchUp_.Set(catchUp_.Factor(), mixFlags_);
    sampleRate_ = int32_t(out.sampleRate);
    channels_ = out.channels;
    ConfigureScalerLocked();
    return true;
}

void NetStreamSoundSource::Push(const uint8_t* body, uint32_t length, uint32_t timeMs) {
    if (!body || length < 2) return;  // a format byte alone carries no sound
    // A copy of the body the codec reads (its first byte the format).
    StreamPayload* payload = StreamPayload::WithBuffer(Payload::kAudio, length);
    if (!payload) return;
    std::memcpy(payload->OwnedData(), body, length);
    payload->length = length;
    payload->time = timeMs;
    payload->headerLength = 1;
    std::lock_guard<std::mutex> hold(lock_);
    if (!codec_) {
        payload->Release();
        return;
    }
    while (waiting_.size() >= kMostMessages) {
        waiting_.front()->Release();
        waiting_.pop_front();
    }
    waiting_.push_back(payload);
    lastPush_ = Clock::now();
}

void NetStreamSoundSource::DropLocked() {
    for (Payload* p : waiting_) p->Release();
    waiting_.clear();
    playing_ = false;
    if (codec_ && packetInCodec_) codec_->Seek(0);
    packetInCodec_ = false;
    scaler_.Reset();
    catchUp_.Reset();
}

void NetStreamSoundSource::Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    DropLocked();
    clock_.Reset();
}

void NetStreamSoundSource::SetPaused(bool paused) {
    std::lock_guard<std::mutex> hold(lock_);
    paused_ = paused;
}

void NetStreamSoundSource::SetCatchUp(uint32_t factor) {
    std::lock_guard<std::mutex> hold(lock_);
    catchUp_.Set(factor, mixFlags_);
}

void NetStreamSoundSource::ConfigureScalerLocked() {
    if (bytesPerFrame_ == 2 * channels_ && rate_ != 1.0)
        scaler_.Configure(sampleRate_, channels_, rate_);
    else
        scaler_.Configure(sampleRate_, channels_, 1.0);
}

void NetStreamSoundSource::SetPlaybackRate(double rate) {
    std::lock_guard<std::mutex> hold(lock_);
    if (rate == rate_) return;
    rate_ = rate;
    if (codec_) ConfigureScalerLocked();
}

double NetStreamSoundSource::PlaybackRate() const {
    std::lock_guard<std::mutex> hold(lock_);
    return scaler_.Speed();
}

uint32_t NetStreamSoundSource::CatchUpFactor() const {
    std::lock_guard<std::mutex> hold(lock_);
    return catchUp_.Factor();
}

bool NetStreamSoundSource::PrimedLocked() {
    if (playing_) return true;
    if (waiting_.empty()) return false;
    const uint32_t span = waiting_.back()->time - waiting_.front()->time;
    // The last sound of a stream is played too, once nothing more has come for a while.
    const bool quiet = Clock::now() - lastPush_ > std::chrono::milliseconds(kPrimeMs);
    playing_ = span >= kPrimeMs || quiet;
    return playing_;
}

int32_t NetStreamSoundSource::Pull(uint8_t* dst, int32_t frames) {
    if (!dst || frames <= 0) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    const int32_t now = SoundMilliseconds();
    clock_.OnAsked(now);
    if (!codec_ || paused_ || !PrimedLocked()) return 0;
    int32_t written = 0;
    // The frames of media the written ones came from (more than written while catching up).
    int64_t consumed = 0;
    int empty = 0;
    // The media time of the first frame written.
    uint32_t firstTime = 0;
    const bool scaled = scaler_.Active();
    while (written < frames) {
        if (scaled && scaler_.Ready() > 0) {
            written += scaler_.Take(reinterpret_cast<int16_t*>(dst + int64_t(written) * bytesPerFrame_), frames - written);
            continue;
        }
        if (packetInCodec_) {
            // Scaled sound is decoded aside first: what the scaler makes of it comes out above.
            const int32_t room = scaled ? std::max(frames - written, kScaledBlockFrames) : frames - written;
            if (scaled) scratch_.resize(size_t(room) * size_t(bytesPerFrame_));
            uint8_t* into = scaled ? scratch_.data() : dst + int64_t(written) * bytesPerFrame_;
            KestrelVideo::AudioBlock block{into, uint32_t(room) * uint32_t(bytesPerFrame_), 0, 0};
            const bool got = codec_->PullAudio(&block);
            const int32_t n = std::min<int32_t>(int32_t(block.byteCount) / bytesPerFrame_, room);
            if (got && n > 0) {
                if (written == 0 && consumed == 0) firstTime = block.time;
                consumed += n;
                if (scaled)
                    scaler_.Feed(reinterpret_cast<const int16_t*>(into), n);
                else
                    written += catchUp_.Apply(into, n, bytesPerFrame_);
                empty = 0;
                continue;
            }
            if (got && ++empty < kMostEmptyPulls) continue;
            // Spent: anything it still holds goes with the next packet's set-up.
            packetInCodec_ = false;
            empty = 0;
        }
        if (waiting_.empty()) {
            // Ran dry: wait to hold enough again.
            playing_ = false;
            break;
        }
        Payload* next = waiting_.front();
        waiting_.pop_front();
        if (codec_->Decode(next, false)) {
            packetInCodec_ = true;
        } else {
            next->Release();
        }
    }
    framesPulled_ += written;
    if (consumed > 0)
        clock_.OnPull(consumed, mixFlags_, firstTime, now, written < frames && waiting_.empty());
    else
        clock_.OnEmptyPull(waiting_.empty());
    return written;
}

NetStreamSoundSource::Reading NetStreamSoundSource::ReadClock(int32_t nowMs, int32_t latencyMs) const {
    std::lock_guard<std::mutex> hold(lock_);
    return clock_.Read(nowMs, latencyMs);
}

uint32_t NetStreamSoundSource::QueuedMs() const {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_.empty() ? 0 : waiting_.back()->time - waiting_.front()->time;
}

int64_t NetStreamSoundSource::FramesPulled() const {
    std::lock_guard<std::mutex> hold(lock_);
    return framesPulled_;
}

NetStreamSoundDecompressor::NetStreamSoundDecompressor(CorePlayer* player,
                                                       std::shared_ptr<StreamSoundPull> source)
    : SoundDecompressor(player), source_(std::move(source)) {
    descriptor.flags = source_ ? source_->MixFlags() : 0;
    descriptor.sampleCount = 0x7FFFFFFF;
}

int32_t NetStreamSoundDecompressor::Decompress(uint8_t* dst, int32_t frames, int32_t*) {
    // The mixer's skip to the in point: a stream has none.
    if (!dst || frames <= 0) return frames;
    // The channel's buffer is sized for the format it was made with: a source that changed
    // its format gives nothing until a channel for the new one takes over.
    if (!source_ || source_->MixFlags() != descriptor.flags) return 0;
    return source_->Pull(dst, frames);
}

int32_t NetStreamSoundDecompressor::GetStatus() {
    return source_ && source_->Ended() ? kStatusEndOfStream : SoundDecompressor::GetStatus();
}
