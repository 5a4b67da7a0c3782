#include "kestrel/net/security/LegacyDomainAccess.h"

#include <cctype>
#include <string>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/net/security/UrlTextChecks.h"

namespace {

bool IsHttps(const std::string& url) { return SkipPrefixIgnoringCase(url.c_str(), "https:") != nullptr; }

// The requester's scheme as the question names it: letters, '+' and '-' only, else "http".
std::string SchemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return "http";
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalpha(c) && c != '+' && c != '-') return "http";
    }
    return url.substr(0, colon);
}

}  // namespace

int32_t MatchModeFor(const SecurityContext* requester) {
    return !requester || requester->UsesExactDomain() ? UrlPermissionRequest::kMatchExact
                                                      : UrlPermissionRequest::kMatchExactOrLegacy;
}

bool DecideLegacyDomainAccess(SecurityPlayerState* player, std::unique_ptr<UrlPermissionRequest> request) {
    if (!request) return false;
    if (player && player->ending) return false;
    const std::shared_ptr<SecurityContext> context = request->requesterContext;
    const bool legacy =
        player && context && context->GetSandboxType() != kSandboxLocalWithNetwork &&
        request->matchMode == UrlPermissionRequest::kMatchExactOrLegacy &&
        EqualsIgnoringAsciiCase(GetURLDomain(request->requesterURL, false), GetURLDomain(request->targetURL, false));
    SecurityDomain* record = legacy ? context->GetSecurityDomain() : nullptr;
    if (!record) {
        UrlPermissionRequest::Complete(std::move(request), false);
        return false;
    }
    const int32_t administrator = player->legacyDomainMatching;
    if (administrator == SecurityDomain::kRefused || administrator == SecurityDomain::kAllowed) {
        const bool allowed = administrator == SecurityDomain::kAllowed;
        UrlPermissionRequest::Complete(std::move(request), allowed);
        return allowed;
    }
    switch (record->userDecision) {
    case SecurityDomain::kRefused:
        UrlPermissionRequest::Complete(std::move(request), false);
        return false;
    case SecurityDomain::kAllowed:
        UrlPermissionRequest::Complete(std::move(request), true);
        return true;
    case SecurityDomain::kAsking:
        record->QueueUserDecision(std::move(request));
        return true;
    default:
        break;
    }
    // Nobody to ask: refused, as before anyone could answer.
    if (!player->requestCrossDomainAccess) {
        UrlPermissionRequest::Complete(std::move(request), false);
        return false;
    }
    std::string provider = GetURLDomain(request->targetURL, true);
    std::string accessor = GetURLDomain(request->requesterURL, true);
    if (IsHttps(request->targetURL) && !IsHttps(request->requesterURL)) {
        provider = "https:" + provider;
        accessor = SchemeOf(request->requesterURL) + ":" + accessor;
    }
    if (player->reportSecurityDialog) player->reportSecurityDialog(request->originText, request->targetText);
    record->QueueUserDecision(std::move(request));
    // The answer may come at once (a remembered one, or a dialog that runs in the call).
    player->requestCrossDomainAccess(context, accessor, provider);
    return true;
}
