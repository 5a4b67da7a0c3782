#include "kestrel/player/StreamSoundOutput.h"

#include <memory>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/sound/NetStreamSoundSource.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/CorePlayer.h"

namespace {

// A stream's sound counts as a sound of a version-10 movie: its position is what was mixed.
constexpr int32_t kChannelPriority = 10;

}  // namespace

StreamSoundOutput::StreamSoundOutput(CorePlayer* player) : player_(player) {}

StreamSoundOutput::~StreamSoundOutput() { Stop(); }

void StreamSoundOutput::Stop() {
    if (!channel_) return;
    channel_->Stop();
    channel_->Release();
    channel_ = nullptr;
    if (pull_) framesBefore_ += pull_->FramesPulled();
    pull_.reset();
    source_.reset();
}

int64_t StreamSoundOutput::FramesPlayed() const { return framesBefore_ + (pull_ ? pull_->FramesPulled() : 0); }

uint32_t StreamSoundOutput::QueuedMs() const { return source_ ? source_->QueuedMs() : 0; }

void StreamSoundOutput::SetTransform(const SoundXform& xf) {
    xform_ = xf;
    if (channel_) channel_->ChangeTransform(xf);
}

bool StreamSoundOutput::StartChannel(uint8_t formatByte) {
    Stop();
    if (!player_ || !player_->GetSoundMixer() || !player_->GetSoundPlayer()) return false;
    auto source = std::make_shared<NetStreamSoundSource>(player_);
    if (!source->Configure(formatByte)) return false;
    if (!StartChannel(source)) return false;
    source_ = std::move(source);
    return true;
}

bool StreamSoundOutput::PlayPulledSound(const std::shared_ptr<StreamSoundPull>& pull) {
    if (!pull) return false;
    // A channel the mixer let go of (its device closed, the player stopped its sounds).
    if (channel_ && !channel_->mixer && !channel_->startPending) Stop();
    // A channel made for another format than the pull's now is made again.
    if (channel_ && pull_ == pull && channel_->descriptor && channel_->descriptor->flags == pull->MixFlags())
        return true;
    refusedFormat_ = -1;
    return StartChannel(pull);
}

bool StreamSoundOutput::StartChannel(std::shared_ptr<StreamSoundPull> pull) {
    Stop();
    CSoundMixer* mixer = player_ ? player_->GetSoundMixer() : nullptr;
    SoundPlayerLink* link = player_ ? player_->GetSoundPlayer() : nullptr;
    if (!mixer || !link) return false;
    pull->SetPaused(paused_);
    pull->SetCatchUp(catchUp_);
    pull->SetPlaybackRate(playbackRate_);
    auto* channel = new CSoundChannel(link);
    channel->AddRef();
    auto* decoder = new NetStreamSoundDecompressor(player_, pull);
    channel->decoder = decoder;
    channel->descriptor = &decoder->descriptor;
    if (!xform_.IsIdentity()) channel->SetTransform(xform_);
    if (stream_) channel->securityContext = channel->spectrumContext = stream_->SoundOrigin();
    channel->AddRef();  // ours, beside the mixer's list
    if (!mixer->AddChannel(channel, kChannelPriority)) {
        channel->Release();
        channel->Release();
        return false;
    }
    channel->Release();
    channel_ = channel;
    pull_ = std::move(pull);
    startedAtMs_ = SoundMilliseconds();
    return true;
}

void StreamSoundOutput::OnAudioMessage(RtmpMessage* message) {
    std::unique_ptr<RtmpMessage> owned(message);
    if (!player_ || !message || message->DataSize() < 1) return;
    const uint8_t format = message->Payload()[0];
    // A channel the mixer let go of (its device closed, the player stopped its sounds) is
    // started again.
    if (channel_ && !channel_->mixer && !channel_->startPending) Stop();
    if (!channel_ || !source_ || !source_->Plays(format)) {
        if (int32_t(format) == refusedFormat_) return;
        if (!StartChannel(format)) {
            refusedFormat_ = format;
            return;
        }
        refusedFormat_ = -1;
    }
    source_->Push(message->Payload(), message->DataSize(), message->Timestamp());
}

NetStreamMediaSink::PlaybackSound StreamSoundOutput::PlaybackSoundOutput() {
    PlaybackSound out;
    if (!player_) return out;
    out.mixer = player_->GetSoundMixer();
    out.player = player_->GetSoundPlayer();
    return out;
}

void StreamSoundOutput::OnVideoMessage(RtmpMessage* message) { delete message; }

void StreamSoundOutput::OnMediaReset() {
    // A seek, a new play or a close: what waits is dropped with the channel, so that a closed
    // stream leaves no silent channel in the mixer; the next message starts another.
    if (source_) source_->Reset();
    Stop();
}

void StreamSoundOutput::SetSoundCatchUp(uint32_t factor) {
    catchUp_ = factor;
    if (pull_) pull_->SetCatchUp(factor);
}

void StreamSoundOutput::SetPlaybackRate(double rate) {
    playbackRate_ = rate;
    if (pull_) pull_->SetPlaybackRate(rate);
}

void StreamSoundOutput::OnPause(bool paused) {
    paused_ = paused;
    if (pull_) pull_->SetPaused(paused);
}

int32_t StreamSoundOutput::MixLatencyMs() const {
    CSoundMixer* mixer = player_ ? player_->GetSoundMixer() : nullptr;
    return mixer ? mixer->MixLatencyMs() : 0;
}

SoundClockReading StreamSoundOutput::SoundClock() {
    if (!channel_ || !pull_ || (!channel_->mixer && !channel_->startPending)) return {};
    const int32_t latency = MixLatencyMs();
    const int32_t now = SoundMilliseconds();
    const SoundPullClock::Reading r = pull_->ReadClock(now, latency);
    return ReadPulledSound(r, now, startedAtMs_, latency, paused_, r.mediaMs);
}

bool StreamSoundOutput::PlaysSound(uint8_t formatByte) {
    if (source_ && source_->Plays(formatByte)) return true;
    NetStreamSoundSource probe(player_);
    return probe.Configure(formatByte);
}
