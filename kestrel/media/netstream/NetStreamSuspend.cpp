// The player's suspension of a stream: unlike a script's pause it raises no status and tells
// no server; the stream only stops where it is and goes on from there.
#include <mutex>

#include "kestrel/media/netstream/NetStream.h"

void NetStream::SuspendPlayback() {
    if (mode != kPlaying || suspended_) return;
    std::lock_guard<std::recursive_mutex> hold(playbackLock);
    const int32_t position = GetPlayTime();
    // The clock stops; the position becomes the held time the feed starts the clock from again.
    // A stream already holding its time (buffering, or its start not yet chosen) keeps its own.
    if (!paused && !timeHeld) {
        heldTimeMs = position;
        timeSeconds = position / 1000.0;
        timeHeld = true;
    }
    playbackQueue.StopClock();
    if (decoder) decoder->Pause();
    suspended_ = true;
    suspendedPositionMs_ = position;
    UpdateSinkHold();
}

void NetStream::ResumePlayback() {
    if (!suspended_) return;
    std::lock_guard<std::recursive_mutex> hold(playbackLock);
    if (decoder) decoder->Resume();
    suspended_ = false;
    UpdateSinkHold();
    WakeFeeder();
}
