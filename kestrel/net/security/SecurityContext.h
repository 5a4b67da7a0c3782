#pragma once
// The sandbox identity of loaded content and the shared per-domain records behind it: who may
// script whom (CanAccess), who may read whose data (CheckContentAccess), and the grants that
// allowDomain and allowInsecureDomain give. Contexts and records are made by the security
// context table; they are shared values (the table does not keep them alive) used on the
// player's thread only. Knows nothing of the script machines.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/security/UrlResolution.h"

class SecurityContextTable;
class UrlPermissionRequest;
class PolicyFile;

enum SandboxKind : int32_t {
    kSandboxRemote = 0,
    kSandboxLocalWithFile = 1,
    kSandboxLocalWithNetwork = 2,
    kSandboxLocalTrusted = 3,
};

// Console messages of sandbox refusals (category 3), by their message number.
enum SecurityMessageId : int32_t {
    kSecurityMsgSandbox = 2,
    kSecurityMsgNotPermitted = 3,
    kSecurityMsgContext = 7,
    kSecurityMsgNull = 8,
    kSecurityMsgPlayer = 9,
};

// What CheckContentAccess answers.
enum ContentAccess : int32_t {
    kContentAccessUndecided = 0,  // the player is going away
    kContentAccessAllowed = 1,
    kContentAccessRefused = 2,
    kContentAccessNeedsPolicy = 3,
    kContentAccessRefusedByCheck = 4,
    kContentAccessRefusedLocal = 5,
    // The player's URL target check answers these as well.
    kContentAccessRefusedNetwork = 6,  // local-with-file content reaching the network, a refused scheme
    kContentAccessMalformedScheme = 7,
    kContentAccessNetworkingOff = 8,
    kContentAccessRestrictedPort = 9,
    kContentAccessScriptURL = 10,
};

// A domain that allowDomain or allowInsecureDomain opened this content to.
struct AllowDomainGrant {
    AllowDomainGrant(const UrlResolution& grantedURL, bool isInsecure) : url(grantedURL), insecure(isInsecure) {}
    static AllowDomainGrant InitWildcard(bool insecure);

    bool wildcard = false;
    UrlResolution url;
    bool insecure = false;
};
// Appended at the tail, searched from the head.
using AllowDomainGrantList = std::vector<AllowDomainGrant>;

class SecurityDomain {
public:
    SecurityDomain(int32_t kind, const UrlResolution& url, bool exact, const std::string& systemURL,
                   SecurityContextTable* table);
    ~SecurityDomain();
    SecurityDomain(const SecurityDomain&) = delete;
    SecurityDomain& operator=(const SecurityDomain&) = delete;

    // The URL belongs to this record's domain (all local files share one record per kind).
    bool Matches(const std::string& urlText, bool exactMatch) const;
    // The grant and https rules from this accessor record to `target`.
    bool IsAllowedBy(const SecurityDomain* target, const AllowDomainGrantList* const* lists, int32_t count,
                     bool report) const;

    // Parks a request until the user answers the cross-domain question.
    void QueueUserDecision(std::unique_ptr<UrlPermissionRequest> request);
    // Records the answer and completes every parked request with it, in order.
    void CompleteUserDecision(bool allowed);
    // Deletes the parked requests without completing them (the player shuts down).
    void DropPendingRequests();

    // What the user answered: 0 not asked, 1 being asked, 2 refused, 3 allowed.
    enum UserDecision : int32_t { kNotAsked = 0, kAsking = 1, kRefused = 2, kAllowed = 3 };

    int32_t kind;
    UrlResolution url;
    bool exact;
    bool privileged = false;
    std::string systemURL;
    SecurityContextTable* table;
    // Domain grants given by content of SWF version 7 and earlier.
    AllowDomainGrantList grants;
    int32_t userDecision = kNotAsked;
    std::vector<std::unique_ptr<UrlPermissionRequest>> pendingRequests;
    bool exactSettings;
    bool exactSettingsLocked = false;
    // Policy files of a remote host: its meta-policies for HTTP-family and socket files with
    // where each came from, the host's last known server address (empty for unknown) and its
    // HTTP master file.
    int32_t httpMetaPolicy = 0;
    int32_t httpMetaSource = 0;
    int32_t socketMetaPolicy = 0;
    int32_t socketMetaSource = 0;
    std::string address;
    PolicyFile* masterPolicyFile = nullptr;
};

class SecurityContext : public std::enable_shared_from_this<SecurityContext> {
public:
    // Made by the table only.
    SecurityContext(SecurityContextTable* table, const void* ownerMovie, const UrlResolution& url,
                    int32_t swfVersion, bool isActionScript3, bool provisional,
                    std::shared_ptr<SecurityDomain> exactDomain, std::shared_ptr<SecurityDomain> superDomain);
    SecurityContext(const SecurityContext&) = delete;
    SecurityContext& operator=(const SecurityContext&) = delete;

    const UrlResolution& GetURL() const { return url; }
    // The URL of the first context along `parent` that does not inherit.
    const UrlResolution& GetInheritedURL() const;
    // The same walk, then the URL the movie really came from for import contexts.
    const UrlResolution& GetOriginURL() const;
    const std::string& GetOriginURLString() const { return GetOriginURL().url; }

    enum WhichDomain : int32_t { kEffectiveDomain = 0, kSuperDomain = 1, kExactDomain = 2 };
    SecurityDomain* GetSecurityDomain(int32_t which = kEffectiveDomain) const;
    // The exact record answers: it is privileged or the version is above 6.
    bool UsesExactDomain() const;
    bool IsExactDomainForced() const { return exactDomain && exactDomain->privileged; }
    int32_t GetSandboxType() const;
    // "remote", "localWithFile", "localWithNetwork", "localTrusted"; null for other kinds.
    const char* GetSandboxTypeString() const;
    static const char* SandboxTypeName(int32_t kind);

    // Code of this context may script the target.
    bool CanAccess(const SecurityContext* target, bool report) const;
    // As CanAccess with report, except that two non-ActionScript 3 contexts of version 8 or
    // lower always reach each other.
    bool CanAccessLegacy(const SecurityContext* target) const;
    // CanAccessLegacy against the root movie's context.
    bool CanAccessRootLegacy() const;
    // Against the root movie's context: an ActionScript 3 root only by ActionScript 3 content
    // that CanAccess allows; another root as CanAccessRootLegacy.
    bool CanAccessRoot() const;
    // This context may read the target's data: a ContentAccess code, or the target's override.
    int32_t CheckContentAccess(const SecurityContext* target) const;

    bool GetExactSettings() const;
    // False when the value is locked.
    bool SetExactSettings(bool value);
    bool IsExactSettingsLocked() const;
    void LockExactSettings();

    void AddWildcardGrant(bool insecure) { grants.push_back(AllowDomainGrant::InitWildcard(insecure)); }

    UrlResolution url;
    bool isData = false;
    bool isClone = false;
    bool provisional = false;
    bool mediaLoaderContext = false;
    int32_t swfVersion = 0;
    bool isActionScript3 = false;
    bool useAltURL = false;
    bool inherits = false;
    std::shared_ptr<SecurityContext> parent;
    UrlResolution altURL;
    // 0, or a fixed answer for this context as a target (1 allows).
    int32_t accessOverride = 0;
    // Itself, or for a clone the context it was cloned from.
    const SecurityContext* cloneSource = this;
    std::shared_ptr<SecurityDomain> exactDomain;
    std::shared_ptr<SecurityDomain> superDomain;
    // Cleared when the table goes away: reports and warnings are skipped then.
    SecurityContextTable* table;
    // The movie the context belongs to, for identity only; null for none.
    const void* ownerMovie;
    // Every wildcard grant, and the domain grants of SWF version 8 and later.
    AllowDomainGrantList grants;
    bool exactSettings = false;
    bool exactSettingsLocked = false;

private:
    void Report(int32_t id, const std::string& a, const std::string& b, bool report) const;
    void OfferLocalSecurityWarning(const SecurityContext& accessor, const SecurityContext& target) const;
};
