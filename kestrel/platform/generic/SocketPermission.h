#pragma once
// Who answers a socket's question to the security layer: may this player reach that host?
// The question is the sandbox's own URL permission request for the socket's
// "xmlsocket://" or "tlssocket://" URL; its answer comes through the request's completion,
// possibly later and on the player's thread. The request carries the registry id of the
// object that asked (`requesterId`), so an answer for an object that is gone finds nothing.
#include <memory>

#include "kestrel/net/security/UrlPermissionRequest.h"

// Takes the request (filling in the requester's security context and player state it knows)
// and completes it, at once or later.
class SocketPermissionService {
public:
    virtual void Request(std::unique_ptr<UrlPermissionRequest> request) = 0;

protected:
    ~SocketPermissionService() = default;
};
