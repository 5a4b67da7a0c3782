/*
 * Settles a permission request: the callback sees it intact before it is deleted, and null is
 * ignored.
 */
#include "kestrel/platform/generic/UrlPermissionRequest.h"

#include "core/IdentifiedObject.h"

void UrlPermissionRequest::Complete(UrlPermissionRequest* request, bool allowed) {
    if (!request) return;
    if (request->callback && !IdentifiedObjectPlayerEnding(request->player)) request->callback(request, allowed);
    delete request;
}
