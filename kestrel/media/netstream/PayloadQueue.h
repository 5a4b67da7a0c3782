// The thread-safe FIFO of payloads the video pipeline keeps for its audio side and its video
// side. A push hands the caller's reference to the queue, a pop hands it back. Late video
// skips to the key frame that is due.
#pragma once
#include <cstdint>

#include "core/PlatformCriticalSection.h"
#include "kestrel/media/netstream/GrowableArray.h"

namespace KestrelVideo {
class Payload;
}

class PayloadQueue {
public:
    PayloadQueue();
    ~PayloadQueue();
    PayloadQueue(const PayloadQueue&) = delete;
    PayloadQueue& operator=(const PayloadQueue&) = delete;

    // False only when no node could be had; the caller keeps its reference then.
    bool Push(KestrelVideo::Payload* payload);
    KestrelVideo::Payload* Pop();
    // The payload due at timeMs: payloads before the last key frame (or configuration payload)
    // that is due are released and counted in dropped.
    KestrelVideo::Payload* PopUntil(int32_t timeMs, uint32_t* dropped);
    // Releases everything; with keepFormatChange the newest audio format or video codec change
    // stays as the only entry.
    void Flush(bool keepFormatChange);
    uint32_t TotalBytes() const { return totalBytes_; }
    // The newest payload's time field minus the oldest's; 0 when empty.
    uint32_t Span();
    uint32_t Count();

private:
    struct Node {
        KestrelVideo::Payload* payload;
        Node* older;
        Node* newer;
    };
    void Unlink(Node* node);

    Node* head_ = nullptr;  // oldest
    Node* tail_ = nullptr;  // newest
    uint32_t totalBytes_ = 0;
    uint32_t count_ = 0;
    KestrelVideo::GrowableArray<Node*> nodePool_;
    PlatformCriticalSection lock_;
};
