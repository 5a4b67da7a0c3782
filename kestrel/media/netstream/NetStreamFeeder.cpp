// The stream's data feeder: a thread that hands the stream's own decoder the queued media it
// takes, so that the decoder is kept fed between the player's service steps.
#include <mutex>

#include "kestrel/media/netstream/NetStream.h"

namespace {

// A pass every 15 ms at most, sooner when woken; a pass that found the stream busy retries
// after 2 ms.
constexpr uint32_t kFeederPassMs = 15;
constexpr uint32_t kBusyRetryMs = 2;
constexpr uint32_t kFeederStopLimitMs = 100000;

}  // namespace

void NetStream::StartFeeder() {
    if (feederThread.IsRunning()) feederThread.StopAndWait(kFeederStopLimitMs);
    feederRunning = true;
    if (!feederThread.Start(&NetStream::FeederMain, this, 0, "NetStreamDataFeeder")) feederRunning = false;
}

void NetStream::StopFeeder() {
    feederRunning = false;
    feederWait.Signal();
    if (feederThread.IsRunning()) feederThread.StopAndWait(kFeederStopLimitMs);
}

void NetStream::FeederMain(void* self) {
    auto* s = static_cast<NetStream*>(self);
    while (s->feederRunning && !s->feederThread.IsStopRequested()) {
        const bool passed = s->FeederPass();
        s->feederWait.Wait(passed ? kFeederPassMs : kBusyRetryMs);
    }
}

bool NetStream::FeedWanted() {
    return mode == kPlaying && !paused && !suspended_ && ownsDecoder_ && decoder && !decoderRestartPending &&
           !decoderResetPending && (zeroBufferActive || !timeHeld);
}

bool NetStream::FeederPass() {
    // The player's thread holds the stream while it services it, runs a command or takes
    // media in; the pass then waits rather than block a stop that the player's thread waits on.
    std::unique_lock<std::recursive_mutex> playback(playbackLock, std::try_to_lock);
    if (!playback.owns_lock()) return false;
    std::unique_lock<std::recursive_mutex> zero(zeroBufferQueue.lock, std::try_to_lock);
    if (!zero.owns_lock()) return false;
    std::unique_lock<std::recursive_mutex> queue(playbackQueue.lock, std::try_to_lock);
    if (!queue.owns_lock()) return false;
    if (feederRunning && FeedWanted()) fedByFeeder_ += FeedDecoder();
    return true;
}
