#pragma once
// Content of version 6 and earlier was once let read any host of its own superdomain; such
// reads now need the administrator's LegacyDomainMatching or the user's answer, asked once per
// domain record while the requests wait on it.
#include <cstdint>
#include <memory>

class SecurityContext;
struct SecurityPlayerState;
class UrlPermissionRequest;

// The match mode of a request by `requester`: exact, or exact with the legacy allowance for
// content that compares superdomains.
int32_t MatchModeFor(const SecurityContext* requester);

// The last word on a request no policy file granted: completes it, or parks it on the
// requester's domain record until the user answers. False only for a refusal (also while the
// player goes, when the request is dropped unheard).
bool DecideLegacyDomainAccess(SecurityPlayerState* player, std::unique_ptr<UrlPermissionRequest> request);
