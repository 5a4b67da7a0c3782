// Frame steps inside what the playback queue keeps: the time of the picture (or, without
// video, the sound) that lies a number of playable messages before or after the one at the
// play position, in presentation order.
#include <algorithm>
#include <vector>

#include "kestrel/media/netstream/MediaMessageTests.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/PlaybackQueue.h"

namespace {

int64_t PresentationMs(const RtmpMessage* m) {
    int64_t t = m->Timestamp();
    if (IsAvcVideoMessage(m) && m->DataSize() >= 5) t += m->PresentationTime();
    return t;
}

bool Playable(const RtmpMessage* m, bool video) {
    if (!m->DataSize()) return false;
    return !video || (m->Payload()[0] & 0xF0) != 0x50;
}

}  // namespace

uint32_t PlaybackQueue::FindStepTarget(int32_t frames) {
    constexpr uint32_t kNone = 0xFFFFFFFF;
    std::lock_guard<std::recursive_mutex> hold(lock);
    const int kVideo = RtmpMessage::kVideoKind;
    const bool video = backHeads_[kVideo] || heads_[kVideo];
    const int kind = video ? kVideo : RtmpMessage::kAudioKind;
    const int64_t p = owner_->lastFrameTimeMs != -1 ? owner_->lastFrameTimeMs
                                                     : static_cast<int64_t>(owner_->timeSeconds * 1000);
    if (!backTails_[kind]) return kNone;
    // The message at the play position: the last kept one not after it.
    RtmpMessage* at = backTails_[kind];
    while (at && PresentationMs(at) > p) at = at->prev;
    if (!at) return kNone;
    const bool forward = frames >= 1;
    int64_t n = frames < 0 ? -int64_t(frames) : frames;
    // One step in the direction, across from the back buffer to the forward list and back.
    auto step = [&](RtmpMessage* m) -> RtmpMessage* {
        if (forward) return m->next ? m->next : (m == backTails_[kind] ? heads_[kind] : nullptr);
        return m->prev ? m->prev : (m == heads_[kind] ? backTails_[kind] : nullptr);
    };
    auto beyond = [&](const RtmpMessage* m) { return forward ? PresentationMs(m) > p : PresentationMs(m) < p; };
    for (int i = 0; i < 4 && at && (IsVideoInfoFrame(at) || !at->DataSize()); ++i) at = step(at);
    if (!at) return kNone;
    bool advanced = false;
    while (n > 5) {
        at = step(at);
        if (!at) return kNone;
        advanced = true;
        if (Playable(at, video) && beyond(at)) --n;
    }
    // Pictures may come out of presentation order: the n-th of the next few, sorted.
    std::vector<int64_t> times;
    for (RtmpMessage* m = advanced ? step(at) : at; m && times.size() < 10; m = step(m))
        if (Playable(m, video) && beyond(m)) times.push_back(PresentationMs(m));
    if (int64_t(times.size()) < n) return kNone;
    if (forward)
        std::sort(times.begin(), times.end());
    else
        std::sort(times.begin(), times.end(), std::greater<int64_t>());
    return static_cast<uint32_t>(times[size_t(n - 1)]);
}

void PlaybackQueue::RequestStepNotice() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    stepNotice = true;
    playStartNotice = true;
}

bool NetStream::Step(int32_t frames) {
    if (progressiveLoader || !connection_ || !(connection_->stateFlags & NetConnection::kInBufferSeekFlag) ||
        playbackQueue.bufferTimeMs == 0 || seeking || frames == 0)
        return false;
    StopFeeder();
    bool stepped = false;
    const uint32_t kept = playbackQueue.BackBufferCount();
    if (frames > 0 || kept >= uint32_t(-int64_t(frames))) {
        const uint32_t target = playbackQueue.FindStepTarget(frames);
        if (target != 0xFFFFFFFF && InBufferSeek(static_cast<int32_t>(target), {AMFValue::Number(target)}, frames > 0,
                                                 true)) {
            heldTimeMs = static_cast<int32_t>(target);
            timeHeld = true;
            stepping = true;
            playbackQueue.RequestStepNotice();
            stepped = true;
        }
    }
    if (!feederRunning) StartFeeder();
    return stepped;
}
