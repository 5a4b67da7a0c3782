/*
 * Passes the answer to the request's callback unless the player is ending, then frees the request.
 */
#include "kestrel/platform/generic/SocketPermission.h"

#include "core/IdentifiedObject.h"

void SocketPermissionRequest::Complete(SocketPermissionRequest* request, bool allowed) {
    if (!request) return;
    if (request->callback && !IdentifiedObjectPlayerEnding(request->player)) request->callback(request, allowed);
    delete request;
}
