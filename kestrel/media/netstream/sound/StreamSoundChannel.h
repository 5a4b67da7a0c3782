#pragma once
// The sound of a stream played with a buffer time of 0: its audio messages go as they come to a
// stream audio player of the stream's own, on an output of its own that keeps the delay small,
// instead of through the mixer. What the player is heard playing is the stream's clock.
// Messages come on the player's thread or the stream's feeder; the output's thread plays.
#include <cstdint>
#include <mutex>

#include "kestrel/media/netstream/NetStreamHost.h"
#include "kestrel/media/sound/SoundXform.h"
#include "kestrel/media/sound/StreamAudioPlayer.h"

class StreamSoundChannel {
public:
    StreamSoundChannel(StreamAudioRegistry* registry, CorePlayer* player, NetStream* stream);
    StreamSoundChannel(const StreamSoundChannel&) = delete;
    StreamSoundChannel& operator=(const StreamSoundChannel&) = delete;

    // One audio message (owned from here on) with the stream's own transform, null for none.
    void PlayMessage(RtmpMessage* message, const SoundXform* transform);
    // A message, or a flush mark (null or empty): what waits to be heard is dropped and the
    // player starts afresh with what comes next (a pause, a resume).
    void Push(RtmpMessage* message);
    // The sound waiting to be heard, ms.
    int32_t QueuedMs();
    // Playing once the player is heard; waiting while it holds sound back for the jitter.
    SoundClockReading Clock();
    // The stream audio player the sound goes through (NetStream.useJitterBuffer sets its flag).
    StreamAudioPlayer& Player() { return player_; }
    // The player's global sound transform (null: none), which this sound goes through as every
    // other sound of the player does: the player's thread gives it, the sound's threads read
    // this copy, so that they never reach into a player that may be going.
    void SetGlobalTransform(const SoundXform* global);

private:
    std::mutex lock_;
    std::mutex globalLock_;
    SoundXform global_;
    bool hasGlobal_ = false;
    StreamAudioPlayer player_;
};
