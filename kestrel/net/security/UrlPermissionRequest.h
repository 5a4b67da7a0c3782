#pragma once
// One pending decision on whether content may reach a URL, with the procedure that hears the
// verdict, and the judge that settles what the sandbox rules settle at once and hands the rest
// to the policy-file check. Completion happens once, on the player's thread, and ends the
// request. Requests keep their requester's context alive.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SecurityContext;
class SecurityContextTable;
struct SecurityPlayerState;

class UrlPermissionRequest {
public:
    // How strictly requester and target domains are compared.
    enum MatchMode : int32_t { kMatchSuperDomain = 0, kMatchExact = 1, kMatchExactOrLegacy = 2 };
    using Completion = std::function<void(UrlPermissionRequest& request, bool allowed)>;

    // The requester and target URLs are kept without an explicit default port.
    UrlPermissionRequest(SecurityPlayerState* player, std::shared_ptr<SecurityContext> requesterContext,
                         Completion onComplete, const std::string& requesterURL, const std::string& targetURL,
                         const std::string& originText, const std::string& targetText, int32_t matchMode,
                         bool needsDataAccess, bool needsHeaderAccess);

    // Reports a refusal and calls the procedure, unless the player is going away; the request
    // ends in every case.
    static void Complete(std::unique_ptr<UrlPermissionRequest> request, bool allowed);

    SecurityPlayerState* player;
    std::shared_ptr<SecurityContext> requesterContext;
    Completion onComplete;
    std::string requesterURL;
    std::string targetURL;
    std::string originText;
    std::string targetText;
    int32_t matchMode;
    bool needsDataAccess;
    bool needsHeaderAccess;
    std::vector<std::string> requestHeaders;
    // No informational policy lines for this request.
    bool quiet = false;
    bool firstCheck = true;
    // An id the requester gives the request to find itself again at completion.
    int64_t requesterId = 0;
    // The request posts a body whose content type needs the target's grant: a refusal is told
    // as one of an upload.
    bool postsData = false;
    // The requester gave up waiting: its procedure does nothing more.
    bool abandoned = false;
    bool secureSocket = false;
    // Socket targets: the server's address text (empty for unknown) and how it was learned:
    // 0 unknown, 1 the requester's retry by name, 2 the host's record, 3 the policy connection.
    std::string address;
    int32_t addressOrigin = 0;
    // A master policy file made for the request loads through the player's network context.
    bool viaNetContext = false;
    // A synchronous query: the answer goes to *queryResult.
    bool queryOnly = false;
    int32_t* queryResult = nullptr;
};

// The judge of every request: completes it, or hands it to the player's policy check (which
// refuses when the player has none).
void ResolveRequestURL(SecurityContextTable& table, std::unique_ptr<UrlPermissionRequest> request);
// The entry point of loads and sockets: asks whether the content of `requester` may read
// data at (or connect to) `targetURL`, exactly matched, sending the custom headers named (none:
// no header access is asked for); `done` hears the verdict once, now or after the target's
// policy file has been read. Nothing is heard while the player goes.
void AskUrlPermission(SecurityContextTable& table, const std::shared_ptr<SecurityContext>& requester,
                      const std::string& targetURL, UrlPermissionRequest::Completion done, bool secureSocket = false,
                      const std::vector<std::string>& headerNames = {});
// A synchronous data-access question of `reader` about `targetURL`: a ContentAccess code.
int32_t CheckDataAccess(SecurityContextTable& table, const std::shared_ptr<SecurityContext>& reader,
                        const std::string& targetURL);

// Remote content never reads local files: the requester's context is remote (without one, its
// URL names no local file) and the target is a "file:" URL. An empty requester URL without a
// context is the player itself. Where local files are not sandboxed (a projector) nothing is
// refused to content with a context.
bool IsLocalFileRefusedTo(const SecurityContext* requester, const std::string& requesterURL,
                          const std::string& targetURL);
