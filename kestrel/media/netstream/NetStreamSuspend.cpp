// The player's suspension of a stream and its request that a stream pause: unlike a script's
// pause they raise no status and tell no server; the stream only stops where it is.
#include <mutex>

#include "kestrel/media/netstream/NetStream.h"

void NetStream::SuspendForSleep() {
    if (mode != kPlaying || suspended_) return;
    std::lock_guard<std::recursive_mutex> hold(playbackLock);
    const int32_t position = GetPlayTime();
    HoldTimeAt(position);
    if (decoder) decoder->Pause();
    suspended_ = true;
    suspendedPositionMs_ = position;
    UpdateSinkHold();
}

void NetStream::ResumeAfterSleep() {
    if (!suspended_) return;
    std::lock_guard<std::recursive_mutex> hold(playbackLock);
    if (decoder) decoder->Resume();
    suspended_ = false;
    UpdateSinkHold();
    WakeFeeder();
}

void NetStream::HoldTimeAt(int32_t positionMs) {
    if (!paused && !timeHeld) {
        heldTimeMs = positionMs;
        timeSeconds = positionMs / 1000.0;
        timeHeld = true;
    }
    playbackQueue.StopClock();
}

void NetStream::RequestPause() {
    if (mode != kPlaying || suspended_ || paused) return;
    std::lock_guard<std::recursive_mutex> hold(playbackLock);
    HoldTimeAt(GetPlayTime());
    paused = true;
    UpdateSinkHold();
    WakeFeeder();
}
