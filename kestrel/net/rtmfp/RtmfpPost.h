#pragma once
// One post of a group: named by the first bytes of its digest, so the same post reaching this
// peer by several paths is delivered once and passed on once; it remembers which neighbors
// hold it and whom it was last asked from.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

class RtmfpGroup;
class RtmfpNeighbor;
class RtmfpTimer;

class RtmfpPost : public RtmfpRefObject {
public:
    static constexpr uint32_t kIdLength = 8;
    static constexpr uint8_t kHasBytes = 0x01, kQueued = 0x02;
    // A record is forgotten this long after it was made, and fetched only in its first part.
    static constexpr uint32_t kLifetime = 300000;
    static constexpr uint32_t kFetchWindow = 120000;
    // Posts up to twice the id's length are pushed whole; longer ones are announced by id.
    static constexpr uint32_t kLargestPushed = 2 * kIdLength;

    RtmfpPost(RtmfpGroup* group, const uint8_t* id, uint64_t now);
    ~RtmfpPost() override;

    bool HasBytes() const { return flags & kHasBytes; }
    // No bytes yet, nobody asked, and still young enough.
    bool CanFetch(uint64_t now) const;
    void SetRequester(RtmfpNeighbor* neighbor);
    void CancelRetry();

    RtmfpGroup* group;
    RtmfpBuffer* id;
    RtmfpBuffer* bytes = nullptr;
    uint64_t created;
    RtmfpNeighbor* requester = nullptr;
    RtmfpTimer* retry = nullptr;
    RtmfpSet holders;
    uint8_t flags = 0;
};
