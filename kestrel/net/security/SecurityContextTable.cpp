/*
 * Finds or makes the contexts and the domain records they share. Contexts are looked up by URL
 * text and records by domain, kind and exactness, through lists of weak pointers, so callers keep
 * them alive; only the system context is held by the table. FindOrAddContext chooses the sandbox
 * kind when it makes a context and revisits it when a real load settles a provisional one. Init
 * attaches the configuration and player before use, and Detach clears the back pointers of the
 * listed objects that are still alive.
 */
#include "kestrel/net/security/SecurityContextTable.h"


#include "kestrel/net/IPAddress.h"
#include "kestrel/net/security/UrlPatterns.h"
#include "kestrel/net/security/UrlTextChecks.h"

namespace {

constexpr const char* kImportMarker = "[[IMPORT]]/";
constexpr const char* kDynamicMarker = "/[[DYNAMIC]]/";
// Both ends of the import pattern lie at least this far in: a scheme of one letter is a drive.
constexpr size_t kShortestImportPrefix = 5;
constexpr int32_t kAlertAskedForSettings = 2;
// These apply to the configuration's localFileLegacyAction and to the player's
// crossDomainDecision, which is asked only when the first is 0.
constexpr int32_t kLegacyAlwaysRefuse = 2;
constexpr int32_t kLegacyAlwaysAllow = 3;

}  // namespace

bool UrlTextIsSecure(const std::string& urlText)
{
    bool blob = false;
    const char* rest = SkipUrlWrappers(urlText.c_str(), &blob);
    // Inside a blob URL the inner colon may be percent-encoded, so "https%3a" counts there, and
    // only there.
    return SkipPrefixIgnoringCase(rest, "https:") || (blob && SkipPrefixIgnoringCase(rest, "https%3a"));
}

void SecurityContextTable::Init(SecurityConfiguration* configuration, SecurityPlayerState* playerState)
{
    // Runs first so that contexts from an earlier setup stop pointing here before the
    // configuration and player change.
    Detach();
    config = configuration;
    player = playerState;
    // Back to 0, so the one local security warning may be shown again after a new Init.
    warningState = 0;
    dynamicCounter = 1;
}

template <typename T>
void SecurityContextTable::PruneExpired(std::vector<std::weak_ptr<T>>& list)
{
    // Run before the lists are searched or extended, so dead entries do not pile up.
    std::erase_if(list, [](const std::weak_ptr<T>& w) { return w.expired(); });
}

void SecurityContextTable::Detach()
{
    // Contexts and records can outlive the table through their shared pointers; a null table
    // pointer tells them to skip reports and warnings.
    for (auto& w : contexts_)
        if (auto c = w.lock()) c->table = nullptr;
    for (auto& w : domains_)
        if (auto d = w.lock()) d->table = nullptr;
    if (systemContext_) systemContext_->table = nullptr;
    contexts_.clear();
    domains_.clear();
    systemContext_.reset();
}

const std::string& SecurityContextTable::SystemURL() const
{
    // Built once, on the first call, and used whenever no configuration is attached.
    static const std::string kDefault = SettingsURLOfHost(kDefaultSettingsHost);
    return config ? config->settingsURL : kDefault;
}

bool SecurityContextTable::IsSystemURL(const std::string& urlText) const
{
    const std::string& system = SystemURL();
    // A prefix test, so longer URLs that begin with the system URL count as well. Without the
    // empty check every URL would match, as comparing zero characters always succeeds.
    return !system.empty() && urlText.compare(0, system.size(), system) == 0;
}

std::shared_ptr<SecurityContext> SecurityContextTable::Register(std::shared_ptr<SecurityContext> context)
{
    // Clears dead entries before adding one, so the list stays near the number of live contexts.
    PruneExpired(contexts_);
    contexts_.push_back(context);
    return context;
}

std::shared_ptr<SecurityContext> SecurityContextTable::GetSystemContext()
{
    if (systemContext_) return systemContext_;
    UrlResolution url;
    url.Set(SystemURL());
    auto record = FindOrAddDomain(url, kSandboxRemote, true);
    // The flag is what lets CanAccess pass this context to other records and refuse them access to
    // it.
    record->privileged = true;
    // No superdomain is needed: a privileged exact record is the effective one at every version.
    systemContext_ = std::make_shared<SecurityContext>(this, nullptr, url, 7, false, false, record, nullptr);
    return Register(systemContext_);
}

std::shared_ptr<SecurityDomain> SecurityContextTable::FindOrAddDomain(const UrlResolution& url, int32_t kind,
                                                                      bool exact, bool ownerPreloaded)
{
    // 1. A preloaded movie's record is its own.
    if (ownerPreloaded) return std::make_shared<SecurityDomain>(kind, url, exact, SystemURL(), this);
    // 2. Exact records also keep https and http apart.
    PruneExpired(domains_);
    const bool secure = UrlTextIsSecure(url.url);
    for (auto& w : domains_) {
        auto d = w.lock();
        // Exactness and kind must agree too, so one URL can have several records. Handing out the
        // same live record again matters, because CanAccess compares pointers.
        if (!d || d->exact != exact || d->kind != kind || !d->Matches(url.url, exact)) continue;
        // An https and an http page of one host get separate exact records; superdomain records
        // skip this test.
        if (exact && secure != (SkipPrefixIgnoringCase(d->url.url.c_str(), "https:") != nullptr)) continue;
        return d;
    }
    auto made = std::make_shared<SecurityDomain>(kind, url, exact, SystemURL(), this);
    // Listed weakly: the record goes away with the last context or caller that holds it.
    domains_.push_back(made);
    return made;
}

std::shared_ptr<SecurityDomain> SecurityContextTable::FindOrAddRemoteDomain(const std::string& hostOrURL)
{
    std::string text = hostOrURL;
    DomainToURL(text);
    UrlResolution url;
    url.Set(text);
    // Null for text that is neither a web nor an FTP URL after the conversion, so callers must
    // test the result.
    if (url.kind != UrlResolution::kWeb && url.kind != UrlResolution::kFtp) return nullptr;
    return FindOrAddDomain(url, kSandboxRemote, true);
}

bool SecurityContextTable::IsTrustedLocalPath(const std::string& pathOrURL)
{
    if (config && config->isTrustedByTrustFiles && config->isTrustedByTrustFiles(pathOrURL)) return true;
    // Without a configuration the user's own trust list counts. It is not consulted while the
    // player is ending.
    const bool userTrustAllowed = !config || config->allowUserLocalTrust;
    if (userTrustAllowed && player && !player->ending && player->isUserTrustedPath &&
        player->isUserTrustedPath(pathOrURL))
        return true;
    // Comes last and applies even where the configuration switches user trust off.
    return player && player->trustAllLocal;
}

int32_t SecurityContextTable::GetSandboxKindForURL(const UrlResolution& url, int32_t swfVersion, int32_t loadType)
{
    // 1. From the first decision on, the option keeps its value.
    bool sandboxed = true;
    if (config) {
        // Locked before the URL kind is looked at, so even a remote URL fixes the option for good.
        LockableFlag& flag = config->LocalSandboxing();
        flag.set = true;
        flag.locked = true;
        sandboxed = flag.Get();
    }
    if (url.kind != UrlResolution::kLocalFile) return kSandboxRemote;
    if (!sandboxed) return kSandboxLocalTrusted;
    // Trust comes before the load type: a trusted file that asks for the network is still
    // local-trusted.
    if (IsTrustedLocalPath(url.url)) return kSandboxLocalTrusted;
    if (loadType == kLoadUseNetwork) return kSandboxLocalWithNetwork;
    if (swfVersion > 7) return kSandboxLocalWithFile;
    // Only versions up to 7 get this far. With 0 in the configuration and 3 from the player, a
    // version 7 file becomes trusted; a version 8 file was already given local-with-file above.
    int32_t legacy = config ? config->localFileLegacyAction : 0;
    if (legacy == 0 && player && player->crossDomainDecision) legacy = player->crossDomainDecision();
    return legacy == kLegacyAlwaysAllow ? kSandboxLocalTrusted : kSandboxLocalWithFile;
}

std::shared_ptr<SecurityContext> SecurityContextTable::NewContext(const UrlResolution& url, int32_t kind,
                                                                  const void* owner, int32_t swfVersion,
                                                                  bool isActionScript3, bool provisional,
                                                                  bool ownerPreloaded)
{
    auto exact = FindOrAddDomain(url, kind, true, ownerPreloaded);
    // Below version 7 the superdomain is the effective record, so it is needed there;
    // UsesExactDomain draws the same line.
    auto super = swfVersion < 7 ? FindOrAddDomain(url, kind, false, ownerPreloaded) : nullptr;
    return Register(std::make_shared<SecurityContext>(this, owner, url, swfVersion, isActionScript3, provisional,
                                                      std::move(exact), std::move(super)));
}

std::shared_ptr<SecurityContext> SecurityContextTable::FindContextByText(const std::string& urlText) const
{
    // Clones are skipped because they carry their source's URL text and could be returned in its
    // place.
    for (auto& w : contexts_)
        if (auto c = w.lock(); c && !c->isClone && c->url.url == urlText) return c;
    return nullptr;
}

std::shared_ptr<SecurityContext> SecurityContextTable::FindOrAddContext(const UrlResolution& url, int32_t version,
                                                                        bool isActionScript3, bool provisional,
                                                                        int32_t loadType, const void* owner,
                                                                        bool ownerPreloaded)
{
    // Version 0 or a query-only load just looks: a miss gives null instead of a new context.
    const bool real = version != 0 && loadType != kLoadQueryOnly;
    auto found = FindContextByText(url.url);
    if (!found) {
        if (!real) return nullptr;
        return NewContext(url, GetSandboxKindForURL(url, version, loadType), owner, version, isActionScript3,
                          provisional, ownerPreloaded);
    }
    // A provisional request never alters a settled context.
    if (provisional && !found->provisional) return found;
    auto storeVersion = [&](int32_t v) {
        // The constructor's rule again: the privileged record does not take versions up to 6.
        if (v <= 6 && found->IsExactDomainForced()) return;
        found->swfVersion = v;
        found->exactSettings = v > 7;
    };
    // 3. The first real load upgrades a provisional context.
    if (!provisional && real && found->provisional) {
        // The context may have been made with a placeholder version, such as the 5 from
        // GetProvisionalContext, so the version goes in first and the sandbox is checked again
        // below.
        storeVersion(version);
        found->provisional = false;
        found->isActionScript3 = isActionScript3;
        if (owner) found->ownerMovie = owner;
        if (loadType == kLoadUseNetwork && found->GetSandboxType() == kSandboxLocalWithFile) {
            // The records are replaced, not changed, since other contexts may share the old ones.
            // Grants stored on the old record do not come along.
            found->exactDomain = FindOrAddDomain(url, kSandboxLocalWithNetwork, true, ownerPreloaded);
            found->superDomain =
                version <= 6 ? FindOrAddDomain(url, kSandboxLocalWithNetwork, false, ownerPreloaded) : nullptr;
        }
        if (version >= 9 && found->GetSandboxType() == kSandboxLocalTrusted) {
            // Trust that only the legacy rule gave does not carry over to new movies.
            const int32_t kind = GetSandboxKindForURL(url, version, loadType);
            if (kind != kSandboxLocalTrusted) {
                found->exactDomain = FindOrAddDomain(url, kind, true, ownerPreloaded);
                found->superDomain = nullptr;
            }
        }
        return found;
    }
    if (version != 0 && version != found->swfVersion) {
        // Versions only rise: a context at 8 asked for with 6 stays at 8, while one at 6 asked for
        // with 8 moves up.
        if (found->swfVersion > version) return found;
        storeVersion(version);
        return found;
    }
    // At an equal version, a real load for the other script machine gets null, and the existing
    // context is left alone.
    if (real && found->isActionScript3 != isActionScript3) return nullptr;
    if (url.kind != UrlResolution::kLocalFile || loadType == kLoadQueryOnly) return found;
    // A local file cannot be in both local sandboxes.
    const int32_t kind = found->GetSandboxType();
    // Null tells the caller that this file already runs in the other local sandbox. Trusted files
    // pass under either load type.
    if ((loadType == kLoadNormal && kind == kSandboxLocalWithNetwork) ||
        (loadType == kLoadUseNetwork && kind == kSandboxLocalWithFile))
        return nullptr;
    return found;
}

std::shared_ptr<SecurityContext> SecurityContextTable::GetContext(const UrlResolution& url)
{
    // Tested before any lookup, here and in the sibling methods, so the system URL does not end up
    // with an ordinary context.
    if (IsSystemURL(url.url)) return GetSystemContext();
    return FindOrAddContext(url, 5, false, false, kLoadNormal, nullptr);
}

std::shared_ptr<SecurityContext> SecurityContextTable::GetProvisionalContext(const UrlResolution& url)
{
    if (IsSystemURL(url.url)) return GetSystemContext();
    return FindOrAddContext(url, 5, false, true, kLoadNormal, nullptr);
}

std::shared_ptr<SecurityContext> SecurityContextTable::FindOrCreateContext(const UrlResolution& url, int32_t version)
{
    if (IsSystemURL(url.url)) return GetSystemContext();
    // An existing context comes back untouched: neither its version nor its isData flag changes.
    if (auto found = FindContextByText(url.url)) return found;
    // Version 0 would make FindOrAddContext return null on a miss, so 5 stands in for it.
    auto made = FindOrAddContext(url, version == 0 ? 5 : version, false, false, kLoadNormal, nullptr);
    if (made) made->isData = true;
    return made;
}

std::shared_ptr<SecurityContext> SecurityContextTable::CreateContext(const UrlResolution& url, int32_t version,
                                                                     bool isActionScript3, int32_t loadType,
                                                                     const void* owner, bool ownerPreloaded)
{
    if (IsSystemURL(url.url)) return GetSystemContext();
    return FindOrAddContext(url, version, isActionScript3, false, loadType, owner, ownerPreloaded);
}

std::shared_ptr<SecurityContext> SecurityContextTable::CloneContext(const std::shared_ptr<SecurityContext>& source)
{
    if (!source) return nullptr;
    // The clone shares the source's records, and with them the grants stored there, but starts
    // with an empty grant list of its own and no owner.
    auto clone = std::make_shared<SecurityContext>(this, nullptr, source->url, source->swfVersion,
                                                   source->isActionScript3, source->provisional, source->exactDomain,
                                                   source->superDomain);
    clone->swfVersion = source->swfVersion;
    // Copied because the constructor derives it from the version, while SetExactSettings may have
    // changed the source's value since.
    clone->exactSettings = source->exactSettings;
    clone->isClone = true;
    // A plain pointer for identity; it does not keep the source alive. A clone of a clone points
    // to that clone, not to the first source.
    clone->cloneSource = source.get();
    return Register(clone);
}

std::shared_ptr<SecurityContext> SecurityContextTable::GetImportContext(const std::shared_ptr<SecurityContext>& loader,
                                                                        const UrlResolution& movieURL, bool isData,
                                                                        const void* owner)
{
    if (!loader) return nullptr;
    // 1, 2.
    size_t loaderGroup = 0, loaderWhole = 0, movieGroup = 0, movieWhole = 0;
    if (!MatchImportPrefix(loader->url.url, &loaderGroup, &loaderWhole) || loaderWhole < kShortestImportPrefix)
        return nullptr;
    if (!MatchImportPrefix(movieURL.url, &movieGroup, &movieWhole) || movieGroup < kShortestImportPrefix)
        return nullptr;
    // With loaderWhole 20 and movieGroup 8, the text is the loader's first 20 characters, the
    // marker, then the movie's URL from its ninth character on. Equal inputs give equal text,
    // which lets the lookup below reuse the context.
    const std::string importText =
        loader->url.url.substr(0, loaderWhole) + kImportMarker + movieURL.url.substr(movieGroup);
    if (auto found = FindContextByText(importText)) return found;
    // 5. The loader's exact record: imported content joins the loader's domain.
    UrlResolution importURL;
    importURL.Set(importText);
    auto made = std::make_shared<SecurityContext>(this, owner, importURL, loader->swfVersion, true, false,
                                                  loader->exactDomain, nullptr);
    made->swfVersion = loader->swfVersion;
    made->useAltURL = true;
    // The url field holds the joined text, so the movie's real address is kept here for
    // GetOriginURL.
    made->altURL = movieURL;
    made->mediaLoaderContext = loader->mediaLoaderContext;
    made->isData = isData;
    return Register(made);
}

std::shared_ptr<SecurityContext> SecurityContextTable::NewDynamicContext(const std::shared_ptr<SecurityContext>& parent,
                                                                         bool isData, bool isActionScript3,
                                                                         const void* owner)
{
    if (!parent) return nullptr;
    UrlResolution url;
    // The counter makes each text unique: two contexts of one parent end in /[[DYNAMIC]]/1 and
    // /[[DYNAMIC]]/2, so a lookup by text cannot mix them up.
    url.Set(parent->url.url + kDynamicMarker + std::to_string(dynamicCounter++));
    auto made = std::make_shared<SecurityContext>(this, owner, url, parent->swfVersion, isActionScript3, false,
                                                  parent->exactDomain, nullptr);
    made->swfVersion = parent->swfVersion;
    made->inherits = true;
    // Together with inherits this sends GetInheritedURL and GetOriginURL up to the parent, which
    // the shared pointer keeps alive.
    made->parent = parent;
    made->mediaLoaderContext = parent->mediaLoaderContext;
    made->isData = isData;
    return Register(made);
}

void SecurityContextTable::ShowLocalSecurityWarning(const std::string& accessorOriginURL, const std::string& target,
                                                    bool targetIsLocal, int32_t accessorVersion,
                                                    int32_t targetVersion)
{
    // 1. At most one warning per table.
    if (warningState != 0 || !player || !player->localSecurityWarning) return;
    // Two old movies follow the legacy choice; any other pair warns only in author mode. Leaving
    // for lack of author mode keeps warningState at 0, so a later refusal may still warn, while
    // the always-refuse choice ends it for good.
    if (accessorVersion <= 7 && targetVersion <= 7) {
        int32_t legacy = config ? config->localFileLegacyAction : 0;
        if (legacy == 0 && player->crossDomainDecision) legacy = player->crossDomainDecision();
        if (legacy == kLegacyAlwaysRefuse) {
            warningState = 2;
            return;
        }
    } else if (!config || !config->AuthorMode()) {
        return;
    }
    // 3. A player inside another says nothing.
    if (!player->isRootPlayer) {
        warningState = 2;
        return;
    }
    std::string accessorPath;
    // Falls back to the URL itself when it cannot be turned into a file path.
    if (!ConvertURLToFilePath(accessorOriginURL, accessorPath, false, false)) accessorPath = accessorOriginURL;
    std::string targetText;
    // An unknown target leaves the text empty.
    if (!EqualsIgnoringAsciiCase(target, "<unknown>")) {
        if (targetIsLocal) {
            if (!ConvertURLToFilePath(target, targetText, false, true)) targetText = target;
        } else {
            targetText = EscapeDomainForURL(target);
        }
    }
    // Set before the alert opens, so a refusal raised while it is showing does not open a second
    // one.
    warningState = 1;
    const int32_t answer = player->showSecurityAlert ? player->showSecurityAlert(accessorPath, targetText, targetIsLocal) : 0;
    // Without an alert callback the answer is 0, so the settings stay closed.
    if (answer == kAlertAskedForSettings) OpenLocalSecuritySettings(accessorPath);
    warningState = 2;
}

void SecurityContextTable::OpenLocalSecuritySettings(const std::string& path)
{
    if (!player || !player->openLocalSecuritySettings) return;
    const std::string host = config ? config->settingsHostURL : SettingsHostURLOfHost(kDefaultSettingsHost);
    const bool author = config && config->AuthorMode();
    const std::string language = player->userLanguage ? player->userLanguage() : player->uiLanguage;
    // Language "en" in author mode ends the link in settmgr_locsecy_en_author; without a
    // configuration the ending is _user.
    const std::string link = host + "/go/settmgr_locsecy_" + language + (author ? "_author" : "_user");
    player->openLocalSecuritySettings(path, link);
}

void SecurityContextTable::DropPendingRequests()
{
    // Locking each weak pointer skips dead records and holds a live one while its requests are
    // deleted.
    for (auto& w : domains_)
        if (auto d = w.lock()) d->DropPendingRequests();
}
