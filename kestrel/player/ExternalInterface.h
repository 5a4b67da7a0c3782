#pragma once
// The bridge between movie code and the script of a page that hosts the player: callbacks the
// movie registers for the page to call, the script prelude the page needs, and the text the two
// sides exchange. The standalone player is hosted by no page, so every evaluation and call-out
// answers null and nothing reaches a page; the host can still call the registered callbacks
// through CallIn.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CorePlayer;
class SecurityContext;

// One function a movie registered under a name.
class ExternalCallback {
public:
    ExternalCallback(CorePlayer* owner, std::string callbackName, std::shared_ptr<const SecurityContext> registeredBy)
        : player(owner), name(std::move(callbackName)), context(std::move(registeredBy)) {}
    virtual ~ExternalCallback() = default;
    ExternalCallback(const ExternalCallback&) = delete;
    ExternalCallback& operator=(const ExternalCallback&) = delete;

    // Calls the function with the host's request text; the reply as text.
    virtual std::string Invoke(const std::string& request) = 0;
    virtual bool IsVirtualMachineCallback() const { return false; }
    // Whether it was registered by that movie's code.
    virtual bool BelongsTo(const void* movie) const = 0;

    CorePlayer* player;
    std::string name;
    std::shared_ptr<const SecurityContext> context;
};

// Who may talk to the page: the standard check asks whether the code may script the page.
using ExternalAccessCheck = std::function<bool(CorePlayer* player, const SecurityContext* context)>;

// The page side, as a platform that has a page gives it.
class ExternalPage {
public:
    virtual ~ExternalPage() = default;
    // The page's reply; false when there is none.
    virtual bool EvaluateScript(const std::string& script, std::string* reply) = 0;
    virtual bool CallOut(const std::string& request, std::string* reply) = 0;
    virtual void AddCallback(const std::string& name) = 0;
    virtual bool UseSetReturnValueHack() = 0;
};

struct ExternalInterfaceState {
    explicit ExternalInterfaceState(CorePlayer* owner) : player(owner) {}
    bool initialised = false;
    CorePlayer* player;
    std::vector<std::unique_ptr<ExternalCallback>> callbacks;  // newest first
    // Callbacks a later registration of their name replaced; kept until their movie goes.
    std::vector<std::unique_ptr<ExternalCallback>> retired;
};

class ExternalInterface {
public:
    // The script that defines, on the page, the functions that encode values for the movie.
    static const char kPagePrelude[];

    static bool StandardAccess(CorePlayer* player, const SecurityContext* context);
    // Once per player: the prelude goes to the page when the check allows it.
    static void InitPage(CorePlayer* player, const SecurityContext* context, const ExternalAccessCheck& check);
    // Registers the callback. A name already taken is taken over only by code that may reach
    // the code that registered it; otherwise the new callback goes, false, and `refusedURLs`
    // (when given) gets the two contexts' URLs.
    static bool AddCallback(CorePlayer* player, std::unique_ptr<ExternalCallback> callback,
                            std::pair<std::string, std::string>* refusedURLs = nullptr);
    // The page's reply; false when there is none (always so without a page).
    static bool EvaluateInPage(CorePlayer* player, const SecurityContext* context, const std::string& script,
                               const ExternalAccessCheck& check, std::string* reply);
    static bool CallOut(CorePlayer* player, const SecurityContext* context, const std::string& request,
                        const ExternalAccessCheck& check, std::string* reply);
    static void RemoveAllCallbacks(ExternalInterfaceState& state);
    // A movie goes: its callbacks go, those it registered and those replaced, and with
    // `everything` every retired one and the machine's kind too.
    static void RemoveCallbacksOf(ExternalInterfaceState& state, const void* movie, bool everything);
    // The host calls a registered callback; false when no callback has that name.
    static bool CallIn(CorePlayer* player, const std::string& name, const std::string& request, std::string* reply);
};
