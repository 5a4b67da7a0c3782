/*
 * A mutex-guarded deque owns each message until Take moves it out, or Clear or a full queue
 * destroys it.
 */
#include "kestrel/media/netstream/MicrophoneStreamFeed.h"

void MicrophoneStreamFeed::Push(std::unique_ptr<RtmpMessage> message) {
    if (!message) return;
    std::lock_guard<std::mutex> hold(lock_);
    // With 1000 waiting, the oldest is freed before the new one goes in.
    if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
    waiting_.push_back(std::move(message));
}

std::vector<std::unique_ptr<RtmpMessage>> MicrophoneStreamFeed::Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::unique_ptr<RtmpMessage>> out;
    out.reserve(waiting_.size());
    for (std::unique_ptr<RtmpMessage>& m : waiting_) out.push_back(std::move(m));
    // The moves leave null entries behind, which the next Take would hand out.
    waiting_.clear();
    return out;
}

void MicrophoneStreamFeed::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    waiting_.clear();
}
