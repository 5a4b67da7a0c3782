/*
 * Passes a stream's audio messages to its own player and reports that player's state as a clock.
 * lock_ serialises the calls made here into the player, while globalLock_ guards just the copy of
 * the global transform that the player fetches through a callback.
 */
#include "kestrel/media/netstream/sound/StreamSoundChannel.h"

#include "kestrel/net/rtmp/RtmpMessage.h"

StreamSoundChannel::StreamSoundChannel(StreamAudioRegistry* registry, CorePlayer* player, NetStream* stream)
    : player_(registry, player, stream) {
    // The callback takes globalLock_ and not lock_: std::mutex is not recursive, so a player
    // calling back during a call made under lock_ would deadlock.
    player_.SetGlobalTransform([this](SoundXform* out) {
        std::lock_guard<std::mutex> hold(globalLock_);
        if (hasGlobal_) *out = global_;
        return hasGlobal_;
    });
}

void StreamSoundChannel::SetGlobalTransform(const SoundXform* global) {
    std::lock_guard<std::mutex> hold(globalLock_);
    hasGlobal_ = global != nullptr;
    if (global) global_ = *global;
}

void StreamSoundChannel::PlayMessage(RtmpMessage* message, const SoundXform* transform) {
    if (!message) return;
    std::lock_guard<std::mutex> hold(lock_);
    player_.PushMessage(message, true, transform);
}

void StreamSoundChannel::Push(RtmpMessage* message) {
    if (message && message->DataSize() > 0) {
        // Called before lock_ is taken here, since PlayMessage locks it itself.
        PlayMessage(message, nullptr);
        return;
    }
    delete message;
    std::lock_guard<std::mutex> hold(lock_);
    player_.Reset(false);
}

int32_t StreamSoundChannel::QueuedMs() {
    std::lock_guard<std::mutex> hold(lock_);
    return player_.QueuedMs();
}

SoundClockReading StreamSoundChannel::Clock() {
    std::lock_guard<std::mutex> hold(lock_);
    SoundClockReading r;
    if (player_.IsPlaying()) {
        r.state = SoundClockReading::kPlaying;
        r.mediaMs = player_.CurrentTimeMs();
    } else if (player_.QueuedMs() > 0) {
        // mediaMs is set only in the playing state.
        r.state = SoundClockReading::kWaiting;
    }
    return r;
}
