#pragma once
// A publishing stream's inbox for its sound source's packets: the capture thread queues them,
// the stream's service step sends them on the player's thread.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/net/rtmp/RtmpMessage.h"

class MicrophoneStreamFeed final {
public:
    MicrophoneStreamFeed() = default;
    MicrophoneStreamFeed(const MicrophoneStreamFeed&) = delete;
    MicrophoneStreamFeed& operator=(const MicrophoneStreamFeed&) = delete;

    // Any thread.
    void Push(std::unique_ptr<RtmpMessage> message);
    // Player's thread: what came since, oldest first.
    std::vector<std::unique_ptr<RtmpMessage>> Take();
    void Clear();

    // A stream that is not serviced (the player stalls) keeps the newest packets only.
    static constexpr size_t kMaxWaiting = 1000;

private:
    std::mutex lock_;
    std::deque<std::unique_ptr<RtmpMessage>> waiting_;
};
