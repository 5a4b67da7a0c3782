#pragma once
// A status event of a DudAdazu, queued on the network thread for delivery on the main thread
// as a NetStatusEvent whose info object holds the code, the level and the fields the kind uses.
#include <cstdint>
#include <string>
#include <vector>

struct RtmfpGroupEvent {
    // Record kinds.
    enum Kind : int32_t {
        kReplicationFetch = 0,
        kReplicationRequest = 1,
        kReplicationResult = 2,
        kConnect = 3,
        kPosting = 4,
        kSendTo = 5,
        kMulticastStream = 7,
        kLocalCoverage = 8,
        kNeighbor = 9,
    };
    int32_t kind = kConnect;
    // The DudAdazu the event is for.
    void* target = nullptr;
    std::string code;
    std::string level = "status";
    std::string name;
    // The peer id text of a neighbor event, the sender's address text of a SendTo, the
    // message id of a post.
    std::string from;
    std::string neighbor;
    uint64_t index = 0;
    uint32_t requestId = 0;
    bool fromLocal = false;
    std::vector<uint8_t> bytes;
};
