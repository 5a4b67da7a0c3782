/*
 * Decides whether one piece of loaded content may script another or read its data. CanAccess
 * settles identity, overrides and sandbox kinds first, and only then lets the accessor's
 * SecurityDomain test the target's grants through IsAllowedBy. CheckContentAccess sends ordinary
 * targets to CanAccess and data targets to CheckDataAccess. Contexts of one domain share a record,
 * so comparing record pointers answers the common case. The table pointer can turn null while
 * contexts live on; refusals then still stand, but their reports and warnings are dropped.
 */
#include "kestrel/net/security/SecurityContext.h"

#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlPermissionRequest.h"

namespace {

// The reporting of refusals: only with report, a table, and the player's flag on.
void ReportSandboxRefusal(const SecurityContextTable* table, int32_t id, const std::string& a, const std::string& b,
                          bool report)
{
    if (!report || !table || !table->player || !table->player->reportViolations || !table->player->report) return;
    // A refusal gives two messages: the general one with empty texts, then the specific one that
    // names both sides.
    table->player->report(kSecurityMsgSandbox, std::string(), std::string());
    table->player->report(id, a, b);
}

bool BeginsWithHttps(const UrlResolution& url) { return SkipPrefixIgnoringCase(url.url.c_str(), "https:") != nullptr; }

}  // namespace

AllowDomainGrant AllowDomainGrant::InitWildcard(bool insecure)
{
    // The URL stays unset; IsAllowedBy tests the wildcard flag before it looks at a grant's URL.
    AllowDomainGrant grant(UrlResolution(), insecure);
    grant.wildcard = true;
    return grant;
}

// ---- domain records

SecurityDomain::SecurityDomain(int32_t kind_, const UrlResolution& url_, bool exact_, const std::string& systemURL_,
                               SecurityContextTable* table_)
    : kind(kind_), url(url_), exact(exact_), systemURL(systemURL_), table(table_), exactSettings(exact_)
{
}

// Defined here because the header only forward-declares UrlPermissionRequest, and deleting through
// unique_ptr needs the full type.
SecurityDomain::~SecurityDomain() { DropPendingRequests(); }

bool SecurityDomain::Matches(const std::string& urlText, bool exactMatch) const
{
    // 1. The system URL belongs to the privileged record alone.
    const bool isSystem = !systemURL.empty() && urlText == systemURL;
    // Both tests must agree: a privileged record matches the system URL and nothing else, and an
    // ordinary record never matches it.
    if (isSystem || privileged) return isSystem && privileged;
    // 2. All local files share one record per kind and exactness.
    if (url.kind == UrlResolution::kLocalFile) {
        // Only the kind is compared, not the path. FindOrAddDomain checks the sandbox kind and
        // exactness itself before it calls here.
        UrlResolution parsed;
        parsed.Set(urlText);
        return parsed.kind == UrlResolution::kLocalFile;
    }
    return IsSameDomainURL(urlText, url.url, exactMatch);
}

bool SecurityDomain::IsAllowedBy(const SecurityDomain* target, const AllowDomainGrantList* const* lists,
                                 int32_t count, bool report) const
{
    if (target == this) return true;
    if (!target) {
        ReportSandboxRefusal(table, kSecurityMsgNull, url.url, std::string(), report);
        return false;
    }
    if (privileged) return true;
    if (target->privileged) {
        ReportSandboxRefusal(table, kSecurityMsgPlayer, url.url, target->url.url, report);
        return false;
    }
    // 4. https content may script http content of its own exact domain.
    bool secureA = false, secureT = false;
    // For superdomain records both flags stay false, so neither the https shortcut nor the
    // insecure-grant rule applies to them.
    if (exact) {
        secureA = BeginsWithHttps(url);
        secureT = BeginsWithHttps(target->url);
        // The table keeps https and http apart in exact records, so one host can have two; here
        // the https one gets through to the http one. The other direction needs a grant.
        if (secureA && Matches(target->url.url, exact)) return true;
    }
    // 5. http content reaches https content only through insecure grants.
    for (int32_t i = 0; i < count; ++i) {
        // CanAccess passes a null second list when the target's version is above 7.
        if (!lists[i]) continue;
        for (const AllowDomainGrant& grant : *lists[i]) {
            // This stands before the wildcard test, so with an http accessor and an https target
            // even a wildcard grant is skipped unless it is insecure.
            if (!secureA && secureT && exact && !grant.insecure) continue;
            // Domain grants serve remote accessors only; local content gets through by a wildcard
            // alone.
            if (grant.wildcard || (kind == kSandboxRemote && Matches(grant.url.url, exact))) return true;
        }
    }
    ReportSandboxRefusal(table, kSecurityMsgContext, url.url, target->url.url, report);
    return false;
}

void SecurityDomain::QueueUserDecision(std::unique_ptr<UrlPermissionRequest> request)
{
    if (!request) return;
    // The record owns the request from here on. The state goes back to asking even if an earlier
    // answer was stored.
    pendingRequests.push_back(std::move(request));
    userDecision = kAsking;
}

void SecurityDomain::CompleteUserDecision(bool allowed)
{
    // Stored before the requests complete, so code run by a completion already sees the new
    // answer.
    userDecision = allowed ? kAllowed : kRefused;
    // A completion may park new requests; those wait for the next answer.
    std::vector<std::unique_ptr<UrlPermissionRequest>> parked;
    // The swap empties the member first; a push into the vector being looped over could invalidate
    // the loop's iterators.
    parked.swap(pendingRequests);
    for (auto& request : parked) UrlPermissionRequest::Complete(std::move(request), allowed);
}

// userDecision keeps its value, so a record that was asking still says so afterwards.
void SecurityDomain::DropPendingRequests() { pendingRequests.clear(); }

// ---- contexts

SecurityContext::SecurityContext(SecurityContextTable* table_, const void* owner, const UrlResolution& url_,
                                 int32_t version, bool as3, bool provisional_, std::shared_ptr<SecurityDomain> exact,
                                 std::shared_ptr<SecurityDomain> super)
    : url(url_),
      provisional(provisional_),
      isActionScript3(as3),
      exactDomain(std::move(exact)),
      superDomain(std::move(super)),
      table(table_),
      ownerMovie(owner)
{
    // Old versions on the privileged record keep version 0.
    if (!(version <= 6 && IsExactDomainForced())) {
        swfVersion = version;
        // Version 8 starts with exact settings on, version 7 with them off.
        exactSettings = version > 7;
    }
}

const UrlResolution& SecurityContext::GetInheritedURL() const
{
    const SecurityContext* c = this;
    while (c->inherits && c->parent) c = c->parent.get();
    // The reference points into a context held through the parent links, so it is good only while
    // this context and those links last.
    return c->url;
}

const UrlResolution& SecurityContext::GetOriginURL() const
{
    const SecurityContext* c = this;
    while (c->inherits && c->parent) c = c->parent.get();
    // GetImportContext sets useAltURL, because the url of an import context is a made-up text and
    // altURL holds the movie's own.
    return c->useAltURL ? c->altURL : c->url;
}

// Version 6 answers with the superdomain and version 7 with the exact record. NewContext relies on
// the same border and makes no superdomain from 7 up.
bool SecurityContext::UsesExactDomain() const { return IsExactDomainForced() || swfVersion > 6; }

SecurityDomain* SecurityContext::GetSecurityDomain(int32_t which) const
{
    if (which == kSuperDomain) return superDomain.get();
    if (which == kExactDomain) return exactDomain.get();
    return UsesExactDomain() ? exactDomain.get() : superDomain.get();
}

int32_t SecurityContext::GetSandboxType() const
{
    const SecurityDomain* d = GetSecurityDomain();
    // A context without an effective record counts as remote, the kind with no local rights.
    return d ? d->kind : kSandboxRemote;
}

const char* SecurityContext::SandboxTypeName(int32_t kind)
{
    switch (kind) {
        case kSandboxRemote: return "remote";
        case kSandboxLocalWithFile: return "localWithFile";
        case kSandboxLocalWithNetwork: return "localWithNetwork";
        case kSandboxLocalTrusted: return "localTrusted";
        default: return nullptr;
    }
}

const char* SecurityContext::GetSandboxTypeString() const { return SandboxTypeName(GetSandboxType()); }

void SecurityContext::Report(int32_t id, const std::string& a, const std::string& b, bool report) const
{
    ReportSandboxRefusal(table, id, a, b, report);
}

void SecurityContext::OfferLocalSecurityWarning(const SecurityContext& accessor, const SecurityContext& target) const
{
    if (!table) return;
    // Callers pass the local-with-file side as accessor, even when it was the target of the
    // refused access.
    const bool targetIsLocal = target.GetSandboxType() != kSandboxRemote;
    const std::string targetText = targetIsLocal ? target.url.url : target.url.GetDomainPart();
    table->ShowLocalSecurityWarning(accessor.GetOriginURLString(), targetText, targetIsLocal, accessor.swfVersion,
                                    target.swfVersion);
}

bool SecurityContext::CanAccess(const SecurityContext* target, bool report) const
{
    // 1, 2.
    if (target == this) return true;
    if (!target) return false;
    // The override belongs to the target, and a non-zero value other than 1 refuses. A context
    // still reaches itself, since identity was tested first.
    if (target->accessOverride != 0) return target->accessOverride == 1;
    // 3. Two old movies off the privileged record compare superdomains.
    const bool superDomains =
        !IsExactDomainForced() && !target->IsExactDomainForced() && swfVersion <= 6 && target->swfVersion <= 6;
    // Both sides must use the same sort of record. Versions 6 and 6 compare superdomains; 6 and 7
    // compare exact records.
    const SecurityDomain* a = superDomains ? superDomain.get() : exactDomain.get();
    const SecurityDomain* t = superDomains ? target->superDomain.get() : target->exactDomain.get();
    if (!a || !t) return false;
    // 4. One record.
    if (a == t) {
        // Only the accessor's provisional flag counts; a provisional target does not refuse by
        // itself.
        if (a->kind != kSandboxLocalWithFile || !provisional) return true;
        // A local movie whose version is not known yet reaches nothing.
        if (table) {
            Report(kSecurityMsgContext, url.url, target->url.url, report);
            OfferLocalSecurityWarning(*this, *target);
        }
        return false;
    }
    // 5. Two records.
    if (a->privileged) return true;
    // Tested before isData, so data on the privileged record stays closed to other records.
    if (t->privileged) {
        Report(kSecurityMsgPlayer, url.url, target->url.url, report);
        return false;
    }
    if (target->isData) return true;
    const int32_t ka = a->kind, kt = t->kind;
    if (ka == kSandboxLocalTrusted) return true;
    // Refused before the grants are looked at, so no allowDomain call opens remote content to a
    // local-with-file movie.
    if (ka == kSandboxLocalWithFile && kt == kSandboxRemote) {
        Report(kSecurityMsgContext, url.url, target->url.url, report);
        OfferLocalSecurityWarning(*this, *target);
        return false;
    }
    if ((ka == kSandboxLocalWithNetwork && kt == kSandboxLocalWithFile) ||
        (ka == kSandboxLocalWithFile && kt == kSandboxLocalWithNetwork)) {
        Report(kSecurityMsgContext, url.url, target->url.url, report);
        return false;
    }
    // 5.5 The grant check.
    const AllowDomainGrantList* lists[2] = {&target->grants, target->swfVersion <= 7 ? &t->grants : nullptr};
    // The target's own grants count at every version; those on its shared record only up to
    // version 7, whose content stores its domain grants there.
    const bool granted = a->IsAllowedBy(t, lists, 2, report);
    if (ka == kSandboxRemote && kt == kSandboxLocalWithFile) {
        // Remote content never reaches local-with-file content, granted or not.
        if (granted) {
            // Reported only when granted, because IsAllowedBy has already reported its own
            // refusal. The texts are swapped so the local side comes first.
            Report(kSecurityMsgContext, target->url.url, url.url, report);
            OfferLocalSecurityWarning(*target, *this);
        }
        return false;
    }
    return granted;
}

bool SecurityContext::CanAccessLegacy(const SecurityContext* target) const
{
    // Versions 8 and 8 pass here, while 8 and 9 go on to CanAccess, as does a null target, which
    // is refused there.
    if (target && !isActionScript3 && !target->isActionScript3 && swfVersion <= 8 && target->swfVersion <= 8)
        return true;
    return CanAccess(target, true);
}

namespace {

std::shared_ptr<SecurityContext> RootContextOf(const SecurityContextTable* table)
{
    return table && table->player && table->player->rootContext ? table->player->rootContext() : nullptr;
}

}  // namespace

// The temporary shared pointer keeps the root context alive until the call returns.
bool SecurityContext::CanAccessRootLegacy() const { return CanAccessLegacy(RootContextOf(table).get()); }

bool SecurityContext::CanAccessRoot() const
{
    const std::shared_ptr<SecurityContext> root = RootContextOf(table);
    // Other content is turned away from an ActionScript 3 root without a report, as CanAccess is
    // not reached.
    if (root && root->isActionScript3) return isActionScript3 && CanAccess(root.get(), true);
    return CanAccessLegacy(root.get());
}

int32_t SecurityContext::CheckContentAccess(const SecurityContext* target) const
{
    // 1, 2.
    if (!target) return kContentAccessRefused;
    // Returned as it stands, so an override has to be a ContentAccess code: 1 allows and 2
    // refuses.
    if (target->accessOverride != 0) return target->accessOverride;
    if (!target->isData) return CanAccess(target, true) ? kContentAccessAllowed : kContentAccessRefused;
    if (GetSandboxType() == kSandboxLocalWithNetwork && target->GetSandboxType() != kSandboxRemote)
        return kContentAccessRefusedLocal;
    // 4. The player's permission judge decides, at once.
    if (!table) return kContentAccessRefusedByCheck;
    // shared_from_this needs a context owned by a shared_ptr, as the table makes them; one on the
    // stack would throw.
    return CheckDataAccess(*table, std::const_pointer_cast<SecurityContext>(shared_from_this()), target->url.url);
}

bool SecurityContext::GetExactSettings() const
{
    // Up to version 7 the setting lives on the effective record, so movies sharing it see each
    // other's change. Later versions, and contexts without a record, use their own field.
    if (swfVersion <= 7) {
        const SecurityDomain* d = GetSecurityDomain();
        return d ? d->exactSettings : exactSettings;
    }
    return exactSettings;
}

bool SecurityContext::IsExactSettingsLocked() const
{
    if (swfVersion <= 7) {
        const SecurityDomain* d = GetSecurityDomain();
        return d ? d->exactSettingsLocked : exactSettingsLocked;
    }
    return exactSettingsLocked;
}

bool SecurityContext::SetExactSettings(bool value)
{
    if (IsExactSettingsLocked()) return false;
    // Picks the same place GetExactSettings reads from; the two must change together.
    if (SecurityDomain* d = swfVersion <= 7 ? GetSecurityDomain() : nullptr)
        d->exactSettings = value;
    else
        exactSettings = value;
    return true;
}

void SecurityContext::LockExactSettings()
{
    if (SecurityDomain* d = swfVersion <= 7 ? GetSecurityDomain() : nullptr)
        d->exactSettingsLocked = true;
    else
        exactSettingsLocked = true;
}
