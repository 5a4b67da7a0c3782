#pragma once
// What a DudAdazu hears of its group: the connection's listener for DudAdazu handles, which
// turns each group event into a status event record for the DudAdazu (network thread).
#include <functional>

#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"
#include "kestrel/net/rtmp/RtmfpGroupEvent.h"

class RtmfpDudAdazuListener final : public RtmfpGroupListener {
public:
    // `connected` tells whether the connection runs and is connected: the stream name
    // notifications are queued only then.
    RtmfpDudAdazuListener(std::function<void(RtmfpGroupEvent)> queue, std::function<bool()> connected)
        : queue_(std::move(queue)), connected_(std::move(connected))
    {
    }

    void NeighborConnect(RtmfpGroupHandle*, void* target, const char* address, const char* peerId) override;
    void NeighborDisconnect(RtmfpGroupHandle*, void* target, const char* address, const char* peerId) override;
    void LocalCoverage(RtmfpGroupHandle*, void* target) override;
    void PublishNotify(RtmfpGroupHandle*, void* target, const char* name) override;
    void UnpublishNotify(RtmfpGroupHandle*, void* target, const char* name) override;
    void PostingNotify(RtmfpGroupHandle*, void* target, const uint8_t* bytes, uint32_t length) override;
    void SendToNotify(RtmfpGroupHandle*, void* target, const char* from, bool fromLocal, const uint8_t* bytes,
                      uint32_t length) override;
    void FetchSendNotify(RtmfpGroupHandle*, void* target, uint64_t index) override;
    void FetchFailed(RtmfpGroupHandle*, void* target, uint64_t index) override;
    void ReplicationRequest(RtmfpGroupHandle*, void* target, uint64_t index, uintptr_t requestId) override;
    void FetchResult(RtmfpGroupHandle*, void* target, uint64_t index, const uint8_t* bytes, uint32_t length) override;

    // The outcome of a join.
    void Connected(void* target, bool success);

private:
    void Queue(int32_t kind, void* target, const char* code, RtmfpGroupEvent event = {});

    std::function<void(RtmfpGroupEvent)> queue_;
    std::function<bool()> connected_;
};
