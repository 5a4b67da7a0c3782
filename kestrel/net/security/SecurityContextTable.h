#pragma once
// The per-player maker and registry of security contexts and domain records: one context per
// URL text, one record per domain, sandbox kind and exactness; the sandbox kind of a URL; the
// privileged system context of the player's own movies; import and dynamic contexts; and the
// local security warning. The lists do not keep their items alive. Player thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlPermissionRequest.h"

// The maker's settings service: the settings movies (the system context is made for their URL)
// and the settings help pages come from this host until the administrator names another.
inline constexpr const char* kDefaultSettingsHost = "settings.tallowick.info";
inline std::string SettingsURLOfHost(const std::string& host) { return "https://" + host + "/support/kestrelplayer/sys/"; }
inline std::string SettingsHostURLOfHost(const std::string& host) { return "http://" + host; }
inline constexpr const char* kDefaultReservedDomainSuffix = ".kestrelplayer.org";

// A switch that may change until it is locked: `set` tells that anybody set it, and once
// `locked` the value stays whatever is set.
struct LockableFlag {
    bool value = false;
    bool set = false;
    bool locked = false;
    void Set(bool v)
    {
        set = true;
        if (!locked) value = v;
    }
    bool Get() const { return value; }
};

// Process-wide configuration the sandbox reads.
struct SecurityConfiguration {
    std::string settingsURL = SettingsURLOfHost(kDefaultSettingsHost);
    std::string settingsHostURL = SettingsHostURLOfHost(kDefaultSettingsHost);
    // The maker's own domain (a leading dot and a domain name): content from a host in it may
    // be told what the display context and a video's decoder are.
    std::string reservedDomainSuffix = kDefaultReservedDomainSuffix;
    // Whether local files are sandboxed (off in a projector): the process's one switch
    // (PlatformGlobals::GetLocalSandboxing) when the player shares it, else the configuration's
    // own. The first sandbox decision locks it.
    LockableFlag* localSandboxing = nullptr;
    LockableFlag ownLocalSandboxing{true};
    LockableFlag& LocalSandboxing() { return localSandboxing ? *localSandboxing : ownLocalSandboxing; }
    const LockableFlag& LocalSandboxing() const { return localSandboxing ? *localSandboxing : ownLocalSandboxing; }
    void SetLocalSandbox(bool enabled) { LocalSandboxing().Set(enabled); }
    // The administrator's values: user trust allowed; LocalFileLegacyAction (0 unset, 2 refuse,
    // 3 allow).
    bool allowUserLocalTrust = true;
    int32_t localFileLegacyAction = 0;
    bool authorMode = false;
    // The author prompt read on first need (the trust configuration is read then); without it,
    // authorMode.
    std::function<bool()> authorModeQuery;
    bool AuthorMode() const { return authorModeQuery ? authorModeQuery() : authorMode; }
    // The trust files say the path or URL is trusted.
    std::function<bool(const std::string&)> isTrustedByTrustFiles;
};

// What the player keeps for the sandbox: the running contexts, its switches and its hooks.
struct SecurityPlayerState {
    std::shared_ptr<SecurityContext> current;
    std::shared_ptr<SecurityContext> secondary;
    bool buildingGlobalObject = false;
    // Counts the player's resets of its security: the script engines then drop every
    // domain's global object, each built again when its domain's code next runs.
    uint32_t globalObjectResets = 0;
    bool reportViolations = true;
    bool localSecurityWarning = true;
    // Being destroyed or shut down: no callbacks, no reports.
    bool ending = false;
    bool isRootPlayer = true;
    // While the player loads its preload movies every local file is trusted.
    bool trustAllLocal = false;
    // Category 3 console output (and the debugger) of a message with its two texts.
    std::function<void(int32_t id, const std::string& a, const std::string& b)> report;
    // The root movie's context; none while there is no root movie.
    std::function<std::shared_ptr<SecurityContext>()> rootContext;
    // The user's settings: trusted local paths; the standing cross-domain decision (3 always
    // allow, 2 always refuse).
    std::function<bool(const std::string&)> isUserTrustedPath;
    std::function<int32_t()> crossDomainDecision;
    // The local security dialog (accessor path, target, target is local): 2 asks for the
    // settings. The frame timer is held meanwhile by the hook.
    std::function<int32_t(const std::string&, const std::string&, bool)> showSecurityAlert;
    // Opens the local security settings link (and remembers the path, which goes first).
    std::function<void(const std::string& path, const std::string& link)> openLocalSecuritySettings;
    // The player's check of a URL a context's data load would reach (networking switched off,
    // malformed schemes, restricted ports, the sandbox): 1 allows.
    std::function<int32_t(const std::string& url, const SecurityContext* context)> checkDataTarget;
    // The player's policy-file manager: a policy file named ahead of need, for a context.
    std::function<void(const std::string& url, const std::shared_ptr<SecurityContext>&)> loadPolicyFile;
    // The open chooser of the player's own settings movies, shown with the frame timer held:
    // kind 1 and 2 choose files, any other a folder; several may be chosen; `folder` is where it
    // opens (empty: where the desktop likes). The chosen paths, none when nothing was chosen.
    std::function<std::optional<std::vector<std::string>>(int32_t kind, const std::string& folder)> chooseLocalPaths;
    // The user-interface language code of the settings link: the player's when it tells it.
    std::string uiLanguage = "en";
    std::function<std::string()> userLanguage;
    // The policy-file check of what the sandbox rules leave open: it completes the request, now
    // or later. A query it cannot answer at once gets kContentAccessNeedsPolicy written and is
    // dropped. Without one such requests are refused.
    std::function<void(std::unique_ptr<UrlPermissionRequest>)> policyCheck;
    // Legacy superdomain reads: the administrator's LegacyDomainMatching (0 not set, 2 refuse,
    // 3 allow); the question to the user for the requester's domain record (accessor and
    // provider domains), answered through the record's CompleteUserDecision, now or later;
    // the console line that tells the question is asked (the request's two texts).
    int32_t legacyDomainMatching = 0;
    std::function<void(const std::shared_ptr<SecurityContext>&, const std::string& accessor,
                       const std::string& provider)>
        requestCrossDomainAccess;
    std::function<void(const std::string& origin, const std::string& target)> reportSecurityDialog;
    // The player's stack of ActionScript 1 and 2 runs, as the system scope uses it: a run of
    // the player's own code gets a context of its own (no registers, an empty action list);
    // false when no run stack took one. Popping ends the newest run.
    std::function<bool()> pushSystemActionContext;
    std::function<void()> popActionContext;
};

class SecurityContextTable {
public:
    // Load types of movie loads.
    enum LoadType : int32_t { kLoadQueryOnly = 0, kLoadNormal = 1, kLoadUseNetwork = 2 };

    SecurityContextTable() = default;
    ~SecurityContextTable() { Destroy(); }
    SecurityContextTable(const SecurityContextTable&) = delete;
    SecurityContextTable& operator=(const SecurityContextTable&) = delete;

    void Init(SecurityConfiguration* config, SecurityPlayerState* player);
    // Whether the sandbox rules for local files are in force (off in a projector).
    bool LocalFilesSandboxed() const { return !config || config->LocalSandboxing().Get(); }
    // Detaches every item (they live on without a table).
    void Destroy() { Detach(); }
    void Detach();

    std::shared_ptr<SecurityContext> GetSystemContext();
    std::shared_ptr<SecurityDomain> FindOrAddDomain(const UrlResolution& url, int32_t kind, bool exact,
                                                    bool ownerPreloaded = false);
    // The exact remote record of a web or ftp host; null for other texts.
    std::shared_ptr<SecurityDomain> FindOrAddRemoteDomain(const std::string& hostOrURL);

    std::shared_ptr<SecurityContext> GetContext(const UrlResolution& url);
    std::shared_ptr<SecurityContext> GetProvisionalContext(const UrlResolution& url);
    // A data context for the URL (an existing one of the same text is returned as it is).
    std::shared_ptr<SecurityContext> FindOrCreateContext(const UrlResolution& url, int32_t swfVersion);
    std::shared_ptr<SecurityContext> CreateContext(const UrlResolution& url, int32_t swfVersion, bool isActionScript3,
                                                   int32_t loadType, const void* owner, bool ownerPreloaded = false);
    // Null for a local movie known in the other local sandbox, or one whose ActionScript 3 flag
    // differs from the known context's; the loader refuses such loads.
    std::shared_ptr<SecurityContext> FindOrAddContext(const UrlResolution& url, int32_t swfVersion,
                                                      bool isActionScript3, bool provisional, int32_t loadType,
                                                      const void* owner, bool ownerPreloaded = false);
    std::shared_ptr<SecurityContext> NewContext(const UrlResolution& url, int32_t kind, const void* owner,
                                                int32_t swfVersion, bool isActionScript3, bool provisional,
                                                bool ownerPreloaded = false);
    int32_t GetSandboxKindForURL(const UrlResolution& url, int32_t swfVersion, int32_t loadType);
    bool IsTrustedLocalPath(const std::string& pathOrURL);
    std::shared_ptr<SecurityContext> CloneContext(const std::shared_ptr<SecurityContext>& source);
    // Content loaded into the loader's own security domain; null when either URL has no scheme
    // and host.
    std::shared_ptr<SecurityContext> GetImportContext(const std::shared_ptr<SecurityContext>& loader,
                                                      const UrlResolution& movieURL, bool isData, const void* owner);
    // Content made from bytes at run time.
    std::shared_ptr<SecurityContext> NewDynamicContext(const std::shared_ptr<SecurityContext>& parent, bool isData,
                                                       bool isActionScript3, const void* owner);
    void ShowLocalSecurityWarning(const std::string& accessorOriginURL, const std::string& target,
                                  bool targetIsLocal, int32_t accessorVersion, int32_t targetVersion);
    void OpenLocalSecuritySettings(const std::string& path);
    void DropPendingRequests();

    // The system URL: a URL that begins with it gets the system context.
    const std::string& SystemURL() const;
    bool IsSystemURL(const std::string& urlText) const;

    SecurityConfiguration* config = nullptr;
    SecurityPlayerState* player = nullptr;
    // Local security warning: 0 not yet shown, 1 being shown, 2 shown or refused.
    int32_t warningState = 0;
    int32_t dynamicCounter = 1;

private:
    template <typename T>
    static void PruneExpired(std::vector<std::weak_ptr<T>>& list);
    std::shared_ptr<SecurityContext> FindContextByText(const std::string& urlText) const;
    std::shared_ptr<SecurityContext> Register(std::shared_ptr<SecurityContext> context);

    std::shared_ptr<SecurityContext> systemContext_;
    std::vector<std::weak_ptr<SecurityDomain>> domains_;
    std::vector<std::weak_ptr<SecurityContext>> contexts_;
};

// The URL text behind "pcast:", "feed:", "jar:", "mhtml:" and "blob:" wrappers names https
// ("https%3a" behind a blob wrapper).
bool UrlTextIsSecure(const std::string& urlText);
