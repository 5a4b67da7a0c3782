#pragma once
// Stack scopes over the player's sandbox state: one makes a context current while code runs
// on its behalf and restores the previous contexts when it ends; others silence the refusal
// reports or the local security warning for a while, or run code with no current context.
// Strictly nested, on the player's thread.
#include <memory>

#include "kestrel/net/security/SecurityContextTable.h"

class SecurityContextSwitch {
public:
    explicit SecurityContextSwitch(SecurityPlayerState* player) : player_(player) {}
    SecurityContextSwitch(SecurityPlayerState* player, std::shared_ptr<SecurityContext> context) : player_(player)
    {
        Switch(std::move(context));
    }
    ~SecurityContextSwitch() { Leave(); }
    SecurityContextSwitch(const SecurityContextSwitch&) = delete;
    SecurityContextSwitch& operator=(const SecurityContextSwitch&) = delete;

    void Switch(std::shared_ptr<SecurityContext> context);
    // Switches to the context an ActionScript 1 or 2 object carries; nothing for null.
    template <class ScriptObject> void EnterForObject(const ScriptObject* object)
    {
        if (object) Switch(std::const_pointer_cast<SecurityContext>(object->SecurityContextRef()));
    }
    void Leave();
    void Restore() { Leave(); }
    const std::shared_ptr<SecurityContext>& GetPreviousContext() const { return savedCurrent_; }
    bool Active() const { return active_; }

private:
    SecurityPlayerState* player_;
    std::shared_ptr<SecurityContext> savedCurrent_;
    std::shared_ptr<SecurityContext> savedSecondary_;
    bool active_ = false;
};

// Runs the player's own code in the privileged system context, as a run of its own on the
// player's ActionScript 1 and 2 run stack.
class SystemContextScope {
public:
    SystemContextScope(SecurityPlayerState* player, SecurityContextTable& table) : player_(player), switch_(player)
    {
        switch_.Switch(table.GetSystemContext());
        pushed_ = player_ && player_->pushSystemActionContext && player_->pushSystemActionContext();
    }
    ~SystemContextScope() { Leave(); }
    SystemContextScope(const SystemContextScope&) = delete;
    SystemContextScope& operator=(const SystemContextScope&) = delete;

    // The run ends first, then the contexts before the scope come back; once.
    void Leave()
    {
        if (pushed_) {
            pushed_ = false;
            if (player_->popActionContext) player_->popActionContext();
        }
        switch_.Leave();
    }

private:
    SecurityPlayerState* player_;
    SecurityContextSwitch switch_;
    bool pushed_ = false;
};

// Sets the report-violations flag for the scope's life.
class SandboxErrorReportScope {
public:
    SandboxErrorReportScope(SecurityPlayerState* player, bool value) : player_(player)
    {
        saved_ = player_->reportViolations;
        player_->reportViolations = value;
    }
    ~SandboxErrorReportScope() { Restore(); }
    SandboxErrorReportScope(const SandboxErrorReportScope&) = delete;
    SandboxErrorReportScope& operator=(const SandboxErrorReportScope&) = delete;
    bool Saved() const { return saved_; }
    // Puts the saved flag back ahead of the scope's end; once.
    void Restore()
    {
        if (!active_) return;
        active_ = false;
        player_->reportViolations = saved_;
    }

private:
    SecurityPlayerState* player_;
    bool saved_;
    bool active_ = true;
};

// Sets the local-security-warning flag for the scope's life.
class LocalSecurityWarningScope {
public:
    LocalSecurityWarningScope(SecurityPlayerState* player, bool value) : player_(player)
    {
        saved_ = player_->localSecurityWarning;
        player_->localSecurityWarning = value;
    }
    ~LocalSecurityWarningScope() { Restore(); }
    LocalSecurityWarningScope(const LocalSecurityWarningScope&) = delete;
    LocalSecurityWarningScope& operator=(const LocalSecurityWarningScope&) = delete;
    bool Saved() const { return saved_; }
    // Puts the saved flag back ahead of the scope's end; once.
    void Restore()
    {
        if (!active_) return;
        active_ = false;
        player_->localSecurityWarning = saved_;
    }

private:
    SecurityPlayerState* player_;
    bool saved_;
    bool active_ = true;
};

// Code inside sees no current context; the secondary one is not touched.
class SecurityContextClearScope {
public:
    explicit SecurityContextClearScope(SecurityPlayerState* player)
        : player_(player), saved_(std::move(player->current))
    {
        player_->current.reset();
    }
    ~SecurityContextClearScope() { Leave(); }
    SecurityContextClearScope(const SecurityContextClearScope&) = delete;
    SecurityContextClearScope& operator=(const SecurityContextClearScope&) = delete;
    // Makes the saved context current again ahead of the scope's end; once.
    void Leave()
    {
        if (!active_) return;
        active_ = false;
        player_->current = std::move(saved_);
    }

private:
    SecurityPlayerState* player_;
    std::shared_ptr<SecurityContext> saved_;
    bool active_ = true;
};
