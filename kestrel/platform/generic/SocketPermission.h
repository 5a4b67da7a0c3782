#pragma once
// A socket's pending question to the security layer: may this player reach that host?
// The answer comes back through the completion callback, possibly later and
// on the player's thread; the request carries the registry id of the object
// that asked, so an answer for an object that is gone finds nothing.
#include <cstdint>
#include <string>

class CorePlayer;

struct SocketPermissionRequest {
    using Callback = void (*)(SocketPermissionRequest* request, bool allowed);

    CorePlayer* player = nullptr;
    int64_t objectId = 0;
    std::string url;
    Callback callback = nullptr;

    // Runs the callback unless the player is shutting down, then deletes the request.
    static void Complete(SocketPermissionRequest* request, bool allowed);
};

// Who decides: it takes the request and completes it, at once or later.
class SocketPermissionService {
public:
    virtual void Request(SocketPermissionRequest* request) = 0;

protected:
    ~SocketPermissionService() = default;
};
