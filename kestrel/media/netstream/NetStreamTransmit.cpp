// The stream's pacing of a server's transmission: a stream that holds far more than it needs
// asks the server to hold off ("stopTransmit") and asks it to go on ("startTransmit") once it
// played down to its buffer time, or is resumed while nothing drains it.
#include <algorithm>

#include "kestrel/media/netstream/NetStream.h"

bool NetStream::BufferOverfull() {
    return playbackQueue.BufferLength(true) > std::max<uint32_t>(90000, 3 * playbackQueue.bufferTimeMs);
}

void NetStream::HoldTransmit(bool hold) {
    if (!source) return;
    if (source->SetTransmit(!hold))
        stateFlags |= kTransmitHeldState;
    else
        stateFlags &= ~uint32_t(kTransmitHeldState);
}

void NetStream::CheckHeldTransmit() {
    // Without this the stream would play what it holds to the end and then wait for a server
    // that waits for it.
    if ((stateFlags & kTransmitHeldState) && !paused && !suspended_ && playbackQueue.BufferLength(true) <= bufferTimeMs)
        HoldTransmit(false);
}

void NetStream::ResumeTransmit() {
    // A running decoder drains the buffer; the service step lets the server go on when due.
    if (decoder && !decoderRestartPending) return;
    if ((stateFlags & kTransmitHeldState) && !paused && !BufferOverfull()) HoldTransmit(false);
    WakeFeeder();
}

void NetStream::ResetDecodeState(bool flushVideo) {
    lastFrameTimeMs = -1;
    if (flushVideo) {
        ReleaseCurrentFrame();
        std::lock_guard<std::recursive_mutex> zeroHold(zeroBufferQueue.lock);
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        videoMessageQueue.Clear();
    }
    ResumeTransmit();
    WakeFeeder();
}
