#pragma once
// A pending question to the security layer: may this player reach that URL?
// The answer comes back through the completion callback, possibly later and
// on the player's thread; the request carries the registry id of the object
// that asked, so an answer for an object that is gone finds nothing.
#include <cstdint>
#include <string>

class CorePlayer;

struct UrlPermissionRequest {
    using Callback = void (*)(UrlPermissionRequest* request, bool allowed);

    CorePlayer* player = nullptr;
    int64_t objectId = 0;
    std::string url;
    Callback callback = nullptr;

    // Runs the callback unless the player is shutting down, then deletes the request.
    static void Complete(UrlPermissionRequest* request, bool allowed);
};

// Who decides: it takes the request and completes it, at once or later.
class UrlPermissionService {
public:
    virtual void Request(UrlPermissionRequest* request) = 0;

protected:
    ~UrlPermissionService() = default;
};
