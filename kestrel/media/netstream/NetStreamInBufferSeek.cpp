// A seek of a server's stream served from its playback queue: the queue moves to the target
// (restarting video at the key frame before it), the stream plays on from there with its
// outputs and decoder started again, and the server only hears of the new position.
#include "kestrel/media/netstream/NetStream.h"

bool NetStream::InBufferSeek(int32_t targetMs, const std::vector<AMFValue>& args, bool forward, bool keepPosition) {
    if (targetMs < 0 || !BackBufferEnabled()) return false;
    if (!playbackQueue.Reposition(static_cast<uint32_t>(targetMs))) return false;
    // What the outputs and the decoder took ahead belongs to the old position.
    DropSinkMedia();
    playbackEnded = endReported = endPending = false;
    heldTimeMs = targetMs;
    timeHeld = true;
    timeSeconds = targetMs / 1000.0;
    lastAudioFedMs = lastVideoFedMs = targetMs;
    audioStepMs_ = 0;
    BeginSeek(targetMs);
    playbackQueue.Restart(false, true);
    {
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        if (!keepPosition) playbackQueue.streamPositionMs = targetMs;
        playbackQueue.seekPositionMs = static_cast<uint32_t>(targetMs);
    }
    playbackQueue.RequestSeekNotice(static_cast<uint32_t>(targetMs));
    if (!source) return true;
    source->SendSeek(args, true);
    if (forward && playbackQueue.BufferLength(true) < bufferTimeMs && playbackQueue.recordedStream &&
        !playbackQueue.switchPending)
        HoldTransmit(false);
    else if (!paused && BufferOverfull())
        HoldTransmit(true);
    return true;
}
