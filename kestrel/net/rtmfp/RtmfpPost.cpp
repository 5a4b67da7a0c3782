/*
 * Manages the references one post holds and decides whether its bytes may still be asked for.
 */
#include "kestrel/net/rtmfp/RtmfpPost.h"

#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

RtmfpPost::RtmfpPost(RtmfpGroup* owner, const uint8_t* postId, uint64_t now)
    : group(owner), id(new RtmfpBuffer(postId, kIdLength)), created(now)
{
}

RtmfpPost::~RtmfpPost()
{
    CancelRetry();
    RtmfpDrop(requester);
    RtmfpDrop(bytes);
    RtmfpDrop(id);
}

bool RtmfpPost::CanFetch(uint64_t now) const
{
    // A pending retry blocks fetching just as a requester does. A post created at 1000 has its
    // window end at 121000.
    return !HasBytes() && !requester && !retry && RtmfpTimeBefore(now, created + kFetchWindow);
}

void RtmfpPost::SetRequester(RtmfpNeighbor* neighbor) { RtmfpAssign(requester, neighbor); }

void RtmfpPost::CancelRetry()
{
    if (retry) retry->Cancel();
    RtmfpDrop(retry);
}
