/*
 * Judges whether content may reach a URL and delivers the verdict. The entry points build a
 * request and pass it to ResolveRequestURL, which settles it from the requester's sandbox and the
 * two URLs or gives it to the player's policy check. The request travels as a unique pointer, and
 * Complete both calls the procedure and ends the request. Once the pointer has been moved, the
 * judge returns at once, because nothing of the request may be touched again.
 */
#include "kestrel/net/security/UrlPermissionRequest.h"


#include "kestrel/net/IPAddress.h"
#include "kestrel/net/security/PolicyEntries.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlTextChecks.h"

namespace {

bool IsNetworkTarget(const std::string& target)
{
    for (const char* s : {"http://", "https://", "ftp://", "rtmp://"})
        if (SkipPrefixIgnoringCase(target.c_str(), s)) return true;
    return false;
}

bool IsSocketTarget(const std::string& target)
{
    std::string host;
    int32_t port = 0;
    return ParseXMLSocketURL(target, &host, &port) || ParseTLSSocketURL(target, &host, &port);
}

// Ownership goes to the policy check, so the verdict may come after this call has returned.
void HandToPolicyCheck(SecurityPlayerState* player, std::unique_ptr<UrlPermissionRequest> request)
{
    // Without a policy check nothing vouches for another site: refused.
    if (player && player->policyCheck) {
        player->policyCheck(std::move(request));
        return;
    }
    UrlPermissionRequest::Complete(std::move(request), false);
}

}  // namespace

// Both URLs are normalised because the judge compares them. The two texts stay as given, since
// Complete shows them in the refusal report.
UrlPermissionRequest::UrlPermissionRequest(SecurityPlayerState* player_, std::shared_ptr<SecurityContext> requester,
                                           Completion complete, const std::string& requesterURL_,
                                           const std::string& targetURL_, const std::string& originText_,
                                           const std::string& targetText_, int32_t matchMode_, bool data,
                                           bool headers)
    : player(player_),
      requesterContext(std::move(requester)),
      onComplete(std::move(complete)),
      requesterURL(NormalizeURLFileString(requesterURL_)),
      targetURL(NormalizeURLFileString(targetURL_)),
      originText(originText_),
      targetText(targetText_),
      matchMode(matchMode_),
      needsDataAccess(data),
      needsHeaderAccess(headers)
{
}

void UrlPermissionRequest::Complete(std::unique_ptr<UrlPermissionRequest> request, bool allowed)
{
    if (!request) return;
    // 1. A player going away hears nothing.
    SecurityPlayerState* player = request->player;
    // Returning here still destroys the request, because the parameter owns it; the report and the
    // procedure are what is skipped.
    if (player && player->ending) return;
    if (!allowed && player && player->reportViolations && player->report) {
        player->report(kSecurityMsgSandbox, std::string(), std::string());
        player->report(kSecurityMsgNotPermitted, request->targetText, request->originText);
    }
    // The procedure gets a reference that dies with this call, so it must copy whatever it wants
    // to keep.
    if (request->onComplete) request->onComplete(*request, allowed);
    // 3. The request ends with the unique pointer.
}

void ResolveRequestURL(SecurityContextTable& table, std::unique_ptr<UrlPermissionRequest> request)
{
    if (!request) return;
    // A plain pointer is enough while the request lives, because requesterContext shares ownership
    // of the context.
    SecurityContext* requester = request->requesterContext.get();
    if (!requester) {
        UrlPermissionRequest::Complete(std::move(request), false);
        return;
    }
    // 2. The player's own, local-trusted and local-with-file content decide for themselves.
    const int32_t sandbox = requester->GetSandboxType();
    if (requester->IsExactDomainForced() || sandbox == kSandboxLocalTrusted || sandbox == kSandboxLocalWithFile) {
        UrlPermissionRequest::Complete(std::move(request), true);
        return;
    }
    // 3. A relative target is made absolute against the requester.
    UrlResolution target;
    if (!HasUnbracketedColon(request->targetURL.c_str())) {
        UrlResolution base;
        base.Set(request->requesterURL);
        std::string absolute = ResolveRelativeURL(request->requesterURL.c_str(), request->targetURL,
                                                  base.IsHierarchical());
        NormalizeURLHost(absolute);
        request->targetURL = absolute;
        // Still no colon means that the requester's URL supplied no scheme either, so there is no
        // site to compare.
        if (!HasUnbracketedColon(absolute.c_str())) {
            UrlPermissionRequest::Complete(std::move(request), true);
            return;
        }
    }
    target.Set(request->targetURL);
    const bool network = IsNetworkTarget(request->targetURL);
    const bool socket = !network && IsSocketTarget(request->targetURL);
    if (!network && !socket) {
        // A local file passes for local-with-network content; remote content asking for the same
        // file is refused here.
        const bool allowed = sandbox == kSandboxLocalWithNetwork && target.kind == UrlResolution::kLocalFile;
        UrlPermissionRequest::Complete(std::move(request), allowed);
        return;
    }
    // This comes before the domain comparison, so a socket to the requester's own host needs the
    // policy check as well.
    if (sandbox == kSandboxLocalWithNetwork || socket) {
        HandToPolicyCheck(table.player, std::move(request));
        return;
    }
    // 6. Remote content: its own domain at once; https from http content only by policy.
    const bool requesterSecure = SkipPrefixIgnoringCase(request->requesterURL.c_str(), "https:") != nullptr;
    const bool targetSecure = SkipPrefixIgnoringCase(request->targetURL.c_str(), "https:") != nullptr;
    // Content from http on a.example that asks for https on a.example goes to the policy check
    // although the domains match. The super-domain mode skips this test.
    if (request->matchMode != UrlPermissionRequest::kMatchSuperDomain && targetSecure && !requesterSecure) {
        HandToPolicyCheck(table.player, std::move(request));
        return;
    }
    const bool exact = request->matchMode != UrlPermissionRequest::kMatchSuperDomain;
    const std::string requesterDomain = GetURLDomain(request->requesterURL, exact);
    const std::string targetDomain = GetURLDomain(request->targetURL, exact);
    if (EqualsIgnoringAsciiCase(requesterDomain, targetDomain)) {
        UrlPermissionRequest::Complete(std::move(request), true);
        return;
    }
    HandToPolicyCheck(table.player, std::move(request));
}

void AskUrlPermission(SecurityContextTable& table, const std::shared_ptr<SecurityContext>& requester,
                      const std::string& targetURL, UrlPermissionRequest::Completion done, bool secureSocket,
                      const std::vector<std::string>& headerNames) {
    // Without a requester the judge refuses.
    const std::string requesterURL = requester ? requester->GetURL().url : std::string();
    const std::string origin = requester ? requester->GetOriginURLString() : std::string();
    // The target is passed twice: once to be normalised and judged, once as the text for a refusal
    // report.
    auto request = std::make_unique<UrlPermissionRequest>(
        table.player, requester, std::move(done), requesterURL, targetURL, origin, targetURL,
        UrlPermissionRequest::kMatchExact, true, !headerNames.empty());
    // These fields must be set before the judge runs, since it takes the request and may complete
    // it within the call.
    request->secureSocket = secureSocket;
    request->requestHeaders = headerNames;
    ResolveRequestURL(table, std::move(request));
}

int32_t CheckDataAccess(SecurityContextTable& table, const std::shared_ptr<SecurityContext>& reader,
                        const std::string& targetURL)
{
    // A player going away would drop the completion, so the question is answered as undecided
    // without building a request.
    if (!reader || (table.player && table.player->ending)) return kContentAccessUndecided;
    int32_t result = kContentAccessUndecided;
    auto request = std::make_unique<UrlPermissionRequest>(
        table.player, reader,
        [](UrlPermissionRequest& r, bool allowed) {
            if (r.queryResult) *r.queryResult = allowed ? kContentAccessAllowed : kContentAccessRefusedByCheck;
        },
        reader->GetURL().url, targetURL, reader->GetOriginURLString(), targetURL,
        UrlPermissionRequest::kMatchExact, true, false);
    request->queryOnly = true;
    // The pointer refers to a local variable, so an answer counts only if the request completes
    // before this function returns; otherwise the result stays undecided.
    request->queryResult = &result;
    ResolveRequestURL(table, std::move(request));
    return result;
}

bool IsLocalFileRefusedTo(const SecurityContext* requester, const std::string& requesterURL,
                          const std::string& targetURL)
{
    if (!SkipPrefixIgnoringCase(targetURL.c_str(), "file:")) return false;
    // A projector does not sandbox local files: its content reads them, from wherever it came.
    if (requester && requester->table && !requester->table->LocalFilesSandboxed()) return false;
    // With a context its sandbox type decides, and requesterURL is not looked at.
    if (requester) return requester->GetSandboxType() == kSandboxRemote;
    if (requesterURL.empty()) return false;
    UrlResolution parsed;
    parsed.Set(requesterURL);
    return parsed.kind != UrlResolution::kLocalFile;
}
